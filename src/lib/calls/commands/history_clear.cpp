// history_clear: every entry removed; answers how many were.
#include "calls/command.h"

namespace corvane::calls {

template <>
Result<CallArgs> decode_command<CallId::history_clear>(const CallEntry& entry, ArgsText args_json) {
  return decode_args(entry, std::move(args_json), decode_no_args);
}

template <>
void run_command<CallId::history_clear>(CallArgs&, const CommandEnv& env, const ReplyPtr& reply) {
  if (history::Store* store = history_or_fail(env, *reply)) answer_count(*reply, store->clear());
}

}  // namespace corvane::calls
