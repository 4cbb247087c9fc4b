// A call's answer, as the dispatcher and the shell's operations give it and
// the page receives it: JSON text when ok, an error text otherwise.
#pragma once

#include <functional>
#include <string>

#include "result/error.h"

namespace corvane::calls {

struct Reply {
  bool ok = false;
  std::string json;                      // the answer as JSON text, when ok
  std::string error;                     // the error text, when not ok; the page receives only this
  ErrorKind kind = ErrorKind::internal;  // what kind of failure, when not ok

  static Reply success(std::string json) { return Reply{true, std::move(json), {}}; }
  static Reply failure(std::string error) { return Reply{false, {}, std::move(error)}; }
  static Reply failure(Error error) { return Reply{false, {}, std::move(error.text), error.kind}; }
};

using ReplyFn = std::function<void(Reply)>;

}  // namespace corvane::calls
