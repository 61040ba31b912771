// The settings of this computer in twelve sections. Everything here is the local
// Settings record, except the profile and the device list, which go to the
// academy through web panels and commands.

import { isNative, invoke } from '../bridge.js';
import { esc, bdi, toast, isolate, confirmModal } from '../dom.js';
import { t, getLang, errorText, folderText } from '../i18n.js';
import { icon } from '../icons.js';
import { store, go, render, saveSettings, openPanel, whenReleased } from '../app.js';
import { featureOn, deviceCheckRecord, relTime, fmtDate, fmtClockOfDay, fmtClockSpan, styleOf, PROFILE_PATH } from '../model.js';

const SECTIONS = [
  ['profile', 'user', 's_profile'],
  ['language', 'globe', 's_language'],
  ['appearance', 'sun', 's_appearance'],
  ['notifications', 'bell', 's_notifications'],
  ['calls', 'phone', 's_calls'],
  ['av', 'camera', 's_av'],
  ['data', 'wifi', 's_data'],
  ['calendar', 'calendar', 's_calendar'],
  ['privacy', 'shield-check', 's_privacy'],
  ['devices', 'laptop', 's_devices'],
  ['startup', 'power', 's_startup'],
  ['about', 'info', 's_about'],
];
const TONES = [['ringtone', 'tone_ql'], ['ring-soft', 'tone_soft'], ['ring-calm', 'tone_calm']];
const SAVED_MS = 1200;

/** The section a route segment names; anything else is the notifications section. */
export function sectionOf(sec) {
  return SECTIONS.some(([id]) => id === sec) ? sec : 'notifications';
}

/** The 48 half-hour times of a day, "00:00" … "23:30". */
export const HALF_HOURS = Object.freeze(Array.from({ length: 48 }, (_, i) => `${String(Math.floor(i / 2)).padStart(2, '0')}:${i % 2 ? '30' : '00'}`));

// ---------- the ringtone preview (lives across redraws until it ends or is stopped) ----------

let preview = null;

export function stopTonePreview() {
  if (!preview) return;
  try {
    preview.audio.pause();
  } catch {
    // already gone
  }
  if (preview.url) URL.revokeObjectURL(preview.url);
  preview = null;
}

// The program's own scheme cannot feed a media element directly: the sound is
// fetched and played from a blob address.
async function playTone(name, volume) {
  const mine = { audio: new Audio(), url: null };
  preview = mine;
  render();
  try {
    const res = await fetch(`sounds/${name}.flac`);
    if (!res.ok) throw new Error(String(res.status));
    mine.url = URL.createObjectURL(await res.blob());
    if (preview !== mine) {
      URL.revokeObjectURL(mine.url);
      return;
    }
    mine.audio.src = mine.url;
    mine.audio.volume = Math.min(1, Math.max(0, volume / 100));
    mine.audio.onended = () => {
      if (preview === mine) {
        stopTonePreview();
        render();
      }
    };
    await mine.audio.play();
  } catch {
    if (preview === mine) {
      stopTonePreview();
      render();
    }
  }
}

// ---------- saving ----------

async function patch(p) {
  await saveSettings(p);
  toast(t('saved'), SAVED_MS);
  render();
}

// ---------- markup helpers ----------

let seq = 0;

function row(ic, title, sub, control, { tone = 'primary', cls = '', id } = {}) {
  const tid = id || `s-row-${++seq}`;
  return `<div class="row${cls ? ' ' + cls : ''}"><span class="tile tile-${tone}">${icon(ic, 18)}</span>` +
    `<div class="rt"><b id="${tid}">${esc(title)}</b>${sub ? `<small>${sub}</small>` : ''}</div>${control ? `<div class="rc">${control}</div>` : ''}</div>`;
}

// A row whose control is a switch labelled by the row's title.
function switchRow(ic, title, sub, key, on, opts = {}) {
  const id = `s-row-${++seq}`;
  const control = `<label class="switch"><input type="checkbox" data-set="${esc(key)}" aria-labelledby="${id}"${on ? ' checked' : ''}></label>`;
  return row(ic, t(title), sub ? esc(t(sub)) : '', control, { ...opts, id });
}

function seg(key, label, options, value) {
  return `<div class="seg" role="group" aria-label="${esc(label)}">` +
    options.map(([v, text, attrs = '']) => `<button type="button" data-seg="${esc(key)}" data-val="${esc(v)}" aria-pressed="${v === value}"${attrs}>${text}</button>`).join('') +
    '</div>';
}

