// The scripts the shell puts into the page at document start: the bridge
// object window.corvane (ui/bridge-script.js, read from the embedded page),
// and the opener's link interception.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace corvane::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "corvane";

// The function native code calls to deliver an event: (event, payload).
inline constexpr std::string_view kEmitFunctionName = "__corvaneEmit";

// Where the bridge script sits among the embedded assets; the page tests load the same file.
inline constexpr std::string_view kBridgeScriptAsset = "/bridge-script.js";

// The bridge script from `assets`: it defines window.corvane with
// invoke(name, args) -> Promise and listen(event, handler) -> unlisten
// function. Nullopt when the table lacks it or its bytes are corrupt.
std::optional<std::string> bridge_script(std::span<const AssetEntry> assets);

// Sends clicks on new-window links (and Ctrl-/Shift-clicks on any link) with
// an http, https, mailto or tel address to the default browser.
std::string_view link_interception_script();

}  // namespace corvane::shell
