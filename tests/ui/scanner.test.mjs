// The homework scanner's pure core, run as the program assembles it: JPEG sizing, the PDF
// writer byte for byte, page fitting, the compression plan, auto-levels, crops, page moves and
// file names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { strip, scriptText, makePage, callScanner } from './inject-sandbox.mjs';

// The core alone, in a context with no page at all.
function core() {
  const context = vm.createContext({});
  return vm.runInContext(`(${strip(scriptText('scanner.js'))})(null);`, context);
}
const C = core();
const bytes = (...parts) => new Uint8Array(parts.flat());
const text = (u8) => Buffer.from(u8).toString('latin1');
const be16 = (v) => [(v >> 8) & 0xff, v & 0xff];
// A frame header segment: marker, length 17, precision 8, height, width, component count.
const sof = (m, h, w, comps) => [0xff, m, 0, 17, 8, ...be16(h), ...be16(w), comps, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1];
const app = (n, payload) => [0xff, 0xe0 + n, ...be16(payload.length + 2), ...payload];
const EOI = [0xff, 0xd9, 0, 0, 0, 0, 0, 0, 0, 0];
// A small stand-in JPEG: headers only, which is all the writer reads.
const fakeJpeg = (h, w, comps = 3) => bytes([0xff, 0xd8], app(0, [0x4a, 0x46, 0x49, 0x46, 0]), sof(0xc0, h, w, comps), EOI);

test('LIMIT is 9.5 MiB', () => {
  assert.equal(C.LIMIT, 9961472);
});

test('jpegSize reads the first frame header, skipping markers and segments before it', () => {
  const cases = [
    ['baseline', fakeJpeg(2200, 1700), { h: 2200, w: 1700, comps: 3 }],
    ['grey', fakeJpeg(10, 20, 1), { h: 10, w: 20, comps: 1 }],
    ['restart and TEM markers first', bytes([0xff, 0xd8, 0xff, 0xd0, 0xff, 0xd7, 0xff, 0x01, 0xff, 0xd8], sof(0xc0, 300, 400, 3), EOI), { h: 300, w: 400, comps: 3 }],
    ['APPn segments first', bytes([0xff, 0xd8], app(0, [1, 2, 3]), app(1, new Array(40).fill(0xff)), app(13, [0xc0, 0xc0]), sof(0xc2, 7, 9, 4), EOI), { h: 7, w: 9, comps: 4 }],
    ['DHT, JPG and DAC are not frame headers', bytes([0xff, 0xd8, 0xff, 0xc4, 0, 12, ...new Array(10).fill(0xc0), 0xff, 0xc8, 0, 2, 0xff, 0xcc, 0, 4, 1, 1], sof(0xc1, 5, 6, 3), EOI), { h: 5, w: 6, comps: 3 }],
    ['stray bytes between segments', bytes([0xff, 0xd8, 0x00, 0x12, 0x34], sof(0xc3, 1, 2, 1), EOI), { h: 1, w: 2, comps: 1 }],
    ['arithmetic frame', bytes([0xff, 0xd8], sof(0xc9, 600, 800, 3), EOI), { h: 600, w: 800, comps: 3 }],
    ['last frame kind', bytes([0xff, 0xd8], sof(0xcf, 65535, 1, 3), EOI), { h: 65535, w: 1, comps: 3 }],
  ];
  for (const [name, jpeg, want] of cases) assert.deepEqual({ ...C.jpegSize(jpeg) }, want, name);
});

test('jpegSize refuses what is not a JPEG or has no frame header', () => {
  const cases = [
    [bytes([]), 'not a jpeg'],
    [bytes([0xff]), 'not a jpeg'],
    [bytes([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0, 0, 0, 0, 0]), 'not a jpeg'],
    [bytes([0xd8, 0xff]), 'not a jpeg'],
    [bytes([0xff, 0xd8], app(0, [1, 2, 3, 4]), EOI), 'jpeg size not found'],
    [bytes([0xff, 0xd8, 0xff, 0xc0, 0, 17, 8, 0, 5]), 'jpeg size not found'],
    [bytes([0xff, 0xd8]), 'jpeg size not found'],
  ];
  for (const [jpeg, message] of cases) assert.throws(() => C.jpegSize(jpeg), { message }, message);
});

