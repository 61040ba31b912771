// Shared set-up of the browser tests: Debian's Chromium through playwright-core,
// the interface served as the program serves it, one tab per case, and the
// checks every screen must pass (no console error, no policy violation, no
// broken value or raw text key on screen).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, UI_ROOT } from './serve.mjs';
import { PATHS } from '../../ui/js/icons.js';

// Drawings that point along the line of text, so right-to-left pages show them mirrored.
const DIRECTIONAL = Object.fromEntries(['chev-r', 'chev-l', 'arrow-r', 'send', 'logout', 'trending'].map((n) => [n, PATHS[n]]));

// The old headless shell: the same engine as the browser without the browser around it. A page
// costs less than half the CPU time it costs in the full browser, and the run has hundreds.
export const CHROMIUM = '/usr/bin/chromium-headless-shell';
// The full browser, for the one case the shell cannot play: a permission request nobody answers,
// which the browser refuses and the shell leaves waiting.
export const FULL_CHROMIUM = '/usr/bin/chromium';
export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SHOTS = path.join(REPO, 'artifacts/screenshots');
const haveBrowser = fs.existsSync(CHROMIUM);
export const skipAll = !haveBrowser && process.env.QL_ALLOW_NO_BROWSER === '1';

// How long a wait may last. A wait ends as soon as what it waits for comes; this limit only ends
// one whose event never comes, so it lies far beyond what a loaded machine needs (a PDF that takes
// 10 s on a quiet machine took 154 s on two cores at a load of 60). QL_WAIT_SECONDS sets it.
export const PATIENCE = Number(process.env.QL_WAIT_SECONDS || 600) * 1000;

// Gives a page that limit for every wait, action and navigation, and makes a wait for a page
// function that runs out name the function it waited for (a selector's wait names its selector).
export function patient(page) {
  page.setDefaultTimeout(PATIENCE);
  const waitForFunction = page.waitForFunction.bind(page);
  page.waitForFunction = (fn, arg, options) => waitForFunction(fn, arg, options).catch((e) => {
    if (e && e.name === 'TimeoutError') e.message = `waited for ${String(fn).replace(/\s+/g, ' ').slice(0, 300)}: ${e.message}`;
    throw e;
  });
  return page;
}

// Every toast the page shows, as it comes (window.__toastsSeen): one lasts 2.6 s, which a loaded
// machine can spend before the test reads the page again. An init script.
export const TOAST_LOG = () => {
  window.__toastsSeen = [];
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType === 1 && n.parentElement && n.parentElement.id === 'toasts') window.__toastsSeen.push(n.textContent);
      }
    }
  }).observe(document, { childList: true, subtree: true });
};

// Waits for a toast whose text includes `want` (a string or a RegExp) to have come since the page
// opened, and answers its text. Each toast answers one wait: the same words said twice are two
// toasts, and a wait after the first needs the second.
export async function toastCame(page, want) {
  const re = want instanceof RegExp ? [want.source, want.flags] : null;
  const found = await page.waitForFunction(([w, r]) => {
    window.__toastsUsed ??= new Set();
    const i = window.__toastsSeen.findIndex((t, k) => !window.__toastsUsed.has(k) && (r ? new RegExp(r[0], r[1]).test(t) : t.includes(w)));
    if (i < 0) return 0;
    window.__toastsUsed.add(i);
    return { text: window.__toastsSeen[i] };
  }, [re ? null : want, re]);
  return (await found.jsonValue()).text;
}

// The texts of every toast the page has shown since it opened, gone or not.
export const toastsSeen = (page) => page.evaluate(() => window.__toastsSeen);

// Cases of one describe block that run at once, each on its own tab: a case spends most of its
// time waiting (for a page, a pause that gives a wrong behaviour time to show), and one after
// another the longest file took a third of the stage alone. QL_UI_CASES_AT_ONCE=1 runs them in turn.
export const CASES_AT_ONCE = Math.max(1, Number(process.env.QL_UI_CASES_AT_ONCE || 4));

export const env = { chromium: null, browser: null, context: null, viewport: null, srv: null, en: null, ur: null };

