// The first-run introduction: three slides, skippable, ending with the two
// start-up choices. Step and choices live as long as the page, so a language
// switch or a redraw keeps them.

import { invoke } from '../bridge.js';
import { esc, isolate } from '../dom.js';
import { t, getLang } from '../i18n.js';
import { icon } from '../icons.js';
import { store, go, saveSettings, langSwitchHtml } from '../app.js';
import { startRoute, durationLabel, exampleClock } from '../model.js';

let step = 0;
const opts = { autostart: true, keepInTray: true };
let finishing = false;

const arrow = () => icon('arrow-r', 16, undefined, 'ic mirror');
// The shell says whether the desktop shows tray icons; without, nothing can wait in a tray.
const hasTray = () => !(store.state && store.state.tray === false);

function artHtml() {
  const x = (key, vars) => esc(t(key, vars));
  const lang = getLang();
  const cards = [
    // Decorative example cards, hidden from screen readers, in the chosen language.
    `<div class="fcard"><small>${x('art_next_in', { t: durationLabel(12, lang) })}</small><b>${x('art_maths')}</b><span class="chip chip-primary">${esc(isolate(exampleClock(16, 30, lang)))}</span></div>` +
    `<div class="fcard"><small>${x('art_homework_due')}</small><b>${x('art_fractions')}</b><span class="chip chip-amber">${x('art_tomorrow')}</span></div>` +
    `<div class="fcard"><small>${x('art_attendance')}</small><div class="progress"><span style="width:92%"></span></div><b>${esc(isolate('92%'))}</b></div>`,
    `<div class="fcard fcard-call"><small>${x('art_incoming')}</small><b>${x('art_reading')}</b><div class="fc-btns"><span class="fc-no">${icon('phone-off', 16)}</span><span class="fc-yes">${icon('video', 16)}</span></div></div>` +
    `<div class="fcard"><small>${x('art_class_call')}</small><b>${x('art_teacher_starting')}</b></div>`,
    `<div class="fcard">${icon('power', 18)}<b>${x('art_autostart')}</b></div>` +
    (hasTray() ? `<div class="fcard">${icon('bell', 18)}<b>${x('art_tray')}</b></div>` : '') +
    `<div class="fcard">${icon('shield-check', 18)}<b>${x('art_private')}</b></div>`,
  ][step];
  const dots = [0, 1, 2].map((i) => `<span class="${i === step ? 'on' : ''}"></span>`).join('');
  return '<aside class="art-side">' +
    `<div class="brandline"><img src="img/mark.svg" alt="" width="40" height="40"><b>Quillora</b></div>` +
    `<div class="float-cards" aria-hidden="true">${cards}</div>` +
    `<div class="dots" aria-hidden="true">${dots}</div></aside>`;
}

function optRow(key, title, sub, ic) {
  const id = `ob-opt-${key}`;
  return `<div class="opt"><span class="tile tile-primary">${icon(ic, 18)}</span>` +
    `<div><b id="${id}-t">${esc(t(title))}</b><small>${esc(t(sub))}</small></div>` +
    `<label class="switch"><input type="checkbox" data-opt="${key}" aria-labelledby="${id}-t"${opts[key] ? ' checked' : ''}></label></div>`;
}

