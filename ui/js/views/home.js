// The start screen of every role: greeting, one large card with the next class
// (or the newest alert for the academy office), four small cards and, for
// students and parents, the attendance streak beside a second card.
//
// A pure function of the store: the shell draws it again after every state
// event and every 30 seconds, so it keeps no timers and no state of its own.

import { isNative, invoke } from '../bridge.js';
import { esc, bdi, toast, isolate } from '../dom.js';
import { t, getLang } from '../i18n.js';
import { icon } from '../icons.js';
import { store, go, openPanel, webOnly } from '../app.js';
import {
  firstName, initials, greetingKey, children, nextSession, laterToday, countToday, timing, durationLabel,
  fmtTime, fmtRange, fmtDate, relTime, feeView, alertSummary, isObserverPath, joinUrl, badgeLabelKey,
  nextBadge, streakMood, academyHour, signedOutByAcademy,
} from '../model.js';

const WELCOME_MS = 4000;
const STATUS_SCREENS = {
  not_enabled: ['st_not_enabled_t', 'st_not_enabled_b', 'bell-off'],
  update_required: ['st_update_t', 'st_update_b', 'download'],
  academy_unavailable: ['st_unavail_t', 'st_unavail_b', 'building'],
};
const SCHEDULE_PANEL = { student: '/student/classes', parent: '/parent/classes', teacher: '/teacher/dashboard' };
const BADGE_TONES = { sparkles: 'primary', crown: 'primary', flame: 'amber', trophy: 'amber', medal: 'teal', alarm: 'teal', 'calendar-check': 'teal' };
// Attended, missed and cancelled differ in shape too, not only in colour.
const DOT_MARKS = { a: 'check', m: 'x', s: 'min' };
const SEVERITY = { critical: 'sev_critical', warning: 'sev_warning' };
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// A time inside a sentence of either direction: tabular figures in their own island.
const tm = (text) => (text ? `<bdi class="tnum">${esc(text)}</bdi>` : '');

/** The child the parent looks at: the stored one while the feed still has it, else the first. */
export function selectedChild(state, feed) {
  const kids = children(feed);
  const wanted = Number(state && state.settings ? state.settings.childId : 0);
  if (kids.some((c) => Number(c.id) === wanted) && wanted !== 0) return wanted;
  return kids.length ? Number(kids[0].id) : 0;
}

/** Which screen home shows: "connect", "status", "loading" or "dashboard". */
export function homeScreen(state) {
  if (!state) return 'loading';
  if (!state.paired && !state.demo) return 'connect';
  if (!state.demo && own(STATUS_SCREENS, state.status)) return 'status';
  if (!state.feed) return 'loading';
  return 'dashboard';
}

function button(cls, attrs, label, ic, { disabled = false, title = '' } = {}) {
  return `<button type="button" class="btn ${cls}" ${attrs}${disabled ? ' disabled' : ''}${title ? ` title="${esc(title)}"` : ''}>` +
    `${ic ? icon(ic, 16) : ''}<span>${esc(label)}</span></button>`;
}

// ---------- screens before the dashboard ----------

function connectHtml(state) {
  // After the academy signed this computer out, home says so rather than "not connected yet".
  const revoked = signedOutByAcademy(state);
  const card = revoked
    ? `<span class="art">${icon('lock', 28)}</span><h2>${esc(t('st_signedout_t'))}</h2><p>${esc(t('st_academy_signedout_b'))}</p><div class="actions">` +
      button('btn-primary', 'data-act="sign-in-again"', t('sign_in_again'), 'laptop')
    : `<span class="art">${icon('bell', 28)}</span><h2>${esc(t('not_connected_strip'))}</h2><div class="actions">` +
      button('btn-primary', 'data-act="connect"', t('connect_now'), 'laptop');
  return '<section class="home home-connect">' +
    `<div class="greet"><div><h1>${esc(t('si_title'))}</h1><p class="sub">${esc(t('si_lead'))}</p></div></div>` +
    `<div class="card state-card empty${revoked ? ' signed-out' : ''}">${card}` +
    button('btn-line', 'data-panel="/"', t('use_web'), 'external') +
    '</div></div></section>';
}

