// The local interface's rules that never touch the page: role kinds and the
// sidebar per role, the start route, session timing and time formatting in the
// academy's zone, alert and fee summaries, offline-file filtering, streak
// badges, the device-check rules, and the doubt limits and error mapping.
//
// Everything here is a pure function of the state snapshot or the feed, so the
// views can redraw from scratch at any time and the rules can be tested in Node.
// Times are server-clock milliseconds or RFC 3339 texts; a missing or
// unparsable time is NaN and each rule says what it does then.

import { en, ur } from './i18n.js';

const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;
const DEFAULT_TZ = 'Asia/Karachi';

const hasOwn = (obj, key) => obj != null && Object.prototype.hasOwnProperty.call(obj, key);

/** Milliseconds of a time given as RFC 3339 text (or already as a number); NaN when unusable. */
export function toMs(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : NaN;
  if (typeof v !== 'string' || v.trim() === '') return NaN;
  return Date.parse(v);
}

const isEmpty = (v) => v === undefined || v === null || v === '';

// ---------------------------------------------------------------------------
// Constants

export const OFFLINE_KINDS = Object.freeze(['all', 'pdf', 'image', 'audio', 'video', 'doc', 'other']);
export const DOUBT_TEXT_MAX = 1000;
export const DOUBT_PHOTO_MAX = 500 * 1024;
export const DOUBT_PHOTO_TARGET = 300 * 1024;
export const DOUBT_VOICE_MAX = 640 * 1024;
export const DOUBT_BODY_MAX = 1200 * 1024;
export const DOUBT_VOICE_MAX_MS = 120_000;
export const DC_ROLES = Object.freeze(['student', 'parent', 'teacher']);
export const WEAK_CORES = 4;
export const WEAK_RAM_MB = 4096;
export const WEAK_DISK_MB = 1024;
export const OK_CORES = 8;
export const OK_RAM_MB = 8192;
export const OK_DISK_MB = 5120;
export const SOFT_PALETTES = Object.freeze(['sand']);

export const BADGE_KEYS = Object.freeze({
  streak_3: 'b_streak',
  streak_5: 'b_streak',
  streak_10: 'b_streak',
  streak_25: 'b_streak',
  streak_50: 'b_streak',
  on_time_5: 'b_on_time',
  perfect_week: 'b_perfect_week',
});

// ---------------------------------------------------------------------------
// Roles and navigation

export const ROLE_KINDS = Object.freeze(['student', 'parent', 'teacher', 'admin', 'staff', 'none']);

const item = (id, icon, label, target) => Object.freeze({ id, icon, label, ...target });
const HOME = item('home', 'home', 'nav_home', { route: '/home' });

export const NAV = Object.freeze({
  student: Object.freeze([
    HOME,
    item('classes', 'calendar', 'nav_classes', { path: '/student/classes' }),
    item('live', 'video', 'nav_live', { path: '/student/live-class' }),
    item('homework', 'book', 'nav_homework', { path: '/student/homework' }),
    item('progress', 'trending', 'nav_progress', { path: '/student/progress' }),
    item('messages', 'message', 'nav_messages', { path: '/student/messages' }),
    item('library', 'layers', 'nav_library', { path: '/student/library' }),
  ]),
  parent: Object.freeze([
    HOME,
    item('classes', 'calendar', 'nav_schedule', { path: '/parent/classes' }),
    item('live', 'eye', 'nav_live', { path: '/parent/live-class' }),
    item('progress', 'trending', 'nav_progress', { path: '/parent/progress' }),
    item('homework', 'book', 'nav_homework', { path: '/parent/homework' }),
    item('calls', 'phone', 'nav_calls', { path: '/parent-calls' }),
    item('messages', 'message', 'nav_messages', { path: '/parent/messages' }),
  ]),
  teacher: Object.freeze([
    HOME,
    item('panel', 'grid', 'nav_overview', { path: '/teacher/dashboard' }),
    item('homework', 'book', 'nav_homework', { path: '/teacher/homework' }),
    item('notes', 'pen', 'nav_notes', { path: '/teacher/notes' }),
    item('messages', 'message', 'nav_messages', { path: '/teacher/messages' }),
  ]),
  admin: Object.freeze([
    HOME,
    item('panel', 'grid', 'nav_overview', { path: '/admin' }),
    item('alerts', 'shield', 'nav_alerts', { path: '/admin/ai-realtime-alerts' }),
    item('tickets', 'clipboard', 'nav_tickets', { path: '/support/tickets' }),
    item('calls', 'phone', 'nav_calls', { path: '/parent-calls' }),
    item('students', 'users', 'nav_students', { path: '/admin/students' }),
    item('teachers', 'cap', 'nav_teachers', { path: '/admin/teachers' }),
  ]),
  staff: Object.freeze([
    HOME,
    item('panel', 'grid', 'nav_overview', { path: '/admin' }),
    item('tickets', 'clipboard', 'nav_tickets', { path: '/support/tickets' }),
    item('calls', 'phone', 'nav_calls', { path: '/parent-calls' }),
  ]),
  none: Object.freeze([HOME]),
});