// Every cross-reference entry must point at the first digit of its object's header line.
function checkXref(pdf) {
  const s = text(pdf);
  const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(s)[1]);
  assert.equal(s.slice(startxref, startxref + 5), 'xref\n');
  const head = /^xref\n0 (\d+)\n/.exec(s.slice(startxref));
  const count = Number(head[1]);
  let at = startxref + head[0].length;
  assert.equal(s.slice(at, at + 20), '0000000000 65535 f \n');
  for (let k = 1; k < count; k++) {
    at += 20;
    const entry = s.slice(at, at + 20);
    assert.match(entry, /^\d{10} 00000 n \n$/, `entry ${k}`);
    const off = Number(entry.slice(0, 10));
    assert.equal(s.slice(off, off + `${k} 0 obj\n`.length), `${k} 0 obj\n`, `object ${k} at ${off}`);
    assert.ok(off === 15 || s[off - 1] === '\n', `object ${k} starts a line`);
  }
  assert.equal(s.slice(at + 20, at + 28), 'trailer\n');
  return { count, s };
}

test('one colour page of 1700 x 2200 is written byte for byte', () => {
  const jpeg = fakeJpeg(2200, 1700);
  const pdf = C.buildPdf([jpeg], { title: 'Homework scan', date: '20260305040700' });
  const J = text(jpeg);
  const body =
    '%PDF-1.4\n%\xe2\xe3\xcf\xd3\n' +
    '1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n' +
    '2 0 obj\n<< /Type /Pages /Count 1 /Kids [3 0 R] >>\nendobj\n' +
    '3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 770.36] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>\nendobj\n' +
    `4 0 obj\n<< /Type /XObject /Subtype /Image /Width 1700 /Height 2200 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${jpeg.length} >>\nstream\n${J}\nendstream\nendobj\n` +
    '5 0 obj\n<< /Length 36 >>\nstream\nq 595.28 0 0 770.36 0 0 cm /Im0 Do Q\nendstream\nendobj\n' +
    '6 0 obj\n<< /Producer (Quillora Desktop scanner) /Title (Homework scan) /CreationDate (D:20260305040700Z) >>\nendobj\n';
  const s = text(pdf);
  assert.equal(s.slice(0, body.length), body);
  const offs = [1, 2, 3, 4, 5, 6].map((k) => body.indexOf(`${k} 0 obj\n`));
  const xref =
    'xref\n0 7\n0000000000 65535 f \n' + offs.map((o) => String(o).padStart(10, '0') + ' 00000 n \n').join('') +
    `trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R >>\nstartxref\n${body.length}\n%%EOF\n`;
  assert.equal(s.slice(body.length), xref);
  checkXref(pdf);
});

test('three pages give objects 1 to 12 with every offset right', () => {
  const pdf = C.buildPdf([fakeJpeg(100, 200), fakeJpeg(300, 100, 1), fakeJpeg(50, 50, 4)], {});
  const { count, s } = checkXref(pdf);
  assert.equal(count, 13);
  assert.match(s, /\/Count 3 \/Kids \[3 0 R 6 0 R 9 0 R\]/);
  assert.match(s, /trailer\n<< \/Size 13 \/Root 1 0 R \/Info 12 0 R >>/);
  assert.match(s, /9 0 obj\n<< \/Type \/Page \/Parent 2 0 R \/MediaBox \[0 0 595.28 595.28\] \/Resources << \/XObject << \/Im2 10 0 R >> >> \/Contents 11 0 R >>/);
  assert.match(s, /12 0 obj\n<< \/Producer \(Quillora Desktop scanner\) \/Title \(Homework scan\) >>\nendobj\n/);
  assert.doesNotMatch(s, /CreationDate/);
});