function statusHtml(state) {
  const [title, body, ic] = STATUS_SCREENS[state.status];
  return '<section class="home home-status">' +
    `<div class="card state-card empty"><span class="art">${icon(ic, 28)}</span>` +
    `<h1>${esc(t(title))}</h1><p>${esc(t(body, { v: state.minVersion || '' }))}</p><div class="actions">` +
    button('btn-line', 'data-panel="/"', t('use_web'), 'external') +
    button('btn-primary', 'data-act="refresh"', t('check_again'), 'refresh') +
    '</div></div></section>';
}

function skeletonHtml() {
  return '<section class="home home-loading" aria-busy="true">' +
    '<div class="greet"><div style="flex:1"><span class="sk sk-title"></span><span class="sk sk-line"></span></div></div>' +
    '<span class="sk sk-hero"></span>' +
    `<div class="grid4">${'<div class="card sc"><span class="sk sk-line"></span><span class="sk sk-line"></span></div>'.repeat(4)}</div>` +
    '</section>';
}

// ---------- greeting ----------

function greetHtml(ctx) {
  const { feed, kind, now, tz, lang, child } = ctx;
  const name = firstName(feed.user ? feed.user.display_name : '');
  const hello = t(greetingKey(academyHour(now, tz), kind), { name });
  let sub;
  if (kind === 'admin' || kind === 'staff') {
    sub = t('admin_greet_sub', { academy: (feed.academy && feed.academy.name) || '', n: ctx.sum.total });
  } else {
    const n = countToday(feed, now, tz, child);
    sub = n === 0 ? t('no_classes_today') : n === 1 ? t('class_today') : t('classes_today', { n });
    const kid = kind === 'parent' && child ? children(feed).find((c) => Number(c.id) === child) : null;
    if (kid) sub = `${isolate(firstName(kid.first_name))} · ${sub}`;
  }
  const date = fmtDate(now, tz, lang);
  const fee = feeView(feed);
  const chip = fee ? `<span class="chip chip-${fee.tone}">${icon('card', 14)}<span>${esc(t('c_fee'))}: ${esc(t(feeWord(fee.state)))}</span></span>` : '';
  return `<div class="greet"><div class="greet-text"><h1>${esc(hello)}</h1>` +
    `<p class="sub">${date ? `${esc(date)} · ` : ''}${esc(sub)}</p></div>${chip}</div>`;
}

const feeWord = (state) => (state === 'paid' ? 'paid' : state === 'overdue' ? 'overdue' : 'unpaid');

// ---------- hero ----------

function timeChip(s, now, lang, zone) {
  const tmg = timing(s, now);
  if (tmg.state === 'live') return `<span class="chip chip-glass"><span class="dot dot-live" data-live="${esc(s.key || '')}"></span><span>${esc(t('live_now'))}</span></span>`;
  const text = tmg.state === 'soon'
    ? t('starts_in', { t: durationLabel(tmg.minutes, lang) })
    : t('starts_at', { t: fmtTime(s.starts_at, zone, lang) });
  return `<span class="chip chip-glass">${icon('clock', 14)}<span>${esc(text)}</span></span>`;
}

function laterHtml(list, zone, lang) {
  if (!list.length) return `<p class="none">${esc(t('nothing_later'))}</p>`;
  return '<ul class="later-list">' + list.map((x) => {
    const small = [x.teacher, x.child ? firstName(x.child.first_name) : ''].filter(Boolean);
    return `<li class="later"><span class="tm">${tm(fmtTime(x.starts_at, zone, lang))}</span><div><b dir="auto">${esc(x.title)}</b>` +
      (small.length ? `<small>${small.map((w) => bdi(w)).join(' · ')}</small>` : '') + '</div></li>';
  }).join('') + '</ul>';
}

