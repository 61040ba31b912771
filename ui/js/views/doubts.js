// Doubts: a question to a teacher about one class, with a photo shrunk on this
// computer and a short voice note, and the list of the user's doubts with the
// replies. Parents read their children's threads and may ask for a child.
//
// The draft outlives the page; the camera, the recorder and preview addresses
// do not. Every capture start has its own number, and what an await brings back
// for an older number (the user left, or pressed again) is released at once.

import { isNative, invoke } from '../bridge.js';
import { esc, bdi, toast, announce, toB64, isolate } from '../dom.js';
import { t, getLang } from '../i18n.js';
import { icon } from '../icons.js';
import { pickHtml, pickPartsHtml, showChoice } from '../pick.js';
import { store } from '../app.js';
import {
  DOUBT_TEXT_MAX, DOUBT_PHOTO_MAX, DOUBT_PHOTO_TARGET, DOUBT_VOICE_MAX, DOUBT_VOICE_MAX_MS,
  featureOn, doubtTargetsFor, compressionSteps, doubtProblem, doubtErrorMessage, doubtTone,
  children, firstName, fmtBytes, fmtDate, fmtTime,
} from '../model.js';

const VOICE_STOP_MS = DOUBT_VOICE_MAX_MS - 500;

const draft = { session: '', text: '', photo: null, voice: null, voiceMs: 0, idem: '' };

let camera = null;
let mic = null;
let recorder = null;
let timer = 0;
let urls = [];
// Bumped by every stop: a capture that resolves for an older number is let go.
let run = 0;
// Bumped by every list load: only the newest answer is drawn.
let listRun = 0;
let view = null;
// The classes the form offers, by key: the box that shows the choice is drawn from them.
let shownTargets = new Map();
const bound = new WeakSet();

/** The draft as it stands (read by tests and by a later render). */
export function draftState() {
  return { ...draft };
}

function release(s) {
  if (s) for (const tr of s.getTracks()) tr.stop();
}

export function stopDoubts() {
  run++;
  release(camera);
  camera = null;
  if (recorder && recorder.state !== 'inactive') {
    try {
      recorder.stop();
    } catch {
      // already stopping
    }
  }
  recorder = null;
  release(mic);
  mic = null;
  if (timer) clearInterval(timer);
  timer = 0;
  for (const u of urls) URL.revokeObjectURL(u);
  urls = [];
}

function previewUrl(blob) {
  const u = URL.createObjectURL(blob);
  urls.push(u);
  return u;
}

const errText = (e) => (e instanceof Error ? e.message : String(e ?? ''));

function messageOf(code) {
  const { key, vars } = doubtErrorMessage(code);
  return t(key, vars);
}

function showError(code) {
  const el = view && view.querySelector('[data-d-error]');
  if (!el) return;
  if (!code) {
    el.hidden = true;
    el.querySelector('span').textContent = '';
    return;
  }
  el.querySelector('span').textContent = messageOf(code);
  el.hidden = false;
}

// ---------- the photo ----------

function canvasBlob(canvas, q) {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((b) => resolve(b), 'image/jpeg', q);
    } catch {
      resolve(null);
    }
  });
}

/** A JPEG of at most 307,200 bytes if one step reaches it, else the smallest up to 512,000; null otherwise. */
export async function compressImage(src, w, h) {
  const base = Math.min(1, 1600 / Math.max(w, h, 1));
  let smallest = null;
  for (const { scale, q } of compressionSteps()) {
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(w * base * scale));
    canvas.height = Math.max(1, Math.round(h * base * scale));
    const ctx = canvas.getContext('2d');
    if (!ctx) continue;
    ctx.drawImage(src, 0, 0, canvas.width, canvas.height);
    const blob = await canvasBlob(canvas, q);
    if (!blob) continue;
    if (!smallest || blob.size < smallest.size) smallest = blob;
    if (blob.size <= DOUBT_PHOTO_TARGET) return blob;
  }
  return smallest && smallest.size <= DOUBT_PHOTO_MAX ? smallest : null;
}

function photoAreaHtml() {
  if (!draft.photo) return '';
  return `<img src="${esc(previewUrl(draft.photo))}" alt="${esc(t('d_photo'))}">` +
    `<small>${esc(t('d_size_note', { size: fmtBytes(draft.photo.size) }))}</small> ` +
    `<button type="button" class="linkbtn" data-d="photo-remove">${esc(t('d_remove'))}</button>`;
}

