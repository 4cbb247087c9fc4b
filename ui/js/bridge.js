// The page's only way to native code: thin wrappers over the `window.corvane` object that the
// shell injects. The page never defines it; without it every call fails as a rejected promise.

function host() {
  return typeof window !== "undefined" ? window.corvane : undefined;
}

export function hasBridge() {
  const c = host();
  return !!c && typeof c.invoke === "function";
}

export function invoke(name, args = {}) {
  const c = host();
  if (!c || typeof c.invoke !== "function") return Promise.reject("bridge unavailable");
  try {
    return Promise.resolve(c.invoke(name, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen(event, handler) {
  const c = host();
  if (!c || typeof c.listen !== "function") return () => {};
  return c.listen(event, handler);
}

// The error text of a rejected call, as the native side wrote it.
export function errorText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}
