#include <gtest/gtest.h>

#include <algorithm>

#include "app/permissions.h"
#include "shell/permissions.h"

namespace corvane {
namespace {

using shell::Route;

TEST(Routing, CommandsGoToTheDispatcherByExactName) {
  const auto p = app::main_window_permissions();
  for (const char* name : {"expand_image_paths", "upload_image", "export_txt", "export_xlsx"})
    EXPECT_EQ(shell::route_call(p, name).route, Route::Command) << name;
  for (const char* name : {"Expand_Image_Paths", "UPLOAD_IMAGE", "export_txt ", "exportTxt", "", "nope"}) {
    const auto d = shell::route_call(p, name);
    EXPECT_EQ(d.route, Route::Refused) << name;
    EXPECT_EQ(d.error, "command " + std::string(name) + " not found");
  }
}

TEST(Routing, WindowChangesAreRefusedByName) {
  const auto d = shell::route_call(app::main_window_permissions(), "window:set_title");
  EXPECT_EQ(d.route, Route::Refused);
  EXPECT_EQ(d.error, "window:set_title is not allowed on window main");
}

TEST(Routing, PermittedOperations) {
  const auto p = app::main_window_permissions();
  for (const char* name : {"app:version", "dialog:open", "dialog:save", "dialog:message", "opener:open",
                           "keystore:set", "keystore:get", "keystore:remove"})
    EXPECT_EQ(shell::route_call(p, name).route, Route::Operation) << name;
  EXPECT_EQ(shell::route_call(p, "App:Version").route, Route::Refused);
}

TEST(Routing, ThePermissionListOnlyNamesKnownOperations) {
  const auto p = app::main_window_permissions();
  EXPECT_EQ(p.window_label, "main");
  for (const std::string& op : p.allowed)
    EXPECT_NE(std::find(p.operations.begin(), p.operations.end(), op), p.operations.end()) << op;
  for (const std::string& op : p.operations) {
    const bool is_window_change = op.rfind("window:", 0) == 0 && op != "window:toggle_maximize";
    const bool allowed = std::find(p.allowed.begin(), p.allowed.end(), op) != p.allowed.end();
    if (is_window_change) {
      EXPECT_FALSE(allowed) << op;
    }
  }
}

TEST(Routing, AnotherWindowLabelIsNamedInTheRefusal) {
  auto p = app::main_window_permissions();
  p.window_label = "other";
  EXPECT_EQ(shell::route_call(p, "window:set_title").error, "window:set_title is not allowed on window other");
}

}  // namespace
}  // namespace corvane
