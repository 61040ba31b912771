// The remote-page scripts in Chromium, injected at document start into pages of a routed fake
// app host (https://app.test), with Chromium's fake camera: guard navigations, "Save offline"
// buttons, links for the browser, the floating bar and its offline strip, device preferences, and
// the homework scanner from the button to the PDF in the form's file input. The bar runs here in
// the page's world beside a stand-in of the program's handler (the program gives it a world of its
// own; the WebKitGTK test shows the page cannot reach it there); what it asks of the program is
// read from window.__barPosted, and only a person's input (Playwright's mouse and keys, trusted)
// may ask for a save or Home.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { assembled, assembledBar, barPortStub, extrasTexts, REPO } from './inject-sandbox.mjs';
import { CHROMIUM, FULL_CHROMIUM, patient } from './browser.mjs';
import { en, ur } from '../../ui/js/i18n.js';

const SHOTS = path.join(REPO, 'artifacts/screenshots');
// The academy serves its own Urdu font; the fixture page does the same.
const URDU_FONT = path.join(REPO, 'node_modules/@fontsource-variable/noto-nastaliq-urdu/files/noto-nastaliq-urdu-arabic-wght-normal.woff2');
const haveBrowser = fs.existsSync(CHROMIUM);
const skipAll = !haveBrowser && process.env.QL_ALLOW_NO_BROWSER === '1';

// Closed shadow roots keep the page out; the test opens them so it can look inside.
const OPEN_SHADOWS = `(() => {
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (o) { return attach.call(this, Object.assign({}, o, { mode: 'open' })); };
})();`;

const HOMEWORK = `<!doctype html><html lang="en"><head><title>Homework 12</title></head><body>
<h1>Week 3 homework</h1>
<form action="/homework/12/submit" method="post" enctype="multipart/form-data">
  <label>Your work <input type="file" name="file" id="f"></label>
  <button type="submit">Submit</button>
</form></body></html>`;

const FILES = `<!doctype html><html lang="en"><head><title>Class files</title>
<style>button { display: none !important; color: red !important } div { font-size: 40px }</style></head><body>
<ul>
  <li><h3>Week 3 worksheet</h3><a id="l1" href="/homework/12/attachment">Download</a></li>
</ul>
<table><tr><td>Essay draft</td><td><a id="l2" href="/class-notes/5/download">Download</a></td></tr></table>
<a id="l3" href="/homework/12/Notes.PDF">Chapter notes</a>
<a id="l4" href="/rtc/class_files/7/rec.webm" download="Recording 7.webm">x</a>
<section><a id="l5" href="/homework-submissions/9/file">View</a></section>
<a id="n1" href="/elsewhere/file.pdf">Elsewhere</a>
<a id="n2" href="https://other.example/homework/1.pdf">Other host</a>
<a id="n3" href="/homework/12/page">Page</a>
<a id="ext" data-ql-external href="/student/guide?x=1">Guide</a>
<a id="blank" href="/student/lessons" target="_blank">Lessons</a>
</body></html>`;

// The same files on a page whose styles leave the buttons visible, for a person's clicks.
const FILES_SHOWN = FILES.replace(/<style>[^<]*<\/style>/, '');

const PAGES = {
  '/homework/12/submit': HOMEWORK,
  '/files': FILES,
  '/classroom/5': '<!doctype html><html><head><title>Class</title></head><body><p>class</p></body></html>',
  '/student/lessons': '<!doctype html><html><head><title>Lessons</title></head><body><p>lessons</p></body></html>',
};

let chromium;
let browser;
let context;
let tmp;

before(async () => {
  if (skipAll) return;
  if (!haveBrowser) throw new Error(`${CHROMIUM} is missing (set QL_ALLOW_NO_BROWSER=1 to skip the browser tests)`);
  ({ chromium } = await import('playwright-core'));
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  });
  context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  fs.mkdirSync(SHOTS, { recursive: true });
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-inject-'));
});

after(async () => {
  if (browser) await browser.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// Opens a page of the fake app host with the initialization scripts; records every quillora:
// address the page tries to open and every request to the app host. `online` and `signedOut` are
// the program's answer to the bar's question; `colorScheme` the person's light or dark choice;
// `ctx` a browser context other than the shared one.
async function open(pathAndHash, { init, html, lang = 'en', online = true, signedOut = false, colorScheme = 'light', ctx = context } = {}) {
  const page = patient(await ctx.newPage());
  await page.emulateMedia({ colorScheme });
  const shell = [];
  const requests = [];
  const problems = [];
  page.on('request', (r) => {
    if (r.url().startsWith('quillora:')) shell.push(r.url());
    else requests.push(r.url());
  });
  page.on('pageerror', (e) => problems.push(e.message));
  await page.route('https://app.test/**', (route) => {
    const p = new URL(route.request().url()).pathname;
    const body = html && p === new URL(pathAndHash, 'https://app.test').pathname ? html : PAGES[p];
    if (body) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body });
    if (p === '/fonts/urdu.woff2') return route.fulfill({ status: 200, contentType: 'font/woff2', body: fs.readFileSync(URDU_FONT) });
    return route.fulfill({ status: 200, contentType: 'application/octet-stream', body: 'file' });
  });
  await page.addInitScript(OPEN_SHADOWS);
  if (init) await page.addInitScript(init);
  await page.addInitScript(assembled('app.test', await extrasTexts(lang)));
  await page.addInitScript(barPortStub({ online, signedOut }));
  await page.addInitScript(assembledBar('app.test', await extrasTexts(lang)));
  await page.goto('https://app.test' + pathAndHash);
  return { page, shell, requests, problems };
}

// What the bar asked of the program besides what its strips show.
const barActions = (page) => page.evaluate(() => window.__barPosted.filter((m) => m.action !== 'state'));
const waitForAction = async (page) => {
  await page.waitForFunction(() => window.__barPosted.some((m) => m.action !== 'state'));
  await page.waitForTimeout(50);
  return barActions(page);
};
// The program tells the bar whether it is online, and whether the academy signed it out.
const tellOnline = (page, online) => page.evaluate((v) => window.__qlDesktopBarState({ online: v }), online);
const tellSignedOut = (page, signedOut) => page.evaluate((v) => window.__qlDesktopBarState({ signedOut: v }), signedOut);

// Runs `src` with the shadow root of the floating bar ('bar') or of the scanner ('scan').
const inShadow = (page, which, src) =>
  page.evaluate(
    ([w, code]) => {
      const mark = w === 'scan' ? '[role=dialog]' : '[role=toolbar]';
      const host = Array.from(document.querySelectorAll('[data-ql-shell]')).find((h) => h.shadowRoot && h.shadowRoot.querySelector(mark));
      return new Function('root', code)(host ? host.shadowRoot : null);
    },
    [which, src],
  );

