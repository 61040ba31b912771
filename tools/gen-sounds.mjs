#!/usr/bin/env node
// Writes the interface's six chimes as 22,050 Hz mono 16-bit PCM WAV files:
//   node tools/gen-sounds.mjs <output-folder>
// Pure arithmetic, no randomness: the same bytes on every run, so the asset table only changes
// when this file does. A file whose bytes are already right is left alone (its time stamp too).
import { mkdirSync, readFileSync, writeFileSync, renameSync, existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const RATE = 22050;

const E5 = 659, G5 = 784, B5 = 988, E6 = 1319, C6 = 1047, C5 = 523, A5 = 880;

// seconds: whole file; until: where the sound must be silent (a ringtone's silent tail is the pause
// between rings when the ring page loops it); tau: decay time constant of each note.
export const SOUNDS = {
  ringtone: {
    seconds: 3.2, until: 2.28, tau: 0.32,
    notes: [E5, G5, B5, E6].flatMap((f, i) => [[f, 0.15 * i], [f, 0.9 + 0.15 * i]]),
  },
  "ring-soft": { seconds: 3.2, until: 2.05, tau: 0.6, notes: [[G5, 0], [C6, 0.45]] },
  "ring-calm": {
    seconds: 3.2, until: 2.4, tau: 0.4,
    notes: [[C5, 0], [E5, 0.2], [G5, 0.4], [E5, 1.2], [G5, 1.4]],
  },
  alert: { seconds: 1.3, until: 1.3, tau: 0.16, notes: [[A5, 0], [E5, 0.15], [A5, 0.6], [E5, 0.75]] },
  reminder: { seconds: 0.8, until: 0.8, tau: 0.18, notes: [[E5, 0], [B5, 0.1]] },
  "recording-notice": { seconds: 1.2, until: 1.2, tau: 0.2, notes: [[C6, 0], [G5, 0.2], [C6, 0.45]] },
};

const ATTACK = 0.006; // seconds: avoids a click at each onset
const RELEASE = 0.08; // seconds: fade to zero before the silent point
const PEAK = 0.6; // of full scale

// Float samples of one chime: each note a fundamental with two softer, faster-fading overtones.
export function render({ seconds, until, tau, notes }) {
  const n = Math.round(seconds * RATE);
  const end = Math.round(until * RATE);
  const out = new Float64Array(n);
  for (const [f, at] of notes) {
    const s0 = Math.round(at * RATE);
    for (let i = s0; i < end; i++) {
      const t = (i - s0) / RATE;
      const attack = t < ATTACK ? t / ATTACK : 1;
      const left = (end - i) / RATE;
      const release = left < RELEASE ? 0.5 - 0.5 * Math.cos((Math.PI * left) / RELEASE) : 1;
      const w = 2 * Math.PI * f * t;
      const v =
        Math.sin(w) * Math.exp(-t / tau) +
        0.3 * Math.sin(2 * w) * Math.exp(-t / (tau * 0.6)) +
        0.12 * Math.sin(3 * w) * Math.exp(-t / (tau * 0.4));
      out[i] += v * attack * release;
    }
  }
  let peak = 0;
  for (const v of out) peak = Math.max(peak, Math.abs(v));
  const gain = peak > 0 ? PEAK / peak : 0;
  for (let i = 0; i < n; i++) out[i] *= gain;
  return out;
}

// RIFF/WAVE with exactly a "fmt " and a "data" chunk: a 44-byte header.
export function wav(samples) {
  const data = samples.length * 2;
  const b = Buffer.alloc(44 + data);
  b.write("RIFF", 0, "ascii");
  b.writeUInt32LE(36 + data, 4);
  b.write("WAVE", 8, "ascii");
  b.write("fmt ", 12, "ascii");
  b.writeUInt32LE(16, 16); // chunk size
  b.writeUInt16LE(1, 20); // PCM
  b.writeUInt16LE(1, 22); // mono
  b.writeUInt32LE(RATE, 24);
  b.writeUInt32LE(RATE * 2, 28); // bytes per second
  b.writeUInt16LE(2, 32); // block align
  b.writeUInt16LE(16, 34); // bits per sample
  b.write("data", 36, "ascii");
  b.writeUInt32LE(data, 40);
  for (let i = 0; i < samples.length; i++) {
    const v = Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767)));
    b.writeInt16LE(v, 44 + i * 2);
  }
  return b;
}

export function writeAll(dir) {
  mkdirSync(dir, { recursive: true });
  const written = [];
  for (const [name, desc] of Object.entries(SOUNDS)) {
    const bytes = wav(render(desc));
    const path = join(dir, `${name}.wav`);
    if (existsSync(path) && readFileSync(path).equals(bytes)) continue;
    writeFileSync(`${path}.tmp`, bytes);
    renameSync(`${path}.tmp`, path);
    written.push(name);
  }
  return written;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  if (!dir) {
    console.error("usage: gen-sounds.mjs <output-folder>");
    process.exit(2);
  }
  const written = writeAll(resolve(dir));
  console.log(`gen-sounds: ${written.length ? "wrote " + written.join(", ") : "up to date"}`);
}
