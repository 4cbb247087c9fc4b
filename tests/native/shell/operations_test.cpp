#include <gtest/gtest.h>

#include "calls/call_table.h"
#include "shell/shell_state.h"

namespace corvane {
namespace {

// The shell has exactly one handler for each operation of the call table.
TEST(Operations, OneHandlerForEachOperationOfTheTable) {
  const shell::Operations ops = shell::make_operations();
  std::vector<std::string_view> names;
  for (const auto& [name, fn] : ops) names.push_back(name);
  EXPECT_EQ(calls::check_handlers(calls::Runner::Shell, names), "");
}

}  // namespace
}  // namespace corvane