export const ACCOUNT_NAV = Object.freeze({
  student: Object.freeze([item('profile', 'user', 'nav_profile', { path: '/student/profile' })]),
  parent: Object.freeze([
    item('fees', 'card', 'nav_fees', { web: '/parent/billing' }),
    item('profile', 'user', 'nav_profile', { path: '/parent/profile' }),
  ]),
  teacher: Object.freeze([item('profile', 'user', 'nav_profile', { path: '/teacher/profile' })]),
  admin: Object.freeze([]),
  staff: Object.freeze([]),
  none: Object.freeze([]),
});

export const PROFILE_PATH = Object.freeze({
  student: '/student/profile',
  parent: '/parent/profile',
  teacher: '/teacher/profile',
  admin: '/account/sessions',
  staff: '/account/sessions',
  none: '/account/sessions',
});

const ROLE_MAP = Object.freeze({
  student: 'student',
  parent: 'parent',
  teacher: 'teacher',
  admin: 'admin',
  owner: 'admin',
  hr: 'staff',
  quality_monitor: 'staff',
  finance_officer: 'staff',
  staff: 'staff',
});

/** The role kind of a server role; unknown roles (superadmin too) get "none". */
export function roleKind(role) {
  return typeof role === 'string' && hasOwn(ROLE_MAP, role) ? ROLE_MAP[role] : 'none';
}

export function callsEnabled(feed) {
  if (!feed) return false;
  const hasCall = feed.call !== undefined && feed.call !== null;
  const flag = feed.features ? feed.features.in_app_calls : undefined;
  if (typeof flag === 'boolean') return flag || hasCall;
  return hasCall;
}

export function featureOn(feed, _settings, name) {
  return !!feed && !!feed.features && feed.features[name] === true;
}

const OFFLINE_ITEM = item('offline', 'folder-down', 'nav_offline', { route: '/offline' });

const countBadge = (n) => (typeof n === 'number' && n > 0 ? String(n) : '');

/**
 * The sidebar's main items for a role kind: its list (without parent calls
 * unless calls are on), then offline files and doubts — students and parents
 * end with offline then doubts, teachers with doubts then offline.
 */
export function navFor(kind, feed, settings) {
  const k = hasOwn(NAV, kind) ? kind : 'none';
  const calls = callsEnabled(feed);
  const items = NAV[k].filter((it) => calls || it.id !== 'calls').map((it) => ({ ...it }));
  const doubts = featureOn(feed, settings, 'doubts');
  const counts = (feed && feed.doubts) || {};
  if (k === 'student' || k === 'parent') {
    items.push({ ...OFFLINE_ITEM });
    if (doubts) {
      items.push({ id: 'doubts', icon: 'help', label: 'nav_doubts', route: '/doubts',
        badge: countBadge(counts.answered_unseen) });
    }
  }
  if (k === 'teacher' && doubts) {
    items.push({ id: 'doubts', icon: 'help', label: 'nav_doubts_inbox', path: '/teacher/doubts',
      badge: countBadge(counts.open) });
  }
  if (k === 'teacher' || k === 'admin' || k === 'staff') items.push({ ...OFFLINE_ITEM });
  return items;
}

/**
 * What the top bar says of the academy: "off" when it did not answer, "sync" while a poll is
 * under way, "on" when it answered, null when nothing has asked it (a computer not connected,
 * or the example). `seen` is what the screen on show found itself (true: the academy answered,
 * false: it did not, null: nothing) and goes first, so the bar agrees with the lines under it.
 */
export function netIndicator(state, seen = null) {
  if (seen === false) return 'off';
  if (seen === true) return 'on';
  if (!state) return null;
  const net = state.net || {};
  if (net.online === false) return 'off';
  if (net.syncing) return 'sync';
  return state.paired && !state.demo ? 'on' : null;
}

export function startRoute(state) {
  if (!state) return '/signin';
  if (!state.settings || state.settings.onboardingDone !== true) return '/onboarding';
  if (state.demo || state.paired) return shouldAutoDeviceCheck(state) ? '/device-check?auto=1' : '/home';
  if (signedOutByAcademy(state)) return '/signin?signedout=1';
  return '/signin';
}

/**
 * The academy refused this computer and it signed itself out (the person's own sign-out leaves
 * the status "ok"). Holds until the computer is connected again, whatever screen is on show.
 */
export function signedOutByAcademy(state) {
  return !!state && !state.paired && !state.demo && state.status === 'signed_out';
}

