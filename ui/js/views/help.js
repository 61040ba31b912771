// Help: common questions, the way to academy support, a copyable block of
// details, the problem report and the keyboard shortcuts. Nothing on this page
// is sent anywhere by itself: the report is only saved to this computer.

import { isNative, invoke } from '../bridge.js';
import { esc, toast, announce } from '../dom.js';
import { t, errorText, folderText } from '../i18n.js';
import { icon } from '../icons.js';
import { openPanel } from '../app.js';

const FAQ = ['ring', 'cam', 'share', 'off', 'scan'];
export const SHORTCUTS = Object.freeze([
  [['Alt', 'H'], 'k_home'],
  [['Ctrl', ','], 'k_settings'],
  [['F1'], 'k_help'],
  [['F5'], 'k_refresh'],
  [['Ctrl', 'O'], 'k_offline'],
]);
const NOTE_MAX = 500;
const PREVIEW_DETAILS = { app: 'Quillora Desktop (preview)' };

/** "(3.4 KB)" for a report of that many bytes. */
export function reportSizeText(bytes) {
  const kb = (Number(bytes) || 0) / 1024;
  return `(${(Math.round(kb * 10) / 10).toFixed(1)} KB)`;
}

/** One "name: value" line per member; a missing value reads "-". */
export function detailsText(obj) {
  return Object.entries(obj && typeof obj === 'object' ? obj : {})
    .map(([k, v]) => `${k}: ${v === null || v === undefined ? '-' : typeof v === 'object' ? JSON.stringify(v) : String(v)}`)
    .join('\n');
}


function btn(cls, act, label, ic) {
  return `<button type="button" class="btn ${cls}" data-help="${act}">${icon(ic, 16)}<span>${esc(label)}</span></button>`;
}

// Key caps read left to right in both languages.
function keysHtml(keys) {
  return `<span class="keys" dir="ltr">${keys.map((k) => `<kbd class="kbd">${esc(k)}</kbd>`).join('<span class="plus"> + </span>')}</span>`;
}

function pageHtml() {
  const faq = FAQ.map((id) => `<details class="faq"><summary>${icon('chev-d', 16)}<span>${esc(t(`faq_${id}_q`))}</span></summary>` +
    `<p>${esc(t(`faq_${id}_a`))}</p></details>`).join('');
  const shortcuts = SHORTCUTS.map(([keys, label]) => `<li>${keysHtml(keys)}<span>${esc(t(label))}</span></li>`).join('') +
    `<li><span class="muted">${esc(t('nav_home'))}</span><span>${esc(t('k_back'))}</span></li>`;
  return `<div class="pg help"><h1>${esc(t('help_title'))}</h1><p class="lead muted">${esc(t('help_sub'))}</p>` +
    '<div class="grid2">' +
    `<section class="card"><h2>${esc(t('help_faq'))}</h2>${faq}</section>` +
    '<div class="help-side">' +
    `<section class="card"><h2>${esc(t('help_support'))}</h2><p class="muted">${esc(t('help_support_sub'))}</p>` +
    `<div class="btn-row">${btn('btn-primary', 'support', t('help_support'), 'clipboard')}${btn('btn-line', 'copy', t('help_copy'), 'copy')}</div>` +
    `<p class="small muted">${esc(t('help_diag'))}</p></section>` +
    `<section class="card" id="help-report" aria-labelledby="help-report-t"><h2 id="help-report-t">${esc(t('rep_title'))}</h2><p class="muted">${esc(t('rep_sub'))}</p>` +
    `<label class="lbl" for="help-note">${esc(t('rep_note'))}</label>` +
    `<textarea id="help-note" rows="2" maxlength="${NOTE_MAX}" placeholder="${esc(t('rep_note_ph'))}"></textarea>` +
    `<details class="rep-what"><summary>${icon('chev-d', 16)}<span>${esc(t('rep_what'))}</span></summary><pre class="rep-pre" dir="ltr">…</pre></details>` +
    `<div class="btn-row">${btn('btn-primary', 'save', t('rep_save'), 'file')}${btn('btn-line', 'logs', t('rep_logs'), 'folder-down')}</div>` +
    `<p class="small muted">${esc(t('rep_privacy'))}</p></section>` +
    `<section class="card"><h2>${esc(t('help_shortcuts'))}</h2><ul class="help-list">${shortcuts}</ul>` +
    `<p class="small muted">${esc(t('s_a11y_sub'))}</p></section>` +
    '</div></div></div>';
}

async function showPreview(view) {
  const pre = view.querySelector('.rep-pre');
  const note = view.querySelector('#help-note').value;
  let res;
  try {
    res = await invoke('report_preview', { note });
  } catch {
    return;
  }
  if (!res || typeof res !== 'object' || !pre.isConnected) return;
  pre.textContent = `${JSON.stringify(res.report ?? null, null, 2)}\n\n${reportSizeText(res.bytes)}`;
}

async function saveReport(view, button) {
  const field = view.querySelector('#help-note');
  button.disabled = true;
  try {
    const res = await invoke('report_send', { note: field.value });
    const name = res && typeof res.saved === 'string' && res.saved ? res.saved : 'Quillora-report.json';
    const text = t('rep_saved', { folder: folderText(res.folder), name });
    toast(text, 5000);
    announce(text);
    field.value = '';
  } catch (e) {
    toast(errorText(e), 6000);
  } finally {
    button.disabled = false;
  }
}

async function copyDetails() {
  let details = PREVIEW_DETAILS;
  if (isNative) {
    try {
      const d = await invoke('diagnostics');
      if (d && typeof d === 'object') details = d;
    } catch {
      // the short default still helps support
    }
  }
  const text = detailsText(details);
  try {
    if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    toast(t('help_copied'));
    announce(t('help_copied'));
  } catch {
    // Shown instead, so it can still be read off and typed in.
    toast(text, 6000);
  }
}

export function renderHelp(view, params = {}) {
  view.innerHTML = pageHtml();
  view.onclick = (e) => {
    const hit = e.target instanceof Element ? e.target.closest('[data-help]') : null;
    if (!hit) return;
    const act = hit.dataset.help;
    if (act === 'support') openPanel('/support/tickets');
    else if (act === 'copy') copyDetails();
    else if (act === 'save') saveReport(view, hit);
    else if (act === 'logs') invoke('log_open_folder').catch((err) => toast(errorText(err)));
  };
  const what = view.querySelector('.rep-what');
  what.addEventListener('toggle', () => {
    if (what.open) showPreview(view);
  });
  if (params && params.report) {
    const card = view.querySelector('#help-report');
    card.scrollIntoView({ block: 'start' });
    view.querySelector('#help-note').focus({ preventScroll: true });
  }
}
