import { test } from 'node:test';
import assert from 'node:assert/strict';
import { esc, toB64 } from '../../ui/js/dom.js';

test('esc turns the five markup characters into entities and nothing else', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    ['', ''],
    [0, '0'],
    [false, 'false'],
    ['plain text', 'plain text'],
    ['a & b', 'a &amp; b'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    [`"double" and 'single'`, '&quot;double&quot; and &#39;single&#39;'],
    ['&amp;', '&amp;amp;'],
    ['اردو <b>', 'اردو &lt;b&gt;'],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, `esc(${JSON.stringify(input)})`);
});

test('esc output is inert inside a quoted attribute', () => {
  const out = esc(`" onmouseover="x' y`);
  assert.ok(!out.includes('"') && !out.includes("'"));
});

test('toB64 matches the standard encoding for buffers, byte arrays and lists', () => {
  const cases = [
    [new Uint8Array([]), ''],
    [new Uint8Array([0x66]), 'Zg=='],
    [new Uint8Array([0x66, 0x6f]), 'Zm8='],
    [new Uint8Array([0x66, 0x6f, 0x6f]), 'Zm9v'],
    [new Uint8Array([0, 255, 128, 1]).buffer, 'AP+AAQ=='],
    [[251, 255], '+/8='],
  ];
  for (const [input, want] of cases) assert.equal(toB64(input), want);
});

test('toB64 handles inputs that span several 32 KiB steps, step edges included', () => {
  for (const n of [0x8000 - 1, 0x8000, 0x8000 + 1, 3 * 0x8000 + 7, 300000]) {
    const bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = (i * 31 + (i >> 8)) & 0xff;
    assert.equal(toB64(bytes), Buffer.from(bytes).toString('base64'), `length ${n}`);
  }
});

test('toB64 without an engine encoder: blocks join with "=" only at the end', () => {
  const BLOCK = 3 * 0x40000;
  for (const n of [BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK + 2]) {
    const bytes = new Uint8Array(n);
    for (let i = 0; i < n; i++) bytes[i] = (i * 13 + (i >> 9)) & 0xff;
    // Node 20 has no Uint8Array.prototype.toBase64: this is the block path.
    assert.equal(typeof bytes.toBase64, 'undefined');
    const got = toB64(bytes);
    assert.equal(got, Buffer.from(bytes).toString('base64'), `length ${n}`);
    assert.ok(!got.slice(0, -2).includes('='), `length ${n}: "=" inside`);
  }
});