function emptyHero(kind) {
  const panel = own(SCHEDULE_PANEL, kind) ? SCHEDULE_PANEL[kind] : '/';
  return `<section class="hero hero-empty" aria-label="${esc(t('no_class_title'))}"><div class="l">` +
    `<span class="art">${icon('calendar', 30)}</span><div><h2>${esc(t('no_class_title'))}</h2><p class="meta">${esc(t('no_class_body'))}</p>` +
    `<div class="actions">${button('btn-line', `data-panel="${esc(panel)}"`, t('see_schedule'), 'calendar')}</div></div></div></section>`;
}

function classHero(ctx) {
  const { feed, kind, now, tz, zone, lang, child } = ctx;
  const s = ctx.next;
  if (!s) return emptyHero(kind);
  const kid = s.child && s.child.first_name ? firstName(s.child.first_name) : '';
  const eyebrow = kind === 'parent' && kid ? t('child_next', { child: kid }) : t('next_class');
  const meta = [];
  if (s.teacher) meta.push(bdi(s.teacher));
  const range = fmtRange(s, zone, lang);
  if (range) meta.push(tm(range));
  if (kind === 'parent') meta.push(esc(t('call_when_starts')));
  const off = store.offline;
  const offTip = off ? { disabled: true, title: t('offline_disabled') } : {};
  let actions;
  let lock = '';
  if (kind === 'parent') {
    const watchable = isObserverPath(s.open_path);
    actions = button('btn-light', `data-watch="${esc(s.open_path || '')}"`, t('watch_silently'), 'eye',
      off ? offTip : { disabled: !watchable });
    if (kid) actions += button('btn-glass', 'data-as-child="1"', t('start_as', { child: kid }), 'user', offTip);
    lock = `<p class="lock">${icon('lock', 14)}<span>${esc(t('silent_note'))}</span></p>`;
  } else {
    const url = joinUrl(store.host, s);
    const main = kind === 'teacher' && s.action === 'start' ? 'start_class' : 'join_class';
    actions = button('btn-light', `data-join="${esc(url || '')}"`, t(main), 'video', off ? offTip : { disabled: !url });
    actions += button('btn-glass', `data-check="${esc(url || '')}"`, t('check_av'), 'mic');
    if (kind === 'teacher') actions += button('btn-glass', 'data-panel="/teacher/notes"', t('add_notes'), 'pen');
  }
  const later = laterToday(feed, now, tz, child);
  return `<section class="hero" aria-label="${esc(eyebrow)}"><div class="l">` +
    `<div class="eyebrow">${timeChip(s, now, lang, zone)}<span>${esc(eyebrow)}</span></div>` +
    `<h2 dir="auto">${esc(s.title)}</h2><p class="meta">${meta.join('<span class="sep"> · </span>')}</p>` +
    `<div class="actions">${actions}</div>${lock}</div>` +
    `<div class="r"><h3>${esc(t('later_today'))}</h3>${laterHtml(later, zone, lang)}</div></section>`;
}

// "n min ago" is a sentence of the page's language and runs in its direction;
// an older alert shows its clock time, a value of its own.
function alertAge(a, now, zone, lang) {
  const rel = relTime(a.created_at, now, t);
  return rel === null ? tm(fmtTime(a.created_at, zone, lang)) : `<span class="tnum">${esc(rel)}</span>`;
}

function officeHero(ctx) {
  const { now, zone, lang, sum } = ctx;
  const a = sum.top;
  if (!a) {
    return `<section class="hero hero-empty" aria-label="${esc(t('all_quiet'))}"><div class="l">` +
      `<span class="art">${icon('shield', 30)}</span><div><h2>${esc(t('all_quiet'))}</h2><p class="meta">${esc(t('all_quiet_body'))}</p></div></div></section>`;
  }
  const path = a.open_path || '/admin';
  const others = sum.list.filter((x) => x !== a).slice(0, 3);
  const side = others.length
    ? '<ul class="later-list">' + others.map((x) => `<li class="later"><span class="tm">${alertAge(x, now, zone, lang)}</span><div><b dir="auto">${esc(x.title)}</b>` +
      `<small>${esc(t(own(SEVERITY, x.severity) ? SEVERITY[x.severity] : 'sev_info'))}</small></div></li>`).join('') + '</ul>'
    : `<p class="none">${esc(t('nothing_later'))}</p>`;
  return `<section class="hero" aria-label="${esc(t('needs_attention'))}"><div class="l">` +
    `<div class="eyebrow"><span class="chip chip-glass">${icon('alert', 14)}<span>${esc(t('needs_attention'))}</span></span><span>${alertAge(a, now, zone, lang)}</span></div>` +
    `<h2 dir="auto">${esc(a.title)}</h2>${a.body ? `<p class="meta" dir="auto">${esc(a.body)}</p>` : ''}` +
    `<div class="actions">${button('btn-light', `data-web="${esc(path)}"`, t('open_on_web'), 'external')}` +
    `${button('btn-glass', `data-panel="${esc(path)}"`, t('open_in_app'), 'chev-r')}</div></div>` +
    `<div class="r"><h3>${esc(t('alerts_recent'))}</h3>${side}</div></section>`;
}

