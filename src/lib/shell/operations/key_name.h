// The one argument of keystore:get and keystore:remove.
#pragma once

#include <string>

#include "calls/args_decoder.h"

namespace corvane::shell {

struct KeyName {
  std::string name;
};

inline bool decode_key_name(calls::ArgsDecoder& d, KeyName& a) { return d.text("name", a.name); }

}  // namespace corvane::shell
