// Small DOM helpers shared by the shell and the views. Nothing here runs at load
// time, so the pure helpers (esc, toB64) also work outside a browser.

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from the state or the user goes through this before it becomes markup.
export function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/[&<>"']/g, (c) => ESC[c]);
}

// A text inserted into a sentence or a line of the other direction: a time,
// a size, a path or a name keeps its own order (first-strong isolate).
export function isolate(v) {
  const text = v === null || v === undefined ? '' : String(v);
  return text === '' ? '' : `\u2068${text}\u2069`;
}

// The same for markup: escaped text in a <bdi>, whose direction comes from its content.
export function bdi(v) {
  return `<bdi>${esc(v)}</bdi>`;
}

export function $(sel, root = document) {
  return root.querySelector(sel);
}

export function $$(sel, root = document) {
  return Array.from(root.querySelectorAll(sel));
}

// Delegated listener: views redraw their markup wholesale, so handlers sit on a
// stable root and find the matching element at event time.
export function on(root, sel, type, fn) {
  const handler = (e) => {
    let node = e.target;
    if (node && node.nodeType !== 1) node = node.parentElement;
    const hit = node && node.closest ? node.closest(sel) : null;
    if (hit && root.contains(hit)) fn(e, hit);
  };
  root.addEventListener(type, handler);
  return () => root.removeEventListener(type, handler);
}

function toastHost() {
  let host = document.getElementById('toasts') || document.querySelector('.toast-host');
  if (!host) {
    host = document.createElement('div');
    host.id = 'toasts';
    host.className = 'toast-host';
    host.setAttribute('role', 'status');
    host.setAttribute('aria-live', 'polite');
    document.body.appendChild(host);
  }
  return host;
}

export function toast(text, ms = 2600) {
  const el = document.createElement('div');
  el.className = 'toast';
  el.textContent = text == null ? '' : String(text);
  toastHost().appendChild(el);
  setTimeout(() => el.remove(), ms);
  return el;
}

let modalSeq = 0;

export function confirmModal({ title = '', body = '', ok = 'OK', cancel = 'Cancel', danger = false } = {}) {
  return new Promise((resolve) => {
    const before = document.activeElement;
    const id = `ql-modal-${++modalSeq}`;
    const scrim = document.createElement('div');
    scrim.className = 'scrim';
    scrim.innerHTML =
      `<div class="modal" role="dialog" aria-modal="true" aria-labelledby="${id}-t" aria-describedby="${id}-b">` +
      `<h2 class="modal-title" id="${id}-t">${esc(title)}</h2>` +
      `<p class="modal-body" id="${id}-b">${esc(body)}</p>` +
      '<div class="modal-actions">' +
      `<button type="button" class="btn btn-ghost" data-m="cancel">${esc(cancel)}</button>` +
      `<button type="button" class="btn ${danger ? 'btn-rose' : 'btn-primary'}" data-m="ok">${esc(ok)}</button>` +
      '</div></div>';
    const dialog = scrim.firstElementChild;
    const okBtn = scrim.querySelector('[data-m="ok"]');
    const cancelBtn = scrim.querySelector('[data-m="cancel"]');

    const close = (answer) => {
      document.removeEventListener('keydown', onKey, true);
      scrim.remove();
      if (before && typeof before.focus === 'function') before.focus();
      resolve(answer);
    };
    // The dialog owns the keyboard until it closes: no key reaches the page's shortcuts
    // behind it (the capture phase on the document comes before every other listener),
    // and shortcut keys lose their browser meaning too. Enter and Space still press the
    // focused button: stopping propagation keeps the button's own activation.
    const onKey = (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        close(false);
      } else if (e.key === 'Tab') {
        // Focus stays inside the dialog: only the two buttons take part.
        e.preventDefault();
        (document.activeElement === okBtn ? cancelBtn : okBtn).focus();
      } else if (e.ctrlKey || e.altKey || e.metaKey || /^F\d+$/.test(e.key)) {
        e.preventDefault();
      }
    };
    scrim.addEventListener('click', (e) => {
      if (!dialog.contains(e.target)) close(false);
    });
    okBtn.addEventListener('click', () => close(true));
    cancelBtn.addEventListener('click', () => close(false));
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(scrim);
    // A stray Enter must not delete or sign out: a destructive question starts on the safe choice.
    (danger ? cancelBtn : okBtn).focus();
  });
}

// Emptying first makes screen readers announce a repeated text again.
export function announce(text) {
  const el = document.getElementById('sr-status');
  if (!el) return;
  el.textContent = '';
  setTimeout(() => {
    el.textContent = text == null ? '' : String(text);
  }, 30);
}

// Large files (60 MiB) must encode in a second or two: the engine's own encoder
// when it has one, else blocks whose length is a multiple of 3, so each block's
// text ends on a whole group and the joined text has "=" only at its very end.
// Inside a block, String.fromCharCode takes slices under the engine's argument limit.
const B64_BLOCK = 3 * 0x40000;

export function toB64(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : Uint8Array.from(bytes || []);
  if (typeof u8.toBase64 === 'function') return u8.toBase64();
  const out = [];
  for (let b = 0; b < u8.length; b += B64_BLOCK) {
    const block = u8.subarray(b, b + B64_BLOCK);
    let bin = '';
    for (let i = 0; i < block.length; i += 0x8000) {
      bin += String.fromCharCode.apply(null, block.subarray(i, i + 0x8000));
    }
    out.push(btoa(bin));
  }
  return out.join('');
}
