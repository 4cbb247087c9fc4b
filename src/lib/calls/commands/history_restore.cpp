// history_restore: entries put back under their own ids (an Undo of history_delete); answers how many were.
#include "calls/commands/history_restore.h"

#include "calls/command.h"

namespace corvane::calls {
namespace {

bool decode(ArgsDecoder& d, HistoryRestoreArgs& a) { return d.history_entries("entries", a.entries); }

}  // namespace

template <>
Result<CallArgs> decode_command<CallId::history_restore>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode);
}

template <>
void run_command<CallId::history_restore>(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply) {
  if (history::Store* store = history_or_fail(env, *reply))
    answer_count(*reply, store->restore(args_as<HistoryRestoreArgs>(args).entries));
}

}  // namespace corvane::calls
