// Example back end for previewing the interface in a plain browser. It answers the
// same commands as the program with made-up data, so every screen can be opened by
// address. bridge.js loads it only when the native bridge is absent.
//
// Switches in the page address (all optional):
//   role=student|parent|teacher|admin|hr|none   example feed (default student)
//   demo=0                  present the example as a paired device instead of demo mode
//   signedout=1             signed out for safety (no feed, status "signed_out")
//   status=not_enabled|update_required|academy_unavailable
//   onboarded=0             first run: onboarding not done yet
//   dc=0                    no device-check record yet (the automatic check opens)
//   tray=0                  the desktop has no tray host
//   lang=en|ur  theme=light|dark|system  style=soft|classic  motion=reduce
//   offline=1|never         offline with a last sync 25 minutes ago, or never synced
//   syncing=1               a poll is running
//   update=ready|busy|checking|downloading|none|error|off
//   crash=1                 the program closed unexpectedly last time
//   pairing=1               a browser sign-in is pending
//   now=<RFC 3339>          frozen server clock (example times are shifted to it)
//   net=good|fair|weak|offline   answer of the network check
//   sys=good|ok|weak        answer of the system check
//   doubts=off              the academy has doubts switched off
//   files=0                 empty offline store
//   ring=class|admin_call|alert|emergency   payload for ring.html
//   fail=cmd1,cmd2          these commands fail with "network"
//   err=<code>              the error text of the failing commands instead of "network" (such as rate_limited:600)
//   delay=cmd:ms,...        these commands answer only after ms milliseconds
//   revoke=false            signing out another device answers false
//   kicked=<ms>             the academy signs this computer out that many milliseconds after start

import { exampleRing } from './ring-example.js';

const q = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
const ROLES = ['hr', 'admin', 'parent', 'teacher', 'student'];
const VERSION = '0.1.7';
const WEB_HOST = 'app.quillora.example';
const QUOTA = 786432000;
const DAY = 86400000;

const frozen = q.get('now') ? Date.parse(q.get('now')) : NaN;
// The server clock the shell sees is the local clock plus offsetMs; a frozen
// clock is therefore an offset, and the countdowns still advance naturally.
const offsetMs = Number.isFinite(frozen) ? Math.round(frozen - Date.now()) : 0;
const serverNow = () => Date.now() + offsetMs;
const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');
const failing = new Set((q.get('fail') || '').split(',').filter(Boolean));
const delays = new Map((q.get('delay') || '').split(',').map((x) => x.split(':')).filter(([c, ms]) => c && Number(ms) > 0).map(([c, ms]) => [c, Number(ms)]));

// ---------- example feeds ----------

const fixtureCache = new Map();
async function loadFixture(role) {
  if (!fixtureCache.has(role)) {
    const url = new URL(`../fixtures/${role}.json`, import.meta.url);
    fixtureCache.set(role, fetch(url).then((r) => {
      if (!r.ok) throw new Error(`fixture ${role}: ${r.status}`);
      return r.text();
    }));
  }
  return JSON.parse(await fixtureCache.get(role));
}

// Moves every "*_at" member and server_time by one delta so that server_time
// becomes `nowMs`; whole seconds, written in UTC with "Z".
export function rebaseFeedTimes(tree, nowMs) {
  if (!tree || typeof tree !== 'object' || Array.isArray(tree)) return tree;
  const st = typeof tree.server_time === 'string' ? Date.parse(tree.server_time) : NaN;
  if (!Number.isFinite(st)) return tree;
  const delta = nowMs - st;
  const walk = (v) => {
    if (Array.isArray(v)) v.forEach(walk);
    else if (v && typeof v === 'object') {
      for (const k of Object.keys(v)) {
        const isTime = k.endsWith('_at') || k === 'server_time';
        const t = isTime && typeof v[k] === 'string' ? Date.parse(v[k]) : NaN;
        if (Number.isFinite(t)) v[k] = iso(Math.floor((t + delta) / 1000) * 1000);
        else walk(v[k]);
      }
    }
  };
  walk(tree);
  return tree;
}

const opt = (v) => (v === undefined ? null : v);
const pick = (o, keys) => Object.fromEntries(keys.map((k) => [k, opt(o ? o[k] : undefined)]));

// The feed as the snapshot writes it: every member present, absent optionals null.
function feedForm(raw) {
  const features = raw.features || {};
  return {
    v: raw.v ?? 0,
    server_time: opt(raw.server_time),
    academy: { id: raw.academy?.id ?? 0, name: raw.academy?.name ?? '', tz: opt(raw.academy?.tz) },
    user: { id: raw.user?.id ?? 0, role: raw.user?.role ?? '', display_name: raw.user?.display_name ?? '' },
    next_poll_seconds: opt(raw.next_poll_seconds),
    rotate: !!raw.rotate,
    min_version: opt(raw.min_version),
    sessions: (raw.sessions || []).map((s) => ({
      ...pick(s, ['key', 'class_id', 'session_id', 'title', 'starts_at', 'ends_at', 'status', 'teacher', 'action', 'open_path', 'join_path']),
      key: s.key ?? '', title: s.title ?? '', status: s.status ?? '', ring: !!s.ring,
      child: s.child ? { id: s.child.id ?? 0, first_name: s.child.first_name ?? '' } : null,
    })),
    alerts: (raw.alerts || []).map((a) => ({ ...pick(a, ['id', 'type', 'severity', 'title', 'body', 'created_at', 'open_path', 'emergency_id']) })),
    call: raw.call ? pick(raw.call, ['id', 'status', 'media', 'from', 'expires_at', 'accept_path']) : null,
    fee_status: raw.fee_status ? pick(raw.fee_status, ['state', 'pay_on_web_path']) : null,
    cursor: opt(raw.cursor),
    features: {
      in_app_calls: typeof features.in_app_calls === 'boolean' ? features.in_app_calls : null,
      doubts: features.doubts === true, devices_api: features.devices_api === true,
      emergency: features.emergency === true, attendance_marks: features.attendance_marks === true,
      schedule_days_max: opt(features.schedule_days_max),
    },
    attendance: raw.attendance || null,
    schedule: raw.schedule || null,
    doubts: raw.doubts ? { open: raw.doubts.open ?? 0, answered_unseen: raw.doubts.answered_unseen ?? 0, latest_at: opt(raw.doubts.latest_at) } : null,
  };
}