// `args`: more browser switches (fake capture devices for the camera and microphone screens).
export async function startBrowser({ viewport = { width: 1280, height: 800 }, args = [] } = {}) {
  if (skipAll) return;
  if (!haveBrowser) throw new Error(`${CHROMIUM} is missing (set QL_ALLOW_NO_BROWSER=1 to skip the browser tests)`);
  ({ chromium: env.chromium } = await import('playwright-core'));
  ({ en: env.en, ur: env.ur } = await import('../../ui/js/i18n.js'));
  env.srv = await startServer();
  env.browser = await env.chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', ...args],
  });
  // One context, one tab per case: each tab has its own session storage.
  env.viewport = viewport;
  env.context = await env.browser.newContext({ viewport });
  fs.mkdirSync(SHOTS, { recursive: true });
}

export async function stopBrowser() {
  frozen.clear();
  if (env.browser) await env.browser.close();
  if (env.srv) await env.srv.close();
}

// A module that is not in the tree yet arrives as index.html and fails to load;
// the shell handles that, so only that exact failure is tolerated.
function isMissingModuleError(msg) {
  const url = msg.location().url || '';
  const m = url.match(/\/js\/(views\/[a-z]+\.js)$/);
  return !!m && /Failed to load module script/.test(msg.text()) && !fs.existsSync(path.join(UI_ROOT, 'js', m[1]));
}

// Options: colorScheme, an init script, a viewport, a frozen clock (`clock`, an
// RFC 3339 text: Date.now and new Date() stand still while timers run) and the
// browser's own time zone (`timezoneId`). `fakeTimers` (an RFC 3339 text)
// installs a clock whose time and timers move only when the test runs them on
// (page.clock.runFor). The browser's clock belongs to a context, not a tab: a
// tab in the shared context would leave its frozen time or stopped timers to
// every later tab. A frozen time gets a context kept for that time alone (a new
// context costs a renderer start, and the screens' table opens a hundred tabs at
// one time); a zone or fake timers get a context of their own, closed with the tab.
const frozen = new Map();

async function frozenContext(clock) {
  if (!frozen.has(clock)) {
    frozen.set(clock, (async () => {
      const ctx = await env.browser.newContext({ viewport: env.viewport });
      await ctx.clock.setFixedTime(new Date(clock));
      return ctx;
    })());
  }
  return frozen.get(clock);
}

export async function open(query = '', hash = '', { colorScheme = 'light', init, viewport, clock, timezoneId, fakeTimers } = {}) {
  const own = timezoneId || fakeTimers ? await env.browser.newContext({ viewport: env.viewport, timezoneId }) : null;
  const page = patient(await (own || (clock ? await frozenContext(clock) : env.context)).newPage());
  if (own && clock) await page.clock.setFixedTime(new Date(clock));
  if (fakeTimers) await page.clock.install({ time: new Date(fakeTimers) });
  if (viewport) await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !isMissingModuleError(msg)) problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  await page.addInitScript(() => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await page.addInitScript(TOAST_LOG);
  if (init) await page.addInitScript(init);
  await page.goto(`${env.srv.url}/index.html${query}${hash}`);
  await page.waitForFunction(() => document.querySelector('#app').children.length > 0);
  // The shell module, for predicates that must answer at once (waitForFunction does
  // not wait for a promise).
  await page.evaluate(async () => { window.__app = await import('/js/app.js'); });
  return { page, problems, close: () => (own ? own.close() : page.close()) };
}

// The program's bridge, played by the example back end: every command goes through to it and is
// noted in window.__sent as [command, args]; `intercept` (page code seeing `command`, `args` and
// `backend`) may answer one itself. Usable as open()'s init script.
export const nativeOverMock = (intercept = '') => `(() => {
  const backend = import('/js/preview-mock.js');
  window.__stored = [];
  window.__sent = [];
  window.__QL_IPC__ = Object.freeze({
    invoke(command, args) {
      window.__sent.push([command, structuredClone(args)]);
      ${intercept}
      return backend.then((m) => m.invoke(command, args));
    },
    listen(event, handler) {
      let off = null;
      backend.then((m) => m.listen(event, handler)).then((u) => { off = u; });
      return () => off && off();
    },
  });
})()`;

export async function settle(page, ms = 80) {
  await page.waitForTimeout(ms);
}

