#pragma once

#include <string>
#include <vector>

namespace corvane::calls {

struct ExpandArgs {
  std::vector<std::string> paths;
  // The answer is then { paths, sizes, mtimes } instead of the bare list of paths.
  bool with_sizes = false;
};

}  // namespace corvane::calls
