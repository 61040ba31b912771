// Loads the remote-page scripts the way the program assembles them (whole-line comments
// dropped, each called with its arguments) into a node:vm context with stubbed page objects.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function scriptText(name) {
  return fs.readFileSync(path.join(REPO, 'inject', name), 'utf8');
}

// The program's rule: lines end at "\n" (a "\r" before it is dropped), lines starting with "//"
// after their leading blanks go, the rest are joined with "\n".
export function strip(text) {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  if (text.endsWith('\n')) lines.pop();
  return lines.filter((l) => !/^[ \t\f\v]*\/\//.test(l)).join('\n');
}

// The policy document as the build fills it in.
export function policyText(appHost = 'app.test', liveHost = 'live.test') {
  return fs
    .readFileSync(path.join(REPO, 'inject', 'policy.json.in'), 'utf8')
    .replaceAll('@QUILLORA_APP_HOST@', appHost)
    .replaceAll('@QUILLORA_LIVE_HOST@', liveHost)
    .trim();
}

// A location stub: assign() records the address instead of leaving the page.
export class FakeLocation {
  constructor(href) {
    this.url = new URL(href);
    this.assigned = [];
    this.reloads = 0;
  }
  get href() { return this.url.href; }
  get hostname() { return this.url.hostname; }
  get host() { return this.url.host; }
  get port() { return this.url.port; }
  get protocol() { return this.url.protocol; }
  get pathname() { return this.url.pathname; }
  get search() { return this.url.search; }
  get hash() { return this.url.hash; }
  get origin() { return this.url.origin; }
  assign(u) { this.assigned.push(String(u)); }
  reload() { this.reloads++; }
}

// History stub whose own functions record their calls (the guard wraps them).
export function fakeHistory(location) {
  const calls = [];
  return {
    calls,
    length: 1,
    pushState(...args) {
      calls.push({ name: 'pushState', self: this, args });
      return 'pushed';
    },
    replaceState(...args) {
      calls.push({ name: 'replaceState', self: this, args });
      if (args[2] !== undefined && args[2] !== null) location.url = new URL(String(args[2]), location.url);
      return 'replaced';
    },
    back() { calls.push({ name: 'back', self: this, args: [] }); },
  };
}

// A document stub that keeps its listeners so tests can dispatch events to them.
export function fakeDocument() {
  const listeners = [];
  return {
    listeners,
    body: null,
    addEventListener(type, fn, opts) {
      listeners.push({ type, fn, capture: opts === true || !!(opts && opts.capture) });
    },
    // Runs the capture listeners for a click on `target`; returns what they did to the event.
    click(target) {
      const ev = {
        type: 'click',
        target,
        defaultPrevented: false,
        stopped: false,
        preventDefault() { this.defaultPrevented = true; },
        stopImmediatePropagation() { this.stopped = true; },
        stopPropagation() { this.stopped = true; },
      };
      for (const l of listeners) {
        if (l.type === 'click' && l.capture && !ev.stopped) l.fn(ev);
      }
      return ev;
    },
  };
}

// A link stub: closest(selector) finds the link when the selector asks for what it carries.
export function fakeLink(attrs) {
  const link = {
    getAttribute: (n) => (n in attrs ? attrs[n] : null),
    closest(sel) {
      if (sel === 'a[href]') return 'href' in attrs ? link : null;
      if (sel === 'a[data-ql-external]') return 'data-ql-external' in attrs ? link : null;
      return null;
    },
  };
  return link;
}

// A page context: window is the context's global; extra globals may be added.
export function makePage(href, extra = {}) {
  const location = new FakeLocation(href);
  const history = fakeHistory(location);
  const document = fakeDocument();
  const opened = [];
  const sandbox = {
    location,
    history,
    document,
    URL,
    Promise,
    JSON,
    Array,
    Object,
    String,
    setTimeout,
    clearTimeout,
    open(...args) {
      opened.push(args);
      return 'window';
    },
    ...extra,
  };
  sandbox.window = sandbox;
  const context = vm.createContext(sandbox);
  return {
    sandbox,
    context,
    location,
    history,
    document,
    opened,
    run: (code) => vm.runInContext(code, context),
  };
}

// The calls of the program's initialization scripts, one at a time.
export function callGuard(page, policy = policyText(), sameWindow = true) {
  return page.run(`(${strip(scriptText('guard.js'))})(${policy}, ${sameWindow});`);
}
// What the program hands the bar in a language: the texts by key from the text tables (an
// Urdu value isolated, as the native side inserts values), the language and the direction.
export const EXTRAS_TEXT_KEYS = ['x_save', 'x_save_title', 'x_save_label', 'x_saving', 'x_saved', 'x_saved_file',
  'x_home_title', 'nav_home', 'back', 'x_reload', 'x_offline', 'st_signedout_t', 'sentence_sep',
  'st_academy_signedout_b', 'sign_in_again'];
export async function extrasTexts(lang = 'en') {
  const { en, ur } = await import('../../ui/js/i18n.js');
  const table = lang === 'ur' ? ur : en;
  const out = { lang: lang === 'ur' ? 'ur' : 'en', dir: lang === 'ur' ? 'rtl' : 'ltr' };
  for (const k of EXTRAS_TEXT_KEYS) {
    out[k] = lang === 'ur' ? table[k].replace('{title}', '\u2068{title}\u2069') : table[k];
  }
  return out;
}

export function callExtras(page, appHost = 'app.test') {
  return page.run(`(${strip(scriptText('extras.js'))})(${JSON.stringify(appHost)});`);
}
export function callScanner(page, appHost = 'app.test') {
  return page.run(`(${strip(scriptText('scanner.js'))})(${JSON.stringify(appHost)});`);
}

// The page world's initialization script, filled as the program fills it.
export function assembled(appHost = 'app.test', texts = {}) {
  const policy = policyText(appHost);
  const host = JSON.stringify(appHost);
  return (
    `(${strip(scriptText('guard.js'))})(${policy}, true);\n` +
    `(${strip(scriptText('extras.js'))})(${host});\n` +
    `(${strip(scriptText('scanner.js'))})(${host}, ${JSON.stringify(texts)});`
  );
}

// The bar's script, filled as the program fills it (its texts from extrasTexts). The program runs
// it in a world of its own, whose message handler is named BAR_PORT.
export const BAR_PORT = 'quillora_bar';
export function assembledBar(appHost = 'app.test', texts = {}) {
  const prefixes = JSON.stringify(JSON.parse(policyText(appHost)).offlineSavePrefixes);
  return `(${strip(scriptText('bar.js'))})(${JSON.stringify(appHost)}, ${prefixes}, ${JSON.stringify(texts)}, ${JSON.stringify(BAR_PORT)});`;
}

// Stands in for the program's handler of the bar's world: keeps what the bar posts in
// window.__barPosted and answers as the program does, `state` ({online, signedOut}) to the bar's
// question.
export function barPortStub(state = { online: true, signedOut: false }) {
  return `(() => {
    window.__barPosted = [];
    const post = (m) => {
      window.__barPosted.push(JSON.parse(JSON.stringify(m)));
      return Promise.resolve(m && m.action === 'state' ? ${JSON.stringify(state)} : true);
    };
    window.webkit = { messageHandlers: { ${BAR_PORT}: { postMessage: post } } };
  })();`;
}
