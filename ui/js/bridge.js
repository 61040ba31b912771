// The one way from the page to the native side. Inside the program the native layer
// injects window.__QL_IPC__ before any page script; in a plain browser the example
// back end answers instead, so every screen can be previewed without the program.

const ipc = typeof window !== 'undefined' && window.__QL_IPC__ ? window.__QL_IPC__ : null;

export const isNative = ipc !== null;

let mock = null;
function previewBackend() {
  if (!mock) mock = import('./preview-mock.js');
  return mock;
}

export function invoke(command, args = {}) {
  if (isNative) return ipc.invoke(command, args);
  return previewBackend().then((m) => m.invoke(command, args));
}

// Resolves with a function that removes the handler again.
export function listen(event, handler) {
  if (isNative) return Promise.resolve(ipc.listen(event, (payload) => handler(payload)));
  return previewBackend().then((m) => m.listen(event, handler));
}

// Tells the program that the page has drawn what its window is for: a window kept off the screen
// until then (a ring card) appears now, without an empty box before it. Nothing in a browser.
export function drawn() {
  const handlers = typeof window !== 'undefined' && window.webkit ? window.webkit.messageHandlers : null;
  const port = handlers ? handlers.ql_drawn : null;
  if (port) port.postMessage(true);
}

function cut(text, max) {
  const chars = Array.from(String(text));
  return chars.length > max ? chars.slice(0, max).join('') : String(text);
}

function reportError(message) {
  try {
    const p = ipc.invoke('report_error', { message: cut(message, 500) });
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    // Reporting must never raise a second error.
  }
}

if (isNative) {
  window.addEventListener('error', (e) => {
    const err = e.error;
    reportError(err && err.message ? err.message : String(err ?? e.message));
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    reportError(r && r.message ? r.message : String(r));
  });
}
