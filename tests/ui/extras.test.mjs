// The shell-extras script's device handling, run as the program assembles it against stubbed
// page objects: preferences from the "qlav=" fragment, the getUserMedia wrapper and the
// speaker selection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, callExtras } from './inject-sandbox.mjs';

const CLASS = 'https://app.test/classroom/5?x=1';
const av = (o) => 'qlav=' + encodeURIComponent(JSON.stringify(o));
// Objects made inside the page context have that context's prototypes.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// A mediaDevices stub whose getUserMedia answers with the scripted outcomes, in order.
function fakeMedia(outcomes = []) {
  const calls = [];
  const md = {
    getUserMedia(constraints) {
      calls.push({ self: this, constraints });
      const next = outcomes.length ? outcomes.shift() : 'ok';
      if (next === 'ok') return Promise.resolve('stream');
      const err = new Error(next);
      err.name = next;
      return Promise.reject(err);
    },
  };
  return { md, calls };
}

function extrasPage(href, { outcomes, media } = {}) {
  const { md, calls } = media || fakeMedia(outcomes);
  const page = makePage(href, { navigator: { mediaDevices: md, onLine: true } });
  callExtras(page);
  return { page, md, calls };
}

test('device preferences come from the qlav= entry, which leaves the address', () => {
  const full = { c: 'cam 1', m: 'mic/é', s: 'spk"', p: true };
  // [fragment, expected preferences, expected replaced address or null when untouched]
  const cases = [
    ['', { camera: '', mic: '', speaker: '', lowPerf: false }, null],
    ['#tab=2', { camera: '', mic: '', speaker: '', lowPerf: false }, null],
    ['#' + av(full), { camera: 'cam 1', mic: 'mic/é', speaker: 'spk"', lowPerf: true }, '/classroom/5?x=1'],
    ['#tab=2&' + av({ c: 'c', m: '', s: '', p: false }) + '&z=3',
      { camera: 'c', mic: '', speaker: '', lowPerf: false }, '/classroom/5?x=1#tab=2&z=3'],
    ['#' + av({ p: 1 }), { camera: '', mic: '', speaker: '', lowPerf: true }, '/classroom/5?x=1'],
    ['#' + av({ c: 0, m: null, s: false, p: 0 }), { camera: '', mic: '', speaker: '', lowPerf: false }, '/classroom/5?x=1'],
    ['#' + av(null), { camera: '', mic: '', speaker: '', lowPerf: false }, '/classroom/5?x=1'],
    // Only the first entry counts; a later one is kept as an ordinary part.
    ['#' + av({ c: 'a' }) + '&' + av({ c: 'b' }), { camera: 'a', mic: '', speaker: '', lowPerf: false },
      '/classroom/5?x=1#' + av({ c: 'b' })],
    // Malformed entries are swallowed and leave the address alone.
    ['#qlav=%7B%22c', { camera: '', mic: '', speaker: '', lowPerf: false }, null],
    ['#qlav=%E0%A4', { camera: '', mic: '', speaker: '', lowPerf: false }, null],
    ['#xqlav=' + encodeURIComponent('{"c":"a"}'), { camera: '', mic: '', speaker: '', lowPerf: false }, null],
  ];
  for (const [hash, want, replaced] of cases) {
    const { page } = extrasPage(CLASS + hash);
    assert.deepEqual(plain(page.sandbox.__qlPreferredDevices), want, hash);
    assert.equal(page.sandbox.__qlLowPerf, want.lowPerf, hash);
    const calls = page.history.calls.filter((c) => c.name === 'replaceState');
    if (replaced === null) assert.equal(calls.length, 0, hash);
    else assert.deepEqual(calls.map((c) => c.args), [[null, '', replaced]], hash);
  }
});

