/*
 * Gathers the window's identity, page, icon, permissions and scripts into one description, then
 * tests it before use. Building does not report a missing bridge script: the script list just
 * stays empty, and the check turns that into a message.
 */
#include "app/description.h"

#include "app/identity.h"
#include "app/permissions.h"
#include "app/window_icon.h"
#include "shell/page_scripts.h"

namespace corvane::app {

shell::Description build_description(std::span<const shell::AssetEntry> assets) {
  shell::Description d;
  d.identity = application_identity();
  d.window = main_window();
  d.assets = assets;
  d.icon = draw_window_icon();
  d.permissions = main_window_permissions();
  if (auto bridge = shell::bridge_script(assets)) d.scripts = {std::move(*bridge)};
  return d;
}

std::string check_description(const shell::Description& d) {
  // Asset paths start with a slash and the page name does not, so index.html is looked up as
  // /index.html.
  if (!shell::find_asset(d.assets, "/" + d.window.page))
    return "the page /" + d.window.page + " is not among the embedded assets";
  if (d.scripts.empty())
    return "the bridge script " + std::string(shell::kBridgeScriptAsset) + " is not among the embedded assets";
  if (d.icon.width != 32 || d.icon.height != 32 || d.icon.rgba.size() != std::size_t{32} * 32 * 4)
    return "the window icon is not a 32 x 32 RGBA image";
  return {};
}

}  // namespace corvane::app
