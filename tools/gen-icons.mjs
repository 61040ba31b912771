#!/usr/bin/env node
// Writes ui/js/icons.js: the interface's icon names mapped to the inner markup of Lucide drawings
// (node_modules/lucide-static, pinned in package.json). The output is committed; run this after
// changing the table below or the pinned lucide-static version:
//   node tools/gen-icons.mjs [output-file]
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const iconDir = join(root, "node_modules", "lucide-static", "icons");

// Interface name → Lucide drawing. A string names the Lucide file; an object carries a drawing of
// our own where the set has no shape of that exact size (the window buttons and the stop square).
export const ICONS = [
  ["home", "house"],
  ["calendar", "calendar"],
  ["video", "video"],
  ["video-off", "video-off"],
  ["book", "book"],
  ["check-circle", "circle-check"],
  ["bell", "bell"],
  ["megaphone", "megaphone"],
  ["settings", "settings"],
  ["user", "user"],
  ["users", "users"],
  ["phone", "phone"],
  ["phone-off", "phone-off"],
  ["mic", "mic"],
  ["clock", "clock"],
  ["file", "file"],
  ["trending", "trending-up"],
  ["shield", "shield-exclamation-point"],
  ["eye", "eye"],
  ["external", "external-link"],
  ["search", "search"],
  ["chev-r", "chevron-right"],
  ["chev-d", "chevron-down"],
  ["help", "life-buoy"],
  ["card", "credit-card"],
  ["globe", "globe"],
  ["moon", "moon"],
  ["sun", "sun"],
  ["lock", "lock"],
  ["finger", "fingerprint-pattern"],
  ["monitor", "monitor"],
  ["phone-dev", "smartphone"],
  ["wifi", "wifi"],
  ["volume", "volume-1"],
  ["db", "database"],
  ["info", "info"],
  ["logout", "log-out"],
  ["grid", "layout-grid"],
  ["message", "message-square"],
  ["upload", "upload"],
  ["camera", "camera"],
  ["user-plus", "user-plus"],
  ["x", "x"],
  ["arrow-r", "arrow-right"],
  ["live", "radio"],
  ["alert", "triangle-exclamation-point"],
  ["clipboard", "clipboard-check"],
  ["pen", "pen-line"],
  ["chart", "chart-no-axes-column"],
  ["cap", "graduation-cap"],
  ["download", "download"],
  ["more", "ellipsis"],
  ["bell-off", "bell-off"],
  ["message-x", "message-square-x"],
  ["min", "minus"],
  ["sq", { own: '<rect width="14" height="14" x="5" y="5" rx="1"/>' }],
  ["layers", "layers"],
  ["sparkle", "loader"], // eight short rays
  ["refresh", "refresh-cw"],
  ["chev-l", "chevron-left"],
  ["check", "check"],
  ["wifi-off", "wifi-off"],
  ["building", "building"],
  ["camera-off", "camera-off"],
  ["mic-off", "mic-off"],
  ["play", "play"],
  ["laptop", "laptop"],
  ["radio", "radio"],
  ["power", "power"],
  ["type", "type"],
  ["palette", "palette"],
  ["flask", "flask-conical"],
  ["hard-drive", "hard-drive"],
  ["speaker", "speaker"],
  ["star", "star"],
  ["sparkles", "sparkles"],
  ["flame", "flame"],
  ["medal", "medal"],
  ["trophy", "trophy"],
  ["crown", "crown"],
  ["alarm", "alarm-clock"],
  ["calendar-check", "calendar-check"],
  ["scan", "scan"],
  ["file-text", "file-text"],
  ["trash", "trash"],
  ["image", "image"],
  ["keyboard", "keyboard"],
  ["send", "send"],
  ["copy", "copy"],
  ["cpu", "cpu"],
  ["sliders", "sliders-horizontal"],
  ["music", "music"],
  ["stop", { own: '<rect width="12" height="12" x="6" y="6" rx="2"/>' }],
  ["minimize", "minimize"],
  ["shield-check", "shield-check"],
  ["folder-down", "folder-down"],
];

// The inner markup of one Lucide file: the children of <svg>, one line each in the source,
// joined without white space and with self-closing tags written tightly.
export function innerMarkup(svgText, name) {
  const open = svgText.search(/<svg[\s>]/);
  const start = open < 0 ? -1 : svgText.indexOf(">", open);
  const end = svgText.lastIndexOf("</svg>");
  if (start < 0 || end < start) throw new Error(`${name}: not an SVG drawing`);
  const body = svgText
    .slice(start + 1, end)
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean)
    .join("")
    .replace(/\s*\/>/g, "/>");
  if (!body.startsWith("<") || body.includes("<script") || /\son\w+=/.test(body)) {
    throw new Error(`${name}: unexpected markup`);
  }
  return body;
}

// Single quotes keep the drawings readable: Lucide markup only uses double quotes.
const quote = (s) => (/['\\\n]/.test(s) ? JSON.stringify(s) : `'${s}'`);

export function buildModule() {
  const seen = new Set();
  const rows = [];
  for (const [name, src] of ICONS) {
    if (seen.has(name)) throw new Error(`duplicate icon name ${name}`);
    seen.add(name);
    const markup =
      typeof src === "string"
        ? innerMarkup(readFileSync(join(iconDir, `${src}.svg`), "utf8"), src)
        : src.own;
    rows.push(`  ${JSON.stringify(name)}: ${quote(markup)},`);
  }
  const version = JSON.parse(readFileSync(join(root, "node_modules", "lucide-static", "package.json"), "utf8")).version;
  return `// Line icons of the local interface: 24 × 24 drawings from the Lucide icon set
// (lucide-static ${version}, ISC licence; see fonts/LICENSES.txt).
// Generated by tools/gen-icons.mjs — edit the table there, not this file.

export const PATHS = Object.freeze(Object.assign(Object.create(null), {
${rows.join("\n")}
}));

const attr = (v) => String(v).replace(/[&"<>]/g, (c) => ({ "&": "&amp;", '"': "&quot;", "<": "&lt;", ">": "&gt;" })[c]);

// Drawings that point along the line of text: right-to-left pages show them mirrored (the
// "mirror" class), wherever a view draws them.
export const DIRECTIONAL = Object.freeze(["chev-r", "chev-l", "arrow-r", "send", "logout", "trending"]);

// Markup of one icon, ready to go into a template. A name not in the table draws "info", so a
// typo shows a neutral glyph instead of an empty gap.
export function icon(name, size, sw, cls) {
  size ??= 20;
  sw ??= 1.75;
  cls ??= "ic";
  if (DIRECTIONAL.includes(name) && !/(^|\\s)mirror(\\s|$)/.test(cls)) cls += " mirror";
  const d = PATHS[name] ?? PATHS.info;
  return \`<svg class="\${attr(cls)}" width="\${attr(size)}" height="\${attr(size)}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="\${attr(sw)}" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">\${d}</svg>\`;
}
`;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = resolve(process.argv[2] ?? join(root, "ui", "js", "icons.js"));
  const tmp = `${out}.tmp`;
  writeFileSync(tmp, buildModule());
  renameSync(tmp, out);
  console.log(`gen-icons: wrote ${out} (${ICONS.length} icons)`);
}