// Nothing broken may reach the screen or the console.
export async function assertClean({ page, problems }, label) {
  const csp = await page.evaluate(() => window.__csp);
  assert.deepEqual(csp, [], `${label}: policy violations`);
  assert.deepEqual(problems, [], `${label}: console errors`);
  const text = await page.evaluate(() => document.body.innerText);
  assert.ok(!/\bundefined\b|\bNaN\b|\[object Object\]/.test(text), `${label}: broken value on screen: ${text}`);
  const keys = new Set([...Object.keys(env.en), ...Object.keys(env.ur)].filter((k) => k.includes('_')));
  const raw = (text.match(/\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b/g) || []).filter((w) => keys.has(w));
  assert.deepEqual(raw, [], `${label}: raw text keys on screen`);
}

export const hashOf = (page) => page.evaluate(() => location.hash);
export const shot = (page, name) => page.screenshot({ path: path.join(SHOTS, `ui-${name}.png`) });
export const attr = (page, sel, name) => page.evaluate(([s, n]) => document.querySelector(s)?.getAttribute(n) ?? null, [sel, name]);

// Every element on screen whose text is cut vertically: a box that clips (overflow
// other than visible) and whose content is taller than the box, or, in Urdu, a
// clipping box around Urdu text whose set line height is shorter than the
// Nastaliq letters need (their tall strokes reach far above the line's middle).
export function clippedText(page) {
  return page.evaluate(() => {
    const out = [];
    const arabic = /[\u0600-\u06FF]/;
    const urdu = document.documentElement.lang === 'ur';
    for (const el of document.querySelectorAll('#app *, #toasts *')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const cs = getComputedStyle(el);
      if (cs.overflowY === 'visible' || cs.overflowY === 'auto' || cs.overflowY === 'scroll') continue;
      if (el.classList.contains('sr-only')) continue;
      const text = el.textContent.trim();
      if (!text) continue;
      const label = `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} “${text.slice(0, 40)}”`;
      if (el.scrollHeight > el.clientHeight + 1) out.push(`${label}: ${el.scrollHeight} > ${el.clientHeight}`);
      else if (urdu && arabic.test(text) && cs.lineHeight !== 'normal') {
        // "normal" is the font's own height, which holds its tallest letters.
        const lh = parseFloat(cs.lineHeight) / parseFloat(cs.fontSize);
        if (!(lh >= 1.8)) out.push(`${label}: line height ${cs.lineHeight} for ${cs.fontSize}`);
      }
    }
    return out;
  });
}

// Each Latin run (two or more characters with a letter) of the text nodes under
// `sel` must read left to right on screen: the x of its characters rises in
// their logical order. Answers the runs that do not.
export function latinOutOfOrder(page, sel) {
  return page.evaluate((selector) => {
    const bad = [];
    const runRe = /[A-Za-z0-9][A-Za-z0-9 :+,./-]*[A-Za-z0-9+,]/g;
    for (const root of document.querySelectorAll(selector)) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const m of node.data.matchAll(runRe)) {
          if (!/[A-Za-z]/.test(m[0])) continue;
          const xs = [];
          for (let i = 0; i < m[0].length; i++) {
            if (m[0][i] === ' ') continue;
            const r = document.createRange();
            r.setStart(node, m.index + i);
            r.setEnd(node, m.index + i + 1);
            const box = r.getBoundingClientRect();
            xs.push({ x: box.left + box.width / 2, y: box.top + box.height / 2, h: box.height });
          }
          // Only neighbours on one line are compared: a run may wrap onto the next.
          const sameLine = (a, b) => Math.abs(a.y - b.y) < Math.max(a.h, b.h) / 2;
          if (xs.some((p, i) => i > 0 && sameLine(p, xs[i - 1]) && p.x <= xs[i - 1].x)) {
            bad.push(`${m[0]} in ${node.parentElement.tagName.toLowerCase()}.${[...node.parentElement.classList].join('.')}`);
          }
        }
      }
    }
    return bad;
  }, sel);
}

