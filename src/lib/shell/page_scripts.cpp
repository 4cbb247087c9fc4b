/*
 * Supplies the page's two scripts. bridge_script finds the bridge among the embedded assets and
 * unpacks it, while link_interception_script hands out a fixed text. The second calls
 * window.corvane.invoke on a click, so the bridge must be in place by then.
 */
#include "shell/page_scripts.h"

namespace corvane::shell {

std::optional<std::string> bridge_script(std::span<const AssetEntry> assets) {
  const AssetEntry* entry = find_asset(assets, kBridgeScriptAsset);
  if (!entry) return std::nullopt;
  return decompress_asset(*entry);
}

// A link's own non-empty target wins over the one on base. A Ctrl-click on a relative link
// resolves to the page's own scheme, which is not in the list, so the click is left alone.
std::string_view link_interception_script() {
  // Static storage keeps the returned view valid after the call.
  static constexpr std::string_view kScript = R"js((function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function opensNewWindow(link) {
    var own = link.getAttribute('target');
    if (own !== null && own !== '') return own === '_blank';
    var base = document.querySelector('base[target]');
    return base !== null && base.getAttribute('target') === '_blank';
  }

  function linkOf(event) {
    var path = event.composedPath ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node instanceof HTMLAnchorElement && node.hasAttribute('href')) return node;
    }
    return null;
  }

  // Bubbling on window: the page's own handlers have run and may have taken the click.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = linkOf(event);
    if (!link) return;
    if (!(event.ctrlKey || event.shiftKey || opensNewWindow(link))) return;
    var url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.corvane.invoke('opener:open', { url: url.href }).catch(function () {});
  });
})();
)js";
  return kScript;
}

}  // namespace corvane::shell
