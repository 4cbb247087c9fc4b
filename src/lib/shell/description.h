// The application description the shell is run with: identity, the one
// window, the page assets, the window icon, the permission list and the
// scripts put into the page. Plain data, built by the app before the loop runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_table.h"
#include "shell/permissions.h"

namespace corvane::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS application id
};

struct WindowDescription {
  std::string label;
  std::string title;
  std::string page;  // path in the asset table, without the leading "/"
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool decorated = true;
  bool file_drop = true;
  bool private_browsing = false;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct Description {
  Identity identity;
  WindowDescription window;
  std::span<const AssetEntry> assets;
  Icon icon;
  Permissions permissions;
  std::vector<std::string> scripts;  // added at document start, top frame, in this order
};

}  // namespace corvane::shell
