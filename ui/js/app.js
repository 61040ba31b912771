// The application shell of the main window: the one state store, the display
// preferences, the router over the address fragment, the frame around the views
// (strips, sidebar, top bar) and the keyboard shortcuts.

import { isNative, invoke, listen } from './bridge.js';
import { esc, toast, announce } from './dom.js';
import { t, setLang } from './i18n.js';
import {
  roleKind, startRoute, navFor, ACCOUNT_NAV, initials, firstName, children, fmtTime,
  loginKey, shouldAutoDeviceCheck, deviceCheckRoleOk, deviceCheckRecord, missingAvDevices,
  styleOf, softPaletteOf, netIndicator, signedOutByAcademy,
} from './model.js';
import { icon } from './icons.js';

// The academy web application's host when the snapshot does not name one; the
// native build bakes the same default in.
const DEFAULT_WEB_HOST = 'app.quillora.example';
const DEFAULT_TZ = 'Asia/Karachi';
const STICKY = ['/device-check', '/offline', '/doubts', '/help'];
const FULL_PAGE = ['/onboarding', '/signin'];
const HOME_REDRAW_MS = 30000;

// ---------- store ----------

let current = null;

export const store = {
  get state() {
    return current;
  },
  // Snapshots replace the state whole; only the shell's own avChanged survives.
  set state(next) {
    const keep = current && Array.isArray(current.avChanged) ? current.avChanged : [];
    if (next && typeof next === 'object') next.avChanged = Array.isArray(next.avChanged) ? next.avChanged : keep;
    current = next || null;
  },
  now() {
    const off = current ? Number(current.offsetMs) : 0;
    return Date.now() + (Number.isFinite(off) ? off : 0);
  },
  get feed() {
    return (current && current.feed) || null;
  },
  get kind() {
    const f = this.feed;
    return roleKind(f && f.user ? f.user.role : undefined);
  },
  get tz() {
    const f = this.feed;
    return (f && f.academy && f.academy.tz) || DEFAULT_TZ;
  },
  // The academy zone with the shell's names for it, for every time a screen shows.
  get zone() {
    return { tz: this.tz, names: (current && current.zoneNames) || [] };
  },
  get host() {
    return (current && current.webHost) || DEFAULT_WEB_HOST;
  },
  get offline() {
    return !!(current && current.net && current.net.online === false);
  },
};

// ---------- display preferences ----------

const darkQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;

export function applyPrefs(settings) {
  if (!settings) return;
  const root = document.documentElement;
  const theme = settings.theme === 'dark' || settings.theme === 'light'
    ? settings.theme
    : darkQuery && darkQuery.matches ? 'dark' : 'light';
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-motion', settings.reduceMotion ? 'reduce' : 'full');
  root.setAttribute('data-style', styleOf(settings));
  root.setAttribute('data-soft', softPaletteOf(settings));
  setLang(settings.lang);
  const skip = document.querySelector('[data-skip]');
  if (skip) skip.textContent = t('skip');
}

// Saves run one after another, each merged over the settings the previous save
// returned, so two quick changes both persist. A patch may be a function of
// those newest settings (a member of a nested record such as notify or quiet).
// A change made in the example belongs to it: once the example has ended it is
// dropped here, and the program refuses it too when it arrives too late.
let saveChain = Promise.resolve();

export function saveSettings(partial) {
  const demo = (current && current.demo) || null;
  const run = saveChain.then(async () => {
    if (demo && !(current && current.demo)) return current;
    const base = (current && current.settings) || {};
    const patch = typeof partial === 'function' ? partial(base) : partial;
    const merged = { ...base, ...patch };
    const snap = await invoke('save_settings', { settings: merged, demo });
    store.state = snap;
    applyPrefs(snap && snap.settings);
    return snap;
  });
  saveChain = run.catch(() => {});
  return run;
}

// The two-button language switch of the full pages. The Urdu name is written
// right to left whatever the page's direction.
export function langSwitchHtml() {
  const lang = (current && current.settings && current.settings.lang) === 'ur' ? 'ur' : 'en';
  const b = (code, label, dir) => `<button type="button" data-lang="${code}" lang="${code}" dir="${dir}" aria-pressed="${lang === code}">${label}</button>`;
  return `<div class="seg" role="group" aria-label="${esc(t('s_language'))}">${b('en', 'English', 'ltr')}${b('ur', 'اردو', 'rtl')}</div>`;
}

