// The ring page in Chromium: every card and the announcement in both languages and themes,
// the answers it sends through the bridge, the countdown on a frozen clock, and the sound
// rules. Screenshots go to artifacts/screenshots/ring-*.png.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from './serve.mjs';
import { CHROMIUM, patient, CASES_AT_ONCE, PATIENCE } from './browser.mjs';

const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SHOTS = path.join(REPO, 'artifacts/screenshots');
const haveBrowser = fs.existsSync(CHROMIUM);
const skipAll = !haveBrowser && process.env.QL_ALLOW_NO_BROWSER === '1';

let chromium;
let browser;
let srv;
let en;
let ur;

const SIZES = { class: [440, 286], admin_call: [440, 318], alert: [440, 250], emergency: [1280, 800] };

before(async () => {
  if (skipAll) return;
  if (!haveBrowser) throw new Error(`${CHROMIUM} is missing (set QL_ALLOW_NO_BROWSER=1 to skip the browser tests)`);
  ({ chromium } = await import('playwright-core'));
  ({ en, ur } = await import('../../ui/js/i18n.js'));
  srv = await startServer();
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (srv) await srv.close();
});

const url = (u) => `https://app.quillora.example${u}`;

function payload(type, extra = {}) {
  const base = { type, title: 'Algebra 7B', subtitle: 'Ms Rao · Grade 7 · 4:30 PM', joinUrl: url('/classroom/5'), timeoutSec: 30, recordingNotice: false, silent: false };
  if (type === 'admin_call') Object.assign(base, { title: 'Front office', callerName: 'Hina Qureshi', subtitle: 'About the fee plan', timeoutSec: 45, recordingNotice: true, callId: 7 });
  if (type === 'alert') Object.assign(base, { title: 'Phone number shared', subtitle: 'In class chat', timeoutSec: 60, action: 'open' });
  if (type === 'emergency') Object.assign(base, { title: 'Academy closed today', subtitle: 'Heavy rain.\nAll classes are cancelled.', timeoutSec: 0, key: '0A1B2C3D-4E5F-6789-ABCD-EF0123456789' });
  if (type === 'class') base.action = 'join';
  return { ...base, ...extra };
}

// Opens ring.html. With `native`, a recording bridge stands in for the program: the payload and
// the preferences arrive as the window's start script sets them, and every call is kept.
// `clock`: the page's clock stands still (its countdown too), for a case that acts on the card
// and must not find that a loaded machine let the countdown answer first.
// Answers once the card is drawn and its fonts are in; `card: false` for a page that draws none.
let shared = null;