// ---------------------------------------------------------------------------
// Names

/** The first word of a name, after the "(example)" markers of the example data are taken out. */
export function firstName(s) {
  const text = typeof s === 'string' ? s : '';
  const cleaned = text.replace(/\s*\((?:example|مثال)\)\s*/g, ' ').trim();
  if (cleaned === '') return '';
  return cleaned.split(/\s+/)[0];
}

/** Two letters for an avatar: first and last word's first characters, "QL" for no name. */
export function initials(name) {
  const text = typeof name === 'string' ? name : '';
  // Combining marks stay with their letter so a decomposed accent does not split a word.
  const words = text
    .replace(/\([^)]*\)/g, '')
    .replace(/[^\p{L}\p{M}\p{Nd}\s]/gu, ' ')
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length === 0) return 'QL';
  const first = Array.from(words[0]);
  const second = words.length > 1 ? Array.from(words[words.length - 1])[0] : (first[1] || '');
  return (first[0] + second).toUpperCase();
}

export function greetingKey(hour, kind) {
  if (kind === 'parent') return 'g_salaam';
  if (hour >= 4 && hour <= 11) return 'g_morning';
  if (hour >= 12 && hour <= 16) return 'g_afternoon';
  return 'g_evening';
}

// ---------------------------------------------------------------------------
// Sessions and time

const sessionsOf = (feed) => (feed && Array.isArray(feed.sessions) ? feed.sessions : []);

/** Distinct children of the feed's sessions, in order of first appearance. */
export function children(feed) {
  const seen = new Map();
  for (const s of sessionsOf(feed)) {
    const c = s && s.child;
    if (!c || typeof c !== 'object') continue;
    if (!seen.has(c.id)) seen.set(c.id, c);
  }
  return [...seen.values()];
}

function sessionEnd(s, start) {
  const end = toMs(s.ends_at);
  return Number.isNaN(end) ? start + HOUR_MS : end;
}

function sameChild(s, childId) {
  const want = Number(childId) || 0;
  if (want === 0) return true;
  return s.child != null && s.child.id != null && Number(s.child.id) === want;
}

// A comparator that meets NaN is inconsistent and the order would depend on
// the engine; unusable times therefore always sort last, in either direction.
function nanLast(a, b, diff) {
  const an = Number.isNaN(a), bn = Number.isNaN(b);
  if (an || bn) return an === bn ? 0 : an ? 1 : -1;
  return diff;
}
const byTimeAsc = (a, b) => nanLast(a, b, a - b);
const byTimeDesc = (a, b) => nanLast(a, b, b - a);

/** Sessions still running or to come (not cancelled or ended), earliest start first. */
export function upcoming(feed, now, childId = 0) {
  return sessionsOf(feed)
    .filter((s) => s && s.status !== 'cancelled' && s.status !== 'ended')
    .filter((s) => sessionEnd(s, toMs(s.starts_at)) > now)
    .filter((s) => sameChild(s, childId))
    .map((s) => ({ s, start: toMs(s.starts_at) }))
    .sort((a, b) => byTimeAsc(a.start, b.start))
    .map((x) => x.s);
}

export function nextSession(feed, now, childId = 0) {
  return upcoming(feed, now, childId)[0] || null;
}

const dayFormats = new Map();

function dayFormat(tz) {
  if (!dayFormats.has(tz)) {
    dayFormats.set(tz, new Intl.DateTimeFormat('en-CA', {
      timeZone: tz, year: 'numeric', month: '2-digit', day: '2-digit',
    }));
  }
  return dayFormats.get(tz);
}

/**
 * The academy day (calendar date "YYYY-MM-DD") of an instant in `tz`; the UTC
 * date when the zone is missing or unknown; "" for an unusable instant.
 */
export function academyDay(ms, tz) {
  if (!Number.isFinite(ms)) return '';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  if (typeof tz === 'string' && tz !== '') {
    try {
      const parts = Object.fromEntries(dayFormat(tz).formatToParts(d).map((p) => [p.type, p.value]));
      return `${parts.year}-${parts.month}-${parts.day}`;
    } catch {
      // unknown zone: the UTC date below
    }
  }
  return d.toISOString().slice(0, 10);
}

const hourFormats = new Map();

/**
 * The hour (0–23) of an instant in the academy zone, on a 24-hour clock
 * whatever the process's own zone and locale; the UTC hour for an unknown zone.
 */
export function academyHour(ms, tz) {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return 0;
  const zone = validTz(tz);
  try {
    if (!hourFormats.has(zone)) {
      hourFormats.set(zone, new Intl.DateTimeFormat('en-US', { timeZone: zone, hour: 'numeric', hourCycle: 'h23' }));
    }
    const part = hourFormats.get(zone).formatToParts(d).find((p) => p.type === 'hour');
    const h = Number(part && part.value);
    return Number.isInteger(h) ? h % 24 : d.getUTCHours();
  } catch {
    return d.getUTCHours();
  }
}