// ---------- the four cards ----------

function card({ label, tone, ic, value, sub, panel, foot }) {
  const lbl = t(label);
  const val = value === undefined || value === null || String(value) === lbl ? '' : String(value);
  const attrs = panel ? ` role="button" tabindex="0" data-panel="${esc(panel)}"` : '';
  const footHtml = foot === undefined ? '' : foot;
  return `<div class="card sc${panel ? ' card-hover' : ''}"${attrs}>` +
    `<div class="hd"><span class="tile tile-${tone}">${icon(ic, 18)}</span><span class="lbl">${esc(lbl)}</span></div>` +
    (val ? `<div class="val" dir="auto">${esc(val)}</div>` : '') +
    `<div class="sub" dir="auto">${sub ? esc(sub) : ''}</div>${footHtml ? `<div class="ft">${footHtml}</div>` : ''}</div>`;
}

const footLink = (key) => `<span class="link">${esc(t(key))}${icon('chev-r', 14, undefined, 'ic mirror')}</span>`;

function feeCard(feed) {
  const fee = feeView(feed);
  if (!fee) return card({ label: 'c_fee', tone: 'teal', ic: 'card', value: t('fee_none'), sub: t('fee_sub_paid') });
  let foot;
  if (fee.state !== 'paid' && fee.path) foot = button('btn-primary btn-sm', `data-web="${esc(fee.path)}"`, t('pay_on_web'), 'external');
  else if (fee.state === 'paid' && fee.path) foot = `<button type="button" class="link linkbtn" data-web="${esc(fee.path)}">${esc(t('receipts_on_web'))}${icon('external', 14)}</button>`;
  return card({
    label: 'c_fee', tone: fee.tone, ic: 'card', value: t(feeWord(fee.state)),
    sub: t(fee.state === 'paid' ? 'fee_sub_paid' : 'fee_sub_unpaid'), foot,
  });
}

