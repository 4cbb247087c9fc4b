// The scripts the shell puts into the page at document start: the bridge
// object window.corvane, and the opener's link interception.
#pragma once

#include <string_view>

namespace corvane::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "corvane";

// The function native code calls to deliver an event: (event, payload).
inline constexpr std::string_view kEmitFunctionName = "__corvaneEmit";

// Defines window.corvane with invoke(name, args) -> Promise and
// listen(event, handler) -> unlisten function.
std::string_view bridge_script();

// Sends clicks on new-window links (and Ctrl-/Shift-clicks on any link) with
// an http, https, mailto or tel address to the default browser.
std::string_view link_interception_script();

}  // namespace corvane::shell