function slideHtml() {
  if (step === 0) {
    // The Urdu tagline invites an English reader; in Urdu it would only repeat the title.
    const tagline = getLang() === 'ur' ? '' : `<p class="muted ur" lang="ur" dir="rtl">${esc(t('ob1_ur'))}</p>`;
    return `<h1>${esc(t('ob1_title'))}</h1><p class="lead">${esc(t('ob1_lead'))}</p>` + tagline +
      '<div class="ob-actions">' +
      `<button type="button" class="btn btn-primary" data-ob="next"><span>${esc(t('get_started'))}</span>${arrow()}</button>` +
      `<button type="button" class="btn btn-ghost" data-ob="choices"><span>${esc(t('have_account'))}</span></button></div>`;
  }
  if (step === 1) {
    return `<h1>${esc(t('ob2_title'))}</h1><p class="lead">${esc(t('ob2_lead'))}</p>` +
      '<div class="ob-actions">' +
      `<button type="button" class="btn btn-primary" data-ob="next"><span>${esc(t('next'))}</span>${arrow()}</button>` +
      `<button type="button" class="btn btn-line" data-ob="test">${icon('phone', 16)}<span>${esc(t('ob2_try'))}</span></button></div>`;
  }
  const tray = hasTray();
  return `<h1>${esc(t('ob3_title'))}</h1><p class="lead">${esc(t(tray ? 'ob3_lead' : 'ob3_lead_no_tray'))}</p>` +
    `<div class="opts">${optRow('autostart', 'ob3_autostart', tray ? 'ob3_autostart_sub' : 's_autostart_sub_no_tray', 'power')}` +
    `${tray ? optRow('keepInTray', 'ob3_tray', 'ob3_tray_sub', 'bell') : ''}</div>` +
    `<p class="note">${icon('camera', 16)}<span>${esc(t('ob3_cam'))}</span></p>` +
    '<div class="ob-actions">' +
    `<button type="button" class="btn btn-primary" data-ob="finish">${icon('check', 16)}<span>${esc(t('finish'))}</span></button>` +
    `<button type="button" class="btn btn-ghost" data-ob="back"><span>${esc(t('back'))}</span></button></div>`;
}

async function finish(root) {
  if (finishing) return;
  finishing = true;
  try {
    // Start at login is written only when the person saw the switch and left it on: "Skip"
    // chooses nothing. Without a tray host nothing can wait in a tray, so that is not stored.
    const chose = step === 2;
    const snap = await invoke('complete_onboarding', {
      autostart: chose && opts.autostart,
      keepInTray: hasTray() && (chose ? opts.keepInTray : true),
    });
    store.state = snap;
    root.onclick = null;
    root.onchange = null;
    go(startRoute(snap));
  } finally {
    finishing = false;
  }
}

// Draws again and hands the keyboard focus to the element named, so it never falls to the page.
function redraw(root, focusSel) {
  renderOnboarding(root);
  const el = root.querySelector(focusSel);
  if (el) el.focus();
}

export function renderOnboarding(root) {
  const skip = step < 2 ? `<button type="button" class="btn btn-ghost btn-sm" data-ob="finish">${esc(t('ob_skip'))}</button>` : '';
  root.innerHTML = `<div class="full onboarding">${artHtml()}<section class="pane">` +
    `<div class="topline">${skip}<span class="sp"></span>${langSwitchHtml()}</div>` +
    `<div class="center" id="content" tabindex="-1">${slideHtml()}</div></section></div>`;
  root.onclick = (e) => {
    const el = e.target instanceof Element ? e.target : null;
    const lang = el && el.closest('[data-lang]');
    if (lang) {
      const code = lang.dataset.lang;
      saveSettings({ lang: code }).then(() => redraw(root, `[data-lang="${code}"]`));
      return;
    }
    const b = el && el.closest('[data-ob]');
    if (!b) return;
    const what = b.dataset.ob;
    if (what === 'next' || what === 'back' || what === 'choices') {
      // "I already have an account" passes over the introduction, not the start-up choices.
      step = what === 'choices' ? 2 : what === 'next' ? Math.min(2, step + 1) : Math.max(0, step - 1);
      // The new slide's main button stands where the pressed one was.
      redraw(root, '.ob-actions .btn-primary');
    } else if (what === 'test') {
      invoke('test_ring', { kind: 'class' }).catch(() => {});
    } else if (what === 'finish') {
      finish(root);
    }
  };
  root.onchange = (e) => {
    const input = e.target instanceof Element ? e.target.closest('[data-opt]') : null;
    if (input && (input.dataset.opt === 'autostart' || input.dataset.opt === 'keepInTray')) opts[input.dataset.opt] = input.checked;
  };
}
