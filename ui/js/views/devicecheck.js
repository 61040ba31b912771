// The pre-class check of camera, microphone, speaker, internet and this
// computer. Everything runs here; nothing is recorded or uploaded. One result
// record per user is kept in the settings, and the check can end by joining
// the class it was opened for.
//
// The camera and microphone are never left on unseen: each capture run has its
// own number and drops what it obtained once a newer run (or leaving, or the
// page being hidden) has taken over.

import { isNative, invoke } from '../bridge.js';
import { esc, toast, isolate } from '../dom.js';
import { t } from '../i18n.js';
import { icon } from '../icons.js';
import { pickHtml, pickPartsHtml, showChoice } from '../pick.js';
import { store, go, saveSettings, parseHash, noteAcademyReach } from '../app.js';
import { classifySystem, deviceCheckRecord, deviceCheckUserId, loginKey, upsertDeviceCheck } from '../model.js';

const BARS = 14;
const KINDS = { camera: 'videoinput', mic: 'audioinput', speaker: 'audiooutput' };
// A device the system names no label for is called by its kind and number.
const LABEL = { camera: 'dc_camera', mic: 'dc_mic', speaker: 'dc_speaker' };

let stream = null;
let audioCtx = null;
let frame = 0;
let alive = false;
// Bumped by every capture start and every stop: an await that returns to an older number releases what it got.
let capRun = 0;
// Bumped by every render: network and system answers of an older page are dropped.
let pageRun = 0;
let page = null;
let last = blankResults();
let hooked = false;

function blankResults() {
  return { camera: null, mic: null, speaker: null, net: null, sys: null };
}

/** "10 GB", "7.9 GB": whole gigabytes from 10 GB up, else one decimal. */
export function ramText(mb) {
  const gb = (Number(mb) || 0) / 1024;
  return `${gb >= 10 ? Math.round(gb) : Math.round(gb * 10) / 10} GB`;
}

/** Free disk in GB from 1,024 MB up, else in MB; the word "free" follows the size, which
 *  keeps its own order inside an Urdu line. */
export function diskText(mb, free) {
  const n = Number(mb) || 0;
  return `${isolate(n >= 1024 ? `${Math.round(n / 1024)} GB` : `${n} MB`)} ${free}`;
}

/** The parts of the system line, in order; empty when nothing is known. Each part is a
 *  text of the page's language with its values isolated, so the line keeps the page's direction. */
export function sysParts(sys, tr = t) {
  const s = sys || {};
  const out = [];
  if (Number(s.cores) > 0) out.push(tr('dc_sys_cores', { n: s.cores }));
  if (Number(s.ramTotalMb) > 0) out.push(isolate(ramText(s.ramTotalMb)));
  if (typeof s.os === 'string' && s.os) out.push(isolate(s.os));
  if (s.hwAccel === true) out.push(tr('dc_sys_accel'));
  else if (s.hwAccel === false) out.push(tr('dc_sys_no_accel'));
  if (Number(s.diskFreeMb) > 0) out.push(diskText(s.diskFreeMb, tr('dc_sys_free')));
  return out;
}

function releaseStream(s) {
  if (!s) return;
  for (const tr of s.getTracks()) {
    try {
      tr.stop();
    } catch {
      // already ended
    }
  }
}

// Ends the capture and the meter; the page itself stays.
function stopCapture() {
  capRun++;
  alive = false;
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
  releaseStream(stream);
  stream = null;
  if (audioCtx) {
    const ctx = audioCtx;
    audioCtx = null;
    try {
      Promise.resolve(ctx.close()).catch(() => {});
    } catch {
      // a context that cannot close is dropped anyway
    }
  }
}

export function stopDeviceCheck() {
  stopCapture();
  page = null;
}

// A hidden window must not keep the camera on; coming back starts it again.
function hookPageEvents() {
  if (hooked) return;
  hooked = true;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') {
      if (stream || alive) stopCapture();
    } else if (page && page.view.isConnected && parseHash().path === '/device-check') {
      runCapture(page.view);
    }
  });
  window.addEventListener('pagehide', () => stopDeviceCheck());
}

