// Shell extras of the academy's pages that must act on the page's own calls, so they run in the
// page's script world: the devices chosen in the desktop settings applied to the classroom's
// media requests, and links the website marks for the browser. ("Save offline", the floating bar
// and the offline strip are bar.js, in a world of their own.)
//
// The script has no native commands; it reaches the shell only by navigating to quillora:
// addresses, which the native navigation hook handles and cancels.
function qlDesktopExtras(APP_HOST) {
  const appHost = String(APP_HOST || '').toLowerCase();
  // A loopback test deployment names a port in the app host; the port must then match too.
  const withPort = appHost.includes(':');
  const onAppHost = (u) => {
    const host = String(u.hostname || '').toLowerCase();
    if (!withPort) return host === appHost;
    const port = u.port || (u.protocol === 'https:' ? '443' : '80');
    return host + ':' + port === appHost;
  };
  if (!appHost || !onAppHost(location) || window.__qlDesktopExtras) return;
  window.__qlDesktopExtras = true;

  const go = (address) => window.location.assign(address);
  const DEVICE_CHECK = 'quillora://device-check?reason=join';

  // ---- Device preferences ----
  const prefs = { camera: '', mic: '', speaker: '', lowPerf: false };
  try {
    const parts = String(location.hash || '').replace(/^#/, '').split('&');
    const at = parts.findIndex((p) => p.startsWith('qlav='));
    if (at >= 0) {
      const o = JSON.parse(decodeURIComponent(parts[at].slice(5)));
      prefs.camera = o && o.c ? String(o.c) : '';
      prefs.mic = o && o.m ? String(o.m) : '';
      prefs.speaker = o && o.s ? String(o.s) : '';
      prefs.lowPerf = !!(o && o.p);
      // The choice never stays in the address, so it is never sent to the server either.
      const rest = parts.filter((p, i) => i !== at && p !== '');
      history.replaceState(null, '', location.pathname + location.search + (rest.length ? '#' + rest.join('&') : ''));
    }
  } catch (e) {
    // A malformed entry leaves the preferences as far as they were read.
  }
  window.__qlPreferredDevices = {
    camera: prefs.camera,
    mic: prefs.mic,
    speaker: prefs.speaker,
    lowPerf: prefs.lowPerf,
  };
  window.__qlLowPerf = prefs.lowPerf;

  // One track kind of a request. In loose mode neither the page's own device id nor the
  // preferred one is kept: device ids are salted per origin, so an id chosen in the local
  // interface never names a device here, and an unplugged device must not send every join
  // into the device check.
  const mergeTrack = (c, kind, loose) => {
    if (c === false) return false;
    const out = c && typeof c === 'object' ? Object.assign({}, c) : {};
    if (loose) delete out.deviceId;
    const id = loose ? '' : kind === 'video' ? prefs.camera : prefs.mic;
    if (id && out.deviceId === undefined) out.deviceId = { exact: id };
    if (kind === 'video' && prefs.lowPerf) {
      if (out.width === undefined) out.width = { max: 640 };
      if (out.height === undefined) out.height = { max: 360 };
      if (out.frameRate === undefined) out.frameRate = { max: 15 };
    }
    return out;
  };
  const applyRequest = (constraints, loose) => {
    const c = constraints === undefined || constraints === null || constraints === true ? {} : constraints;
    return {
      video: c.video === undefined ? undefined : mergeTrack(c.video, 'video', loose),
      audio: c.audio === undefined ? undefined : mergeTrack(c.audio, 'audio', loose),
    };
  };

  const md = navigator.mediaDevices;
  if (md && typeof md.getUserMedia === 'function' && !md.__qlHooked) {
    md.__qlHooked = true;
    const real = md.getUserMedia;
    md.getUserMedia = function (constraints) {
      let strict;
      try {
        strict = applyRequest(constraints, false);
      } catch (e) {
        return Promise.reject(e);
      }
      return real.call(md, strict).catch((err) => {
        const name = err && err.name;
        if (name === 'OverconstrainedError' || name === 'NotFoundError') {
          return real.call(md, applyRequest(constraints, true)).catch((err2) => {
            go(DEVICE_CHECK);
            throw err2;
          });
        }
        if (name === 'NotReadableError' || name === 'NotAllowedError' || name === 'AbortError') go(DEVICE_CHECK);
        throw err;
      });
    };
  }

  const MediaEl = window.HTMLMediaElement;
  if (prefs.speaker && MediaEl && typeof MediaEl.prototype.setSinkId === 'function') {
    const play = MediaEl.prototype.play;
    MediaEl.prototype.play = function () {
      if (this.__qlSink) return play.apply(this, arguments);
      this.__qlSink = true;
      const el = this;
      const args = arguments;
      let sink;
      try {
        sink = el.setSinkId(prefs.speaker);
      } catch (e) {
        sink = undefined;
      }
      return Promise.resolve(sink)
        .catch(() => undefined)
        .then(() => play.apply(el, args));
    };
  }

  // ---- Links for the browser ----
  const resolve = (href) => {
    if (href === null || href === undefined) return null;
    try {
      return new URL(href, location.href);
    } catch (e) {
      return null;
    }
  };
  document.addEventListener(
    'click',
    (e) => {
      const t = e.target;
      const a = t && typeof t.closest === 'function' ? t.closest('a[data-ql-external]') : null;
      if (!a) return;
      const u = resolve(a.getAttribute('href'));
      if (!u || !onAppHost(u)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      go('quillora://external?path=' + encodeURIComponent(u.pathname + u.search));
    },
    true,
  );
}
