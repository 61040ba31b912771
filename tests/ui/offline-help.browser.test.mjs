// The offline files and help screens in Chromium against the example back end:
// list, usage, search and filter, the add limit, delete, the viewer by kind and
// its one object URL; the report preview, saving, the log folder, the copied
// details and the way straight to the report.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHROMIUM, skipAll, env, startBrowser, stopBrowser, open, assertClean, shootEveryLook, nativeOverMock, toastCame, toastsSeen, CASES_AT_ONCE,
  screenDrawn, routeTo,
} from './browser.mjs';

before(() => startBrowser());
after(stopBrowser);

const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.innerText ?? null, sel);
const toastsHave = toastCame;

describe('help', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('"?report=1" scrolls to the report and puts the cursor in the note; plain help stays at the top', async () => {
    for (const [hash, straight] of [['#/help?report=1', true], ['#/help', false]]) {
      const s = await open('?role=student', hash, { viewport: { width: 1000, height: 560 } });
      const { page } = s;
      // The help screen scrolls to the report and focuses its note as it draws.
      await screenDrawn(page);
      const info = await page.evaluate(() => ({
        top: document.getElementById('content').scrollTop,
        focused: document.activeElement && document.activeElement.id,
        cardTop: document.getElementById('help-report').getBoundingClientRect().top,
        contentTop: document.getElementById('content').getBoundingClientRect().top,
      }));
      if (straight) {
        assert.equal(info.focused, 'help-note');
        assert.ok(info.top > 0, 'scrolled');
        assert.ok(Math.abs(info.cardTop - info.contentTop) < 40, `card at the top: ${info.cardTop} vs ${info.contentTop}`);
      } else {
        assert.equal(info.top, 0);
        assert.notEqual(info.focused, 'help-note');
      }
      await assertClean(s, hash);
      await s.close();
    }
    // Reached by a route change inside the running page (the crash strip) as well.
    const s = await open('?role=student', '#/home', { viewport: { width: 1000, height: 560 } });
    await s.page.evaluate(() => { location.hash = '#/help?report=1'; });
    await s.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'help-note');
    await s.close();
  });

  test('the note stops at 500 characters; the preview shows the report, its size and a newer note', async () => {
    const s = await open('?role=student', '#/help', { clock: '2026-11-10T10:40:00Z' });
    const { page } = s;
    await page.fill('#help-note', 'x'.repeat(499));
    await page.focus('#help-note');
    await page.keyboard.press('End');
    await page.keyboard.type('abc');
    assert.equal((await page.inputValue('#help-note')).length, 500);
    await page.fill('#help-note', 'first note');
    await page.click('.rep-what summary');
    await page.waitForFunction(() => document.querySelector('.rep-pre').textContent.includes('first note'));
    const [pre, want] = await page.evaluate(async () => {
      const { invoke } = await import('/js/bridge.js');
      const r = await invoke('report_preview', { note: 'first note' });
      return [document.querySelector('.rep-pre').textContent, `${JSON.stringify(r.report, null, 2)}\n\n(${(Math.round(r.bytes / 102.4) / 10).toFixed(1)} KB)`];
    });
    assert.equal(pre, want);
    assert.match(pre, /\n\n\(\d+\.\d KB\)$/);
    await page.click('.rep-what summary');
    await page.fill('#help-note', 'second note');
    await page.click('.rep-what summary');
    await page.waitForFunction(() => document.querySelector('.rep-pre').textContent.includes('second note'));
    const sizes = await page.evaluate(async () => {
      const { reportSizeText } = await import('/js/views/help.js');
      return [0, 1024, 1075, 3481].map(reportSizeText);
    });
    assert.deepEqual(sizes, ['(0.0 KB)', '(1.0 KB)', '(1.0 KB)', '(3.4 KB)']);
    await assertClean(s, 'preview');
    await s.close();
  });

  test('saving the report, opening the log folder: success and failure', async () => {
    const cases = [
      // query, button, expected toast, note kept
      ['', 'save', 'Report saved to \u2068Downloads\u2069: \u2068/home/example/Downloads/Quillora-report-', false],
      ['&fail=report_send', 'save', env.en.err_network, true],
      ['&fail=log_open_folder', 'logs', env.en.err_network, true],
    ];
    for (const [query, act, want, kept] of cases) {
      const s = await open(`?role=student${query}`, '#/help');
      const { page } = s;
      await page.fill('#help-note', 'the ring was silent');
      await page.click(`[data-help="${act}"]`);
      await toastsHave(page, want);
      assert.equal(await page.inputValue('#help-note'), kept ? 'the ring was silent' : '', query);
      await assertClean(s, query);
      await s.close();
    }
  });

  test('copy details: the clipboard, or the text itself as a toast when the clipboard refuses', async () => {
    for (const refuse of [false, true]) {
      const s = await open('?role=student', '#/help', {
        init: `(() => {
          window.__copied = [];
          const refuse = ${refuse};
          Object.defineProperty(navigator, 'clipboard', { configurable: true, value: {
            writeText: (t) => refuse ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : (window.__copied.push(t), Promise.resolve()),
          } });
        })()`,
      });
      const { page } = s;
      await page.click('[data-help="copy"]');
      await toastsHave(page, refuse ? 'app: Quillora Desktop (preview)' : env.en.help_copied);
      assert.deepEqual(await page.evaluate(() => window.__copied), refuse ? [] : ['app: Quillora Desktop (preview)']);
      await assertClean(s, `refuse ${refuse}`);
      await s.close();
    }
    const s = await open('?role=student', '#/help');
    const lines = await s.page.evaluate(async () => (await import('/js/views/help.js')).detailsText({ app: 'Quillora', lastSync: null, online: false, offlineFiles: 0, status: '' }));
    assert.equal(lines, 'app: Quillora\nlastSync: -\nonline: false\nofflineFiles: 0\nstatus: ');
    await s.close();
  });

  test('questions, support and shortcuts', async () => {
    const s = await open('?role=student', '#/help');
    const { page } = s;
    assert.equal(await page.locator('.faq').count(), 5);
    await page.click('.faq:nth-of-type(3) summary');
    assert.match(await text(page, '.faq[open] p'), /does not hide from screen sharing/);
    const keys = await page.evaluate(() => [...document.querySelectorAll('.help-list li')].map((li) => li.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(keys, ['Alt + H Go to Home', 'Ctrl + , Open Settings', 'F1 Open Help', 'F5 Refresh', 'Ctrl + O Offline files',
      'Home Back to the app from a web page']);
    await page.click('[data-help="support"]');
    await toastsHave(page, '/support/tickets');
    await assertClean(s, 'help');
    await s.close();
  });
});