// ---------- markup ----------

// Each state has its own mark as well as its colour: in some palettes good and bad are close in hue.
const CHIP = {
  wait: ['chip-mute', '<span class="spin" aria-hidden="true"></span>'],
  ok: ['chip-teal', icon('check', 14, 2.5)],
  warn: ['chip-amber', icon('alert', 14, 2.25)],
  bad: ['chip-rose', icon('x', 14, 2.5)],
};

function chipHtml(state, label) {
  const [cls, mark] = CHIP[state] || CHIP.wait;
  return `<span class="chip ${cls}" data-chip="${state}">${mark}<span>${esc(label)}</span></span>`;
}

function setChip(view, which, state, label) {
  const el = view.querySelector(`[data-state="${which}"]`);
  if (el) el.innerHTML = chipHtml(state, label);
}

function savedDevices() {
  const d = store.state && store.state.settings && store.state.settings.devices;
  return { camera: (d && d.camera) || '', mic: (d && d.mic) || '', speaker: (d && d.speaker) || '' };
}

function checkRow(which, ic, tone, title, control, chip = true) {
  const id = `dc-t-${which}`;
  return `<div class="check" data-row="${which}"><span class="tile tile-${tone}">${icon(ic, 18)}</span>` +
    `<div class="rt"><b id="${id}">${esc(t(title))}</b>${control(id)}</div>` +
    (chip ? `<span class="state" data-state="${which}" aria-live="polite">${chipHtml('wait', t('dc_checking'))}</span>` : '') + '</div>';
}

// A device's name is often longer than the row is wide, and in Urdu a closed list would cut a
// Latin name from its start: the choice is drawn whole (pick.js).
function selectHtml(kind) {
  return (id) => pickHtml(pickPartsHtml([t('dc_checking')]),
    `<select class="select" data-dev="${kind}" aria-labelledby="${id}"><option value="">${esc(t('dc_checking'))}</option></select>`);
}

function pageHtml(auto, join) {
  const s = store.state || {};
  const camOff = !!(s.settings && s.settings.joinCameraOff);
  const bars = Array.from({ length: BARS }, () => '<span></span>').join('');
  const offline = store.offline;
  const buttons = (join ? `<button type="button" class="btn btn-primary" data-dc="join"${offline ? ' disabled' : ''}>${icon('video', 16)}<span>${esc(t('dc_join'))}</span></button>` : '') +
    `<button type="button" class="btn ${join ? 'btn-line' : 'btn-primary'}" data-dc="done">${icon('check', 16)}<span>${esc(t('dc_done'))}</span></button>` +
    `<button type="button" class="btn btn-ghost" data-dc="skip"><span>${esc(t('dc_skip'))}</span></button>`;
  return `<div class="pg dc-page"><h1>${esc(t('dc_title'))}</h1><p class="lead muted">${esc(t(auto ? 'dc_auto_sub' : 'dc_sub'))}</p>` +
    '<div class="dc">' +
    '<section class="card dc-left">' +
    '<div class="preview"><video muted playsinline autoplay hidden></video>' +
    `<div class="ph">${icon('camera', 40)}<span>${esc(t('dc_checking'))}</span></div>` +
    `<span class="ovl chip chip-glass">${icon('lock', 14)}<span>${esc(t('s_this_device'))}</span></span></div>` +
    `<p class="small muted">${esc(t('dc_note'))}</p></section>` +
    '<section class="card dc-right">' +
    checkRow('camera', 'camera', 'primary', 'dc_camera', selectHtml('camera')) +
    checkRow('mic', 'mic', 'teal', 'dc_mic', (id) => selectHtml('mic')(id) +
      `<div class="meter" role="img" aria-label="${esc(t('dc_speak'))}">${bars}</div><small>${esc(t('dc_speak'))}</small>`) +
    checkRow('speaker', 'volume', 'amber', 'dc_speaker', (id) => `<div class="ctl">${selectHtml('speaker')(id)}` +
      `<button type="button" class="btn btn-line btn-sm" data-dc="speaker">${icon('play', 14)}<span>${esc(t('dc_test_speaker'))}</span></button></div>` +
      `<small data-speaker-note hidden>${esc(t('dc_speaker_sys'))}</small>`, false) +
    checkRow('net', 'wifi', 'primary', 'dc_net', () => `<div class="banner banner-amber" data-tip="net" hidden>${icon('alert', 16)}<span>${esc(t('dc_weak_tip'))}</span></div>`) +
    checkRow('sys', 'cpu', 'primary', 'dc_sys', () => `<small data-sys-line>${esc(t('dc_checking'))}</small>` +
      `<div class="banner banner-amber" data-tip="sys" hidden>${icon('alert', 16)}<span>${esc(t('dc_sys_weak'))}</span></div>`) +
    `<div class="check"><span class="tile tile-mute">${icon('video-off', 18)}</span><div class="rt"><b id="dc-t-camoff">${esc(t('dc_cam_off'))}</b></div>` +
    `<label class="switch"><input type="checkbox" data-dc-camoff aria-labelledby="dc-t-camoff"${camOff ? ' checked' : ''}></label></div>` +
    `<div class="btn-row dc-actions">${buttons}</div>` +
    '</section></div></div>';
}

