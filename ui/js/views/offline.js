// Offline files: the encrypted store of this computer as a searchable list, a
// viewer for one file, and adding, opening elsewhere and deleting. The store
// itself is native; decrypted bytes live here only as one object URL at a time.

import { isNative, invoke } from '../bridge.js';
import { esc, toast, announce, confirmModal, toB64, isolate } from '../dom.js';
import { t, getLang, errorText } from '../i18n.js';
import { icon } from '../icons.js';
import { store, go, openPanel } from '../app.js';
import { OFFLINE_KINDS, filterOffline, fmtBytes, fmtDate, fmtTime } from '../model.js';

export const ADD_LIMIT = 60 * 1048576;
const KIND_LOOK = { pdf: ['file-text', 'rose'], image: ['image', 'teal'], audio: ['music', 'amber'], video: ['video', 'primary'], doc: ['file', 'primary'] };

// Kept while the page lives, so leaving and coming back finds the same search.
const ui = { q: '', kind: 'all' };
let list = { entries: [], total: 0, quota: 1 };
let objectUrl = null;
// Bumped by every render and by leaving: a read that finishes for an older run drops its bytes.
let run = 0;

/** The title a newly added file gets: its name without the last extension. */
export function titleOf(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  return dot > 0 ? s.slice(0, dot) : s;
}

/** Percent of the store in use, 0–100 (a quota of 0 counts as 1). */
export function usagePercent(total, quota) {
  const q = Number(quota) > 0 ? Number(quota) : 1;
  return Math.max(0, Math.min(100, Math.round((Number(total) || 0) * 100 / q)));
}

function revoke() {
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = null;
}

export function stopOffline() {
  run++;
  revoke();
}


async function loadList() {
  try {
    const res = await invoke('offline_list');
    if (res && Array.isArray(res.entries)) {
      return { entries: res.entries, total: Number(res.total) || 0, quota: Number(res.quota) || 1 };
    }
  } catch {
    // an unreadable store shows as an empty one
  }
  return { entries: [], total: 0, quota: 1 };
}

function usageHtml() {
  const label = t('off_storage', { used: fmtBytes(list.total), quota: fmtBytes(list.quota) });
  const pct = usagePercent(list.total, list.quota);
  return `<small class="muted">${esc(label)}</small>` +
    `<div class="progress meterbar" role="progressbar" aria-label="${esc(label)}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct}"><span style="width:${pct}%"></span></div>`;
}

function savedText(iso) {
  const lang = getLang();
  const day = fmtDate(iso, store.tz, lang);
  const time = fmtTime(iso, store.zone, lang);
  // The time keeps its own order inside an Urdu date.
  return t('off_saved', { when: [day, isolate(time)].filter(Boolean).join(' ') });
}

function itemHtml(e) {
  const [ic, tone] = KIND_LOOK[e.kind] || ['file', 'primary'];
  const id = esc(e.id);
  const title = String(e.title ?? '');
  return `<li class="card off-item" data-entry="${id}"><span class="tile tile-${tone}">${icon(ic, 18)}</span>` +
    `<div class="rt"><b dir="auto">${esc(title)}</b><small><bdi>${esc(e.fileName)}</bdi> · <bdi>${esc(fmtBytes(e.size))}</bdi> · ${esc(savedText(e.savedAt))}</small></div>` +
    '<div class="acts">' +
    `<button type="button" class="btn btn-primary btn-sm" data-off-open="${id}" aria-label="${esc(isolate(title))}">${icon('eye', 16)}<span>${esc(t('c_open'))}</span></button>` +
    `<button type="button" class="iconbtn" data-off-ext="${id}" title="${esc(t('off_open_ext'))}" aria-label="${esc(`${t('off_open_ext')}: ${isolate(title)}`)}">${icon('external', 18)}</button>` +
    `<button type="button" class="iconbtn" data-off-del="${id}" title="${esc(t('off_delete'))}" aria-label="${esc(`${t('off_delete')}: ${isolate(title)}`)}">${icon('trash', 18)}</button>` +
    '</div></li>';
}

function areaHtml() {
  if (!list.entries.length) {
    return `<div class="card empty"><span class="art">${icon('folder-down', 30)}</span><h3>${esc(t('off_empty_t'))}</h3><p>${esc(t('off_empty_b'))}</p>` +
      `<button type="button" class="btn btn-primary" data-off-library>${icon('layers', 16)}<span>${esc(t('off_open_library'))}</span></button></div>`;
  }
  const shown = filterOffline(list.entries, ui.q, ui.kind);
  if (!shown.length) return `<p class="muted off-status" role="status">${esc(t('off_none_match'))}</p>`;
  return `<ul class="off-list">${shown.map(itemHtml).join('')}</ul>`;
}

