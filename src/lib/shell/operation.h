// What a shell operation is made of, declared for every row of CORVANE_OPERATIONS:
// `decode_operation<id>` reads its arguments, `run_operation<id>` runs it on the UI
// thread. Each operation defines both in operations/<name>.cpp.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "calls/call_table.h"
#include "calls/reply.h"

namespace corvane::shell {

struct ShellState;

// Answers one operation; called once, on the UI thread.
using Respond = calls::ReplyFn;

template <calls::CallId id>
Result<calls::CallArgs> decode_operation(const calls::CallEntry& entry, calls::ArgsText args_json);

template <calls::CallId id>
void run_operation(ShellState& state, calls::CallArgs& args, Respond respond);

#define CORVANE_DECLARE_OPERATION(id, ...)                                                   \
  template <>                                                                                \
  Result<calls::CallArgs> decode_operation<calls::CallId::id>(const calls::CallEntry& entry, \
                                                              calls::ArgsText args_json);    \
  template <>                                                                                \
  void run_operation<calls::CallId::id>(ShellState & state, calls::CallArgs & args, Respond respond);
CORVANE_OPERATIONS(CORVANE_DECLARE_OPERATION)
#undef CORVANE_DECLARE_OPERATION

// The operation's decoding of `args_json`, as the shell runs it; `entry` must be an operation's.
Result<calls::CallArgs> decode_operation(const calls::CallEntry& entry, calls::ArgsText args_json);
// Runs the operation of `entry` with arguments its decoder made.
void run_operation(const calls::CallEntry& entry, ShellState& state, calls::CallArgs& args, Respond respond);

// JSON text of a value; invalid UTF-8 (a non-UTF-8 file name) becomes U+FFFD.
std::string to_json_text(const nlohmann::json& value);

inline calls::Reply json_reply(const nlohmann::json& value) { return calls::Reply::success(to_json_text(value)); }
inline calls::Reply error_reply(std::string text) { return calls::Reply::failure(std::move(text)); }

}  // namespace corvane::shell