// ---------- capture ----------

// `failed` (a text key) ends the camera and microphone lists when nothing could be captured:
// the lists then say why instead of offering devices the page may not use.
function fillLists(view, devices, failed = null) {
  const saved = savedDevices();
  let outputs = 0;
  for (const [which, kind] of Object.entries(KINDS)) {
    const sel = view.querySelector(`[data-dev="${which}"]`);
    const list = devices.filter((d) => d && d.kind === kind);
    if (which === 'speaker') outputs = list.length;
    if (!sel) continue;
    if (failed && which !== 'speaker') {
      sel.innerHTML = `<option value="">${esc(t(failed))}</option>`;
      sel.disabled = true;
      showChoice(sel);
      continue;
    }
    if (!list.length) {
      // Some engines never list speakers: the system's own output plays the sound then.
      const unlisted = which === 'speaker' && !canPickOutput();
      sel.innerHTML = `<option value="">${esc(t(unlisted ? 'dc_speaker_default' : 'dc_none'))}</option>`;
      sel.disabled = true;
      showChoice(sel);
      continue;
    }
    sel.disabled = false;
    sel.innerHTML = list.map((d, i) => {
      const label = d.label || `${t(LABEL[which])} ${i + 1}`;
      return `<option value="${esc(d.deviceId)}"${d.deviceId && d.deviceId === saved[which] ? ' selected' : ''}>${esc(label)}</option>`;
    }).join('');
    showChoice(sel);
  }
  const note = view.querySelector('[data-speaker-note]');
  const unlisted = outputs === 0 && !canPickOutput();
  if (note) note.hidden = !unlisted;
  last.speaker = outputs > 0 || unlisted;
}

function canPickOutput() {
  return typeof HTMLMediaElement !== 'undefined' && typeof HTMLMediaElement.prototype.setSinkId === 'function';
}

function startMeter(view, s) {
  const Ctx = window.AudioContext || window.webkitAudioContext;
  if (!Ctx) return;
  let analyser;
  try {
    audioCtx = new Ctx();
    analyser = audioCtx.createAnalyser();
    analyser.fftSize = 512;
    audioCtx.createMediaStreamSource(s).connect(analyser);
  } catch {
    return;
  }
  const bars = Array.from(view.querySelectorAll('.meter span'));
  const data = new Uint8Array(analyser.fftSize);
  const tick = () => {
    if (!alive) return;
    analyser.getByteTimeDomainData(data);
    let peak = 0;
    for (const v of data) peak = Math.max(peak, Math.abs(v - 128));
    const level = Math.min(1, peak / 64);
    bars.forEach((b, i) => {
      const lit = level * BARS > i;
      b.classList.toggle('on', lit);
      b.style.height = `${lit ? 30 + (i / BARS) * 70 : 30}%`;
    });
    frame = requestAnimationFrame(tick);
  };
  frame = requestAnimationFrame(tick);
}

