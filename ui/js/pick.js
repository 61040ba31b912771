// A list whose choice is drawn whole. A closed list draws its choice on one line and cuts what
// does not fit, and in a right-to-left line the cut takes the start of a Latin name (a class's
// title, a camera's maker). The choice is drawn instead by a box that wraps onto as many lines as
// it needs; the list itself lies over the box, unseen, and takes the clicks and keys.
import { esc } from './dom.js';
import { icon } from './icons.js';

/** The box showing `shownHtml`, with the list's own markup `selectHtml` over it. */
export function pickHtml(shownHtml, selectHtml) {
  return `<div class="pick"><span class="select pick-shown" aria-hidden="true"><span data-pick-shown>${shownHtml}</span>` +
    `${icon('chev-d', 16)}</span>${selectHtml}</div>`;
}

/** A choice as the box draws it: each part in its own direction, moving to the next line whole. */
export function pickPartsHtml(parts) {
  return parts.map((p) => `<bdi class="pick-part">${esc(p)}</bdi>`).join(' · ');
}

/** Draws the box of `select` anew: `shownHtml`, else the chosen option's text. */
export function showChoice(select, shownHtml) {
  const box = select && select.parentElement && select.parentElement.querySelector('[data-pick-shown]');
  if (!box) return;
  const option = select.options[select.selectedIndex];
  box.innerHTML = shownHtml ?? (option ? pickPartsHtml([option.textContent]) : '');
}