// Everything a look of one screen must pass, by label: no cut text, Latin runs
// in order (Urdu), Arabic letters in the Nastaliq face, directions, one-line strips.
// The font check asks the browser per element, so it runs in one theme only.
export async function lookProblems(page, label, latinRoot = '#app') {
  const problems = [];
  const lang = await page.evaluate(() => document.documentElement.lang);
  const dark = await page.evaluate(() => document.documentElement.dataset.theme === 'dark');
  for (const c of await clippedText(page)) problems.push(`${label}: ${c}`);
  if (lang === 'ur') {
    for (const run of await latinOutOfOrder(page, latinRoot)) problems.push(`${label}: out of order “${run}”`);
    for (const w of await englishLeft(page)) problems.push(`${label}: English left: ${w}`);
  }
  if (!dark) for (const f of await arabicFaces(page)) problems.push(`${label}: Arabic letters not in the Nastaliq face: ${f}`);
  for (const d of await directionProblems(page, DIRECTIONAL)) problems.push(`${label}: ${d}`);
  for (const d of await stripProblems(page)) problems.push(`${label}: ${d}`);
  return problems;
}

// Opens each screen in English and Urdu, light and dark, at the frozen time `now`; `ready(page)`
// brings it to the state worth a picture. Keeps the screenshots and answers every cut text, Latin
// run out of order (Urdu) and broken value, labelled by language, theme and screen.
// The four looks go side by side, each on its own tab, one screen after another.
export async function shootEveryLook(screens, now) {
  const looks = [['en', 'light'], ['en', 'dark'], ['ur', 'light'], ['ur', 'dark']];
  return (await Promise.all(looks.map(async ([lang, theme]) => {
    const problems = [];
    for (const [name, query, hash, ready] of screens) {
      const label = `${lang}/${theme}/${name}`;
      const s = await open(`${query}&lang=${lang}&theme=${theme}&now=${now}`, hash, { clock: now });
      const { page } = s;
      await ready(page);
      await page.evaluate(() => document.fonts.ready);
      await settle(page, 150);
      await shot(page, `${lang}-${theme}-${name}`);
      problems.push(...await lookProblems(page, label, '#view'));
      try {
        await assertClean(s, label);
      } catch (e) {
        problems.push(e.message);
      }
      await s.close();
    }
    return problems;
  }))).flat();
}

// Arabic letters anywhere on screen, in either language, drawn by the bundled
// Nastaliq face: any other face is the system's fallback (boxes on a machine
// without an Urdu font). Asks the browser which fonts drew each element's text.
export async function arabicFaces(page) {
  const count = await page.evaluate(() => {
    let n = 0;
    for (const el of document.querySelectorAll('body *')) {
      if (el.closest('script, style, option, .sr-only, [hidden]')) continue;
      const own = [...el.childNodes].some((c) => c.nodeType === 3 && /[\u0600-\u06FF]/.test(c.data));
      if (own && el.getClientRects().length) el.setAttribute('data-ql-ar', String(n++));
    }
    return n;
  });
  if (!count) return [];
  const cdp = await page.context().newCDPSession(page);
  const out = [];
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '[data-ql-ar]' });
    for (const nodeId of nodeIds) {
      let fonts;
      try {
        ({ fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId }));
      } catch {
        continue; // redrawn meanwhile (a live screen): its new copy is another element
      }
      if (!fonts.length) continue; // not drawn (a closed disclosure's content)
      const nastaliq = fonts.some((f) => f.isCustomFont && /Nastaliq/i.test(f.familyName));
      const foreign = fonts.filter((f) => !f.isCustomFont).map((f) => f.familyName);
      if (!nastaliq || foreign.length) {
        const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId }).catch(() => ({ outerHTML: '(redrawn)' }));
        out.push(`${outerHTML.replace(/\s+data-ql-ar="\d+"/, '').slice(0, 90)}: ${fonts.map((f) => f.familyName).join(', ')}`);
      }
    }
  } finally {
    await cdp.detach();
    await page.evaluate(() => document.querySelectorAll('[data-ql-ar]').forEach((el) => el.removeAttribute('data-ql-ar')));
  }
  return out;
}