/**
 * Up to three sessions after the next one that start on the same academy day as now. A class
 * that is already running (started, or marked live) is not "later", whatever its place.
 */
export function laterToday(feed, now, tz, childId = 0) {
  const list = upcoming(feed, now, childId);
  if (list.length < 2) return [];
  const today = academyDay(now, tz);
  return list.slice(1)
    .filter((s) => timing(s, now).state !== 'live')
    .filter((s) => today !== '' && academyDay(toMs(s.starts_at), tz) === today).slice(0, 3);
}

export function countToday(feed, now, tz, childId = 0) {
  const today = academyDay(now, tz);
  if (today === '') return 0;
  return upcoming(feed, now, childId).filter((s) => academyDay(toMs(s.starts_at), tz) === today).length;
}

/** { state: "live" | "soon" | "later", minutes } of a session at `now`. */
export function timing(s, now) {
  const start = toMs(s && s.starts_at);
  const end = sessionEnd(s || {}, start);
  if ((s && s.status === 'live') || (start <= now && now < end)) return { state: 'live', minutes: 0 };
  const ahead = start - now;
  const minutes = Number.isNaN(ahead) ? 0 : Math.max(0, Math.round(ahead / MINUTE_MS));
  return { state: ahead <= HOUR_MS ? 'soon' : 'later', minutes };
}

export function durationLabel(minutes, lang) {
  const total = Math.max(0, Math.round(Number(minutes) || 0));
  const h = Math.floor(total / 60);
  const m = total % 60;
  const [hu, mu] = lang === 'ur' ? ['گھنٹے', 'منٹ'] : ['h', 'min'];
  if (h > 0) return m > 0 ? `${h} ${hu} ${m} ${mu}` : `${h} ${hu}`;
  return `${m} ${mu}`;
}

function validTz(tz) {
  return typeof tz === 'string' && tz !== '' ? tz : DEFAULT_TZ;
}

/**
 * The short zone name that goes with a time at `ms`, from the shell's list of
 * where it changes ([{ from, name }], "from" null for since ever, in order):
 * the academy zone's name where the computer's clock reads otherwise, else "".
 * The engine's own names ("GMT+5") are not the ones the program's other
 * screens use, so the names come from the shell.
 */
export function zoneName(ms, names) {
  let name = '';
  if (!Array.isArray(names) || !Number.isFinite(ms)) return name;
  for (const n of names) {
    if (!n || typeof n.name !== 'string') continue;
    const from = n.from === null || n.from === undefined ? -Infinity : toMs(n.from);
    if (!(from <= ms)) break;
    name = n.name;
  }
  return name;
}

// A zone to show times in: a tz database name, or { tz, names } with the
// shell's zone names (the store's `zone`).
function zoneParts(zone) {
  return zone && typeof zone === 'object' ? { tz: zone.tz, names: zone.names } : { tz: zone, names: null };
}

/**
 * The text key of the part of the day of an hour (0-23), as a Pakistani reader names it:
 * night until 4, morning until noon, midday until 3 PM, afternoon until 5, evening until 8,
 * then night. The program's own notices use the same hours.
 */
export function dayPart(hour) {
  if (hour < 4) return 'clk_early';
  if (hour < 12) return 'clk_morning';
  if (hour < 15) return 'clk_noon';
  if (hour < 17) return 'clk_afternoon';
  if (hour < 20) return 'clk_evening';
  return 'clk_night';
}

const clockFormats = new Map();

// The Urdu clock of an hour (0-23) and minute (two digits), in its halves: the part of the day
// before the time (isolated, as every inserted value) and بجے after it.
function urduClockParts(hour, minute) {
  const [before, after] = ur[dayPart(hour)].split('{t}');
  return { before, time: `\u2068${hour % 12 || 12}:${minute}\u2069`, after };
}
const wholeClock = (c) => c.before + c.time + c.after;

function urduClockAt(ms, tz) {
  const zone = validTz(tz);
  if (!clockFormats.has(zone)) {
    clockFormats.set(zone, new Intl.DateTimeFormat('en-US', { timeZone: zone, hour: 'numeric', minute: '2-digit', hourCycle: 'h23' }));
  }
  const parts = clockFormats.get(zone).formatToParts(new Date(ms));
  const hour = Number(parts.find((x) => x.type === 'hour').value) % 24;
  return urduClockParts(hour, parts.find((x) => x.type === 'minute').value);
}

// "سہ پہر 3:38 تا 4:23 بجے": one بجے after both times, and the end's part of the day only where
// it is another one ("سہ پہر 4:41 تا شام 5:26 بجے").
function urduClockRange(a, b) {
  return `${a.before}${a.time} ${ur.to} ${a.before === b.before ? '' : b.before}${b.time}${b.after}`;
}

