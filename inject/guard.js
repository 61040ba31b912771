// Navigation guard of the remote pages.
//
// The native navigation hook sees only real navigations. A single-page app also moves by
// history calls, window.open and links with a new-window target; this script turns every such
// move that leaves the app into a real navigation of the same window, so that the native hook
// decides on it. It is a convenience, not the boundary: the native hook decides either way.
//
// P is the navigation policy document; SAME_WINDOW_FOR_BLANK opens new-window requests for
// app addresses in the current window.
function qlDesktopGuard(P, SAME_WINDOW_FOR_BLANK) {
  if (window.__qlDesktopGuard) return;
  window.__qlDesktopGuard = true;

  const list = (x) => (Array.isArray(x) ? x : []);
  const appHost = String(P.appHost || '').toLowerCase();
  // A loopback test deployment names a port in appHost; the address's port (or its scheme's
  // default) must then match too, as on the native side.
  const withPort = appHost.includes(':');
  const onAppHost = (u) => {
    const host = u.hostname.toLowerCase();
    if (!withPort) return host === appHost;
    const port = u.port || (u.protocol === 'https:' ? '443' : '80');
    return host + ':' + port === appHost;
  };
  const under = (path, prefix) =>
    path === prefix || path.startsWith(prefix + '/') || path.startsWith(prefix + '?');

  // A copy of the native classifier without its ".." rule and "blocked" answer: "app",
  // "payment", "external" or "other" (non-web schemes, left to the native side).
  function classify(u) {
    if (u.protocol !== 'https:' && u.protocol !== 'http:') return 'other';
    if (!onAppHost(u) || u.protocol !== 'https:') return 'external';
    let path = u.pathname;
    try {
      path = decodeURIComponent(path);
    } catch (e) {
      // A malformed escape keeps the path as the parser gave it.
    }
    path = path.replace(/\/{2,}/g, '/');
    const lower = path.toLowerCase();
    if (list(P.paymentPathContains).some((s) => lower.includes(s))) return 'payment';
    const segments = list(P.paymentSegments);
    if (lower.split('/').some((s) => s !== '' && segments.includes(s))) return 'payment';
    if (list(P.alwaysBlockPrefixes).some((p) => under(lower, p))) return 'external';
    if (list(P.allowExact).includes(path)) return 'app';
    if (list(P.allowPrefixes).some((p) => under(path, p))) return 'app';
    return 'external';
  }

  const toUrl = (x) => {
    try {
      return new URL(x, location.href);
    } catch (e) {
      return null;
    }
  };
  const hard = (u) => window.location.assign(u.href);

  // Capture phase on the document: runs before the page's own handlers.
  document.addEventListener(
    'click',
    (e) => {
      const t = e.target;
      const a = t && typeof t.closest === 'function' ? t.closest('a[href]') : null;
      if (!a) return;
      const u = toUrl(a.getAttribute('href'));
      if (!u || u.protocol === 'javascript:') return;
      const c = classify(u);
      const blank = String(a.getAttribute('target') || '').toLowerCase() === '_blank';
      if (c === 'app' && !(blank && SAME_WINDOW_FOR_BLANK)) return;
      if (c === 'other') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      hard(u);
    },
    true,
  );

  for (const name of ['pushState', 'replaceState']) {
    const replaced = history[name];
    history[name] = function (state, title, url) {
      if (url !== undefined && url !== null) {
        const u = toUrl(url);
        if (u && classify(u) !== 'app') {
          hard(u);
          return undefined;
        }
      }
      return replaced.apply(this, arguments);
    };
  }

  const open = window.open;
  window.open = function (url) {
    if (url !== undefined && url !== null && url !== '') {
      const u = toUrl(url);
      if (u && (classify(u) !== 'app' || SAME_WINDOW_FOR_BLANK)) {
        hard(u);
        return null;
      }
    }
    return open.apply(this, arguments);
  };
}
