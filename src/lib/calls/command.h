// What a native command is made of, declared for every row of CORVANE_COMMANDS:
// `decode_command<id>` reads its arguments, `run_command<id>` runs it with what the
// dispatcher owns. Each command defines both in commands/<name>.cpp.
#pragma once

#include <memory>

#include "calls/call_table.h"
#include "calls/events.h"
#include "calls/reply_once.h"
#include "history/store.h"
#include "upload/upload_image.h"

namespace corvane::calls {

// What a command runs with; the dispatcher's owner keeps it all until every call has answered.
struct CommandEnv {
  const upload::UploadContext& context;
  const EventFn& events;    // may be empty
  history::Store* history;  // null: the history is off
};

using ReplyPtr = std::shared_ptr<ReplyOnce>;

template <CallId id>
Result<CallArgs> decode_command(const CallEntry& entry, ArgsText args_json);

// Answers `reply` exactly once, now or later from any thread.
template <CallId id>
void run_command(CallArgs& args, const CommandEnv& env, const ReplyPtr& reply);

#define CORVANE_DECLARE_COMMAND(id, ...)                                                   \
  template <>                                                                              \
  Result<CallArgs> decode_command<CallId::id>(const CallEntry& entry, ArgsText args_json); \
  template <>                                                                              \
  void run_command<CallId::id>(CallArgs & args, const CommandEnv& env, const ReplyPtr& reply);
CORVANE_COMMANDS(CORVANE_DECLARE_COMMAND)
#undef CORVANE_DECLARE_COMMAND

// The command's decoding of `args_json`, as the dispatcher runs it; `entry` must be a command's.
Result<CallArgs> decode_command(const CallEntry& entry, ArgsText args_json);

// JSON text of a text; invalid UTF-8 (a non-UTF-8 file name) becomes U+FFFD.
std::string json_text(const std::string& s);

}  // namespace corvane::calls

namespace corvane::calls {

// Answers null, or fails with the status's error.
void answer_null_or_error(ReplyOnce& reply, const Status& status);

// The history, or null after failing `reply` because it is turned off.
history::Store* history_or_fail(const CommandEnv& env, ReplyOnce& reply);
// Answers a number of entries, or the history's error.
void answer_count(ReplyOnce& reply, const Result<std::uint64_t>& count);

}  // namespace corvane::calls