function cardsHtml(ctx) {
  const { feed, kind, now, tz, zone, lang, sum, child } = ctx;
  const classes = () => {
    const n = countToday(feed, now, tz, child);
    const s = ctx.next;
    return card({
      label: 'c_classes_today', tone: 'primary', ic: 'calendar', value: n,
      sub: s ? `${t('c_next_up')}: ${isolate(fmtTime(s.starts_at, zone, lang))}` : t('no_classes_today'),
      panel: kind === 'teacher' ? '/teacher/dashboard' : `/${kind}/classes`, foot: footLink('see_schedule'),
    });
  };
  // The label already says the complaints are open; the line under the count says which they are.
  const complaints = () => card({ label: 'open_complaints', tone: 'primary', ic: 'clipboard', value: sum.complaints, sub: t('c_complaints_sub'), panel: '/support/tickets', foot: footLink('c_view') });
  const calls = () => card({ label: 'parent_calls', tone: 'teal', ic: 'phone', value: t('nav_calls'), sub: t('parent_calls_sub'), panel: '/parent-calls', foot: footLink('c_open') });
  let list;
  if (kind === 'admin') {
    list = [
      card({ label: 'rule_alerts', tone: 'rose', ic: 'shield', value: sum.violations, sub: sum.critical ? t('c_urgent', { n: sum.critical }) : t('c_none_new'), panel: '/admin/ai-realtime-alerts', foot: footLink('see_all_alerts') }),
      card({ label: 'late_noshow', tone: 'amber', ic: 'clock', value: sum.late, sub: t('c_open_state'), panel: '/admin', foot: footLink('c_view') }),
      complaints(), calls(),
    ];
  } else if (kind === 'staff') {
    list = [
      complaints(),
      card({ label: 'nav_alerts', tone: 'rose', ic: 'alert', value: sum.total, sub: t('c_open_state'), panel: '/admin', foot: footLink('c_view') }),
      // The state once, as the value; the line under it says what the tickets are.
      card({ label: 'nav_tickets', tone: 'amber', ic: 'clipboard', value: t('c_open_state'), sub: t('c_tickets_sub'), panel: '/support/tickets', foot: footLink('c_view') }),
      calls(),
    ];
  } else if (kind === 'student') {
    const newest = sum.list[0];
    list = [
      classes(),
      card({ label: 'c_homework', tone: 'amber', ic: 'book', value: t('nav_homework'), sub: t('c_homework_sub'), panel: '/student/homework', foot: footLink('c_open') }),
      card({ label: 'c_announcements', tone: 'teal', ic: 'megaphone', value: sum.announcements ? t('c_new', { n: sum.announcements }) : t('c_none_new'), sub: newest ? newest.title : '', panel: '/notifications', foot: footLink('c_view') }),
      feeCard(feed),
    ];
  } else if (kind === 'parent') {
    list = [
      classes(),
      card({ label: 'c_progress', tone: 'teal', ic: 'trending', value: t('nav_progress'), sub: t('c_progress_sub'), panel: '/parent/progress', foot: footLink('c_open') }),
      card({ label: 'c_homework', tone: 'primary', ic: 'book', value: t('nav_homework'), sub: t('c_homework_sub'), panel: '/parent/homework', foot: footLink('c_open') }),
      feeCard(feed),
    ];
  } else {
    list = [
      classes(),
      card({ label: 'c_to_check', tone: 'amber', ic: 'clipboard', value: t('nav_homework'), sub: t('c_to_check_sub'), panel: '/teacher/homework', foot: footLink('c_open') }),
      card({ label: 'c_notes', tone: 'teal', ic: 'pen', value: t('nav_notes'), sub: t('c_notes_sub'), panel: '/teacher/notes', foot: footLink('c_open') }),
      card({ label: 'c_messages', tone: 'primary', ic: 'message', value: t('nav_messages'), sub: t('c_messages_sub'), panel: '/teacher/messages', foot: footLink('c_open') }),
    ];
  }
  return `<div class="grid4">${list.join('')}</div>`;
}

// ---------- second row ----------

function badgeHtml(b) {
  const label = typeof b.id === 'string' && b.id.startsWith('streak_') ? t('b_streak', { n: b.goal }) : t(badgeLabelKey(b.id));
  const stateText = b.earned ? t('b_earned') : t('b_progress', { p: b.progress, g: b.goal });
  const tone = b.earned ? (own(BADGE_TONES, b.icon) ? BADGE_TONES[b.icon] : 'primary') : 'mute';
  return `<li class="badge-i${b.earned ? ' on' : ''}" title="${esc(`${label}: ${stateText}`)}">` +
    `<span class="tile tile-${tone}">${icon(b.icon || 'medal', 16)}</span><span class="bl">${esc(label)}</span></li>`;
}