test('the strict request carries the preferred devices and the low-performance caps', () => {
  const prefs = '#' + av({ c: 'cam', m: 'mic', s: '', p: true });
  const cases = [
    [{ video: true }, { video: { deviceId: { exact: 'cam' }, width: { max: 640 }, height: { max: 360 }, frameRate: { max: 15 } } }],
    [{ video: { width: 1280, facingMode: 'user' } },
      { video: { width: 1280, facingMode: 'user', deviceId: { exact: 'cam' }, height: { max: 360 }, frameRate: { max: 15 } } }],
    [{ video: { deviceId: 'own', height: { ideal: 720 }, frameRate: 30 } },
      { video: { deviceId: 'own', height: { ideal: 720 }, frameRate: 30, width: { max: 640 } } }],
    [{ audio: true, video: false }, { audio: { deviceId: { exact: 'mic' } }, video: false }],
    [{ audio: { echoCancellation: true } }, { audio: { echoCancellation: true, deviceId: { exact: 'mic' } } }],
    [undefined, {}],
    [true, {}],
    [{}, {}],
  ];
  for (const [request, want] of cases) {
    const { page, calls } = extrasPage(CLASS + prefs);
    page.sandbox.navigator.mediaDevices.getUserMedia(request);
    assert.equal(calls.length, 1);
    assert.deepEqual(plain(calls[0].constraints), want, JSON.stringify(request));
  }
});

test('without preferences the request passes unchanged, and the page\'s own object is not changed', () => {
  const { page, calls } = extrasPage(CLASS);
  const request = { video: { width: 1280 }, audio: true };
  page.sandbox.navigator.mediaDevices.getUserMedia(request);
  assert.deepEqual(plain(calls[0].constraints), { video: { width: 1280 }, audio: {} });
  assert.deepEqual(request, { video: { width: 1280 }, audio: true });
});

test('failures: retry loosely without any device id, then the device check; other errors only reject', async () => {
  const prefs = '#' + av({ c: 'cam', m: 'mic', s: '', p: false });
  // [outcomes of the real function, calls expected, device check opened, result]
  const cases = [
    [['ok'], 1, false, 'stream'],
    [['OverconstrainedError', 'ok'], 2, false, 'stream'],
    [['NotFoundError', 'ok'], 2, false, 'stream'],
    [['NotFoundError', 'NotReadableError'], 2, true, 'NotReadableError'],
    [['OverconstrainedError', 'OverconstrainedError'], 2, true, 'OverconstrainedError'],
    [['NotAllowedError'], 1, true, 'NotAllowedError'],
    [['NotReadableError'], 1, true, 'NotReadableError'],
    [['AbortError'], 1, true, 'AbortError'],
    [['TypeError'], 1, false, 'TypeError'],
    [['SecurityError'], 1, false, 'SecurityError'],
  ];
  for (const [outcomes, n, check, result] of cases) {
    const { page, md, calls } = extrasPage(CLASS + prefs, { outcomes: [...outcomes] });
    const request = { video: { deviceId: { exact: 'gone' }, width: 640 }, audio: true };
    const label = outcomes.join(',');
    let got;
    try {
      got = await page.sandbox.navigator.mediaDevices.getUserMedia(request);
    } catch (e) {
      got = e.name;
    }
    assert.equal(got, result, label);
    assert.equal(calls.length, n, label);
    for (const c of calls) assert.equal(c.self, md, `${label}: called on navigator.mediaDevices`);
    assert.deepEqual(page.location.assigned, check ? ['quillora://device-check?reason=join'] : [], label);
    if (n === 2) {
      assert.deepEqual(plain(calls[0].constraints), { video: { deviceId: { exact: 'gone' }, width: 640 }, audio: { deviceId: { exact: 'mic' } } });
      // The loose retry names no device at all: neither the page's nor the preferred one.
      assert.deepEqual(plain(calls[1].constraints), { video: { width: 640 }, audio: {} }, label);
    }
  }
});

test('the wrapper is called detached from its object and still reaches the real function bound', async () => {
  const { page, md, calls } = extrasPage(CLASS);
  const gum = page.sandbox.navigator.mediaDevices.getUserMedia;
  assert.equal(await gum({ audio: true }), 'stream');
  assert.equal(calls[0].self, md);
});

