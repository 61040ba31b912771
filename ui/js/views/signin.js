// Sign-in and pairing. No password is typed here: the buttons hand over to the
// academy's web sign-in, and the pairing's outcome comes back as this route's
// query (state=connecting, error=<code>, signedout=1).

import { isNative, invoke } from '../bridge.js';
import { esc } from '../dom.js';
import { t, getLang } from '../i18n.js';
import { icon } from '../icons.js';
import { store, go, render, saveSettings, langSwitchHtml } from '../app.js';
import { exampleClock } from '../model.js';

// Pairing error codes and their texts; anything else is the generic text.
const ERR = Object.freeze({
  expired: 'err_expired',
  pair_code_invalid: 'err_pair_code_invalid',
  pair_refused: 'err_pair_refused',
  not_enabled: 'err_not_enabled',
  network: 'err_network',
  update_required: 'err_update_required',
  rate_limited: 'err_rate_limited',
});
const ROLES = ['student', 'parent', 'teacher', 'admin', 'hr'];
const ROLE_ICON = { student: 'cap', parent: 'users', teacher: 'pen', admin: 'shield', hr: 'clipboard' };

/** The text key of a pairing error code (own entries only, so "constructor" is generic). */
export function errorKey(code) {
  return Object.prototype.hasOwnProperty.call(ERR, code) ? ERR[code] : 'err_generic';
}

const param = (params, name) => {
  if (!params) return '';
  const v = typeof params.get === 'function' ? params.get(name) : params[name];
  return typeof v === 'string' ? v : '';
};

function artHtml() {
  // Decorative example cards, hidden from screen readers, in the chosen language.
  const x = (key, vars) => esc(t(key, vars));
  return '<aside class="art-side">' +
    '<div class="brandline"><img src="img/mark.svg" alt="" width="40" height="40"><b>Quillora</b></div>' +
    '<div class="float-cards" aria-hidden="true">' +
    `<div class="fcard"><small>${x('next_class')}</small><b>${x('art_science')}</b><span>${x('art_teacher_at', { time: exampleClock(17, 0, getLang()) })}</span></div>` +
    `<div class="fcard">${icon('card', 18)}<b>${x('art_pay_web')}</b><small>${x('art_pay_app')}</small></div>` +
    '</div>' +
    `<p class="art-note">${icon('lock', 14)}<span>${esc(t('si_pay_note'))}</span></p></aside>`;
}

function messageHtml(params, state) {
  const error = param(params, 'error');
  if (error) return `<div class="banner banner-rose" role="alert">${icon('alert', 16)}<span>${esc(t(errorKey(error)))}</span></div>`;
  if (isSignedOut(params, state)) {
    // The status tells who did it: the academy leaves "signed_out", the person's own sign-out "ok".
    const [title, body] = state && state.status === 'signed_out'
      ? ['st_signedout_t', 'st_academy_signedout_b']
      : ['st_self_signedout_t', 'st_self_signedout_b'];
    return `<div class="banner banner-amber" role="status">${icon('lock', 16)}<span><b>${esc(t(title))}</b>${esc(t('sentence_sep'))}${esc(t(body))}</span></div>`;
  }
  return '';
}

function isSignedOut(params, state) {
  return !!param(params, 'signedout') || !!(state && state.status === 'signed_out');
}

export function renderSignin(root, params) {
  const state = store.state;
  const connecting = param(params, 'state') === 'connecting';
  let body = messageHtml(params, state);
  if (connecting) {
    body += `<div class="banner banner-primary" role="status"><span class="spin" aria-hidden="true"></span><span>${esc(t('si_connecting'))}</span></div>`;
  } else {
    body += '<div class="si-actions">' +
      `<button type="button" class="btn btn-primary" data-si="sign-in"><span>${esc(t(isSignedOut(params, state) ? 'sign_in_again' : 'si_button'))}</span></button>` +
      `<button type="button" class="btn btn-line" data-si="connect">${icon('laptop', 16)}<span>${esc(t('si_connect'))}</span></button>` +
      `<button type="button" class="linkbtn" data-si="web"><span>${esc(t('si_web_only'))}</span>${icon('chev-r', 14, undefined, 'ic mirror')}</button></div>` +
      `<section class="card si-preview"><h2>${esc(t('si_preview'))}</h2><p class="muted">${esc(t('si_preview_sub'))}</p>` +
      `<div class="role-grid">${ROLES.map((r) => `<button type="button" class="btn btn-line" data-role="${r}">${icon(ROLE_ICON[r], 16)}<span>${esc(t('role_' + r))}</span></button>`).join('')}</div></section>`;
  }
  root.innerHTML = `<div class="full signin">${artHtml()}<section class="pane">` +
    `<div class="topline"><span class="sp"></span>${langSwitchHtml()}</div>` +
    `<div class="center" id="content" tabindex="-1"><h1>${esc(t('si_title'))}</h1><p class="lead">${esc(t('si_lead'))}</p>${body}</div></section></div>`;

  root.onclick = async (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (!el) return;
    const lang = el.closest('[data-lang]');
    if (lang) {
      await saveSettings({ lang: lang.dataset.lang });
      render();
      return;
    }
    const role = el.closest('[data-role]');
    if (role) {
      const snap = await invoke('set_demo', { role: role.dataset.role });
      store.state = snap;
      root.onclick = null;
      go('/home');
      return;
    }
    const si = el.closest('[data-si]');
    if (!si || !isNative) return;
    const cmd = { 'sign-in': 'begin_sign_in', connect: 'begin_pairing', web: 'skip_pairing' }[si.dataset.si];
    if (cmd) invoke(cmd);
  };
}