function streakHtml(streak, heading) {
  if (!streak) return '';
  const current = Number(streak.current) || 0;
  let mood = t(streakMood(streak));
  const nb = nextBadge(streak);
  if (nb) mood += ` · ${t('st_next', { n: nb.goal })}`;
  const recent = Array.isArray(streak.recent) ? streak.recent.filter((c) => typeof c === 'string' && c !== '') : [];
  const words = recent.map((c) => t(`st_${c}`));
  const dots = recent.length
    ? `<div class="sk-dots" aria-hidden="true">${recent.map((c, i) => `<span class="d d-${esc(c)}" title="${esc(words[i])}">${icon(DOT_MARKS[c] || 'min', 10, 3)}</span>`).join('')}</div>` +
      `<p class="sr-only">${esc(t('st_recent'))}: ${esc(words.join(getLang() === 'ur' ? '، ' : ', '))}</p>`
    : '';
  const badges = Array.isArray(streak.badges) ? streak.badges.filter((b) => b && typeof b === 'object') : [];
  return '<section class="card streak">' +
    `<div class="sk-head"><span class="tile tile-amber">${icon('flame', 18)}</span><div><h3>${esc(heading || t('st_title'))}</h3>` +
    `<small>${esc(t(streak.fromServer ? 'st_from_server' : 'st_from_device'))}</small></div>` +
    `<span class="chip chip-amber">${esc(t('st_best', { n: Number(streak.best) || 0 }))}</span></div>` +
    `<div class="sk-main"><span class="sk-num tnum">${current}</span><div><b>${esc(t('st_in_row', { n: current }))}</b>` +
    `<p class="sk-sub">${esc(mood)}</p><p class="sk-sub">${esc(t('st_attended', { a: Number(streak.attended) || 0, f: Number(streak.finished) || 0 }))}</p></div></div>` +
    dots +
    (badges.length ? `<h4>${esc(t('badges'))}</h4><ul class="badges">${badges.map(badgeHtml).join('')}</ul>` : '') +
    '</section>';
}

function weekHtml(insights) {
  let rows = Array.isArray(insights.week) ? insights.week.filter((r) => r && typeof r === 'object') : [];
  const kids = Array.isArray(insights.children) ? insights.children : [];
  if (kids.length) rows = rows.filter((r) => r.childId !== null && r.childId !== undefined);
  const lang = getLang();
  const tz = store.tz;
  const body = rows.length ? '<ul class="wk-list">' + rows.map((r) => {
    const a = Number(r.attended) || 0;
    const f = Number(r.finished) || 0;
    const pct = f > 0 ? Math.round((a * 100) / f) : 0;
    const attended = t('wk_attended', { a, f });
    const extra = [];
    if (Number(r.upcoming) > 0) extra.push(t('wk_upcoming', { n: r.upcoming }));
    if (Number(r.cancelled) > 0) extra.push(t('wk_cancelled', { n: r.cancelled }));
    const name = r.name ? firstName(r.name) : t('wk_title');
    const when = r.nextAt ? `${fmtDate(r.nextAt, tz, lang)} ${isolate(fmtTime(r.nextAt, store.zone, lang))}` : '';
    return `<li><div class="wk-top"><span class="avatar">${esc(initials(r.name || ''))}</span><b dir="auto">${esc(name)}</b>` +
      `<span class="sp"></span><small>${esc(attended)}</small></div>` +
      `<div class="bar progress" role="img" aria-label="${esc(attended)}"><span style="width:${pct}%"></span></div>` +
      (extra.length ? `<small class="muted">${esc(extra.join(' · '))}</small>` : '') +
      (r.nextTitle ? `<small class="muted">${esc(t('wk_next', { title: r.nextTitle, when }))}</small>` : '') + '</li>';
  }).join('') + '</ul>' : `<p class="muted">${esc(t('wk_none'))}</p>`;
  return `<section class="card week"><h3>${esc(t('wk_title'))}</h3><small class="muted">${esc(t('wk_sub'))}</small>${body}</section>`;
}

function tipsHtml(state) {
  const n = Number(state.offlineCount) || 0;
  return '<section class="card tips">' +
    `<div class="row card-hover" role="button" tabindex="0" data-panel="/student/homework"><span class="tile tile-primary">${icon('camera', 18)}</span>` +
    `<div><b>${esc(t('scan_t'))}</b><small>${esc(t('scan_b'))}</small></div>${icon('chev-r', 16, undefined, 'ic mirror')}</div>` +
    `<div class="row card-hover" role="button" tabindex="0" data-route="/offline"><span class="tile tile-teal">${icon('folder-down', 18)}</span>` +
    `<div><b>${esc(t('c_offline'))}</b><small>${esc(n > 0 ? t('c_offline_sub', { n }) : t('c_offline_none'))}</small></div>${icon('chev-r', 16, undefined, 'ic mirror')}</div>` +
    '</section>';
}