// ---------- example history and insights ----------

function itemFromSession(s) {
  return {
    key: s.key, classId: s.class_id, sessionId: s.session_id, title: s.title, teacher: s.teacher,
    childId: s.child ? s.child.id : null, childName: s.child ? s.child.first_name : null,
    startsAt: s.starts_at, endsAt: s.ends_at, status: s.status, action: s.action, joinedAt: null, serverStatus: null,
  };
}

function demoHistory(feed, now) {
  const ss = feed.sessions;
  if (!ss.length) return [];
  const items = [];
  for (let n = 1; n <= 20; n++) {
    const s = ss[n % ss.length];
    const start = now - n * DAY - 3600000;
    items.push({
      ...itemFromSession(s), key: `demo-${n}-${s.key}`, sessionId: null,
      startsAt: iso(start), endsAt: iso(start + 2700000),
      status: n === 12 ? 'cancelled' : 'ended', joinedAt: n === 13 ? null : iso(start - 60000),
    });
  }
  for (const s of ss) if (s.key) items.push(itemFromSession(s));
  return items.sort((a, b) => Date.parse(a.startsAt) - Date.parse(b.startsAt));
}

const outcome = (it) => {
  if (it.status === 'cancelled') return 's';
  if (it.serverStatus === 'present' || it.serverStatus === 'late') return 'a';
  if (it.serverStatus === 'absent') return 'm';
  if (it.serverStatus === 'excused') return 's';
  return it.joinedAt ? 'a' : 'm';
};
const itemEnd = (it) => (it.endsAt ? Date.parse(it.endsAt) : Date.parse(it.startsAt) + 3600000);
const isOver = (it, now) => (it.startsAt || it.endsAt ? itemEnd(it) < now : false);

function isoWeek(ms) {
  const d = new Date(ms);
  const day = (d.getUTCDay() + 6) % 7;
  const thu = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() - day + 3);
  const y = new Date(thu).getUTCFullYear();
  return `${y}-${Math.floor((thu - Date.UTC(y, 0, 1)) / (7 * DAY))}`;
}

function historyStats(items, childId, now) {
  const sel = items.filter((it) => (childId == null || it.childId === childId) && isOver(it, now));
  const outs = sel.map(outcome);
  let run = 0, best = 0;
  for (const o of outs) {
    if (o === 'a') run += 1;
    else if (o === 'm') run = 0;
    best = Math.max(best, run);
  }
  const onTime = sel.filter((it) => it.joinedAt && it.startsAt && Date.parse(it.joinedAt) <= Date.parse(it.startsAt) + 120000).length;
  const weeks = new Map();
  sel.forEach((it, i) => {
    if (!it.startsAt || outs[i] === 's') return;
    const w = isoWeek(Date.parse(it.startsAt));
    const e = weeks.get(w) || { n: 0, all: true };
    e.n += 1;
    e.all = e.all && outs[i] === 'a';
    weeks.set(w, e);
  });
  const perfect = [...weeks.values()].some((e) => e.n >= 3 && e.all);
  const streakBadge = (goal, icon) => ({ id: `streak_${goal}`, icon, goal, progress: Math.min(best, goal), earned: best >= goal });
  return {
    current: run, best,
    attended: outs.filter((o) => o === 'a').length,
    finished: outs.filter((o) => o !== 's').length,
    recent: outs.slice(-14),
    badges: [
      streakBadge(3, 'sparkles'), streakBadge(5, 'flame'), streakBadge(10, 'medal'), streakBadge(25, 'trophy'), streakBadge(50, 'crown'),
      { id: 'on_time_5', icon: 'alarm', goal: 5, progress: Math.min(onTime, 5), earned: onTime >= 5 },
      { id: 'perfect_week', icon: 'calendar-check', goal: 1, progress: perfect ? 1 : 0, earned: perfect },
    ],
    fromServer: sel.length > 0 && sel.every((it) => it.serverStatus),
  };
}

