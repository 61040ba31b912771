// The device check and the doubts screen in Chromium with fake capture devices
// (a still frame for the camera) against the example back end: chips, device
// lists and the level meter; refused and missing devices; no camera or
// microphone left on after a newer run, leaving the route or hiding the page;
// the stored record; and both screens in both languages and themes.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CHROMIUM, skipAll, env, startBrowser, stopBrowser, open, settle, assertClean, hashOf, shootEveryLook, nativeOverMock, toastCame, CASES_AT_ONCE, SHOTS,
} from './browser.mjs';

// One 160×120 frame in 4:2:0: a teal-ish picture the fake camera shows over and over.
function stillFrame() {
  const w = 160;
  const h = 120;
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ql-y4m-')), 'still.y4m');
  const y = Buffer.alloc(w * h);
  for (let r = 0; r < h; r++) for (let c = 0; c < w; c++) y[r * w + c] = 60 + ((r + c) % 120);
  const u = Buffer.alloc((w / 2) * (h / 2), 150);
  const v = Buffer.alloc((w / 2) * (h / 2), 90);
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`YUV4MPEG2 W${w} H${h} F30:1 Ip A1:1 C420jpeg\nFRAME\n`), y, u, v]));
  return file;
}

before(() => startBrowser({
  args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${stillFrame()}`,
    '--autoplay-policy=no-user-gesture-required'],
}));
after(stopBrowser);

const NOW = '2026-11-10T10:40:00Z';
const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.innerText ?? null, sel);
const plain = (s) => String(s ?? '').replace(/[\u2068\u2069]/g, '').replace(/\s+/g, ' ').trim();
const chip = (page, which) => page.evaluate((w) => {
  const c = document.querySelector(`[data-state="${w}"] .chip`);
  return c ? `${c.dataset.chip} ${c.innerText.replace(/[\u2068\u2069]/g, '').trim()}` : null;
}, which);
const waitChip = (page, which, state) => page.waitForFunction(([w, s]) => document.querySelector(`[data-state="${w}"] .chip`)?.dataset.chip === s, [which, state]);
const settingsOf = (page) => page.evaluate(() => window.__app.store.state.settings);

// Records every track the page obtains, so a test can ask which are still live.
const TRACK_SPY = `(() => {
  window.__tracks = [];
  const md = navigator.mediaDevices;
  const real = md.getUserMedia.bind(md);
  window.__gumDelay = 0;
  md.getUserMedia = async (c) => {
    const s = await real(c);
    if (window.__gumDelay) await new Promise((r) => setTimeout(r, window.__gumDelay));
    window.__tracks.push(...s.getTracks());
    return s;
  };
})()`;
const liveTracks = (page) => page.evaluate(() => window.__tracks.filter((t) => t.readyState === 'live').map((t) => t.kind).sort());

// Replaces capture with scripted failures: per constraint kind, an error name or "ok".
function fakeCapture({ both, video, audio }) {
  return `(() => {
    const md = navigator.mediaDevices;
    const real = md.getUserMedia.bind(md);
    const plan = ${JSON.stringify({ both, video, audio })};
    md.getUserMedia = (c) => {
      const key = c.video && c.audio ? 'both' : c.video ? 'video' : 'audio';
      const want = plan[key];
      if (want && want !== 'ok') return Promise.reject(new DOMException('scripted', want));
      return real(c);
    };
  })()`;
}

describe('device check', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('fake devices: both chips ok, lists filled, meter moving, network and system rated', async () => {
    const s = await open('?role=student', '#/device-check');
    const { page } = s;
    await waitChip(page, 'camera', 'ok');
    assert.equal(await chip(page, 'camera'), `ok ${env.en.dc_ok}`);
    assert.equal(await chip(page, 'mic'), `ok ${env.en.dc_ok}`);
    await page.waitForFunction(() => !document.querySelector('.preview video').hidden && document.querySelector('.preview video').videoWidth > 0);
    const lists = await page.evaluate(() => Object.fromEntries(['camera', 'mic', 'speaker'].map((k) => {
      const sel = document.querySelector(`[data-dev="${k}"]`);
      return [k, { n: sel.options.length, disabled: sel.disabled, first: sel.options[0].textContent }];
    })));
    assert.ok(lists.camera.n >= 1 && !lists.camera.disabled, JSON.stringify(lists));
    assert.ok(lists.mic.n >= 1 && !lists.mic.disabled, JSON.stringify(lists));
    assert.notEqual(lists.camera.first, env.en.dc_checking);
    // The fake microphone beeps: some bar lights up within a few beeps.
    await page.waitForFunction(() => document.querySelector('.meter span.on'));
    await waitChip(page, 'net', 'ok');
    assert.equal(await chip(page, 'net'), `ok ${env.en.dc_good} · 86 ms`);
    await waitChip(page, 'sys', 'ok');
    assert.match(plain(await text(page, '[data-sys-line]')), /^8 cores · 16 GB · Debian GNU\/Linux 12 \(bookworm\) · (Graphics acceleration on · |No graphics acceleration · )?47 GB free$/);
    await assertClean(s, 'fake devices');
    await s.close();
  });

  // A device's name is longer than its row is wide at the smallest window: in Urdu the closed list
  // once cut it from its start ("ı C920 (046d:082d)", "Audio Analog Stereo") while English kept
  // the start. The box that shows each choice holds the whole name on as many lines as it takes,
  // and the list lies over it to take the clicks, at every size in both languages.
  test('device names read whole at every window size from the smallest up, in both languages', async () => {
    const names = `(() => {
      const md = navigator.mediaDevices;
      const real = md.enumerateDevices.bind(md);
      const NAMES = { videoinput: 'HD Pro Webcam C920 (046d:082d)', audioinput: 'Built-in Audio Analog Stereo', audiooutput: 'Built-in Audio Analog Stereo' };
      md.enumerateDevices = async () => (await real()).map((d) => ({ deviceId: d.deviceId, groupId: d.groupId, kind: d.kind, label: NAMES[d.kind] || d.label }));
    })()`;
    for (const [width, height] of [[1024, 660], [1280, 800], [1600, 1000]]) {
      for (const lang of ['en', 'ur']) {
        const label = `${width}×${height} ${lang}`;
        const s = await open(`?role=student&lang=${lang}`, '#/device-check', { viewport: { width, height }, init: names });
        const { page } = s;
        await page.waitForFunction(() => ['camera', 'mic'].every((k) => /^(HD|Built)/.test(document.querySelector(`[data-dev="${k}"]`).options[0]?.textContent)));
        await page.evaluate(() => document.fonts.ready);
        const seen = await page.evaluate(() => {
          const near = (a, b) => Math.abs(a - b) <= 0.5;
          const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
          const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight + scrollY + 4000 };
          return ['camera', 'mic', 'speaker'].map((k) => {
            const sel = document.querySelector(`[data-dev="${k}"]`);
            const chosen = sel.options[sel.selectedIndex]?.textContent ?? '';
            const shown = sel.parentElement.querySelector('[data-pick-shown]');
            if (!shown) return { k, chosen, missing: true };
            const box = shown.getBoundingClientRect();
            const range = document.createRange();
            range.selectNodeContents(shown);
            const lines = [...range.getClientRects()];
            const list = sel.getBoundingClientRect();
            const pick = sel.parentElement.getBoundingClientRect();
            sel.scrollIntoView({ block: 'center' });
            const b2 = shown.getBoundingClientRect();
            const mid = document.elementFromPoint(b2.left + b2.width / 2, b2.top + b2.height / 2);
            return {
              k,
              chosen,
              shown: shown.textContent,
              whole: shown.scrollWidth <= shown.clientWidth && lines.length > 0 && lines.every((r) => inside(r, box) && inside(r, view)),
              covers: near(list.left, pick.left) && near(list.right, pick.right) && near(list.top, pick.top) && near(list.bottom, pick.bottom),
              clickable: mid === sel,
            };
          });
        });
        for (const row of seen) {
          assert.ok(!row.missing, `${label} ${row.k}: nothing but the closed list shows “${row.chosen}”`);
          assert.equal(plain(row.shown), plain(row.chosen), `${label} ${row.k}: the box shows the chosen device`);
          assert.ok(row.whole, `${label} ${row.k}: “${row.shown}” is drawn whole`);
          assert.ok(row.covers && row.clickable, `${label} ${row.k}: the list lies over the box and takes the click`);
        }
        assert.equal(plain(seen[0].chosen), 'HD Pro Webcam C920 (046d:082d)', label);
        await page.evaluate(() => { for (const el of [document.scrollingElement, ...document.querySelectorAll('*')]) if (el && el.scrollTop) el.scrollTop = 0; });
        await page.screenshot({ path: path.join(SHOTS, `ui-devicecheck-${width}-${lang}.png`) });
        await assertClean(s, label);
        await s.close();
      }
    }
  });

  test('refused and missing devices become chips, and every list ends in a result even without any track', async () => {
    const cases = [
      // plan, camera chip, mic chip, lists filled
      [{ both: 'NotAllowedError', video: 'NotAllowedError', audio: 'NotAllowedError' }, `bad ${'Not allowed'}`, 'bad Not allowed', false],
      [{ both: 'SecurityError', video: 'NotAllowedError', audio: 'NotAllowedError' }, 'bad Not allowed', 'bad Not allowed', false],
      [{ both: 'NotFoundError', video: 'NotFoundError', audio: 'NotFoundError' }, 'bad Not found', 'bad Not found', false],
      // camera refused, microphone present: the audio-only request carries the check
      [{ both: 'NotAllowedError', video: 'NotAllowedError', audio: 'ok' }, 'bad Not found', 'ok Working', true],
      [{ both: 'OverconstrainedError', video: 'ok', audio: 'NotFoundError' }, 'ok Working', 'bad Not found', true],
    ];
    for (const [plan, cam, mic, filled] of cases) {
      const s = await open('?role=student', '#/device-check', { init: fakeCapture(plan) });
      const { page } = s;
      await page.waitForFunction(() => document.querySelector('[data-state="mic"] .chip')?.dataset.chip !== 'wait');
      await settle(page, 100);
      // Lists fill after the chips (the device list is asked for once capture has answered).
      if (filled) await page.waitForFunction((c) => document.querySelector('[data-dev="speaker"]').options[0].textContent !== c, env.en.dc_checking);
      assert.equal(await chip(page, 'camera'), cam, JSON.stringify(plan));
      assert.equal(await chip(page, 'mic'), mic, JSON.stringify(plan));
      // Nothing says "Checking…" for ever: without any track the camera and microphone lists say
      // why, and the speaker list is filled as always.
      await page.waitForFunction((checking) => [...document.querySelectorAll('[data-dev]')].every((s) => s.options[0]?.textContent !== checking), env.en.dc_checking);
      const lists = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-dev]')].map((s) => [s.dataset.dev, s.options[0].textContent])));
      if (!filled) {
        const why = cam.slice(4);
        assert.deepEqual([lists.camera, lists.mic], [why, why], `${JSON.stringify(plan)}: lists`);
      }
      if (mic.startsWith('ok')) await page.waitForFunction(() => document.querySelector('.meter span.on'));
      if (!filled) {
        await page.click('[data-dc="done"]');
        await page.waitForFunction(() => location.hash === '#/home');
        const rec = (await settingsOf(page)).deviceCheck.find((r) => r.userId === 1001) || (await settingsOf(page)).deviceCheck.at(-1);
        assert.deepEqual([rec.cameraOk, rec.micOk, rec.done], [false, false, true]);
      }
      await assertClean(s, JSON.stringify(plan));
      await s.close();
    }
    const none = await open('?role=student', '#/device-check', { init: 'Object.defineProperty(Navigator.prototype, "mediaDevices", { get: () => undefined })' });
    await none.page.waitForFunction(() => document.querySelector('[data-state="camera"] .chip')?.dataset.chip === 'bad');
    assert.equal(await chip(none.page, 'camera'), 'bad Not found');
    assert.equal(await chip(none.page, 'mic'), 'bad Not found');
    await none.page.waitForFunction((checking) => [...document.querySelectorAll('[data-dev]')].every((s) => s.options[0]?.textContent !== checking), env.en.dc_checking);
    assert.equal(await none.page.evaluate(() => document.querySelector('[data-dev="camera"]').options[0].textContent), 'Not found');
    await none.close();
  });

  test('quick camera changes leave one live stream; leaving, hiding the page or a late answer leave none', async () => {
    const s = await open('?role=student', '#/device-check', { init: TRACK_SPY });
    const { page } = s;
    await waitChip(page, 'camera', 'ok');
    // The lists fill after the chips: a change before then would choose the "Checking…" line.
    await page.waitForFunction(() => document.querySelector('[data-dev="camera"]').value !== '');
    for (let i = 0; i < 3; i++) {
      await page.evaluate(() => {
        const sel = document.querySelector('[data-dev="camera"]');
        sel.dispatchEvent(new Event('change', { bubbles: true }));
        sel.dispatchEvent(new Event('change', { bubbles: true }));
      });
    }
    // The first capture and one per change: once the last has answered, every older answer has
    // too, and each was kept or let go as it came.
    await page.waitForFunction(() => window.__tracks.length >= 14);
    await waitChip(page, 'camera', 'ok');
    assert.deepEqual(await liveTracks(page), ['audio', 'video']);
    const saved = await settingsOf(page);
    assert.notEqual(saved.devices.camera, '', 'the chosen camera is stored');

    // Hidden: everything off; shown again: one stream back.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.deepEqual(await liveTracks(page), []);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.waitForFunction(() => window.__tracks.filter((t) => t.readyState === 'live').length === 2);

    // Leaving the route ends every track and the meter.
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.waitForFunction(() => !document.querySelector('[data-dev="camera"]'));
    assert.deepEqual(await liveTracks(page), []);

    // A capture answer that arrives after the user left is released at once: once its tracks
    // exist, none may be live.
    const before = await page.evaluate(() => window.__tracks.length);
    await page.evaluate(() => { window.__gumDelay = 400; location.hash = '#/device-check'; });
    // The check asks for the camera as it draws: leave once it is drawn.
    await page.waitForFunction(() => document.querySelector('[data-dev="camera"]'));
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.waitForFunction((n) => window.__tracks.length > n, before);
    assert.deepEqual(await liveTracks(page), []);
    await assertClean(s, 'streams');
    await s.close();
  });

  test('network chip and tip by quality', async () => {
    const cases = [
      ['good', 'ok Good · 86 ms', false],
      ['fair', 'warn Fair · 420 ms', true],
      ['weak', 'bad Weak · 910 ms', true],
      ['offline', 'bad Offline', false],
    ];
    for (const [net, want, tip] of cases) {
      const s = await open(`?role=student&net=${net}`, '#/device-check');
      const { page } = s;
      await page.waitForFunction(() => document.querySelector('[data-state="net"] .chip')?.dataset.chip !== 'wait');
      assert.equal(await chip(page, 'net'), want, net);
      assert.equal(await page.evaluate(() => !document.querySelector('[data-tip="net"]').hidden), tip, `${net}: tip`);
      await s.close();
    }
    const f = await open('?role=student&fail=net_check,sys_check', '#/device-check');
    await f.page.waitForFunction(() => document.querySelector('[data-state="net"] .chip')?.dataset.chip === 'bad');
    assert.equal(await chip(f.page, 'net'), 'bad Offline');
    await f.close();
  });

  test('system line and rating', async () => {
    const s = await open('?role=student&sys=weak', '#/device-check');
    const { page } = s;
    await waitChip(page, 'sys', 'bad');
    assert.equal(await page.evaluate(() => !document.querySelector('[data-tip="sys"]').hidden), true);
    const out = await page.evaluate(async () => {
      const m = await import('/js/views/devicecheck.js');
      const tr = (k, v) => (k === 'dc_sys_cores' ? `${v.n} cores` : k === 'dc_sys_free' ? 'free' : k === 'dc_sys_accel' ? 'accel' : 'no accel');
      return {
        ram: [10240, 8100, 1024, 16000].map(m.ramText),
        disk: [1023, 1024, 1535, 1536].map((n) => m.diskText(n, 'free')),
        line: m.sysParts({ cores: 4, ramTotalMb: 8100, os: 'Debian', hwAccel: false, diskFreeMb: 900 }, tr).join(' · '),
        empty: m.sysParts({}, tr),
      };
    });
    assert.deepEqual(out.ram, ['10 GB', '7.9 GB', '1 GB', '16 GB']);
    // Sizes and the system's name are isolated: "47 GB خالی" keeps the size first in Urdu.
    const I = (v) => `\u2068${v}\u2069`;
    assert.deepEqual(out.disk, [`${I('1023 MB')} free`, `${I('1 GB')} free`, `${I('1 GB')} free`, `${I('2 GB')} free`]);
    assert.equal(out.line, `4 cores · ${I('7.9 GB')} · ${I('Debian')} · no accel · ${I('900 MB')} free`);
    assert.deepEqual(out.empty, []);
    await s.close();
    const ok = await open('?role=student&sys=ok', '#/device-check');
    await waitChip(ok.page, 'sys', 'warn');
    assert.equal(await chip(ok.page, 'sys'), `warn ${env.en.dc_sys_ok}`);
    await ok.close();
  });

  test('the record: done, skips of the automatic check, changed devices, a failed save', async () => {
    // An automatic check skipped: counted, the login remembered, home.
    const a = await open('?role=parent&dc=0', '#/home');
    await a.page.waitForFunction(() => location.hash === '#/device-check?auto=1');
    await a.page.waitForSelector('[data-dc="skip"]');
    assert.equal(await text(a.page, '.dc-page .lead'), env.en.dc_auto_sub);
    await a.page.click('[data-dc="skip"]');
    await a.page.waitForFunction(() => location.hash === '#/home');
    let rec = (await settingsOf(a.page)).deviceCheck.at(-1);
    assert.deepEqual([rec.userId, rec.skipCount, rec.promptedFor, rec.done, rec.checkedAt], [2101, 1, '2101:parent', false, null]);
    assert.deepEqual(Object.keys(rec), ['userId', 'checkedAt', 'skipCount', 'promptedFor', 'done', 'camera', 'mic', 'speaker', 'cameraOk',
      'micOk', 'speakerOk', 'netOk', 'sysQuality', 'sysCores', 'sysRamMb', 'sysCpu', 'sysOs', 'sysDiskFreeMb', 'sysHwAccel', 'lowPerf']);
    // The same check opened for changed devices: the ordinary lead, and a skip does not count.
    await a.page.evaluate(() => { location.hash = '#/device-check?reason=changed'; });
    await a.page.waitForSelector('[data-dc="skip"]');
    assert.equal(await text(a.page, '.dc-page .lead'), env.en.dc_sub);
    await a.page.click('[data-dc="skip"]');
    await a.page.waitForFunction(() => location.hash === '#/home');
    rec = (await settingsOf(a.page)).deviceCheck.at(-1);
    assert.equal(rec.skipCount, 1);
    // Completed: results, system fields and the login key.
    await a.page.evaluate(() => { window.__app.store.state.avChanged = ['camera']; location.hash = '#/device-check'; });
    await waitChip(a.page, 'sys', 'ok');
    await waitChip(a.page, 'net', 'ok');
    await waitChip(a.page, 'camera', 'ok');
    await a.page.click('[data-dc="done"]');
    await a.page.waitForFunction(() => location.hash === '#/home');
    const st = await settingsOf(a.page);
    rec = st.deviceCheck.at(-1);
    assert.deepEqual([rec.done, rec.cameraOk, rec.micOk, rec.netOk, rec.sysQuality, rec.sysCores, rec.sysRamMb, rec.sysDiskFreeMb, rec.lowPerf, rec.skipCount],
      [true, true, true, true, 'good', 8, 16000, 48213, false, 1]);
    assert.ok(Date.parse(rec.checkedAt) > 0);
    assert.equal(st.lowPerf, false);
    assert.deepEqual(await a.page.evaluate(() => window.__app.store.state.avChanged), []);
    await assertClean(a, 'record');
    await a.close();

    // The record rules themselves, over a table of earlier records.
    const b = await open('?role=student&demo=0', '#/home');
    const rows = await b.page.evaluate(async () => {
      const { buildRecord } = await import('/js/views/devicecheck.js');
      const state = window.__app.store.state;
      const res = { camera: true, mic: false, speaker: true, net: 'fair', sys: { quality: 'weak', cores: 2, ramTotalMb: 3800, cpu: 'c', os: 'o', diskFreeMb: 900, hwAccel: false, lowPerf: true } };
      const dev = { camera: '', mic: 'm2', speaker: '' };
      const go = (prev, opts) => buildRecord(state, prev, res, { devices: dev, now: 'NOW', ...opts });
      return [
        go(null, { completed: false, auto: true }),
        go({ skipCount: 1, promptedFor: 'x', camera: 'c1' }, { completed: false, auto: true }),
        go({ skipCount: 2 }, { completed: false, auto: true }),
        go({ skipCount: 0, done: true, checkedAt: 'THEN', cameraOk: true }, { completed: false, auto: true }),
        go({ skipCount: 1 }, { completed: false, auto: false }),
        go({ sysQuality: 'good' }, { completed: true, auto: false }),
      ].map((r) => [r.skipCount, r.promptedFor, r.done, r.checkedAt, r.camera, r.mic, r.cameraOk, r.netOk, r.sysQuality, r.lowPerf, r.sysHwAccel]);
    });
    const key = await b.page.evaluate(async () => (await import('/js/model.js')).loginKey(window.__app.store.state));
    assert.deepEqual(rows, [
      [1, key, false, null, '', 'm2', false, false, '', false, null],
      [2, key, false, null, 'c1', 'm2', false, false, '', false, null],
      [2, key, false, null, '', 'm2', false, false, '', false, null],
      [0, '', true, 'THEN', '', 'm2', true, false, '', false, null],
      [1, '', false, null, '', 'm2', false, false, '', false, null],
      [0, key, true, 'NOW', '', 'm2', true, true, 'weak', true, false],
    ]);
    await b.close();

    // A save that fails keeps the user on the check.
    const f = await open('?role=student&fail=save_settings', '#/device-check');
    await f.page.waitForSelector('[data-dc="done"]');
    await f.page.click('[data-dc="done"]');
    await toastCame(f.page, '');
    assert.equal(await hashOf(f.page), '#/device-check');
    await f.close();
  });

  test('join: the example says so and goes home; offline disables the button', async () => {
    const join = encodeURIComponent('https://app.quillora.example/classroom/42');
    const s = await open('?role=student', `#/device-check?join=${join}`);
    const { page } = s;
    await page.waitForSelector('[data-dc="join"]');
    assert.equal(await page.getAttribute('[data-dc="done"]', 'class'), 'btn btn-line');
    await page.click('[data-dc-camoff]');
    await page.waitForFunction(() => window.__app.store.state.settings.joinCameraOff === true);
    // Every toast as it comes: one lasts 2.6 s, which a loaded machine can spend before the test
    // reads the page again.
    await page.evaluate(() => {
      window.__toasts = [];
      new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => window.__toasts.push(n.textContent))))
        .observe(document.getElementById('toasts'), { childList: true });
    });
    await page.click('[data-dc="join"]');
    await page.waitForFunction(() => location.hash === '#/home');
    assert.match((await page.evaluate(() => window.__toasts)).join(' | '), new RegExp(env.en.demo_strip));
    await assertClean(s, 'join');
    await s.close();
    const off = await open('?role=student&offline=1', `#/device-check?join=${join}`);
    await off.page.waitForSelector('[data-dc="join"]');
    assert.equal(await off.page.$eval('[data-dc="join"]', (b) => b.disabled), true);
    await off.close();
  });
});

