// C libraries (GLib, GTK, WebKit, libsecret) call back into us, and a C++ exception unwinding
// through their frames is undefined behaviour. Every callback body runs inside guard_callback.
#pragma once

#include <exception>
#include <string>

namespace corvane::shell {

// The text of the exception being handled; call only inside a catch block.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs `body`; if it throws, `on_error` gets the exception's text so the callback can still answer
// its caller. Whatever `on_error` throws in turn is dropped: nothing leaves this function.
template <typename Body, typename OnError>
void guard_callback(Body&& body, OnError&& on_error) noexcept {
  try {
    body();
  } catch (...) {
    try {
      on_error(current_exception_text());
    } catch (...) {
    }
  }
}

template <typename Body>
void guard_callback(Body&& body) noexcept {
  guard_callback(body, [](const std::string&) {});
}

}  // namespace corvane::shell