function voiceAreaHtml() {
  if (!draft.voice) return '';
  return `<audio controls src="${esc(previewUrl(draft.voice))}"></audio>` +
    `<small><bdi>${esc(fmtBytes(draft.voice.size))}</bdi> · ${esc(t('d_secs', { s: Math.round(draft.voiceMs / 1000) }))}</small> ` +
    `<button type="button" class="linkbtn" data-d="voice-remove">${esc(t('d_remove'))}</button>`;
}

function redrawPhoto() {
  const area = view && view.querySelector('[data-d-photo]');
  if (area) area.innerHTML = photoAreaHtml();
}

function redrawVoice() {
  const area = view && view.querySelector('[data-d-voice]');
  if (area) area.innerHTML = voiceAreaHtml();
}

async function takePhotoStep(src, w, h) {
  const area = view && view.querySelector('[data-d-photo]');
  if (area) area.innerHTML = `<small class="muted"><span class="spin" aria-hidden="true"></span> ${esc(t('d_compressing'))}</small>`;
  const jpeg = await compressImage(src, w, h);
  draft.idem = '';
  if (!jpeg) {
    draft.photo = null;
    redrawPhoto();
    showError(`too_large:${DOUBT_PHOTO_MAX}`);
    return;
  }
  draft.photo = jpeg;
  showError('');
  redrawPhoto();
}

// A capture stream for the press on `button`; null when refused or missing (the toast `failKey`
// names the device) or when the user moved on while it was asked for (then it is released at once).
async function captureFor(button, constraints, failKey) {
  const mine = run;
  let s = null;
  try {
    if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function') throw new Error('no capture');
    s = await navigator.mediaDevices.getUserMedia(constraints);
  } catch {
    if (mine === run) toast(t(failKey));
    return null;
  }
  if (mine !== run || !button.isConnected) {
    release(s);
    return null;
  }
  return s;
}

async function onTake(button) {
  if (camera) {
    // Second press: the current frame becomes the photo.
    const video = view.querySelector('[data-d-photo] video');
    const w = (video && video.videoWidth) || 0;
    const h = (video && video.videoHeight) || 0;
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, w);
    canvas.height = Math.max(1, h);
    if (video && w && h) canvas.getContext('2d').drawImage(video, 0, 0, w, h);
    // Only the camera ends here: a voice note being recorded goes on.
    run++;
    release(camera);
    camera = null;
    setLabel(button, 'camera', 'd_take');
    if (w && h) await takePhotoStep(canvas, w, h);
    else redrawPhoto();
    return;
  }
  const s = await captureFor(button, { video: { width: { ideal: 1600 } }, audio: false }, 'd_cam_fail');
  if (!s) return;
  camera = s;
  const area = view.querySelector('[data-d-photo]');
  area.innerHTML = '<video muted playsinline autoplay></video>';
  const video = area.querySelector('video');
  video.srcObject = s;
  Promise.resolve(video.play()).catch(() => {});
  setLabel(button, 'camera', 'd_capture');
}

async function onPick(input) {
  const file = input.files && input.files[0];
  input.value = '';
  if (!file) return;
  let bmp = null;
  try {
    bmp = await createImageBitmap(file);
  } catch {
    bmp = null;
  }
  if (!bmp || !bmp.width || !bmp.height) {
    showError('invalid:photo');
    return;
  }
  await takePhotoStep(bmp, bmp.width, bmp.height);
  if (typeof bmp.close === 'function') bmp.close();
}

// ---------- the voice note ----------

function voiceMime() {
  const ok = (m) => typeof MediaRecorder.isTypeSupported === 'function' && MediaRecorder.isTypeSupported(m);
  if (ok('audio/webm;codecs=opus')) return 'audio/webm;codecs=opus';
  if (ok('audio/webm')) return 'audio/webm';
  return '';
}

