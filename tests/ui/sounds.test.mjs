// The generated chimes: format, exact sizes, the notes at their times, the silent tails and
// byte-for-byte repeatable output.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(fileURLToPath(import.meta.url), "../../..");
const RATE = 22050;

// name: [bytes, silent from (s) or null, [[Hz, onset s], ...]]
const TABLE = {
  ringtone: [141164, 2.28, [[659, 0], [784, 0.15], [988, 0.3], [1319, 0.45], [659, 0.9], [784, 1.05], [988, 1.2], [1319, 1.35]]],
  "ring-soft": [141164, 2.05, [[784, 0], [1047, 0.45]]],
  "ring-calm": [141164, 2.4, [[523, 0], [659, 0.2], [784, 0.4], [659, 1.2], [784, 1.4]]],
  alert: [57374, null, [[880, 0], [659, 0.15], [880, 0.6], [659, 0.75]]],
  reminder: [35324, null, [[659, 0], [988, 0.1]]],
  "recording-notice": [52964, null, [[1047, 0], [784, 0.2], [1047, 0.45]]],
};

function generate() {
  const dir = mkdtempSync(join(tmpdir(), "ql-sounds-"));
  execFileSync(process.execPath, [join(root, "tools/gen-sounds.mjs"), dir], { stdio: "pipe" });
  const files = {};
  for (const name of Object.keys(TABLE)) files[name] = readFileSync(join(dir, `${name}.wav`));
  rmSync(dir, { recursive: true, force: true });
  return files;
}

const first = generate();

function samples(buf) {
  const n = (buf.length - 44) / 2;
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = buf.readInt16LE(44 + i * 2) / 32768;
  return out;
}

// Energy of one frequency over a window (Goertzel), normalised by the window length.
function power(x, start, len, f) {
  const k = 2 * Math.cos((2 * Math.PI * f) / RATE);
  let s1 = 0, s2 = 0;
  for (let i = start; i < start + len; i++) {
    const s0 = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len * len);
}

test("sizes and header fields", () => {
  for (const [name, [size]] of Object.entries(TABLE)) {
    const b = first[name];
    assert.equal(b.length, size, name);
    assert.equal(b.toString("ascii", 0, 4), "RIFF");
    assert.equal(b.readUInt32LE(4), size - 8, `${name} RIFF size`);
    assert.equal(b.toString("ascii", 8, 16), "WAVEfmt ");
    assert.equal(b.readUInt32LE(16), 16, "fmt chunk size");
    assert.equal(b.readUInt16LE(20), 1, "PCM");
    assert.equal(b.readUInt16LE(22), 1, "mono");
    assert.equal(b.readUInt32LE(24), RATE);
    assert.equal(b.readUInt32LE(28), RATE * 2, "byte rate");
    assert.equal(b.readUInt16LE(32), 2, "block align");
    assert.equal(b.readUInt16LE(34), 16, "bits");
    assert.equal(b.toString("ascii", 36, 40), "data");
    assert.equal(b.readUInt32LE(40), size - 44, `${name} data size`);
  }
});

test("two runs give the same bytes", () => {
  const second = generate();
  for (const name of Object.keys(TABLE)) assert.ok(first[name].equals(second[name]), name);
});

test("each note sounds at its time; ringtones fall silent for the loop's pause", () => {
  for (const [name, [, silentFrom, notes]] of Object.entries(TABLE)) {
    const x = samples(first[name]);
    let peak = 0;
    for (const v of x) peak = Math.max(peak, Math.abs(v));
    assert.ok(peak > 0.3 && peak < 1, `${name}: peak ${peak}`);
    const win = Math.round(0.04 * RATE);
    for (const [f, at] of notes) {
      // just after the onset the new note must dominate an unrelated pitch by far
      const s = Math.round((at + 0.01) * RATE);
      const p = power(x, s, win, f);
      assert.ok(p > 20 * power(x, s, win, 440), `${name}: ${f} Hz at ${at}s`);
      // and be much stronger than the same pitch just before its onset (unless it was already ringing)
      if (at >= 0.06 && !notes.some(([g, t]) => g === f && t < at)) {
        assert.ok(p > 10 * power(x, Math.round((at - 0.05) * RATE), win, f), `${name}: ${f} Hz starts at ${at}s`);
      }
    }
    if (silentFrom !== null) {
      const from = Math.round(silentFrom * RATE);
      assert.ok(x.subarray(from).every((v) => v === 0), `${name}: silent from ${silentFrom}s`);
      assert.ok(x.subarray(from - 2 * win, from - win).some((v) => v !== 0), `${name}: still sounding just before`);
    }
  }
});

// The program carries the chimes as FLAC: each must decode to exactly the generator's WAV, and a
// second run must leave the files (and their time stamps, which the build watches) alone.
test("the build step writes FLAC files into ui/sounds that decode to the same bytes", () => {
  const sounds = join(root, "ui/sounds");
  execFileSync("bash", [join(root, "tools/ui-steps/sounds.sh")], { stdio: "pipe" });
  const stamps = {};
  for (const name of Object.keys(TABLE)) {
    const file = join(sounds, `${name}.flac`);
    const flac = readFileSync(file);
    assert.equal(flac.toString("ascii", 0, 4), "fLaC", name);
    assert.ok(flac.length * 3 < first[name].length, `${name}: ${flac.length} bytes`);
    const decoded = execFileSync("flac", ["--decode", "--silent", "--stdout", file], { maxBuffer: 1 << 24 });
    assert.ok(decoded.equals(first[name]), `${name} decodes to the generated WAV`);
    stamps[name] = statSync(file).mtimeMs;
  }
  assert.deepEqual(readdirSync(sounds).filter((f) => f.endsWith(".wav")), [], "no WAV left to be compiled in");
  execFileSync("bash", [join(root, "tools/ui-steps/sounds.sh")], { stdio: "pipe" });
  for (const name of Object.keys(TABLE)) {
    assert.equal(statSync(join(sounds, `${name}.flac`)).mtimeMs, stamps[name], `${name} left alone`);
  }
});