// Direction on screen. A text composed in the page's language (leaving out inserted
// values, its first strong letter is in the page's script, or in Urdu it has any
// Urdu word) runs in the page's
// direction, never in one guessed from a value at its start. A value shown alone
// in its own direction ([dir=auto]) still starts at the page's side of its box.
// Icons that point along the line (chevrons, arrows, send, sign out, trending) are
// mirrored in right-to-left pages and only there.
export function directionProblems(page, directional) {
  return page.evaluate((names) => {
    const out = [];
    const rtl = document.documentElement.dir === 'rtl';
    const pageLetter = rtl ? /[\u0600-\u06FF]/ : /[A-Za-z]/;
    const strong = /[A-Za-z\u00C0-\u024F\u0600-\u06FF]/;
    const label = (el, text) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} “${text.trim().slice(0, 40)}”`;
    // The element's own words: text nodes and plain children, without inserted
    // values (isolates, <bdi>, elements with their own dir).
    const ownText = (el) => {
      let s = '';
      for (const c of el.childNodes) {
        if (c.nodeType === 3) s += c.data;
        else if (c.nodeType === 1 && c.tagName !== 'BDI' && !c.hasAttribute('dir') && getComputedStyle(c).display.startsWith('inline')) s += ownText(c);
      }
      return s.replace(/\u2068[^\u2069]*\u2069/g, ' ');
    };
    for (const el of document.querySelectorAll('#app *, #toasts *')) {
      if (!el.getClientRects().length || el.closest('.sr-only, option, select')) continue;
      if (![...el.childNodes].some((c) => c.nodeType === 3 && c.data.trim())) continue;
      const text = ownText(el);
      const first = text.match(strong);
      // In Urdu any Urdu word of the element's own makes it a composed Urdu text.
      const composed = rtl ? pageLetter.test(text) : first && pageLetter.test(first[0]);
      if (composed && getComputedStyle(el).direction !== (rtl ? 'rtl' : 'ltr')) {
        out.push(`${label(el, el.textContent)}: ${getComputedStyle(el).direction} in a ${rtl ? 'right-to-left' : 'left-to-right'} page`);
      }
    }
    if (rtl) {
      for (const el of document.querySelectorAll('#app [dir="auto"]')) {
        const cs = getComputedStyle(el);
        if (cs.display !== 'block' || cs.direction !== 'ltr' || !el.textContent.trim() || !el.getClientRects().length) continue;
        const r = document.createRange();
        r.selectNodeContents(el);
        const rects = [...r.getClientRects()];
        if (rects.length !== 1) continue;
        const box = el.getBoundingClientRect();
        const right = box.right - parseFloat(cs.paddingRight) - parseFloat(cs.borderRightWidth);
        if (right - rects[0].right > 2) out.push(`${label(el, el.textContent)}: starts at the left of its box in a right-to-left page`);
      }
    }
    const norm = (d) => {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.innerHTML = d;
      return svg.innerHTML;
    };
    const drawings = new Map(Object.entries(names).map(([n, d]) => [n, norm(d)]));
    for (const svg of document.querySelectorAll('#app svg')) {
      if (!svg.getClientRects().length) continue;
      const name = [...drawings].find(([, d]) => d === svg.innerHTML);
      const m = getComputedStyle(svg).transform;
      const flipped = m !== 'none' && parseFloat(m.slice(7)) < 0;
      if (name && flipped !== rtl) out.push(`icon ${name[0]} in ${label(svg.parentElement, svg.parentElement.textContent)}: ${flipped ? 'mirrored' : 'not mirrored'}`);
    }
    return out;
  }, directional);
}

// English words left in an Urdu screen: Latin words in the screen's own texts, outside the
// values it shows (isolated runs, <bdi>, elements with their own direction or language).
// Names the program keeps in Latin everywhere (its own name, units, key names, formats)
// are not words of a language.
const LATIN_KEPT = new Set(['Quillora', 'MB', 'GB', 'KB', 'ms', 'AM', 'PM', 'PDF', 'JPEG', 'Linux', 'Windows', 'Ctrl', 'Alt', 'Esc', 'Tab', 'Enter', 'Space', 'F1', 'F5']);
export function englishLeft(page) {
  return page.evaluate((kept) => {
    const out = [];
    const keep = new Set(kept);
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || !el.closest('#app, #toasts') || el.closest('bdi, [dir], [lang="en"], script, style, .sr-only, [hidden]')) continue;
      if (!el.getClientRects().length) continue;
      const own = n.data.replace(/[\u2066\u2067\u2068][^\u2069]*\u2069/g, ' ');
      for (const w of own.match(/[A-Za-z][A-Za-z0-9]*/g) || []) if (!keep.has(w)) out.push(`“${w}” in ${el.tagName.toLowerCase()}.${[...el.classList].join('.')} “${n.data.trim().slice(0, 40)}”`);
    }
    for (const el of document.querySelectorAll('#app [aria-label], #app [title], #app [placeholder]')) {
      if (el.closest('[lang="en"]')) continue;
      for (const name of ['aria-label', 'title', 'placeholder']) {
        const v = (el.getAttribute(name) || '').replace(/[\u2066\u2067\u2068][^\u2069]*\u2069/g, ' ');
        if (/[\u0600-\u06FF]/.test(v) || !v.trim()) continue;
        const words = (v.match(/[A-Za-z][A-Za-z0-9]*/g) || []).filter((w) => !keep.has(w));
        if (words.length && name === 'aria-label') out.push(`${name} “${v.slice(0, 40)}” on ${el.tagName.toLowerCase()}`);
      }
    }
    return out;
  }, [...LATIN_KEPT]);
}

// Strips are one line at the window's width: no wrapped or cut text.
export function stripProblems(page) {
  return page.evaluate(() => [...document.querySelectorAll('.strip')].flatMap((s) => {
    const text = s.querySelector('.strip-text') || s;
    const out = [];
    const lines = new Set();
    const r = document.createRange();
    r.selectNodeContents(text);
    for (const rect of r.getClientRects()) if (rect.width > 0) lines.add(Math.round(rect.top + rect.height / 2));
    const tops = [...lines].sort((a, b) => a - b);
    if (tops.length && tops[tops.length - 1] - tops[0] > 12) out.push(`strip “${s.innerText.slice(0, 40)}”: more than one line`);
    if (text.scrollWidth > text.clientWidth + 1) out.push(`strip “${s.innerText.slice(0, 40)}”: text cut`);
    return out;
  }));
}

// ---------- waits for the shell's own events ----------

// Waits until the page shows a screen: the shell draws one only once it knows its route (an empty
// route is first sent on to the start route), and marks it with the screen's name.
export const screenDrawn = (page) => page.waitForSelector('#app[data-view], #view[data-view]', { state: 'attached' });

// Sets the fragment and waits until the page has handled it: the shell's own handler, added as
// the page started, runs before the one added here, so the route's screen is drawn (or the route
// sent on) by then. A fragment already current changes nothing and is not waited for.
export async function routeTo(page, hash) {
  await screenDrawn(page);
  await page.evaluate((h) => new Promise((resolve) => {
    if (location.hash === h) {
      resolve();
      return;
    }
    window.addEventListener('hashchange', () => resolve(), { once: true });
    location.hash = h;
  }), hash);
}

// Runs `act` (a key, a click) and waits until the route change it makes has been handled, as
// routeTo does; what route that was is the test's to check.
export async function routeChangedBy(page, act) {
  await page.evaluate(() => {
    window.__routeHandled = false;
    window.addEventListener('hashchange', () => { window.__routeHandled = true; }, { once: true });
  });
  await act();
  await page.waitForFunction(() => window.__routeHandled === true);
}

// Counts the state events (ql://state) the page has handled, in window.__statesSeen, and answers
// the count so far: the shell's handler, added as the page started, has run on an event before
// this count moves. Wait for a later one with statesSeenAfter.
export async function countStates(page) {
  return page.evaluate(async () => {
    if (window.__statesSeen === undefined) {
      window.__statesSeen = 0;
      const bridge = await import('/js/bridge.js');
      await bridge.listen('ql://state', () => { window.__statesSeen += 1; });
    }
    return window.__statesSeen;
  });
}

export const statesSeenAfter = (page, n) => page.waitForFunction((k) => window.__statesSeen > k, n);

// Waits until no part of the screen still says it is loading (a list the back end has not
// answered yet is marked aria-busy until it has).
export const nothingLoading = (page) => page.waitForFunction(() => !document.querySelector('#app [aria-busy="true"]'));

// Waits until the fonts the screen uses have loaded: text measured before then is measured in
// the fallback face. Lays the page out first, so that every face it needs has been asked for.
export const fontsLoaded = (page) => page.evaluate(async () => {
  document.body.getBoundingClientRect();
  await document.fonts.ready;
});