test('colour space follows the component count; page heights use the shortest number form', () => {
  const cases = [
    [1, 10, 10, '/DeviceGray', '595.28'],
    [3, 10, 10, '/DeviceRGB', '595.28'],
    [4, 10, 10, '/DeviceCMYK', '595.28'],
    [2, 10, 10, '/DeviceRGB', '595.28'],
    [3, 21050, 14882, '/DeviceRGB', '842'],
    [3, 2200, 1700, '/DeviceRGB', '770.36'],
    [3, 1, 1000, '/DeviceRGB', '0.6'],
    [3, 1754, 1240, '/DeviceRGB', '842.03'],
  ];
  for (const [comps, h, w, space, H] of cases) {
    const s = text(C.buildPdf([fakeJpeg(h, w, comps)]));
    assert.ok(s.includes(`/ColorSpace ${space} `), `${comps} components`);
    assert.ok(s.includes(`/MediaBox [0 0 595.28 ${H}]`), `${w}x${h}`);
    assert.ok(s.includes(`q 595.28 0 0 ${H} 0 0 cm /Im0 Do Q`), `${w}x${h} drawing`);
  }
});

test('the title is filtered, escaped and cut; the date is marked as UTC', () => {
  // UTF-16BE with its byte-order mark, in hexadecimal, as a PDF text string beyond ASCII.
  const utf16 = (t) => '<FEFF' + Array.from(t, (c) => c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')).join('') + '>';
  const cases = [
    [{}, '/Title (Homework scan) >>'],
    [{ title: '' }, '/Title (Homework scan) >>'],
    [{ title: 'Week (3) \\ maths' }, '/Title (Week \\(3\\) \\\\ maths) >>'],
    // An Urdu title is kept, its control characters dropped.
    [{ title: 'ریاضی homework\n\t2' }, `/Title ${utf16('ریاضی homework2')} >>`],
    [{ title: 'ہوم ورک کا اسکین' }, '/Title <FEFF06C10648064500200648063106A9002006A9062700200627063306A906CC0646> >>'],
    [{ title: 'x'.repeat(200) }, `/Title (${'x'.repeat(120)}) >>`],
    // Cut before escaping: a cut never leaves half an escape to swallow the closing parenthesis.
    [{ title: '('.repeat(130) }, `/Title (${'\\('.repeat(120)}) >>`],
    [{ title: 'x'.repeat(119) + '((' }, `/Title (${'x'.repeat(119)}\\() >>`],
    [{ title: 'ب'.repeat(130) }, `/Title ${utf16('ب'.repeat(120))} >>`],
    // A lone surrogate half becomes the replacement character; a pair stays one character.
    [{ title: 'a\ud800b \u{1F600}' }, '/Title <FEFF0061FFFD00620020D83DDE00> >>'],
    [{ date: '20260305040700' }, '/Title (Homework scan) /CreationDate (D:20260305040700Z) >>'],
    [{ date: '20260305040700+05\'00\'' }, '/Title (Homework scan) /CreationDate (D:20260305040700+05\'00\') >>'],
    [{ date: '2026)' }, '/Title (Homework scan) /CreationDate (D:2026\\)) >>'],
  ];
  for (const [meta, want] of cases) {
    const s = text(C.buildPdf([fakeJpeg(10, 10)], meta));
    assert.ok(s.includes('/Producer (Quillora Desktop scanner) ' + want), JSON.stringify(meta));
    checkXref(C.buildPdf([fakeJpeg(10, 10)], meta));
  }
});

test('buildPdf refuses no pages, bad JPEGs and frames without a size', () => {
  assert.throws(() => C.buildPdf([], {}), { message: 'no pages' });
  assert.throws(() => C.buildPdf(undefined, {}), { message: 'no pages' });
  assert.throws(() => C.buildPdf([bytes([1, 2, 3])], {}), { message: 'not a jpeg' });
  assert.throws(() => C.buildPdf([fakeJpeg(0, 100)], {}), { message: 'jpeg size not found' });
  assert.throws(() => C.buildPdf([fakeJpeg(100, 0)], {}), { message: 'jpeg size not found' });
});

test('fitDims shrinks to the long edge and never enlarges', () => {
  const cases = [
    [[1280, 720], { w: 1280, h: 720, scale: 1 }],
    [[4000, 3000], { w: 1700, h: 1275, scale: 0.425 }],
    [[3000, 4000], { w: 1275, h: 1700, scale: 0.425 }],
    [[1700, 1700], { w: 1700, h: 1700, scale: 1 }],
    [[1701, 10], { w: 1700, h: 10, scale: 1700 / 1701 }],
    [[100000, 1], { w: 1700, h: 1, scale: 0.017 }],
    [[800, 600, 400], { w: 400, h: 300, scale: 0.5 }],
  ];
  for (const [args, want] of cases) assert.deepEqual({ ...C.fitDims(...args) }, want, String(args));
});

test('plan lists every quality at one scale before the next scale', () => {
  const steps = Array.from(C.plan(), (s) => [s.scale, s.q]);
  const want = [];
  for (const scale of [1, 0.82, 0.68, 0.55]) for (const q of [0.82, 0.72, 0.62, 0.52]) want.push([scale, q]);
  assert.deepEqual(steps, want);
  assert.deepEqual(steps[7], [0.82, 0.52]);
});

function pixels(levels, alpha = 200) {
  const px = new Uint8ClampedArray(levels.length * 4);
  levels.forEach((v, i) => {
    const [r, g, b] = Array.isArray(v) ? v : [v, v, v];
    px.set([r, g, b, alpha], i * 4);
  });
  return px;
}

test('enhance stretches the levels between the 2 % ends, widening narrow spans', () => {
  const ramp = Array.from({ length: 256 }, (_, i) => i);
  // [levels, gray, {lo, hi}, [index, expected value of R=G=B]...]
  const cases = [
    ['uniform page', new Array(100).fill(100), false, { lo: 92, hi: 108 }, [[0, 127]]],
    ['nearly uniform page', [...new Array(50).fill(100), ...new Array(50).fill(110)], false, { lo: 92, hi: 118 }, [[0, 78], [99, 176]]],
    ['black page', new Array(10).fill(0), false, { lo: 0, hi: 8 }, [[0, 0]]],
    ['white page', new Array(10).fill(255), false, { lo: 247, hi: 255 }, [[0, 255]]],
    ['full ramp', ramp, false, { lo: 5, hi: 250 }, [[0, 0], [5, 0], [128, 128], [250, 255], [255, 255]]],
  ];
  for (const [name, levels, gray, want, checks] of cases) {
    const px = pixels(levels);
    assert.deepEqual({ ...C.enhance(px, gray) }, want, name);
    for (const [i, v] of checks) assert.deepEqual([px[i * 4], px[i * 4 + 1], px[i * 4 + 2], px[i * 4 + 3]], [v, v, v, 200], `${name} pixel ${i}`);
  }
});

test('enhance keeps colour unless asked for grey, and works on plain arrays', () => {
  const levels = [[200, 40, 40], ...new Array(9).fill([20, 20, 20]), ...new Array(10).fill([230, 230, 230])];
  const colour = pixels(levels);
  const { lo, hi } = C.enhance(colour, false);
  assert.deepEqual([lo, hi], [20, 230]);
  const k = 255 / 210;
  assert.deepEqual([...colour.slice(0, 4)], [Math.trunc(180 * k), Math.trunc(20 * k), Math.trunc(20 * k), 200]);
  const grey = pixels(levels);
  C.enhance(grey, true);
  const y = (77 * 200 + 150 * 40 + 29 * 40) >> 8;
  assert.deepEqual([...grey.slice(0, 4)], [Math.trunc((y - 20) * k), Math.trunc((y - 20) * k), Math.trunc((y - 20) * k), 200]);
  const plain = [10, 10, 10, 5, 250, 250, 250, 6];
  C.enhance(plain, false);
  assert.deepEqual(plain, [0, 0, 0, 5, 255, 255, 255, 6]);
});

test('cropRect orders, clamps and keeps at least 32 pixels inside the image', () => {
  const cases = [
    [{ x0: 0.04, y0: 0.04, x1: 0.96, y1: 0.96 }, 1000, 800, { x: 40, y: 32, w: 920, h: 736 }],
    [{ x0: 0.96, y0: 0.96, x1: 0.04, y1: 0.04 }, 1000, 800, { x: 40, y: 32, w: 920, h: 736 }],
    [{ x0: -0.5, y0: -1, x1: 1.5, y1: 2 }, 1000, 800, { x: 0, y: 0, w: 1000, h: 800 }],
    [{ x0: 0.99, y0: 0.5, x1: 0.99, y1: 0.51 }, 1000, 800, { x: 968, y: 400, w: 32, h: 32 }],
    [{ x0: 0.1, y0: 1, x1: 0.12, y1: 1 }, 1000, 800, { x: 100, y: 768, w: 32, h: 32 }],
    [{ x0: 0.5, y0: 0.5, x1: 0.5, y1: 0.5 }, 20, 10, { x: 0, y: 0, w: 20, h: 10 }],
  ];
  for (const [norm, w, h, want] of cases) assert.deepEqual({ ...C.cropRect(norm, w, h) }, want, JSON.stringify(norm));
});

test('move swaps neighbours in a copy and leaves the list when the move leaves it', () => {
  const list = ['a', 'b', 'c'];
  const cases = [
    [0, 1, ['b', 'a', 'c']],
    [1, -1, ['b', 'a', 'c']],
    [2, -1, ['a', 'c', 'b']],
    [0, 2, ['c', 'b', 'a']],
  ];
  for (const [i, d, want] of cases) assert.deepEqual([...C.move(list, i, d)], want, `${i} ${d}`);
  for (const [i, d] of [[0, -1], [2, 1], [5, -1], [-1, 1]]) assert.equal(C.move(list, i, d), list, `${i} ${d}`);
  assert.deepEqual(list, ['a', 'b', 'c']);
});

test('fileName uses local time with two-digit parts', () => {
  const cases = [
    [new Date(2026, 2, 5, 9, 7), 'homework-scan-20260305-0907.pdf'],
    [new Date(2026, 11, 31, 23, 59, 59), 'homework-scan-20261231-2359.pdf'],
    [new Date(999, 0, 1, 0, 0), 'homework-scan-09990101-0000.pdf'],
  ];
  for (const [date, want] of cases) assert.equal(C.fileName(date), want);
  assert.match(C.fileName(), /^homework-scan-\d{8}-\d{4}\.pdf$/);
});

test('the core comes back without the page layer off the app host, without a host, and the second time', () => {
  const members = ['LIMIT', 'buildPdf', 'jpegSize', 'fitDims', 'plan', 'enhance', 'cropRect', 'move', 'fileName'];
  assert.deepEqual(Object.keys(C).sort(), [...members].sort());
  for (const [href, host] of [['https://other.example/homework/1/submit', 'app.test'], ['https://app.test/homework/1/submit', null]]) {
    const page = makePage(href);
    const got = callScanner(page, host);
    assert.deepEqual(Object.keys(got).sort(), [...members].sort());
    assert.equal(page.sandbox.__qlScanner, undefined, href);
    assert.equal(page.document.listeners.length, 0, href);
  }
  // Once set, a second call only hands the core back.
  const page = makePage('https://app.test/homework/1/submit');
  page.sandbox.__qlScanner = true;
  assert.equal(typeof callScanner(page).buildPdf, 'function');
  assert.equal(page.document.listeners.length, 0);
});