// ---------- routes ----------

export function parseHash() {
  const frag = (location.hash || '').replace(/^#/, '');
  const q = frag.indexOf('?');
  const path = q < 0 ? frag : frag.slice(0, q);
  // Anything after a second "?" is dropped.
  const query = q < 0 ? '' : frag.slice(q + 1).split('?')[0];
  const params = {};
  for (const [k, v] of new URLSearchParams(query)) params[k] = v;
  return { path, params };
}

export function go(route) {
  location.hash = '#' + route;
}

const isSettingsPath = (p) => p === '/settings' || p.startsWith('/settings/');

// Views are loaded on their own: a missing or broken view module must leave the
// frame, the other screens and the shortcuts working.
const VIEW_FILES = {
  home: './views/home.js',
  onboarding: './views/onboarding.js',
  signin: './views/signin.js',
  settings: './views/settings.js',
  devicecheck: './views/devicecheck.js',
  offline: './views/offline.js',
  doubts: './views/doubts.js',
  help: './views/help.js',
};
const views = {};

async function loadViews() {
  const names = Object.keys(VIEW_FILES);
  const results = await Promise.allSettled(names.map((n) => import(VIEW_FILES[n])));
  results.forEach((r, i) => {
    views[names[i]] = r.status === 'fulfilled' ? r.value : null;
  });
}

function viewFn(name, fn) {
  const m = views[name];
  return m && typeof m[fn] === 'function' ? m[fn] : null;
}

function callStop(name, fn) {
  const stop = viewFn(name, fn);
  if (!stop) return;
  try {
    stop();
  } catch (e) {
    setTimeout(() => {
      throw e;
    });
  }
}

const TITLE_KEY = {
  home: 'nav_home', onboarding: 'ob1_title', signin: 'si_title', settings: 's_title',
  devicecheck: 'dc_title', offline: 'off_title', doubts: 'd_title', help: 'help_title',
};

// Shown where a view module is missing or failed: the screen's heading over
// neutral placeholder blocks, so the rest of the shell keeps working.
function placeholder(el, name) {
  el.innerHTML =
    '<section class="view-missing" aria-busy="true">' +
    `<h1>${esc(t(TITLE_KEY[name] || 'nav_home'))}</h1>` +
    '<div class="sk sk-hero"></div><div class="sk sk-line"></div><div class="sk sk-line"></div>' +
    '</section>';
}

function drawView(el, name, fn, args) {
  el.dataset.view = name;
  const draw = viewFn(name, fn);
  if (!draw) {
    placeholder(el, name);
    return;
  }
  try {
    draw(el, ...args);
  } catch (e) {
    placeholder(el, name);
    // Still reported: inside the program the bridge's error handler logs it.
    setTimeout(() => {
      throw e;
    });
  }
}

let lastPath = null;
let routeLocked = false;

// Attributes that name an element across redraws; an element is known by all
// of them it carries (a segmented button by its group and its value).
const FOCUS_KEYS = ['data-nav', 'data-act', 'data-child', 'data-go', 'data-open', 'data-panel', 'data-route', 'data-web',
  'data-join', 'data-check', 'data-watch', 'data-as-child', 'data-set', 'data-seg', 'data-val', 'data-quiet', 'data-ob',
  'data-opt', 'data-lang', 'data-si', 'data-role', 'data-test', 'data-tone', 'data-upcheck', 'data-cal', 'data-revoke',
  'data-signout'];

// The focused element's name, so that a full redraw can hand the focus back to
// its new copy instead of dropping it to the page.
function focusMark() {
  const el = document.activeElement;
  const app = document.getElementById('app');
  if (!el || !app || !app.contains(el) || el === app) return null;
  const parts = FOCUS_KEYS.filter((name) => el.hasAttribute(name)).map((name) => [name, el.getAttribute(name)]);
  if (!parts.length && el.id) parts.push(['id', el.id]);
  return parts.length ? parts : null;
}

function restoreFocus(mark) {
  if (!mark || (document.activeElement && document.activeElement !== document.body)) return;
  const app = document.getElementById('app');
  const sel = mark.map(([name, value]) => `[${name}="${CSS.escape(value)}"]`).join('');
  const el = app && app.querySelector(sel);
  if (el && typeof el.focus === 'function') el.focus({ preventScroll: true });
}

// A click belongs to the element that was pressed: a redraw, or a list that arrives and moves
// what is below it, between the press and the release would lose the click (the button under
// the pointer is replaced or has moved away). Such changes wait until the pointer is released,
// and run right after the click that the release makes.
let pressed = false;
let afterRelease = [];

export function whenReleased(job) {
  if (pressed) afterRelease.push(job);
  else job();
}

function onPress(e) {
  if (e.isPrimary !== false) pressed = true;
}

function onRelease() {
  if (!pressed) return;
  pressed = false;
  // The click is dispatched in the same task as the release: the jobs run after it.
  setTimeout(() => {
    if (pressed) return;
    const jobs = afterRelease;
    afterRelease = [];
    for (const job of jobs) job();
  });
}

let renderWaiting = false;

export function render() {
  if (!current) return;
  if (pressed) {
    if (!renderWaiting) {
      renderWaiting = true;
      afterRelease.push(() => {
        renderWaiting = false;
        render();
      });
    }
    return;
  }
  const mark = focusMark();
  // A redraw of the same screen (a state update, the minute tick) keeps where the person had
  // scrolled to; a new screen starts at its top.
  const before = document.getElementById('content');
  const keep = before && lastPath === parseHash().path ? before.scrollTop : 0;
  draw();
  const after = document.getElementById('content');
  if (keep && after && after !== before) after.scrollTop = keep;
  restoreFocus(mark);
  keepPulses();
}

// When each live class's dot began to pulse, on the document's timeline. Every redraw draws a new
// dot; it carries on from the first one's start, so the few pulses end for good instead of
// beginning again with each redraw (a state update, the minute tick).
const pulseBegan = new Map();

function keepPulses() {
  for (const dot of document.querySelectorAll('.dot-live[data-live]')) {
    const [pulse] = dot.getAnimations();
    if (!pulse) continue;
    const key = dot.dataset.live;
    if (!pulseBegan.has(key)) pulseBegan.set(key, pulse.startTime ?? document.timeline.currentTime);
    pulse.startTime = pulseBegan.get(key);
  }
}

function draw() {
  const { path, params } = parseHash();

  if (lastPath !== null && lastPath !== path) {
    reach = { path: null, seen: null };
    if (lastPath === '/device-check') callStop('devicecheck', 'stopDeviceCheck');
    if (lastPath === '/offline') callStop('offline', 'stopOffline');
    if (lastPath === '/doubts') callStop('doubts', 'stopDoubts');
    if (isSettingsPath(lastPath) && !isSettingsPath(path)) callStop('settings', 'stopTonePreview');
  }
  lastPath = path;

  if (path === '') {
    go(startRoute(current));
    return;
  }

  applyPrefs(current.settings);

  if (!routeLocked && !['/device-check', LOAD_FAILED, ...FULL_PAGE].includes(path) && shouldAutoDeviceCheck(current)) {
    const key = loginKey(current);
    if (sessionGet('ql-dc-shown') !== key) {
      sessionSet('ql-dc-shown', key);
      go('/device-check?auto=1');
      return;
    }
  }

  const app = document.getElementById('app');
  if (path === '/onboarding') {
    app.innerHTML = '';
    drawView(app, 'onboarding', 'renderOnboarding', []);
    return;
  }
  if (path === '/signin') {
    app.innerHTML = '';
    drawView(app, 'signin', 'renderSignin', [params]);
    return;
  }

  let name = 'home';
  let fn = 'renderHome';
  let args = [params];
  let navRoute = '/home';
  if (isSettingsPath(path)) {
    name = 'settings';
    fn = 'renderSettings';
    args = [path.split('/')[2] || 'notifications'];
    navRoute = '/settings';
  } else if (path === '/device-check') {
    [name, fn, navRoute] = ['devicecheck', 'renderDeviceCheck', path];
  } else if (path === '/offline') {
    [name, fn, navRoute] = ['offline', 'renderOffline', path];
  } else if (path === '/doubts') {
    [name, fn, navRoute, args] = ['doubts', 'renderDoubts', path, []];
  } else if (path === '/help') {
    [name, fn, navRoute] = ['help', 'renderHelp', path];
  } else if (path === LOAD_FAILED) {
    delete app.dataset.view;
    app.onclick = null;
    app.onchange = null;
    // The academy did not answer for this page: the top bar cannot call it online. A page that
    // stopped after it was shown says nothing about the academy.
    if (params.stopped !== '1') reach = { path, seen: false };
    app.innerHTML = stripsHtml() + frameHtml('');
    drawLoadFailed(document.getElementById('view'), params);
    return;
  }

  delete app.dataset.view;
  // The full pages put their handlers on this element; the framed screens bind their own.
  app.onclick = null;
  app.onchange = null;
  app.innerHTML = stripsHtml() + frameHtml(navRoute);
  drawView(document.getElementById('view'), name, fn, args);
}

// ---------- an academy page that did not open ----------

// The program shows this route in place of the engine's error page when an academy page of
// the main window cannot be loaded; "url" is the address that failed.
const LOAD_FAILED = '/load-failed';

function failedAddress(params) {
  try {
    const u = new URL(params.url || '');
    return u.protocol === 'https:' ? u : null;
  } catch {
    return null;
  }
}

function drawLoadFailed(el, params) {
  const u = failedAddress(params);
  // "stopped": the page had opened, then the engine's process showing it ended (a crash, the
  // computer short of memory); no fault of the network.
  const stopped = params.stopped === '1';
  el.dataset.view = 'load-failed';
  // The line reads in the interface's direction; t() keeps the address itself left to right.
  const page = u ? `<p class="meta">${esc(t('lf_page', { page: u.host + u.pathname }))}</p>` : '';
  const retry = u
    ? `<button type="button" class="btn btn-primary" data-act="lf-retry">${icon('refresh', 16)}<span>${esc(t('lf_retry'))}</span></button>`
    : '';
  el.innerHTML =
    `<section class="hero hero-empty" role="alert"><div class="l"><span class="art">${icon(stopped ? 'alert' : 'wifi-off', 30)}</span><div>` +
    `<h1>${esc(t(stopped ? 'ps_title' : 'lf_title'))}</h1><p class="meta">${esc(t(stopped ? 'ps_body' : 'lf_body'))}</p>${page}` +
    `<div class="actions">${retry}<button type="button" class="btn btn-line" data-act="lf-home">${icon('home', 16)}<span>${esc(t('nav_home'))}</span></button></div>` +
    '</div></div></section>';
}

// ---------- session storage (the interface's keys all begin with "ql-") ----------

function sessionGet(key) {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

function sessionSet(key, value) {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    // A storage failure only means a strip or prompt may come back.
  }
}

// ---------- strips ----------

function btn(style, act, label, ic) {
  const cls = { primary: 'btn btn-primary', line: 'btn btn-line', ghost: 'btn btn-ghost' }[style];
  return `<button type="button" class="${cls} btn-sm" data-act="${act}">${ic ? icon(ic, 16) : ''}<span>${esc(label)}</span></button>`;
}

function strip(tone, role, ic, textHtml, buttons = '') {
  return `<div class="strip ${tone}"${role ? ` role="${role}"` : ''}>${icon(ic, 16)}<span class="strip-text">${textHtml}</span><span class="sp"></span>${buttons}</div>`;
}

function stripsHtml() {
  const s = current;
  const out = [];
  if (s.demo) {
    out.push(strip('strip-primary', '', 'flask', esc(t('demo_strip')), btn('line', 'exit-demo', t('exit_preview'))));
  }
  if (store.offline) {
    const text = s.lastSync
      ? t('offline_strip', { time: fmtTime(s.lastSync, store.zone, document.documentElement.lang) })
      : t('offline_never');
    out.push(strip('strip-amber', 'status', 'wifi-off', esc(text)));
  }
  if (signedOutByAcademy(s)) {
    // Said on every screen (home's own card says it there): the sign-in page, which says it
    // too, is only reached at start.
    if (parseHash().path !== '/home') out.push(strip('strip-amber', 'alert', 'lock', `<b>${esc(t('st_signedout_t'))}</b>${esc(t('sentence_sep'))}${esc(t('st_academy_signedout_b'))}`,
      btn('primary', 'sign-in-again', t('sign_in_again'))));
  } else if (!s.paired && !s.demo) {
    out.push(strip('strip-amber', '', 'bell-off', esc(t('not_connected_strip')), btn('line', 'connect', t('connect_now'))));
  }
  const up = s.update;
  if (up && up.status === 'ready' && up.version && sessionGet('ql-up-later') !== up.version) {
    const mark = '\u0001v\u0001';
    const head = esc(t('up_ready', { v: mark })).replace(mark, `<b>${esc(up.version)}</b>`);
    const sub = up.busy ? t('up_after_class') : t('up_ready_sub');
    const buttons = (up.busy ? '' : btn('primary', 'up-restart', t('up_restart'), 'refresh')) + btn('ghost', 'up-later', t('up_later'));
    out.push(strip('strip-quiet', 'status', 'download', `${head}<span class="muted"> · </span>${esc(sub)}`, buttons));
  }
  if (Array.isArray(s.avChanged) && s.avChanged.length && sessionGet('ql-av-later') !== loginKey(s) && deviceCheckRoleOk(s)) {
    out.push(strip('strip-quiet', 'status', 'camera', esc(t('dc_changed')),
      btn('primary', 'dc-now', t('dc_check_now'), 'sliders') + btn('ghost', 'dc-later', t('up_later'))));
  }
  if (s.lastCrash && !sessionGet('ql-crash-seen')) {
    out.push(strip('strip-quiet', 'status', 'alert', esc(t('crash_strip')),
      btn('line', 'crash-report', t('rep_title'), 'file-text') + btn('ghost', 'crash-dismiss', t('dismiss'))));
  }
  return out.length ? `<div class="strips">${out.join('')}</div>` : '';
}

// ---------- frame ----------

const HELP_ITEM = { id: 'help', icon: 'help', label: 'nav_help', route: '/help' };
const SETTINGS_ITEM = { id: 'settings', icon: 'settings', label: 'nav_settings', route: '/settings' };

function roleItems() {
  const s = current;
  return navFor(store.kind, store.feed, s.settings) || [];
}

function accountItems() {
  return (ACCOUNT_NAV && ACCOUNT_NAV[store.kind]) || [];
}

function navItemHtml(it, navRoute) {
  const cur = it.route && it.route === navRoute ? ' aria-current="page"' : '';
  let tail = '';
  if (it.badge) tail = `<span class="badge${it.badgeTone ? ' ' + esc(it.badgeTone) : ''}">${esc(it.badge)}</span>`;
  else if (it.path) tail = `<span class="ext" title="${esc(t('opens_panel'))}">${icon('chev-r', 14)}</span>`;
  else if (it.web) tail = `<span class="ext">${icon('external', 14)}</span>`;
  return `<li><button type="button" class="nav-item" data-nav="${esc(it.id)}"${cur}>${icon(it.icon, 18)}<span class="lbl">${esc(t(it.label))}</span>${tail}</button></li>`;
}

function roleLabel(kind) {
  if (kind === 'none') return t('not_connected');
  if (kind === 'admin') return t('role_admin');
  if (kind === 'staff') return t('role_staff');
  return t('role_' + kind);
}

// A person's or an academy's initials; without a name, a figure (never letters of the program's name).
function avatarHtml(name, size) {
  const inside = name ? esc(initials(name)) : icon('user', Math.round(size / 2));
  return `<span class="avatar" style="width:${size}px;height:${size}px">${inside}</span>`;
}

// The name (an English name in an Urdu sidebar still cuts at its own end) and
// the role; without a role "not connected" is said once.
function meHtml(userName, kind) {
  if (kind === 'none' && !userName) return `<b>${esc(t('not_connected'))}</b>`;
  const name = userName || t('not_connected');
  return `<b dir="auto" title="${esc(name)}">${esc(name)}</b><small>${esc(roleLabel(kind))}</small>`;
}

// What the screen on show found of the academy itself (the device check's internet test, a
// page of the academy that did not open); it holds for that screen only.
let reach = { path: null, seen: null };

function netHtml() {
  const seen = reach.path === lastPath ? reach.seen : null;
  switch (netIndicator(current, seen)) {
    case 'off': return `<span class="net off">${icon('wifi-off', 14)}<span>${esc(t('offline'))}</span></span>`;
    case 'sync': return `<span class="net sync"><span class="spin" aria-hidden="true"></span><span>${esc(t('syncing'))}</span></span>`;
    case 'on': return `<span class="net on"><span class="dot" aria-hidden="true"></span><span>${esc(t('online'))}</span></span>`;
    default: return '<span class="net" hidden></span>';
  }
}

/** The screen on show reached the academy (true) or did not (false): the top bar says so at once. */
export function noteAcademyReach(answered) {
  reach = { path: lastPath, seen: !!answered };
  const el = document.querySelector('.top .net');
  if (el) el.outerHTML = netHtml();
}

function frameHtml(navRoute) {
  const s = current;
  const feed = store.feed;
  const kind = store.kind;
  const items = roleItems().map((it) => ({ ...it }));
  const critical = feed && Array.isArray(feed.alerts) ? feed.alerts.filter((a) => a.severity === 'critical').length : 0;
  const alertsItem = items.find((it) => it.id === 'alerts');
  if (alertsItem && critical > 0) {
    alertsItem.badge = String(critical);
    alertsItem.badgeTone = 'rose';
  }
  // Before an academy is known (signed out, not yet connected) the brand says Quillora once.
  const academy = (feed && feed.academy && feed.academy.name) || (s.device && s.device.academy) || '';
  const userName = (feed && feed.user && feed.user.display_name) || '';
  const mark = styleOf(s.settings || {}) === 'soft' ? 'img/mark-plum.svg' : 'img/mark.svg';
  const account = accountItems();

  const side =
    `<nav class="side" aria-label="${esc(t('nav_main'))}">` +
    `<div class="brand"><img src="${mark}" alt="" width="34" height="34"><div class="brand-text"><b>Quillora</b>${academy ? `<small dir="auto" title="${esc(academy)}">${esc(academy)}</small>` : ''}</div></div>` +
    `<ul class="nav">${items.map((it) => navItemHtml(it, navRoute)).join('')}</ul>` +
    (account.length ? `<div class="nav-label">${esc(t('nav_account'))}</div><ul class="nav">${account.map((it) => navItemHtml(it, navRoute)).join('')}</ul>` : '') +
    `<ul class="foot">${navItemHtml(HELP_ITEM, navRoute)}${navItemHtml(SETTINGS_ITEM, navRoute)}` +
    `<li class="me">${avatarHtml(userName || academy, 34)}<div class="me-text">${meHtml(userName, kind)}</div></li>` +
    '</ul></nav>';

  let left = '<div class="crumb"></div>';
  const kids = kind === 'parent' && feed ? children(feed) : [];
  if (kids.length) {
    const wanted = Number(s.settings && s.settings.childId);
    const selected = kids.some((c) => c.id === wanted) ? wanted : kids[0].id;
    left = `<div class="child-pick" role="group" aria-label="${esc(t('child_group'))}">` +
      kids.map((c) => {
        const on = c.id === selected;
        return `<button type="button" class="child-pill${on ? ' on' : ''}" data-child="${esc(c.id)}" aria-pressed="${on}">` +
          `${avatarHtml(c.first_name, 32)}<span class="child-name" dir="auto">${esc(firstName(c.first_name))}</span>` +
          (on ? `<small class="viewing">${esc(t('viewing'))}</small>` : '') + '</button>';
      }).join('') + '</div>';
  }

  const net = netHtml();

  const hasAlerts = !!(feed && Array.isArray(feed.alerts) && feed.alerts.length);
  const top =
    `<header class="top">${left}<span class="sp"></span>${net}` +
    `<button type="button" class="iconbtn" data-act="refresh" title="${esc(t('refresh'))}" aria-label="${esc(t('refresh'))}">${icon('refresh', 18)}</button>` +
    `<button type="button" class="iconbtn" data-act="notifications" title="${esc(t('notifications'))}" aria-label="${esc(t('notifications'))}">${icon('bell', 18)}${hasAlerts ? '<span class="pip" aria-hidden="true"></span>' : ''}</button>` +
    '</header>';

  return `<div class="shell">${side}<div class="main">${top}<main id="content" class="content" tabindex="-1"><div id="view" class="content-inner"></div></main></div></div>`;
}

// ---------- panels ----------

export function openPanel(path) {
  if (!isNative || (current && current.demo)) {
    // A sentence that says where it would go, not a bare path.
    toast(t('example_opens', { page: store.host + path }));
    return Promise.resolve(null);
  }
  return invoke('open_app_path', { path });
}

export function webOnly(path) {
  if (!isNative || (current && current.demo)) {
    toast(t('example_opens_web', { page: store.host + path }));
    return Promise.resolve(null);
  }
  return invoke('open_on_web', { path });
}

// ---------- actions ----------

async function refreshFeed() {
  store.state = await invoke('refresh_feed');
  render();
}

// A strip closed from its own button: the keyboard focus goes to the first button of the
// strip now in its place, else to the main region.
function closeStrip(button) {
  const before = [...document.querySelectorAll('.strip')];
  const index = button instanceof Element ? before.indexOf(button.closest('.strip')) : -1;
  render();
  if (index < 0) return;
  const after = [...document.querySelectorAll('.strip')];
  const strip = after[index];
  const target = (strip && strip.querySelector('button')) || document.getElementById('content');
  if (target) target.focus({ preventScroll: true });
}

const ACTIONS = {
  async 'exit-demo'() {
    store.state = await invoke('set_demo', { role: null });
    go(startRoute(current));
    render();
  },
  connect() {
    if (current && current.demo) return;
    return invoke('begin_pairing');
  },
  'sign-in-again'() {
    go('/signin?signedout=1');
  },
  'up-later'() {
    sessionSet('ql-up-later', (current.update && current.update.version) || '1');
    closeStrip(this);
  },
  async 'up-restart'() {
    let res;
    try {
      res = await invoke('update_install');
    } catch {
      toast(t('up_st_error'));
      return;
    }
    if (res && res.error) {
      toast(t('up_st_error'));
    } else if (res && res.deferred) {
      toast(t('up_after_class'));
      store.state = await invoke('app_state');
      render();
    }
  },
  'dc-now'() {
    current.avChanged = [];
    go('/device-check?reason=changed');
  },
  'dc-later'() {
    sessionSet('ql-av-later', loginKey(current));
    closeStrip(this);
  },
  'crash-report'() {
    sessionSet('ql-crash-seen', '1');
    go('/help?report=1');
  },
  'crash-dismiss'() {
    sessionSet('ql-crash-seen', '1');
    invoke('report_dismiss').catch(() => {});
    closeStrip(this);
  },
  'lf-retry'() {
    const u = failedAddress(parseHash().params);
    if (!u) return;
    return openPanel(u.pathname + u.search);
  },
  'lf-home'() {
    // Home as the person knows it: the sign-in view until this computer is connected.
    go(startRoute(current));
  },
  refresh: refreshFeed,
  notifications() {
    return openPanel('/notifications');
  },
};

function onNav(id) {
  const all = [...roleItems(), ...accountItems(), HELP_ITEM, SETTINGS_ITEM];
  const it = all.find((x) => x.id === id);
  if (!it) return;
  if (it.route) go(it.route);
  else if (it.web) webOnly(it.web);
  else if (it.path) openPanel(it.path);
}

async function onChild(id) {
  await saveSettings({ childId: Number(id) });
  render();
}

// Document-wide, so views can use the shell's actions (refresh, connect, ...) too.
function onClick(e) {
  const target = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
  if (!target) return;
  const act = target.closest('[data-act]');
  if (act && Object.prototype.hasOwnProperty.call(ACTIONS, act.dataset.act)) {
    e.preventDefault();
    Promise.resolve(ACTIONS[act.dataset.act].call(act));
    return;
  }
  const nav = target.closest('[data-nav]');
  if (nav && nav.closest('.side')) {
    e.preventDefault();
    onNav(nav.dataset.nav);
    return;
  }
  const child = target.closest('[data-child]');
  if (child && child.closest('.child-pick')) {
    e.preventDefault();
    onChild(child.dataset.child);
  }
}

// ---------- live updates ----------

function onState(payload) {
  if (!payload || typeof payload !== 'object' || Object.keys(payload).length === 0) return;
  store.state = payload;
  const { path } = parseHash();
  if (path === '/home' || path === '/signin') {
    render();
    return;
  }
  if (path === '/onboarding') return;
  const view = document.getElementById('view');
  const focused = document.activeElement;
  const typing = view && focused && view.contains(focused) && /^(INPUT|SELECT|TEXTAREA)$/.test(focused.tagName);
  if (typing || STICKY.includes(path)) {
    whenReleased(redrawStrips);
    return;
  }
  render();
}

// A screen that keeps its own work through state updates still shows the strips of the newest
// state (the academy signing the computer out, the connection lost) above it.
function redrawStrips() {
  const app = document.getElementById('app');
  if (!app || !app.querySelector(':scope > .shell')) return;
  const old = app.querySelector(':scope > .strips');
  const html = stripsHtml();
  if (old) old.remove();
  if (html) app.insertAdjacentHTML('afterbegin', html);
}

function onHashChange() {
  render();
  const content = document.getElementById('content');
  // A view that put the cursor into one of its fields (the problem report's note) keeps it.
  if (content && !content.contains(document.activeElement)) content.focus({ preventScroll: true });
  const h1 = (content || document.getElementById('app')).querySelector('h1');
  if (h1) announce(h1.textContent.trim());
}

function onKey(e) {
  const { path } = parseHash();
  if (FULL_PAGE.includes(path)) return;
  const key = typeof e.key === 'string' ? e.key : '';
  const code = typeof e.code === 'string' ? e.code : '';
  // With another keyboard layout (Urdu) the letter keys give other characters:
  // the physical key then decides.
  const is = (letter, keyCode) => key.toLowerCase() === letter || code === keyCode;
  let handled = true;
  if (e.altKey && !e.ctrlKey && !e.metaKey && is('h', 'KeyH')) go('/home');
  else if (e.ctrlKey && !e.altKey && is(',', 'Comma')) go('/settings');
  else if (key === 'F1') go('/help');
  else if (e.ctrlKey && !e.altKey && is('o', 'KeyO')) go('/offline');
  else if (key === 'F5' && !e.ctrlKey) refreshFeed();
  else handled = false;
  if (handled) e.preventDefault();
}

// Compares the saved camera and microphone with what the page can see now; a
// device that disappeared feeds the changed-devices strip.
export async function detectAvChange() {
  const s = current;
  if (!s || !deviceCheckRoleOk(s)) return;
  const rec = deviceCheckRecord(s);
  const saved = rec && (rec.camera || rec.mic) ? rec : s.settings && s.settings.devices;
  if (!saved || !(saved.camera || saved.mic)) return;
  if (!navigator.mediaDevices || typeof navigator.mediaDevices.enumerateDevices !== 'function') return;
  let list;
  try {
    list = await navigator.mediaDevices.enumerateDevices();
  } catch {
    return;
  }
  const missing = missingAvDevices(saved, list) || [];
  const before = (current && current.avChanged) || [];
  if (current) current.avChanged = missing;
  if (missing.length && missing.join() !== before.join() && parseHash().path !== '/device-check') render();
}

// ---------- boot ----------

function bootError(err) {
  const text = err && err.message ? err.message : String(err);
  document.getElementById('app').innerHTML =
    `<div class="boot-error"><div class="card"><h1>Quillora</h1><p>${esc(text)}</p></div></div>`;
}

async function boot() {
  try {
    store.state = await invoke('app_state');
  } catch (e) {
    bootError(e);
    return;
  }
  applyPrefs(current.settings);

  if (!isNative) {
    const route = new URLSearchParams(location.search).get('route');
    if (route) {
      routeLocked = true;
      history.replaceState(null, '', '#' + (route.startsWith('/') ? route : '/' + route));
    }
  }

  listen('ql://state', onState).catch(() => {});
  window.addEventListener('hashchange', onHashChange);
  document.addEventListener('keydown', onKey);
  document.addEventListener('click', onClick);
  document.addEventListener('pointerdown', onPress, true);
  for (const type of ['pointerup', 'pointercancel', 'dragend']) document.addEventListener(type, onRelease, true);
  window.addEventListener('blur', onRelease);
  const skip = document.querySelector('[data-skip]');
  if (skip) {
    skip.addEventListener('click', (e) => {
      e.preventDefault();
      const content = document.getElementById('content');
      if (content) content.focus({ preventScroll: true });
    });
  }
  if (darkQuery) {
    darkQuery.addEventListener('change', () => {
      if (current) applyPrefs(current.settings);
    });
  }

  await loadViews();
  render();

  setInterval(() => {
    if (parseHash().path === '/home') render();
  }, HOME_REDRAW_MS);

  detectAvChange();
  if (navigator.mediaDevices && typeof navigator.mediaDevices.addEventListener === 'function') {
    navigator.mediaDevices.addEventListener('devicechange', () => detectAvChange());
  }
}

boot();
