// The ring windows' page: one card for a starting class, an academy call or an urgent alert
// in the small corner window, or the full-screen announcement. It rings, counts down and sends
// the user's answer once; the native side closes the window.
import { drawn, invoke, isNative } from './bridge.js';
import { esc } from './dom.js';
import { icon } from './icons.js';
import { t, setLang } from './i18n.js';
import { exampleRing } from './ring-example.js';
import { readySound, startSound, stopSound } from './ring-sound.js';

const q = new URLSearchParams(location.search);
const root = document.getElementById('ring');

let p = null;
let prefs = null;
let left = 30;
let timer = null;
let done = false;
let camera = true;
// A test ring's answer that would open a page, shown on the card instead.
let shownExample = null;

// Texts of the page; t() isolates an inserted value, so a number keeps its place in Urdu.
const tx = (key, s) => t(`ring_${key}`, s === undefined ? {} : { s });

// Letters of one script only: a Latin and an Urdu letter side by side read as neither name.
const SCRIPTS = [/\p{Script=Latin}/u, /\p{Script=Arabic}/u];

function initials(name) {
  const firsts = String(name || '').split(/\s+/).filter((w) => /^\p{L}/u.test(w)).map((w) => Array.from(w)[0]);
  const script = firsts.length ? SCRIPTS.find((re) => re.test(firsts[0])) : null;
  const same = script ? firsts.filter((c) => script.test(c)) : firsts.slice(0, 1);
  // Urdu letters side by side would join into a word; a zero-width non-joiner keeps them apart.
  const out = same.slice(0, 2).join(script === SCRIPTS[1] ? '\u200c' : '').toUpperCase();
  return out || 'QL';
}

// The sub-line's parts; the class time is its last part, and the one part never cut short.
function subLine(text) {
  const parts = String(text || '').split(' · ');
  const last = /\d/.test(parts[parts.length - 1]) ? parts.pop() : null;
  const time = last === null ? '' : `<span class="r-sub-time" dir="auto">${esc(last)}</span>`;
  if (!parts.length) return time;
  const head = `<span class="r-sub-head" dir="auto">${esc(parts.join(' · '))}</span>`;
  return last === null ? head : `${head}<span class="r-sub-sep"> · </span>${time}`;
}

// The soft style shows the plum drawing of the mark, the classic style the indigo one.
const mark = () => (document.documentElement.dataset.style === 'classic' ? 'img/mark.svg' : 'img/mark-plum.svg');
const isAlert = () => p.type === 'alert';
const isCall = () => p.type === 'admin_call';
const closeAction = () => (isAlert() ? 'dismiss' : 'decline');

function button(act, cls, label, ic, focus, off) {
  // Offline a class cannot be joined, as on home: the button stays, disabled, and says why.
  const state = off ? ` disabled title="${esc(t('offline_disabled'))}"` : focus ? ' data-focus' : '';
  return `<button type="button" class="rb ${cls}" data-act="${act}"${state}>${ic ? icon(ic, 18, 2) : ''}<span>${esc(label)}</span></button>`;
}

function buttons() {
  if (isCall()) {
    return button('decline', 'rb-rose', tx('decline'), 'phone-off')
      + button('accept_audio', 'rb-glass', tx('audio'), 'phone')
      + button('accept_video', 'rb-teal', tx('video'), 'video', true);
  }
  if (isAlert()) {
    return button('dismiss', 'rb-glass', tx('dismiss'))
      + button('open_web', 'rb-glass', tx('web'), 'external')
      + button('open_app', 'rb-light', tx('app'), null, true);
  }
  const watch = p.action === 'watch';
  const main = p.action === 'start' ? tx('start') : watch ? tx('watch') : tx('join');
  return button('decline', 'rb-rose', tx('decline'), 'phone-off')
    + button('join', 'rb-teal', main, watch ? 'eye' : 'video', true, !!(prefs && prefs.offline));
}