function btn(cls, attrs, label, ic) {
  return `<button type="button" class="btn ${cls}" ${attrs}>${ic ? icon(ic, 16) : ''}<span>${esc(label)}</span></button>`;
}

// The zone of this computer's clock, which the native side reads quiet hours by.
function computerZone() {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

function panel(title, desc, rows, cls = '') {
  return `<section class="card spanel${cls ? ' ' + cls : ''}"><h2>${esc(title)}</h2>${desc ? `<p class="desc">${esc(desc)}</p>` : ''}${rows}</section>`;
}

// "Just now", "n min ago", or from an hour on the long date.
function whenText(iso) {
  if (!iso) return '';
  const rel = relTime(iso, store.now(), t);
  return rel === null ? fmtDate(iso, store.tz, getLang()) : rel;
}

function timeSelect(label, value, which, disabled) {
  const onGrid = HALF_HOURS.includes(value);
  const lang = getLang();
  // A stored time off the grid is shown as it is, but is not one of the choices.
  const extra = !onGrid && value ? `<option value="${esc(value)}" selected hidden>${esc(fmtClockOfDay(value, lang))}</option>` : '';
  return `<select class="select tnum" data-quiet="${which}" aria-label="${esc(label)}"${disabled ? ' disabled tabindex="-1"' : ''}>${extra}` +
    HALF_HOURS.map((h) => `<option value="${h}"${h === value ? ' selected' : ''}>${esc(fmtClockOfDay(h, lang))}</option>`).join('') + '</select>';
}

const isOffice = (kind) => kind === 'admin' || kind === 'staff';

function roleText(kind) {
  if (kind === 'none') return t('not_connected');
  if (kind === 'admin') return t('role_admin');
  if (kind === 'staff') return t('role_staff');
  return t('role_' + kind);
}

// ---------- sections ----------

const SECTION_HTML = {
  profile(s) {
    const feed = store.feed;
    const kind = store.kind;
    const name = (feed && feed.user && feed.user.display_name) || t('not_connected');
    const academy = (feed && feed.academy && feed.academy.name) || (s.device && s.device.academy) || '';
    const kv = `<dl class="kv"><dt>${esc(t('s_name'))}</dt><dd dir="auto">${esc(name)}</dd>` +
      `<dt>${esc(t('s_role'))}</dt><dd>${esc(roleText(kind))}</dd>` +
      `<dt>${esc(t('s_academy'))}</dt><dd dir="auto">${esc(academy)}</dd></dl>`;
    const path = PROFILE_PATH[kind] || '/account/sessions';
    return panel(t('s_profile'), '', kv) +
      panel(t('s_edit_profile'), t('s_edit_profile_sub'), row('user', t('s_edit_profile'), '', btn('btn-line btn-sm', `data-open="${esc(path)}"`, t('c_open'), 'external')));
  },

  language(s) {
    const lang = s.settings.lang === 'ur' ? 'ur' : 'en';
    const control = seg('lang', t('s_lang'), [['en', 'English', ' lang="en" dir="ltr"'], ['ur', 'اردو', ' lang="ur" dir="rtl"']], lang);
    return panel(t('s_language'), '',
      row('globe', t('s_lang'), esc(t('s_lang_sub')), control) +
      row('clock', t('s_time'), esc(t('s_time_sub', { tz: store.tz })), ''));
  },

  appearance(s) {
    const st = s.settings;
    const style = styleOf(st);
    const styleSeg = seg('style', t('s_style'), [['soft', esc(t('style_soft'))], ['classic', esc(t('style_classic'))]], style);
    const theme = ['light', 'dark', 'system'].includes(st.theme) ? st.theme : 'system';
    const themeSeg = seg('theme', t('s_theme'), [['light', esc(t('light'))], ['dark', esc(t('dark'))], ['system', esc(t('system'))]], theme);
    return panel(t('s_appearance'), '',
      row('palette', t('s_style'), esc(t(style === 'classic' ? 'style_classic_sub' : 'style_soft_sub')), styleSeg) +
      row('sun', t('s_theme'), '', themeSeg) +
      switchRow('sparkle', 's_motion', 's_motion_sub', 'reduceMotion', !!st.reduceMotion)) +
      panel(t('s_a11y'), '', row('keyboard', t('help_shortcuts'), esc(t('s_a11y_sub')), btn('btn-line btn-sm', 'data-go="/help"', t('help_title'), 'help')));
  },

  notifications(s) {
    const n = s.settings.notify || {};
    const q = s.settings.quiet || {};
    let rows = switchRow('video', 's_classcall', 's_classcall_sub', 'notify.classCall', n.classCall !== false) +
      switchRow('clock', 's_reminder', 's_reminder_sub', 'notify.reminder', n.reminder !== false) +
      switchRow('phone', 's_callsn', 's_callsn_sub', 'notify.calls', n.calls !== false) +
      switchRow('megaphone', 's_ann', 's_ann_sub', 'notify.announcements', n.announcements !== false);
    if (isOffice(store.kind)) rows += switchRow('shield', 's_alerts', 's_alerts_sub', 'notify.alerts', n.alerts !== false);
    const start = typeof q.start === 'string' ? q.start : '';
    const end = typeof q.end === 'string' ? q.end : '';
    const on = !!q.enabled;
    // In the clock every other time is written in ("رات 10:00 تا صبح 7:00 بجے" in Urdu).
    const span = esc(fmtClockSpan(start, end, getLang()));
    const id = `s-row-${++seq}`;
    const quietSwitch = `<label class="switch"><input type="checkbox" data-set="quiet.enabled" aria-labelledby="${id}"${on ? ' checked' : ''}></label>`;
    const times = `<div class="row quiet-times${on ? '' : ' dim'}"${on ? '' : ' aria-disabled="true"'}>` +
      `${timeSelect(t('s_quiet_start'), start, 'start', !on)}<span>${esc(t('to'))}</span>${timeSelect(t('s_quiet_end'), end, 'end', !on)}</div>`;
    // Every other time on screen is the academy's; quiet hours are kept by this computer's clock,
    // so the panel names that clock.
    const clock = t('s_quiet_clock', { tz: computerZone() });
    return panel(t('s_notifications'), '', rows) +
      panel(t('s_quiet'), `${t('s_quiet_sub')} ${clock}`, row('moon', t('s_quiet'), span, quietSwitch, { id }) + times);
  },

  calls(s) {
    const st = s.settings;
    const tone = TONES.some(([v]) => v === st.ringtone) ? st.ringtone : 'ringtone';
    const volume = Number.isFinite(Number(st.ringVolume)) ? Number(st.ringVolume) : 85;
    const list = `<select class="select" data-set="ringtone" aria-label="${esc(t('s_ringtone'))}">` +
      TONES.map(([v, k]) => `<option value="${v}"${v === tone ? ' selected' : ''}>${esc(t(k))}</option>`).join('') + '</select>';
    const play = preview
      ? btn('btn-line btn-sm', 'data-tone="stop"', t('stop'), 'stop')
      : btn('btn-line btn-sm', 'data-tone="play"', t('preview'), 'play');
    const slider = `<input type="range" min="10" max="100" step="5" value="${volume}" data-set="ringVolume" aria-label="${esc(t('s_volume'))}">`;
    let tests = btn('btn-line', 'data-test="class"', t('test_class'), 'video') + btn('btn-line', 'data-test="admin_call"', t('test_call'), 'phone');
    if (isOffice(store.kind)) tests += btn('btn-line', 'data-test="alert"', t('test_alert'), 'alert');
    return panel(t('s_calls'), '',
      row('music', t('s_ringtone'), esc(t('s_ringtone_sub')), `<div class="ctl">${list}${play}</div>`) +
      row('volume', t('s_volume'), `<span class="tnum">${volume}%</span>`, slider) +
      switchRow('refresh', 's_again', 's_again_sub', 'ringAgainLive', st.ringAgainLive !== false)) +
      panel(t('s_test'), t('s_test_sub'), `<div class="btn-row">${tests}</div>`);
  },

  av(s) {
    const st = s.settings;
    const rec = deviceCheckRecord(s);
    const when = rec && rec.checkedAt ? whenText(rec.checkedAt) : '';
    return panel(t('s_av'), '',
      switchRow('camera-off', 's_cam_off', '', 'joinCameraOff', !!st.joinCameraOff) +
      switchRow('mic-off', 's_mic_muted', '', 'joinMicMuted', !!st.joinMicMuted) +
      row('sliders', t('s_run_check'), esc(when ? t('s_last_checked', { when }) : t('s_never_checked')), btn('btn-line btn-sm', 'data-go="/device-check"', t('s_run_check'), 'sliders')));
  },

  data(s) {
    const v = ['auto', 'always', 'off'].includes(s.settings.lowBandwidth) ? s.settings.lowBandwidth : 'auto';
    return panel(t('s_data'), '', row('wifi', t('s_lowbw'), esc(t('s_lowbw_sub')),
      seg('lowBandwidth', t('s_lowbw'), [['auto', esc(t('auto'))], ['always', esc(t('always'))], ['off', esc(t('off'))]], v)));
  },

  calendar() {
    return panel(t('s_calendar'), '', row('calendar', t('s_cal_export'), esc(t('s_cal_sub')), btn('btn-primary btn-sm', 'data-cal="1"', t('s_cal_export'), 'download')));
  },

  privacy(s) {
    // This desktop cannot keep other programs from capturing the window; the
    // small line says so, and the switch only keeps the choice.
    return panel(t('s_privacy'), '', switchRow('shield-check', 's_capture', 's_capture_sub', 'captureProtection', !!s.captureOn));
  },

  devices(s) {
    const linked = !!(s.paired || s.demo);
    let first;
    if (linked) {
      const dev = s.device || {};
      const since = dev.pairedAt ? whenText(dev.pairedAt) : '';
      // The chip marks the computer's own name as this one; without a name (the example) the
      // row's name says it already, once.
      const chip = dev.name ? `<span class="chip chip-teal">${esc(t('this_device'))}</span>` : '';
      first = `<div class="device"><span class="tile tile-teal">${icon('laptop', 18)}</span><div class="rt"><b dir="auto">${esc(dev.name || t('this_device'))}</b>` +
        `${since ? `<small>${esc(t('s_paired_since', { when: since }))}</small>` : ''}</div>${chip}</div>`;
    } else {
      first = `<div class="device"><span class="tile tile-mute">${icon('laptop', 18)}</span><div class="rt"><b>${esc(t('not_connected'))}</b>` +
        `<small>${esc(t('not_connected_strip'))}</small></div>${btn('btn-primary btn-sm', 'data-act="connect"', t('connect_now'), 'laptop')}</div>`;
    }
    let html = panel(t('s_devices'), '', first +
      row('external', t('s_manage_devices'), esc(t('s_manage_devices_sub')), btn('btn-line btn-sm', 'data-open="/account/sessions"', t('c_open'), 'external')));
    if (linked && featureOn(store.feed, s.settings, 'devices_api')) {
      html += panel(t('s_sessions'), t('s_sessions_sub'), '<div class="dev-list" aria-busy="true"><span class="sk sk-line"></span></div>');
    }
    if (linked) {
      html += panel(t('s_signout'), '', row('logout', t('s_signout_device'), esc(t('s_signout_sub')), btn('btn-danger-line btn-sm', 'data-signout="1"', t('s_signout'), 'logout'), { tone: 'rose' }));
    }
    return html;
  },

  startup(s) {
    // Without a tray host the program cannot wait in a tray: closing the window ends it.
    if (s.tray === false) {
      return panel(t('s_startup'), '',
        switchRow('power', 's_autostart', 's_autostart_sub_no_tray', 'autostart', !!s.autostart) +
        `<p class="note">${icon('info', 16)}<span>${esc(t('no_tray_note'))}</span></p>`);
    }
    return panel(t('s_startup'), '',
      switchRow('power', 's_autostart', 's_autostart_sub', 'autostart', !!s.autostart) +
      switchRow('bell', 's_keep_tray', 's_keep_tray_sub', 'keepInTray', s.settings.keepInTray !== false));
  },

  about(s) {
    const platform = s.platform === 'windows' ? 'Windows' : s.platform === 'linux' ? 'Linux' : (s.platform || '');
    const version = `${esc(t('s_version_pilot', { v: s.version || '' }))} · ${bdi(platform)}`;
    const up = s.update && typeof s.update === 'object' ? s.update : {};
    const status = up.status || 'idle';
    let upLine = esc(t('up_st_' + status, { v: up.version || '' }));
    if (up.checkedAt && status !== 'idle' && status !== 'off') upLine += ` · ${esc(t('up_checked', { when: whenText(up.checkedAt) }))}`;
    const upControl = status === 'ready' && !up.busy
      ? btn('btn-primary btn-sm', 'data-act="up-restart"', t('up_restart'), 'refresh')
      : `<button type="button" class="btn btn-line btn-sm" data-upcheck="1"${status === 'checking' || status === 'downloading' || status === 'off' ? ' disabled' : ''}>${icon('refresh', 16)}<span>${esc(t('check_updates'))}</span></button>`;
    let pilot = btn('btn-line', 'data-test="class"', t('test_class'), 'video') + btn('btn-line', 'data-test="admin_call"', t('test_call'), 'phone') +
      btn('btn-line', 'data-test="alert"', t('test_alert'), 'alert') + btn('btn-line', 'data-test="emergency"', t('test_emergency'), 'megaphone');
    if (!s.paired) pilot += btn('btn-line', 'data-go="/signin"', t('s_preview_data'), 'flask');
    return panel(t('s_about'), '',
      row('info', t('s_version'), version, btn('btn-ghost btn-sm', 'data-open="/terms"', t('s_terms'))) +
      row('download', t('s_updates'), upLine, upControl) +
      row('file-text', t('s_reports'), esc(t('s_reports_sub')), btn('btn-line btn-sm', 'data-go="/help?report=1"', t('s_open_report'), 'file-text'))) +
      panel(t('s_pilot'), t('s_pilot_sub'), `<div class="btn-row">${pilot}</div>`);
  },
};

// ---------- the device list ----------

function deviceCard(d) {
  const mobile = d.platform === 'android' || d.platform === 'ios';
  const small = [];
  if (d.app_version) small.push(bdi(`v${d.app_version}`));
  small.push(esc(t('s_last_seen', { when: whenText(d.last_seen_at) })));
  const end = d.current
    ? `<span class="chip chip-teal">${esc(t('s_current'))}</span>`
    : btn('btn-danger-line btn-sm', `data-revoke="${esc(d.id)}" data-name="${esc(d.name || '')}"`, t('s_revoke'));
  return `<div class="device" data-dev="${esc(d.id)}"><span class="tile tile-${d.current ? 'teal' : 'primary'}">${icon(mobile ? 'phone-dev' : 'laptop', 18)}</span>` +
    `<div class="rt"><b dir="auto">${esc(d.name || '')}</b><small>${small.join(' · ')}</small></div>${end}</div>`;
}

async function loadDevices(view) {
  const box = view.querySelector('.dev-list');
  if (!box) return;
  let answer = null;
  try {
    answer = await invoke('devices_list');
  } catch {
    answer = null;
  }
  const list = answer && Array.isArray(answer.devices) ? answer.devices.filter((d) => d && typeof d === 'object') : [];
  // The list grows its panel and moves the sign-out button below it: never under a press.
  whenReleased(() => {
    if (!box.isConnected) return;
    box.removeAttribute('aria-busy');
    box.innerHTML = list.length ? list.map(deviceCard).join('') : `<p class="muted">${esc(t('s_devices_web'))}</p>`;
  });
}

async function revoke(el) {
  const name = el.dataset.name || '';
  const ok = await confirmModal({ title: t('s_revoke'), body: t('s_revoke_q', { name }), ok: t('s_revoke'), cancel: t('cancel'), danger: true });
  if (!ok) return;
  try {
    const res = await invoke('devices_revoke', { id: el.dataset.revoke });
    if (res !== true) throw 'server';
    toast(t('s_revoked'));
    const card = el.closest('.device');
    if (card) {
      // The keyboard focus moves to the next device's button (or the one before), else the list.
      const list = card.parentElement;
      const buttons = [...list.querySelectorAll('[data-revoke]')];
      const i = buttons.indexOf(el);
      card.remove();
      const next = buttons[i + 1] || buttons[i - 1];
      if (next) next.focus();
      else {
        list.tabIndex = -1;
        list.focus();
      }
    }
  } catch (e) {
    toast(errorText(e));
  }
}

// ---------- actions ----------

async function setAutostart(on) {
  try {
    const res = await invoke('set_autostart', { on });
    if (store.state) store.state.autostart = !!res;
    toast(t('saved'), SAVED_MS);
  } catch (e) {
    toast(errorText(e));
  }
  render();
}

async function checkUpdates(button) {
  button.disabled = true;
  try {
    const up = await invoke('update_check');
    if (store.state) store.state.update = up;
    toast(t('up_st_' + ((up && up.status) || 'idle'), { v: (up && up.version) || '' }));
  } catch {
    toast(t('up_st_error'));
  }
  render();
}

async function exportCalendar() {
  if (!isNative) {
    toast(`${t('example')}: ${isolate('Quillora-schedule.ics')}`);
    return;
  }
  try {
    const res = await invoke('export_calendar');
    toast(t('s_cal_done', { n: res && Number.isFinite(res.events) ? res.events : 0, folder: folderText(res && res.folder) }));
  } catch (e) {
    toast(errorText(e), 6000);
  }
}

// Each test ring by the name its button shows.
const TEST_RING_NAMES = Object.freeze({ class: 'test_class', admin_call: 'test_call', alert: 'test_alert', emergency: 'test_emergency' });

function testRing(kind) {
  if (!isNative) {
    if (Object.hasOwn(TEST_RING_NAMES, kind)) toast(`${t('example')}: ${t(TEST_RING_NAMES[kind])}`);
    return;
  }
  invoke('test_ring', { kind, delaySec: 0 });
}

async function signOut() {
  const ok = await confirmModal({ title: t('confirm_signout_t'), body: t('confirm_signout_b'), ok: t('s_signout'), cancel: t('cancel'), danger: true });
  if (!ok) return;
  if (store.state && store.state.demo) {
    store.state = await invoke('set_demo', { role: null });
    go('/signin');
  } else {
    store.state = await invoke('sign_out_device');
    go('/signin?signedout=1');
  }
}

function onClick(e) {
  const el = e.target instanceof Element ? e.target : null;
  if (!el) return;
  const pick = (sel) => el.closest(sel);
  let hit;
  if ((hit = pick('[data-go]'))) go(hit.dataset.go);
  else if ((hit = pick('[data-open]'))) openPanel(hit.dataset.open);
  else if ((hit = pick('[data-seg]'))) {
    if (hit.getAttribute('aria-pressed') !== 'true') patch({ [hit.dataset.seg]: hit.dataset.val });
  } else if ((hit = pick('[data-tone]'))) {
    if (preview) {
      stopTonePreview();
      render();
    } else {
      const st = store.state.settings;
      playTone(TONES.some(([v]) => v === st.ringtone) ? st.ringtone : 'ringtone', Number(st.ringVolume) || 85);
    }
  } else if ((hit = pick('[data-test]'))) testRing(hit.dataset.test);
  else if ((hit = pick('[data-upcheck]'))) checkUpdates(hit);
  else if ((hit = pick('[data-cal]'))) exportCalendar();
  else if ((hit = pick('[data-revoke]'))) revoke(hit);
  else if ((hit = pick('[data-signout]'))) signOut();
}

function onChange(e) {
  const el = e.target instanceof Element ? e.target : null;
  if (!el) return;
  if (el.dataset.quiet) {
    const which = el.dataset.quiet === 'end' ? 'end' : 'start';
    patch((s) => ({ quiet: { ...(s.quiet || {}), [which]: el.value } }));
    return;
  }
  const key = el.dataset.set;
  if (!key) return;
  const value = el.type === 'checkbox' ? el.checked : el.type === 'range' ? Number(el.value) : el.value;
  if (key === 'autostart') {
    setAutostart(value);
    return;
  }
  const dot = key.indexOf('.');
  if (dot > 0) {
    const group = key.slice(0, dot);
    const member = key.slice(dot + 1);
    patch((s) => ({ [group]: { ...(s[group] || {}), [member]: value } }));
  } else {
    patch({ [key]: value });
  }
}

export function renderSettings(view, sec) {
  const s = store.state;
  if (!s || !s.settings) return;
  const id = sectionOf(sec);
  seq = 0;
  const menu = SECTIONS.map(([sid, ic, title], i) => (i === 9 ? '<li class="sep" aria-hidden="true"></li>' : '') +
    `<li><button type="button" class="snav-item" data-go="/settings/${sid}"${sid === id ? ' aria-current="page"' : ''}>${icon(ic, 18)}<span>${esc(t(title))}</span></button></li>`).join('');
  view.innerHTML = `<div class="settings-page"><h1>${esc(t('s_title'))}</h1><p class="lead muted">${esc(t('s_sub'))}</p>` +
    `<div class="settings"><nav class="card snav" aria-label="${esc(t('s_title'))}"><ul>${menu}</ul></nav>` +
    `<div class="spanels" data-sec="${id}">${SECTION_HTML[id](s)}</div></div></div>`;
  view.addEventListener('click', onClick);
  view.addEventListener('change', onChange);
  if (id === 'devices') loadDevices(view);
}
