/*
 * Gives each error kind its fixed text code through a switch; the views returned point at string
 * literals, so they stay valid for the whole run and callers need not copy them.
 */
#include "result/error.h"

namespace corvane {

std::string_view error_code(ErrorKind kind) {
  // No default: a new kind without a code does not compile under -Werror=switch.
  switch (kind) {
    case ErrorKind::local_file:
      return "local-file";
    case ErrorKind::prepare_failed:
      return "prepare-failed";
    case ErrorKind::not_allowed:
      return "not-allowed";
    case ErrorKind::unknown_call:
      return "unknown-call";
    case ErrorKind::bad_arguments:
      return "bad-arguments";
    case ErrorKind::network_before_send:
      return "network-before-send";
    case ErrorKind::network_after_send:
      return "network-after-send";
    case ErrorKind::timed_out:
      return "timed-out";
    case ErrorKind::reply_too_large:
      return "reply-too-large";
    case ErrorKind::host_refused:
      return "host-refused";
    case ErrorKind::host_message:
      return "host-message";
    case ErrorKind::reply_unreadable:
      return "reply-unreadable";
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::shutting_down:
      return "shutting-down";
    case ErrorKind::history:
      return "history";
    case ErrorKind::unavailable:
      return "unavailable";
    case ErrorKind::internal:
      return "internal";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer. It
  // shares the code of an internal fault, so callers never get an empty view.
  return "internal";
}

}  // namespace corvane