async function onRecord(button) {
  if (recorder) {
    recorder.stop();
    return;
  }
  if (typeof MediaRecorder === 'undefined') {
    toast(t('d_mic_fail'));
    return;
  }
  const s = await captureFor(button, { audio: { echoCancellation: true, noiseSuppression: true, channelCount: 1 }, video: false }, 'd_mic_fail');
  if (!s) return;
  const mime = voiceMime();
  let rec;
  try {
    rec = new MediaRecorder(s, { ...(mime ? { mimeType: mime } : {}), audioBitsPerSecond: 32000 });
  } catch {
    release(s);
    toast(t('d_mic_fail'));
    return;
  }
  mic = s;
  recorder = rec;
  const chunks = [];
  const started = Date.now();
  let elapsed = 0;
  rec.ondataavailable = (e) => {
    if (e.data && e.data.size) chunks.push(e.data);
  };
  rec.onstop = () => {
    if (!elapsed) elapsed = Date.now() - started;
    if (recorder === rec) recorder = null;
    if (mic === s) mic = null;
    release(s);
    if (timer) clearInterval(timer);
    timer = 0;
    // Without webm the recorder's own format is named as it is, not passed off as webm.
    const blob = new Blob(chunks, { type: mime ? 'audio/webm' : (rec.mimeType || 'audio/webm').split(';')[0] });
    const ms = Math.min(DOUBT_VOICE_MAX_MS, Math.max(1, elapsed));
    if (button.isConnected) {
      button.setAttribute('aria-pressed', 'false');
      setLabel(button, 'mic', 'd_rec');
    }
    draft.idem = '';
    if (blob.size > DOUBT_VOICE_MAX) {
      draft.voice = null;
      draft.voiceMs = 0;
      redrawVoice();
      showError(`too_large:${DOUBT_VOICE_MAX}`);
      return;
    }
    draft.voice = blob;
    draft.voiceMs = ms;
    showError('');
    redrawVoice();
    announce(t('d_voice'));
  };
  rec.start(1000);
  button.setAttribute('aria-pressed', 'true');
  setLabel(button, 'stop', 'd_stop');
  const area = view.querySelector('[data-d-voice]');
  const tick = () => {
    const ms = Date.now() - started;
    if (area) area.innerHTML = `<small class="rec-live"><span class="dot dot-live" aria-hidden="true"></span> ${esc(t('d_recording', { s: Math.floor(ms / 1000) }))}</small>`;
    if (ms >= VOICE_STOP_MS && rec.state !== 'inactive') {
      elapsed = ms;
      rec.stop();
    }
  };
  tick();
  timer = setInterval(tick, 1000);
}

// ---------- send ----------

function newKey() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

async function bytesOf(blob) {
  return blob ? toB64(new Uint8Array(await blob.arrayBuffer())) : null;
}

async function onSend(button) {
  const text = draft.text.trim();
  const problem = doubtProblem({ text, photo: draft.photo, voice: draft.voice, voiceMs: draft.voiceMs });
  if (problem) {
    showError(problem);
    return;
  }
  showError('');
  if (!isNative) {
    toast(t('example'));
    return;
  }
  button.disabled = true;
  if (!draft.idem) draft.idem = newKey();
  try {
    await invoke('doubt_send', {
      sessionKey: draft.session,
      text,
      photoB64: await bytesOf(draft.photo),
      voiceB64: await bytesOf(draft.voice),
      voiceMs: draft.voice ? draft.voiceMs : null,
      idempotencyKey: draft.idem,
    });
  } catch (e) {
    showError(errText(e));
    button.disabled = false;
    return;
  }
  Object.assign(draft, { text: '', photo: null, voice: null, voiceMs: 0, idem: '' });
  toast(t('d_sent'));
  announce(t('d_sent'));
  if (view && view.isConnected) renderDoubts(view);
}

// ---------- the list ----------

// Date and time; the time keeps its own order inside an Urdu date.
function whenText(iso) {
  const lang = getLang();
  return [fmtDate(iso, store.tz, lang), isolate(fmtTime(iso, store.zone, lang))].filter(Boolean).join(' ');
}

function childName(id) {
  const kid = children(store.feed).find((c) => Number(c.id) === Number(id));
  return kid ? firstName(kid.first_name) : '';
}