describe('remote-page scripts in Chromium', { skip: skipAll }, () => {
  test('guard: new-window app links open here, history calls off the app navigate for real', async () => {
    const { page, requests, problems } = await open('/files');
    await page.click('#blank');
    await page.waitForURL('https://app.test/student/lessons');
    assert.equal(page.url(), 'https://app.test/student/lessons');
    await page.evaluate(() => history.pushState(null, '', '/student/lessons/2'));
    assert.equal(page.url(), 'https://app.test/student/lessons/2');
    const nav = page.waitForRequest('https://app.test/billing');
    await page.evaluate(() => history.pushState(null, '', '/billing'));
    await nav;
    assert.ok(requests.includes('https://app.test/billing'));
    assert.equal(await page.evaluate(() => window.open('/student/lessons')), null);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('extras: savable links get one button each with their titles; others none', async () => {
    const { page, problems } = await open('/files');
    await page.waitForSelector('button[data-ql-save]', { state: 'attached' });
    const got = await page.evaluate(() =>
      Array.from(document.querySelectorAll('a[href]')).map((a) => {
        const b = a.nextElementSibling && a.nextElementSibling.matches('button[data-ql-save]') ? a.nextElementSibling : null;
        return [a.id, b && b.getAttribute('aria-label'), b && b.textContent, b && b.title, a.hasAttribute('data-ql-off')];
      }),
    );
    const tip = 'Save offline (encrypted on this computer)';
    const name = (t) => 'Save offline on this computer: ' + t;
    assert.deepEqual(got, [
      ['l1', name('Week 3 worksheet'), 'Save offline', tip, true],
      ['l2', name('Essay draft'), 'Save offline', tip, true],
      ['l3', name('Chapter notes'), 'Save offline', tip, true],
      ['l4', name('Recording 7.webm'), 'Save offline', tip, true],
      ['l5', name('Class files'), 'Save offline', tip, true],
      ['n1', null, null, null, true],
      ['n2', null, null, null, true],
      ['n3', null, null, null, true],
      ['ext', null, null, null, true],
      ['blank', null, null, null, true],
    ]);
    assert.equal(await page.locator('button[data-ql-save]').count(), 5);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('extras: links added later get their button, never a second one', async () => {
    const { page } = await open('/files');
    await page.waitForSelector('button[data-ql-save]', { state: 'attached' });
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.id = 'late';
      a.href = '/homework/13/attachment';
      a.textContent = 'Late sheet';
      document.body.appendChild(a);
    });
    await page.waitForSelector('#late + button[data-ql-save]', { state: 'attached' });
    // More changes later: still one button per link.
    await page.evaluate(() => document.body.appendChild(document.createElement('p')));
    await page.waitForTimeout(700);
    assert.equal(await page.locator('button[data-ql-save]').count(), 6);
    await page.close();
  });

  test('extras: Save offline asks the program on a person\'s click, starts the download, and cannot be pressed twice', async () => {
    const { page, shell } = await open('/files', { html: FILES_SHOWN });
    await page.waitForSelector('#l2 + button[data-ql-save]', { state: 'attached' });
    const b = page.locator('#l2 + button[data-ql-save]');
    const downloads = [];
    page.on('download', (d) => downloads.push(d.url()));
    // The page's own clicks are nobody's: nothing is asked, the button stays as it was.
    await b.dispatchEvent('click');
    await page.evaluate(() => document.querySelector('#l2 + button').click());
    await page.waitForTimeout(600);
    assert.deepEqual(await barActions(page), []);
    assert.equal(await b.textContent(), 'Save offline');
    assert.deepEqual(downloads, []);
    const download = page.waitForEvent('download');
    await b.click();
    assert.equal(await b.textContent(), 'Saving…');
    assert.equal(await b.isDisabled(), true);
    await download;
    assert.deepEqual(await barActions(page), [
      { action: 'save', url: 'https://app.test/class-notes/5/download', title: 'Essay draft' },
    ]);
    await b.click({ force: true });
    await page.waitForFunction(() => document.querySelector('#l2 + button').textContent === 'Saved to Offline files');
    assert.equal((await barActions(page)).length, 1);
    assert.deepEqual(shell, []);
    assert.deepEqual(downloads, ['https://app.test/class-notes/5/download']);
    // The helper link is gone again and got no button of its own.
    await page.waitForFunction(() => document.querySelectorAll('a[download=""]').length === 0);
    await page.waitForTimeout(600);
    assert.equal(await page.locator('button[data-ql-save]').count(), 5);
    await page.close();
  });

  test('extras in Urdu: buttons and bar follow the program\'s language on an English page and read right to left', async () => {
    // A desktop with an Urdu face installed (here: served by the page under that face's name).
    const face = `document.addEventListener('DOMContentLoaded', () => {
      const st = document.createElement('style');
      st.textContent = '@font-face{font-family:"Noto Nastaliq Urdu";src:url(/fonts/urdu.woff2) format("woff2")}';
      document.head.appendChild(st);
    });`;
    const { page, problems } = await open('/files', { lang: 'ur', init: face });
    await page.waitForSelector('#l2 + button[data-ql-save]', { state: 'attached' });
    await page.waitForSelector('[data-ql-shell]', { state: 'attached' });
    const save = await page.evaluate(() => {
      const b = document.querySelector('#l2 + button[data-ql-save]');
      return { text: b.textContent, title: b.title, label: b.getAttribute('aria-label'), dir: b.firstElementChild.dir, lang: b.lang };
    });
    assert.deepEqual(save, {
      text: ur.x_save,
      title: ur.x_save_title,
      label: ur.x_save_label.replace('{title}', '\u2068Essay draft\u2069'),
      dir: 'rtl',
      lang: 'ur',
    });
    await page.evaluate(() => document.fonts.load('12px "Noto Nastaliq Urdu"', 'ہوم'));
    await tellOnline(page, false);
    const bar = await inShadow(page, 'bar', `
      const p = root.querySelector('.p');
      const o = root.querySelector('.o');
      const at = (sel) => root.querySelector(sel).getBoundingClientRect().left;
      const btns = Array.from(p.querySelectorAll('button')).map((b) => [b.className, b.title, b.getAttribute('aria-label'), b.textContent]);
      return { dir: p.dir, stripDir: o.dir, strip: o.textContent, stripShown: getComputedStyle(o).display, btns,
        homeRightOfReload: at('.h') > at('.r') };`);
    await page.screenshot({ path: path.join(SHOTS, 'inject-floating-bar-ur.png') });
    assert.equal(bar.dir, 'rtl');
    assert.equal(bar.stripDir, 'rtl');
    assert.equal(bar.strip, ur.x_offline);
    assert.equal(bar.stripShown, 'flex');
    assert.deepEqual(bar.btns, [
      ['h', ur.x_home_title, null, ur.nav_home],
      ['b', ur.back, ur.back, ''],
      ['r', ur.x_reload, ur.x_reload, ''],
    ]);
    assert.ok(bar.homeRightOfReload, 'the bar reads right to left');
    // Nothing a person reads is English: Latin letters only in the product name and the file's title.
    const shown = [save.text, save.title, save.label, bar.strip, ...bar.btns.flatMap(([, ...texts]) => texts).filter(Boolean)];
    for (const text of shown) {
      assert.doesNotMatch(text.replaceAll('Quillora', '').replace(/\u2068[^\u2069]*\u2069/g, ''), /[A-Za-z]/, text);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('extras: a link marked for the browser goes to the shell and the page stays', async () => {
    const { page, shell } = await open('/files');
    await page.click('#ext');
    while (!shell.length) await page.waitForEvent('request');
    await page.waitForTimeout(200);
    assert.deepEqual(shell, ['quillora://external?path=%2Fstudent%2Fguide%3Fx%3D1']);
    assert.equal(page.url(), 'https://app.test/files');
    await page.close();
  });

  test('extras: the floating bar sits bottom-left out of the page\'s styles; a person\'s Home goes to the program', async () => {
    const { page, shell } = await open('/files');
    await page.waitForSelector('[data-ql-shell]', { state: 'attached' });
    const bar = await inShadow(page, 'bar', `
      const p = root.querySelector('.p');
      const r = p.getBoundingClientRect();
      const btns = Array.from(p.querySelectorAll('button')).map((b) => [b.className, getComputedStyle(b).display, b.title, b.getAttribute('aria-label'), b.textContent]);
      return { left: r.left, bottom: innerHeight - r.bottom, role: p.getAttribute('role'), name: p.getAttribute('aria-label'), btns,
        strip: getComputedStyle(root.querySelector('.o')).display };`);
    assert.equal(bar.left, 14);
    assert.equal(bar.bottom, 14);
    assert.equal(bar.role, 'toolbar');
    assert.equal(bar.name, 'Quillora');
    assert.deepEqual(bar.btns, [
      ['h', 'flex', 'Quillora home', null, 'Home'],
      ['b', 'flex', 'Back', 'Back', ''],
      ['r', 'flex', 'Reload', 'Reload', ''],
    ]);
    assert.equal(bar.strip, 'none');
    await page.screenshot({ path: path.join(SHOTS, 'inject-floating-bar.png') });
    await tellOnline(page, false);
    assert.equal(await inShadow(page, 'bar', `return getComputedStyle(root.querySelector('.o')).display;`), 'flex');
    await page.screenshot({ path: path.join(SHOTS, 'inject-offline-strip.png') });
    await tellOnline(page, true);
    assert.equal(await inShadow(page, 'bar', `return getComputedStyle(root.querySelector('.o')).display;`), 'none');
    // Clicks by script do nothing, on any of the three.
    await inShadow(page, 'bar', `for (const b of root.querySelectorAll('button')) b.click();`);
    await page.waitForTimeout(300);
    assert.deepEqual(await barActions(page), []);
    assert.equal(page.url(), 'https://app.test/files');
    const centre = (sel) => inShadow(page, 'bar', `const r = root.querySelector('${sel}').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`);
    const [hx, hy] = await centre('.h');
    await page.mouse.click(hx, hy);
    assert.deepEqual(await waitForAction(page), [{ action: 'home' }]);
    // The tab's history holds the blank page it started on: Back asks the program for the step,
    // which the page itself does not take.
    const [bx, by] = await centre('.b');
    await page.mouse.click(bx, by);
    await page.waitForFunction(() => window.__barPosted.filter((m) => m.action !== 'state').length === 2);
    assert.deepEqual(await barActions(page), [{ action: 'home' }, { action: 'back' }]);
    assert.equal(page.url(), 'https://app.test/files');
    assert.deepEqual(shell, []);
    await page.close();
  });

  test('extras: a person\'s Alt+H goes to the program\'s Home, also with the focus in a field or by key position', async () => {
    // An Urdu layout gives another character for the key: a real key press of that kind.
    const byPosition = async (page) => {
      const cdp = await context.newCDPSession(page);
      for (const type of ['keyDown', 'keyUp']) {
        await cdp.send('Input.dispatchKeyEvent', { type, key: 'ھ', code: 'KeyH', modifiers: 1, windowsVirtualKeyCode: 72 });
      }
    };
    const byScript = (page) => page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'h', code: 'KeyH', altKey: true, bubbles: true, cancelable: true })));
    const cases = [
      ['the page', null, (page) => page.keyboard.press('Alt+KeyH'), true],
      ['a field', '#f', (page) => page.keyboard.press('Alt+KeyH'), true],
      ['by position', null, byPosition, true],
      ['without Alt', '#f', (page) => page.keyboard.press('KeyH'), false],
      ['by the page\'s script', null, byScript, false],
    ];
    for (const [name, focus, press, home] of cases) {
      const { page, shell } = await open('/homework/12/submit');
      await page.waitForSelector('[data-ql-shell]', { state: 'attached' });
      if (focus) await page.focus(focus);
      await press(page);
      if (!home) await page.waitForTimeout(300);
      assert.deepEqual(home ? await waitForAction(page) : await barActions(page), home ? [{ action: 'home' }] : [], name);
      assert.deepEqual(shell, [], name);
      await page.close();
    }
  });

  test('extras: the offline strip moves nothing on the page and takes no click from it', async () => {
    const { page } = await open('/files');
    await page.waitForSelector('[data-ql-shell]', { state: 'attached' });
    const probe = () => page.evaluate(() => {
      const l1 = document.getElementById('l1').getBoundingClientRect();
      const hit = document.elementFromPoint(l1.left + 2, 6);
      return { top: l1.top, scrollY, topHit: hit ? hit.tagName : null };
    });
    const online = await probe();
    await tellOnline(page, false);
    assert.equal(await inShadow(page, 'bar', `return getComputedStyle(root.querySelector('.o')).display;`), 'flex');
    const offline = await probe();
    assert.equal(offline.top, online.top, 'the content stays where it was');
    assert.equal(offline.scrollY, online.scrollY);
    assert.equal(offline.topHit, online.topHit, 'a click at the top still reaches the page');
    assert.notEqual(offline.topHit, 'DIV');
    await page.close();
  });

  test('extras: the offline strip says what the program says, whatever the engine thinks of the network', async () => {
    const strip = (page) => inShadow(page, 'bar', `return getComputedStyle(root.querySelector('.o')).display;`);
    // The program answers "offline" when the page loads, while the engine's network is up.
    const off = await open('/files', { online: false });
    await off.page.waitForSelector('[data-ql-shell]', { state: 'attached' });
    await off.page.waitForFunction(() => window.__barPosted.some((m) => m.action === 'state'));
    assert.equal(await off.page.evaluate(() => navigator.onLine), true);
    await off.page.waitForFunction(() => {
      const host = [...document.querySelectorAll('[data-ql-shell]')].find((h) => h.shadowRoot && h.shadowRoot.querySelector('[role=toolbar]'));
      return host && getComputedStyle(host.shadowRoot.querySelector('.o')).display === 'flex';
    });
    await off.page.close();
    // The program online while the engine has no network: no strip; the program's word moves it.
    const on = await open('/files', { online: true });
    await on.page.waitForSelector('[data-ql-shell]', { state: 'attached' });
    await context.setOffline(true);
    try {
      await on.page.waitForFunction(() => navigator.onLine === false);
      assert.equal(await strip(on.page), 'none');
      await tellOnline(on.page, false);
      assert.equal(await strip(on.page), 'flex');
    } finally {
      await context.setOffline(false);
    }
    await on.page.waitForFunction(() => navigator.onLine === true);
    assert.equal(await strip(on.page), 'flex', 'the engine\'s network coming back says nothing of the academy');
    await tellOnline(on.page, true);
    assert.equal(await strip(on.page), 'none');
    await on.page.close();
  });

  test('extras: device choice leaves the address; a device named elsewhere falls back to any camera', async () => {
    const prefs = encodeURIComponent(JSON.stringify({ c: 'local-origin-camera-id', m: '', p: true, s: '' }));
    const { page, shell } = await open(`/classroom/5?x=1#tab=2&qlav=${prefs}`);
    assert.equal(page.url(), 'https://app.test/classroom/5?x=1#tab=2');
    const got = await page.evaluate(async () => {
      const s = await navigator.mediaDevices.getUserMedia({ video: true });
      const t = s.getVideoTracks()[0];
      const out = { prefs: window.__qlPreferredDevices, low: window.__qlLowPerf, width: t.getSettings().width };
      t.stop();
      return out;
    });
    assert.deepEqual(got.prefs, { camera: 'local-origin-camera-id', mic: '', speaker: '', lowPerf: true });
    assert.equal(got.low, true);
    assert.ok(got.width <= 640, `low performance caps the width, got ${got.width}`);
    assert.deepEqual(shell, []);
    // This origin's own device id is taken exactly.
    const exact = await page.evaluate(async () => {
      const ids = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput').map((d) => d.deviceId);
      const s = await navigator.mediaDevices.getUserMedia({ video: { deviceId: { exact: ids[0] } } });
      const id = s.getVideoTracks()[0].getSettings().deviceId;
      s.getTracks().forEach((t) => t.stop());
      return [ids[0], id];
    });
    assert.equal(exact[0], exact[1]);
    await page.close();
  });
});

// A desktop with an Urdu face installed (here: served by the page under that face's name).
const URDU_FACE = `document.addEventListener('DOMContentLoaded', () => {
  const st = document.createElement('style');
  st.textContent = '@font-face{font-family:"Noto Nastaliq Urdu";src:url(/fonts/urdu.woff2) format("woff2")}';
  document.head.appendChild(st);
});`;

// Where a person's click on the element `sel` of the page lands (its middle).
const middleOf = (page, sel) => page.evaluate((q) => {
  const r = document.querySelector(q).getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];
}, sel);
// The same for a button of the bar's shadow root.
const middleInBar = (page, sel) => inShadow(page, 'bar',
  `const r = root.querySelector(${JSON.stringify(sel)}).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`);