// "سہ پہر 4:30 بجے": the part of the day, the 12-hour clock and بجے; the engine's Urdu locale
// would write "4:30 PM".
function clockText(ms, tz, lang) {
  const d = new Date(ms);
  try {
    if (lang === 'ur') return wholeClock(urduClockAt(ms, tz));
    return d.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit', timeZone: validTz(tz) });
  } catch {
    return d.toLocaleTimeString();
  }
}

// A clock text followed by a zone's short name: "9:30 PM PKT"; under Urdu the name in brackets
// after بجے, a Latin run isolated so it stays after the clock ("رات 9:30 بجے (PKT)").
function withZone(text, name, lang) {
  if (!name) return text;
  return lang === 'ur' ? `${text} (\u2068${name}\u2069)` : `${text} ${name}`;
}

/**
 * Time of day in the academy zone, followed by the zone's short name where the
 * computer's clock reads otherwise ("9:30 PM PKT", as the ring card says it; in
 * Urdu "رات 9:30 بجے (PKT)");
 * the local time when the zone is unknown; "" without a usable time.
 */
export function fmtTime(iso, zone, lang) {
  if (isEmpty(iso)) return '';
  const ms = toMs(iso);
  if (Number.isNaN(ms)) return '';
  const { tz, names } = zoneParts(zone);
  return withZone(clockText(ms, tz, lang), zoneName(ms, names), lang);
}

/**
 * "start – end"; the zone's name once, after the end, when both times carry the same one.
 * Under Urdu "start تا end بجے", as one says it ("سہ پہر 3:38 تا 4:23 بجے").
 */
export function fmtRange(s, zone, lang) {
  if (!s) return '';
  let start = fmtTime(s.starts_at, zone, lang);
  const end = fmtTime(s.ends_at, zone, lang);
  if (!end) return start;
  const { tz, names } = zoneParts(zone);
  const from = toMs(s.starts_at);
  const to = toMs(s.ends_at);
  const sameName = start && zoneName(from, names) === zoneName(to, names);
  if (lang === 'ur') {
    if (sameName) {
      try {
        return withZone(urduClockRange(urduClockAt(from, tz), urduClockAt(to, tz)), zoneName(to, names), lang);
      } catch {
        // An engine without the zone: each time whole, as fmtTime wrote it.
      }
    }
    return `${start} ${ur.to} ${end}`;
  }
  if (sameName) start = clockText(from, tz, lang);
  return `${start} – ${end}`;
}

// "22:00" (hours and minutes, as the settings keep quiet hours) as an hour and two-digit
// minutes; null for anything else.
function clockOfDay(hhmm) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(String(hhmm ?? '').trim());
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return { hour: Number(m[1]), minute: m[2] };
}

/**
 * A time of day kept as "22:00", as a person reads it, on the clock of every other time: under
 * Urdu "رات 10:00 بجے", in English "10:00 PM". A text that is no such time is shown as it is.
 */
export function fmtClockOfDay(hhmm, lang) {
  const c = clockOfDay(hhmm);
  if (!c) return String(hhmm ?? '');
  if (lang === 'ur') return wholeClock(urduClockParts(c.hour, c.minute));
  return `${c.hour % 12 || 12}:${c.minute} ${c.hour < 12 ? 'AM' : 'PM'}`;
}

/** Two times of day kept as "22:00": "10:00 PM to 7:00 AM"; under Urdu "رات 10:00 تا صبح 7:00 بجے". */
export function fmtClockSpan(from, to, lang) {
  if (lang === 'ur') {
    const a = clockOfDay(from);
    const b = clockOfDay(to);
    if (a && b) return urduClockRange(urduClockParts(a.hour, a.minute), urduClockParts(b.hour, b.minute));
    return `${fmtClockOfDay(from, lang)} ${ur.to} ${fmtClockOfDay(to, lang)}`;
  }
  return `${fmtClockOfDay(from, lang)} ${en.to} ${fmtClockOfDay(to, lang)}`;
}

/** Weekday, day and month in the academy zone; "" for an unknown zone or no usable time. */
export function fmtDate(iso, tz, lang) {
  if (isEmpty(iso)) return '';
  const ms = toMs(iso);
  if (Number.isNaN(ms)) return '';
  const locale = lang === 'ur' ? 'ur-PK' : 'en-GB';
  try {
    return new Date(ms).toLocaleDateString(locale, {
      weekday: 'long', day: 'numeric', month: 'long', timeZone: validTz(tz),
    });
  } catch {
    return '';
  }
}

