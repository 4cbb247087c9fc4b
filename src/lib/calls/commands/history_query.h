#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::calls {

struct HistoryQueryArgs {
  std::string text;  // trimmed; empty: no filter
  std::optional<std::int64_t> before;
  std::uint32_t limit = 0;
};

}  // namespace corvane::calls