function insights(items, role, now) {
  const kids = [];
  for (const it of items) {
    if (it.childId != null && it.childName != null && !kids.some((k) => k.childId === it.childId)) kids.push({ childId: it.childId, name: it.childName });
  }
  const local = new Date();
  const monday = new Date(local.getFullYear(), local.getMonth(), local.getDate() - ((local.getDay() + 6) % 7)).getTime();
  const rows = [];
  for (const it of items) {
    const st = it.startsAt ? Date.parse(it.startsAt) : NaN;
    if (!(st >= monday && st < monday + 7 * DAY)) continue;
    let row = rows.find((r) => r.childId === (it.childId ?? null));
    if (!row) {
      row = { childId: it.childId ?? null, name: it.childName ?? null, scheduled: 0, finished: 0, attended: 0, cancelled: 0, upcoming: 0, nextTitle: null, nextAt: null };
      rows.push(row);
    }
    row.scheduled += 1;
    if (it.status === 'cancelled') row.cancelled += 1;
    else if (isOver(it, now)) {
      row.finished += 1;
      if (outcome(it) === 'a') row.attended += 1;
    } else {
      row.upcoming += 1;
      if (st > now && (row.nextAt === null || st < Date.parse(row.nextAt))) {
        row.nextAt = it.startsAt;
        row.nextTitle = it.title;
      }
    }
  }
  rows.sort((a, b) => (a.name === null ? (b.name === null ? 0 : -1) : b.name === null ? 1 : a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const recent = [];
  for (let i = items.length - 1; i >= 0 && recent.length < 12; i--) {
    const it = items[i];
    const st = it.startsAt ? Date.parse(it.startsAt) : NaN;
    if (it.title && st > now - 7 * DAY && st <= now) recent.push({ key: it.key, title: it.title, teacher: it.teacher ?? null, startsAt: it.startsAt, childName: it.childName ?? null });
  }
  return {
    role,
    streak: historyStats(items, null, now),
    children: kids.map((k) => ({ ...k, streak: historyStats(items, k.childId, now) })),
    week: rows,
    historySize: items.length,
    recent,
  };
}

// ---------- the example program state ----------

function defaultSettings() {
  return {
    lang: 'en', theme: 'system', style: 'soft', softPalette: 'sand', reduceMotion: false,
    quiet: { enabled: true, start: '22:00', end: '07:00' },
    notify: { classCall: true, reminder: true, calls: true, announcements: true, alerts: true },
    ringtone: 'ringtone', ringVolume: 85, ringAgainLive: true, joinCameraOff: false, joinMicMuted: false,
    lowBandwidth: 'auto', keepInTray: true, onboardingDone: false,
    devices: { camera: '', mic: '', speaker: '' }, childId: 0, captureProtection: null,
    previewFeatures: false, deviceCheck: [], lowPerf: false,
  };
}

function deviceCheckDone(userId, loginKey, now) {
  return {
    userId, checkedAt: iso(now - 2 * DAY), skipCount: 0, promptedFor: loginKey, done: true,
    camera: '', mic: '', speaker: '', cameraOk: true, micOk: true, speakerOk: true, netOk: true,
    sysQuality: 'good', sysCores: 8, sysRamMb: 16000, sysCpu: 'Example 8-core processor', sysOs: 'Debian GNU/Linux 12 (bookworm)',
    sysDiskFreeMb: 48213, sysHwAccel: true, lowPerf: false,
  };
}

const oneOf = (v, list, dflt) => (list.includes(v) ? v : dflt);

function normalizeSettings(s) {
  const d = defaultSettings();
  const out = { ...d, ...s };
  out.lang = oneOf(out.lang, ['en', 'ur'], 'en');
  out.theme = oneOf(out.theme, ['system', 'light', 'dark'], 'system');
  out.style = oneOf(out.style, ['soft', 'classic'], 'soft');
  out.softPalette = 'sand';
  out.ringtone = oneOf(out.ringtone, ['ringtone', 'ring-soft', 'ring-calm'], 'ringtone');
  out.lowBandwidth = oneOf(out.lowBandwidth, ['auto', 'always', 'off'], 'auto');
  out.ringVolume = Math.min(100, Math.max(0, Number(out.ringVolume) || 0));
  out.quiet = { ...d.quiet, ...(s.quiet || {}) };
  out.notify = { ...d.notify, ...(s.notify || {}) };
  out.devices = { ...d.devices, ...(s.devices || {}) };
  out.deviceCheck = Array.isArray(s.deviceCheck) ? s.deviceCheck.slice(-8).map((r) => ({ ...r, skipCount: Math.min(2, r.skipCount || 0) })) : [];
  return out;
}

const EXAMPLE_FILES = [
  { name: 'Fractions worksheet (example).pdf', title: 'Fractions worksheet (example)', kind: 'pdf', mime: 'application/pdf', age: 3 * 3600000, src: '/student/library/fractions' },
  { name: 'Class notes - photosynthesis (example).png', title: 'Photosynthesis diagram (example)', kind: 'image', mime: 'image/png', age: 26 * 3600000, src: '/student/library/science' },
  { name: 'Surah recitation practice (example).wav', title: 'Recitation practice (example)', kind: 'audio', mime: 'audio/wav', age: 3 * DAY, src: '/student/library/quran' },
  { name: 'Reading list (example).txt', title: 'Reading list (example)', kind: 'doc', mime: 'text/plain', age: 6 * DAY, src: '' },
];

function exampleBytes(kind) {
  const enc = new TextEncoder();
  if (kind === 'pdf') {
    const parts = ['%PDF-1.4\n'];
    const objs = [
      '<< /Type /Catalog /Pages 2 0 R >>',
      '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
      '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
      null,
      '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    ];
    const text = 'BT /F1 16 Tf 30 120 Td (Fractions worksheet - EXAMPLE ONLY) Tj ET';
    objs[3] = `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;
    const offsets = [];
    objs.forEach((o, i) => {
      offsets.push(parts.join('').length);
      parts.push(`${i + 1} 0 obj\n${o}\nendobj\n`);
    });
    const xref = parts.join('').length;
    parts.push(`xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`);
    offsets.forEach((o) => parts.push(`${String(o).padStart(10, '0')} 00000 n \n`));
    parts.push(`trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
    return enc.encode(parts.join(''));
  }
  if (kind === 'image') {
    // A 1x1 teal PNG is enough for the viewer to show an image.
    return Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mPQm7zoPwAE1gJUepwDRQAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
  }
  if (kind === 'audio') {
    const rate = 8000, n = rate / 2;
    const buf = new DataView(new ArrayBuffer(44 + n * 2));
    const str = (o, s) => [...s].forEach((c, i) => buf.setUint8(o + i, c.charCodeAt(0)));
    str(0, 'RIFF'); buf.setUint32(4, 36 + n * 2, true); str(8, 'WAVE'); str(12, 'fmt ');
    buf.setUint32(16, 16, true); buf.setUint16(20, 1, true); buf.setUint16(22, 1, true);
    buf.setUint32(24, rate, true); buf.setUint32(28, rate * 2, true); buf.setUint16(32, 2, true); buf.setUint16(34, 16, true);
    str(36, 'data'); buf.setUint32(40, n * 2, true);
    for (let i = 0; i < n; i++) buf.setInt16(44 + i * 2, Math.round(Math.sin((2 * Math.PI * 659 * i) / rate) * 8000 * (1 - i / n)), true);
    return new Uint8Array(buf.buffer);
  }
  return enc.encode('Reading list (EXAMPLE ONLY)\n\n1. The Little Prince\n2. Stories of the Prophets\n3. Charlotte\'s Web\n');
}

function hexId(n) {
  return (n.toString(16) + 'e0a1b2c3d4e5f60718293a4b5c6d7e8f9').slice(0, 32);
}

function mimeOf(name) {
  const n = name.toLowerCase();
  const table = [['.pdf', 'application/pdf'], ['.png', 'image/png'], ['.jpg', 'image/jpeg'], ['.jpeg', 'image/jpeg'], ['.webp', 'image/webp'], ['.gif', 'image/gif'],
    ['.mp3', 'audio/mpeg'], ['.m4a', 'audio/mp4'], ['.ogg', 'audio/ogg'], ['.opus', 'audio/ogg'], ['.wav', 'audio/wav'], ['.webm', 'audio/webm'], ['.mp4', 'video/mp4'], ['.txt', 'text/plain']];
  const hit = table.find(([ext]) => n.endsWith(ext));
  return hit ? hit[1] : 'application/octet-stream';
}

function kindOf(mime, name) {
  const n = name.toLowerCase();
  const ends = (...xs) => xs.some((x) => n.endsWith(x));
  if (mime === 'application/pdf' || ends('.pdf')) return 'pdf';
  if (mime.startsWith('image/') || ends('.png', '.jpg', '.jpeg', '.webp', '.gif')) return 'image';
  if (mime.startsWith('audio/') || ends('.mp3', '.m4a', '.ogg', '.wav', '.webm', '.opus')) return 'audio';
  if (mime.startsWith('video/') || ends('.mp4')) return 'video';
  if (ends('.doc', '.docx', '.txt', '.ppt', '.pptx', '.xls', '.xlsx')) return 'doc';
  return 'other';
}

const S = {
  ready: null,
  settings: null,
  demo: null,
  paired: false,
  status: 'ok',
  feed: null,
  pairedFeed: null,
  history: [],
  lastSync: null,
  net: { online: true, lastError: null, syncing: false },
  pairing: false,
  lastCrash: null,
  autostart: true,
  update: { status: 'idle', version: null, notes: null, checkedAt: null, busy: null },
  files: [],
  pairedAt: null,
  // The person's own settings and start at login while the example runs, as the program keeps them.
  kept: null,
};

function enterExample(role) {
  if (S.demo === null) S.kept = { settings: structuredClone(S.settings), autostart: S.autostart };
  S.demo = role;
}

function leaveExample() {
  S.demo = null;
  if (S.kept) Object.assign(S, { settings: S.kept.settings, autostart: S.kept.autostart });
  S.kept = null;
}

async function enterRole(role) {
  const now = serverNow();
  const feed = feedForm(rebaseFeedTimes(await loadFixture(role), now));
  return { feed, history: demoHistory(feed, now) };
}

function init() {
  if (S.ready) return S.ready;
  S.ready = (async () => {
    const now = serverNow();
    const role = q.get('role') || 'student';
    const s = defaultSettings();
    s.onboardingDone = q.get('onboarded') !== '0';
    s.lang = oneOf(q.get('lang'), ['en', 'ur'], 'en');
    s.theme = oneOf(q.get('theme'), ['light', 'dark', 'system'], 'light');
    s.style = oneOf(q.get('style'), ['soft', 'classic'], 'soft');
    s.reduceMotion = q.get('motion') === 'reduce';
    S.settings = s;
    S.status = q.get('signedout') === '1' ? 'signed_out' : oneOf(q.get('status'), ['not_enabled', 'update_required', 'academy_unavailable'], 'ok');
    if (S.status !== 'signed_out' && ROLES.includes(role)) {
      const { feed, history } = await enterRole(role);
      S.feed = feed;
      S.history = history;
      if (q.get('demo') === '0') {
        S.paired = true;
        S.pairedFeed = feed;
        S.pairedAt = iso(now - 9 * DAY);
      }
      if (q.get('dc') !== '0' && ['student', 'parent', 'teacher'].includes(role)) {
        s.deviceCheck = [deviceCheckDone(feed.user.id, `${feed.user.id}:${S.pairedAt || role}`, now)];
      }
      if (q.get('demo') !== '0') enterExample(role);
    }
    const off = q.get('offline');
    if (off === '1' || off === 'never') {
      S.net = { online: false, lastError: 'network', syncing: false };
      S.lastSync = off === 'never' ? null : iso(now - 25 * 60000);
    } else {
      S.lastSync = S.feed ? iso(now - 40000) : null;
      S.net.syncing = q.get('syncing') === '1';
    }
    S.pairing = q.get('pairing') === '1';
    if (q.get('crash') === '1') S.lastCrash = iso(now - 20 * 3600000);
    const up = q.get('update');
    if (up === 'ready' || up === 'busy') {
      S.update = { status: 'ready', version: '0.1.8', notes: 'Smoother class rings and a faster offline library (example notes).', checkedAt: iso(now - 3600000), busy: up === 'busy' ? 'class_now' : null };
    } else if (['checking', 'downloading', 'none', 'error'].includes(up)) {
      S.update = { status: up, version: up === 'downloading' ? '0.1.8' : null, notes: null, checkedAt: iso(now - 60000), busy: null };
    } else if (up === 'off') {
      // A build without an update key: nothing is ever checked.
      S.update = { status: 'off', version: null, notes: null, checkedAt: null, busy: null };
    }
    const kicked = Number(q.get('kicked'));
    if (q.has('kicked') && Number.isFinite(kicked) && kicked >= 0) {
      // As the program does when a poll is refused: everything of the account goes, then one state event.
      setTimeout(() => {
        forgetAccount('signed_out');
        emitState();
      }, kicked);
    }
    if (q.get('files') !== '0') {
      S.files = EXAMPLE_FILES.map((f, i) => {
        const bytes = exampleBytes(f.kind);
        return { entry: { id: hexId(i + 1), title: f.title, fileName: f.name, mime: f.mime, size: bytes.length, savedAt: iso(Date.now() - f.age), sourcePath: f.src, kind: f.kind }, bytes };
      });
    }
  })();
  return S.ready;
}

// The program's local sign-out: the account's data goes; `status` says who did it.
function forgetAccount(status) {
  Object.assign(S, { paired: false, demo: null, feed: null, pairedFeed: null, history: [], lastSync: null, status, files: [], pairedAt: null });
}

function captureOn() {
  if (typeof S.settings.captureProtection === 'boolean') return S.settings.captureProtection;
  if (!S.feed) return true;
  return ['', 'student', 'parent'].includes(S.feed.user.role);
}

function snapshot() {
  const now = serverNow();
  return {
    autostart: S.autostart,
    captureOn: captureOn(),
    demo: S.demo,
    device: S.paired
      ? { academy: S.feed ? S.feed.academy.name : '', id: 'lin-example-0001', name: 'Linux PC (example-host)', pairedAt: S.pairedAt }
      : { academy: '', id: '', name: '', pairedAt: null },
    feed: S.feed ? structuredClone(S.feed) : null,
    insights: insights(S.history, S.feed ? S.feed.user.role : '', now),
    lastCrash: S.lastCrash,
    lastSync: S.lastSync,
    minVersion: S.status === 'update_required' ? '0.2.0' : null,
    net: { ...S.net },
    offlineCount: S.files.length,
    offsetMs,
    paired: S.paired,
    pairing: S.pairing,
    platform: 'linux',
    reportEndpoint: false,
    settings: structuredClone(S.settings),
    status: S.status,
    tray: q.get('tray') !== '0',
    update: { ...S.update },
    version: VERSION,
    webHost: WEB_HOST,
    // The program's shell names the academy zone from the system's zone data; a plain
    // browser has none, so the preview shows times without a zone name.
    zoneNames: [],
  };
}

// ---------- events ----------

const handlers = new Map();

export function listen(event, fn) {
  if (!handlers.has(event)) handlers.set(event, new Set());
  handlers.get(event).add(fn);
  return Promise.resolve(() => handlers.get(event).delete(fn));
}

function emit(event, payload) {
  for (const fn of handlers.get(event) || []) {
    try {
      fn(payload);
    } catch (e) {
      setTimeout(() => { throw e; });
    }
  }
}

const emitState = () => emit('ql://state', snapshot());

// ---------- arguments, checked like the program's dispatcher ----------

const ARGS = {
  set_demo: { role: 'otext' },
  save_settings: { settings: 'object', demo: 'otext' },
  complete_onboarding: { autostart: 'bool', keepInTray: 'bool' },
  open_on_web: { path: 'text' },
  join_class: { url: 'text', camera: 'bool' },
  open_device_check: { url: 'otext' },
  offline_open_external: { id: 'text' },
  open_app_path: { path: 'text' },
  watch_class: { path: 'text' },
  set_autostart: { on: 'bool' },
  test_ring: { kind: 'text', delaySec: 'ouint' },
  sys_check: { hwAccel: 'obool' },
  report_error: { message: 'text' },
  ring_action: { outcome: 'text', camera: 'obool' },
  offline_read: { id: 'text' },
  offline_delete: { id: 'text' },
  offline_store: { name: 'text', title: 'text', dataB64: 'text' },
  devices_revoke: { id: 'text' },
  doubt_send: { sessionKey: 'text', text: 'text', photoB64: 'otext', voiceB64: 'otext', voiceMs: 'ouint', idempotencyKey: 'text' },
  doubt_media: { path: 'text' },
  doubt_message: { id: 'text', text: 'text' },
  doubt_seen: { id: 'text' },
  report_preview: { note: 'otext' },
  report_send: { note: 'otext' },
};

const NO_ARGS = ['app_state', 'skip_pairing', 'begin_sign_in', 'start_as_child', 'begin_pairing', 'sign_out_device', 'refresh_feed',
  'net_check', 'ring_payload', 'export_calendar', 'offline_list', 'devices_list', 'doubts_list', 'diagnostics', 'report_dismiss',
  'log_open_folder', 'update_state', 'update_check', 'update_install'];

function checkArgs(cmd, args) {
  const desc = ARGS[cmd] || {};
  for (const [key, kind] of Object.entries(desc)) {
    const v = args[key];
    const optional = kind.startsWith('o') && kind !== 'object';
    if (v === undefined || v === null) {
      if (optional) continue;
      return `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
    }
    const base = optional ? kind.slice(1) : kind;
    const ok = base === 'text' ? typeof v === 'string'
      : base === 'bool' ? typeof v === 'boolean'
        : base === 'uint' ? Number.isInteger(v) && v >= 0
          : base === 'object' ? typeof v === 'object' && !Array.isArray(v) : false;
    if (!ok) return `invalid args \`${key}\` for command \`${cmd}\`: invalid type: ${JSON.stringify(v)}, expected ${base}`;
  }
  return null;
}

export const COMMANDS = [...NO_ARGS, ...Object.keys(ARGS)];

// ---------- command bodies ----------

const goodPath = (p) => typeof p === 'string' && p.startsWith('/') && !p.startsWith('//') && !p.includes('\\');
const isVaultId = (id) => /^[0-9a-fA-F]{32}$/.test(id);
const listAnswer = () => ({ entries: S.files.map((f) => ({ ...f.entry })), quota: QUOTA, total: S.files.reduce((n, f) => n + f.entry.size, 0) });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const forDemoOrPaired = () => S.demo !== null || S.paired;

// Signed media paths of the example doubts; "expired" stands for a link whose signature ran out.
const EXAMPLE_MEDIA = {
  '/doubts/media/ex3-photo?sig=example': 'photo',
  '/doubts/media/ex4-voice?sig=expired': 'expired',
};

function exampleDoubts(now, feed) {
  const kid = feed && Array.isArray(feed.sessions) ? (feed.sessions.find((x) => x && x.child) || {}).child : null;
  const childId = kid ? kid.id : null;
  const reply = (by, text, ago) => ({ by, name: by === 'teacher' ? 'Ayesha Siddiqui (example)' : 'Zara Khan (example)', text, at: iso(now - ago) });
  return {
    doubts: [
      {
        id: 'dbt_ex1', session_key: 'c1-example', class_title: 'Mathematics · Grade 6 (example)', status: 'answered', child_id: childId,
        text: 'How do I add fractions with different denominators in exercise 4b? (example)', has_photo: false, has_voice: false,
        created_at: iso(now - 5400000),
        replies: [reply('teacher', 'Find a common denominator first, then add the numerators. (example)', 1800000)],
        media: {},
      },
      {
        id: 'dbt_ex2', session_key: 'c2-example', class_title: 'English Reading · Grade 6 (example)', status: 'open', child_id: childId,
        text: 'When do we use "has" and when "have"? (example)', has_photo: false, has_voice: false,
        created_at: iso(now - 600000), replies: [], media: {},
      },
      {
        id: 'dbt_ex3', session_key: 'c3-example', class_title: 'Science · Grade 6 (example)', status: 'closed', child_id: childId,
        text: 'Is this leaf diagram labelled right? (example)', has_photo: true, has_voice: false,
        created_at: iso(now - 2 * DAY), replies: [reply('teacher', 'Yes, well done. (example)', DAY)],
        media: { photo: '/doubts/media/ex3-photo?sig=example' },
      },
      {
        id: 'dbt_ex4', session_key: 'c1-example', class_title: 'Mathematics · Grade 6 (example)', status: 'answered', child_id: childId,
        text: 'Please listen to my reading of question 2. (example)', has_photo: false, has_voice: true,
        created_at: iso(now - 3 * DAY),
        replies: [reply('teacher', 'Good reading. (example)', 3 * DAY - 3600000), reply('student', 'And question 3? (example)', 3 * DAY - 7200000),
          reply('student', 'Thank you! (example)', 2 * DAY), reply('student', 'One more: question 4? (example)', 2 * DAY - 60000)],
        media: { voice: '/doubts/media/ex4-voice?sig=expired' },
      },
    ],
    cursor: null,
    example: true,
  };
}

// A 2×2 teal PNG, the example photo of a doubt.
const EXAMPLE_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGPQm9OvN6efAUIBACRGBWXfAJXZAAAAAElFTkSuQmCC';

function buildReport(note) {
  const now = new Date();
  const s = S.settings;
  return {
    app: { shell: 'quillora-webkitgtk', version: VERSION },
    crash: S.lastCrash ? { at: S.lastCrash, message: 'example crash message', version: VERSION } : null,
    created_at: iso(Math.floor(now.getTime() / 1000) * 1000),
    kind: 'quillora-desktop-report',
    log: [`${iso(Date.now() - 60000)} INFO app start ${VERSION} linux x86_64`, `${iso(Date.now() - 30000)} INFO poll ok (example)`],
    note: Array.from(note || '').slice(0, 500).join(''),
    os: { arch: 'x86_64', name: 'linux' },
    report_id: '0123456789abcdef',
    schema: 1,
    settings: { lang: s.lang, theme: s.theme, style: s.style, reduceMotion: s.reduceMotion, lowBandwidth: s.lowBandwidth, keepInTray: s.keepInTray },
    state: { online: S.net.online, paired: S.paired, role: S.feed && ROLES.includes(S.feed.user.role) ? S.feed.user.role : null, status: S.status || 'ok' },
    system: { cores: 8, quality: 'good', ramTotalMb: 16000 },
  };
}

function sysAnswer(hwAccel) {
  const kind = q.get('sys');
  const m = kind === 'weak' ? { cores: 2, ram: 3800, free: 900 } : kind === 'ok' ? { cores: 4, ram: 8000, free: 20000 } : { cores: 8, ram: 16000, free: 48213 };
  const inRange = (v, hi) => v >= 1 && v <= hi;
  const quality = inRange(m.free, 1023) || inRange(m.cores, 3) || inRange(m.ram, 4095) || hwAccel === false ? 'weak'
    : inRange(m.ram, 8191) || inRange(m.cores, 7) || inRange(m.free, 5119) ? 'ok' : 'good';
  return {
    cores: m.cores, cpu: 'Example 8-core processor', diskFreeMb: m.free, diskTotalMb: 238475,
    hwAccel: typeof hwAccel === 'boolean' ? hwAccel : null, lowPerf: quality === 'weak',
    os: 'Debian GNU/Linux 12 (bookworm)', osBuild: '6.1.0', quality, ramAvailMb: Math.round(m.ram * 0.55), ramTotalMb: m.ram,
  };
}

const BODIES = {
  app_state: () => snapshot(),

  async set_demo({ role }) {
    if (ROLES.includes(role)) {
      const { feed, history } = await enterRole(role);
      enterExample(role);
      S.feed = feed;
      S.history = history;
      S.lastSync = iso(Date.now());
    } else {
      const was = S.demo;
      leaveExample();
      if (was !== null) {
        S.feed = S.pairedFeed;
        S.history = S.pairedFeed ? demoHistory(S.pairedFeed, serverNow()) : [];
        S.lastSync = S.pairedFeed ? S.lastSync : null;
      }
    }
    return snapshot();
  },

  skip_pairing: () => null,
  begin_sign_in: () => { leaveExample(); return null; },
  start_as_child: () => null,
  begin_pairing: () => null,

  async sign_out_device() {
    await sleep(150);
    leaveExample();
    // The person's own sign-out leaves the status "ok", as in the program.
    forgetAccount('ok');
    return snapshot();
  },

  save_settings({ settings, demo }) {
    // Made in the example and come after it ended: not the person's.
    if (demo && S.demo === null) return snapshot();
    S.settings = normalizeSettings(settings);
    return snapshot();
  },

  complete_onboarding({ autostart, keepInTray }) {
    S.settings.onboardingDone = true;
    S.settings.keepInTray = keepInTray;
    S.autostart = autostart;
    return snapshot();
  },

  open_on_web({ path }) {
    if (!goodPath(path)) throw 'bad path';
    return null;
  },

  join_class({ url }) {
    let u;
    try {
      u = new URL(url);
    } catch {
      throw 'relative URL without a base';
    }
    if (u.protocol !== 'https:' || u.hostname !== WEB_HOST || u.pathname.startsWith('/parent/billing')) throw 'not allowed';
    return null;
  },

  open_device_check({ url }) {
    // The program shows the route in the main window; the preview does the same.
    const enc = url == null ? '' : `?join=${encodeURIComponent(url).replace(/%20/g, '+')}`;
    if (typeof location !== 'undefined') location.hash = `#/device-check${enc}`;
    return null;
  },

  offline_open_external({ id }) {
    if (!isVaultId(id)) throw 'bad id';
    if (!S.files.some((f) => f.entry.id === id)) throw 'not found';
    return null;
  },

  open_app_path({ path }) {
    if (!goodPath(path)) throw 'bad path';
    return null;
  },

  watch_class({ path }) {
    if (!/^\/parent\/live-class\?(.*&)?child=\d+(&|$)/.test(path) && !/^\/classroom\/[^?]+/.test(path)) throw 'not a class';
    return null;
  },

  refresh_feed() {
    if (S.net.online && S.feed) {
      S.net.syncing = true;
      setTimeout(() => {
        S.net.syncing = false;
        S.lastSync = iso(Date.now());
        emitState();
      }, 700);
    }
    return snapshot();
  },

  set_autostart({ on }) {
    S.autostart = on;
    return on;
  },

  async test_ring({ delaySec }) {
    if (delaySec) await sleep(Math.min(delaySec, 30) * 1000);
    return null;
  },

  async net_check() {
    await sleep(300);
    const kind = S.net.online ? q.get('net') || 'good' : 'offline';
    const ms = { good: 86, fair: 420, weak: 910 }[kind];
    return ms === undefined ? { latencyMs: null, quality: 'offline' } : { latencyMs: ms, quality: kind };
  },

  sys_check: ({ hwAccel }) => sysAnswer(hwAccel),
  report_error: () => null,
  ring_payload: () => exampleRing(q.get('ring') || 'class', { role: S.feed?.user?.role, host: WEB_HOST }),
  ring_action: () => null,

  export_calendar() {
    const n = S.history.filter((it) => Date.parse(it.startsAt) >= serverNow() - 14 * DAY).length;
    return { events: n, path: '/home/example/Downloads/Quillora-schedule.ics', folder: 'Downloads' };
  },

  offline_list: () => listAnswer(),

  offline_read({ id }) {
    if (!isVaultId(id)) throw 'bad id';
    const f = S.files.find((x) => x.entry.id === id);
    if (!f) throw 'not found';
    return f.bytes.slice().buffer;
  },

  offline_delete({ id }) {
    if (!isVaultId(id)) throw 'bad id';
    S.files = S.files.filter((f) => f.entry.id !== id);
    return listAnswer();
  },

  offline_store({ name, title, dataB64 }) {
    let bytes;
    try {
      const bin = atob(dataB64);
      bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    } catch {
      throw 'bad data';
    }
    const total = S.files.reduce((n, f) => n + f.entry.size, 0);
    if (bytes.length > 62914560 || total + bytes.length > QUOTA) throw 'quota';
    const fileName = name.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_') || 'file';
    const mime = mimeOf(fileName);
    const rnd = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
    S.files.unshift({ entry: { id: rnd, title: title || fileName, fileName, mime, size: bytes.length, savedAt: iso(Date.now()), sourcePath: '', kind: kindOf(mime, fileName) }, bytes });
    setTimeout(emitState, 0);
    return listAnswer();
  },

  async devices_list() {
    await sleep(200);
    if (!forDemoOrPaired()) throw 'not_paired';
    const now = serverNow();
    return {
      devices: [
        { id: 'd-this', name: 'This Linux PC (example)', platform: 'linux', app_version: VERSION, last_seen_at: iso(now), current: true },
        { id: 'd-phone', name: 'Android phone (example)', platform: 'android', app_version: '0.1.0', last_seen_at: iso(now - 18000000), current: false },
        { id: 'd-lab', name: 'School lab PC (example)', platform: 'linux', app_version: '0.1.2', last_seen_at: iso(now - 1036800000), current: false },
      ],
      example: true,
    };
  },

  async devices_revoke() {
    if (!forDemoOrPaired()) throw 'not_paired';
    await sleep(150);
    return q.get('revoke') !== 'false';
  },

  async doubt_send({ text, photoB64, voiceB64 }) {
    await sleep(250);
    if (Array.from(text).length > 1000) throw 'invalid:text';
    if (!text.trim() && !photoB64 && !voiceB64) throw 'need';
    if ((photoB64 && photoB64.length > 2097152) || (voiceB64 && voiceB64.length > 2097152)) throw 'too_large:1228800';
    if (!forDemoOrPaired()) throw 'not_paired';
    return { example: true, id: 'dbt_example', status: 'open' };
  },

  async doubts_list() {
    await sleep(200);
    if (q.get('doubts') === 'off') return { doubts: [], off: true };
    if (!forDemoOrPaired()) throw 'not_paired';
    return exampleDoubts(serverNow(), S.feed);
  },

  doubt_media({ path }) {
    const kind = Object.prototype.hasOwnProperty.call(EXAMPLE_MEDIA, path) ? EXAMPLE_MEDIA[path] : null;
    if (kind === 'expired') throw 'link_expired';
    if (kind !== 'photo') throw 'bad_link';
    return { b64: EXAMPLE_PNG, mime: 'image/png' };
  },

  async doubt_message({ id, text }) {
    const trimmed = text.trim();
    if (!trimmed || Array.from(trimmed).length > 1000) throw 'invalid:text';
    if (!forDemoOrPaired()) throw 'not_paired';
    await sleep(200);
    return { example: true, id, status: 'open' };
  },

  doubt_seen: () => null,

  diagnostics: () => ({
    app: `QuilloraDesktop/${VERSION} (Linux; WebKitGTK 2.44)`,
    clockOffsetMs: offsetMs,
    lastSync: S.lastSync,
    offlineFiles: S.files.length,
    online: S.net.online,
    os: 'linux x86_64',
    paired: S.paired,
    status: S.status === 'ok' ? '' : S.status,
  }),

  report_preview({ note }) {
    const report = buildReport(note);
    return { bytes: new TextEncoder().encode(JSON.stringify(report)).length, endpoint: false, report };
  },

  async report_send() {
    await sleep(200);
    const d = new Date();
    const p2 = (n) => String(n).padStart(2, '0');
    return { saved: `/home/example/Downloads/Quillora-report-${d.getFullYear()}${p2(d.getMonth() + 1)}${p2(d.getDate())}-${p2(d.getHours())}${p2(d.getMinutes())}.json`, folder: 'Downloads', sent: false };
  },

  report_dismiss() {
    S.lastCrash = null;
    return null;
  },

  log_open_folder: () => null,
  update_state: () => ({ ...S.update }),

  async update_check() {
    if (['ready', 'checking', 'downloading', 'off'].includes(S.update.status)) return { ...S.update };
    if (!S.net.online) {
      S.update = { ...S.update, status: 'idle', checkedAt: iso(Date.now()) };
      return { ...S.update };
    }
    S.update = { ...S.update, status: 'checking', checkedAt: iso(Date.now()) };
    await sleep(400);
    S.update = { ...S.update, status: 'none' };
    return { ...S.update };
  },

  update_install() {
    if (S.update.status !== 'ready') throw 'no_update';
    if (S.update.busy) return { busy: S.update.busy, deferred: true };
    // The program would restart now and never answer.
    S.update = { status: 'idle', version: null, notes: null, checkedAt: S.update.checkedAt, busy: null };
    setTimeout(emitState, 300);
    return new Promise(() => {});
  },
};

export async function invoke(command, args = {}) {
  await init();
  if (!Object.prototype.hasOwnProperty.call(BODIES, command)) throw `command ${command} not found`;
  const a = args && typeof args === 'object' ? args : {};
  const argErr = checkArgs(command, a);
  if (argErr) throw argErr;
  if (delays.has(command)) await sleep(delays.get(command));
  if (failing.has(command)) {
    await sleep(50);
    throw q.get('err') || 'network';
  }
  const answer = await BODIES[command](a);
  // Answers are copies, as they would be after a trip through JSON.
  return answer instanceof ArrayBuffer || answer === null || typeof answer !== 'object' ? answer : structuredClone(answer);
}