function doubtHtml(d, parent) {
  const status = d.status === 'answered' ? 'answered' : d.status === 'closed' ? 'closed' : 'open';
  const tone = doubtTone(status) === 'muted' ? 'mute' : doubtTone(status);
  const kid = parent ? childName(d.child_id) : '';
  // Parents read their child's thread: the child asked, not "you".
  const asker = parent ? kid || t('role_student') : t('d_you');
  const media = d.media && typeof d.media === 'object' ? d.media : {};
  const replies = Array.isArray(d.replies) ? d.replies : [];
  const followups = replies.filter((r) => r && r.by === 'student').length;
  const id = esc(d.id);
  const mediaBtns = (media.photo ? `<button type="button" class="btn btn-line btn-sm" data-d-media="${esc(media.photo)}">${icon('image', 14)}<span>${esc(t('d_photo_link'))}</span></button>` : '') +
    (media.voice ? `<button type="button" class="btn btn-line btn-sm" data-d-media="${esc(media.voice)}">${icon('music', 14)}<span>${esc(t('d_voice_link'))}</span></button>` : '');
  const replyHtml = replies.map((r) => {
    const teacher = r && r.by === 'teacher';
    const who = teacher ? t('d_teacher_said', { name: r.name || '' }) : asker;
    return `<div class="reply${teacher ? ' teacher' : ''}"><small>${esc(who)} · <bdi>${esc(whenText(r && r.at))}</bdi></small><p dir="auto">${esc(r && r.text)}</p></div>`;
  }).join('');
  let tail = '';
  if (parent) tail = `<p class="small muted">${esc(t('d_parent_ro'))}</p>`;
  else if (status !== 'closed' && followups < 3) {
    tail = `<div class="followup"><textarea rows="2" maxlength="${DOUBT_TEXT_MAX}" aria-label="${esc(t('d_followup'))}" placeholder="${esc(t('d_followup_ph'))}" data-d-fu-text></textarea>` +
      `<button type="button" class="btn btn-primary btn-sm" data-d-fu="${id}">${icon('send', 14)}<span>${esc(t('d_followup_send'))}</span></button></div>`;
  }
  return `<details class="card doubt" data-doubt="${id}" data-status="${status}"><summary>` +
    `<div class="doubt-sum"><b dir="auto">${esc(d.class_title)}</b>${kid ? ` · <span dir="auto">${esc(kid)}</span>` : ''}` +
    `<small class="muted"><bdi>${esc(whenText(d.created_at))}</bdi></small></div>` +
    `<span class="chip chip-${tone}">${esc(t(`d_st_${status}`))}</span></summary>` +
    `<div class="doubt-body"><p class="q"><b>${parent ? bdi(asker) : esc(asker)}:</b> <span dir="auto">${esc(d.text)}</span></p>` +
    (mediaBtns ? `<div class="btn-row">${mediaBtns}</div>` : '') +
    `<div class="media-slot"></div>${replyHtml}${tail}</div></details>`;
}

async function loadList() {
  const area = view && view.querySelector('[data-d-list]');
  if (!area) return;
  const mine = ++listRun;
  area.setAttribute('aria-busy', 'true');
  let res;
  try {
    res = await invoke('doubts_list');
  } catch (e) {
    if (mine !== listRun || !area.isConnected) return;
    area.removeAttribute('aria-busy');
    area.innerHTML = `<p class="muted" role="status">${esc(messageOf(e))}</p>`;
    return;
  }
  if (mine !== listRun || !area.isConnected) return;
  area.removeAttribute('aria-busy');
  const list = res && Array.isArray(res.doubts) ? res.doubts : [];
  if (res && res.off) area.innerHTML = `<p class="muted">${esc(t('d_off'))}</p>`;
  else if (!list.length) area.innerHTML = `<p class="muted">${esc(t('d_none'))}</p>`;
  else {
    // Threads the user had open stay open across the new list.
    const open = new Set([...area.querySelectorAll('details[open]')].map((d) => d.dataset.doubt));
    area.innerHTML = list.map((d) => doubtHtml(d, store.kind === 'parent')).join('');
    for (const d of area.querySelectorAll('details')) if (open.has(d.dataset.doubt)) d.open = true;
  }
}

async function openMedia(button) {
  const slot = button.closest('.doubt-body').querySelector('.media-slot');
  button.disabled = true;
  let res;
  try {
    res = await invoke('doubt_media', { path: button.dataset.dMedia });
  } catch (e) {
    button.disabled = false;
    const msg = errText(e);
    if (msg.includes('link_expired')) {
      toast(t('d_media_expired'));
      loadList();
    } else {
      toast(messageOf(e));
    }
    return;
  }
  if (!slot.isConnected) return;
  const mime = res && typeof res.mime === 'string' ? res.mime : 'application/octet-stream';
  let bytes;
  try {
    const bin = atob(String(res && res.b64 ? res.b64 : ''));
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  } catch {
    button.disabled = false;
    toast(t('err_generic'));
    return;
  }
  const url = previewUrl(new Blob([bytes], { type: mime }));
  slot.innerHTML = mime.startsWith('image/')
    ? `<img src="${esc(url)}" alt="${esc(t('d_photo'))}">`
    : `<audio controls src="${esc(url)}" aria-label="${esc(t('d_voice'))}"></audio>`;
}