const refused = (e) => !!e && (e.name === 'NotAllowedError' || e.name === 'SecurityError');

// Nothing was captured: every list still ends in a result, the preview says why, and the
// speaker line shows what plays the test sound.
async function endWithoutCapture(view, mine, md, why) {
  const ph = view.querySelector('.preview .ph span');
  if (ph) ph.textContent = t(why);
  let devices = [];
  try {
    if (md && typeof md.enumerateDevices === 'function') devices = await md.enumerateDevices();
  } catch {
    devices = [];
  }
  if (mine !== capRun) return;
  fillLists(view, Array.isArray(devices) ? devices : [], why);
}

async function runCapture(view) {
  stopCapture();
  const mine = ++capRun;
  alive = true;
  setChip(view, 'camera', 'wait', t('dc_checking'));
  setChip(view, 'mic', 'wait', t('dc_checking'));
  const md = navigator.mediaDevices;
  if (!md || typeof md.getUserMedia !== 'function') {
    last.camera = false;
    last.mic = false;
    setChip(view, 'camera', 'bad', t('dc_none'));
    setChip(view, 'mic', 'bad', t('dc_none'));
    await endWithoutCapture(view, mine, md, 'dc_none');
    return;
  }
  const saved = savedDevices();
  const want = (id) => (id ? { deviceId: { exact: id } } : true);
  let got = null;
  let firstErr = null;
  try {
    got = await md.getUserMedia({ video: want(saved.camera), audio: want(saved.mic) });
  } catch (e) {
    firstErr = e;
  }
  if (mine !== capRun) {
    releaseStream(got);
    return;
  }
  if (!got) {
    const tracks = [];
    for (const c of [{ video: true }, { audio: true }]) {
      let part = null;
      try {
        part = await md.getUserMedia(c);
      } catch {
        // one kind missing or refused: the other may still work
      }
      if (mine !== capRun) {
        releaseStream(part);
        tracks.forEach((tr) => tr.stop());
        return;
      }
      if (part) tracks.push(...part.getTracks());
    }
    if (!tracks.length) {
      last.camera = false;
      last.mic = false;
      const why = refused(firstErr) ? 'dc_blocked' : 'dc_none';
      setChip(view, 'camera', 'bad', t(why));
      setChip(view, 'mic', 'bad', t(why));
      await endWithoutCapture(view, mine, md, why);
      return;
    }
    got = new MediaStream(tracks);
  }
  stream = got;
  const hasVideo = got.getVideoTracks().length > 0;
  const hasAudio = got.getAudioTracks().length > 0;
  last.camera = hasVideo;
  last.mic = hasAudio;
  setChip(view, 'camera', hasVideo ? 'ok' : 'bad', t(hasVideo ? 'dc_ok' : 'dc_none'));
  setChip(view, 'mic', hasAudio ? 'ok' : 'bad', t(hasAudio ? 'dc_ok' : 'dc_none'));
  const video = view.querySelector('.preview video');
  if (hasVideo && video) {
    video.srcObject = got;
    video.hidden = false;
    const ph = view.querySelector('.preview .ph');
    if (ph) ph.hidden = true;
    Promise.resolve(video.play()).catch(() => {});
  }
  let devices = [];
  try {
    devices = await md.enumerateDevices();
  } catch {
    devices = [];
  }
  if (mine !== capRun) return;
  fillLists(view, Array.isArray(devices) ? devices : []);
  if (hasAudio) startMeter(view, got);
}

// ---------- network and system ----------