function listPageHtml() {
  const demo = !isNative || !!(store.state && store.state.demo);
  const kinds = OFFLINE_KINDS.map((k) => `<button type="button" data-off-kind="${k}" aria-pressed="${k === ui.kind}">${esc(t(`off_${k}`))}</button>`).join('');
  return `<div class="pg off"><div class="off-head"><div><h1>${esc(t('off_title'))}</h1><p class="lead muted">${esc(t('off_sub'))}</p></div>` +
    `<div class="off-usage">${usageHtml()}</div></div>` +
    (demo ? `<div class="banner banner-primary">${icon('flask', 16)}<span>${esc(t(isNative ? 'off_example_native' : 'off_example'))}</span></div>` : '') +
    '<div class="toolbar">' +
    `<span class="off-search">${icon('search', 16)}<input type="search" data-off-q placeholder="${esc(t('off_search'))}" aria-label="${esc(t('off_search'))}" value="${esc(ui.q)}"></span>` +
    `<div class="seg" role="group" aria-label="${esc(t('off_kind'))}">${kinds}</div>` +
    `<label class="btn btn-line off-add" tabindex="0" role="button">${icon('upload', 16)}<span>${esc(t('off_add'))}</span><input type="file" data-off-file hidden tabindex="-1"></label>` +
    '</div>' +
    `<div class="off-area">${areaHtml()}</div></div>`;
}

function redrawList(view) {
  const area = view.querySelector('.off-area');
  if (area) area.innerHTML = areaHtml();
  const usage = view.querySelector('.off-usage');
  if (usage) usage.innerHTML = usageHtml();
  for (const b of view.querySelectorAll('[data-off-kind]')) b.setAttribute('aria-pressed', String(b.dataset.offKind === ui.kind));
}

function openExternal(id) {
  invoke('offline_open_external', { id }).catch((e) => toast(errorText(e)));
}

// After a deletion the keyboard focus goes to the same button of the file that took the
// deleted one's place (or the one before it), else to the first control of the emptied area.
function focusAfterDelete(view, index, id) {
  const same = view.querySelector(`[data-off-del="${CSS.escape(id)}"]`);
  const dels = [...view.querySelectorAll('[data-off-del]')];
  const el = same || dels[Math.min(index, dels.length - 1)] || view.querySelector('.off-area button, .off-area [tabindex="0"]') ||
    view.querySelector('h1');
  if (!el) return;
  if (el.tagName === 'H1') el.tabIndex = -1;
  el.focus();
}

async function remove(view, id) {
  const entry = list.entries.find((e) => e.id === id);
  if (!entry) return;
  const index = [...view.querySelectorAll('[data-off-del]')].findIndex((b) => b.dataset.offDel === id);
  const ok = await confirmModal({
    title: t('off_delete'), body: t('off_delete_q', { title: entry.title }), ok: t('off_delete'), cancel: t('cancel'), danger: true,
  });
  if (!ok) return;
  const mine = run;
  try {
    await invoke('offline_delete', { id });
  } catch (e) {
    // Not gone: say so, and show what the store really holds now.
    toast(errorText(e));
    const fresh = await loadList();
    if (mine !== run) return;
    list = fresh;
    redrawList(view);
    focusAfterDelete(view, index, id);
    return;
  }
  if (mine !== run) return;
  list = {
    ...list,
    entries: list.entries.filter((e) => e.id !== id),
    total: Math.max(0, list.total - (Number(entry.size) || 0)),
  };
  redrawList(view);
  focusAfterDelete(view, index, id);
  toast(t('off_deleted'));
  announce(t('off_deleted'));
}

// The example keeps nothing on this computer: adding a file waits for a real connection, and
// the person hears so before any file chooser opens.
function addRefused() {
  if (!(isNative && store.state && store.state.demo)) return false;
  toast(t('off_demo_add'));
  return true;
}

async function addFile(view, input) {
  const file = input.files && input.files[0];
  input.value = '';
  if (!file) return;
  if (addRefused()) return;
  if (file.size > ADD_LIMIT) {
    toast(t('off_too_big', { size: '60 MB' }));
    return;
  }
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    await invoke('offline_store', { name: file.name, title: titleOf(file.name), dataB64: toB64(bytes) });
  } catch (e) {
    toast(errorText(e));
    return;
  }
  if (view.isConnected) renderOffline(view, {});
}

