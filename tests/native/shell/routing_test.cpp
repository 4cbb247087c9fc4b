/*
 * Checks where a call from the main window is sent, given its name and the window's permissions.
 * route_call answers with a route, Command, Operation or Refused, and for a refusal with the text
 * that explains it. No call is carried out here; only the decision is compared.
 */
#include <gtest/gtest.h>

#include "app/permissions.h"
#include "calls/call_table.h"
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
    // The name is quoted unchanged, trailing space included, so the empty name gives "command  not
    // found" with two spaces.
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
  for (const char* name : {"app:version", "dialog:open", "dialog:save", "dialog:message", "opener:open", "keystore:set",
                           "keystore:get", "keystore:remove"})
    EXPECT_EQ(shell::route_call(p, name).route, Route::Operation) << name;
  EXPECT_EQ(shell::route_call(p, "App:Version").route, Route::Refused);
}

TEST(Routing, EveryWindowChangeIsRefused) {
  const auto p = app::main_window_permissions();
  EXPECT_EQ(p.window_label, "main");
  // Walking the table covers window operations added to it later without a new row here.
  for (const auto& e : calls::call_table()) {
    // "window:" is 7 characters long. A shorter name is no problem, since substr then returns all
    // of it.
    if (e.name.substr(0, 7) != "window:") continue;
    EXPECT_EQ(shell::route_call(p, e.name).route, Route::Refused) << e.name;
  }
}

// The label in the text comes from the permissions passed in, not from a fixed "main".
TEST(Routing, AnotherWindowLabelIsNamedInTheRefusal) {
  auto p = app::main_window_permissions();
  p.window_label = "other";
  EXPECT_EQ(shell::route_call(p, "window:set_title").error, "window:set_title is not allowed on window other");
}

}  // namespace
}  // namespace corvane