describe('the bar in Chromium: clicks a person could see, the academy\'s sign-out, the Save button\'s gap', { skip: skipAll }, () => {
  test('a Save button or bar that the page fades, rewrites or turns away takes no click; one left alone does', async () => {
    // [case, what the page does before the person acts (`b` is the Save button of #l2, `row` its
    //  table row, `style(css)` adds a style sheet), what the person presses, whether it counts]
    const cases = [
      ['left alone', '', 'save', true],
      ['faded under the page\'s own Continue', `
        const c = document.createElement('button');
        c.textContent = 'Continue';
        const r = b.getBoundingClientRect();
        c.style.cssText = 'position:absolute;z-index:-1;font-size:18px;left:' + (r.left - 20) + 'px;top:' + (r.top - 10) + 'px;width:' + (r.width + 40) + 'px;height:' + (r.height + 20) + 'px';
        document.body.appendChild(c);
        b.style.setProperty('opacity', '0.01', 'important');`, 'save', false],
      ['faded with its row', `row.style.opacity = '0.02';`, 'save', false],
      ['faded by a style sheet that beats its own', `style('tr{opacity:.03!important}');`, 'save', false],
      ['faded by a filter', `style('table{filter:opacity(.05)}');`, 'save', false],
      ['hidden by a mask', `style('table{-webkit-mask-image:linear-gradient(transparent,transparent);mask-image:linear-gradient(transparent,transparent)}');`, 'save', false],
      ['its look made transparent by script', `
        for (const p of ['color', '-webkit-text-fill-color', 'background', 'border-color']) b.style.setProperty(p, 'transparent', 'important');`, 'save', false],
      ['its label rewritten', `(b.firstElementChild || b).textContent = 'Continue';`, 'save', false],
      ['another label drawn over it', `style('button[data-ql-save]::after{content:"Continue"}');`, 'save', false],
      ['turned nearly edge-on', `style('td{transform:perspective(400px) rotateX(84deg)}');`, 'save', false],
      ['faded, focused, and Enter asked for', `b.style.setProperty('opacity', '0.01', 'important'); b.focus();`, 'enter', false],
      // A key reaches the button only where the person moved the focus.
      ['focused by the page in full view, and Enter asked for', `b.focus();`, 'enter', false],
      ['reached with Tab by the person, and Enter pressed', '', 'tab', true],
      ['washed out by a brightness filter', `style('table{filter:brightness(30)}');`, 'save', false],
      ['shrunk by half with its table', `style('table{transform:scale(.5);transform-origin:0 0}');`, 'save', false],
      ['cut by a clip-path', `b.style.setProperty('clip-path', 'inset(0 0 0 55%)', 'important');`, 'save', false],
      ['the bar left alone', '', 'home', true],
      ['the bar faded by a style sheet', `style('[data-ql-shell]{opacity:.02!important}');`, 'home', false],
      // Hidden while the person aims, shown only as the press begins (before the click is judged).
      ['hidden with its row until it is pressed', `
        row.style.opacity = '0';
        window.addEventListener('pointerdown', () => { row.style.opacity = '1'; }, true);`, 'save', false],
      ['the bar hidden with the page until it is pressed', `
        document.body.style.opacity = '0';
        window.addEventListener('pointerdown', () => { document.body.style.opacity = '1'; }, true);`, 'home', false],
    ];
    for (const [name, trick, press, counts] of cases) {
      const { page, problems } = await open('/files', { html: FILES_SHOWN });
      await page.waitForSelector('#l2 + button[data-ql-save]', { state: 'attached' });
      await page.waitForSelector('[data-ql-shell]', { state: 'attached' });
      await page.evaluate((code) => {
        const b = document.querySelector('#l2 + button[data-ql-save]');
        const row = b.closest('tr');
        const style = (css) => {
          const st = document.createElement('style');
          st.textContent = css;
          document.head.appendChild(st);
        };
        new Function('b', 'row', 'style', code)(b, row, style);
        // Every click reaches the window first: once it has, the bar has had it too.
        window.__clicks = 0;
        window.addEventListener('click', () => window.__clicks++, true);
      }, trick);
      if (press === 'save') {
        const [x, y] = await middleOf(page, '#l2 + button[data-ql-save]');
        await page.mouse.click(x, y);
      } else if (press === 'enter') {
        await page.keyboard.press('Enter');
      } else if (press === 'tab') {
        for (let i = 0; i < 20; i++) {
          await page.keyboard.press('Tab');
          if (await page.evaluate(() => document.activeElement === document.querySelector('#l2 + button[data-ql-save]'))) break;
        }
        await page.evaluate(() => { window.__clicks = 0; });
        await page.keyboard.press('Enter');
      } else {
        const [x, y] = await middleInBar(page, '.h');
        await page.mouse.move(x, y);
        await page.mouse.click(x, y);
      }
      const want = !counts ? [] : press === 'home' ? [{ action: 'home' }]
        : [{ action: 'save', url: 'https://app.test/class-notes/5/download', title: 'Essay draft' }];
      await page.waitForFunction(() => window.__clicks > 0);
      assert.deepEqual(await barActions(page), want, name);
      if (press !== 'home') {
        const disabled = await page.evaluate(() => document.querySelector('#l2 + button[data-ql-save]').disabled);
        assert.equal(disabled, counts, `${name}: the button is spent only by a save`);
      }
      assert.deepEqual(problems, [], name);
      await page.close();
    }
  });

  test('what the page sets on the Save button\'s line never reaches its words', async () => {
    // Properties a box inherits: a stroke that paints over the letters, letters drawn as dots,
    // and the like, set on the table the button stands in and on the button itself.
    const PAGE_TEXT = '-webkit-text-stroke:6px #fff;-webkit-text-security:disc;text-transform:uppercase;' +
      'word-spacing:30px;text-shadow:0 0 8px #fff;font-style:italic;paint-order:stroke;caret-color:transparent';
    const NAMES = ['-webkit-text-stroke-width', '-webkit-text-stroke-color', '-webkit-text-security', 'text-transform',
      'word-spacing', 'text-shadow', 'font-style', 'paint-order'];
    const read = (page) => page.evaluate((names) => {
      const label = document.querySelector('#l2 + button[data-ql-save]').firstElementChild;
      const st = getComputedStyle(label);
      return Object.fromEntries(names.map((n) => [n, st.getPropertyValue(n)]));
    }, NAMES);
    const { page, problems } = await open('/files', { html: FILES_SHOWN });
    await page.waitForSelector('#l2 + button[data-ql-save]', { state: 'attached' });
    const plain = await read(page);
    assert.equal(plain['-webkit-text-stroke-width'], '0px');
    assert.equal(plain['-webkit-text-security'], 'none');
    await page.evaluate((css) => {
      const st = document.createElement('style');
      st.textContent = `table, button[data-ql-save] { ${css} } table *, button[data-ql-save] * { ${css.replace(/;/g, ' !important;')} }`;
      document.head.appendChild(st);
    }, PAGE_TEXT);
    // The rule that reaches the label itself loses to the bar's own reset; what is inherited never arrives.
    assert.deepEqual(await read(page), plain);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the academy\'s sign-out: the strip and Sign in again in the program\'s language; a person\'s click asks the program', async () => {
    for (const [lang, t] of [['en', en], ['ur', ur]]) {
      const { page, problems } = await open('/classroom/5', { lang, signedOut: true, init: lang === 'ur' ? URDU_FACE : undefined });
      await page.waitForSelector('[data-ql-shell]', { state: 'attached' });
      await page.waitForFunction(() => window.__barPosted.some((m) => m.action === 'state'));
      if (lang === 'ur') await page.evaluate(() => document.fonts.load('12px "Noto Nastaliq Urdu"', 'سائن'));
      const read = () => inShadow(page, 'bar', `
        const x = root.querySelector('.x');
        const o = root.querySelector('.o');
        const b = x.querySelector('button');
        const xr = x.getBoundingClientRect();
        return { shown: getComputedStyle(x).display, role: x.getAttribute('role'), lang: x.lang, dir: x.dir,
          text: x.querySelector('span').textContent, bold: x.querySelector('b').textContent, button: b.textContent,
          top: xr.top, bottom: xr.bottom, offTop: o.getBoundingClientRect().top, offShown: getComputedStyle(o).display,
          buttonLeft: b.getBoundingClientRect().left, textLeft: x.querySelector('span').getBoundingClientRect().left };`);
      const got = await read();
      assert.deepEqual(
        [got.shown, got.role, got.lang, got.dir, got.text, got.bold, got.button],
        ['flex', 'alert', lang, lang === 'ur' ? 'rtl' : 'ltr', t.st_signedout_t + t.sentence_sep + t.st_academy_signedout_b,
          t.st_signedout_t, t.sign_in_again],
        lang,
      );
      assert.equal(got.top, 0, 'across the top of the window');
      assert.equal(got.buttonLeft < got.textLeft, lang === 'ur', `${lang}: the button ends the line in its reading direction`);
      await page.screenshot({ path: path.join(SHOTS, `inject-signed-out-${lang}.png`) });
      // Offline as well: both strips, the sign-out first.
      await tellOnline(page, false);
      const both = await read();
      assert.equal(both.offShown, 'flex');
      assert.ok(both.offTop >= both.bottom, `${lang}: the offline strip comes below`);
      await page.screenshot({ path: path.join(SHOTS, `inject-signed-out-offline-${lang}.png`) });
      await tellOnline(page, true);
      // The page's own click is nobody's; the person's asks the program.
      await inShadow(page, 'bar', `root.querySelector('.x button').click();`);
      assert.deepEqual(await barActions(page), [], lang);
      const [x, y] = await middleInBar(page, '.x button');
      await page.mouse.click(x, y);
      assert.deepEqual(await waitForAction(page), [{ action: 'signin' }], lang);
      // Beside the button the strip takes no click: the page's own header below it still does.
      const through = await page.evaluate(([px, py]) => {
        const at = document.elementFromPoint(px, py);
        return at ? at.tagName : null;
      }, [lang === 'ur' ? 1090 : 10, 10]);
      assert.notEqual(through, 'DIV', `${lang}: the strip itself takes no click`);
      // Signed in again: the strip goes.
      await tellSignedOut(page, false);
      assert.equal((await read()).shown, 'none', lang);
      assert.deepEqual(problems, [], lang);
      await page.close();
    }
  });

  test('Save offline stands 8 px from its link whichever way the line runs, in both languages, light and dark', async () => {
    const page = (dir) => `<!doctype html><html lang="${dir === 'rtl' ? 'ur' : 'en'}" dir="${dir}"><head><title>Class files</title>
<meta name="color-scheme" content="light dark">
<style>body{font:15px sans-serif;margin:24px;background:#fff;color:#222}
@media (prefers-color-scheme: dark){body{background:#15161C;color:#E6E6EE}a{color:#8AB4FF}}</style></head><body>
<h1>Week 3</h1>
<p>${dir === 'rtl' ? 'ورک شیٹ: <a id="p1" href="/homework/12/attachment">ڈاؤن لوڈ</a> جمعہ سے پہلے۔'
    : 'Worksheet: <a id="p1" href="/homework/12/attachment">Download</a> before Friday.'}</p>
<table><tr><td>Essay draft</td><td><a id="p2" href="/class-notes/5/download">Download</a></td></tr></table>
<p>Notes: <a id="p3" href="/homework/12/notes.pdf">Download</a> before Friday.</p>
</body></html>`;
    for (const lang of ['en', 'ur']) {
      for (const dir of ['ltr', 'rtl']) {
        for (const colorScheme of ['light', 'dark']) {
          const name = `${lang} program, ${dir} page, ${colorScheme}`;
          const { page: p, problems } = await open('/files', { html: page(dir), lang, colorScheme, init: lang === 'ur' ? URDU_FACE : undefined });
          await p.waitForSelector('#p2 + button[data-ql-save]', { state: 'attached' });
          if (lang === 'ur') await p.evaluate(() => document.fonts.load('12px "Noto Nastaliq Urdu"', 'محفوظ'));
          // The room between the link and its button, on whichever side the line put the button
          // (an English link in an Urdu page's line runs left to right).
          const gaps = await p.evaluate(() => ['#p1', '#p2', '#p3'].map((q) => {
            const a = document.querySelector(q).getBoundingClientRect();
            const b = document.querySelector(q + ' + button').getBoundingClientRect();
            return Math.round(Math.max(b.left - a.right, a.left - b.right));
          }));
          assert.deepEqual(gaps, [8, 8, 8], name);
          if (lang === 'ur' && dir === 'ltr') {
            await p.screenshot({ path: path.join(SHOTS, `inject-save-ur-beside-en-link-${colorScheme}.png`), clip: { x: 0, y: 0, width: 520, height: 240 } });
          }
          assert.deepEqual(problems, [], name);
          await p.close();
        }
      }
    }
  });
});

// Fake JPEGs of a chosen size let the compression plan be steered: a header with the canvas's
// size, then padding. `sizeFor(scale, quality)` gives the padding in bytes.
function stubEncoder(sizeFor) {
  return `(() => {
    window.__encodes = [];
    const sizeFor = ${sizeFor};
    HTMLCanvasElement.prototype.toBlob = function (cb, type, q) {
      window.__encodes.push([this.width, q]);
      // The first encode is of the page at full size: scales are measured against it.
      const full = window.__encodes[0][0];
      const w = this.width, h = this.height;
      const head = [0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, h >> 8, h & 255, w >> 8, w & 255, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1];
      const pad = new Uint8Array(sizeFor(w / full, q));
      setTimeout(() => cb(new Blob([new Uint8Array(head), pad, new Uint8Array([0xff, 0xd9])], { type })), 0);
    };
  })();`;
}

// Capture needs a frame: the camera may still be starting after its status is shown.
const cameraFrames = (page) =>
  page.waitForFunction(() => {
    const h = Array.from(document.querySelectorAll('[data-ql-shell]')).find((x) => x.shadowRoot && x.shadowRoot.querySelector('video'));
    return h && h.shadowRoot.querySelector('video').videoWidth > 0;
  });

async function scanPages(page, n) {
  await page.click('text=Scan with camera');
  await page.waitForSelector('[data-ql-shell] >> text=Hold the page flat in good light, then press Capture page (Space).');
  for (let i = 1; i <= n; i++) {
    await cameraFrames(page);
    await page.click('[data-ql-shell] >> button:has-text("Capture page")');
    await page.waitForSelector('[data-ql-shell] >> text=Use this page');
    await page.click('[data-ql-shell] >> button:has-text("Use this page")');
    await page.waitForSelector(`[data-ql-shell] >> text=Page ${i} added. Capture the next page, or press Make PDF.`);
  }
}

describe('homework scanner in Chromium', { skip: skipAll }, () => {
  test('two pages scanned become one PDF in the form\'s file input, with a note', async () => {
    const { page, problems } = await open('/homework/12/submit');
    await page.waitForSelector('button:has-text("Scan with camera")');
    const btn = await page.evaluate(() => {
      const b = document.querySelector('#f').previousElementSibling;
      return [b.tagName, b.type, b.getAttribute('aria-label'), document.querySelector('#f').hasAttribute('data-ql-scan')];
    });
    assert.deepEqual(btn, ['BUTTON', 'button', 'Scan homework pages with the camera into one PDF', true]);
    await page.evaluate(() => {
      window.__events = [];
      const f = document.querySelector('#f');
      for (const t of ['input', 'change']) document.addEventListener(t, (e) => e.target === f && window.__events.push(t));
    });
    await scanPages(page, 1);
    // Edit view for the second page: crop frame and handles, as a person sees it.
    await cameraFrames(page);
    await page.click('[data-ql-shell] >> button:has-text("Capture page")');
    await page.waitForSelector('[data-ql-shell] >> [role=slider]');
    const handles = await inShadow(page, 'scan', `return Array.from(root.querySelectorAll('[role=slider]')).map((h) => h.getAttribute('aria-label'));`);
    assert.deepEqual(handles, ['Top left corner', 'Top right corner', 'Bottom right corner', 'Bottom left corner']);
    await page.screenshot({ path: path.join(SHOTS, 'scanner-edit.png') });
    // Nudge the top-left corner with the keyboard and rotate once before keeping the page.
    await inShadow(page, 'scan', `root.querySelector('[role=slider]').focus();`);
    await page.keyboard.press('Shift+ArrowRight');
    assert.equal(await inShadow(page, 'scan', `return root.querySelector('[role=slider]').getAttribute('aria-valuenow');`), '9');
    await page.click('[data-ql-shell] >> button:has-text("Rotate")');
    await page.click('[data-ql-shell] >> button:has-text("Use this page")');
    await page.waitForSelector('[data-ql-shell] >> text=Page 2 added. Capture the next page, or press Make PDF.');
    const thumbs = await inShadow(page, 'scan', `return Array.from(root.querySelectorAll('.pg button')).map((b) => b.getAttribute('aria-label'));`);
    assert.deepEqual(thumbs, ['Move page 1 one place earlier', 'Edit page 1', 'Delete page 1', 'Move page 1 one place later',
      'Move page 2 one place earlier', 'Edit page 2', 'Delete page 2', 'Move page 2 one place later']);
    await page.screenshot({ path: path.join(SHOTS, 'scanner-camera.png') });
    await page.click('[data-ql-shell] >> button:has-text("Make PDF (2)")');
    await page.waitForSelector('[data-ql-scan-note]');
    const result = await page.evaluate(async () => {
      const f = document.querySelector('#f');
      const file = f.files[0];
      const bytes = new Uint8Array(await file.arrayBuffer());
      return {
        count: f.files.length,
        name: file.name,
        type: file.type,
        size: file.size,
        b64: btoa(Array.from(bytes, (c) => String.fromCharCode(c)).join('')),
        note: document.querySelector('[data-ql-scan-note]').textContent,
        noteAfterField: f.nextElementSibling && f.nextElementSibling.hasAttribute('data-ql-scan-note'),
        overlays: document.querySelectorAll('[data-ql-shell]').length,
        events: window.__events,
      };
    });
    assert.equal(result.count, 1);
    assert.match(result.name, /^homework-scan-\d{8}-\d{4}\.pdf$/);
    assert.equal(result.type, 'application/pdf');
    assert.equal(result.note, `Scanned PDF attached: 2 pages, ${(result.size / 1048576).toFixed(1)} MB. Check it, then press Submit.`);
    assert.equal(result.noteAfterField, true);
    assert.equal(result.overlays, 1, 'only the floating bar is left');
    assert.deepEqual(result.events, ['input', 'change']);
    const file = path.join(tmp, 'scan.pdf');
    fs.writeFileSync(file, Buffer.from(result.b64, 'base64'));
    assert.match(execFileSync('qpdf', ['--check', file], { encoding: 'utf8' }), /No syntax or stream encoding errors found/);
    const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
    assert.match(info, /Pages:\s+2\n/);
    assert.match(info, /Title:\s+Homework scan\n/);
    assert.match(info, / UTC\n/);
    execFileSync('pdftoppm', ['-r', '40', '-png', '-f', '2', '-l', '2', '-singlefile', file, path.join(SHOTS, 'scanner-chromium-page2')]);
    // The rotated second page is portrait from a landscape camera.
    const sizes = execFileSync('pdfinfo', ['-f', '1', '-l', '2', file], { encoding: 'utf8' });
    const [p1, p2] = [...sizes.matchAll(/Page\s+\d size:\s+([\d.]+) x ([\d.]+)/g)].map((m) => Number(m[2]) / Number(m[1]));
    assert.ok(p1 < 1 && p2 > 1, `page shapes ${p1} ${p2}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the plan stops at the first step that fits; nothing fitting keeps the pages', async () => {
    const MB = 1024 * 1024;
    // [padding rule, encodes expected (width, quality), status or null when a PDF was made]
    const cases = [
      ['() => 1000', 1, null],
      [`(s, q) => (s < 0.9 && q === 0.52 ? 1000 : ${12 * MB})`, 8, null],
      [`() => ${12 * MB}`, 16, 'Too many pages to fit under 10 MB. Remove a page or two and try again.'],
    ];
    for (const [rule, encodes, status] of cases) {
      const { page } = await open('/homework/12/submit');
      await scanPages(page, 1);
      await page.evaluate(stubEncoder(rule));
      await page.click('[data-ql-shell] >> button:has-text("Make PDF (1)")');
      if (status) {
        await page.waitForSelector(`[data-ql-shell] >> text=${status}`);
        assert.equal(await page.evaluate(() => document.querySelector('#f').files.length), 0);
        assert.equal(await inShadow(page, 'scan', `return root.querySelectorAll('.pg').length;`), 1, 'the page stays');
      } else {
        await page.waitForSelector('[data-ql-scan-note]');
      }
      const calls = await page.evaluate(() => window.__encodes);
      assert.equal(calls.length, encodes, rule);
      const steps = [];
      for (const s of [1, 0.82, 0.68, 0.55]) for (const q of [0.82, 0.72, 0.62, 0.52]) steps.push([s, q]);
      calls.forEach(([w, q], i) => assert.equal(q, steps[i][1], `${rule} encode ${i}`));
      await page.close();
    }
  });

  test('texts follow the program\'s language, not the page\'s', async () => {
    const urduPage = HOMEWORK.replace('<html lang="en">', '<html lang="ur">');
    // program's language, page, the button's text
    const cases = [
      ['en', urduPage, 'Scan with camera'],
      ['ur', HOMEWORK, 'کیمرے سے اسکین کریں'],
    ];
    for (const [lang, html, want] of cases) {
      const { page, problems } = await open('/homework/12/submit', { html, lang });
      await page.waitForSelector(`button:has-text("${want}")`);
      const buttons = await page.evaluate(() => Array.from(document.querySelectorAll('button')).map((b) => b.textContent));
      assert.ok(buttons.includes(want), `${lang}: ${buttons}`);
      await page.click(`button:has-text("${want}")`);
      await page.waitForSelector('[data-ql-shell] >> [role=dialog]');
      const dir = await inShadow(page, 'scan', `return root.querySelector('[role=dialog]').getAttribute('dir');`);
      assert.equal(dir === 'rtl', lang === 'ur', `${lang}: overlay direction`);
      assert.deepEqual(problems, []);
      await page.close();
    }
    const html = urduPage.replace('</head>',
      '<style>@font-face{font-family:"Academy Urdu";src:url(/fonts/urdu.woff2) format("woff2")}' +
      'body{font-family:"Academy Urdu",sans-serif}</style></head>');
    const { page } = await open('/homework/12/submit', { html, lang: 'ur' });
    await page.waitForSelector('button:has-text("کیمرے سے اسکین کریں")');
    await page.click('button:has-text("کیمرے سے اسکین کریں")');
    await page.waitForSelector('[data-ql-shell] >> text=صفحے کی تصویر لیں');
    await page.evaluate(() => document.fonts.ready);
    // The picture shows the camera's preview once its first frame is in.
    await page.waitForFunction(() => {
      const host = [...document.querySelectorAll('[data-ql-shell]')].find((h) => h.shadowRoot && h.shadowRoot.querySelector('[role=dialog]'));
      const video = host && host.shadowRoot.querySelector('.vid');
      return !!video && video.videoWidth > 0;
    });
    const dir = await inShadow(page, 'scan', `return root.querySelector('[role=dialog]').getAttribute('dir');`);
    assert.equal(dir, 'rtl');
    await page.screenshot({ path: path.join(SHOTS, 'scanner-urdu.png') });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[data-ql-shell]').count(), 1);
    await page.close();
  });

  test('only homework file fields get a button, fields added later too, never two', async () => {
    const html = `<!doctype html><html><body>
      <form action="/profile/photo"><input type="file" name="file" id="a"></form>
      <input type="file" name="file" id="b">
      <form><input type="file" name="photo" id="c"></form>
      <form action="/homework/77/submit"><input type="file" name="file" id="d"></form>
    </body></html>`;
    const { page } = await open('/files', { html });
    await page.waitForSelector('#d[data-ql-scan]', { state: 'attached' });
    const marked = await page.evaluate(() => Array.from(document.querySelectorAll('input')).map((i) => [i.id, i.hasAttribute('data-ql-scan')]));
    assert.deepEqual(marked, [['a', false], ['b', false], ['c', false], ['d', true]]);
    await page.evaluate(() => {
      const f = document.createElement('form');
      f.setAttribute('action', '/homework/78/submit');
      f.innerHTML = '<input type="file" name="file" id="e">';
      document.body.appendChild(f);
    });
    await page.waitForSelector('#e[data-ql-scan]', { state: 'attached' });
    await page.waitForTimeout(600);
    assert.equal(await page.locator('button:has-text("Scan with camera")').count(), 2);
    await page.close();
  });
});

// The scanner on a computer whose camera fails: Chromium without a camera (its fake devices off),
// and with one whose use is refused (no permission given to the page). The shell's hook sends a
// class's failing camera to the device check; the scanner's own request must keep the student on
// the form, with what was typed in it, and say itself what went wrong.
const FORM_WITH_TEXT = HOMEWORK.replace('<button type="submit">', '<textarea id="note" name="note"></textarea><button type="submit">');

describe('homework scanner without a working camera', { skip: skipAll }, () => {
  test('no camera, or a refused one: the scanner says so and the student stays on the form', async () => {
    const noCamera = { en: 'No camera found. Connect a webcam, or attach a file the normal way.', ur: 'کوئی کیمرہ نہیں ملا۔ ویب کیم لگائیں، یا فائل معمول کے مطابق اپ لوڈ کریں۔' };
    const refused = { en: 'Camera permission was refused. Allow the camera for Quillora and try again.', ur: 'کیمرے کی اجازت نہیں ملی۔ Quillora کو کیمرے کی اجازت دیں اور دوبارہ کوشش کریں۔' };
    // what the computer has, the browser's switches, whether the page may use the camera, the status
    const cases = [
      ['no camera', [], true, noCamera],
      ['a refused camera', ['--use-fake-device-for-media-stream'], false, refused],
    ];
    for (const [label, args, allowed, status] of cases) {
      const own = await chromium.launch({
        executablePath: allowed ? CHROMIUM : FULL_CHROMIUM,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', ...args],
      });
      try {
        for (const lang of ['en', 'ur']) {
          const ctx = await own.newContext({ viewport: { width: 1100, height: 760 } });
          if (allowed) await ctx.grantPermissions(['camera', 'microphone'], { origin: 'https://app.test' });
          const { page, shell, problems } = await open('/homework/12/submit', { html: FORM_WITH_TEXT, lang, ctx });
          const typed = 'My working is on the second page';
          await page.fill('#note', typed);
          await page.click(`button:has-text("${lang === 'ur' ? 'کیمرے سے اسکین کریں' : 'Scan with camera'}")`);
          await page.waitForSelector(`[data-ql-shell] >> text=${status[lang]}`);
          assert.deepEqual(shell, [], `${label} ${lang}: nothing asked of the program`);
          assert.equal(page.url(), 'https://app.test/homework/12/submit', `${label} ${lang}`);
          assert.equal(await page.inputValue('#note'), typed, `${label} ${lang}: what was typed is still there`);
          // Closing the scanner leaves the form; the page's own request still goes to the device check.
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-ql-shell] >> [role=dialog]', { state: 'detached' });
          const asked = page.waitForRequest((r) => r.url().startsWith('quillora:'));
          const name = await page.evaluate(() => navigator.mediaDevices.getUserMedia({ video: true }).then(() => 'ok', (e) => e.name));
          await asked;
          assert.equal(name, allowed ? 'NotFoundError' : 'NotAllowedError', `${label} ${lang}`);
          assert.deepEqual(shell, ['quillora://device-check?reason=join'], `${label} ${lang}: the page's own request`);
          assert.deepEqual(problems, []);
          await ctx.close();
        }
      } finally {
        await own.close();
      }
    }
  });
});

