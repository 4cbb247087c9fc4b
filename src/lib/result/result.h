// A value or an Error. std::expected would do, but libstdc++ 12 offers it only
// to compilers with C++20 concepts in full, which clang 14 is not.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "result/error.h"

namespace corvane {

// Wraps an Error so that a Result<T> is built from it unambiguously, even where T is a text.
struct Failure {
  Error error;
};

inline Failure fail(ErrorKind kind, std::string text, int http_status = 0) {
  return Failure{Error{kind, std::move(text), http_status}};
}
inline Failure fail(Error error) { return Failure{std::move(error)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: a value converts
  Result(Failure f) : state_(std::in_place_index<1>, std::move(f.error)) {}  // NOLINT: so does a failure

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*std::get_if<1>(&state_));
  }

 private:
  std::variant<T, Error> state_;
};

// Success without a value.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

// The failure's text, or nothing: for callers that only show or compare it.
template <typename T>
std::optional<std::string> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error().text;
}

}  // namespace corvane
