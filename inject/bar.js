// The bar put into the academy's pages: "Save offline" buttons on files that can be kept, and a
// small floating bar (Home, Back, Reload) with the offline strip, and the program's word that the
// academy signed this computer out, with the way to sign in again.
//
// It runs in a script world of its own: it shares the document with the page, but none of the
// page's JavaScript reaches it (a page that hooks attachShadow, a prototype or addEventListener
// hooks its own world's, not the ones called here), so the closed shadow root stays closed. Its
// native actions go through PORT, the world's own message handler, which the page's scripts do
// not see; and only a click a person could see starts one: a person's own input (isTrusted; the
// page's synthetic clicks and keys do nothing) at a point on the button's words or icon, or a key
// on a button the person reached with Tab, with the button at its own size, whole, the topmost
// thing across it and drawn exactly as laid out. The page shares the document and may lay a
// button under its own content, restyle it in any way CSS allows, or point a label or the focus at
// it, and have a person press its "Continue"; such a press does nothing. What it shows a person comes in TEXTS, in the program's language (the page's own
// language does not matter): the texts by their keys in the program's text tables, with "lang"
// and "dir". The strips show the program's own state (what its own screens show: offline, signed
// out by the academy), asked for when the script starts and pushed by the program when it changes.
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

  // What the checks below read, taken now, before any page script runs: where the bar runs in
  // the page's own world (a browser without script worlds), the page could otherwise replace
  // them with functions that say "visible".
  const call = Reflect.apply;
  const getter = (proto, name) => {
    const d = proto && Object.getOwnPropertyDescriptor(proto, name);
    return d && d.get ? d.get : null;
  };
  const hasShadow = typeof ShadowRoot === 'function';
  const atDoc = Document.prototype.elementFromPoint;
  const atRoot = hasShadow ? ShadowRoot.prototype.elementFromPoint : null;
  const styleOf = window.getComputedStyle;
  const valueOf = CSSStyleDeclaration.prototype.getPropertyValue;
  const rectOf = Element.prototype.getBoundingClientRect;
  const visibleTest = typeof Element.prototype.checkVisibility === 'function' ? Element.prototype.checkVisibility : null;
  const newRange = Document.prototype.createRange;
  const rangeOver = Range.prototype.selectNodeContents;
  const rangeRect = Range.prototype.getBoundingClientRect;
  const within = Node.prototype.contains;
  const listen = EventTarget.prototype.addEventListener;
  const later = window.setTimeout;
  const parentOf = getter(Node.prototype, 'parentNode');
  const kindOf = getter(Node.prototype, 'nodeType');
  const hostOf = hasShadow ? getter(ShadowRoot.prototype, 'host') : null;
  const textOf = getter(Node.prototype, 'textContent');
  const connectedOf = getter(Node.prototype, 'isConnected');
  const widthOf = getter(HTMLElement.prototype, 'offsetWidth');
  const heightOf = getter(HTMLElement.prototype, 'offsetHeight');
  const innerLeft = getter(Element.prototype, 'clientLeft');
  const innerTop = getter(Element.prototype, 'clientTop');
  const boxWidth = getter(Element.prototype, 'clientWidth');
  const boxHeight = getter(Element.prototype, 'clientHeight');
  const rootEl = getter(Document.prototype, 'documentElement');
  const bodyEl = getter(Document.prototype, 'body');
  const focusedIn = getter(Document.prototype, 'activeElement');
  const focusedInRoot = hasShadow ? getter(ShadowRoot.prototype, 'activeElement') : null;
  const clientX = getter(MouseEvent.prototype, 'clientX');
  const clientY = getter(MouseEvent.prototype, 'clientY');
  const detailOf = getter(UIEvent.prototype, 'detail');
  const phaseOf = getter(Event.prototype, 'eventPhase');
  const preventedOf = getter(Event.prototype, 'defaultPrevented');
  const keyOf = getter(KeyboardEvent.prototype, 'key');
  const prop = (style, name) => String(call(valueOf, style, [name]) || '');
  // Up one box: out of a shadow root to its host.
  const up = (node) => {
    const p = call(parentOf, node, []);
    if (p && call(kindOf, p, []) === 11) return hostOf ? call(hostOf, p, []) : null;
    return p && call(kindOf, p, []) === 1 ? p : null;
  };
  const blank = (v) => v === '' || v === 'none';
  // A transform that only moves a box draws it as it is; any other scales, turns or skews it.
  const onlyMoves = (t) => blank(t) || /^matrix\(\s*1,\s*0,\s*0,\s*1,[^,]+,[^,]+\)$/.test(t) ||
    /^matrix3d\(\s*1,\s*0,\s*0,\s*0,\s*0,\s*1,\s*0,\s*0,\s*0,\s*0,\s*1,\s*0,[^,]+,[^,]+,[^,]+,\s*1\)$/.test(t);
  // Whether `from` and every box it is drawn in draw it exactly as laid out: no opacity below 1
  // (from `fadeFrom` up; the bar's own resting fade lies below its host), no filter or blend of
  // any kind, no clip, mask, zoom or transform other than a move; `from` itself visible.
  const drawnAsIs = (from, fadeFrom) => {
    let fading = fadeFrom === from;
    for (let el = from; el; el = up(el)) {
      if (el === fadeFrom) fading = true;
      const st = call(styleOf, window, [el]);
      if (!st) return false;
      if (fading && !(parseFloat(prop(st, 'opacity')) >= 1)) return false;
      if (el === from && prop(st, 'visibility') !== 'visible') return false;
      for (const name of ['filter', '-webkit-filter', 'clip-path', '-webkit-clip-path', 'mask-image',
        '-webkit-mask-image', '-webkit-mask-box-image-source', 'scale', 'rotate']) {
        if (!blank(prop(st, name))) return false;
      }
      const clip = prop(st, 'clip');
      if (clip !== '' && clip !== 'auto') return false;
      const blend = prop(st, 'mix-blend-mode');
      if (blend !== '' && blend !== 'normal') return false;
      const zoom = prop(st, 'zoom');
      if (zoom !== '' && zoom !== '1' && zoom !== 'normal') return false;
      if (!onlyMoves(prop(st, 'transform'))) return false;
    }
    return true;
  };
  // Whether the box `r` of `from` is whole: inside the view, and inside every box it is drawn in
  // that cuts off what overflows it.
  const unclipped = (from, r) => {
    const html = call(rootEl, document, []);
    const body = call(bodyEl, document, []);
    const vw = html ? call(boxWidth, html, []) : 0;
    const vh = html ? call(boxHeight, html, []) : 0;
    if (!(r.left >= 0 && r.top >= 0 && r.right <= vw && r.bottom <= vh)) return false;
    const htmlClips = html && !/^visible visible$/.test(
      prop(call(styleOf, window, [html]), 'overflow-x') + ' ' + prop(call(styleOf, window, [html]), 'overflow-y'));
    for (let el = up(from); el; el = up(el)) {
      // The root's overflow is the view's, and so is the body's while the root's is visible.
      if (el === html || (el === body && !htmlClips)) continue;
      const st = call(styleOf, window, [el]);
      const cuts = prop(st, 'overflow-x') !== 'visible' || prop(st, 'overflow-y') !== 'visible' ||
        /paint|strict|content/.test(prop(st, 'contain')) || !/^(visible|)$/.test(prop(st, 'content-visibility'));
      if (!cuts) continue;
      const box = call(rectOf, el, []);
      const left = box.left + call(innerLeft, el, []);
      const top = box.top + call(innerTop, el, []);
      if (!(r.left >= left - 0.5 && r.top >= top - 0.5 && r.right <= left + call(boxWidth, el, []) + 0.5 &&
        r.bottom <= top + call(boxHeight, el, []) + 0.5)) return false;
    }
    return true;
  };
  const near = (a, b) => Math.abs(a - b) <= 1;
  const inside = (x, y, r) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  // The box of what the bar wrote in `label`, as it is drawn.
  const textBox = (label) => {
    const range = call(newRange, document, []);
    call(rangeOver, range, [label]);
    return call(rangeRect, range, []);
  };

  // A key press reaches a button only by the person's own moves of the focus: the focus came to it
  // from a person's Tab, in the engine's own handling of that key (after the page's listeners had
  // it, not prevented); a page that puts the focus there by script gets a button that no key
  // presses. `keyNow` is a person's key press while the engine handles it, for the same reason.
  let tabNow = null;
  let keyNow = null;
  const pending = (e) => e && call(phaseOf, e, []) === 0 && !call(preventedOf, e, []);
  const keyWatch = (e) => {
    if (!byPerson(e)) return;
    keyNow = e;
    if (e.type === 'keydown' && call(keyOf, e, []) === 'Tab') tabNow = e;
    call(later, window, [() => {
      if (keyNow === e) keyNow = null;
      if (tabNow === e) tabNow = null;
    }, 0]);
  };
  for (const type of ['keydown', 'keypress', 'keyup']) call(listen, window, [type, keyWatch, true]);
  const personFocus = new WeakSet();
  const watchFocus = (button) => {
    call(listen, button, ['focus', (e) => {
      if (byPerson(e) && pending(tabNow)) personFocus.add(button);
      else personFocus.delete(button);
    }]);
    call(listen, button, ['blur', () => personFocus.delete(button)]);
  };
  const keyed = (button, root, host) => {
    if (!personFocus.has(button) || !pending(keyNow)) return false;
    const key = call(keyOf, keyNow, []);
    if (key !== 'Enter' && key !== ' ') return false;
    if (root) return call(focusedIn, document, []) === host && call(focusedInRoot, root, []) === button;
    return call(focusedIn, document, []) === button;
  };

  // A click a person could see on `button`: their own input; a pointer's click at a point on the
  // button's face (`face`: a box of the bar's own, or what it wrote in `label`), or a key pressed on
  // it after the person moved the focus there; the button at the size the bar gave it (`ownSize`),
  // whole, drawn exactly as laid out, and the topmost thing across it. `root` and `host` are the
  // closed shadow root it lives in and its host; what lies inside that root is the bar's own, and
  // its resting fade is by design, so the check of strength starts at the host there. A pointer's
  // click counts only when the button was all that already as the person pressed it (`atPress`:
  // the judgement of that press): a page that shows the button only once it is pressed had it
  // hidden while the person aimed.
  const pressed = new WeakMap();
  const seen = (e, button, { face, label, ownSize, root, host }, atPress = false) => {
    if (!byPerson(e)) return false;
    const byPointer = atPress || call(detailOf, e, []) !== 0;
    if (byPointer && !atPress) {
      const was = pressed.get(button);
      pressed.delete(button);
      if (was !== true) return false;
    }
    try {
      const r = call(rectOf, button, []);
      const w = call(widthOf, button, []);
      const h = call(heightOf, button, []);
      if (!(r.width >= 8 && r.height >= 8 && near(r.width, w) && near(r.height, h)) || !ownSize(w, h)) return false;
      const f = label ? textBox(label) : call(rectOf, face, []);
      if (!(f.width > 0 && f.height > 0)) return false;
      let x = f.left + f.width / 2;
      let y = f.top + f.height / 2;
      if (!byPointer) {
        if (!keyed(button, root, host)) return false;
      } else {
        x = call(clientX, e, []);
        y = call(clientY, e, []);
        if (!inside(x, y, f)) return false;
      }
      // Nothing but the button where the person acted, at the middle of each of its edges (its
      // corners are round) and at the corners of its words.
      const m = 1.5;
      const mx = r.left + r.width / 2;
      const my = r.top + r.height / 2;
      const points = [[x, y], [r.left + m, my], [r.right - m, my], [mx, r.top + m], [mx, r.bottom - m]];
      if (label) {
        points.push([f.left + m, f.top + m], [f.right - m, f.top + m], [f.left + m, f.bottom - m],
          [f.right - m, f.bottom - m]);
      }
      for (const [px, py] of points) {
        const top = call(atDoc, document, [px, py]);
        if (root) {
          if (top !== host) return false;
          const inner = call(atRoot, root, [px, py]);
          if (!inner || !call(within, button, [inner])) return false;
        } else if (!top || !call(within, button, [top])) {
          return false;
        }
      }
      if (visibleTest && !call(visibleTest, button, [{ opacityProperty: true, visibilityProperty: true,
        contentVisibilityAuto: true }])) return false;
      return unclipped(button, r) && drawnAsIs(button, root ? host : button);
    } catch (err) {
      return false;
    }
  };
  // Each button with its check, judged at every press of a person's pointer, before any of the
  // page's own listeners hear of it (this one was added first, at the document's start).
  const judged = new Set();
  const judge = (button, how, also) => judged.add([button, how, also]);
  call(listen, window, ['pointerdown', (e) => {
    if (!byPerson(e)) return;
    for (const entry of judged) {
      const [button, how, also] = entry;
      if (!call(connectedOf, button, [])) {
        judged.delete(entry);
        continue;
      }
      pressed.set(button, seen(e, button, how, true) && (!also || also()));
    }
  }, true]);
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

  // The button lives in the page's document: its look is held with !important against the page's
  // style sheets, and a click counts only while it still looks as set here (the page's script may
  // rewrite it: a transparent text, a label of its own, a "Continue" drawn over it).
  const SAVE_STYLE = [
    'margin:0 8px !important', 'padding:3px 9px !important',
    'border-radius:8px !important', 'border:1px solid #2E9C8F !important', 'background:#fff !important',
    'color:#1F7A70 !important', '-webkit-text-fill-color:#1F7A70 !important', 'font:600 12px ' + FONT + ' !important',
    'cursor:pointer !important', 'vertical-align:middle !important', 'opacity:1 !important',
    'visibility:visible !important', 'text-shadow:none !important', 'text-indent:0 !important',
    'letter-spacing:normal !important', 'filter:none !important', 'transform:none !important',
    'display:inline-block !important', 'box-sizing:border-box !important', 'width:auto !important',
    'height:auto !important', 'min-width:0 !important', 'min-height:0 !important', 'max-width:none !important',
    'max-height:none !important', 'white-space:nowrap !important',
  ].join(';');
  // Its words take nothing from the page: every property starts from its initial value (`unset`
  // would pass on what the button inherits from the page: a stroke over the letters, letters
  // turned to dots), and only the button's own font and colour are taken.
  const LABEL_STYLE = [
    'all:initial !important', 'display:inline-block !important', 'font:inherit !important', 'color:inherit !important',
    '-webkit-text-fill-color:inherit !important', 'white-space:nowrap !important', 'cursor:inherit !important',
    'unicode-bidi:isolate !important',
  ].join(';');
  const LOOK = [
    [0, 'background-color', 'rgb(255, 255, 255)'],
    [1, 'color', 'rgb(31, 122, 112)'],
    [1, '-webkit-text-fill-color', 'rgb(31, 122, 112)'],
    [1, 'font-size', '12px'],
  ];
  // Its size is its words' and its padding and border: a button widened, heightened or with a label
  // stretched past its words is not the one the bar drew.
  const saveSize = (label) => (w, h) => {
    const t = textBox(label);
    const lw = call(widthOf, label, []);
    const lh = call(heightOf, label, []);
    return near(lw, t.width) && near(w, lw + 20) && near(h, lh + 8);
  };
  const lookIntact = (b, label, text) => {
    try {
      if (call(textOf, b, []) !== text || !drawnAsIs(label, label)) return false;
      const els = [b, label];
      for (const [i, name, want] of LOOK) {
        if (prop(call(styleOf, window, [els[i]]), name) !== want) return false;
      }
      for (const el of els) {
        for (const pseudo of ['::before', '::after']) {
          const content = prop(call(styleOf, window, [el, pseudo]), 'content');
          if (content !== '' && content !== 'none' && content !== 'normal') return false;
        }
      }
      return true;
    } catch (err) {
      return false;
    }
  };

  const addButtons = () => {
    for (const a of document.querySelectorAll('a[href]:not([data-ql-off])')) {
      a.setAttribute('data-ql-off', '');
      const u = resolve(a.getAttribute('href'));
      if (!u || !savable(u)) continue;
      const b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('data-ql-save', '');
      // Its words read in the program's direction inside it; the button itself takes the
      // direction of the line it stands in. Where it lands beside the link is the line's own
      // ordering (an English link in an Urdu line runs left to right), so the gap is on both
      // sides: never on the far side, with the link touching.
      b.lang = LANG;
      const label = document.createElement('span');
      label.dir = DIR;
      label.style.cssText = LABEL_STYLE;
      b.appendChild(label);
      let shown = '';
      const show = (text) => {
        shown = text;
        label.textContent = text;
      };
      show(say('x_save'));
      b.title = say('x_save_title');
      const fileTitle = titleOf(a);
      b.setAttribute('aria-label', say('x_save_label').replace('{title}', () => fileTitle));
      b.style.cssText = SAVE_STYLE;
      watchFocus(b);
      const how = { label, ownSize: saveSize(label) };
      judge(b, how, () => lookIntact(b, label, shown));
      b.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        if (b.disabled || !seen(e, b, how) || !lookIntact(b, label, shown)) return;
        startSave(u.href, titleOf(a));
        show(say('x_saving'));
        b.disabled = true;
        setTimeout(() => show(say('x_saved')), 2500);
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

  // ---- Floating bar and the strips ----
  // Online and signed in until the program says otherwise; a push that came first is newer than
  // the answer.
  let online = true;
  let signedOut = false;
  let pushed = false;
  let offStrip = null;
  let outStrip = null;
  const showState = () => {
    if (offStrip) offStrip.style.display = online ? 'none' : 'flex';
    if (outStrip) outStrip.style.display = signedOut ? 'flex' : 'none';
  };
  const takeState = (s) => {
    if (!s || typeof s !== 'object') return;
    if (typeof s.online === 'boolean') online = s.online;
    if (typeof s.signedOut === 'boolean') signedOut = s.signedOut;
    showState();
  };
  window.__qlDesktopBarState = (s) => {
    pushed = true;
    takeState(s);
  };
  ask({ action: 'state' }).then((answer) => {
    if (!pushed) takeState(answer);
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
    // The strips lie over the top of the page and move nothing on it; only the button of the
    // signed-out strip takes a click.
    '.t{position:fixed;top:0;left:0;right:0;display:flex;flex-direction:column;pointer-events:none}' +
    '.o,.x{display:none;align-items:center;justify-content:center;gap:10px;padding:0 12px;background:#B9802A;' +
    'color:#fff;font:600 12px ' + FONT + ';text-align:center}' +
    '.o{height:28px}' +
    '.x{min-height:36px;padding:4px 12px;font-weight:400;line-height:1.3}' +
    // Urdu letters reach far above and below the line: room for them.
    '.x:lang(ur){min-height:42px;padding:5px 12px;line-height:2.1}' +
    '.x+.o{border-top:1px solid rgba(255,255,255,.4)}' +
    '.x svg,.x button{flex:none}' +
    '.x b{font-weight:700}' +
    '.x button{pointer-events:auto;height:28px;padding:0 12px;margin:0;border:0;border-radius:9px;' +
    'background:#26285F;color:#fff;font:600 12px ' + FONT + ';cursor:pointer}' +
    '.x button:hover{background:#34377D}' +
    '.x button:focus-visible{outline:2px solid #fff;outline-offset:1px}';
  whenBody(() => {
    const host = document.createElement('div');
    host.setAttribute('data-ql-shell', '');
    host.style.cssText = 'position:fixed;left:14px;bottom:14px;z-index:2147483646;';
    const root = typeof host.attachShadow === 'function' ? host.attachShadow({ mode: 'closed' }) : host;
    root.innerHTML =
      '<style>' + STYLE + '</style>' +
      '<div class="t">' +
      '<div class="x" id="x" role="alert">' +
      ICON('<rect width="18" height="11" x="3" y="11" rx="2" ry="2"/><path d="M7 11V7a5 5 0 0 1 10 0v4"/>') +
      '<span><b></b><span class="s"></span><span class="y"></span></span>' +
      '<button type="button" class="i"></button></div>' +
      '<div class="o" id="o" role="status"></div>' +
      '</div>' +
      '<div class="p" role="toolbar" aria-label="Quillora">' +
      '<button type="button" class="h" aria-keyshortcuts="Alt+H">' +
      ICON('<path d="m3 9 9-7 9 7v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><polyline points="9 22 9 12 15 12 15 22"/>') +
      '<span></span></button>' +
      '<button type="button" class="b">' + ICON('<path d="m15 18-6-6 6-6"/>') + '</button>' +
      '<button type="button" class="r">' +
      ICON('<path d="M21 12a9 9 0 1 1-3-6.7L21 8"/><path d="M21 3v5h-5"/>') + '</button>' +
      '</div>';
    // The texts go in as text, never as markup.
    for (const el of [root.querySelector('.o'), root.querySelector('.x'), root.querySelector('.p')]) {
      el.lang = LANG;
      el.dir = DIR;
    }
    root.querySelector('.o').textContent = say('x_offline');
    // As the program's own strip says it: the title in bold, then the body.
    root.querySelector('.x b').textContent = say('st_signedout_t');
    root.querySelector('.x .s').textContent = say('sentence_sep');
    root.querySelector('.x .y').textContent = say('st_academy_signedout_b');
    root.querySelector('.x button').textContent = say('sign_in_again');
    root.querySelector('.h').title = say('x_home_title');
    root.querySelector('.h span').textContent = say('nav_home');
    for (const [sel, key] of [['.b', 'back'], ['.r', 'x_reload']]) {
      root.querySelector(sel).title = say(key);
      root.querySelector(sel).setAttribute('aria-label', say(key));
    }
    const inRoot = root !== host;
    // Its buttons are as tall as the bar made them, with nothing of the page inside them.
    const barSize = (want) => (w, h) => h === want;
    const onClick = (sel, fn, height) => {
      const button = root.querySelector(sel);
      watchFocus(button);
      const how = { face: button, ownSize: barSize(height), root: inRoot ? root : null, host: inRoot ? host : null };
      judge(button, how, null);
      button.addEventListener('click', (e) => {
        if (seen(e, button, how)) fn();
      });
    };
    onClick('.h', home, 28);
    // The step back is the program's: the engine cannot tell a page's history.back() from a frame's.
    onClick('.b', () => {
      if (history.length > 1) ask({ action: 'back' });
      else home();
    }, 28);
    onClick('.r', () => location.reload(), 28);
    // What the program's own "Sign in again" does; the program acts only while it is signed out.
    onClick('.x button', () => ask({ action: 'signin' }), 28);
    offStrip = root.querySelector('.o');
    outStrip = root.querySelector('.x');
    showState();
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