describe('homework scanner in Urdu', { skip: skipAll }, () => {
  // The strip runs right to left in Urdu: the button that moves a page one place back stands on
  // its right and was named "left". Each button's name says where it moves the page in the order,
  // and the button stands on the side of the pages it moves towards, in both languages.
  test('the move buttons are named by where they move the page, and stand on that side', async () => {
    for (const [lang, capture, use, earlier, later] of [
      ['en', 'Capture page', 'Use this page', 'Move page 2 one place earlier', 'Move page 2 one place later'],
      ['ur', 'صفحے کی تصویر لیں', 'یہ صفحہ رکھیں', 'صفحہ 2 کو ایک جگہ پہلے لے جائیں', 'صفحہ 2 کو ایک جگہ بعد میں لے جائیں'],
    ]) {
      // A camera's name longer than its list is wide.
      // (The scanner takes the engine's own call, as it stands before the page's scripts.)
      const long = `(() => {
        const proto = MediaDevices.prototype;
        const real = proto.enumerateDevices;
        proto.enumerateDevices = async function () {
          return (await real.call(this)).map((d) => ({ deviceId: d.deviceId, groupId: d.groupId, kind: d.kind,
            label: d.kind === 'videoinput' ? 'HD Pro Webcam C920 (046d:082d) Logitech USB Video Device' : d.label }));
        };
      })()`;
      const { page, problems } = await open('/homework/12/submit', { lang, init: long });
      await page.click(`button:has-text("${lang === 'ur' ? 'کیمرے سے اسکین کریں' : 'Scan with camera'}")`);
      // The camera list keeps the start of a Latin name in both languages: it is laid out left to right.
      await page.waitForFunction(() => {
        const h = Array.from(document.querySelectorAll('[data-ql-shell]')).find((x) => x.shadowRoot && x.shadowRoot.querySelector('select'));
        return h && /^HD/.test(h.shadowRoot.querySelector('select').options[0]?.textContent || '');
      });
      const camList = await inShadow(page, 'scan', `const s = root.querySelector('select'); return { dir: getComputedStyle(s).direction, cut: s.scrollWidth > s.clientWidth || s.getBoundingClientRect().width >= 259 };`);
      assert.equal(camList.dir, 'ltr', `${lang}: ${JSON.stringify(camList)}`);
      for (let i = 0; i < 3; i++) {
        await cameraFrames(page);
        await page.click(`[data-ql-shell] >> button:has-text("${capture}")`);
        await page.click(`[data-ql-shell] >> button:has-text("${use}")`);
        await page.waitForFunction((n) => {
          const h = Array.from(document.querySelectorAll('[data-ql-shell]')).find((x) => x.shadowRoot && x.shadowRoot.querySelector('.pg'));
          return h && h.shadowRoot.querySelectorAll('.pg').length === n;
        }, i + 1);
      }
      const seen = await inShadow(page, 'scan', `
        const items = Array.from(root.querySelectorAll('.pg'));
        const mid = (el) => { const r = el.getBoundingClientRect(); return r.left + r.width / 2; };
        const named = (name) => Array.from(items[1].querySelectorAll('button')).find((b) => b.getAttribute('aria-label') === name);
        const e = named(${JSON.stringify(earlier)}), l = named(${JSON.stringify(later)});
        return { found: !!e && !!l, earlier: e && mid(e), later: l && mid(l), before: mid(items[0]), after: mid(items[2]) };`);
      assert.ok(seen.found, `${lang}: both move buttons of page 2 by their names`);
      // The page before stands on one side of page 2, the page after on the other.
      const towardsBefore = Math.sign(seen.before - seen.after);
      assert.equal(Math.sign(seen.earlier - seen.later), towardsBefore, `${lang}: ${JSON.stringify(seen)}`);
      assert.equal(towardsBefore, lang === 'ur' ? 1 : -1, `${lang}: the strip's direction`);
      if (lang === 'ur') await page.screenshot({ path: path.join(SHOTS, 'scanner-strip-ur.png') });
      assert.deepEqual(problems, []);
      await page.close();
    }
  });

  test('the PDF carries an Urdu title and the note says the file is in the form', async () => {
    const { page, problems } = await open('/homework/12/submit', { lang: 'ur' });
    await page.click('button:has-text("کیمرے سے اسکین کریں")');
    await cameraFrames(page);
    await page.click('[data-ql-shell] >> button:has-text("صفحے کی تصویر لیں")');
    await page.click('[data-ql-shell] >> button:has-text("یہ صفحہ رکھیں")');
    await page.click('[data-ql-shell] >> button:has-text("PDF بنائیں (1)")');
    await page.waitForSelector('[data-ql-scan-note]');
    const got = await page.evaluate(async () => {
      const bytes = new Uint8Array(await document.querySelector('#f').files[0].arrayBuffer());
      return { note: document.querySelector('[data-ql-scan-note]').textContent, b64: btoa(Array.from(bytes, (c) => String.fromCharCode(c)).join('')) };
    });
    assert.ok(got.note.startsWith('اسکین شدہ \u2066PDF\u2069 فارم میں لگ گئی: 1 صفحہ'), got.note);
    const file = path.join(tmp, 'scan-ur.pdf');
    fs.writeFileSync(file, Buffer.from(got.b64, 'base64'));
    assert.match(execFileSync('qpdf', ['--check', file], { encoding: 'utf8' }), /No syntax or stream encoding errors found/);
    assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /Title:\s+ہوم ورک کا اسکین\n/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
