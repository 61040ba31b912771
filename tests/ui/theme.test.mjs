// Style sheets, images and fonts of the local interface: every token that is read is defined for
// both themes, every address points at a shipped file, and the cascade gives the right palette,
// motion and language rules in a real browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, relative } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { CHROMIUM } from "./browser.mjs";

const root = resolve(fileURLToPath(import.meta.url), "../../..");
const ui = join(root, "ui");
const cssDir = join(ui, "css");
const SHEETS = ["tokens", "base", "components", "app", "styles", "soft-palettes", "ring"];
const FONTS = ["Inter-var.woff2", "Fraunces-var.woff2", "NotoNastaliqUrdu-var.woff2"];
const css = Object.fromEntries(SHEETS.map((n) => [n, readFileSync(join(cssDir, `${n}.css`), "utf8").replace(/\/\*[\s\S]*?\*\//g, "")]));

// Flat list of {selector, body, media} for every style rule, at any @media depth.
function rules(text) {
  const out = [];
  let i = 0;
  const walk = (end, media) => {
    while (i < end) {
      const open = text.indexOf("{", i);
      if (open < 0 || open >= end) return;
      const head = text.slice(i, open).trim();
      let depth = 1, j = open + 1;
      while (depth > 0 && j < text.length) {
        if (text[j] === "{") depth++;
        else if (text[j] === "}") depth--;
        j++;
      }
      if (head.startsWith("@media") || head.startsWith("@supports")) {
        i = open + 1;
        walk(j - 1, head);
      } else if (!head.startsWith("@keyframes") && !head.startsWith("@font-face")) {
        out.push({ selector: head, body: text.slice(open + 1, j - 1), media });
      }
      i = j;
    }
  };
  walk(text.length, null);
  return out;
}
const declared = (body) => new Set([...body.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
const block = (sheet, selector) => {
  const found = rules(css[sheet]).filter((r) => r.selector === selector && !r.media);
  assert.equal(found.length, 1, `${sheet}: one rule ${selector}`);
  return found[0].body;
};
const isColour = (body, name) => /^(#|rgba?\(|0 0 0 2px var\(--surface\))/.test(body.match(new RegExp(`${name}\\s*:\\s*([^;]+)`))[1].trim());

const base = declared(block("tokens", ":root"));
const dark = declared(block("tokens", ':root[data-theme="dark"]'));

test("every custom property read or set anywhere is a token of the root", () => {
  assert.ok(base.size > 60);
  for (const [name, text] of Object.entries(css)) {
    for (const [, v] of text.matchAll(/var\(\s*(--[\w-]+)/g)) assert.ok(base.has(v), `${name}.css reads undefined ${v}`);
    for (const r of rules(text)) for (const v of declared(r.body)) assert.ok(base.has(v), `${name}.css sets unknown ${v}`);
  }
});

test("each palette sets every colour for light and dark alike", () => {
  const colours = [...base].filter((n) => isColour(block("tokens", ":root"), n) && !n.startsWith("--header"));
  assert.ok(colours.length >= 27);
  for (const c of colours) assert.ok(dark.has(c), `dark theme lacks ${c}`);
  const pairs = [
    ["styles", ':root[data-style="classic"]:not([data-theme="dark"])', ':root[data-style="classic"][data-theme="dark"]'],
    ["soft-palettes", ':root[data-style="soft"][data-soft="sand"]:not([data-theme="dark"])', ':root[data-style="soft"][data-soft="sand"][data-theme="dark"]'],
  ];
  for (const [sheet, light, night] of pairs) {
    // shadows may differ by theme alone; colours must come in pairs
    const paint = (sel) => [...declared(block(sheet, sel))].filter((n) => !n.startsWith("--shadow")).sort();
    assert.deepEqual(paint(light), paint(night), sheet);
  }
  // the sand palette replaces every colour of the base palette
  for (const c of colours) assert.ok(declared(block("soft-palettes", pairs[1][1])).has(c), `sand lacks ${c}`);
});

test("the sand palette is scoped to the soft style only", () => {
  for (const r of rules(css["soft-palettes"])) {
    for (const sel of r.selector.split(",")) {
      assert.ok(sel.includes('[data-style="soft"]') && sel.includes('[data-soft="sand"]'), sel);
    }
  }
});

test("addresses in style sheets and images stay inside the interface", () => {
  for (const [name, text] of Object.entries(css)) {
    assert.doesNotMatch(text, /https?:|@import|\/\/[a-z]/i, `${name}.css`);
    for (const [, raw] of text.matchAll(/url\(\s*["']?([^"')]+)["']?\s*\)/g)) {
      const target = resolve(cssDir, raw);
      const rel = relative(ui, target);
      assert.ok(!rel.startsWith(".."), `${name}.css: ${raw} leaves ui/`);
      const fromFontsStep = rel.startsWith("fonts/") && FONTS.includes(rel.slice(6));
      assert.ok(fromFontsStep || existsSync(target), `${name}.css: ${raw} does not exist`);
    }
  }
  for (const f of readdirSync(join(ui, "img"))) {
    const svg = readFileSync(join(ui, "img", f), "utf8").replace('xmlns="http://www.w3.org/2000/svg"', "");
    assert.doesNotMatch(svg, /https?:|<script|href=|on[a-z]+=/i, f);
    assert.match(svg, /^<svg [^>]*viewBox="0 0 (64 64|80 80)"/, f);
  }
});

test("the fonts step copies the three variable WOFF2 files", () => {
  execFileSync("bash", [join(root, "tools/ui-steps/fonts.sh")], { stdio: "pipe" });
  const src = {
    "Inter-var.woff2": "inter/files/inter-latin-wght-normal.woff2",
    "Fraunces-var.woff2": "fraunces/files/fraunces-latin-wght-normal.woff2",
    "NotoNastaliqUrdu-var.woff2": "noto-nastaliq-urdu/files/noto-nastaliq-urdu-arabic-wght-normal.woff2",
  };
  for (const f of FONTS) {
    const bytes = readFileSync(join(ui, "fonts", f));
    assert.equal(bytes.toString("ascii", 0, 4), "wOF2", f);
    assert.ok(bytes.equals(readFileSync(join(root, "node_modules/@fontsource-variable", src[f]))), f);
  }
  const licences = readFileSync(join(ui, "fonts/LICENSES.txt"), "utf8");
  for (const word of ["Inter", "Fraunces", "Noto Nastaliq Urdu", "SIL OPEN FONT LICENSE Version 1.1", "Lucide", "ISC License"]) {
    assert.ok(licences.includes(word), word);
  }
});

// ---- in the browser ----

async function withPage(fn) {
  const { chromium } = await import("playwright-core");
  const dir = mkdtempSync(join(tmpdir(), "ql-theme-"));
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--allow-file-access-from-files"] });
  try {
    const links = ["tokens", "base", "components", "app", "styles", "soft-palettes"]
      .map((n) => `<link rel="stylesheet" href="${pathToFileURL(join(cssDir, n + ".css"))}">`).join("");
    const file = join(dir, "page.html");
    writeFileSync(file, `<!doctype html><html lang="en" dir="ltr" data-theme="light" data-style="soft" data-soft="sand"><head><meta charset="utf-8">${links}</head>
<body><a class="skip" href="#c" data-skip>Skip</a><h1>Heading</h1><p>Text</p><button class="btn btn-primary" id="b">Go</button>
<img id="m" src="${pathToFileURL(join(ui, "img/mark.svg"))}" alt=""><div class="toast-host"></div><div class="scrim"></div></body></html>`);
    const page = await browser.newPage();
    await page.goto(pathToFileURL(file).href);
    await fn(page);
  } finally {
    await browser.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

const setRoot = (page, attrs) => page.evaluate((a) => {
  for (const [k, v] of Object.entries(a)) {
    if (v === null) document.documentElement.removeAttribute(k);
    else document.documentElement.setAttribute(k, v);
  }
}, attrs);
const token = (page, name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test("browser: palette by style, palette and theme; motion; Urdu; skip link; toasts above the scrim", async () => {
  await withPage(async (page) => {
    const cases = [
      // style, soft, theme → --bg, --primary, --r-lg, --topbar-h, --header-bg
      ["soft", "sand", "light", "#F8F2EA", "#7A3E62", "20px", "56px"],
      ["soft", "sand", "dark", "#1C1517", "#E2A9C8", "20px", "56px"],
      ["classic", "sand", "light", "#F2F4F8", "#3D3F8F", "8px", "52px", "#26285F"],
      ["classic", "sand", "dark", "#0E0F1E", "#9497EA", "8px", "52px", "#1B1D4A"],
      ["soft", "other", "light", "#F7F5F0", "#3D3F8F", "20px", "56px"],
      ["soft", "other", "dark", "#13142A", "#9497EA", "20px", "56px"],
    ];
    for (const [style, soft, theme, bg, primary, rlg, topbar, header] of cases) {
      await setRoot(page, { "data-style": style, "data-soft": soft, "data-theme": theme });
      const label = `${style}/${soft}/${theme}`;
      assert.equal(await token(page, "--bg"), bg, label);
      assert.equal(await token(page, "--primary"), primary, label);
      assert.equal(await token(page, "--r-lg"), rlg, label);
      assert.equal(await token(page, "--topbar-h"), topbar, label);
      if (header) assert.equal(await token(page, "--header-bg"), header, label);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).colorScheme), theme, label);
    }

    // the soft style shows the plum mark; the classic style the indigo one
    const markSrc = () => page.evaluate(() => getComputedStyle(document.getElementById("m")).content);
    await setRoot(page, { "data-style": "soft", "data-soft": "sand", "data-theme": "light" });
    assert.match(await markSrc(), /mark-plum\.svg/);
    await setRoot(page, { "data-style": "classic" });
    assert.doesNotMatch(await markSrc(), /mark-plum/);

    // reduced motion from the setting makes transitions instant
    const dur = () => page.evaluate(() => getComputedStyle(document.getElementById("b")).transitionDuration.split(",").map((s) => s.trim()));
    await setRoot(page, { "data-motion": "full" });
    assert.ok((await dur()).some((d) => d !== "0s"));
    await setRoot(page, { "data-motion": "reduce" });
    assert.ok((await dur()).every((d) => d === "0s"));
    // ... and so does the system's preference
    await setRoot(page, { "data-motion": "full" });
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.ok((await dur()).every((d) => d === "0s"));
    assert.equal(await token(page, "--t"), "0s");
    await page.emulateMedia({ reducedMotion: "no-preference" });

    // Urdu: the Nastaliq stack for the body and headings, taller lines; no reload needed
    await setRoot(page, { lang: "ur", dir: "rtl" });
    const ur = await page.evaluate(() => {
      const b = getComputedStyle(document.body), h = getComputedStyle(document.querySelector("h1"));
      return { body: b.fontFamily, head: h.fontFamily, lh: parseFloat(b.lineHeight) / parseFloat(b.fontSize), hlh: parseFloat(h.lineHeight) / parseFloat(h.fontSize), dir: b.direction };
    });
    assert.match(ur.body, /^"Noto Nastaliq Urdu"/);
    assert.match(ur.head, /^"Noto Nastaliq Urdu"/);
    assert.ok(ur.lh >= 1.9 && ur.lh <= 2.1 && ur.hlh >= 1.9 && ur.hlh <= 2.1, JSON.stringify(ur));
    assert.equal(ur.dir, "rtl");
    await setRoot(page, { lang: "en", dir: "ltr" });
    assert.match(await page.evaluate(() => getComputedStyle(document.body).fontFamily), /^Inter/);

    // the skip link sits above the viewport until it has the focus
    const skipTop = () => page.evaluate(() => document.querySelector(".skip").getBoundingClientRect().top);
    assert.ok((await skipTop()) < 0);
    await page.keyboard.press("Tab");
    await page.waitForFunction(() => document.querySelector(".skip").getBoundingClientRect().top === 12);

    // focus ring from the token; toasts stack above the modal scrim
    assert.match(await page.evaluate(() => getComputedStyle(document.querySelector(".skip")).boxShadow), /rgb/);
    const z = await page.evaluate(() => [".toast-host", ".scrim"].map((s) => Number(getComputedStyle(document.querySelector(s)).zIndex)));
    assert.ok(z[0] > z[1]);
  });
});