const NATIVE_SHIM = nativeOverMock();
const sent = (page, cmd) => page.evaluate((c) => window.__sent.filter(([n]) => n === c).map(([, a]) => a), cmd);
const banner = (page) => page.evaluate(() => {
  const b = document.querySelector('[data-d-error]');
  return b.hidden ? '' : b.innerText.trim();
});
const draftOf = (page) => page.evaluate(async () => (await import('/js/views/doubts.js')).draftState());

// A picture file made in the page: a noisy w×h PNG, or bytes that are no picture.
function pickPhoto(page, { w = 320, h = 240, broken = false } = {}) {
  return page.evaluate(async ([W, H, bad]) => {
    let file;
    if (bad) file = new File([new Uint8Array([1, 2, 3, 4])], 'broken.jpg', { type: 'image/jpeg' });
    else {
      const c = document.createElement('canvas');
      c.width = W;
      c.height = H;
      const ctx = c.getContext('2d');
      for (let i = 0; i < 40; i++) {
        ctx.fillStyle = `hsl(${i * 37} 60% 50%)`;
        ctx.fillRect((i * 53) % W, (i * 31) % H, W / 4, H / 4);
      }
      file = new File([await new Promise((r) => c.toBlob(r, 'image/png'))], 'photo.png', { type: 'image/png' });
    }
    const input = document.querySelector('[data-d-file]');
    const dt = new DataTransfer();
    dt.items.add(file);
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, [w, h, broken]);
}

describe('doubts', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('targets, the text limit in characters, the need and example rules', async () => {
    const s = await open('?role=student', '#/doubts');
    const { page } = s;
    await page.waitForSelector('.doubt');
    const opts = await page.evaluate(() => [...document.querySelectorAll('[data-d-class] option')].map((o) => [o.value, o.textContent]));
    assert.ok(opts.length > 0 && opts.length <= 12, JSON.stringify(opts));
    for (const [key, label] of opts) {
      assert.match(key, /^c\d+-\d{8}T\d{4}Z$/);
      assert.match(label, / · /);
    }
    // 999 letters and two faces: the second face would be the 1,001st character.
    await page.fill('[data-d-text]', `${'a'.repeat(999)}\u{1F600}\u{1F600}`);
    const d = await draftOf(page);
    assert.equal(Array.from(d.text).length, 1000);
    assert.ok(d.text.endsWith('a\u{1F600}'), 'cut between characters');
    assert.equal(plain(await text(page, '[data-d-count]')), '1000 / 1000');
    // Outside the program: the example note only.
    await page.click('[data-d="send"]');
    await toastCame(page, 'Example');
    await page.fill('[data-d-text]', '    ');
    await page.click('[data-d="send"]');
    assert.equal(await banner(page), env.en.d_need);
    await assertClean(s, 'targets');
    await s.close();

    const p = await open('?role=parent', '#/doubts');
    await p.page.waitForSelector('.doubt');
    const labels = await p.page.evaluate(() => [...document.querySelectorAll('[data-d-class] option')].map((o) => [o.value, o.textContent]));
    assert.ok(labels.length > 0);
    for (const [key, label] of labels) {
      assert.match(key, /-s\d+$/);
      assert.match(plain(label), /^For \S+ · /);
    }
    assert.equal(await text(p.page, '.doubt-head h2'), env.en.d_mine_kids);
    assert.equal(await p.page.locator('.followup').count(), 0, 'parents never get a follow-up form');
    // A parent reads the child's questions and follow-ups under the child's name, never "You".
    const askers = await p.page.evaluate(() => [...document.querySelectorAll('.doubt-body .q b, .reply:not(.teacher) small')]
      .map((el) => el.textContent.replace(/[\u2068\u2069]/g, '').split(/[:·]/)[0].trim()));
    const kids = await p.page.evaluate(async () => {
      const m = await import('/js/model.js');
      return m.children(window.__app.store.feed).map((c) => m.firstName(c.first_name));
    });
    assert.ok(askers.length > 0);
    for (const who of askers) assert.ok(kids.includes(who), `asker “${who}” is one of ${kids}`);
    assert.equal(await p.page.locator('.doubt-body .small').count(), 4);
    await p.close();
  });

  test('the class choice shows its time: the label up to the time fits the closed list', async () => {
    for (const role of ['student', 'parent']) {
      for (const lang of ['en', 'ur']) {
        const s = await open(`?role=${role}&lang=${lang}`, '#/doubts');
        const { page } = s;
        await page.waitForSelector('.doubt');
        await page.evaluate(() => document.fonts.ready);
        const fit = await page.evaluate(() => {
          const sel = document.querySelector('[data-d-class]');
          const cs = getComputedStyle(sel);
          const label = sel.options[sel.selectedIndex].textContent;
          // The time closes its own isolate and the one around the date and time.
          const upToTime = label.slice(0, label.indexOf('\u2069\u2069') + 2);
          const probe = document.createElement('span');
          probe.style.cssText = `position:absolute;white-space:pre;font:${cs.font};letter-spacing:${cs.letterSpacing}`;
          probe.textContent = upToTime;
          document.body.appendChild(probe);
          const need = probe.getBoundingClientRect().width;
          probe.remove();
          const room = sel.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
          return { label, need: Math.ceil(need), room: Math.floor(room) };
        });
        assert.ok(fit.need <= fit.room, `${role}/${lang}: “${fit.label}” needs ${fit.need} px up to its time, ${fit.room} px shown`);
        await s.close();
      }
    }
  });

  // Every window size from the smallest up: the box that shows the chosen class holds its whole
  // label ((the child,) date and time, title, teacher) on as many lines as it takes, and the list
  // itself lies over it to take the clicks. A closed list once cut the label from its start in
  // Urdu at 1280×800, leaving "…matics · Grade 6 (example)".
  test('the chosen class reads whole at every window size from the smallest up, in both languages', async () => {
    const sizes = [[1024, 660, 'light'], [1024, 660, 'dark'], [1280, 800, 'light'], [1600, 1000, 'light']];
    for (const [width, height, theme] of sizes) {
      for (const role of ['student', 'parent']) {
        for (const lang of ['en', 'ur']) {
          const label = `${width}×${height} ${role}/${lang}/${theme}`;
          const s = await open(`?role=${role}&lang=${lang}&theme=${theme}`, '#/doubts', { viewport: { width, height }, colorScheme: theme });
          const { page } = s;
          await page.waitForSelector('.doubt');
          await page.evaluate(() => document.fonts.ready);
          const look = () => page.evaluate(() => {
            const near = (a, b) => Math.abs(a - b) <= 0.5;
            const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
            const sel = document.querySelector('[data-d-class]');
            const shown = document.querySelector('[data-d-class]').parentElement.querySelector('[data-pick-shown]');
            if (!shown) return { missing: true, chosen: sel.options[sel.selectedIndex].textContent };
            const box = shown.getBoundingClientRect();
            const range = document.createRange();
            range.selectNodeContents(shown);
            const lines = [...range.getClientRects()];
            const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
            const list = sel.getBoundingClientRect();
            const pick = sel.parentElement.getBoundingClientRect();
            const mid = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            // A part (the child, the date and time, the title, the teacher) shorter than a line is on one line.
            const split = [...shown.querySelectorAll('.pick-part')].filter((part) => {
              const r = document.createRange();
              r.selectNodeContents(part);
              return new Set([...r.getClientRects()].map((q) => Math.round(q.top))).size > 1 && part.scrollWidth < box.width;
            }).map((part) => part.textContent);
            return {
              chosen: sel.options[sel.selectedIndex].textContent,
              shown: shown.textContent,
              split,
              whole: shown.scrollWidth <= shown.clientWidth && lines.length > 0 && lines.every((r) => inside(r, box) && inside(r, view)),
              lines: new Set(lines.map((r) => Math.round(r.top))).size,
              covers: near(list.left, pick.left) && near(list.right, pick.right) && near(list.top, pick.top) && near(list.bottom, pick.bottom) && inside(box, pick),
              clickable: mid === sel,
            };
          });
          let seen = await look();
          assert.ok(!seen.missing, `${label}: nothing but the closed list shows “${seen.chosen}”`);
          assert.equal(plain(seen.shown), plain(seen.chosen), `${label}: the box shows the chosen class`);
          assert.match(seen.chosen, /\(example\)\u2069/, `${label}: “${seen.chosen}” holds the class's title`);
          assert.ok(seen.whole, `${label}: “${seen.shown}” is drawn whole (${seen.lines} lines)`);
          assert.deepEqual(seen.split, [], `${label}: parts broken across lines`);
          assert.ok(seen.covers && seen.clickable, `${label}: the list lies over the box and takes the click`);
          await page.screenshot({ path: path.join(SHOTS, `ui-doubts-${width}-${role}-${lang}-${theme}.png`) });
          // Another choice is shown at once.
          const other = await page.evaluate(() => [...document.querySelectorAll('[data-d-class] option')].at(-1).value);
          await page.selectOption('[data-d-class]', other);
          seen = await look();
          assert.equal(plain(seen.shown), plain(seen.chosen), `${label}: the box follows the choice`);
          assert.ok(seen.whole, `${label}: “${seen.shown}” is drawn whole after a new choice`);
          assert.equal((await draftOf(page)).session, other, label);
          await assertClean(s, label);
          await s.close();
        }
      }
    }
  });

  // Figures alone have no direction of their own: an isolate that guesses its direction from its
  // letters finds none and takes the line's (WebKitGTK does), so in Urdu the counter once read
  // "1000 / 0". It states left to right, and reads the count, then the limit, in both languages.
  // (Chromium guesses left to right, so the drawn order alone would pass here either way.)
  test('the character counter reads the count before the limit in both languages', async () => {
    for (const lang of ['en', 'ur']) {
      const s = await open(`?role=student&lang=${lang}`, '#/doubts');
      const { page } = s;
      await page.waitForSelector('.doubt');
      for (const typed of ['', 'سوال abc']) {
        const label = `${lang} “${typed}”`;
        await page.fill('[data-d-text]', typed);
        const n = String(Array.from(typed).length);
        await page.waitForFunction((want) => document.querySelector('[data-d-count]').textContent.replace(/[^0-9/ ]/g, '').trim().startsWith(`${want} /`), n);
        const seen = await page.evaluate((count) => {
          const el = document.querySelector('[data-d-count]');
          const node = document.createTreeWalker(el, NodeFilter.SHOW_TEXT).nextNode();
          const at = (i, len) => {
            const r = document.createRange();
            r.setStart(node, i);
            r.setEnd(node, i + len);
            return r.getBoundingClientRect();
          };
          const text = node.textContent;
          const typedBox = at(text.indexOf(count), count.length);
          const limitBox = at(text.lastIndexOf('1000'), 4);
          const stated = node.parentElement.closest('[dir]');
          return { text, countLeftOfLimit: typedBox.right <= limitBox.left, dir: stated === document.documentElement ? 'the page\'s' : stated.getAttribute('dir') };
        }, n);
        assert.equal(seen.text.replace(/[\u2068\u2069]/g, ''), `${n} / 1000`, label);
        assert.ok(seen.countLeftOfLimit, `${label}: “${seen.text}” reads ${n} / 1000 from left to right`);
        assert.equal(seen.dir, 'ltr', `${label}: the counter's own direction`);
      }
      await page.screenshot({ path: path.join(SHOTS, `ui-doubts-counter-${lang}.png`), clip: await page.locator('.doubt-form').boundingBox() });
      await assertClean(s, lang);
      await s.close();
    }
  });

  test('the class choice in Urdu: date, title and teacher each keep their place, read right to left', async () => {
    for (const role of ['student', 'parent']) {
      const s = await open(`?role=${role}&lang=ur`, '#/doubts');
      const { page } = s;
      await page.waitForSelector('.doubt');
      await page.evaluate(() => document.fonts.ready);
      // Each label drawn as the closed list draws it, in a line of the page's direction: the
      // parts between " · " at the top level, and where each lands.
      const labels = await page.evaluate(() => {
        const sel = document.querySelector('[data-d-class]');
        const cs = getComputedStyle(sel);
        return [...sel.options].map((o) => {
          const label = o.textContent;
          const line = document.createElement('div');
          line.dir = 'rtl';
          line.style.cssText = `position:absolute;white-space:pre;font:${cs.font}`;
          line.textContent = label;
          document.body.appendChild(line);
          const parts = [];
          let depth = 0;
          let start = 0;
          for (let i = 0; i <= label.length; i++) {
            if (label[i] === '\u2068' || label[i] === '\u2066') depth++;
            else if (label[i] === '\u2069') depth--;
            else if (depth === 0 && (i === label.length || label.startsWith(' · ', i))) {
              const r = document.createRange();
              r.setStart(line.firstChild, start);
              r.setEnd(line.firstChild, i);
              const box = r.getBoundingClientRect();
              parts.push({ text: label.slice(start, i), left: box.left, right: box.right });
              start = i + 3;
            }
          }
          line.remove();
          return { label, parts };
        });
      });
      assert.ok(labels.length > 0, role);
      for (const { label, parts } of labels) {
        // (the child,) the date and time, the title and the teacher
        assert.ok(parts.length >= (role === 'parent' ? 4 : 3), `${role}: “${label}” has ${parts.length} parts`);
        for (const p of parts.slice(role === 'parent' ? 1 : 0)) {
          assert.match(p.text, /^\u2068.*\u2069$/s, `${role}: “${p.text}” of “${label}” stands apart`);
        }
        for (let i = 1; i < parts.length; i++) {
          assert.ok(parts[i].right <= parts[i - 1].left + 1, `${role}: “${parts[i].text}” is left of “${parts[i - 1].text}” in “${label}”`);
        }
      }
      await assertClean(s, `${role} ur`);
      await s.close();
    }
  });

  test('sending: one key per draft, a new key after an edit, error texts from the codes', async () => {
    const cases = [
      // error text of the failing send, expected banner
      ['rate_limited:600', env.en.de_rate_day],
      ['rate_limited:45', env.en.de_rate.replace('{s}', '\u206845\u2069')],
      ['__proto__', env.en.de_server],
      ['Error: academy_quota', env.en.de_quota],
    ];
    for (const [err, want] of cases) {
      const s = await open(`?role=student&fail=doubt_send&err=${encodeURIComponent(err)}`, '#/doubts', { init: NATIVE_SHIM });
      const { page } = s;
      await page.waitForSelector('.doubt');
      await page.fill('[data-d-text]', 'What is a prime number?');
      await page.click('[data-d="send"]');
      await page.waitForFunction(() => !document.querySelector('[data-d-error]').hidden);
      assert.equal(await banner(page), want, err);
      if (err === 'rate_limited:600') {
        await page.waitForFunction(() => !document.querySelector('[data-d="send"]').disabled);
        await page.click('[data-d="send"]');
        await page.waitForFunction(() => window.__sent.filter(([c]) => c === 'doubt_send').length === 2);
        await page.fill('[data-d-text]', 'What is a prime number, please?');
        await page.click('[data-d="send"]');
        await page.waitForFunction(() => window.__sent.filter(([c]) => c === 'doubt_send').length === 3);
        const keys = (await sent(page, 'doubt_send')).map((a) => a.idempotencyKey);
        assert.match(keys[0], /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        assert.equal(keys[1], keys[0], 'the same draft again: the same key');
        assert.notEqual(keys[2], keys[0], 'an edited draft: a new key');
        assert.equal((await draftOf(page)).text, 'What is a prime number, please?', 'the draft is kept');
      }
      await s.close();
    }
    // Success: exactly 1,000 characters go out; the draft empties, the class stays.
    const s = await open('?role=student', '#/doubts', { init: NATIVE_SHIM });
    const { page } = s;
    await page.waitForSelector('.doubt');
    const cls = await page.inputValue('[data-d-class]');
    await page.fill('[data-d-text]', 'q'.repeat(1000));
    await page.click('[data-d="send"]');
    await toastCame(page, env.en.d_sent);
    const [args] = await sent(page, 'doubt_send');
    assert.deepEqual({ ...args, idempotencyKey: typeof args.idempotencyKey }, {
      sessionKey: cls, text: 'q'.repeat(1000), photoB64: null, voiceB64: null, voiceMs: null, idempotencyKey: 'string',
    });
    await page.waitForSelector('.doubt');
    assert.equal(await page.inputValue('[data-d-text]'), '');
    assert.deepEqual(await draftOf(page), { session: cls, text: '', photo: null, voice: null, voiceMs: 0, idem: '' });
    await assertClean(s, 'sent');
    await s.close();
  });

  test('photos: shrunk from a file, an unreadable file, a photo no step can shrink enough, the first small step ends the search', async () => {
    const s = await open('?role=student', '#/doubts', {
      init: `(() => {
        window.__blobs = 0;
        const real = HTMLCanvasElement.prototype.toBlob;
        HTMLCanvasElement.prototype.toBlob = function (cb, type, q) {
          if (type === 'image/jpeg') window.__blobs++;
          if (window.__hugeJpeg && type === 'image/jpeg') { cb(new Blob([new Uint8Array(600000)], { type })); return; }
          return real.call(this, cb, type, q);
        };
      })()`,
    });
    const { page } = s;
    await page.waitForSelector('.doubt');
    await pickPhoto(page, { w: 2400, h: 1800 });
    await page.waitForSelector('[data-d-photo] img');
    assert.equal(await page.evaluate(() => window.__blobs), 1, 'the first step was small enough');
    assert.equal(await page.evaluate(async () => (await import('/js/views/doubts.js')).draftState().photo.type), 'image/jpeg');
    assert.match(plain(await text(page, '[data-d-photo]')), /^\d+ KB \(photos up to 500 KB/);
    const dims = await page.evaluate(async () => {
      const b = await createImageBitmap((await import('/js/views/doubts.js')).draftState().photo);
      return [b.width, b.height];
    });
    assert.deepEqual(dims, [1600, 1200], 'the longer edge is brought to 1,600 pixels');
    await page.click('[data-d="photo-remove"]');
    assert.equal((await draftOf(page)).photo, null);
    await pickPhoto(page, { broken: true });
    await page.waitForFunction(() => !document.querySelector('[data-d-error]').hidden);
    assert.equal(await banner(page), env.en.de_photo_type);
    await page.evaluate(() => { window.__hugeJpeg = true; window.__blobs = 0; });
    await pickPhoto(page);
    await page.waitForFunction(() => window.__blobs === 24);
    await page.waitForFunction((t) => document.querySelector('[data-d-error] span').textContent === t, env.en.de_photo_big);
    assert.equal((await draftOf(page)).photo, null);
    await assertClean(s, 'photos');
    await s.close();
  });

  test('camera photo: live, captured, and never left on', async () => {
    const s = await open('?role=student', '#/doubts', { init: TRACK_SPY });
    const { page } = s;
    await page.waitForSelector('.doubt');
    await page.click('[data-d="take"]');
    await page.waitForFunction(() => document.querySelector('[data-d-photo] video')?.videoWidth > 0);
    assert.equal(await text(page, '[data-d="take"]'), env.en.d_capture);
    await page.click('[data-d="take"]');
    await page.waitForSelector('[data-d-photo] img');
    assert.equal(await text(page, '[data-d="take"]'), env.en.d_take);
    assert.deepEqual(await liveTracks(page), []);
    // Camera on, then away: off.
    await page.click('[data-d="take"]');
    await page.waitForFunction(() => window.__tracks.filter((t) => t.readyState === 'live').length === 1);
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.waitForFunction(() => !document.querySelector('[data-d="take"]'));
    assert.deepEqual(await liveTracks(page), []);
    // The camera answers only after the user left: released at once (once its track exists,
    // it is not live).
    const before = await page.evaluate(() => window.__tracks.length);
    await page.evaluate(() => { window.__gumDelay = 400; location.hash = '#/doubts'; });
    await page.waitForSelector('[data-d="take"]');
    await page.click('[data-d="take"]');
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.waitForFunction((n) => window.__tracks.length > n, before);
    assert.deepEqual(await liveTracks(page), []);
    // The draft photo survived the trips.
    assert.equal(await page.evaluate(async () => (await import('/js/views/doubts.js')).draftState().photo.type), 'image/jpeg');
    await assertClean(s, 'camera');
    await s.close();
  });

  test('a missing device is named: the camera for a photo, the microphone for a voice note', async () => {
    for (const lang of ['en', 'ur']) {
      const table = lang === 'ur' ? env.ur : env.en;
      const s = await open(`?role=student&lang=${lang}`, '#/doubts', { init: fakeCapture({ video: 'NotFoundError', audio: 'NotFoundError' }) });
      const { page } = s;
      await page.waitForSelector('.doubt');
      const toastAfter = async (sel) => {
        const before = await page.evaluate(() => window.__toastsSeen.length);
        await page.click(sel);
        await page.waitForFunction((n) => window.__toastsSeen.length > n, before);
        return page.evaluate((n) => window.__toastsSeen[n].trim(), before);
      };
      assert.equal(await toastAfter('[data-d="rec"]'), table.d_mic_fail, `${lang}: voice note`);
      assert.equal(await toastAfter('[data-d="take"]'), table.d_cam_fail, `${lang}: photo`);
      await s.close();
    }
  });

  test('voice note: stops by itself at the first tick from 119.5 s on, and leaving stops it', async () => {
    const s = await open('?role=student', '#/doubts', { init: TRACK_SPY, fakeTimers: NOW });
    const { page } = s;
    await page.waitForSelector('.doubt');
    // The installed clock runs with the real one until paused: a loaded machine spent over half a
    // second between the recording's start and the first step below. From here on it moves only
    // when the test moves it (ten minutes ahead: past however long the page took to open).
    await page.clock.pauseAt(new Date(Date.parse(NOW) + 600_000));
    await page.click('[data-d="rec"]');
    await page.waitForFunction(() => document.querySelector('[data-d="rec"]').getAttribute('aria-pressed') === 'true');
    await page.clock.runFor(119_000);
    assert.match(plain(await text(page, '[data-d-voice]')), /Recording 119s/);
    assert.equal(await page.getAttribute('[data-d="rec"]', 'aria-pressed'), 'true', 'still recording at 119 s');
    await page.clock.runFor(1_000);
    await page.waitForSelector('[data-d-voice] audio');
    const d = await page.evaluate(async () => {
      const { voice, voiceMs } = (await import('/js/views/doubts.js')).draftState();
      return { voiceMs, type: voice && voice.type, size: voice ? voice.size : -1 };
    });
    assert.equal(d.voiceMs, 120_000);
    assert.equal(d.type, 'audio/webm');
    assert.ok(d.size >= 0);
    assert.equal(await page.getAttribute('[data-d="rec"]', 'aria-pressed'), 'false');
    assert.equal(await text(page, '[data-d="rec"]'), env.en.d_rec);
    assert.match(plain(await text(page, '[data-d-voice]')), /KB · 120s/);
    assert.deepEqual(await liveTracks(page), []);
    // Recording, then away: the microphone is released.
    await page.click('[data-d="rec"]');
    await page.waitForFunction(() => window.__tracks.filter((t) => t.readyState === 'live').length === 1);
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.clock.runFor(100);
    assert.deepEqual(await liveTracks(page), []);
    await s.close();
    const mime = await (await open('?role=student', '#/help')).page.evaluate(() => MediaRecorder.isTypeSupported('audio/webm;codecs=opus'));
    assert.equal(mime, true, 'this engine records opus in webm');
  });

  test('the list: seen, media, follow-ups, the off switch and a failing list', async () => {
    const s = await open('?role=student', '#/doubts', { init: NATIVE_SHIM });
    const { page } = s;
    await page.waitForSelector('.doubt');
    const forms = await page.evaluate(() => [...document.querySelectorAll('details.doubt')].map((d) => [d.dataset.doubt, d.dataset.status, !!d.querySelector('.followup')]));
    assert.deepEqual(forms, [['dbt_ex1', 'answered', true], ['dbt_ex2', 'open', true], ['dbt_ex3', 'closed', false], ['dbt_ex4', 'answered', false]]);
    await page.click('[data-doubt="dbt_ex2"] summary');
    await page.click('[data-doubt="dbt_ex1"] summary');
    await page.click('[data-doubt="dbt_ex1"] summary');
    await page.click('[data-doubt="dbt_ex1"] summary');
    await page.waitForFunction(() => window.__sent.filter(([c]) => c === 'doubt_seen').length === 2);
    assert.deepEqual(await sent(page, 'doubt_seen'), [{ id: 'dbt_ex1' }, { id: 'dbt_ex1' }]);
    assert.match(plain(await text(page, '[data-doubt="dbt_ex1"] .reply')), /^Ayesha Siddiqui \(example\) replied · /);
    await page.click('[data-doubt="dbt_ex3"] summary');
    await page.click('[data-doubt="dbt_ex3"] [data-d-media]');
    await page.waitForFunction(() => document.querySelector('[data-doubt="dbt_ex3"] .media-slot img')?.naturalWidth === 2);
    await page.click('[data-doubt="dbt_ex4"] summary');
    const opened = await page.evaluate(() => {
      document.querySelector('[data-doubt="dbt_ex4"]').dataset.old = '1';
      return [...document.querySelectorAll('details.doubt[open]')].map((d) => d.dataset.doubt);
    });
    await page.click('[data-doubt="dbt_ex4"] [data-d-media]');
    await toastCame(page, env.en.d_media_expired);
    await page.waitForFunction(() => window.__sent.filter(([c]) => c === 'doubts_list').length === 2
      && !document.querySelector('[data-d-list]').hasAttribute('aria-busy'));
    // The list was loaded again (new threads), and the threads the user had open stay open.
    assert.equal(await page.locator('details.doubt[data-old]').count(), 0, 'the list was loaded again');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('details.doubt[open]')].map((d) => d.dataset.doubt)), opened);
    assert.ok(opened.includes('dbt_ex2'));
    await page.fill('[data-doubt="dbt_ex2"] textarea', '  Also question 5?  ');
    await page.click('[data-doubt="dbt_ex2"] [data-d-fu]');
    await toastCame(page, env.en.d_followup_done);
    assert.deepEqual(await sent(page, 'doubt_message'), [{ id: 'dbt_ex2', text: 'Also question 5?' }]);
    await assertClean(s, 'list');
    await s.close();

    const cases = [
      ['?role=student&doubts=off', env.en.d_off],
      ['?role=student&fail=doubts_list&err=not_paired', env.en.de_signed_out],
    ];
    for (const [query, want] of cases) {
      const o = await open(query, '#/doubts');
      await o.page.waitForFunction(() => document.querySelector('[data-d-list] p'));
      assert.equal(await text(o.page, '[data-d-list] p'), want, query);
      await o.close();
    }
    // The academy's switch off: the heading and one line, nothing else.
    const g = await open('?role=student', '#/home');
    await g.page.evaluate(() => {
      const st = structuredClone(window.__app.store.state);
      st.feed.features.doubts = false;
      window.__app.store.state = st;
      location.hash = '#/doubts';
    });
    await g.page.waitForFunction(() => document.querySelector('#view h1'));
    assert.equal(plain(await text(g.page, '#view')), `${env.en.d_title} ${env.en.d_off}`);
    await g.close();
  });
});