function body() {
  if (p.type === 'class' && p.action !== 'watch') {
    return `<button type="button" class="r-tog${camera ? '' : ' off'}" data-tog aria-pressed="${camera}">${icon(camera ? 'camera' : 'camera-off', 16, 2)}<span>${esc(tx('cam'))}</span></button>`
      + `<button type="button" class="r-tog" data-act="device_check">${icon('monitor', 16, 2)}<span>${esc(tx('check'))}</span></button>`;
  }
  if (isCall() && p.recordingNotice) {
    return `<p class="r-note">${icon('radio', 16, 2)}<span>${esc(tx('recorded'))}</span></p>`;
  }
  return '';
}

function footLeft() {
  if (p.silent) return tx('silent');
  if (p.note) return p.note;
  if (isCall() && p.recordingNotice) return tx('rec_note');
  return '';
}

// What holds the keyboard focus inside the card, so a redraw can give it back.
function focusedControl() {
  const a = document.activeElement;
  if (!a || !root.contains(a)) return null;
  if (a.hasAttribute('data-tog')) return '[data-tog]';
  return a.dataset.act ? `[data-act="${a.dataset.act}"]` : null;
}

// The first drawing focuses the card's main button; a redraw (the camera toggle) leaves the
// focus where the user had it, so Space on the toggle never lands on "Join" next.
function drawCard(first = false) {
  const kept = first ? null : focusedControl();
  const chip = p.label || (isCall() ? tx('calling') : isAlert() ? tx('urgent') : tx('starting'));
  const name = isCall() ? p.callerName || p.title : p.title;
  // The badge shows whose ring it is (the teacher, or the class itself), never letters of the
  // sentence in the title.
  const badge = isAlert() ? icon('alert', 26, 2) : isCall() ? icon('phone', 24, 2) : esc(initials(p.callerName || p.title));
  // The title lines up beside the badge, on the card's side, whatever script the name is in; the
  // name keeps its own direction inside it (a Latin name under Urdu reads left to right there).
  root.className = isAlert() ? 'ring alert' : 'ring';
  root.innerHTML = `
    <div class="r-top">
      <img class="r-mark" src="${mark()}" alt=""><b class="r-name">Quillora</b>
      <span class="r-chip"><i class="r-dot"></i><span dir="auto">${esc(chip)}</span></span>
      <button type="button" class="r-x" data-act="${closeAction()}" aria-label="${esc(tx(closeAction()))}">${icon('x', 18, 2)}</button>
    </div>
    <div class="r-who">
      <div class="r-badge" aria-hidden="true">${badge}</div>
      <div><h1 id="r-title"><bdi>${esc(name)}</bdi></h1>${p.type === 'class' ? `<p id="r-sub" class="r-parts">${subLine(p.subtitle)}</p>` : `<p id="r-sub" dir="auto">${esc(p.subtitle)}</p>`}</div>
    </div>
    <div class="r-body">${body()}</div>
    <div class="r-btns">${buttons()}</div>
    <div class="r-foot"><span class="r-left" dir="auto">${esc(footLeft())}</span><span id="cd" class="r-cd">${esc(tx('closes', Math.max(0, left)))}</span></div>`;
  const focus = first ? root.querySelector('[data-focus]') : kept && root.querySelector(kept);
  if (focus) focus.focus({ preventScroll: true });
}

function drawAnnouncement() {
  document.body.classList.add('em-body');
  root.className = 'ring emergency';
  root.innerHTML = `
    <div class="em-col">
      <div class="em-brand"><img class="r-mark" src="${mark()}" alt=""><b class="r-name">Quillora</b></div>
      <div class="em-badge" aria-hidden="true">${icon('alert', 40, 2)}</div>
      <span class="r-chip"><i class="r-dot"></i><span>${esc(tx('emergency'))}</span></span>
      <h1 id="r-title" dir="auto">${esc(p.title)}</h1>
      <p id="r-sub" dir="auto">${esc(p.subtitle)}</p>
      <p class="em-from">${esc(tx('from_academy'))}</p>
      <div class="r-btns">${button('open_app', 'rb-glass', tx('details'), 'external')}${button('ack', 'rb-light', tx('ack'), null, true)}</div>
    </div>`;
  const focus = root.querySelector('[data-focus]');
  if (focus) focus.focus({ preventScroll: true });
}

