// What went wrong, as one value: a kind the code can act on (retry, hint, wording)
// and the text the caller is shown today.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

enum class ErrorKind {
  local_file,           // the file could not be read or written here
  prepare_failed,       // the image could not be decoded, or not made as small as asked, before sending
  not_allowed,          // refused before any work: an address, path or window not permitted
  unknown_call,         // no command or operation has this name
  bad_arguments,        // a call's arguments did not decode, or contradict the state
  network_before_send,  // the connection failed before any of the body went out
  network_after_send,   // the connection failed once the body was sent: the host may have stored it
  timed_out,            // no reply in time
  reply_too_large,      // the reply passed the size the client reads
  host_refused,         // the host answered with an HTTP error status (in `http_status`)
  host_message,         // the host answered with a failure message of its own
  reply_unreadable,     // the reply was not what the API speaks
  cancelled,            // the user stopped it
  shutting_down,        // the application is ending and refuses new work
  history,              // the history could not be read or written
  unavailable,          // a desktop service or command is missing or failed (key store, opener)
  internal,             // out of memory or a fault of our own
};

// A stable code for logs, tests and the page: "local-file", "host-refused", ...
std::string_view error_code(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::internal;
  std::string text;
  int http_status = 0;  // the host's status, for host_refused and host_message; 0 otherwise
};

inline Error make_error(ErrorKind kind, std::string text, int http_status = 0) {
  return Error{kind, std::move(text), http_status};
}

}  // namespace corvane
