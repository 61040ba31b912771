// The bar put into the academy's pages: "Save offline" buttons on files that can be kept, and a
// small floating bar (Home, Back, Reload) with the offline strip.
//
// It runs in a script world of its own: it shares the document with the page, but none of the
// page's JavaScript reaches it (a page that hooks attachShadow, a prototype or addEventListener
// hooks its own world's, not the ones called here), so the closed shadow root stays closed. Its
// native actions go through PORT, the world's own message handler, which the page's scripts do
// not see; and only a person's click or key press (isTrusted) starts one: the page's synthetic
// clicks and keys do nothing. What it shows a person comes in TEXTS, in the program's language
// (the page's own language does not matter): the texts by their keys in the program's text
// tables, with "lang" and "dir". The strip shows the program's own online state (what its top bar
// shows), asked for when the script starts and pushed by the program when it changes.
function qlDesktopBar(APP_HOST, SAVE_PREFIXES, TEXTS, PORT) {
  const appHost = String(APP_HOST || '').toLowerCase();
  // A loopback test deployment names a port in the app host; the port must then match too.
  const withPort = appHost.includes(':');
  const onAppHost = (u) => {
    const host = String(u.hostname || '').toLowerCase();
    if (!withPort) return host === appHost;
    const port = u.port || (u.protocol === 'https:' ? '443' : '80');
    return host + ':' + port === appHost;
  };
  if (!appHost || !onAppHost(location) || window.__qlDesktopBar) return;
  window.__qlDesktopBar = true;

  const TX = TEXTS && typeof TEXTS === 'object' ? TEXTS : {};
  const say = (key) => (typeof TX[key] === 'string' ? TX[key] : '');
  const LANG = TX.lang === 'ur' ? 'ur' : 'en';
  const DIR = TX.dir === 'rtl' ? 'rtl' : 'ltr';
  // Latin faces have no Urdu letters: in Urdu the desktop's Urdu faces go first.
  const FONT = (LANG === 'ur' ? '"Noto Nastaliq Urdu","Noto Naskh Arabic","Noto Sans Arabic",' : '') +
    'Inter,"Segoe UI",system-ui,sans-serif';

  // Taken once, now: nothing later can swap it.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && PORT ? handlers[PORT] : null;
  // The program's answer, or null when there is none.
  const ask = (message) => {
    if (!port || typeof port.postMessage !== 'function') return Promise.resolve(null);
    try {
      return Promise.resolve(port.postMessage(message)).catch(() => null);
    } catch (e) {
      return Promise.resolve(null);
    }
  };
  const byPerson = (e) => !!(e && e.isTrusted === true);
  const home = () => ask({ action: 'home' });

  const resolve = (href) => {
    if (href === null || href === undefined) return null;
    try {
      return new URL(href, location.href);
    } catch (e) {
      return null;
    }
  };

  // ---- Save offline ----
  const prefixes = Array.isArray(SAVE_PREFIXES) ? SAVE_PREFIXES.map(String) : [];
  const ENDINGS = ['/download', '/attachment', '/file', '/voice'];
  const EXTENSIONS = ['pdf', 'png', 'jpg', 'jpeg', 'webp', 'gif', 'mp3', 'm4a', 'wav', 'ogg', 'webm', 'mp4',
    'doc', 'docx', 'ppt', 'pptx', 'xls', 'xlsx', 'txt', 'zip'];
  const GENERIC = ['download', 'open', 'view', 'file', 'attachment'];
  const savable = (u) => {
    if (!onAppHost(u)) return false;
    const path = u.pathname;
    if (!prefixes.some((p) => path.startsWith(p))) return false;
    if (ENDINGS.some((end) => path.endsWith(end))) return true;
    const lower = path.toLowerCase();
    return EXTENSIONS.some((ext) => lower.endsWith('.' + ext));
  };
  const norm = (s) => String(s || '').replace(/\s+/g, ' ').trim();
  const titleOf = (a) => {
    let title = norm(a.getAttribute('download') || a.getAttribute('title') || a.textContent);
    if (title.length < 3 || GENERIC.includes(title.toLowerCase())) {
      const box = a.closest('li, tr, article, .card, section');
      const head = box ? box.querySelector('h1, h2, h3, h4, h5, strong, td') : null;
      const text = head ? norm(head.textContent) : '';
      title = text || norm(document.title) || say('x_saved_file');
    }
    return Array.from(title).slice(0, 140).join('');
  };

  // The program records the save first; the download that follows is then taken into the
  // offline store instead of Downloads.
  const startSave = (href, title) => {
    ask({ action: 'save', url: href, title }).then(() => {
      const d = document.createElement('a');
      d.href = href;
      d.setAttribute('download', '');
      // Examined already: it must not get a button of its own.
      d.setAttribute('data-ql-off', '');
      d.style.display = 'none';
      (document.body || document.documentElement).appendChild(d);
      d.click();
      setTimeout(() => d.remove(), 1000);
    });
  };

  const addButtons = () => {
    for (const a of document.querySelectorAll('a[href]:not([data-ql-off])')) {
      a.setAttribute('data-ql-off', '');
      const u = resolve(a.getAttribute('href'));
      if (!u || !savable(u)) continue;
      const b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('data-ql-save', '');
      b.lang = LANG;
      b.dir = DIR;
      b.textContent = say('x_save');
      b.title = say('x_save_title');
      const fileTitle = titleOf(a);
      b.setAttribute('aria-label', say('x_save_label').replace('{title}', () => fileTitle));
      b.style.cssText =
        'margin-inline-start:8px;padding:3px 9px;border-radius:8px;border:1px solid #2E9C8F;' +
        'background:#fff;color:#1F7A70;font:600 12px ' + FONT + ';' +
        'cursor:pointer;vertical-align:middle;';
      b.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        if (b.disabled || !byPerson(e)) return;
        startSave(u.href, titleOf(a));
        b.textContent = say('x_saving');
        b.disabled = true;
        setTimeout(() => {
          b.textContent = say('x_saved');
        }, 2500);
      });
      a.insertAdjacentElement('afterend', b);
    }
  };

  const whenBody = (fn) => {
    if (document.body) fn();
    else document.addEventListener('DOMContentLoaded', fn, { once: true });
  };

  whenBody(() => {
    addButtons();
    let timer = 0;
    new MutationObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(addButtons, 400);
    }).observe(document.body, { childList: true, subtree: true });
  });

  // ---- Floating bar and offline strip ----
  // Online until the program says otherwise; a push that came first is newer than the answer.
  let online = true;
  let pushed = false;
  let strip = null;
  const showOnline = () => {
    if (strip) strip.style.display = online ? 'none' : 'flex';
  };
  window.__qlDesktopBarOnline = (value) => {
    pushed = true;
    online = value !== false;
    showOnline();
  };
  ask({ action: 'online' }).then((answer) => {
    if (pushed || !answer || typeof answer.online !== 'boolean') return;
    online = answer.online;
    showOnline();
  });
  const ICON = (inner) =>
    '<svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" ' +
    'stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round">' + inner + '</svg>';
  const STYLE =
    ':host{all:initial}' +
    '*{box-sizing:border-box}' +
    '.p{display:flex;align-items:center;gap:2px;height:36px;padding:0 4px;border-radius:12px;' +
    'background:rgba(38,40,95,.92);color:#fff;box-shadow:0 6px 18px rgba(0,0,0,.28);' +
    'font:600 12px ' + FONT + ';opacity:.55;transition:opacity .18s ease}' +
    '.p:hover,.p:focus-within{opacity:1}' +
    '.p button{display:inline-flex;align-items:center;justify-content:center;gap:5px;height:28px;' +
    'min-width:28px;padding:0 6px;margin:0;border:0;border-radius:9px;background:transparent;color:inherit;' +
    'font:inherit;cursor:pointer}' +
    '.p button:hover{background:rgba(255,255,255,.16)}' +
    '.p button:focus-visible{outline:2px solid #2E9C8F;outline-offset:1px}' +
    '.p svg{flex:none}' +
    '.p[dir=rtl] .b svg{transform:scaleX(-1)}' +
    '.o{position:fixed;top:0;left:0;right:0;height:28px;display:none;align-items:center;justify-content:center;' +
    'padding:0 12px;background:#B9802A;color:#fff;font:600 12px ' + FONT + ';' +
    'text-align:center;pointer-events:none}';
  whenBody(() => {
    const host = document.createElement('div');
    host.setAttribute('data-ql-shell', '');
    host.style.cssText = 'position:fixed;left:14px;bottom:14px;z-index:2147483646;';
    const root = typeof host.attachShadow === 'function' ? host.attachShadow({ mode: 'closed' }) : host;
    root.innerHTML =
      '<style>' + STYLE + '</style>' +
      '<div class="o" id="o" role="status"></div>' +
      '<div class="p" role="toolbar" aria-label="Quillora">' +
      '<button type="button" class="h" aria-keyshortcuts="Alt+H">' +
      ICON('<path d="m3 9 9-7 9 7v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><polyline points="9 22 9 12 15 12 15 22"/>') +
      '<span></span></button>' +
      '<button type="button" class="b">' + ICON('<path d="m15 18-6-6 6-6"/>') + '</button>' +
      '<button type="button" class="r">' +
      ICON('<path d="M21 12a9 9 0 1 1-3-6.7L21 8"/><path d="M21 3v5h-5"/>') + '</button>' +
      '</div>';
    // The texts go in as text, never as markup.
    for (const el of [root.querySelector('.o'), root.querySelector('.p')]) {
      el.lang = LANG;
      el.dir = DIR;
    }
    root.querySelector('.o').textContent = say('x_offline');
    root.querySelector('.h').title = say('x_home_title');
    root.querySelector('.h span').textContent = say('nav_home');
    for (const [sel, key] of [['.b', 'back'], ['.r', 'x_reload']]) {
      root.querySelector(sel).title = say(key);
      root.querySelector(sel).setAttribute('aria-label', say(key));
    }
    const onClick = (sel, fn) =>
      root.querySelector(sel).addEventListener('click', (e) => {
        if (byPerson(e)) fn();
      });
    onClick('.h', home);
    onClick('.b', () => {
      if (history.length > 1) history.back();
      else home();
    });
    onClick('.r', () => location.reload());
    strip = root.querySelector('.o');
    showOnline();
    document.body.appendChild(host);
  });

  // Alt+H is Home here as on the desktop's own screens, which list it; the key's position
  // counts too, for another keyboard layout.
  document.addEventListener('keydown', (e) => {
    if (!e.altKey || e.ctrlKey || e.metaKey || !byPerson(e)) return;
    const key = typeof e.key === 'string' ? e.key.toLowerCase() : '';
    if (key !== 'h' && e.code !== 'KeyH') return;
    e.preventDefault();
    e.stopPropagation();
    home();
  }, true);
}