async function sendFollowup(button) {
  const box = button.closest('.followup').querySelector('textarea');
  const text = box.value.trim();
  if (!text) return;
  button.disabled = true;
  try {
    await invoke('doubt_message', { id: button.dataset.dFu, text });
  } catch (e) {
    toast(messageOf(e));
    button.disabled = false;
    return;
  }
  toast(t('d_followup_done'));
  announce(t('d_followup_done'));
  const id = button.dataset.dFu;
  await loadList();
  // Back to the same thread: its box for one more follow-up, or its heading when no more are allowed.
  const thread = view && [...view.querySelectorAll('details[data-doubt]')].find((d) => d.dataset.doubt === id);
  if (thread) {
    thread.open = true;
    (thread.querySelector('[data-d-fu-text]') || thread.querySelector('summary')).focus();
  }
}

// ---------- page ----------

function setLabel(button, ic, key) {
  button.innerHTML = `${icon(ic, 16)}<span>${esc(t(key))}</span>`;
}

/** The draft text kept to the limit, cut between characters, never inside one. */
export function keepText(value) {
  const chars = Array.from(String(value ?? ''));
  return chars.length > DOUBT_TEXT_MAX ? chars.slice(0, DOUBT_TEXT_MAX).join('') : String(value ?? '');
}

// A class's label in parts: (for whom,) its date and time, title and teacher. The time first: a
// long class title would push it out of the closed list.
function targetParts(x) {
  const m = /-s(\d+)$/.exec(x.key);
  const kid = store.kind === 'parent' && m ? childName(m[1]) : '';
  const parts = [whenText(x.at), x.title];
  if (x.teacher) parts.push(x.teacher);
  return { kid: kid ? t('d_child_for', { name: kid }) : '', parts: parts.filter(Boolean) };
}

function targetLabel(x) {
  const { kid, parts } = targetParts(x);
  // Each part keeps its own direction (a list item holds no markup): a Latin title and teacher
  // beside Urdu would otherwise run together into one left-to-right stretch.
  return (kid ? `${kid} · ` : '') + parts.map(isolate).join(' · ');
}

// The same label drawn outside the list, where it may take several lines: a part moves to the
// next line whole, and breaks inside only when it is longer than a line.
function targetLabelHtml(x) {
  const { kid, parts } = targetParts(x);
  return [...(kid ? [`<span class="pick-part">${esc(kid)}</span>`] : []), pickPartsHtml(parts)].join(' · ');
}

// The count of characters typed against the limit. Figures only, which take the direction of the
// line around them: left to right on its own, so it reads "0 / 1000" in Urdu too.
function counterHtml(n) {
  return `<bdi dir="ltr">${esc(t('d_chars', { n, max: DOUBT_TEXT_MAX }))}</bdi>`;
}

function formHtml(targets) {
  const n = Array.from(draft.text).length;
  const chosen = targets.find((x) => x.key === draft.session) || targets[0];
  shownTargets = new Map(targets.map((x) => [x.key, x]));
  const options = targets.map((x) => `<option value="${esc(x.key)}"${x === chosen ? ' selected' : ''}>${esc(targetLabel(x))}</option>`).join('');
  // A class's label is longer than the form is wide at many window sizes: drawn whole (pick.js).
  const list = `<select id="d-class" class="select" data-d-class${targets.length ? '' : ' disabled'}>${options}</select>`;
  return `<section class="card doubt-form"><h2>${esc(t('d_new'))}</h2>` +
    `<label class="lbl" for="d-class">${esc(t('d_class'))}</label>${pickHtml(chosen ? targetLabelHtml(chosen) : '', list)}` +
    `<label class="lbl" for="d-text">${esc(t('d_text'))}</label><textarea id="d-text" rows="4" data-d-text placeholder="${esc(t('d_text_ph'))}">${esc(draft.text)}</textarea>` +
    `<small class="muted counter" data-d-count aria-live="polite">${counterHtml(n)}</small>` +
    `<div class="doubt-media"><span class="lbl">${esc(t('d_photo'))}</span><div class="media-prev" data-d-photo>${photoAreaHtml()}</div>` +
    `<div class="btn-row"><button type="button" class="btn btn-line btn-sm" data-d="take">${icon('camera', 16)}<span>${esc(t('d_take'))}</span></button>` +
    `<label class="btn btn-line btn-sm" tabindex="0" role="button" data-d-pick>${icon('image', 16)}<span>${esc(t('d_pick'))}</span><input type="file" accept="image/*" hidden tabindex="-1" data-d-file></label></div></div>` +
    `<div class="doubt-media"><span class="lbl">${esc(t('d_voice'))}</span><div class="media-prev" data-d-voice>${voiceAreaHtml()}</div>` +
    `<div class="btn-row"><button type="button" class="btn btn-line btn-sm" data-d="rec" aria-pressed="false">${icon('mic', 16)}<span>${esc(t('d_rec'))}</span></button></div></div>` +
    `<div class="banner banner-rose" role="alert" data-d-error hidden>${icon('alert', 16)}<span></span></div>` +
    `<div class="btn-row"><button type="button" class="btn btn-primary" data-d="send"${targets.length ? '' : ' disabled'}>${icon('send', 16)}<span>${esc(t('d_send'))}</span></button></div>` +
    '</section>';
}