test('the script does nothing off the app host, and only once per document', () => {
  for (const href of ['https://other.example/classroom/1#' + av({ c: 'x' }), 'ql-app://localhost/index.html']) {
    const { md } = fakeMedia();
    const original = md.getUserMedia;
    const { page } = extrasPage(href, { media: { md, calls: [] } });
    assert.equal(page.sandbox.__qlDesktopExtras, undefined, href);
    assert.equal(page.sandbox.__qlPreferredDevices, undefined, href);
    assert.equal(md.getUserMedia, original, href);
    assert.equal(page.history.calls.length, 0, href);
  }
  const { page, md } = extrasPage(CLASS + '#' + av({ c: 'x' }));
  const wrapped = md.getUserMedia;
  assert.equal(md.__qlHooked, true);
  const listeners = page.document.listeners.length;
  callExtras(page);
  assert.equal(md.getUserMedia, wrapped);
  assert.equal(page.document.listeners.length, listeners);
});

test('an already hooked mediaDevices is not wrapped again', () => {
  const { md } = fakeMedia();
  md.__qlHooked = true;
  const original = md.getUserMedia;
  extrasPage(CLASS, { media: { md, calls: [] } });
  assert.equal(md.getUserMedia, original);
});

test('the preferred speaker is set on the first play of each element; a failure still plays', async () => {
  function mediaClass(sinkOutcome) {
    const log = [];
    class FakeMedia {
      constructor(name) { this.name = name; }
      setSinkId(id) {
        log.push(`sink ${this.name} ${id}`);
        if (sinkOutcome === 'throw') throw new Error('no');
        return sinkOutcome === 'reject' ? Promise.reject(new Error('no')) : Promise.resolve();
      }
      play() {
        log.push(`play ${this.name}`);
        return Promise.resolve('played');
      }
    }
    return { FakeMedia, log };
  }
  for (const outcome of ['ok', 'reject', 'throw']) {
    const { FakeMedia, log } = mediaClass(outcome);
    const { md } = fakeMedia();
    const page = makePage(CLASS + '#' + av({ s: 'spk' }), { navigator: { mediaDevices: md }, HTMLMediaElement: FakeMedia });
    callExtras(page);
    const a = new FakeMedia('a');
    const b = new FakeMedia('b');
    assert.equal(await a.play(), 'played', outcome);
    assert.equal(await a.play(), 'played', outcome);
    assert.equal(await b.play(), 'played', outcome);
    assert.deepEqual(log, ['sink a spk', 'play a', 'play a', 'sink b spk', 'play b'], outcome);
    assert.equal(a.__qlSink, true);
  }
  // No speaker preference, or no sink support: play is left as it is.
  for (const [hash, withSink] of [['', true], ['#' + av({ s: 'spk' }), false]]) {
    const { FakeMedia } = mediaClass('ok');
    if (!withSink) delete FakeMedia.prototype.setSinkId;
    const play = FakeMedia.prototype.play;
    const page = makePage(CLASS + hash, { navigator: { mediaDevices: fakeMedia().md }, HTMLMediaElement: FakeMedia });
    callExtras(page);
    assert.equal(FakeMedia.prototype.play, play, hash);
  }
});

test('links marked for the browser on the app host go to the shell\'s external opener', () => {
  const cases = [
    ['/student/guide?x=1&y=a b', 'quillora://external?path=%2Fstudent%2Fguide%3Fx%3D1%26y%3Da%2520b'],
    ['https://app.test/billing', 'quillora://external?path=%2Fbilling'],
    ['https://other.example/x', null],
    ['http://[broken', null],
    [null, null],
  ];
  for (const [href, want] of cases) {
    const { page } = extrasPage(CLASS);
    const attrs = { 'data-ql-external': '' };
    if (href !== null) attrs.href = href;
    const link = {
      getAttribute: (n) => (n in attrs ? attrs[n] : null),
      closest: (sel) => (sel === 'a[data-ql-external]' ? link : null),
    };
    const ev = page.document.click(link);
    assert.deepEqual(page.location.assigned, want ? [want] : [], String(href));
    assert.equal(ev.defaultPrevented, !!want, String(href));
  }
});
