/*
 * Checks the description the application is built from: its identity, its main window, the drawn
 * icon and the bridge script taken from the embedded assets. build_description assembles these
 * from an asset table, and check_description answers with empty text or with what is wrong. Small
 * hand-made tables stand in for the embedded one to bring out each failure.
 */
#include "app/description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/identity.h"
#include "app/window_icon.h"
#include "shell/asset_table.h"
#include "shell/page_scripts.h"

namespace corvane {
namespace {

TEST(Description, IdentityAndWindow) {
  const auto id = app::application_identity();
  EXPECT_EQ(id.product_name, "Corvane Uploader");
  EXPECT_EQ(id.version, "0.1.3");
  EXPECT_EQ(id.identifier, "com.corvane.uploader");
  const auto w = app::main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Corvane Uploader");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.width, 1080);
  EXPECT_EQ(w.height, 700);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.file_drop);
  EXPECT_FALSE(w.private_browsing);
}

TEST(Description, IconIsA32By32RgbaGlyph) {
  const auto icon = app::draw_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 * 32 pixels of 4 bytes make 4096. This must stop the test on failure, because px below
  // indexes the buffer without a bounds check.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows lie one after another, so px(14, 17) starts at byte (17 * 32 + 14) * 4 = 2232. Bytes 0, 2
  // and 3 of a pixel are red, blue and alpha.
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0) << "rounded corner is transparent";
  EXPECT_EQ(px(31, 31)[3], 0);
  EXPECT_EQ(px(4, 16)[3], 255) << "tile is opaque";
  EXPECT_LT(px(4, 16)[0], px(4, 16)[2]) << "tile is blue";
  EXPECT_EQ(px(14, 17)[3], 255);
  EXPECT_EQ(px(14, 17)[0], 255) << "the picture's mountain is white";
  EXPECT_EQ(px(14, 17)[2], 255);
}

TEST(Description, BuiltWithThePageAndTheBridge) {
  // The bridge is the staged ui/bridge-script.js, as embedded.
  std::ifstream in(std::string(CORVANE_STAGED_UI_DIR) + std::string(shell::kBridgeScriptAsset), std::ios::binary);
  const std::string staged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A stream that failed to open reads as empty text and throws nothing, so a missing staged file
  // has to be caught here.
  ASSERT_FALSE(staged.empty());
  const auto d = app::build_description(page::embedded_assets());
  EXPECT_EQ(app::check_description(d), "");
  ASSERT_EQ(d.scripts.size(), 1u);
  EXPECT_EQ(d.scripts[0], staged);
  EXPECT_EQ(d.scripts[0], shell::bridge_script(page::embedded_assets()));
  EXPECT_NE(d.scripts[0].find("messageHandlers"), std::string::npos);

  const std::string html = "<!doctype html>";
  const shell::AssetEntry no_bridge[] = {{"/index.html", "", html.size()}};
  EXPECT_FALSE(shell::bridge_script(no_bridge));
  EXPECT_EQ(app::check_description(app::build_description(no_bridge)),
            "the bridge script /bridge-script.js is not among the embedded assets");
  const auto* bridge = shell::find_asset(page::embedded_assets(), shell::kBridgeScriptAsset);
  ASSERT_NE(bridge, nullptr);
  // The size is the real bridge's, which leaves the bytes as the only thing wrong with the entry.
  const shell::AssetEntry damaged[] = {{"/bridge-script.js", "not brotli at all", bridge->size},
                                       {"/index.html", "", html.size()}};
  EXPECT_FALSE(shell::bridge_script(damaged));

  // This table lacks the bridge as well as the page, so the expected text also pins that the page
  // is reported first.
  const shell::AssetEntry no_page[] = {{"/main.js", "", 1}};
  EXPECT_EQ(app::check_description(app::build_description(no_page)),
            "the page /index.html is not among the embedded assets");
  auto broken_icon = app::build_description(page::embedded_assets());
  // Leaves 4095 bytes while width and height still say 32 by 32.
  broken_icon.icon.rgba.pop_back();
  EXPECT_NE(app::check_description(broken_icon), "");
}

}  // namespace
}  // namespace corvane
