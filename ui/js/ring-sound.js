// The ring card's chime: the element the program's start script began loading (ring-chime.js)
// when there is one for this card, otherwise one loaded here.

const q = new URLSearchParams(location.search);

let sound = null;
let soundUrl = null;
// Once the page is done with its sound, nothing loads or plays any more.
let stopped = false;

// The chime a card of this payload plays; null for a silent one.
function soundName(p) {
  const emergency = p.type === 'emergency';
  if (p.silent && !emergency) return null;
  const name = p.type === 'alert' || emergency ? 'alert' : p.ringtone || 'ringtone';
  return /^[a-z-]+$/.test(name) ? name : null;
}

// The page's custom origin cannot feed a media element directly: the sound is fetched and
// played from an object address. Resolves to the element, not yet in the document, or null.
async function load(name, setUp) {
  const res = await fetch(`sounds/${name}.flac`);
  if (!res.ok) return null;
  const blob = await res.blob();
  if (stopped) return null;
  soundUrl = URL.createObjectURL(blob);
  sound = new Audio();
  setUp(sound);
  sound.src = soundUrl;
  return sound;
}

// The element ring-chime.js made at the document's start, if it holds this chime; taken once.
function startedChime(name) {
  const chime = window.__QL_RING_CHIME__;
  window.__QL_RING_CHIME__ = null;
  if (!chime || typeof chime !== 'object' || !(chime.element instanceof HTMLMediaElement)) return null;
  if (chime.name !== name) {
    chime.element.removeAttribute('src');
    chime.element.load();
    URL.revokeObjectURL(chime.url);
    return null;
  }
  sound = chime.element;
  soundUrl = chime.url;
  return sound;
}

function loadRinging(name) {
  return load(name, (a) => {
    a.preload = 'auto';
    a.loop = true;
    // Kept in the document (hidden) once the card is there, where the page's own tools can see
    // whether it plays.
    a.hidden = true;
  });
}

// The copy kept ready readies its process's media stack: the first sound a web process opens
// loads the decoder and the audio output, which the card that starts in this process then finds
// loaded. Nothing plays: the element stays muted, paused and out of the document.
export async function readySound(p) {
  const name = soundName(p);
  if (!name) return;
  try {
    await load(name, (a) => {
      a.muted = true;
      a.preload = 'auto';
    });
  } catch {
    // The card still starts; only its sound starts a little later.
  }
}

// Plays the chime of a ringing card once `shown` resolves, so the ring is never heard before the
// card can be seen; loading it does not wait for that.
export async function startSound(p, prefs, shown) {
  if (q.get('mute')) return;
  const emergency = p.type === 'emergency';
  const name = soundName(p);
  if (!name) return;
  const pct = prefs && Number.isFinite(Number(prefs.volume)) ? Number(prefs.volume) : 85;
  const volume = emergency ? 1 : Math.min(1, Math.max(0.1, pct / 100));
  try {
    let element = startedChime(name);
    // The element made at the page's start has lost its sound (a card built ahead outlived the
    // engine's network process, which held the sound's object address): loaded once more.
    if (element && element.error) element = dropped(element);
    element ??= await loadRinging(name);
    if (emergency) setTimeout(() => { if (sound) sound.loop = false; }, 20000);
    await ring(element, name, volume, shown, false);
  } catch {
    // Autoplay refused or the sound missing: the card still shows.
  }
}

// Puts the chime in the card and plays it once `shown` resolves. An element that fails at any
// time, before it plays or while it plays (its object address gone with the engine's network
// process, which held it), is let go at once and the chime loaded once more: the card rings on.
async function ring(element, name, volume, shown, again) {
  if (!element || stopped || sound !== element) return;
  element.volume = volume;
  document.body.append(element);
  if (!again) {
    element.addEventListener('error', () => {
      if (stopped || sound !== element) return;
      dropped(element);
      loadRinging(name).then((next) => ring(next, name, volume, shown, true)).catch(() => {});
    }, { once: true });
  }
  await shown;
  if (stopped || sound !== element) return;
  // Refused (no autoplay) or failed: a failed element is replaced by its error listener.
  await element.play().catch(() => {});
}

// Lets a chime element that cannot play go; null.
function dropped(element) {
  element.remove();
  if (sound === element) sound = null;
  if (soundUrl) URL.revokeObjectURL(soundUrl);
  soundUrl = null;
  return null;
}

// Pausing alone keeps the element's media player and the stream it has read until the page's
// garbage is collected; emptying the source and loading nothing releases them at once.
export function stopSound() {
  stopped = true;
  if (sound) {
    sound.pause();
    sound.removeAttribute('src');
    sound.load();
    sound.remove();
    sound = null;
  }
  if (soundUrl) {
    URL.revokeObjectURL(soundUrl);
    soundUrl = null;
  }
}
