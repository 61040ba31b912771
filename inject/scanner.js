// Homework scanner: a "Scan with camera" button beside the homework file fields of the
// academy's website. It captures pages from the webcam, lets the student crop, rotate and
// clean them up, orders them, and writes one PDF on this computer, small enough for the
// website's upload limit, into the file field. The student still submits the form.
//
// Two layers: a pure core (image arithmetic, the PDF writer, the compression plan, file names)
// that touches nothing of the page, and the page layer (buttons, overlay, camera).
function qlScanner(APP_HOST, PROGRAM) {
  // ---- Core ----

  // The website takes 10 MB; the rest is left for the upload's own overhead.
  const LIMIT = 9.5 * 1024 * 1024;
  // About 200 dots per inch on an A4 sheet.
  const LONG_EDGE = 1700;
  const PAGE_WIDTH = 595.28;
  const SCALES = [1, 0.82, 0.68, 0.55];
  const QUALITIES = [0.82, 0.72, 0.62, 0.52];
  const CLIP_SHARE = 0.02;
  const MIN_SPAN = 16;
  const MIN_CROP = 32;
  const DEFAULT_TITLE = 'Homework scan';
  const PRODUCER = 'Quillora Desktop scanner';

  function jpegSize(bytes) {
    const b = bytes;
    if (!b || b.length < 2 || b[0] !== 0xff || b[1] !== 0xd8) throw new Error('not a jpeg');
    let p = 2;
    while (p + 9 < b.length) {
      if (b[p] !== 0xff) {
        p += 1;
        continue;
      }
      const m = b[p + 1];
      if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) {
        p += 2;
        continue;
      }
      const len = (b[p + 2] << 8) | b[p + 3];
      const sof = m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;
      if (sof) return { h: (b[p + 5] << 8) | b[p + 6], w: (b[p + 7] << 8) | b[p + 8], comps: b[p + 9] };
      p += 2 + len;
    }
    throw new Error('jpeg size not found');
  }

  // Texts become bytes by their character codes modulo 256.
  function latin(text) {
    const s = String(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i) & 0xff;
    return out;
  }

  // A PDF string's contents: printable ASCII only, backslash and parentheses escaped.
  function pdfText(text) {
    return String(text)
      .replace(/[^\x20-\x7e]/g, '')
      .replace(/[\\()]/g, (c) => '\\' + c);
  }

  // A title as a PDF string, at most 120 characters, control characters dropped: printable
  // ASCII as a literal string; anything else (an Urdu title) as UTF-16BE with its byte-order
  // mark, in hexadecimal, which is how PDF readers take text beyond Latin-1.
  function pdfTitle(text) {
    const chars = Array.from(String(text).replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, '')).slice(0, 120);
    const s = chars.join('');
    if (/^[\x20-\x7e]*$/.test(s)) return '(' + pdfText(s) + ')';
    let hex = 'FEFF';
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      // A lone surrogate half is no character: the replacement character stands for it.
      const lone = c >= 0xd800 && c <= 0xdfff &&
        !(c <= 0xdbff ? /[\udc00-\udfff]/.test(s[i + 1] || '') : /[\ud800-\udbff]/.test(s[i - 1] || ''));
      hex += (lone ? 0xfffd : c).toString(16).toUpperCase().padStart(4, '0');
    }
    return '<' + hex + '>';
  }

  function buildPdf(jpegs, meta) {
    const n = jpegs ? jpegs.length : 0;
    if (!n) throw new Error('no pages');
    const m = meta || {};
    const chunks = [];
    const offsets = [];
    let size = 0;
    const put = (data) => {
      const bytes = typeof data === 'string' ? latin(data) : data;
      chunks.push(bytes);
      size += bytes.length;
    };
    const obj = (num, parts) => {
      offsets[num] = size;
      put(num + ' 0 obj\n');
      for (const part of parts) put(part);
      put('\nendobj\n');
    };

    put('%PDF-1.4\n%');
    put(new Uint8Array([0xe2, 0xe3, 0xcf, 0xd3]));
    put('\n');
    obj(1, ['<< /Type /Catalog /Pages 2 0 R >>']);
    const kids = [];
    for (let k = 0; k < n; k++) kids.push(3 + 3 * k + ' 0 R');
    obj(2, ['<< /Type /Pages /Count ' + n + ' /Kids [' + kids.join(' ') + '] >>']);
    for (let k = 0; k < n; k++) {
      const jpeg = jpegs[k];
      const { w, h, comps } = jpegSize(jpeg);
      // A frame header without a size (sized later by a DNL marker) cannot give the page's shape.
      if (!w || !h) throw new Error('jpeg size not found');
      const W = PAGE_WIDTH;
      const H = Math.round(((W * h) / w) * 100) / 100;
      const p = 3 + 3 * k;
      const space = comps === 1 ? '/DeviceGray' : comps === 4 ? '/DeviceCMYK' : '/DeviceRGB';
      obj(p, [
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ' + W + ' ' + H + '] /Resources << /XObject << /Im' + k +
          ' ' + (p + 1) + ' 0 R >> >> /Contents ' + (p + 2) + ' 0 R >>',
      ]);
      obj(p + 1, [
        '<< /Type /XObject /Subtype /Image /Width ' + w + ' /Height ' + h + ' /ColorSpace ' + space +
          ' /BitsPerComponent 8 /Filter /DCTDecode /Length ' + jpeg.length + ' >>\nstream\n',
        jpeg,
        '\nendstream',
      ]);
      const draw = 'q ' + W + ' 0 0 ' + H + ' 0 0 cm /Im' + k + ' Do Q';
      obj(p + 2, ['<< /Length ' + draw.length + ' >>\nstream\n' + draw + '\nendstream']);
    }
    const info = 3 + 3 * n;
    let infoBody = '<< /Producer (' + PRODUCER + ') /Title ' + pdfTitle(m.title || DEFAULT_TITLE);
    if (m.date) {
      // Fourteen digits are the UTC time; say so, or readers take them for local time.
      const date = pdfText(m.date);
      infoBody += ' /CreationDate (D:' + date + (/^\d{14}$/.test(date) ? 'Z' : '') + ')';
    }
    obj(info, [infoBody + ' >>']);

    const xref = size;
    const total = info + 1;
    let table = 'xref\n0 ' + total + '\n0000000000 65535 f \n';
    for (let i = 1; i < total; i++) table += String(offsets[i]).padStart(10, '0') + ' 00000 n \n';
    put(table);
    put('trailer\n<< /Size ' + total + ' /Root 1 0 R /Info ' + info + ' 0 R >>\nstartxref\n' + xref + '\n%%EOF\n');

    const out = new Uint8Array(size);
    let at = 0;
    for (const c of chunks) {
      out.set(c, at);
      at += c.length;
    }
    return out;
  }

  function fitDims(w, h, maxEdge) {
    const edge = maxEdge === undefined ? LONG_EDGE : maxEdge;
    const scale = Math.min(1, edge / Math.max(w, h));
    return { w: Math.max(1, Math.round(w * scale)), h: Math.max(1, Math.round(h * scale)), scale };
  }

  function plan() {
    const steps = [];
    for (const scale of SCALES) for (const q of QUALITIES) steps.push({ scale, q });
    return steps;
  }

  // Auto-levels on RGBA pixels, in place: 2 % clipped at each end, narrow spans widened.
  function enhance(px, gray) {
    const n = Math.floor(px.length / 4);
    const hist = new Array(256).fill(0);
    for (let i = 0; i < n * 4; i += 4) hist[(77 * px[i] + 150 * px[i + 1] + 29 * px[i + 2]) >> 8]++;
    const clip = n * CLIP_SHARE;
    let lo = 0;
    for (let v = 0, run = 0; v < 256; v++) {
      run += hist[v];
      if (run > clip) {
        lo = v;
        break;
      }
    }
    let hi = 255;
    for (let v = 255, run = 0; v >= 0; v--) {
      run += hist[v];
      if (run > clip) {
        hi = v;
        break;
      }
    }
    if (hi - lo < MIN_SPAN) {
      lo = Math.max(0, lo - 8);
      hi = Math.min(255, hi + 8);
    }
    const k = 255 / (hi - lo);
    const level = (v) => {
      const x = (v - lo) * k;
      return x < 0 ? 0 : x > 255 ? 255 : Math.trunc(x);
    };
    for (let i = 0; i < n * 4; i += 4) {
      if (gray) {
        const y = (77 * px[i] + 150 * px[i + 1] + 29 * px[i + 2]) >> 8;
        px[i] = y;
        px[i + 1] = y;
        px[i + 2] = y;
      }
      px[i] = level(px[i]);
      px[i + 1] = level(px[i + 1]);
      px[i + 2] = level(px[i + 2]);
    }
    return { lo, hi };
  }

  function cropRect(norm, w, h) {
    const x0 = Math.max(0, Math.min(norm.x0, norm.x1));
    const x1 = Math.min(1, Math.max(norm.x0, norm.x1));
    const y0 = Math.max(0, Math.min(norm.y0, norm.y1));
    const y1 = Math.min(1, Math.max(norm.y0, norm.y1));
    let x = Math.round(x0 * w);
    let y = Math.round(y0 * h);
    let cw = Math.round((x1 - x0) * w);
    let ch = Math.round((y1 - y0) * h);
    if (cw < MIN_CROP) {
      cw = Math.min(MIN_CROP, w);
      x = Math.min(x, w - cw);
    }
    if (ch < MIN_CROP) {
      ch = Math.min(MIN_CROP, h);
      y = Math.min(y, h - ch);
    }
    return { x, y, w: cw, h: ch };
  }

  function move(list, i, d) {
    const j = i + d;
    if (i < 0 || i >= list.length || j < 0 || j >= list.length) return list;
    const out = list.slice();
    out[i] = list[j];
    out[j] = list[i];
    return out;
  }

  function fileName(date) {
    const t = date || new Date();
    const two = (v) => String(v).padStart(2, '0');
    return (
      'homework-scan-' + String(t.getFullYear()).padStart(4, '0') + two(t.getMonth() + 1) + two(t.getDate()) + '-' +
      two(t.getHours()) + two(t.getMinutes()) + '.pdf'
    );
  }

  const core = { LIMIT, buildPdf, jpegSize, fitDims, plan, enhance, cropRect, move, fileName };

  // ---- Page layer ----

  let loc = null;
  try {
    loc = typeof window !== 'undefined' && window.location && window.location.hostname !== undefined ? window.location : null;
  } catch (e) {
    loc = null;
  }
  if (APP_HOST === null || APP_HOST === undefined || !loc) return core;
  const appHost = String(APP_HOST).toLowerCase();
  // A loopback test deployment names a port in the app host; the port must then match too.
  const hostOk = appHost.includes(':')
    ? String(loc.hostname).toLowerCase() + ':' + (loc.port || (loc.protocol === 'https:' ? '443' : '80')) === appHost
    : String(loc.hostname).toLowerCase() === appHost;
  if (!hostOk || window.__qlScanner) return core;
  window.__qlScanner = true;

  // The camera is asked for past the shell's hook on the page's own requests: that hook sends a
  // class's failing camera to the device check, which would take the student away from the form
  // and what was typed in it, and this overlay says itself what went wrong. Taken at document
  // start, before any script of the page could replace them.
  const media = (typeof navigator !== 'undefined' && navigator.mediaDevices) || null;
  const MD = window.MediaDevices;
  const ownCall = (name) => {
    const fn = MD && MD.prototype && typeof MD.prototype[name] === 'function' ? MD.prototype[name] : media && media[name];
    return (...args) => (media && fn ? fn.apply(media, args) : Promise.reject(new DOMException('no camera', 'NotFoundError')));
  };
  const getUserMedia = ownCall('getUserMedia');
  const enumerateDevices = ownCall('enumerateDevices');

  const TEXTS = {
    en: {
      scan: 'Scan with camera',
      scanName: 'Scan homework pages with the camera into one PDF',
      heading: 'Scan homework',
      camera: 'Camera',
      cameraN: (n) => 'Camera ' + n,
      close: 'Close',
      closeName: 'Close scanner',
      starting: 'Starting camera…',
      preview: 'Camera preview',
      pages: 'Scanned pages',
      hold: 'Hold the page flat in good light, then press Capture page (Space).',
      refused: 'Camera permission was refused. Allow the camera for Quillora and try again.',
      noCamera: 'No camera found. Connect a webcam, or attach a file the normal way.',
      capture: 'Capture page',
      makePdf: (n) => 'Make PDF (' + n + ')',
      rotate: 'Rotate',
      rotateName: 'Rotate 90 degrees',
      clean: (on) => 'Clean up: ' + (on ? 'on' : 'off'),
      retake: 'Retake',
      use: 'Use this page',
      editHint: 'Drag the corners to the page edges. Use the arrow keys to nudge the selected corner.',
      corners: ['Top left corner', 'Top right corner', 'Bottom right corner', 'Bottom left corner'],
      added: (n) => 'Page ' + n + ' added. Capture the next page, or press Make PDF.',
      edit: 'Edit',
      // Named by where the page goes in the order, not by a side: the strip runs right to left in Urdu.
      earlierName: (n) => 'Move page ' + n + ' one place earlier',
      editName: (n) => 'Edit page ' + n,
      deleteName: (n) => 'Delete page ' + n,
      laterName: (n) => 'Move page ' + n + ' one place later',
      making: 'Making the PDF on this computer…',
      note: (n, mb) =>
        'Scanned PDF attached: ' + n + ' page' + (n > 1 ? 's' : '') + ', ' + mb + ' MB. Check it, then press Submit.',
      tooBig: 'Too many pages to fit under 10 MB. Remove a page or two and try again.',
      failed: 'Could not make the PDF. Please try again.',
      title: DEFAULT_TITLE,
    },
    ur: {
      scan: 'کیمرے سے اسکین کریں',
      scanName: 'ہوم ورک کے صفحات کیمرے سے اسکین کر کے ایک PDF بنائیں',
      heading: 'ہوم ورک اسکین کریں',
      camera: 'کیمرہ',
      cameraN: (n) => 'کیمرہ ' + n,
      close: 'بند کریں',
      closeName: 'اسکینر بند کریں',
      starting: 'کیمرہ شروع ہو رہا ہے…',
      preview: 'کیمرے کا منظر',
      pages: 'اسکین شدہ صفحات',
      hold: 'صفحہ اچھی روشنی میں سیدھا رکھیں، پھر “صفحے کی تصویر لیں” (اسپیس) دبائیں۔',
      refused: 'کیمرے کی اجازت نہیں ملی۔ Quillora کو کیمرے کی اجازت دیں اور دوبارہ کوشش کریں۔',
      noCamera: 'کوئی کیمرہ نہیں ملا۔ ویب کیم لگائیں، یا فائل معمول کے مطابق اپ لوڈ کریں۔',
      capture: 'صفحے کی تصویر لیں',
      makePdf: (n) => 'PDF بنائیں (' + n + ')',
      rotate: 'گھمائیں',
      rotateName: '90 درجے گھمائیں',
      clean: (on) => 'صفائی: ' + (on ? 'آن' : 'آف'),
      retake: 'دوبارہ لیں',
      use: 'یہ صفحہ رکھیں',
      editHint: 'کونوں کو صفحے کے کناروں تک کھینچیں۔ منتخب کونے کو تھوڑا سرکانے کے لیے تیر والی کلیدیں استعمال کریں۔',
      corners: ['اوپر بائیں کونا', 'اوپر دائیں کونا', 'نیچے دائیں کونا', 'نیچے بائیں کونا'],
      added: (n) => 'صفحہ ' + n + ' شامل ہو گیا۔ اگلے صفحے کی تصویر لیں، یا “\u2066PDF\u2069 بنائیں” دبائیں۔',
      edit: 'ترمیم',
      earlierName: (n) => 'صفحہ ' + n + ' کو ایک جگہ پہلے لے جائیں',
      editName: (n) => 'صفحہ ' + n + ' میں ترمیم کریں',
      deleteName: (n) => 'صفحہ ' + n + ' حذف کریں',
      laterName: (n) => 'صفحہ ' + n + ' کو ایک جگہ بعد میں لے جائیں',
      making: 'اس کمپیوٹر پر PDF بن رہی ہے…',
      note: (n, mb) =>
        'اسکین شدہ \u2066PDF\u2069 فارم میں لگ گئی: ' + n + ' ' + (n > 1 ? 'صفحات' : 'صفحہ') + '، ' +
        '\u2066' + mb + ' MB\u2069۔ اسے دیکھ لیں، پھر فارم جمع کرائیں۔',
      tooBig: 'اتنے صفحات \u206610 MB\u2069 میں نہیں آ سکتے۔ ایک دو صفحے ہٹا کر دوبارہ کوشش کریں۔',
      failed: '\u2066PDF\u2069 نہیں بن سکی۔ براہِ کرم دوبارہ کوشش کریں۔',
      // The PDF's own title, which a reader's title bar shows.
      title: 'ہوم ورک کا اسکین',
    },
  };
  // The program's language (PROGRAM.lang, as the program's own texts carry it): the scanner
  // speaks as the rest of the program does, whatever language the academy's page is in. Only
  // where none was given does the page's own language decide, read when a text is needed.
  const programLang = PROGRAM && typeof PROGRAM === 'object' && (PROGRAM.lang === 'ur' || PROGRAM.lang === 'en') ? PROGRAM.lang : '';
  const lang = () => {
    if (programLang) return programLang;
    const l = String((document.documentElement && document.documentElement.lang) || '').toLowerCase();
    return l === 'ur' || l.startsWith('ur-') ? 'ur' : 'en';
  };
  const T = () => TEXTS[lang()];

  const FONT = 'Inter,"Segoe UI",system-ui,sans-serif';
  // The overlay's Latin faces have no Urdu letters: in Urdu the desktop's Urdu faces go first,
  // then an Urdu page's own font (already loaded for the document).
  const URDU_FONT = '"Noto Nastaliq Urdu","Noto Naskh Arabic","Noto Sans Arabic"';
  const fontStack = () => {
    if (lang() !== 'ur') return FONT;
    const urduPage = /^ur(-|$)/i.test(String((document.documentElement && document.documentElement.lang) || ''));
    const pageFont = urduPage && document.body ? getComputedStyle(document.body).fontFamily : '';
    return pageFont ? pageFont + ',' + URDU_FONT + ',' + FONT : URDU_FONT + ',' + FONT;
  };
  const SUBMIT_PATH = /\/homework\/\d+\/submit/;

  const isTarget = (input) => {
    const form = input.closest('form');
    if (!form) return false;
    return (
      SUBMIT_PATH.test(form.getAttribute('action') || '') ||
      SUBMIT_PATH.test(location.pathname) ||
      location.pathname.includes('/homework/')
    );
  };

  const addButtons = () => {
    for (const input of document.querySelectorAll('input[type="file"][name="file"]:not([data-ql-scan])')) {
      if (!isTarget(input)) continue;
      input.setAttribute('data-ql-scan', '');
      const t = T();
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = t.scan;
      b.setAttribute('aria-label', t.scanName);
      b.style.cssText =
        'background:#23786E;color:#fff;border:0;border-radius:10px;padding:7px 14px;font:600 13px ' + FONT +
        ';cursor:pointer;margin-inline-end:8px;vertical-align:middle;';
      b.style.fontFamily = fontStack();
      b.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        open(input);
      });
      input.insertAdjacentElement('beforebegin', b);
    }
  };

  const whenBody = (fn) => {
    if (document.body) fn();
    else document.addEventListener('DOMContentLoaded', fn, { once: true });
  };
  whenBody(() => {
    addButtons();
    let timer = 0;
    new MutationObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(addButtons, 400);
    }).observe(document.body, { childList: true, subtree: true });
  });

  // One font variable, set from fontStack() when the overlay opens.
  const F = 'var(--qf)';
  const STYLE =
    ':host{all:initial}' +
    '*{box-sizing:border-box}' +
    '.ov{position:fixed;inset:0;z-index:2147483647;background:rgba(18,20,48,.94);color:#fff;display:flex;' +
    'flex-direction:column;font:500 14px ' + F + '}' +
    '.top{display:flex;align-items:center;gap:12px;padding:14px 18px}' +
    '.top h2{margin:0;font:700 17px ' + F + ';flex:1}' +
    '.st{color:#C9CCF2;min-height:20px;padding:0 18px}' +
    '.stage{flex:1;min-height:0;display:flex;align-items:center;justify-content:center;padding:12px 18px}' +
    '.stage video,.stage canvas{display:block;max-width:100%;max-height:100%;border-radius:14px;background:#000}' +
    '.ed{position:relative;max-width:100%;max-height:100%;display:flex;touch-action:none}' +
    '.frame{position:absolute;border:2px solid #2E9C8F;box-shadow:0 0 0 9999px rgba(0,0,0,.45);pointer-events:none}' +
    '.clip{position:absolute;inset:0;overflow:hidden;border-radius:14px;pointer-events:none}' +
    '.hd{position:absolute;width:18px;height:18px;margin:-9px 0 0 -9px;border-radius:50%;background:#fff;' +
    'box-shadow:0 0 0 3px #2E9C8F;cursor:grab;touch-action:none}' +
    '.row{display:flex;gap:10px;justify-content:center;flex-wrap:wrap;padding:10px 18px}' +
    'button{height:40px;padding:0 16px;border:0;border-radius:12px;background:rgba(255,255,255,.12);color:#fff;' +
    'font:600 14px ' + F + ';cursor:pointer}' +
    'button:hover{background:rgba(255,255,255,.2)}' +
    'button.main{background:#23786E}' +
    'button.main:hover{background:#1D665E}' +
    'button:disabled{opacity:.45;cursor:default}' +
    'button:focus-visible,select:focus-visible,.hd:focus-visible{outline:3px solid #6FD3C6;outline-offset:2px}' +
    'select{height:40px;max-width:260px;border:0;border-radius:12px;padding:0 10px;background:#26285F;color:#fff;' +
    'font:600 14px ' + F + '}' +
    '.th{display:flex;gap:12px;overflow-x:auto;padding:10px 18px 16px;min-height:40px}' +
    '.pg{position:relative;flex:none;display:flex;flex-direction:column;align-items:center;gap:4px}' +
    '.pg img{width:84px;height:110px;object-fit:cover;border-radius:8px;background:#000}' +
    '.pg .no{position:absolute;top:4px;inset-inline-start:4px;background:#26285F;color:#fff;border-radius:8px;' +
    'padding:0 6px;font:700 12px/18px ' + F + '}' +
    '.pg .bt{display:flex;gap:2px}' +
    '.pg button{height:26px;padding:0 7px;border-radius:8px;font:600 12px ' + F + '}' +
    // The arrows in a Latin face: an Urdu face draws ‹ and › as small marks on the line.
    '.pg button.mv{font:700 16px/1 ' + FONT + '}';

  const notes = new WeakMap();
  let current = null;

  function open(field) {
    if (current) return;
    const t = T();
    const host = document.createElement('div');
    host.setAttribute('data-ql-shell', '');
    const root = typeof host.attachShadow === 'function' ? host.attachShadow({ mode: 'closed' }) : host;
    root.innerHTML =
      '<style>' + STYLE + '</style>' +
      '<div class="ov" role="dialog" aria-modal="true" aria-labelledby="qh">' +
      '<div class="top"><h2 id="qh"></h2><select class="cam"></select><button type="button" class="x"></button></div>' +
      '<div class="st" role="status" aria-live="polite"></div>' +
      '<div class="stage"><video class="vid" muted playsinline autoplay></video></div>' +
      '<div class="row"></div>' +
      '<div class="th" role="list"></div>' +
      '</div>';
    const q = (sel) => root.querySelector(sel);
    const ov = q('.ov');
    if (lang() === 'ur') ov.setAttribute('dir', 'rtl');
    ov.style.setProperty('--qf', fontStack());
    q('#qh').textContent = t.heading;
    const select = q('.cam');
    select.setAttribute('aria-label', t.camera);
    // A camera's name is Latin, often longer than the list is wide: in a right-to-left line the
    // closed list would cut it from its start. The list takes its names' own direction.
    select.dir = 'auto';
    const closeBtn = q('.x');
    closeBtn.textContent = t.close;
    closeBtn.setAttribute('aria-label', t.closeName);
    const statusEl = q('.st');
    const stage = q('.stage');
    const video = q('.vid');
    video.muted = true;
    video.setAttribute('aria-label', t.preview);
    const row = q('.row');
    const thumbs = q('.th');
    thumbs.setAttribute('aria-label', t.pages);

    const s = {
      field,
      host,
      root,
      stream: null,
      pages: [],
      mode: 'cam',
      busy: false,
      edit: null,
      closed: false,
      prevFocus: document.activeElement,
    };
    current = s;
    const setStatus = (text) => {
      statusEl.textContent = text;
    };

    const stopCamera = () => {
      if (s.stream) for (const tr of s.stream.getTracks()) tr.stop();
      s.stream = null;
      video.srcObject = null;
    };

    const startCamera = async (id) => {
      stopCamera();
      const want = { width: { ideal: 1920 }, height: { ideal: 1080 } };
      if (id) want.deviceId = { exact: id };
      try {
        const stream = await getUserMedia({ video: want });
        if (s.closed) {
          for (const tr of stream.getTracks()) tr.stop();
          return;
        }
        s.stream = stream;
        video.srcObject = stream;
        const p = video.play();
        if (p && p.catch) p.catch(() => undefined);
        const track = stream.getVideoTracks()[0];
        const active = track && track.getSettings ? track.getSettings().deviceId : '';
        const devices = await enumerateDevices();
        select.textContent = '';
        devices
          .filter((d) => d.kind === 'videoinput')
          .forEach((d, i) => {
            const o = document.createElement('option');
            o.value = d.deviceId;
            o.textContent = String(d.label || T().cameraN(i + 1)).replace(/</g, '');
            if (d.deviceId === active || d.deviceId === id) o.selected = true;
            select.appendChild(o);
          });
        if (!s.closed && s.mode === 'cam') setStatus(T().hold);
      } catch (e) {
        if (s.closed) return;
        setStatus(e && e.name === 'NotAllowedError' ? T().refused : T().noCamera);
      }
    };
    select.addEventListener('change', () => startCamera(select.value));

    const button = (label, cls, onClick, name) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      if (cls) b.className = cls;
      if (name) b.setAttribute('aria-label', name);
      b.addEventListener('click', onClick);
      return b;
    };

    const renderThumbs = () => {
      const tt = T();
      thumbs.textContent = '';
      s.pages.forEach((page, i) => {
        const n = i + 1;
        const item = document.createElement('div');
        item.className = 'pg';
        item.setAttribute('role', 'listitem');
        const img = document.createElement('img');
        img.alt = '';
        img.src = page.toDataURL('image/jpeg', 0.5);
        const no = document.createElement('span');
        no.className = 'no';
        no.textContent = String(n);
        const bt = document.createElement('div');
        bt.className = 'bt';
        const changed = (list) => {
          s.pages = list;
          renderThumbs();
          if (s.mode === 'cam') renderCam(false);
        };
        bt.append(
          button('‹', 'mv', () => changed(move(s.pages, i, -1)), tt.earlierName(n)),
          button(tt.edit, '', () => startEdit(page, i), tt.editName(n)),
          button('✕', '', () => changed(s.pages.filter((p, j) => j !== i)), tt.deleteName(n)),
          button('›', 'mv', () => changed(move(s.pages, i, 1)), tt.laterName(n)),
        );
        item.append(img, no, bt);
        thumbs.appendChild(item);
      });
    };

    const renderCam = (focus) => {
      const tt = T();
      s.mode = 'cam';
      s.edit = null;
      stage.textContent = '';
      stage.appendChild(video);
      const cap = button(tt.capture, 'main', capture);
      const make = button(tt.makePdf(s.pages.length), '', makePdf);
      make.disabled = s.pages.length === 0 || s.busy;
      row.textContent = '';
      row.append(cap, make);
      if (focus) cap.focus();
    };

    const capture = () => {
      if (s.mode !== 'cam' || s.busy || !s.stream || !video.videoWidth) return;
      const c = document.createElement('canvas');
      c.width = video.videoWidth;
      c.height = video.videoHeight;
      c.getContext('2d').drawImage(video, 0, 0, c.width, c.height);
      startEdit(c, -1);
    };

    const rotated = (src, deg, maxEdge) => {
      const scale = maxEdge ? fitDims(src.width, src.height, maxEdge).scale : 1;
      const sw = Math.max(1, Math.round(src.width * scale));
      const sh = Math.max(1, Math.round(src.height * scale));
      const c = document.createElement('canvas');
      const side = deg === 90 || deg === 270;
      c.width = side ? sh : sw;
      c.height = side ? sw : sh;
      const g = c.getContext('2d');
      g.imageSmoothingEnabled = true;
      g.imageSmoothingQuality = 'high';
      g.translate(c.width / 2, c.height / 2);
      g.rotate((deg * Math.PI) / 180);
      g.drawImage(src, -sw / 2, -sh / 2, sw, sh);
      return c;
    };

    const startEdit = (src, index) => {
      // A page taken from the list is already cropped: editing it starts from the whole page.
      const crop = index < 0 ? { x0: 0.04, y0: 0.04, x1: 0.96, y1: 0.96 } : { x0: 0, y0: 0, x1: 1, y1: 1 };
      s.mode = 'edit';
      s.edit = { src, index, rot: 0, clean: true, crop };
      const tt = T();
      const clean = button(tt.clean(true), '', () => {
        s.edit.clean = !s.edit.clean;
        clean.textContent = T().clean(s.edit.clean);
        clean.setAttribute('aria-pressed', String(s.edit.clean));
        drawEdit();
      });
      clean.setAttribute('aria-pressed', 'true');
      const use = button(tt.use, 'main', usePage);
      row.textContent = '';
      row.append(
        button(
          tt.rotate,
          '',
          () => {
            s.edit.rot = (s.edit.rot + 90) % 360;
            drawEdit();
          },
          tt.rotateName,
        ),
        clean,
        button(tt.retake, '', () => renderCam(true)),
        use,
      );
      setStatus(tt.editHint);
      drawEdit();
      use.focus();
    };

    // The edit view: the rotated source (cleaned up when asked), the crop frame and four
    // corner handles. Each handle moves one x and one y member of the crop rectangle.
    const CORNERS = [
      ['x0', 'y0'],
      ['x1', 'y0'],
      ['x1', 'y1'],
      ['x0', 'y1'],
    ];
    const drawEdit = () => {
      const e = s.edit;
      const view = rotated(e.src, e.rot, 1280);
      if (e.clean) {
        const g = view.getContext('2d');
        const data = g.getImageData(0, 0, view.width, view.height);
        enhance(data.data, false);
        g.putImageData(data, 0, 0);
      }
      const wrap = document.createElement('div');
      wrap.className = 'ed';
      const clip = document.createElement('div');
      clip.className = 'clip';
      const frame = document.createElement('div');
      frame.className = 'frame';
      clip.appendChild(frame);
      wrap.append(view, clip);
      const place = () => {
        const c = e.crop;
        const x0 = Math.min(c.x0, c.x1);
        const x1 = Math.max(c.x0, c.x1);
        const y0 = Math.min(c.y0, c.y1);
        const y1 = Math.max(c.y0, c.y1);
        frame.style.left = x0 * 100 + '%';
        frame.style.top = y0 * 100 + '%';
        frame.style.width = (x1 - x0) * 100 + '%';
        frame.style.height = (y1 - y0) * 100 + '%';
        handles.forEach((h, i) => {
          const [kx, ky] = CORNERS[i];
          h.style.left = c[kx] * 100 + '%';
          h.style.top = c[ky] * 100 + '%';
          h.setAttribute('aria-valuenow', String(Math.round(c[kx] * 100)));
          h.setAttribute('aria-valuetext', Math.round(c[kx] * 100) + '%, ' + Math.round(c[ky] * 100) + '%');
        });
      };
      const clamp = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
      const handles = CORNERS.map(([kx, ky], i) => {
        const h = document.createElement('div');
        h.className = 'hd';
        h.tabIndex = 0;
        h.setAttribute('role', 'slider');
        h.setAttribute('aria-label', T().corners[i]);
        h.setAttribute('aria-valuemin', '0');
        h.setAttribute('aria-valuemax', '100');
        h.addEventListener('pointerdown', (ev) => {
          ev.preventDefault();
          h.focus();
          if (h.setPointerCapture) h.setPointerCapture(ev.pointerId);
          const moveTo = (mv) => {
            const r = view.getBoundingClientRect();
            if (!r.width || !r.height) return;
            e.crop[kx] = clamp((mv.clientX - r.left) / r.width);
            e.crop[ky] = clamp((mv.clientY - r.top) / r.height);
            place();
          };
          const up = () => {
            h.removeEventListener('pointermove', moveTo);
            h.removeEventListener('pointerup', up);
            h.removeEventListener('pointercancel', up);
          };
          h.addEventListener('pointermove', moveTo);
          h.addEventListener('pointerup', up);
          h.addEventListener('pointercancel', up);
        });
        h.addEventListener('keydown', (ev) => {
          const step = ev.shiftKey ? 0.05 : 0.01;
          const d = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[ev.key];
          if (!d) return;
          ev.preventDefault();
          e.crop[kx] = clamp(e.crop[kx] + d[0]);
          e.crop[ky] = clamp(e.crop[ky] + d[1]);
          place();
        });
        wrap.appendChild(h);
        return h;
      });
      place();
      stage.textContent = '';
      stage.appendChild(wrap);
    };

    const usePage = () => {
      const e = s.edit;
      if (!e) return;
      const full = rotated(e.src, e.rot, 0);
      const r = cropRect(e.crop, full.width, full.height);
      const d = fitDims(r.w, r.h);
      const c = document.createElement('canvas');
      c.width = d.w;
      c.height = d.h;
      const g = c.getContext('2d');
      g.imageSmoothingEnabled = true;
      g.imageSmoothingQuality = 'high';
      g.drawImage(full, r.x, r.y, r.w, r.h, 0, 0, d.w, d.h);
      if (e.clean) {
        const data = g.getImageData(0, 0, d.w, d.h);
        enhance(data.data, false);
        g.putImageData(data, 0, 0);
      }
      if (e.index >= 0 && e.index < s.pages.length) {
        s.pages = s.pages.slice();
        s.pages[e.index] = c;
      } else {
        s.pages = s.pages.concat([c]);
      }
      renderThumbs();
      renderCam(true);
      setStatus(T().added(s.pages.length));
    };

    const encode = (canvas, quality) =>
      new Promise((resolve, reject) => {
        canvas.toBlob(
          (blob) => {
            if (!blob) {
              reject(new Error('encode failed'));
              return;
            }
            blob.arrayBuffer().then((buf) => resolve(new Uint8Array(buf)), () => reject(new Error('encode failed')));
          },
          'image/jpeg',
          quality,
        );
      });
    const scaled = (canvas, scale) => {
      const c = document.createElement('canvas');
      c.width = Math.max(1, Math.round(canvas.width * scale));
      c.height = Math.max(1, Math.round(canvas.height * scale));
      const g = c.getContext('2d');
      g.imageSmoothingEnabled = true;
      g.imageSmoothingQuality = 'high';
      g.drawImage(canvas, 0, 0, c.width, c.height);
      return c;
    };
    const utcDigits = (d) => d.toISOString().replace(/\D/g, '').slice(0, 14);

    const writeNote = (count, bytes) => {
      let note = notes.get(field);
      if (!note || !note.isConnected) {
        note = document.createElement('div');
        note.setAttribute('data-ql-scan-note', '');
        note.setAttribute('role', 'status');
        note.style.cssText = 'color:#1F7A70;font:600 13px ' + FONT + ';margin-top:6px;';
        note.style.fontFamily = fontStack();
        field.insertAdjacentElement('afterend', note);
        notes.set(field, note);
      }
      note.textContent = T().note(count, (bytes / 1048576).toFixed(1));
    };

    const makePdf = async () => {
      if (s.busy || !s.pages.length) return;
      s.busy = true;
      renderCam(false);
      setStatus(T().making);
      try {
        const date = utcDigits(new Date());
        let pdf = null;
        for (const step of plan()) {
          const jpegs = [];
          for (const page of s.pages) jpegs.push(await encode(step.scale === 1 ? page : scaled(page, step.scale), step.q));
          const bytes = buildPdf(jpegs, { title: T().title, date });
          if (bytes.length <= LIMIT) {
            pdf = bytes;
            break;
          }
          if (s.closed) return;
        }
        if (!pdf) throw new Error('too_big');
        if (s.closed) return;
        const file = new File([pdf], fileName(new Date()), { type: 'application/pdf' });
        const dt = new DataTransfer();
        dt.items.add(file);
        field.files = dt.files;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
        const count = s.pages.length;
        close();
        writeNote(count, pdf.length);
      } catch (err) {
        if (s.closed) return;
        s.busy = false;
        setStatus(err && err.message === 'too_big' ? T().tooBig : T().failed);
        if (s.mode === 'cam') renderCam(false);
      }
    };

    // Tab stays inside the overlay: visible enabled buttons, the selector and the handles.
    const focusables = () =>
      Array.from(root.querySelectorAll('button, select, .hd')).filter(
        (el) => !el.disabled && el.getClientRects().length > 0,
      );
    const onKey = (ev) => {
      const inner = root.activeElement || null;
      if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        if (s.mode === 'edit') renderCam(true);
        else close();
        return;
      }
      if (ev.key === ' ' && s.mode === 'cam') {
        const active = document.activeElement;
        if (active === document.body || active === null || (active === host && !inner)) {
          ev.preventDefault();
          capture();
        }
        return;
      }
      if (ev.key === 'Tab') {
        const list = focusables();
        if (!list.length) return;
        ev.preventDefault();
        const at = list.indexOf(inner);
        const next = at < 0 ? (ev.shiftKey ? list.length - 1 : 0) : (at + (ev.shiftKey ? -1 : 1) + list.length) % list.length;
        list[next].focus();
      }
    };

    const close = () => {
      if (s.closed) return;
      s.closed = true;
      stopCamera();
      document.removeEventListener('keydown', onKey, true);
      host.remove();
      current = null;
      const back = s.prevFocus;
      if (back && back.isConnected && typeof back.focus === 'function') back.focus();
    };
    s.close = close;
    closeBtn.addEventListener('click', close);

    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(host);
    setStatus(t.starting);
    renderCam(true);
    startCamera('');
  }

  return core;
}
