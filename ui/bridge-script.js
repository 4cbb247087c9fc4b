// The bridge: window.corvane for the page. The shell injects this file at document start as a user
// script (it is not loaded by index.html). A native success is the JSON text of its value, a failure
// the object {err: text}, so the page sees a string rejection whatever the transport does.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'corvane')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.corvane;
  var listeners = new Map();
  var has = function (o, k) { return o !== null && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k); };

  // A call's text past this many characters is posted to the asset scheme, not sent as a script message.
  var LARGE = 1048576;
  var own = function (path) { return new URL(path, location.href).href; };

  // The value a success's JSON text holds, or a rejection with the native side's text.
  function settle(label, text, resolve, reject) {
    var value;
    try { value = JSON.parse(text); } catch (e) { reject('no answer from the native side for ' + label); return; }
    resolve(value);
  }

  // 200 carries the text asked for, 422 a failure's text; anything else is no answer.
  function fetchText(label, url, init) {
    var lost = function () { throw 'no answer from the native side for ' + label; };
    return fetch(url, init).then(function (response) {
      return response.text().then(function (text) {
        if (response.status === 200) return text;
        if (response.status === 422) throw text;
        lost();
      }, lost);
    }, lost);
  }

  function fetchAnswer(label, ticket, resolve, reject) {
    fetchText(label, own('/.answer/' + encodeURIComponent(String(ticket))), { cache: 'no-store' })
      .then(function (text) { settle(label, text, resolve, reject); }, reject);
  }

  // A large call's text goes in pieces, each posted (and so encoded) once the one before is
  // taken; asking for the answer by the ticket the posts answer with says the text is whole.
  function postLarge(label, text, resolve, reject) {
    var PIECE = 4194304;
    var post = function (path, at) {
      var end = Math.min(at + PIECE, text.length);
      // Never between the two halves of a surrogate pair.
      var last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xD800 && last <= 0xDBFF) end -= 1;
      return fetchText(label, own(path), { method: 'POST', body: text.slice(at, end), cache: 'no-store' })
        .then(function (ticket) { return { ticket: ticket, end: end }; });
    };
    var next = function (step) {
      if (step.end >= text.length) { text = null; fetchAnswer(label, step.ticket, resolve, reject); return; }
      post('/.call/' + encodeURIComponent(step.ticket), step.end).then(next, reject);
    };
    post('/.call', 0).then(next, reject);
  }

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
      if (message.length > LARGE) {
        postLarge(label, message, resolve, reject);
        return;
      }
      port.postMessage(message).then(function (answer) {
        if (typeof answer === 'string') { settle(label, answer, resolve, reject); return; }
        if (has(answer, 'err')) { reject(String(answer.err)); return; }
        if (has(answer, 'ticket')) {
          fetchAnswer(label, answer.ticket, resolve, reject);
          return;
        }
        reject('no answer from the native side for ' + label);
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