async function runNet(view, mine) {
  let res = null;
  try {
    res = await invoke('net_check');
  } catch {
    res = null;
  }
  if (mine !== pageRun) return;
  const quality = res && typeof res.quality === 'string' ? res.quality : 'offline';
  const [state, key] = { good: ['ok', 'dc_good'], fair: ['warn', 'dc_fair'], weak: ['bad', 'dc_weak'] }[quality] || ['bad', 'offline'];
  const ms = res ? Number(res.latencyMs) : 0;
  setChip(view, 'net', state, t(key) + (ms ? ` · ${isolate(`${ms} ms`)}` : ''));
  const tip = view.querySelector('[data-tip="net"]');
  if (tip) tip.hidden = !(quality === 'weak' || quality === 'fair');
  last.net = quality;
  // The line above and the top bar tell the same: whether the academy answered.
  noteAcademyReach(quality !== 'offline');
}

/** true: accelerated graphics; false: only a slow software context; null: no context at all. */
export function probeHwAccel() {
  try {
    const ctx = (type, opts) => document.createElement('canvas').getContext(type, opts);
    const strict = { failIfMajorPerformanceCaveat: true };
    if (ctx('webgl2', strict) || ctx('webgl', strict)) return true;
    if (ctx('webgl2') || ctx('webgl')) return false;
    return null;
  } catch {
    return null;
  }
}

async function runSys(view, mine) {
  const probe = probeHwAccel();
  let res = {};
  try {
    res = (await invoke('sys_check', { hwAccel: probe })) || {};
  } catch {
    res = {};
  }
  if (mine !== pageRun) return;
  const hwAccel = typeof res.hwAccel === 'boolean' ? res.hwAccel : probe;
  const sys = { ...res, hwAccel };
  const quality = classifySystem({ cores: sys.cores, ramTotalMb: sys.ramTotalMb, diskFreeMb: sys.diskFreeMb, hwAccel: sys.hwAccel });
  sys.quality = quality;
  sys.lowPerf = quality === 'weak';
  last.sys = sys;
  const parts = sysParts(sys);
  const line = view.querySelector('[data-sys-line]');
  if (line) line.textContent = parts.length ? parts.join(' · ') : t('dc_checking');
  const [state, key] = { good: ['ok', 'dc_good'], ok: ['warn', 'dc_sys_ok'] }[quality] || ['bad', 'dc_weak'];
  setChip(view, 'sys', state, t(key));
  const tip = view.querySelector('[data-tip="sys"]');
  if (tip) tip.hidden = quality !== 'weak';
}

// ---------- the stored record ----------

const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

/** The record this run leaves for the user: completed, or skipped (counted only for an automatic check). */
export function buildRecord(state, prev, results, { completed, auto, devices, now }) {
  const p = prev || {};
  const sys = results.sys || {};
  const rec = {
    userId: deviceCheckUserId(state),
    checkedAt: completed ? now : p.checkedAt ?? null,
    skipCount: num(p.skipCount),
    promptedFor: typeof p.promptedFor === 'string' ? p.promptedFor : '',
    done: completed || !!p.done,
    camera: devices.camera || p.camera || '',
    mic: devices.mic || p.mic || '',
    speaker: devices.speaker || p.speaker || '',
    cameraOk: completed ? results.camera === true : !!p.cameraOk,
    micOk: completed ? results.mic === true : !!p.micOk,
    speakerOk: completed ? results.speaker === true : !!p.speakerOk,
    netOk: completed ? results.net === 'good' || results.net === 'fair' : !!p.netOk,
    sysQuality: completed ? sys.quality || p.sysQuality || '' : p.sysQuality || '',
    sysCores: completed ? num(sys.cores) : num(p.sysCores),
    sysRamMb: completed ? num(sys.ramTotalMb) : num(p.sysRamMb),
    sysCpu: completed ? String(sys.cpu ?? '') : String(p.sysCpu ?? ''),
    sysOs: completed ? String(sys.os ?? '') : String(p.sysOs ?? ''),
    sysDiskFreeMb: completed ? num(sys.diskFreeMb) : num(p.sysDiskFreeMb),
    sysHwAccel: completed ? (typeof sys.hwAccel === 'boolean' ? sys.hwAccel : null) : typeof p.sysHwAccel === 'boolean' ? p.sysHwAccel : null,
    lowPerf: completed ? !!sys.lowPerf : !!p.lowPerf,
  };
  if (completed) {
    rec.promptedFor = loginKey(state);
  } else if (auto && !p.done) {
    rec.skipCount = Math.min(2, num(p.skipCount) + 1);
    rec.promptedFor = loginKey(state);
  }
  return rec;
}

