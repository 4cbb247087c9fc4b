// The native side under the real bridge script (ui/bridge-script.js, which the harness loads right after
// this): a stub of WebKit's script message handler (window.webkit.messageHandlers.corvane) and of the
// asset scheme's large-call routes. It routes each call by the call table as the shell does, records it,
// and answers as the test scripted it, else with the fake's answer (fake-bridge.js).
// This function is serialised into the page: it must not refer to anything outside itself.
export function installMessageStub(config, fakeAnswers) {
  const cfg = config || {};
  const state = {
    calls: [], // { id, name, args, at, state: 'pending'|'ok'|'err', value, error, settledAt }
    scripts: {}, // name -> spec answering every call
    once: {}, // name -> [spec, ...] used before `scripts`, one per call
    pending: new Map(), // id -> { resolve, reject }
    inFlight: {}, // name -> current number unsettled
    maxInFlight: {}, // name -> highest number unsettled at once
    nextId: 1,
    tickets: new Map(), // large calls being posted { call: text }, answers kept for the page { status, text }
    nextTicket: 1,
    pieces: [], // the length of each large-call piece posted, in order
  };
  // name -> whether window main may call it, from the call list.
  const table = cfg.callTable || {};
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const defaults = fakeAnswers(cfg, state);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // Scripted answers are compiled when the test sets them: the page's policy refuses eval, and a
  // call the page starts from its own timer runs under it.
  const compiled = new WeakMap();
  function compile(spec) {
    const f = (0, eval)(`(${spec.fn})`);
    compiled.set(spec, f);
    return f;
  }

  // A spec: { value } | { error } | { fn: "source of (args, ctx) => value" } | { pending: true } | { node: true },
  // each optionally with { delay: ms } before it settles.
  async function answer(call, spec) {
    if (spec && spec.delay) await sleep(spec.delay);
    if (!spec) {
      const d = defaults[call.name];
      if (!d) throw `fake bridge: no answer for ${call.name}`;
      return d(call.args);
    }
    if ('error' in spec) throw spec.error;
    if ('value' in spec) return clone(spec.value);
    if (spec.fn) {
      const f = compiled.get(spec) ?? compile(spec);
      return await f(call.args, { keystore: state.keystore, defaults, call: clone(call) });
    }
    if (spec.node) return await window.__corvaneAskHost({ id: call.id, name: call.name, args: call.args });
    if (spec.pending) {
      return await new Promise((resolve, reject) => state.pending.set(call.id, { resolve, reject }));
    }
    if (spec.useDefault) return answer(call, null);
    throw `fake bridge: bad script for ${call.name}`;
  }

  // One call as the shell receives it, its message text. The reply: a success's JSON text, or
  // { err: text }; the call table's refusals come before anything runs.
  function receive(message) {
    const sent = JSON.parse(message);
    const call = { id: state.nextId++, name: String(sent.name), args: sent.args, at: performance.now(), state: 'pending' };
    state.calls.push(call);
    state.inFlight[call.name] = (state.inFlight[call.name] || 0) + 1;
    state.maxInFlight[call.name] = Math.max(state.maxInFlight[call.name] || 0, state.inFlight[call.name]);
    const queue = state.once[call.name];
    const spec = queue && queue.length ? queue.shift() : state.scripts[call.name];
    const settle = (kind, v) => {
      state.inFlight[call.name] -= 1;
      call.state = kind;
      call.settledAt = performance.now();
      state.pending.delete(call.id);
      if (kind === 'ok') call.value = clone(v);
      else call.error = typeof v === 'string' ? v : String(v && v.message ? v.message : v);
    };
    const routed = () => {
      if (!Object.prototype.hasOwnProperty.call(table, call.name)) throw `command ${call.name} not found`;
      if (!table[call.name]) throw `${call.name} is not allowed on window main`;
      return answer(call, spec);
    };
    return Promise.resolve()
      .then(routed)
      .then(
        (v) => {
          settle('ok', v);
          return JSON.stringify(v === undefined ? null : v);
        },
        (e) => {
          settle('err', e);
          return { err: call.error };
        },
      );
  }

  // A call's text posted in pieces under a ticket, then its answer fetched by the ticket, once. An
  // answer past what a script message carries is kept the same way and the message answers { ticket }.
  const LARGE_ANSWER = 1048576;
  const large = {
    post(ticket, piece) {
      state.pieces.push(piece.length);
      if (ticket === null) {
        const t = String(state.nextTicket++);
        state.tickets.set(t, { call: piece });
        return { status: 200, text: t };
      }
      const held = state.tickets.get(ticket);
      if (!held || !('call' in held)) return { status: 404, text: '' };
      held.call += piece;
      return { status: 200, text: ticket };
    },
    async answer(ticket) {
      const held = state.tickets.get(ticket);
      state.tickets.delete(ticket);
      if (!held) return { status: 404, text: '' };
      if (!('call' in held)) return held;
      const reply = await receive(held.call);
      return typeof reply === 'string' ? { status: 200, text: reply } : { status: 422, text: reply.err };
    },
  };
  function postMessage(message) {
    return receive(message).then((reply) => {
      if (typeof reply !== 'string' || reply.length <= LARGE_ANSWER) return reply;
      const t = String(state.nextTicket++);
      state.tickets.set(t, { status: 200, text: reply });
      return { ticket: t };
    });
  }

  const control = {
    state,
    large,
    script(name, spec) {
      if (spec && spec.fn) compile(spec);
      if (spec === null) delete state.scripts[name];
      else state.scripts[name] = spec;
    },
    scriptOnce(name, spec) {
      if (spec && spec.fn) compile(spec);
      (state.once[name] = state.once[name] || []).push(spec);
    },
    settle(id, outcome) {
      const p = state.pending.get(id);
      if (!p) return false;
      if ('error' in outcome) p.reject(outcome.error);
      else p.resolve(outcome.value);
      return true;
    },
    // As the shell sends events: their JSON text parsed in the page and handed to the bridge's emitter.
    emit(event, payload) {
      const list = JSON.parse(JSON.stringify([[event, payload === undefined ? {} : payload]]));
      const emit = window.__corvaneEmit;
      if (typeof emit === 'function') for (const [e, p] of list) emit(e, p);
    },
    calls(name) {
      return clone(state.calls.filter((c) => !name || c.name === name));
    },
    pendingIds(name) {
      return state.calls.filter((c) => c.state === 'pending' && (!name || c.name === name) && state.pending.has(c.id)).map((c) => c.id);
    },
  };

  Object.defineProperty(window, '__corvaneFake', { value: control, enumerable: false });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ corvane: Object.freeze({ postMessage }) }) }),
    enumerable: false,
  });
  for (const [name, spec] of Object.entries(cfg.scripts || {})) control.script(name, spec);
}