function bind() {
  const v = view;
  v.onclick = (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    let hit;
    if ((hit = el.closest('[data-d]'))) {
      const act = hit.dataset.d;
      if (act === 'take') onTake(hit);
      else if (act === 'rec') onRecord(hit);
      else if (act === 'send') onSend(hit);
      else if (act === 'refresh') loadList();
      else if (act === 'photo-remove') {
        draft.photo = null;
        draft.idem = '';
        redrawPhoto();
      } else if (act === 'voice-remove') {
        draft.voice = null;
        draft.voiceMs = 0;
        draft.idem = '';
        redrawVoice();
      }
    } else if ((hit = el.closest('[data-d-media]'))) openMedia(hit);
    else if ((hit = el.closest('[data-d-fu]'))) sendFollowup(hit);
  };
  v.oninput = (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el || !el.matches('[data-d-text]')) return;
    const kept = keepText(el.value);
    if (kept !== el.value) el.value = kept;
    if (kept !== draft.text) draft.idem = '';
    draft.text = kept;
    const count = v.querySelector('[data-d-count]');
    if (count) count.innerHTML = counterHtml(Array.from(kept).length);
  };
  v.onchange = (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    if (el.matches('[data-d-class]')) {
      draft.session = el.value;
      const x = shownTargets.get(el.value);
      if (x) showChoice(el, targetLabelHtml(x));
      draft.idem = '';
    } else if (el.matches('[data-d-file]')) onPick(el);
  };
  v.onkeydown = (e) => {
    const label = e.target instanceof Element ? e.target.closest('[data-d-pick]') : null;
    if (label && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      label.querySelector('input').click();
    }
  };
  if (bound.has(v)) return;
  bound.add(v);
  // Opening an answered doubt marks it seen (each time; a failure changes nothing).
  v.addEventListener('toggle', (e) => {
    const d = e.target instanceof Element ? e.target.closest('details.doubt') : null;
    if (d && d.open && d.dataset.status === 'answered') invoke('doubt_seen', { id: d.dataset.doubt }).catch(() => {});
  }, true);
}

export function renderDoubts(target) {
  stopDoubts();
  view = target;
  const feed = store.feed;
  if (!featureOn(feed, store.state && store.state.settings, 'doubts')) {
    target.innerHTML = `<div class="pg doubts"><h1>${esc(t('d_title'))}</h1><p class="muted">${esc(t('d_off'))}</p></div>`;
    return;
  }
  const recent = store.state && store.state.insights && Array.isArray(store.state.insights.recent) ? store.state.insights.recent : [];
  const targets = doubtTargetsFor(store.kind, feed, recent, store.now());
  if (!targets.some((x) => x.key === draft.session)) draft.session = targets.length ? targets[0].key : '';
  const parent = store.kind === 'parent';
  target.innerHTML = `<div class="pg doubts"><h1>${esc(t('d_title'))}</h1><p class="lead muted">${esc(t('d_sub'))}</p>` +
    `<div class="doubt-grid">${formHtml(targets)}` +
    `<section class="doubt-list"><div class="doubt-head"><h2>${esc(t(parent ? 'd_mine_kids' : 'd_mine'))}</h2>` +
    `<button type="button" class="btn btn-ghost btn-sm" data-d="refresh">${icon('refresh', 16)}<span>${esc(t('d_refresh'))}</span></button></div>` +
    '<div data-d-list></div></section></div></div>';
  bind();
  loadList();
}