// The answers that would take the person to a page.
const OPENS = new Set(['join', 'accept_audio', 'accept_video', 'open_web', 'open_app']);
const EXAMPLE_PAUSE_MS = 4000;

function pageOf(address) {
  try {
    const u = new URL(address);
    return u.host + u.pathname;
  } catch {
    return '';
  }
}

// A test ring opens nothing: its card says where the answer would have gone, then the window
// closes and the person is back where they were. The first press shows it, a second (or the
// end of a short pause) sends the answer.
function showExample(outcome) {
  shownExample = outcome;
  if (timer) clearInterval(timer);
  timer = null;
  stopSound();
  const said = t(outcome === 'open_web' ? 'example_opens_web' : 'example_opens', { page: pageOf(p.joinUrl) });
  const note = `<p class="r-note r-example" role="status">${icon('info', 16, 2)}<span>${esc(said)}</span></p>`;
  const ok = button(outcome, 'rb-light', tx('dismiss'), null, true);
  if (p.type === 'emergency') {
    root.querySelector('.em-from').outerHTML = note;
    root.querySelector('.r-btns').innerHTML = ok;
  } else {
    root.querySelector('.r-body').innerHTML = note;
    root.querySelector('.r-btns').innerHTML = ok;
    root.querySelector('.r-foot').innerHTML = '';
  }
  const focus = root.querySelector('[data-focus]');
  if (focus) focus.focus({ preventScroll: true });
  setTimeout(() => send(outcome), EXAMPLE_PAUSE_MS);
}

// What a press on the card does with its outcome.
function answer(outcome) {
  if (p.example && OPENS.has(outcome) && shownExample === null) showExample(outcome);
  else send(outcome);
}

function send(outcome) {
  if (done) return;
  done = true;
  if (timer) clearInterval(timer);
  timer = null;
  stopSound();
  if (!isNative) {
    console.info(`ring_action ${JSON.stringify({ outcome, camera })}`);
    return;
  }
  Promise.resolve()
    .then(() => invoke('ring_action', { outcome, camera }))
    .catch(() => {});
}

// Resolves once the card can be seen. The card fades in, so a frame that merely began with it
// drawn may show nothing yet, and the engine's first-contentful-paint entry proved unreliable for
// a fading card (often never reported for the announcement): each animation frame reads how
// opaque the card is, and once it is at least half the page tells the program it has drawn. The
// program then puts the card's window on the screen, and says so ('ql-shown') once the window is
// mapped and painted: under a window manager that comes well after the page's frame. In a browser
// the next frame is the card on screen. A page that paints no frames at all (throttled) still
// rings after five seconds. A card built ahead has said it has drawn already: said again from its
// window, it would take away the picture laid over it before its own frame is there.
function cardOnScreen(tellDrawn = true) {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 5000);
    const onScreen = () => {
      clearTimeout(fallback);
      resolve();
    };
    if (isNative) {
      if (window.__qlShown) onScreen();
      else window.addEventListener('ql-shown', onScreen, { once: true });
    }
    if (tellDrawn) whenDrawn(() => { if (!isNative) onScreen(); });
  });
}

// The program lays a picture of the page, taken when it hears the page has drawn, over the
// card's window until the page draws there: a stand-in font (the faces swap in when they come)
// or a mark not yet loaded would be in that picture, then change in front of the person. A face
// or mark that fails counts as in, and one that never comes holds the card back a second at most:
// a ring late for a font would be worse than the font.
const FONTS_AND_MARKS_WAIT_MS = 1000;

function fontsAndMarksIn(card) {
  // Laid out now, so that the faces the card uses have been asked for.
  void card.offsetHeight;
  if (document.fonts && document.fonts.status !== 'loaded') return false;
  return Array.from(card.querySelectorAll('img')).every((img) => img.complete);
}