async function open({ query = '', size = [440, 286], native = null, clock = false, colorScheme = 'light', script = null, scriptArg = undefined, setup = null, card = true, waitUntil = 'load' } = {}) {
  // A frozen clock belongs to a context of its own; everything else shares one.
  let ctx;
  if (clock) {
    ctx = await browser.newContext({ viewport: { width: size[0], height: size[1] } });
  } else {
    // One context for every case, made by the first that asks (cases run at once).
    shared ??= browser.newContext();
    ctx = await shared;
  }
  const page = patient(await ctx.newPage());
  await page.setViewportSize({ width: size[0], height: size[1] });
  await page.emulateMedia({ colorScheme });
  const problems = [];
  const sounds = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('request', (r) => { if (r.url().includes('/sounds/')) sounds.push(new URL(r.url()).pathname); });
  const outcomes = [];
  page.on('console', (m) => { if (m.type() === 'info' && m.text().startsWith('ring_action ')) outcomes.push(JSON.parse(m.text().slice(12))); });
  if (clock) {
    // Installed ten minutes before the moment it stops at: the clock runs meanwhile, and a loaded
    // machine once took over a second between the two calls ("cannot fast-forward to the past").
    const at = Date.parse('2026-03-02T10:00:00Z');
    await page.clock.install({ time: at - 599_000 });
    await page.clock.pauseAt(at + 1000);
  }
  await page.addInitScript(() => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  if (script) await page.addInitScript(script, scriptArg);
  if (native) {
    await page.addInitScript((n) => {
      window.__calls = [];
      if (n.payload !== undefined) window.__QL_RING_PAYLOAD__ = n.payload;
      if (n.prefs) window.__QL_RING_PREFS__ = n.prefs;
      window.__QL_IPC__ = Object.freeze({
        invoke(command, args) {
          window.__calls.push({ command, args });
          if (command === 'ring_payload') return Promise.resolve(n.answer ?? null);
          return Promise.resolve(null);
        },
        listen() { return () => {}; },
      });
    }, native);
  }
  if (setup) await setup(page);
  await page.goto(`${srv.url}/ring.html${query}`, { waitUntil });
  if (card) {
    await page.waitForFunction(() => document.getElementById('ring')?.firstChild);
    await page.evaluate(() => document.fonts.ready);
  }
  const calls = () => page.evaluate(() => window.__calls);
  return { page, problems, sounds, outcomes, calls, close: () => (clock ? ctx.close() : page.close()) };
}

async function assertClean({ page, problems }, label) {
  assert.deepEqual(await page.evaluate(() => window.__csp), [], `${label}: policy violations`);
  assert.deepEqual(problems, [], `${label}: console errors`);
  const text = await page.evaluate(() => document.body.innerText);
  assert.ok(!/\bundefined\b|\bNaN\b|\[object Object\]|\bring_[a-z_]+\b/.test(text), `${label}: broken text: ${text}`);
}

// Nothing that carries text may be cut off at the top or bottom (Nastaliq needs tall lines), and
// the card's parts must stay inside the window.
async function assertNothingClipped(page, label) {
  const bad = await page.evaluate(() => {
    const out = [];
    const win = { w: innerWidth, h: innerHeight };
    for (const el of document.querySelectorAll('#r-title, #r-sub, .rb, .r-tog, .r-chip, .r-note, .r-foot span, .em-from')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      if (el.scrollHeight > el.clientHeight + 1) out.push(`${el.className || el.id} cut vertically (${el.scrollHeight} > ${el.clientHeight})`);
      if (r.bottom > win.h + 0.5 || r.top < -0.5 || r.right > win.w + 0.5 || r.left < -0.5) out.push(`${el.className || el.id} outside the window`);
    }
    return out;
  });
  assert.deepEqual(bad, [], `${label}: clipped`);
}

// The bridge calls once `n` of them have come, and a moment more, in which a second answer that
// must not come would show itself.
async function callsOnce(s, n = 1) {
  if (n > 0) await s.page.waitForFunction((k) => window.__calls.length >= k, n);
  await s.page.waitForTimeout(50);
  return s.calls();
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

describe('ring page', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('every kind of ring in both languages and themes', async () => {
    for (const type of ['class', 'admin_call', 'alert', 'emergency']) {
      for (const lang of ['en', 'ur']) {
        for (const theme of ['light', 'dark']) {
          const label = `${type} ${lang} ${theme}`;
          const s = await open({ query: `?type=${type}&lang=${lang}&theme=${theme}&mute=1`, size: SIZES[type], colorScheme: theme });
          const { page } = s;
          const T = lang === 'ur' ? ur : en;
          assert.equal(await page.evaluate(() => document.documentElement.dir), lang === 'ur' ? 'rtl' : 'ltr', label);
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme, label);
          const btns = await texts(page, '.r-btns .rb');
          const want = {
            class: [T.ring_decline, T.ring_join],
            admin_call: [T.ring_decline, T.ring_audio, T.ring_video],
            alert: [T.ring_dismiss, T.ring_web, T.ring_app],
            emergency: [T.ring_details, T.ring_ack],
          }[type];
          assert.deepEqual(btns, want, `${label}: buttons`);
          const focused = await page.evaluate(() => document.activeElement?.dataset.act ?? null);
          assert.equal(focused, { class: 'join', admin_call: 'accept_video', alert: 'open_app', emergency: 'ack' }[type], `${label}: first focus`);
          if (type === 'emergency') {
            assert.deepEqual(await texts(page, '.r-chip'), [T.ring_emergency], label);
            assert.deepEqual(await texts(page, '.em-from'), [T.ring_from_academy], label);
            assert.equal(await page.evaluate(() => document.body.classList.contains('em-body')), true);
          } else {
            const cd = await texts(page, '#cd');
            assert.match(cd[0], /\d/, `${label}: countdown`);
            if (lang === 'ur') assert.ok(cd[0].includes('سیکنڈ'), `${label}: countdown in Urdu`);
          }
          if (type === 'class') assert.deepEqual(await texts(page, '.r-tog'), [T.ring_cam, T.ring_check], label);
          if (type === 'admin_call') assert.deepEqual(await texts(page, '.r-note'), [T.ring_recorded], label);
          await assertClean(s, label);
          await assertNothingClipped(page, label);
          await page.screenshot({ path: path.join(SHOTS, `ring-${type}-${lang}-${theme}.png`) });
          await s.close();
        }
      }
    }
  });

  test('each button sends its outcome once, with the camera choice', async () => {
    const cases = [
      // [type, clicks before, button, expected args]
      ['class', [], 'join', { outcome: 'join', camera: true }],
      ['class', ['[data-tog]'], 'join', { outcome: 'join', camera: false }],
      ['class', ['[data-tog]', '[data-tog]'], 'join', { outcome: 'join', camera: true }],
      ['class', [], 'device_check', { outcome: 'device_check', camera: true }],
      ['class', [], 'decline', { outcome: 'decline', camera: true }],
      ['admin_call', [], 'accept_audio', { outcome: 'accept_audio', camera: true }],
      ['admin_call', [], 'accept_video', { outcome: 'accept_video', camera: true }],
      ['admin_call', [], 'decline', { outcome: 'decline', camera: true }],
      ['alert', [], 'dismiss', { outcome: 'dismiss', camera: true }],
      ['alert', [], 'open_web', { outcome: 'open_web', camera: true }],
      ['alert', [], 'open_app', { outcome: 'open_app', camera: true }],
      ['emergency', [], 'ack', { outcome: 'ack', camera: true }],
      ['emergency', [], 'open_app', { outcome: 'open_app', camera: true }],
    ];
    for (const [type, before, act, want] of cases) {
      const label = `${type} ${before.join('+')} ${act}`;
      const s = await open({ size: SIZES[type], native: { payload: payload(type), prefs: { lang: 'en', theme: 'light', style: 'soft', softPalette: 'sand', volume: 40 } }, query: '?mute=1', clock: true });
      for (const sel of before) await s.page.click(sel);
      await s.page.click(`.r-btns [data-act="${act}"], .r-body [data-act="${act}"]`);
      await s.page.click(`[data-act]`).catch(() => {});
      await s.page.keyboard.press('Escape');
      const calls = await callsOnce(s);
      assert.deepEqual(calls, [{ command: 'ring_action', args: want }], label);
      await assertClean(s, label);
      await s.close();
    }
  });

  // Cards as the program builds them for each role (tests/ui/data/ring-role-cards.json, which a
  // unit test holds to the program's own cards: the Urdu title led by its right-to-left mark, each
  // inserted name and time isolated): long class names that once lost the Urdu title's verb, the
  // parent's class time behind an ellipsis, and badge letters taken from the title's sentence.
  test('every role\'s card shows its whole title, its class time and the name\'s own initials', async () => {
    const cards = JSON.parse(fs.readFileSync(path.join(REPO, 'tests/ui/data/ring-role-cards.json'), 'utf8'));
    const initials = { student: 'MR', parent: 'MR', teacher: 'AA', 'teacher, Urdu class name': 'ا\u200cا' };
    assert.deepEqual(cards.map((c) => c.role), Object.keys(initials));
    for (const c of cards) {
      for (const lang of ['en', 'ur']) {
        const role = c.role;
        const label = `${role} ${lang}`;
        const { note, ...fields } = c.cards[lang];
        const time = lang === 'ur' ? `\u2068${c.start.ur}\u2069` : c.start.en;
        const p = payload('class', { ...fields, action: c.action, note });
        const prefs = { lang, theme: 'light', style: 'soft', softPalette: 'sand', volume: 40 };
        const s = await open({ size: SIZES.class, native: { payload: p, prefs }, query: '?mute=1' });
        await s.page.evaluate(() => document.fonts.ready);
        const seen = await s.page.evaluate(() => {
          const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
          const card = document.getElementById('ring').getBoundingClientRect();
          const title = document.getElementById('r-title');
          const range = document.createRange();
          range.selectNodeContents(title);
          const titleBox = title.getBoundingClientRect();
          const titleWhole = [...range.getClientRects()].every((r) => inside(r, titleBox) && inside(r, card));
          const time = document.querySelector('#r-sub .r-sub-time');
          const sub = document.getElementById('r-sub').getBoundingClientRect();
          const timeWhole = !!time && time.scrollWidth <= time.clientWidth + 0.5 && inside(time.getBoundingClientRect(), sub);
          const buttonsInCard = [...document.querySelectorAll('.rb, .r-tog, .r-foot span')].every((b) => inside(b.getBoundingClientRect(), card));
          // The direction the title's line takes from its own text (the program leads an Urdu
          // title with a right-to-left mark: a Latin name first would make it left to right).
          const dir = getComputedStyle(title.querySelector('bdi')).direction;
          return { title: title.textContent, titleWhole, time: time ? time.textContent : null, timeWhole, buttonsInCard, badge: document.querySelector('.r-badge').textContent, dir };
        });
        assert.equal(seen.dir, lang === 'ur' ? 'rtl' : 'ltr', `${label}: “${seen.title}” is laid out in the card's direction`);
        assert.equal(seen.title, p.title, `${label}: title text`);
        assert.ok(seen.titleWhole, `${label}: the whole title is on the card`);
        assert.equal(seen.time, time, `${label}: the class time is its own part`);
        assert.ok(seen.timeWhole, `${label}: the class time is never cut`);
        assert.ok(seen.buttonsInCard, `${label}: buttons, toggles and footer stay on the card`);
        assert.equal(seen.badge, initials[role], `${label}: badge letters`);
        await assertNothingClipped(s.page, label);
        await assertClean(s, label);
        await s.page.screenshot({ path: path.join(SHOTS, `ring-role-${role.replace(/,? /g, '-')}-${lang}.png`) });
        await s.close();
      }
    }
  });

  // The page's own example is the card a real ring gives the role asked for: the teacher's name
  // on the sub-line and the teacher's letters on the badge, for a teacher too; the example call
  // is named by its caller and is about nobody, whoever answers it.
  test('the example class card follows the role and its badge the name it shows', async () => {
    const cases = [
      ['student', 'rc_is_starting', 'ring_join', { en: 'AS', ur: 'ع\u200cص' }],
      ['parent', 'rc_child_starting', 'ring_watch', { en: 'AS', ur: 'ع\u200cص' }],
      ['teacher', 'rc_time_to_start', 'ring_start', { en: 'AS', ur: 'ع\u200cص' }],
    ];
    for (const lang of ['en', 'ur']) {
      const T = lang === 'ur' ? ur : en;
      for (const [role, titleKey, button, badge] of cases) {
        const label = `${role} ${lang}`;
        const s = await open({ query: `?type=class&role=${role}&lang=${lang}&mute=1`, size: SIZES.class });
        const title = (await texts(s.page, '#r-title'))[0].replace(/[\u2068\u2069]/g, '');
        const [before] = T[titleKey].split('{');
        assert.ok(title.startsWith(before), `${label}: ${title}`);
        assert.equal((await texts(s.page, '.r-badge'))[0], badge[lang], `${label}: badge`);
        const shown = await texts(s.page, '#r-sub');
        assert.ok(shown[0].includes(T.ex_ring_teacher), `${label}: the teacher's name is on the card`);
        assert.ok((await texts(s.page, '.r-btns .rb')).includes(T[button]), `${label}: ${T[button]}`);
        await assertClean(s, label);
        if (role === 'teacher') await s.page.screenshot({ path: path.join(SHOTS, `ring-example-teacher-${lang}.png`) });
        await s.close();
        const call = await open({ query: `?type=admin_call&role=${role}&lang=${lang}&mute=1`, size: SIZES.admin_call });
        assert.deepEqual(await texts(call.page, '#r-title'), [T.ex_call_title], `${label}: the call names its caller`);
        assert.deepEqual(await texts(call.page, '#r-sub'), [T.rc_audio_call], `${label}: the call is about nobody`);
        await assertClean(call, `${label} call`);
        await call.close();
      }
    }
  });

  // A test ring (the introduction's, the settings') must not take the person to the academy:
  // its card says where the answer would have gone, then sends it (the program opens nothing
  // for an example) on a second press or after a short pause; an answer that opens nothing
  // goes at once.
  test('a test ring shows what its answer would open instead of opening it', async () => {
    const cases = [
      ['class', 'join', 'example_opens', '/student'],
      ['admin_call', 'accept_video', 'example_opens', '/parent-calls'],
      ['alert', 'open_web', 'example_opens_web', '/admin'],
      ['emergency', 'open_app', 'example_opens', '/notifications'],
    ];
    for (const lang of ['en', 'ur']) {
      const T = lang === 'ur' ? ur : en;
      for (const [type, act, key, where] of cases) {
        for (const finish of ['press', 'pause']) {
          const label = `${type} ${act} ${lang} ${finish}`;
          const p = payload(type, { example: true, joinUrl: url(where), key: undefined, callId: undefined });
          const prefs = { lang, theme: 'light', style: 'soft', softPalette: 'sand', volume: 40 };
          const s = await open({ size: SIZES[type], native: { payload: p, prefs }, query: '?mute=1', clock: true });
          await s.page.click(`[data-act="${act}"]`);
          assert.deepEqual(await s.calls(), [], `${label}: nothing sent yet`);
          const said = (await texts(s.page, '.r-example'))[0].replace(/[\u2068\u2069]/g, '');
          assert.equal(said, T[key].replace('{page}', `app.quillora.example${where}`), label);
          if (finish === 'press') await s.page.click(`[data-act="${act}"]`);
          else await s.page.clock.runFor(4000);
          assert.deepEqual((await callsOnce(s)).map((c) => c.args.outcome), [act], label);
          await assertClean(s, label);
          if (finish === 'press') await assertNothingClipped(s.page, label);
          await s.close();
        }
      }
    }
    const s = await open({ size: SIZES.class, native: { payload: payload('class', { example: true }) }, query: '?mute=1' });
    await s.page.click('[data-act="decline"]');
    assert.deepEqual((await callsOnce(s)).map((c) => c.args.outcome), ['decline'], 'declining a test ring');
    await s.close();
  });

  test('offline, a class ring cannot join (as on home) but can still be declined', async () => {
    for (const [lang, offline] of [['en', true], ['ur', true], ['en', false]]) {
      const label = `${lang} offline=${offline}`;
      const prefs = { lang, theme: 'light', style: 'soft', softPalette: 'sand', volume: 40, offline };
      const s = await open({ size: SIZES.class, native: { payload: payload('class'), prefs }, query: '?mute=1', clock: true });
      const join = await s.page.evaluate(() => {
        const b = document.querySelector('.r-btns [data-act="join"]');
        return { disabled: b.disabled, title: b.title };
      });
      assert.equal(join.disabled, offline, label);
      assert.equal(join.title, offline ? (lang === 'ur' ? ur : en).offline_disabled : '', label);
      await s.page.click('.r-btns [data-act="join"]', { force: true }).catch(() => {});
      assert.deepEqual((await callsOnce(s, offline ? 0 : 1)).map((c) => c.args.outcome), offline ? [] : ['join'], label);
      if (offline) {
        await s.page.click('.r-btns [data-act="decline"]');
        assert.deepEqual((await callsOnce(s)).map((c) => c.args.outcome), ['decline'], label);
      }
      await assertClean(s, label);
      await s.close();
    }
  });

  test('Escape declines a call or class, dismisses an alert, and leaves an announcement', async () => {
    const cases = [['class', 'decline'], ['admin_call', 'decline'], ['alert', 'dismiss'], ['emergency', null]];
    for (const [type, outcome] of cases) {
      const s = await open({ size: SIZES[type], native: { payload: payload(type) }, query: '?mute=1', clock: true });
      await s.page.keyboard.press('Escape');
      const calls = await callsOnce(s, outcome ? 1 : 0);
      assert.deepEqual(calls.map((c) => c.args.outcome), outcome ? [outcome] : [], type);
      await s.close();
    }
  });

  test('the camera toggle keeps the keyboard focus when the card is drawn again', async () => {
    const s = await open({ native: { payload: payload('class') }, query: '?mute=1', clock: true });
    const { page } = s;
    const focused = () => page.evaluate(() => {
      const a = document.activeElement;
      return a && a.matches('[data-tog]') ? `toggle ${a.getAttribute('aria-pressed')}` : a && a.dataset.act ? a.dataset.act : 'none';
    });
    assert.equal(await focused(), 'join', 'the card opens with Join focused');
    await page.focus('[data-tog]');
    for (const pressed of ['false', 'true', 'false']) {
      await page.keyboard.press('Space');
      // The card is drawn again with the toggle's new state.
      await page.waitForSelector(`[data-tog][aria-pressed="${pressed}"]`);
      assert.equal(await focused(), `toggle ${pressed}`, 'Space on the toggle leaves the focus on it');
    }
    assert.deepEqual(await s.calls(), [], 'toggling never answers the ring');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'device_check');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');  // back on the toggle: camera on again
    await page.waitForSelector('[data-tog][aria-pressed="true"]');
    assert.equal(await focused(), 'toggle true');
    await page.click('[data-act="join"]');
    assert.deepEqual(await s.calls(), [{ command: 'ring_action', args: { outcome: 'join', camera: true } }]);
    await s.close();
  });

  test('the sound starts only after the program says the card can be seen, asked once a frame showed it', async () => {
    // The engine's first contentful paint is not always reported for a card that fades in (the
    // announcement often had none at all), so the page is watched frame by frame instead: each
    // animation frame notes how opaque the card is. The page tells the program it has drawn
    // (ql_drawn) only in a frame that began with the card at least half visible; the program puts
    // the window on the screen and answers 'ql-shown' once it can be seen, and only then may
    // play() come: frames presented before that are not on the screen yet. The page's five-second
    // fallback (for a page that paints no frames) is held back, so the sound can only have come
    // from the program's word. How soon it plays is a figure of bench/ring_latency.sh.
    for (const type of ['class', 'admin_call', 'alert', 'emergency']) {
      const s = await open({
        size: type === 'emergency' ? [800, 600] : SIZES[type],
        native: { payload: payload(type), prefs: { lang: 'en', theme: 'light', style: 'soft', softPalette: 'sand', volume: 40 } },
        script: () => {
          window.__frames = [];
          window.__heldBack = [];
          const setTimer = window.setTimeout;
          window.setTimeout = function heldBack(fn, ms, ...rest) {
            if (ms >= 5000) {
              window.__heldBack.push(ms);
              return setTimer(() => {}, 0);
            }
            return setTimer(fn, ms, ...rest);
          };
          const opacity = () => {
            const card = document.getElementById('ring');
            return card && card.firstChild ? Number(getComputedStyle(card).opacity) : 0;
          };
          const note = () => {
            window.__frames.push({ t: performance.now(), o: opacity() });
            if (window.__playAt === undefined) requestAnimationFrame(note);
          };
          requestAnimationFrame(note);
          window.webkit = { messageHandlers: { ql_drawn: { postMessage() {
            if (window.__drawn === undefined) window.__drawn = { t: performance.now(), o: opacity() };
          } } } };
          const play = HTMLMediaElement.prototype.play;
          HTMLMediaElement.prototype.play = function patched() {
            window.__playAt = performance.now();
            return play.call(this);
          };
        },
      });
      await s.page.waitForFunction(() => window.__drawn !== undefined);
      // Frames go on after the page said it has drawn; the sound still waits for the program.
      await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
      const early = await s.page.evaluate(() => window.__playAt);
      assert.equal(early, undefined, `${type}: play() came before the program said the card can be seen`);
      await s.page.evaluate(() => {
        window.__shownAt = performance.now();
        window.dispatchEvent(new Event('ql-shown'));
      });
      await s.page.waitForFunction(() => window.__playAt !== undefined);
      const got = await s.page.evaluate(() => ({ playAt: window.__playAt, shownAt: window.__shownAt, drawn: window.__drawn, heldBack: window.__heldBack }));
      assert.ok(got.heldBack.includes(5000), `${type}: the five-second fallback was set, and held back (${got.heldBack})`);
      assert.ok(got.drawn.o >= 0.5, `${type}: the page said it has drawn with the card at opacity ${got.drawn.o}`);
      if (type !== 'emergency') {
        // Its window reaches the screen only once it is drawn: no way in to cut short there.
        const cardAnimation = await s.page.evaluate(() => getComputedStyle(document.querySelector('.ring')).animationName);
        assert.equal(got.drawn.o, 1, `${type}: the card is whole in the first frame the program hears of`);
        assert.equal(cardAnimation, 'none', `${type}: no way in of its own`);
      }
      assert.ok(got.playAt >= got.shownAt, `${type}: play() at ${got.playAt.toFixed(0)} ms, the card seen at ${got.shownAt.toFixed(0)} ms`);
      await s.close();
    }
  });

  test('the page says it has drawn only once its fonts and its mark are in', async () => {
    // The program lays a picture of the page, taken when it says it has drawn, over the card's
    // window until the page draws there: a stand-in font or a missing mark in that picture would
    // show, and then change in front of the person. The fonts and the marks are held back here
    // until the test lets them go, as a busy page process holds them; the page's frames run on its
    // clock, which stands still but for the half second let through (its wait for a face that
    // never comes is a second).
    const holding = (page) => {
      const held = [];
      let free = false;
      const release = () => {
        free = true;
        for (const route of held.splice(0)) route.continue();
      };
      const hang = page.route(/\/(fonts\/.*\.woff2|img\/mark.*\.svg)$/, (route) => (free ? route.continue() : held.push(route)));
      return { held, release, ready: hang };
    };
    const watchDrawn = () => {
      window.webkit = { messageHandlers: { ql_drawn: { postMessage() {
        if (window.__drawn !== undefined) return;
        const marks = [...document.querySelectorAll('#ring img')];
        window.__drawn = { fonts: document.fonts.status, marks: marks.length, marksIn: marks.filter((i) => i.complete && i.naturalWidth > 0).length };
      } } } };
    };
    const cases = [['class', 'en', false], ['class', 'ur', true], ['admin_call', 'ur', false]];
    await Promise.all(cases.map(async ([type, lang, held]) => {
      const label = `${type} ${lang}${held ? ' built ahead' : ''}`;
      let gate;
      const s = await open({
        size: SIZES[type],
        clock: true,
        card: false,
        waitUntil: 'domcontentloaded',
        setup: async (page) => { gate = holding(page); await gate.ready; },
        native: { payload: payload(type), prefs: { lang, theme: 'dark', style: 'soft', softPalette: 'sand', volume: 40 } },
        script: (ahead) => {
          if (ahead) window.__QL_RING_HELD__ = true;
        },
        scriptArg: held,
      });
      await s.page.evaluate(watchDrawn);
      const { page } = s;
      await page.waitForFunction(() => document.getElementById('ring')?.firstChild);
      await page.clock.runFor(500);
      assert.equal(await page.evaluate(() => window.__drawn), undefined, `${label}: told drawn before its fonts and mark came`);
      gate.release();
      await page.waitForFunction(() => document.fonts.status === 'loaded' && [...document.querySelectorAll('#ring img')].every((i) => i.complete));
      await page.clock.runFor(100);
      const got = await page.evaluate(() => window.__drawn);
      assert.ok(got, `${label}: told drawn once they came`);
      assert.equal(got.fonts, 'loaded', `${label}: told drawn with its fonts ${got.fonts}`);
      assert.ok(got.marks >= 1 && got.marksIn === got.marks, `${label}: told drawn with ${got.marksIn} of ${got.marks} marks in`);
      await s.close();
    }));

    // A face that never comes (its load hangs) does not keep the card from ringing.
    let gate;
    const s = await open({
      clock: true,
      card: false,
      waitUntil: 'domcontentloaded',
      setup: async (page) => { gate = holding(page); await gate.ready; },
      native: { payload: payload('class'), prefs: { lang: 'en', theme: 'light', style: 'soft', softPalette: 'sand', volume: 40 } },
    });
    await s.page.evaluate(watchDrawn);
    await s.page.waitForFunction(() => document.getElementById('ring')?.firstChild);
    await s.page.clock.runFor(500);
    assert.equal(await s.page.evaluate(() => window.__drawn), undefined, 'not told drawn within the wait for the face');
    await s.page.clock.runFor(1000);
    const got = await s.page.evaluate(() => window.__drawn);
    assert.ok(got && got.fonts === 'loading', `told drawn while the face still hangs: ${JSON.stringify(got)}`);
    for (const route of gate.held.splice(0)) await route.abort();
    await s.close();
  });

  test('the chime the program hands over at the start is the one played, loaded before the card is shown', async () => {
    // As the program starts a card: the chime's bytes and ring-chime.js run at the document's
    // start. A module of the card is held back, as a busy machine holds it: the chime must not
    // wait for it, and play() must find the element already loading rather than start it then.
    // (How far the loading has come by then is the machine's speed: bench/ring_latency.sh.)
    const chimeStart = fs.readFileSync(path.join(REPO, 'ui/js/ring-chime.js'), 'utf8');
    const handOver = (name) => async (page) => {
      const data = fs.readFileSync(path.join(REPO, `ui/sounds/${name}.flac`)).toString('base64');
      await page.addInitScript(`window.__QL_RING_CHIME__ = ${JSON.stringify({ data, name })};\n${chimeStart}
        window.__startEl = window.__QL_RING_CHIME__ && window.__QL_RING_CHIME__.element;
        if (window.__startEl) window.__startEl.addEventListener('loadstart', () => { window.__loading = true; }, { once: true });`);
      await page.route('**/js/i18n.js', async (route) => {
        await new Promise((r) => setTimeout(r, 600));
        await route.continue();
      });
    };
    const watchPlay = () => {
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function patched() {
        window.__played = { loading: window.__loading === true, fromStart: this === window.__startEl, src: this.src.slice(0, 5) };
        return play.call(this);
      };
    };
    const native = { payload: payload('class'), prefs: { lang: 'en', theme: 'light', style: 'soft', softPalette: 'sand', volume: 40 } };
    const s = await open({ native, script: watchPlay, setup: handOver('ringtone') });
    await s.page.waitForFunction(() => window.__played !== undefined);
    assert.deepEqual(await s.page.evaluate(() => window.__played), { loading: true, fromStart: true, src: 'blob:' });
    assert.deepEqual(s.sounds, [], 'nothing fetched: the chime came with the start');
    assert.equal(await s.page.evaluate(() => document.querySelectorAll('audio').length), 1, 'one element, in the document');
    assert.equal(await s.page.evaluate(() => document.querySelector('audio').volume), 0.4);
    await s.close();

    // A chime that is not the card's is let go, and the card fetches its own.
    const other = await open({ native, script: watchPlay, setup: handOver('ring-calm') });
    await other.page.waitForFunction(() => window.__played !== undefined);
    assert.equal(await other.page.evaluate(() => window.__played.fromStart), false);
    assert.equal(await other.page.evaluate(() => window.__startEl.getAttribute('src')), null, 'the other chime is let go');
    assert.deepEqual(other.sounds, ['/sounds/ringtone.flac']);
    await other.close();

    // A chime whose sound went before it was heard (its object address let go, as when the
    // engine's network process that held it is replaced): the card loads its own and plays that.
    const lost = await open({ native, script: watchPlay, setup: async (page) => {
      await handOver('ringtone')(page);
      await page.addInitScript(() => URL.revokeObjectURL(window.__QL_RING_CHIME__.url));
    } });
    await lost.page.waitForFunction(() => window.__played !== undefined && !window.__played.fromStart);
    assert.deepEqual(lost.sounds, ['/sounds/ringtone.flac']);
    await lost.page.waitForFunction(() => document.querySelector('audio') && !document.querySelector('audio').paused);
    assert.equal(await lost.page.evaluate(() => document.querySelectorAll('audio').length), 1, 'only the playing element stays');
    await lost.close();

    // A chime that fails while it plays (its source gone from under it): let go at once, and the
    // card loads its own and rings on.
    const failing = await open({ native, script: watchPlay, setup: handOver('ringtone') });
    await failing.page.waitForFunction(() => document.querySelector('audio') && !document.querySelector('audio').paused);
    await failing.page.evaluate(() => {
      window.__first = document.querySelector('audio');
      const gone = URL.createObjectURL(new Blob(['not a sound']));
      URL.revokeObjectURL(gone);
      window.__first.src = gone;
    });
    await failing.page.waitForFunction(() => {
      const a = document.querySelector('audio');
      return a && a !== window.__first && !a.paused;
    });
    assert.deepEqual(failing.sounds, ['/sounds/ringtone.flac']);
    assert.equal(await failing.page.evaluate(() => document.querySelectorAll('audio').length), 1, 'only the playing element stays');
    await failing.close();
  });

  test('the countdown starts from the clamped timeout and ends in one timeout', async () => {
    const cases = [
      // [type, timeoutSec, first number shown, outcome]
      ['class', 0, 30, 'timeout'],
      ['class', 3, 5, 'timeout'],
      ['class', 200, 120, 'timeout'],
      ['admin_call', 45, 45, 'timeout'],
      ['alert', 10, 10, 'dismiss'],
    ];
    for (const [type, timeoutSec, first, outcome] of cases) {
      const label = `${type} ${timeoutSec}`;
      const s = await open({ size: SIZES[type], clock: true, native: { payload: payload(type, { timeoutSec }) }, query: '?mute=1' });
      const { page } = s;
      assert.deepEqual(await texts(page, '#cd'), [`Closes in \u2068${first}\u2069s`], label);
      await page.clock.runFor(1000);
      assert.deepEqual(await texts(page, '#cd'), [`Closes in \u2068${first - 1}\u2069s`], label);
      assert.deepEqual(await s.calls(), [], `${label}: nothing before the end`);
      await page.clock.runFor((first - 2) * 1000);
      assert.deepEqual(await s.calls(), [], `${label}: one second left`);
      await page.clock.runFor(1000);
      assert.deepEqual((await s.calls()).map((c) => c.args.outcome), [outcome], label);
      assert.deepEqual(await texts(page, '#cd'), [`Closes in \u20680\u2069s`], label);
      await page.click('.r-btns .rb');
      await page.clock.runFor(5000);
      assert.equal((await s.calls()).length, 1, `${label}: after the timeout nothing more is sent`);
      await s.close();
    }
  });

  test('a card built ahead draws whole and waits, still and silent, until the program puts it up', async () => {
    // The program builds the card of the class that rings next, unseen, minutes ahead: it must
    // say it has drawn at once with the card whole (no way in to wait for), then neither count
    // down, nor answer, nor play, however long it waits; 'ql-go' starts its countdown and
    // 'ql-shown' its sound. It does not say it has drawn again from its window: that would take
    // the program's picture away before the page's own frame is there.
    const s = await open({
      clock: true,
      native: { payload: payload('class'), prefs: { lang: 'en', theme: 'light', style: 'soft', softPalette: 'sand', volume: 40 } },
      script: () => {
        window.__QL_RING_HELD__ = true;
        window.__drawnTold = [];
        window.webkit = { messageHandlers: { ql_drawn: { postMessage() {
          const card = document.getElementById('ring');
          window.__drawnTold.push(Number(getComputedStyle(card).opacity));
        } } } };
        const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function patched() {
          window.__played = true;
          return play.call(this);
        };
      },
    });
    const { page } = s;
    // The page's frames run on its clock, which stands still here: a few are let through.
    await page.clock.runFor(500);
    const look = () => page.evaluate(() => ({
      held: document.documentElement.hasAttribute('data-held'),
      still: document.documentElement.hasAttribute('data-still'),
      told: window.__drawnTold,
      played: window.__played === true,
      cardAnimation: getComputedStyle(document.querySelector('.ring')).animationName,
    }));
    const waiting = await look();
    assert.equal(waiting.held && waiting.still, true, 'held and still while it waits');
    assert.deepEqual(waiting.told, [1], 'told drawn once, with the card whole');
    await page.clock.runFor(10 * 60 * 1000);
    assert.deepEqual(await texts(page, '#cd'), ['Closes in \u206830\u2069s'], 'no countdown while it waits');
    assert.deepEqual(await s.calls(), [], 'nothing answered while it waits');
    assert.equal((await look()).played, false, 'no sound while it waits');

    await page.evaluate(() => { window.__qlGo = true; window.dispatchEvent(new Event('ql-go')); });
    const up = await look();
    assert.equal(up.still, false, 'its ringing marks move once it is up');
    assert.equal(up.cardAnimation, 'none', 'no way in of its own once it is up');
    await page.clock.runFor(1000);
    assert.deepEqual(await texts(page, '#cd'), ['Closes in \u206829\u2069s'], 'the countdown starts once it is up');
    await page.evaluate(() => window.dispatchEvent(new Event('ql-shown')));
    await page.clock.runFor(2000);
    // The chime is fetched once the card is up, in real time, which a busy machine stretches past
    // the page's own clock: waited for, however long that takes.
    const soundBy = Date.now() + PATIENCE;
    while (!(await look()).played && Date.now() < soundBy) await new Promise((r) => setTimeout(r, 50));
    assert.equal((await look()).played, true, 'its sound once it can be seen');
    assert.deepEqual((await look()).told, [1], 'never told drawn again');
    await s.close();
  });

  test('a window without a start script asks for its payload; none leaves it empty', async () => {
    const asked = await open({ native: { answer: payload('class', { title: 'Biology 9' }) }, query: '?mute=1' });
    assert.deepEqual((await asked.calls()).map((c) => c.command), ['ring_payload']);
    assert.deepEqual(await texts(asked.page, '#r-title'), ['Biology 9']);
    await asked.close();

    const none = await open({ native: { answer: null }, query: '?mute=1', card: false });
    await callsOnce(none);
    assert.equal(await none.page.evaluate(() => document.getElementById('ring').innerHTML), '');
    await none.close();
  });

  // A caller's name in the other script than the card's: the name and the line under it line up
  // beside the badge, on the card's side, and the name reads in its own direction.
  test('a name in either script sits beside the badge, in both languages and themes', async () => {
    const cases = [
      // card, caller name, sub-line (wider than the name, so the column is wider than the name)
      ['call, Latin name', 'admin_call', 'Hina Qureshi', 'About the fee plan for the next term'],
      ['call, Urdu name', 'admin_call', 'حنا قریشی', 'اگلی مدت کے فیس کے منصوبے کے بارے میں بات'],
      ['alert, Latin title', 'alert', 'Phone shared', 'In the class chat of Algebra 7B'],
    ];
    for (const [what, type, name, subtitle] of cases) {
      for (const lang of ['en', 'ur']) {
        for (const theme of ['light', 'dark']) {
          const label = `${what} ${lang} ${theme}`;
          const fields = type === 'admin_call' ? { callerName: name, subtitle } : { title: name, subtitle };
          const prefs = { lang, theme, style: 'soft', softPalette: 'sand', volume: 40 };
          const s = await open({ size: SIZES[type], native: { payload: payload(type, fields), prefs }, query: '?mute=1', colorScheme: theme });
          await s.page.evaluate(() => document.fonts.ready);
          const seen = await s.page.evaluate(() => {
            const rtl = document.documentElement.dir === 'rtl';
            const badge = document.querySelector('.r-badge').getBoundingClientRect();
            const gap = parseFloat(getComputedStyle(document.querySelector('.r-who')).columnGap);
            // How far the text's near end is from the badge.
            const away = (el) => {
              const r = document.createRange();
              r.selectNodeContents(el);
              const box = r.getBoundingClientRect();
              return Math.round(rtl ? badge.left - box.right : box.left - badge.right) - gap;
            };
            // The name's letters in their own order: its first letter is on the side its script starts.
            const title = document.querySelector('#r-title');
            const text = title.textContent;
            const node = title.querySelector('bdi')?.firstChild || title.firstChild;
            const at = (i) => {
              const r = document.createRange();
              r.setStart(node, i);
              r.setEnd(node, i + 1);
              return r.getBoundingClientRect().left;
            };
            const latin = /^[A-Za-z]/.test(text);
            const ownOrder = latin ? at(0) < at(text.length - 1) : at(0) > at(text.length - 1);
            return { title: away(title), sub: away(document.getElementById('r-sub')), ownOrder, text };
          });
          assert.equal(seen.text, name, label);
          assert.ok(seen.title <= 1, `${label}: the name is ${seen.title} px further from the badge than the gap`);
          assert.ok(seen.sub <= 1, `${label}: the line under it is ${seen.sub} px further from the badge than the gap`);
          assert.ok(seen.ownOrder, `${label}: the name reads in its own direction`);
          await assertNothingClipped(s.page, label);
          await assertClean(s, label);
          await s.page.screenshot({ path: path.join(SHOTS, `ring-name-${what.replace(/[^a-z]+/gi, '-').toLowerCase()}-${lang}-${theme}.png`) });
          await s.close();
        }
      }
    }
  });

  test('what the card says follows the payload', async () => {
    const cases = [
      ['watch: eye button, no toggles', payload('class', { action: 'watch' }), async (page) => {
        assert.deepEqual(await texts(page, '.r-btns .rb'), ['Decline', 'Watch silently']);
        assert.equal(await page.$$eval('.r-tog', (e) => e.length), 0);
      }],
      ['start', payload('class', { action: 'start' }), async (page) => {
        assert.deepEqual(await texts(page, '.r-btns .rb'), ['Decline', 'Start class']);
      }],
      ['silent note wins', payload('class', { silent: true, note: 'Hidden note' }), async (page) => {
        assert.deepEqual(await texts(page, '.r-left'), ['Quiet hours: silent']);
      }],
      ['note', payload('class', { note: 'See you there' }), async (page) => {
        assert.deepEqual(await texts(page, '.r-left'), ['See you there']);
      }],
      ['call without caller name', payload('admin_call', { callerName: undefined }), async (page) => {
        assert.deepEqual(await texts(page, '#r-title'), ['Front office']);
        assert.deepEqual(await texts(page, '.r-left'), ['By answering you agree to the recording']);
      }],
      ['label replaces the chip', payload('class', { label: 'Maths now' }), async (page) => {
        assert.deepEqual(await texts(page, '.r-chip'), ['Maths now']);
      }],
      ['initials from the first two words that start with a letter', payload('class', { title: '9th grade math review' }), async (page) => {
        assert.deepEqual(await texts(page, '.r-badge'), ['GM']);
      }],
      ['no word with a letter', payload('class', { title: '123 456' }), async (page) => {
        assert.deepEqual(await texts(page, '.r-badge'), ['QL']);
      }],
      ['markup in texts stays text', payload('class', { title: '<img src=x onerror=alert(1)>', subtitle: '"&<b>' }), async (page) => {
        assert.deepEqual(await texts(page, '#r-title'), ['<img src=x onerror=alert(1)>']);
        assert.equal(await page.$$eval('#ring img', (e) => e.length), 1, 'only the mark');
      }],
    ];
    for (const [label, p, check] of cases) {
      const s = await open({ native: { payload: p }, query: '?mute=1' });
      await check(s.page);
      await assertClean(s, label);
      await s.close();
    }
  });

  test('sound: the right file, volume and loop; silent rings and bad names stay quiet', async () => {
    const prefs = (volume) => ({ lang: 'en', theme: 'light', style: 'soft', softPalette: 'sand', volume });
    const cases = [
      // [label, payload, prefs, expected sound path or null, volume, loop]
      ['default ringtone', payload('class'), prefs(40), '/sounds/ringtone.flac', 0.4, true],
      ['chosen ringtone', payload('class', { ringtone: 'ring-calm' }), prefs(100), '/sounds/ring-calm.flac', 1, true],
      ['volume floor', payload('admin_call', { ringtone: 'ring-soft' }), prefs(0), '/sounds/ring-soft.flac', 0.1, true],
      ['missing volume', payload('class'), null, '/sounds/ringtone.flac', 0.85, true],
      ['alert sound', payload('alert', { ringtone: 'ring-calm' }), prefs(50), '/sounds/alert.flac', 0.5, true],
      ['silent class', payload('class', { silent: true }), prefs(50), null],
      ['upper-case name', payload('class', { ringtone: 'Ringtone' }), prefs(50), null],
      ['name with a slash', payload('class', { ringtone: '../ringtone' }), prefs(50), null],
      ['silent announcement sounds at full volume', payload('emergency', { silent: true }), prefs(10), '/sounds/alert.flac', 1, true],
    ];
    for (const [label, p, pr, want, volume, loop] of cases) {
      const s = await open({ native: { payload: p, prefs: pr ?? undefined }, size: SIZES[p.type] });
      // A sound that comes is in its element; one that must not come is given a moment to show.
      if (want) await s.page.waitForFunction(() => document.querySelector('audio')?.src.startsWith('blob:'));
      else await s.page.waitForTimeout(200);
      assert.deepEqual(s.sounds, want ? [want] : [], label);
      const audio = await s.page.evaluate(() => {
        const a = document.querySelector('audio');
        return a ? { volume: a.volume, loop: a.loop, src: a.src.slice(0, 5) } : null;
      });
      if (want) {
        assert.ok(audio, `${label}: a media element`);
        assert.ok(Math.abs(audio.volume - volume) < 1e-6, `${label}: volume ${audio.volume}`);
        assert.equal(audio.loop, loop, label);
        assert.equal(audio.src, 'blob:', `${label}: played from an object address`);
      } else {
        assert.equal(audio, null, label);
      }
      await s.close();
    }
    const muted = await open({ native: { payload: payload('class') }, query: '?mute=1' });
    await muted.page.waitForTimeout(150);
    assert.deepEqual(muted.sounds, [], 'mute=1 plays nothing');
    // The copy kept ready in an unseen view for the next ring: the card drawn once, then nothing
    // sounds, moves or counts (a ringing card beside it, for the animations and the counting).
    const still = () => ({ drawn: !!document.querySelector('#ring .r-btns'), running: document.getAnimations().length,
                           countdown: document.getElementById('cd')?.textContent });
    const ringing = await open({ native: { payload: payload('class') } });
    // Every media element the ready copy makes, and every play it asks for.
    const media = () => {
      window.__media = [];
      window.__plays = 0;
      const NativeAudio = window.Audio;
      window.Audio = function Audio(...args) {
        const a = new NativeAudio(...args);
        window.__media.push(a);
        return a;
      };
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (...args) {
        window.__plays += 1;
        return play.apply(this, args);
      };
    };
    const ready = await open({ native: { payload: payload('class') }, query: '?ready=1', script: media });
    const before = { ringing: await ringing.page.evaluate(still), ready: await ready.page.evaluate(still) };
    // The ringing card's next second, and two in all for the ready copy to show any counting.
    await Promise.all([
      ringing.page.waitForFunction((c) => document.getElementById('cd')?.textContent !== c, before.ringing.countdown),
      ready.page.waitForTimeout(2100),
    ]);
    // The ready copy's chime is fetched, then put in its element: the last thing it does.
    await ready.page.waitForFunction(() => window.__media.length > 0);
    const later = { ringing: await ringing.page.evaluate(still), ready: await ready.page.evaluate(still) };
    // It readies the media stack with the card's chime, and plays nothing.
    assert.deepEqual(ready.sounds, ['/sounds/ringtone.flac'], 'the ready copy loads its chime');
    assert.deepEqual(await ready.page.evaluate(() => ({
      plays: window.__plays,
      media: window.__media.map((a) => ({ muted: a.muted, paused: a.paused, inDocument: a.isConnected, preload: a.preload })),
    })), { plays: 0, media: [{ muted: true, paused: true, inDocument: false, preload: 'auto' }] }, 'the ready copy plays nothing');
    assert.ok(before.ringing.drawn && before.ringing.running > 0, `a ringing card moves: ${JSON.stringify(before.ringing)}`);
    assert.notEqual(later.ringing.countdown, before.ringing.countdown, 'a ringing card counts down');
    // Each page's countdown is compared with its own: the two did not start in the same second.
    assert.equal(before.ready.drawn, true, 'the ready copy draws the card');
    assert.equal(before.ready.running, 0, 'the ready copy runs no animation');
    assert.deepEqual(later.ready, before.ready, 'the ready copy neither moves nor counts');
    await ringing.close();
    await ready.close();
    await muted.close();
  });

  test('answering or leaving the page stops the sound and releases its player and object address', async () => {
    // What the element still holds once the page is done with it: its network state (0 = empty:
    // no media resource, no player), and whether its object address still reads.
    // Emptying the source runs the engine's resource selection in a later task: the element reads
    // "no source" (3) until that task has run, so wait for it to leave that passing state.
    const released = async (page) => {
      await page.waitForFunction(() => window.__sound.networkState !== HTMLMediaElement.NETWORK_NO_SOURCE);
      return page.evaluate(async () => {
        const a = window.__sound;
        const stillReadable = await fetch(window.__soundUrl).then(() => true, () => false);
        return { inDocument: a.isConnected, networkState: a.networkState, paused: a.paused, stillReadable };
      });
    };
    const keep = () => {
      const a = document.querySelector('audio');
      window.__sound = a;
      window.__soundUrl = a.src;
      return a.src.startsWith('blob:');
    };
    const cases = [
      ['answered', (page) => page.click('[data-act="join"]')],
      ['page hidden unanswered', (page) => page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')))],
    ];
    for (const [label, leave] of cases) {
      const s = await open({ native: { payload: payload('class') } });
      await s.page.waitForFunction(() => !!document.querySelector('audio'));
      assert.equal(await s.page.evaluate(keep), true, label);
      await leave(s.page);
      assert.deepEqual(await released(s.page),
        { inDocument: false, networkState: 0, paused: true, stillReadable: false }, label);
      await s.close();
    }
  });

  test('an announcement stops looping after 20 seconds', async () => {
    const em = await open({ clock: true, size: SIZES.emergency, native: { payload: payload('emergency') } });
    await em.page.waitForFunction(() => !!document.querySelector('audio'));
    assert.equal(await em.page.evaluate(() => document.querySelector('audio').loop), true);
    await em.page.clock.runFor(20500);
    assert.equal(await em.page.evaluate(() => document.querySelector('audio').loop), false);
    assert.deepEqual(await em.calls(), [], 'an announcement never times out');
    await em.close();
  });

  test('a plain browser shows the examples and writes the answer to the console', async () => {
    const s = await open({ query: '?type=alert&mute=1', size: SIZES.alert });
    assert.ok((await texts(s.page, '#r-title'))[0].includes('example'));
    await s.page.click('[data-act="open_web"]');
    // The answer reaches the test as a console message, which comes on its own time.
    while (s.outcomes.length === 0) await s.page.waitForEvent('console');
    await s.page.waitForTimeout(50);
    assert.deepEqual(s.outcomes, [{ outcome: 'open_web', camera: true }]);
    await s.close();
  });
});
