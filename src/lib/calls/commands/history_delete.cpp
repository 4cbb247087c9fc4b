// history_delete: the entries with these ids removed; answers how many were.
#include "calls/command.h"

namespace corvane::calls {
namespace {

struct HistoryDeleteArgs {
  std::vector<std::int64_t> ids;
};

bool decode(ArgsDecoder& d, HistoryDeleteArgs& a) { return d.integer_array("ids", a.ids); }

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::history_delete>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::history_delete>(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply) {
  if (history::Store* store = history_or_fail(env, *reply))
    answer_count(*reply, store->remove(args_as<HistoryDeleteArgs>(args).ids));
}

}  // namespace corvane::calls