/** "Just now" or "n min ago" within the hour; null from an hour on (the caller shows a date). */
export function relTime(iso, now, t) {
  if (isEmpty(iso)) return '';
  const m = Math.round((now - toMs(iso)) / MINUTE_MS);
  if (m < 1) return t('just_now');
  if (m < 60) return t('min_ago', { n: m });
  return null;
}

// ---------------------------------------------------------------------------
// Summaries

const FEE_TONES = Object.freeze({ paid: 'teal', overdue: 'rose' });

export function feeView(feed) {
  const fee = feed && feed.fee_status;
  if (!fee || !fee.state || fee.state === 'none') return null;
  return {
    state: fee.state,
    tone: hasOwn(FEE_TONES, fee.state) ? FEE_TONES[fee.state] : 'amber',
    path: fee.pay_on_web_path || null,
  };
}

const ALERT_GROUPS = Object.freeze({
  violations: ['violation', 'contact_shared'],
  late: ['teacher_no_show', 'teacher_late'],
  complaints: ['complaint_new', 'complaint_stale'],
  announcements: ['announcement', 'emergency', 'homework'],
});

/**
 * Alerts newest first, the one to show on top (newest critical, else newest),
 * and counts over the last 24 hours (an alert without a time counts as recent).
 */
export function alertSummary(feed, now) {
  const alerts = feed && Array.isArray(feed.alerts) ? feed.alerts.filter((a) => a && typeof a === 'object') : [];
  const list = alerts
    .map((a) => ({ a, at: toMs(a.created_at) }))
    .sort((x, y) => byTimeDesc(x.at, y.at))
    .map((x) => x.a);
  const day = list.filter((a) => isEmpty(a.created_at) || now - toMs(a.created_at) < DAY_MS);
  const countOf = (types) => day.filter((a) => types.includes(a.type)).length;
  return {
    list,
    top: list.find((a) => a.severity === 'critical') || list[0] || null,
    critical: day.filter((a) => a.severity === 'critical').length,
    violations: countOf(ALERT_GROUPS.violations),
    late: countOf(ALERT_GROUPS.late),
    complaints: countOf(ALERT_GROUPS.complaints),
    announcements: countOf(ALERT_GROUPS.announcements),
    total: day.length,
  };
}

/** Whether a path opens a class in observer mode (silent watching). */
export function isObserverPath(p) {
  if (typeof p !== 'string') return false;
  return /^\/classroom\/[^?]+\?(?:.*&)?mode=observer(?:&.*)?$/.test(p)
    || /^\/parent\/live-class\?(?:.*&)?child=\d+(?:&.*)?$/.test(p);
}

/** The absolute join address of a session from its `open_path`; null when there is none. */
export function joinUrl(host, s) {
  const p = s && s.open_path;
  if (typeof p !== 'string' || !p.startsWith('/') || p.startsWith('//')) return null;
  if (typeof host !== 'string' || host === '') return null;
  return 'https://' + host + p;
}

// ---------------------------------------------------------------------------
// Offline files

const savedAtMs = (e) => {
  const ms = toMs(e && e.savedAt);
  return Number.isNaN(ms) ? 0 : ms;
};

export function filterOffline(entries, query = '', kind = 'all') {
  const q = String(query ?? '').trim().toLowerCase();
  return (Array.isArray(entries) ? entries : [])
    .filter((e) => e && (kind === 'all' || e.kind === kind))
    .filter((e) => q === '' || `${e.title ?? ''} ${e.fileName ?? ''}`.toLowerCase().includes(q))
    .map((e) => ({ e, at: savedAtMs(e) }))
    .sort((a, b) => b.at - a.at)
    .map((x) => x.e);
}

export function fmtBytes(n) {
  const v = Number(n);
  if (!(v > 0)) return '0 KB';
  if (v < 1_048_576) return `${Math.max(1, Math.round(v / 1024))} KB`;
  const mb = v / 1_048_576;
  return v < 10_485_760 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}

// ---------------------------------------------------------------------------
// Streaks

export function badgeLabelKey(id) {
  return typeof id === 'string' && hasOwn(BADGE_KEYS, id) ? BADGE_KEYS[id] : 'b_streak';
}

export function nextBadge(streak) {
  const badges = streak && Array.isArray(streak.badges) ? streak.badges : [];
  return badges.find((b) => b && !b.earned && typeof b.id === 'string' && b.id.startsWith('streak_')) || null;
}

export function streakMood(streak) {
  if (!streak || !streak.finished) return 'st_mood_new';
  const current = Number(streak.current) || 0;
  if (current >= 10) return 'st_mood_great';
  if (current >= 3) return 'st_mood_good';
  if (current >= 1) return 'st_mood_start';
  return 'st_mood_back';
}

// ---------------------------------------------------------------------------
// Doubts

/**
 * Classes a doubt can be about: every feed session, then past history items
 * not already listed; nearest start to now first; at most 12.
 */
