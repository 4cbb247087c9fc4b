#include <gtest/gtest.h>

#include "app/permissions.h"
#include "shell/shell_state.h"

namespace corvane {
namespace {

// Every operation the permission list allows has an implementation, and the
// shell implements nothing the operation table does not name.
TEST(Operations, PermittedOperationsAreImplemented) {
  const auto ops = shell::make_operations();
  const auto p = app::main_window_permissions();
  for (const std::string& name : p.allowed) EXPECT_TRUE(ops.count(name)) << name;
  for (const auto& [name, fn] : ops)
    EXPECT_NE(std::find(p.operations.begin(), p.operations.end(), name), p.operations.end()) << name;
  EXPECT_FALSE(ops.count("window:set_title"));
}

}  // namespace
}  // namespace corvane
