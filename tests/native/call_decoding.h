// Decoding a call's arguments by name as its runner decodes them: the tests of the commands and of
// the shell's operations read their tables of cases the same way.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <string>

#include "calls/call_table.h"

namespace corvane::test {

struct CallDecoding {
  calls::Runner runner;
  Result<calls::CallArgs> (*decode)(const calls::CallEntry&, calls::ArgsText);

  Result<calls::CallArgs> operator()(const std::string& name, const std::string& args) const {
    const calls::CallEntry* entry = calls::find_call(name);
    if (!entry || entry->runner != runner)
      return fail(ErrorKind::unknown_call, "not in the table for this runner: " + name);
    return decode(*entry, args);
  }

  // The error text, or "" when the arguments decode.
  std::string error(const std::string& name, const std::string& args) const {
    auto d = (*this)(name, args);
    return d ? std::string() : d.error().text;
  }

  // The decoded arguments of a call that must decode.
  template <typename T>
  T value(const std::string& name, const std::string& args) const {
    auto d = (*this)(name, args);
    if (!d) {
      ADD_FAILURE() << name << ": " << d.error().text;
      return T{};
    }
    return std::any_cast<T>(std::move(*d));
  }
};

struct Case {
  const char* command;
  const char* args;
  const char* want;  // "" when the arguments decode
};

}  // namespace corvane::test
