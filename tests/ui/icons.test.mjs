// The icon module: the name table, the fallback, the markup it returns and that the committed file
// is exactly what the generator writes from the pinned drawings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { PATHS, icon } from "../../ui/js/icons.js";

const root = resolve(fileURLToPath(import.meta.url), "../../..");

const NAMES = `home calendar video video-off book check-circle bell megaphone settings user users phone
phone-off mic clock file trending shield eye external search chev-r chev-d help card globe moon sun lock
finger monitor phone-dev wifi volume db info logout grid message upload camera user-plus x arrow-r live
alert clipboard pen chart cap download more bell-off message-x min sq layers sparkle refresh chev-l check
wifi-off building camera-off mic-off play laptop radio power type palette flask hard-drive speaker star
sparkles flame medal trophy crown alarm calendar-check scan file-text trash image keyboard send copy cpu
sliders music stop minimize shield-check folder-down`.split(/\s+/);

test("the table holds exactly the interface's 96 names", () => {
  assert.equal(NAMES.length, 96);
  assert.deepEqual(Object.keys(PATHS).sort(), [...NAMES].sort());
});

// A small well-formedness check of a drawing: only SVG shape elements, quoted attributes, numeric
// geometry, balanced tags. Catches a broken extraction (leftover <svg>, comments, cut tags).
const SHAPES = new Set(["path", "circle", "rect", "line", "polyline", "polygon", "ellipse", "g"]);
const NUMERIC = new Set(["cx", "cy", "r", "rx", "ry", "x", "y", "x1", "y1", "x2", "y2", "width", "height"]);
function checkDrawing(name, markup) {
  const tag = /<(\/?)([a-z]+)((?:\s+[a-z][a-z0-9-]*="[^"<>]*")*)\s*(\/?)>/gy;
  const stack = [];
  let pos = 0;
  let shapes = 0;
  while (pos < markup.length) {
    tag.lastIndex = pos;
    const m = tag.exec(markup);
    assert.ok(m, `${name}: malformed markup at ${pos}: ${markup.slice(pos, pos + 30)}`);
    const [, close, el, attrs, selfClose] = m;
    assert.ok(SHAPES.has(el), `${name}: unexpected element <${el}>`);
    if (close) {
      assert.equal(stack.pop(), el, `${name}: unbalanced </${el}>`);
    } else {
      shapes++;
      for (const [, k, v] of attrs.matchAll(/([a-z][a-z0-9-]*)="([^"]*)"/g)) {
        if (NUMERIC.has(k)) assert.ok(Number.isFinite(Number(v)), `${name}: ${k}="${v}"`);
        if (k === "d") assert.match(v, /^[Mm][-0-9.,\sA-Za-z]*$/, `${name}: path data`);
        if (k === "points") assert.match(v, /^[-0-9.,\s]+$/, `${name}: points`);
      }
      if (!selfClose) stack.push(el);
    }
    pos = tag.lastIndex;
  }
  assert.deepEqual(stack, [], `${name}: unclosed elements`);
  assert.ok(shapes > 0, `${name}: empty drawing`);
}

test("every drawing is well-formed SVG shape markup", () => {
  for (const [name, markup] of Object.entries(PATHS)) checkDrawing(name, markup);
  // and the checker itself rejects the faults it is there for
  for (const bad of ['<path d="M1 1"', '<svg><path d="M1 1"/></svg>', '<g><path d="M1 1"/>', "<!-- x --><path d=\"M1 1\"/>", '<rect x="a"/>']) {
    assert.throws(() => checkDrawing("bad", bad));
  }
});

test("icon(): defaults, arguments and the attributes of the element", () => {
  const svg = icon("home");
  assert.match(svg, /^<svg [^>]*>.*<\/svg>$/s);
  for (const attr of ['class="ic"', 'width="20"', 'height="20"', 'viewBox="0 0 24 24"', 'fill="none"', 'stroke="currentColor"',
    'stroke-width="1.75"', 'stroke-linecap="round"', 'stroke-linejoin="round"', 'aria-hidden="true"']) {
    assert.ok(svg.includes(attr), attr);
  }
  assert.ok(svg.includes(PATHS.home));
  const custom = icon("x", 14, 2.5, "ic ext");
  for (const attr of ['class="ic ext"', 'width="14"', 'height="14"', 'stroke-width="2.5"']) assert.ok(custom.includes(attr), attr);
  assert.equal(icon("x", undefined, undefined, undefined), icon("x"));
  // a class cannot break out of its attribute
  assert.ok(!icon("x", 16, 1, '"><script>').includes("<script>"));
});

test("unknown names draw the info icon", () => {
  for (const name of ["nope", "", "Home", "constructor", "__proto__", "toString", undefined, null]) {
    assert.equal(icon(name, 16), icon("info", 16), String(name));
  }
});

test("the drawings follow their descriptions where the shape is given", () => {
  assert.ok(PATHS.sq.includes('width="14" height="14"') && PATHS.sq.includes('rx="1"'));
  assert.ok(PATHS.stop.includes('width="12" height="12"') && PATHS.stop.includes('rx="2"'));
  assert.equal((PATHS.sparkle.match(/<path/g) || []).length, 8, "eight rays");
  assert.equal((PATHS.chart.match(/<path/g) || []).length, 3, "three bars");
  assert.equal((PATHS.grid.match(/<rect/g) || []).length, 4, "four squares");
  assert.equal(PATHS.live, PATHS.radio);
});

test("regenerating the module gives the committed bytes", () => {
  const dir = mkdtempSync(join(tmpdir(), "ql-icons-"));
  try {
    const out = join(dir, "icons.js");
    execFileSync(process.execPath, [join(root, "tools/gen-icons.mjs"), out], { stdio: "pipe" });
    assert.ok(readFileSync(out).equals(readFileSync(join(root, "ui/js/icons.js"))),
      "ui/js/icons.js differs from the generator's output: run node tools/gen-icons.mjs");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