async function saveRecord(completed) {
  const s = store.state;
  const rec = buildRecord(s, deviceCheckRecord(s), last, {
    completed, auto: !!(page && page.auto), devices: savedDevices(), now: new Date().toISOString(),
  });
  s.avChanged = [];
  await saveSettings((base) => upsertDeviceCheck(base, rec));
}

async function finish(kind) {
  const join = page ? page.join : '';
  try {
    await saveRecord(kind !== 'skip');
  } catch {
    toast(t('err_generic'));
    return;
  }
  stopDeviceCheck();
  if (kind !== 'join') {
    go('/home');
    return;
  }
  const s = store.state || {};
  if (s.demo || !isNative) {
    toast(t('demo_strip'));
    go('/home');
    return;
  }
  invoke('join_class', { url: join, camera: !(s.settings && s.settings.joinCameraOff) }).catch(() => {});
}

async function testSpeaker() {
  let url = null;
  try {
    const res = await fetch('sounds/reminder.flac');
    if (!res.ok) throw new Error(String(res.status));
    url = URL.createObjectURL(await res.blob());
    const audio = new Audio(url);
    const id = savedDevices().speaker;
    if (id && typeof audio.setSinkId === 'function') {
      try {
        await audio.setSinkId(id);
      } catch {
        // the default output plays it instead
      }
    }
    const done = () => URL.revokeObjectURL(url);
    audio.addEventListener('ended', done, { once: true });
    audio.addEventListener('error', done, { once: true });
    await audio.play();
  } catch {
    if (url) URL.revokeObjectURL(url);
    toast(t('err_generic'));
  }
}

function bind(view) {
  view.onclick = (e) => {
    const hit = e.target instanceof Element ? e.target.closest('[data-dc]') : null;
    if (!hit || hit.disabled) return;
    const act = hit.dataset.dc;
    if (act === 'speaker') testSpeaker();
    else finish(act);
  };
  view.onchange = (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    if (el.matches('[data-dc-camoff]')) {
      saveSettings({ joinCameraOff: el.checked }).catch(() => {});
      return;
    }
    const which = el.dataset.dev;
    if (!which) return;
    showChoice(el);
    const value = el.value;
    const saved = saveSettings((s) => ({ devices: { ...(s.devices || {}), [which]: value } }));
    if (which === 'camera' || which === 'mic') {
      // The new choice must be stored before the capture asks for it.
      saved.catch(() => {}).finally(() => {
        if (page && page.view === view && view.isConnected) runCapture(view);
      });
    } else {
      saved.catch(() => {});
    }
  };
}

export function renderDeviceCheck(view, params = {}) {
  stopDeviceCheck();
  hookPageEvents();
  const p = params || {};
  const auto = p.auto === '1' || p.reason === 'first';
  const join = typeof p.join === 'string' ? p.join : '';
  last = blankResults();
  const mine = ++pageRun;
  page = { view, auto, join };
  view.innerHTML = pageHtml(auto, join);
  bind(view);
  setChip(view, 'net', 'wait', t('dc_checking'));
  setChip(view, 'sys', 'wait', t('dc_checking'));
  runCapture(view);
  runNet(view, mine);
  runSys(view, mine);
}