// Enter and Space on the focused "Add file" button; window.__opened counts the file chooser's openings.
async function pressAddKeys(page) {
  await page.evaluate(() => {
    window.__opened = 0;
    HTMLInputElement.prototype.click = function () { if (this.type === 'file') window.__opened++; };
  });
  await page.focus('.off-add');
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
}

// Picks a file in the page (a generated one: large files never cross the test protocol).
function pickFile(page, name, size, type = '') {
  return page.evaluate(([n, sz, ty]) => {
    const input = document.querySelector('[data-off-file]');
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(sz).fill(65)], n, { type: ty }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, [name, size, type]);
}

const titles = (page) => page.evaluate(() => [...document.querySelectorAll('.off-item .rt b')].map((b) => b.textContent));
const usage = (page) => page.evaluate(() => ({
  text: document.querySelector('.off-usage small').textContent.replace(/[\u2068\u2069]/g, ''),
  pct: document.querySelector('.off-usage [role="progressbar"]').getAttribute('aria-valuenow'),
}));

// Counts the object URLs the page makes and releases.
const URL_SPY = `(() => {
  window.__urls = { made: [], revoked: [] };
  const make = URL.createObjectURL.bind(URL);
  const drop = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (b) => { const u = make(b); window.__urls.made.push(u); return u; };
  URL.revokeObjectURL = (u) => { window.__urls.revoked.push(u); drop(u); };
})()`;
const liveUrls = (page) => page.evaluate(() => window.__urls.made.filter((u) => !window.__urls.revoked.includes(u)).length);