// Tells the program once the card is drawn at least half opaque, with its fonts and marks in;
// `then` runs a frame later.
function whenDrawn(then) {
  let seen = false;
  let drawnAt = null;
  const frame = (now) => {
    if (seen) {
      then();
      return;
    }
    const card = document.getElementById('ring');
    const opaque = !!card && card.firstChild !== null && Number(getComputedStyle(card).opacity) >= 0.5;
    if (opaque) drawnAt ??= now;
    seen = opaque && (fontsAndMarksIn(card) || now - drawnAt >= FONTS_AND_MARKS_WAIT_MS);
    if (seen) drawn();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// A card built ahead of its ring (window.__QL_RING_HELD__) draws whole at once and stays still and
// silent, off the screen, until the program puts it up ('ql-go', or its window seen): only then
// does it count down, move and ring. It comes up whole, so it has no way in of its own.
function heldUntilUp() {
  const html = document.documentElement;
  html.dataset.still = '';
  html.dataset.held = '';
  whenDrawn(() => {});
  return new Promise((resolve) => {
    const go = () => {
      delete html.dataset.still;
      resolve();
    };
    if (window.__qlGo || window.__qlShown) {
      go();
      return;
    }
    window.addEventListener('ql-go', go, { once: true });
    window.addEventListener('ql-shown', go, { once: true });
  });
}

function applyLook() {
  const lang = prefs.lang === 'ur' ? 'ur' : 'en';
  setLang(lang);
  const html = document.documentElement;
  const dark = prefs.theme === 'dark'
    || (prefs.theme === 'system' && window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
  html.dataset.theme = dark ? 'dark' : 'light';
  html.dataset.style = prefs.style === 'classic' ? 'classic' : 'soft';
  html.dataset.soft = 'sand';
}

function tick() {
  left -= 1;
  const cd = document.getElementById('cd');
  if (cd) cd.textContent = tx('closes', Math.max(0, left));
  if (left <= 0) send(isAlert() ? 'dismiss' : 'timeout');
}

async function start() {
  p = window.__QL_RING_PAYLOAD__ && typeof window.__QL_RING_PAYLOAD__ === 'object' ? window.__QL_RING_PAYLOAD__ : null;
  prefs = window.__QL_RING_PREFS__ && typeof window.__QL_RING_PREFS__ === 'object' ? window.__QL_RING_PREFS__
    : { lang: q.get('lang') || 'en', theme: q.get('theme') || 'light', style: q.get('style') || 'soft', softPalette: 'sand' };
  if (!p && isNative) {
    try {
      const got = await invoke('ring_payload', {});
      p = got && typeof got === 'object' ? got : null;
    } catch {
      p = null;
    }
  } else if (!p) {
    setLang(prefs.lang);
    // What a plain browser shows: the program's own examples in the page's language, with no link.
    p = exampleRing(q.get('type') || 'class', { role: q.get('role') || 'student' });
  }
  if (!p) return;

  applyLook();
  const secs = Number(p.timeoutSec) || 30;
  left = Math.min(120, Math.max(5, secs));

  if (p.type === 'emergency') {
    drawAnnouncement();
    startSound(p, prefs, cardOnScreen());
    root.addEventListener('click', (e) => {
      const hit = e.target.closest('[data-act]');
      if (hit && root.contains(hit)) answer(hit.dataset.act);
    });
    return;
  }

  // The program keeps the card's window off the screen until the card is drawn, so a way in
  // would be spent unseen and then cut short on the screen: the card comes up whole.
  if (isNative) document.documentElement.dataset.whole = '';
  drawCard(true);
  if (q.get('ready')) {
    // The copy kept ready in an unseen view for the next ring: drawn once, then still, silent,
    // with nothing to count or answer.
    document.documentElement.dataset.still = '';
    readySound(p);
    return;
  }
  const held = isNative && window.__QL_RING_HELD__ === true;
  if (held) await heldUntilUp();
  startSound(p, prefs, cardOnScreen(!held));
  timer = setInterval(tick, 1000);
  root.addEventListener('click', (e) => {
    if (done) return;
    if (e.target.closest('[data-tog]') && shownExample === null) {
      camera = !camera;
      drawCard();
      return;
    }
    const hit = e.target.closest('[data-act]');
    if (hit && root.contains(hit) && !hit.disabled) answer(hit.dataset.act);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') send(closeAction());
  });
}

// The native side also closes a card nobody answered (a newer ring, a call that ended): the
// sound goes with the page then too.
window.addEventListener('pagehide', stopSound);

start();
