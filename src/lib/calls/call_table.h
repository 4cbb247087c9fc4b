// The call list as a table: every name the page may call, who runs it,
// whether window `main` may call it. The dispatcher, the shell and its
// permission check all read it; the handlers are found by the entry's id.
#pragma once

#include <any>
#include <span>
#include <string_view>

#include "calls/args_decoder.h"
#include "calls/call_list.h"
#include "calls/call_message.h"
#include "result/result.h"

namespace corvane::calls {

enum class Runner {
  Command,  // the dispatcher, off the UI thread where it blocks
  Shell,    // the shell, on the UI thread
};

struct CallEntry {
  CallId id;
  std::string_view name;  // matched exactly, case included
  Runner runner;
  // Decoded and run on the blocking pool: arguments that may be large (an
  // export's items) are never read on the caller's thread.
  bool on_pool;
  bool permitted_main;  // the page of window `main` may call it
};

std::span<const CallEntry> call_table();

// The entry of `name`, or null.
const CallEntry* find_call(std::string_view name);
const CallEntry& entry_of(CallId id);

// A call's decoded arguments, of the type its own decoder makes.
using CallArgs = std::any;

// "command" or "operation", as error texts name what is called.
std::string_view kind_word(Runner runner);

// The one reading of a call's arguments: `args_json` is the text the caller sent, read once by the
// strict reader (with `streamed` taking the elements it names as they come) and freed; the tree is
// then the decoder's. An error is the text the call fails with.
Result<JsonNode> read_args(const CallEntry& entry, ArgsText args_json, StreamedItems* streamed = nullptr);

// Reads `args_json` and decodes it with `decode`, which reads the arguments in the order the error
// texts rely on and returns false when one failed.
template <typename Args>
Result<CallArgs> decode_args(const CallEntry& entry, ArgsText args_json, bool (*decode)(ArgsDecoder&, Args&),
                             StreamedItems* streamed = nullptr) {
  Result<JsonNode> tree = read_args(entry, std::move(args_json), streamed);
  if (!tree) return fail(std::move(tree).error());
  ArgsDecoder d(kind_word(entry.runner), entry.name, *tree);
  if (streamed) d.use_streamed(streamed);
  Args out{};
  if (!decode(d, out)) return fail(ErrorKind::bad_arguments, d.error());
  return CallArgs(std::move(out));
}

// For calls without arguments: any text that reads is accepted.
struct NoArgs {};
inline bool decode_no_args(ArgsDecoder&, NoArgs&) { return true; }

// The decoded arguments as the type the call's decoder made.
template <typename Args>
Args& args_as(CallArgs& args) {
  return *std::any_cast<Args>(&args);
}

}  // namespace corvane::calls