describe('offline files', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('the list: newest first, usage line and bar, example banner, kept search and kind', async () => {
    const s = await open('?role=student', '#/offline');
    const { page } = s;
    await page.waitForSelector('.off-item');
    assert.deepEqual(await titles(page), ['Fractions worksheet (example)', 'Photosynthesis diagram (example)', 'Recitation practice (example)', 'Reading list (example)']);
    const u = await usage(page);
    assert.match(u.text, /^\d+ KB of 750 MB used$/);
    assert.equal(u.pct, '0');
    assert.ok(await page.$('.banner-primary'), 'example banner');
    const cases = [
      // search, kind, expected titles (null: the no-match line)
      ['', 'pdf', ['Fractions worksheet (example)']],
      ['PHOTO', 'all', ['Photosynthesis diagram (example)']],
      ['photo', 'pdf', null],
      ['.txt', 'doc', ['Reading list (example)']],
      ['practice', 'audio', ['Recitation practice (example)']],
      ['', 'video', null],
    ];
    for (const [q, kind, want] of cases) {
      await page.click(`[data-off-kind="${kind}"]`);
      await page.fill('[data-off-q]', q);
      assert.equal(await page.evaluate(() => document.activeElement.matches('[data-off-q]')), true, 'focus stays in the search');
      if (want) assert.deepEqual(await titles(page), want, `${q}/${kind}`);
      else assert.equal(await text(page, '.off-area'), env.en.off_none_match, `${q}/${kind}`);
      assert.equal(await page.getAttribute(`[data-off-kind="${kind}"]`, 'aria-pressed'), 'true');
      assert.equal(await page.locator('[data-off-kind][aria-pressed="true"]').count(), 1);
    }
    await routeTo(page, '#/home');
    await page.evaluate(() => { location.hash = '#/offline'; });
    await page.waitForSelector('.off-status');
    assert.equal(await page.inputValue('[data-off-q]'), '');
    assert.equal(await page.getAttribute('[data-off-kind="video"]', 'aria-pressed'), 'true');
    await assertClean(s, 'list');
    await s.close();
    const pct = await open('?role=student', '#/offline');
    assert.deepEqual(await pct.page.evaluate(async () => {
      const { usagePercent, titleOf } = await import('/js/views/offline.js');
      return [usagePercent(900, 1000), usagePercent(2000, 1000), usagePercent(5, 0), usagePercent(0, 0),
        titleOf('unit.test.notes.pdf'), titleOf('README'), titleOf('.hidden'), titleOf('scan.')];
    }), [90, 100, 100, 0, 'unit.test.notes', 'README', '.hidden', 'scan']);
    await pct.close();
  });

  test('an empty store shows the empty card and opens the library of the role', async () => {
    for (const [role, path] of [['student', '/student/library'], ['parent', '/parent/library']]) {
      const s = await open(`?role=${role}&files=0`, '#/offline');
      const { page } = s;
      await page.waitForSelector('.off-area .empty');
      assert.match((await usage(page)).text, /^0 KB of/);
      await page.click('[data-off-library]');
      await toastsHave(page, path);
      await assertClean(s, role);
      await s.close();
    }
  });

  test('delete: confirmed removal lowers the usage; a failure keeps the card and says so', async () => {
    const s = await open('?role=student', '#/offline');
    const { page } = s;
    await page.waitForSelector('.off-item');
    const before = await page.evaluate(async () => (await (await import('/js/bridge.js')).invoke('offline_list')).entries.map((e) => [e.id, e.size]));
    // Cancelled: nothing happens.
    await page.click(`[data-off-del="${before[0][0]}"]`);
    await page.click('.modal [data-m="cancel"]');
    assert.equal((await titles(page)).length, 4);
    for (const [id] of before) {
      await page.click(`[data-off-del="${id}"]`);
      await page.click('.modal [data-m="ok"]');
      await page.waitForFunction((x) => !document.querySelector(`[data-entry="${x}"]`), id);
    }
    await page.waitForSelector('.off-area .empty');
    assert.match((await usage(page)).text, /^0 KB of 750 MB used$/);
    assert.match((await toastsSeen(page)).join(' | '), /File deleted/);
    await assertClean(s, 'deleted');
    await s.close();

    const f = await open('?role=student&fail=offline_delete', '#/offline');
    await f.page.waitForSelector('.off-item');
    const id = await f.page.getAttribute('.off-item', 'data-entry');
    await f.page.evaluate((x) => { window.__card = document.querySelector(`[data-entry="${x}"]`); }, id);
    await f.page.click(`[data-off-del="${id}"]`);
    await f.page.click('.modal [data-m="ok"]');
    await toastsHave(f.page, env.en.err_network);
    // After the failure the list is asked for again and drawn anew, the last thing the delete does.
    await f.page.waitForFunction(() => !window.__card.isConnected);
    assert.ok(await f.page.$(`[data-entry="${id}"]`), 'card kept');
    assert.doesNotMatch((await toastsSeen(f.page)).join(' | '), /File deleted/);
    await assertClean(f, 'delete failed');
    await f.close();
  });

  test('adding a file: exactly 60 MiB is stored, one byte more is refused; titles drop the last extension', async () => {
    // The program's bridge, played by the example back end, except that the big
    // file is only measured: decoding 80 MB of text again would test nothing here.
    const s = await open('?role=student&demo=0', '#/offline', {
      init: nativeOverMock(`
        if (command === 'offline_store' && args.dataB64.length > 1000) {
          window.__stored.push({ name: args.name, title: args.title, b64: args.dataB64.length, end: args.dataB64.slice(-4) });
          return backend.then((m) => m.invoke('offline_store', { ...args, dataB64: 'QUFB' }));
        }`),
    });
    const { page } = s;
    await page.waitForSelector('.off-item');
    await pickFile(page, 'big.over.pdf', 60 * 1048576 + 1, 'application/pdf');
    await toastsHave(page, env.en.off_too_big.replace('{size}', '\u206860 MB\u2069'));
    assert.equal((await titles(page)).length, 4, 'nothing sent');
    await pickFile(page, 'big.exact.pdf', 60 * 1048576, 'application/pdf');
    await page.waitForFunction(() => document.querySelectorAll('.off-item').length === 5);
    assert.equal((await titles(page))[0], 'big.exact');
    // 62,914,560 bytes are 20,971,520 groups of three: 83,886,080 characters, no padding.
    assert.deepEqual(await page.evaluate(() => window.__stored), [{ name: 'big.exact.pdf', title: 'big.exact', b64: 83886080, end: 'QUFB' }]);
    await pickFile(page, 'README', 10);
    await page.waitForFunction(() => document.querySelectorAll('.off-item').length === 6);
    assert.ok((await titles(page)).includes('README'));
    // The label is a button for the keyboard: Enter and Space open the file chooser.
    await pressAddKeys(page);
    assert.equal(await page.evaluate(() => window.__opened), 2);
    await assertClean(s, 'add');
    await s.close();
    const q = await open('?role=student&fail=offline_store', '#/offline');
    await q.page.waitForSelector('.off-item');
    await pickFile(q.page, 'x.pdf', 100);
    await toastsHave(q.page, env.en.err_network);
    await q.close();
  });

  test('in the example inside the program, "Add file" says first that files wait for a connection: no chooser opens', async () => {
    const s = await open('?role=student', '#/offline', { init: nativeOverMock() });
    const { page } = s;
    await page.waitForSelector('.off-item');
    let choosers = 0;
    page.on('filechooser', () => { choosers++; });
    // A click, and the keyboard's Enter and Space on the focused button.
    await page.click('.off-add');
    await toastsHave(page, env.en.off_demo_add);
    await pressAddKeys(page);
    // Enter and Space each say it again: once both have, every press has been handled.
    await toastsHave(page, env.en.off_demo_add);
    await toastsHave(page, env.en.off_demo_add);
    assert.equal(choosers, 0, 'no file chooser');
    assert.equal(await page.evaluate(() => window.__opened), 0, 'the keyboard opens no chooser either');
    assert.ok(!(await page.evaluate(() => window.__sent)).some(([c]) => c === 'offline_store'));
    await s.close();
  });

  test('a long title in the other script is cut at its own end in the viewer', async () => {
    const titles = [['en', 'نوٹس: کسر، اعشاریہ اور فیصد کی مشقیں برائے جماعت ششم، پہلا حصہ، اکیڈمی کی طرف سے'],
      ['ur', 'Notes: fractions, decimals and percentages practice for grade six, first part, from the academy']];
    for (const [lang, title] of titles) {
      const s = await open(`?role=student&lang=${lang}`, '#/offline');
      const { page } = s;
      await page.waitForSelector('.off-item');
      const id = await page.evaluate(async (tl) => {
        const { invoke } = await import('/js/bridge.js');
        const list = await invoke('offline_store', { name: 'notes.txt', title: tl, dataB64: btoa('notes') });
        return list.entries.find((e) => e.title === tl).id;
      }, title);
      await page.evaluate((i) => { location.hash = `#/offline?id=${encodeURIComponent(i)}`; }, id);
      await page.waitForSelector('.vtitle');
      await page.evaluate(() => document.fonts.ready);
      // The title's first letters are inside the heading's box; the cut falls at its end.
      const start = await page.evaluate(() => {
        const h = document.querySelector('.vtitle');
        const node = [...h.childNodes].find((n) => n.nodeType === 3) || h.firstChild.firstChild;
        const r = document.createRange();
        r.setStart(node, 0);
        r.setEnd(node, 3);
        const box = h.getBoundingClientRect();
        const first = r.getBoundingClientRect();
        return first.left >= box.left - 1 && first.right <= box.right + 1;
      });
      assert.ok(start, `${lang}: the title's beginning is shown`);
      await s.close();
    }
  });

  test('the viewer by kind, one object URL at a time, released on leaving', async () => {
    const s = await open('?role=student', '#/offline', { init: URL_SPY });
    const { page } = s;
    await page.waitForSelector('.off-item');
    await pickFile(page, 'essay.docx', 64);
    await page.waitForFunction(() => document.querySelectorAll('.off-item').length === 5);
    await pickFile(page, 'clip.mp4', 64);
    await page.waitForFunction(() => document.querySelectorAll('.off-item').length === 6);
    const entries = await page.evaluate(async () => (await (await import('/js/bridge.js')).invoke('offline_list')).entries);
    const byName = (n) => entries.find((e) => e.fileName.startsWith(n)).id;
    const cases = [
      ['Fractions', 'iframe.frame[src^="blob:"]'],
      ['Class notes', 'img[src^="blob:"][alt="Photosynthesis diagram (example)"]'],
      ['Surah', 'audio[controls][src^="blob:"]'],
      ['clip', 'video[controls][src^="blob:"]'],
      ['Reading', 'pre.off-text'],
      ['essay', '.empty'],
    ];
    for (const [name, sel] of cases) {
      await page.evaluate((id) => { location.hash = `#/offline?id=${encodeURIComponent(id)}`; }, byName(name));
      await page.waitForSelector(`.vbody ${sel}`);
      assert.ok((await liveUrls(page)) <= 1, `${name}: one live URL`);
    }
    assert.equal(await text(page, '.vbody'), env.en.off_cant_preview);
    await page.evaluate((id) => { location.hash = `#/offline?id=${encodeURIComponent(id)}`; }, byName('Reading'));
    await page.waitForSelector('.vbody pre.off-text');
    assert.match(await text(page, '.vbody'), /\S/);
    assert.equal(await liveUrls(page), 1);
    await page.click('[data-off-back]');
    await page.waitForSelector('.off-item');
    assert.equal(await liveUrls(page), 0, 'back to the list releases the file');
    await page.evaluate((id) => { location.hash = `#/offline?id=${encodeURIComponent(id)}`; }, byName('Fractions'));
    await page.waitForSelector('.vbody iframe');
    await routeTo(page, '#/home');
    assert.equal(await liveUrls(page), 0, 'leaving releases the file');
    const made = await page.evaluate(() => window.__urls.made.length);
    assert.equal(made, 8);
    await page.evaluate(() => { location.hash = '#/offline?id=0000000000000000000000000000dead'; });
    await page.waitForFunction(() => location.hash === '#/offline');
    await assertClean(s, 'viewer');
    await s.close();

    const f = await open('?role=student&fail=offline_read,offline_open_external', '#/offline');
    await f.page.waitForSelector('.off-item');
    await f.page.click('[data-off-open]');
    await f.page.waitForFunction((w) => document.querySelector('.vbody p.muted')?.textContent === w, env.en.err_network);
    await f.page.click('.viewer [data-off-ext]');
    await toastsHave(f.page, env.en.err_network);
    await assertClean(f, 'read failed');
    await f.close();
  });
});

describe('offline files and help in both languages and themes', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('screenshots kept; no cut text, console error or raw key', async () => {
    const NOW = '2026-11-10T10:40:00Z';
    const screens = [
      // name, query, route, what to wait for, then
      ['offline', '?role=student', '#/offline', '.off-item'],
      ['offline-empty', '?role=parent&files=0', '#/offline', '.off-area .empty'],
      ['offline-viewer-text', '?role=student', '#/offline?id=4e0a1b2c3d4e5f60718293a4b5c6d7e8', '.vbody pre'],
      ['offline-viewer-pdf', '?role=student', '#/offline?id=1e0a1b2c3d4e5f60718293a4b5c6d7e8', '.vbody iframe'],
      ['help', '?role=student', '#/help', '.faq', async (page) => {
        await page.click('.faq:nth-of-type(3) summary');
        await page.click('.rep-what summary');
        await page.waitForFunction(() => document.querySelector('.rep-pre').textContent.length > 10);
      }],
    ];
    const problems = await shootEveryLook(screens.map(([name, query, hash, sel, then]) => [name, query, hash, async (page) => {
      await page.waitForSelector(sel);
      if (then) await then(page);
    }]), NOW);
    assert.deepEqual(problems, []);
  });
});
