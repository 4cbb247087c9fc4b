#pragma once

#include <string>
#include <vector>

namespace corvane::calls {

struct ExpandArgs {
  std::vector<std::string> paths;
};

}  // namespace corvane::calls