export function doubtTargets(feed, history, now) {
  const byKey = new Map();
  for (const s of sessionsOf(feed)) {
    if (!s || typeof s.key !== 'string' || s.key === '' || byKey.has(s.key)) continue;
    byKey.set(s.key, { key: s.key, title: s.title ?? '', teacher: s.teacher ?? '', at: s.starts_at });
  }
  for (const h of Array.isArray(history) ? history : []) {
    if (!h || typeof h.key !== 'string' || h.key === '' || byKey.has(h.key)) continue;
    if (!(toMs(h.startsAt) < now)) continue;
    byKey.set(h.key, { key: h.key, title: h.title ?? '', teacher: h.teacher ?? '', at: h.startsAt });
  }
  return [...byKey.values()]
    .map((x) => ({ x, d: Math.abs(toMs(x.at) - now) }))
    .sort((a, b) => byTimeAsc(a.d, b.d))
    .map((y) => y.x)
    .slice(0, 12);
}

const PARENT_KEY = /-s\d+$/;
const CLASS_KEY = /^c\d+-\d{8}T\d{4}Z$/;

/** The doubt targets a role may use: a child's class for parents, an own class for the others. */
export function doubtTargetsFor(kind, feed, history, now) {
  const re = kind === 'parent' ? PARENT_KEY : CLASS_KEY;
  return doubtTargets(feed, history, now).filter((x) => re.test(x.key));
}

export function compressionSteps() {
  const steps = [];
  let scale = 1;
  for (let round = 0; round < 6; round++) {
    for (const q of [0.82, 0.72, 0.62, 0.52]) steps.push({ scale, q });
    scale = Math.round(scale * 0.8 * 10_000) / 10_000;
  }
  return steps;
}

const utf8Length = (s) => new TextEncoder().encode(String(s ?? '')).length;
const byteCount = (v) => {
  if (typeof v === 'number') return Number.isFinite(v) && v > 0 ? v : 0;
  if (v && typeof v.size === 'number') return v.size;
  if (v && typeof v.byteLength === 'number') return v.byteLength;
  return 0;
};

/** Bytes a doubt takes on the wire: text, photo, voice, key and room for the form's framing. */
export function doubtBodySize(text, photoBytes, voiceBytes, key = '') {
  return utf8Length(text) + byteCount(photoBytes) + byteCount(voiceBytes) + utf8Length(key) + 2048;
}

/** The first problem that stops a doubt from being sent, as an error code; "" when it may go. */
export function doubtProblem({ text = '', photo = 0, voice = 0, voiceMs = 0 } = {}) {
  const body = String(text ?? '');
  const photoBytes = byteCount(photo);
  const voiceBytes = byteCount(voice);
  if (Array.from(body).length > DOUBT_TEXT_MAX) return 'invalid:text';
  if (body.trim() === '' && photoBytes === 0 && voiceBytes === 0) return 'need';
  if (photoBytes > DOUBT_PHOTO_MAX) return 'too_large:' + DOUBT_PHOTO_MAX;
  if (voiceBytes > DOUBT_VOICE_MAX) return 'too_large:' + DOUBT_VOICE_MAX;
  if (voiceBytes > 0) {
    const ms = Number(voiceMs);
    if (!(ms >= 1 && ms <= DOUBT_VOICE_MAX_MS)) return 'invalid:voice_ms';
  }
  if (doubtBodySize(body, photoBytes, voiceBytes) > DOUBT_BODY_MAX) return 'too_large:' + DOUBT_BODY_MAX;
  return '';
}

/** The text key and values that explain a doubt error code ("code" or "code:detail"). */
export function doubtErrorMessage(err) {
  let raw = err instanceof Error ? err.message : String(err ?? '');
  raw = raw.trim().replace(/^Error:\s*/, '');
  const colon = raw.indexOf(':');
  const code = (colon < 0 ? raw : raw.slice(0, colon)).trim();
  const detail = colon < 0 ? '' : raw.slice(colon + 1).split(':')[0].trim();
  const msg = (key, vars = {}) => ({ key, vars });
  switch (code) {
    case 'too_large':
      if (detail === String(DOUBT_VOICE_MAX)) return msg('de_voice_big');
      if (detail === String(DOUBT_BODY_MAX)) return msg('de_body_big');
      return msg('de_photo_big');
    case 'academy_quota':
      return msg('de_quota');
    case 'invalid':
      if (detail.includes('photo')) return msg('de_photo_type');
      if (detail.includes('voice')) return msg('de_voice_type');
      if (detail.includes('text')) return msg('de_text', { n: DOUBT_TEXT_MAX });
      return msg('de_invalid');
    case 'rate_limited': {
      const n = detail === '' ? NaN : Number(detail);
      const s = Number.isFinite(n) && n !== 0 ? n : 30;
      return s > 120 ? msg('de_rate_day') : msg('de_rate', { s });
    }
    case 'not_found':
      return msg('de_not_found');
    case 'closed':
      return msg('de_closed');
    case 'followup_limit':
      return msg('de_followups');
    case 'need':
      return msg('d_need');
    case 'network':
      return msg('de_network');
    case 'signed_out':
    case 'not_paired':
      return msg('de_signed_out');
    default:
      return msg('de_server');
  }
}

