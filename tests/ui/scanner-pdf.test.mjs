// PDFs written by the scanner's core from real JPEGs (grey, colour, CMYK, progressive, with
// restart intervals): every one passes qpdf's check and renders with poppler, and the rendered
// page shows the picture's colour across the whole page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { execFileSync } from 'node:child_process';
import { strip, scriptText, REPO } from './inject-sandbox.mjs';

const C = vm.runInContext(`(${strip(scriptText('scanner.js'))})(null);`, vm.createContext({}));
let dir;

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ql-scan-'));
});
after(() => {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// [name, ImageMagick arguments, size WxH, expected colour of the rendered page (RGB), or null]
// Adobe's CMYK JPEGs store inverted ink values, which a PDF shows right only with a /Decode
// array the scanner's format does not write; pages from a canvas are never CMYK, so for that
// one only the check and the rendering count.
const JPEGS = [
  ['rgb', ['-size', '170x220', 'xc:#d02020'], [170, 220], [208, 32, 32]],
  ['gray', ['-size', '200x100', 'xc:#808080', '-colorspace', 'Gray'], [200, 100], [128, 128, 128]],
  ['cmyk', ['-size', '120x120', 'xc:#2040c0', '-colorspace', 'CMYK'], [120, 120], null],
  ['progressive', ['-size', '90x160', 'xc:#20a040', '-interlace', 'JPEG'], [90, 160], [32, 160, 64]],
  ['restart', ['-size', '64x64', 'xc:#f0f0f0', '-define', 'jpeg:restart-interval=1'], [64, 64], [240, 240, 240]],
];

function makeJpeg(name, args) {
  const file = path.join(dir, `${name}.jpg`);
  execFileSync('convert', [...args, '-quality', '90', file]);
  return new Uint8Array(fs.readFileSync(file));
}

// pdftoppm's PPM: "P6\n<w> <h>\n255\n" then RGB bytes.
function readPpm(file) {
  const buf = fs.readFileSync(file);
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(buf.subarray(0, 40).toString('latin1'));
  assert.ok(head, `${file} is a PPM`);
  const w = Number(head[1]);
  const h = Number(head[2]);
  const data = buf.subarray(head[0].length);
  return { w, h, at: (x, y) => [...data.subarray((y * w + x) * 3, (y * w + x) * 3 + 3)] };
}

const near = (a, b, tol = 14) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

test('each kind of JPEG is sized from its own header and its PDF checks and renders', () => {
  for (const [name, args, [w, h], colour] of JPEGS) {
    const jpeg = makeJpeg(name, args);
    const size = C.jpegSize(jpeg);
    assert.deepEqual([size.w, size.h], [w, h], name);
    const pdf = C.buildPdf([jpeg], { title: `Scan (${name})`, date: '20260305040700' });
    const file = path.join(dir, `${name}.pdf`);
    fs.writeFileSync(file, pdf);
    const check = execFileSync('qpdf', ['--check', file], { encoding: 'utf8' });
    assert.match(check, /No syntax or stream encoding errors found/, name);
    const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
    assert.match(info, /Pages:\s+1\n/, name);
    assert.match(info, /Title:\s+Scan \(\w+\)\n/, name);
    assert.match(info, /Producer:\s+Quillora Desktop scanner\n/, name);
    // Poppler shows the creation time as UTC when it is marked so.
    assert.match(info, /CreationDate:\s+Thu Mar\s+5 04:07:00 2026 UTC/, name);
    execFileSync('pdftoppm', ['-r', '24', '-f', '1', '-l', '1', file, path.join(dir, name)]);
    const ppm = readPpm(path.join(dir, `${name}-1.ppm`));
    // The page keeps the picture's shape (A4 width, height by aspect) and the picture fills it.
    assert.ok(Math.abs(ppm.h / ppm.w - h / w) < 0.03, `${name}: page shape ${ppm.w}x${ppm.h}`);
    if (!colour) continue;
    for (const [x, y] of [[2, 2], [ppm.w >> 1, ppm.h >> 1], [ppm.w - 3, ppm.h - 3]]) {
      assert.ok(near(ppm.at(x, y), colour), `${name}: pixel ${x},${y} is ${ppm.at(x, y)}, want ${colour}`);
    }
  }
});

test('a three-page PDF of mixed JPEGs checks and renders every page in order', () => {
  const jpegs = JPEGS.slice(0, 3).map(([name, args]) => makeJpeg(name, args));
  const file = path.join(dir, 'three.pdf');
  fs.writeFileSync(file, C.buildPdf(jpegs, { title: 'Homework scan' }));
  assert.match(execFileSync('qpdf', ['--check', file], { encoding: 'utf8' }), /No syntax or stream encoding errors found/);
  assert.match(execFileSync('pdfinfo', [file], { encoding: 'utf8' }), /Pages:\s+3\n/);
  execFileSync('pdftoppm', ['-r', '24', file, path.join(dir, 'three')]);
  JPEGS.slice(0, 3).forEach(([name, , [w, h], colour], i) => {
    const ppm = readPpm(path.join(dir, `three-${i + 1}.ppm`));
    assert.ok(Math.abs(ppm.h / ppm.w - h / w) < 0.03, `page ${i + 1} (${name}) shape`);
    if (colour) assert.ok(near(ppm.at(ppm.w >> 1, ppm.h >> 1), colour), `page ${i + 1} (${name})`);
  });
  // One page kept for a person to look at.
  const shots = path.join(REPO, 'artifacts/screenshots');
  fs.mkdirSync(shots, { recursive: true });
  execFileSync('pdftoppm', ['-r', '40', '-png', '-f', '1', '-l', '1', '-singlefile', file, path.join(shots, 'scanner-pdf-page1')]);
});
