// Run by the program at the ring page's start, right after the card's payload, with the chime the
// card plays in `window.__QL_RING_CHIME__` ({ name, data }: the sound file in base64). Loading a
// media element takes about as long as drawing the card, so it starts here, before the page's
// own scripts have arrived, and the card's script then plays this element once the card is on
// screen. Fetching the file at this point would wait behind the page's other files.
(() => {
  const chime = window.__QL_RING_CHIME__;
  const q = new URLSearchParams(location.search);
  if (!chime || typeof chime !== 'object' || typeof chime.data !== 'string' || q.get('ready') || q.get('mute')) return;
  try {
    const text = atob(chime.data);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/flac' }));
    const element = new Audio();
    element.preload = 'auto';
    element.loop = true;
    element.hidden = true;
    element.src = url;
    window.__QL_RING_CHIME__ = { name: String(chime.name), url, element };
  } catch {
    // Bad data: the card's script fetches the chime itself.
    window.__QL_RING_CHIME__ = null;
  }
})();