export function doubtTone(status) {
  if (status === 'answered') return 'teal';
  if (status === 'closed') return 'muted';
  return 'amber';
}

// ---------------------------------------------------------------------------
// Device check

const num = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

/**
 * "weak", "ok" or "good" for the computer's cores, memory, free disk and
 * graphics acceleration. An unknown (0) figure never lowers the rating; only
 * an explicit false for acceleration does.
 */
export function classifySystem({ cores = 0, ramTotalMb = 0, diskFreeMb = 0, hwAccel } = {}) {
  const c = num(cores), r = num(ramTotalMb), d = num(diskFreeMb);
  const below = (v, limit) => v > 0 && v < limit;
  if (below(c, WEAK_CORES) || below(r, WEAK_RAM_MB) || hwAccel === false || below(d, WEAK_DISK_MB)) return 'weak';
  if (below(c, OK_CORES) || below(r, OK_RAM_MB) || below(d, OK_DISK_MB)) return 'ok';
  return 'good';
}

export function isLowPerf(quality) {
  return quality === 'weak';
}

export function deviceCheckUserId(state) {
  const id = state && state.feed && state.feed.user ? state.feed.user.id : undefined;
  if (typeof id === 'number') return Number.isFinite(id) ? id : 0;
  if (typeof id === 'string' && id.trim() !== '') {
    const n = Number(id);
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
}

/** Identifies one login: the user and the pairing (or demo role) it came with. */
export function loginKey(state) {
  const pairedAt = state && state.device ? state.device.pairedAt : null;
  const demo = state ? state.demo : null;
  return `${deviceCheckUserId(state)}:${pairedAt || demo || ''}`;
}

export function deviceCheckRecord(state) {
  const list = state && state.settings && Array.isArray(state.settings.deviceCheck) ? state.settings.deviceCheck : [];
  const uid = deviceCheckUserId(state);
  return list.find((r) => r && num(r.userId) === uid) || null;
}

export function deviceCheckRoleOk(state) {
  const role = state && state.feed && state.feed.user ? state.feed.user.role : undefined;
  return DC_ROLES.includes(roleKind(role));
}

/**
 * Whether the shell should open the device check by itself: for a connected
 * (or demo) user of a role that joins classes, until a check is completed, the
 * user skipped twice, or skipped once already in this same login.
 */
export function shouldAutoDeviceCheck(state) {
  if (!state || !(state.paired || state.demo)) return false;
  if (!deviceCheckRoleOk(state)) return false;
  const rec = deviceCheckRecord(state);
  if (!rec) return true;
  if (rec.done) return false;
  const skips = num(rec.skipCount);
  if (skips >= 2) return false;
  if (skips >= 1 && rec.promptedFor === loginKey(state)) return false;
  return true;
}

/** Settings with `rec` replacing the same user's record, newest last, at most 8 kept. */
export function upsertDeviceCheck(settings, rec) {
  const base = settings && typeof settings === 'object' ? settings : {};
  const old = Array.isArray(base.deviceCheck) ? base.deviceCheck : [];
  const list = old.filter((r) => r && num(r.userId) !== num(rec.userId));
  list.push(rec);
  return { ...base, deviceCheck: list.slice(-8), lowPerf: !!rec.lowPerf };
}

/** Saved camera and microphone that the page can no longer see ("camera", "mic"). */
export function missingAvDevices(saved, enumerated) {
  const ids = (Array.isArray(enumerated) ? enumerated : [])
    .map((d) => (d && typeof d.deviceId === 'string' ? d.deviceId : ''))
    .filter((id) => id !== '');
  if (ids.length === 0) return [];
  const out = [];
  if (saved && saved.camera && !ids.includes(saved.camera)) out.push('camera');
  if (saved && saved.mic && !ids.includes(saved.mic)) out.push('mic');
  return out;
}

// ---------------------------------------------------------------------------
// Display settings

export function styleOf(s) {
  return s && s.style === 'classic' ? 'classic' : 'soft';
}

export function softPaletteOf(s) {
  return s && SOFT_PALETTES.includes(s.softPalette) ? s.softPalette : 'sand';
}

/** A clock time of the example pictures (hours and minutes, no zone), written as every other time is. */
export function exampleClock(hours, minutes, lang) {
  return fmtTime(Date.UTC(2026, 0, 5, hours, minutes), { tz: 'UTC', names: [] }, lang);
}
