// history_query: a page of the history, newest first, optionally filtered by a text.
#include "calls/commands/history_query.h"

#include "calls/command.h"
#include "url/trim.h"

namespace corvane::calls {
namespace {

bool decode(ArgsDecoder& d, HistoryQueryArgs& a) {
  std::optional<std::string> text;
  // Read as 64 bits so that the range check sees the number before it is narrowed.
  std::int64_t limit = 0;
  if (!(d.optional_text("text", text) && d.optional_integer("before", a.before) &&
        d.integer_in_range("limit", 1, 1000, limit)))
    return false;
  // A text of "  cat " is stored as "cat"; an absent or all-blank one leaves the string empty,
  // which means no filter.
  if (text) a.text = std::string(url::trim_unicode_whitespace(*text));
  // Loses nothing, since a limit outside 1 to 1000 has already failed the decoding.
  a.limit = static_cast<std::uint32_t>(limit);
  return true;
}

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::history_query>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::history_query>(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply) {
  history::Store* store = history_or_fail(env, *reply);
  // history_or_fail has already failed the reply, so no second answer may follow.
  if (!store) return;
  const auto& a = args_as<HistoryQueryArgs>(args);
  auto page = store->query(history::Query{a.text, a.before, a.limit});
  if (!page) return void(reply->fail(page.error()));
  reply->ok(history::to_json_text(*page));
}

}  // namespace corvane::calls
