#include "shell/page_scripts.h"

namespace corvane::shell {

std::string_view bridge_script() {
  // A native success is the JSON text of its value, a failure the object
  // {err: text}, so the page sees a string rejection whatever the transport does.
  static constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'corvane')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.corvane;
  var listeners = new Map();
  var has = function (o, k) { return o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k); };

  function invoke(name, args) {
    return new Promise(function (resolve, reject) {
      var label = String(name);
      var message;
      try {
        message = JSON.stringify({ name: label, args: args === undefined ? {} : args });
      } catch (e) {
        reject('arguments for ' + label + ' cannot be sent: ' + (e && e.message ? e.message : String(e)));
        return;
      }
      if (!port) { reject('the native bridge is not available'); return; }
      port.postMessage(message).then(function (answer) {
        if (typeof answer !== 'string') {
          if (has(answer, 'err')) reject(String(answer.err));
          else reject('no answer from the native side for ' + label);
          return;
        }
        var value;
        try { value = JSON.parse(answer); } catch (e) { reject('no answer from the native side for ' + label); return; }
        resolve(value);
      }, function (e) {
        reject(e && e.message ? String(e.message) : String(e));
      });
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('corvane.listen needs a function');
    var key = String(event);
    var set = listeners.get(key);
    if (!set) { set = new Set(); listeners.set(key, set); }
    var entry = function (payload) { handler(payload); };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }

  function emit(event, payload) {
    var set = listeners.get(String(event));
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry(payload); } catch (e) { setTimeout(function () { throw e; }, 0); }
    });
  }

  Object.defineProperty(window, 'corvane', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: true
  });
  Object.defineProperty(window, '__corvaneEmit', {
    value: emit, writable: false, configurable: false, enumerable: false
  });
})();
)js";
  return kScript;
}

std::string_view link_interception_script() {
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