describe('device check and doubts in both languages and themes', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('screenshots kept; no cut text, console error or raw key', async () => {
    const join = encodeURIComponent('https://app.quillora.example/classroom/42');
    const screens = [
      ['device-check', '?role=student&net=fair&sys=weak', `#/device-check?join=${join}`, async (page) => {
        await page.waitForFunction(() => [...document.querySelectorAll('[data-state] .chip')].every((c) => c.dataset.chip !== 'wait'));
      }],
      ['doubts', '?role=student', '#/doubts', async (page) => {
        await page.waitForSelector('.doubt');
        await page.click('[data-doubt="dbt_ex1"] summary');
        await page.fill('[data-d-text]', 'Why is the sky blue? (example)');
        await page.click('[data-d="send"]');
      }],
      ['doubts-parent', '?role=parent', '#/doubts', async (page) => {
        await page.waitForSelector('.doubt');
        await page.click('[data-doubt="dbt_ex3"] summary');
        await page.click('[data-doubt="dbt_ex3"] [data-d-media]');
        await page.waitForSelector('.media-slot img');
        await page.fill('[data-d-text]', '    ');
        await page.click('[data-d="send"]');
      }],
    ];
    const problems = await shootEveryLook(screens, NOW);
    assert.deepEqual(problems, []);
  });
});