function secondRowHtml(ctx) {
  const { state, kind, child } = ctx;
  const ins = state.insights;
  if (!ins || typeof ins !== 'object' || (kind !== 'student' && kind !== 'parent')) return '';
  if (kind === 'student') return `<div class="grid2">${streakHtml(ins.streak)}${tipsHtml(state)}</div>`;
  const kids = Array.isArray(ins.children) ? ins.children.filter((c) => c && typeof c === 'object') : [];
  let streak;
  if (kids.length) {
    const k = kids.find((c) => Number(c.childId) === child) || kids[0];
    streak = streakHtml(k.streak, t('st_child', { child: firstName(k.name || '') }));
  } else {
    streak = streakHtml(ins.streak, t('st_title'));
  }
  return `<div class="grid2">${streak}${weekHtml(ins)}</div>`;
}

// ---------- view ----------

function dashboardHtml(state) {
  const feed = store.feed;
  const kind = store.kind;
  const now = store.now();
  const tz = store.tz;
  const lang = getLang();
  const child = kind === 'parent' ? selectedChild(state, feed) : 0;
  const ctx = { state, feed, kind, now, tz, zone: store.zone, lang, child, sum: alertSummary(feed, now) };
  ctx.next = kind === 'admin' || kind === 'staff' ? null : nextSession(feed, now, child);
  const hero = kind === 'admin' || kind === 'staff' ? officeHero(ctx) : classHero(ctx);
  return `<section class="home">${greetHtml(ctx)}${hero}${cardsHtml(ctx)}${secondRowHtml(ctx)}</section>`;
}

function demoGuard() {
  const s = store.state;
  if ((s && s.demo) || !isNative) {
    toast(t('demo_strip'));
    return true;
  }
  return false;
}

function onClick(e) {
  const target = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
  if (!target) return;
  const web = target.closest('[data-web]');
  if (web) {
    e.preventDefault();
    webOnly(web.dataset.web);
    return;
  }
  const join = target.closest('[data-join]');
  if (join) {
    if (demoGuard()) return;
    const s = store.state;
    invoke('join_class', { url: join.dataset.join, camera: !(s.settings && s.settings.joinCameraOff) });
    return;
  }
  const check = target.closest('[data-check]');
  if (check) {
    go('/device-check?join=' + encodeURIComponent(check.dataset.check));
    return;
  }
  const watch = target.closest('[data-watch]');
  if (watch) {
    if (demoGuard()) return;
    invoke('watch_class', { path: watch.dataset.watch });
    return;
  }
  if (target.closest('[data-as-child]')) {
    if (demoGuard()) return;
    invoke('start_as_child');
    return;
  }
  const panel = target.closest('[data-panel]');
  if (panel) {
    e.preventDefault();
    openPanel(panel.dataset.panel);
    return;
  }
  const route = target.closest('[data-route]');
  if (route) {
    e.preventDefault();
    go(route.dataset.route);
  }
}

function onKey(e) {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  const el = e.target instanceof Element ? e.target : null;
  if (!el || el.getAttribute('role') !== 'button' || !(el.hasAttribute('data-panel') || el.hasAttribute('data-route'))) return;
  e.preventDefault();
  if (el.hasAttribute('data-panel')) openPanel(el.dataset.panel);
  else go(el.dataset.route);
}

export function renderHome(view, params = {}) {
  const state = store.state;
  const screen = homeScreen(state);
  view.innerHTML = screen === 'connect' ? connectHtml(state)
    : screen === 'status' ? statusHtml(state)
      : screen === 'loading' ? skeletonHtml()
        : dashboardHtml(state);
  if (screen === 'loading') return;
  view.addEventListener('click', onClick);
  view.addEventListener('keydown', onKey);
  const welcome = params && typeof params.get === 'function' ? params.get('welcome') : params && params.welcome;
  if (welcome) {
    toast(t('welcome_toast'), WELCOME_MS);
    // Once only: the address loses the query without a new route or history entry.
    history.replaceState(history.state, '', '#/home');
  }
}