function bindList(view) {
  view.onclick = (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    let hit;
    if (el.closest('.off-add')) {
      // The label opens the chooser by itself; in the example it must not.
      if (addRefused()) e.preventDefault();
      return;
    }
    if ((hit = el.closest('[data-off-open]'))) go(`/offline?id=${encodeURIComponent(hit.dataset.offOpen)}`);
    else if ((hit = el.closest('[data-off-ext]'))) openExternal(hit.dataset.offExt);
    else if ((hit = el.closest('[data-off-del]'))) remove(view, hit.dataset.offDel);
    else if ((hit = el.closest('[data-off-kind]'))) {
      ui.kind = hit.dataset.offKind;
      redrawList(view);
    } else if (el.closest('[data-off-library]')) {
      openPanel(store.kind === 'parent' ? '/parent/library' : '/student/library');
    }
  };
  view.oninput = (e) => {
    if (e.target instanceof Element && e.target.matches('[data-off-q]')) {
      ui.q = e.target.value;
      redrawList(view);
    }
  };
  view.onchange = (e) => {
    if (e.target instanceof Element && e.target.matches('[data-off-file]')) addFile(view, e.target);
  };
  view.onkeydown = (e) => {
    const label = e.target instanceof Element ? e.target.closest('.off-add') : null;
    if (label && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      if (!addRefused()) label.querySelector('input').click();
    }
  };
}

function toBlobPart(bytes) {
  if (bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes)) return bytes;
  if (Array.isArray(bytes)) return new Uint8Array(bytes);
  return new Uint8Array(0);
}

function fileHtml(entry, url, bytes) {
  const title = esc(entry.title);
  const mime = String(entry.mime || '');
  switch (entry.kind) {
    case 'pdf':
      return `<iframe class="frame" src="${esc(url)}" title="${title}"></iframe>`;
    case 'image':
      return `<div class="card off-media"><img src="${esc(url)}" alt="${title}"></div>`;
    case 'audio':
      return `<div class="card off-media"><audio controls src="${esc(url)}"></audio></div>`;
    case 'video':
      return `<div class="card off-media"><video controls src="${esc(url)}"></video></div>`;
    default:
      if (mime.startsWith('text/')) {
        const body = new TextDecoder('utf-8').decode(bytes instanceof ArrayBuffer || ArrayBuffer.isView(bytes) ? bytes : new Uint8Array(0));
        return `<pre class="card off-text" dir="auto">${esc(body)}</pre>`;
      }
      return `<div class="card empty"><span class="art">${icon('file', 30)}</span><p>${esc(t('off_cant_preview'))}</p></div>`;
  }
}

async function showViewer(view, entry) {
  const id = esc(entry.id);
  view.innerHTML = '<div class="pg off viewer"><div class="toolbar">' +
    `<button type="button" class="btn btn-ghost" data-off-back>${icon('chev-l', 16, undefined, 'ic mirror')}<span>${esc(t('off_back'))}</span></button>` +
    `<h1 class="vtitle" dir="auto" title="${esc(entry.title)}">${esc(entry.title)}</h1>` +
    `<button type="button" class="btn btn-line" data-off-ext="${id}">${icon('external', 16)}<span>${esc(t('off_open_ext'))}</span></button>` +
    '</div><div class="vbody" aria-busy="true"><div class="sk sk-hero"></div></div></div>';
  view.onclick = (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    let hit;
    if (el.closest('[data-off-back]')) go('/offline');
    else if ((hit = el.closest('[data-off-ext]'))) openExternal(hit.dataset.offExt);
  };
  view.oninput = view.onchange = view.onkeydown = null;
  const body = view.querySelector('.vbody');
  const mine = run;
  let bytes;
  try {
    bytes = toBlobPart(await invoke('offline_read', { id: entry.id }));
  } catch (e) {
    if (mine !== run) return;
    body.removeAttribute('aria-busy');
    body.innerHTML = `<p class="muted">${esc(errorText(e))}</p>`;
    return;
  }
  if (mine !== run) return;
  revoke();
  objectUrl = URL.createObjectURL(new Blob([bytes], { type: entry.mime || 'application/octet-stream' }));
  body.removeAttribute('aria-busy');
  body.innerHTML = fileHtml(entry, objectUrl, bytes);
}

export async function renderOffline(view, params = {}) {
  const mine = ++run;
  revoke();
  const wanted = params && typeof params.id === 'string' ? params.id : null;
  if (!view.firstChild) view.innerHTML = '<div class="pg off" aria-busy="true"><div class="sk sk-title"></div><div class="sk sk-hero"></div></div>';
  const loaded = await loadList();
  if (mine !== run) return;
  list = loaded;
  if (wanted !== null) {
    const entry = list.entries.find((e) => e.id === wanted);
    if (!entry) {
      go('/offline');
      return;
    }
    showViewer(view, entry);
    return;
  }
  view.innerHTML = listPageHtml();
  bindList(view);
}
