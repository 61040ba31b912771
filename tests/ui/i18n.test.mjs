import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { en, ur, t, setLang, getLang, errorKey, errorText, folderText } from '../../ui/js/i18n.js';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const UI_JS = join(ROOT, 'ui', 'js');

// An inserted value as t() writes it: a first-strong isolate of its own.
const I = (v) => `\u2068${v}\u2069`;
const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const ARABIC_SCRIPT = /[\u0600-\u06FF\u0750-\u077F\uFB50-\uFDFF\uFE70-\uFEFF]/;

afterEach(() => {
  delete globalThis.document;
  setLang('en');
});

describe('error codes', () => {
  test('the program\'s save errors read as sentences in both languages', () => {
    for (const lang of ['en', 'ur']) {
      setLang(lang);
      const table = lang === 'ur' ? ur : en;
      assert.equal(errorText(new Error('no_folder')), table.err_no_folder);
      assert.equal(errorText('save_failed'), table.err_save_failed);
    }
  });
});

describe('tables', () => {
  test('English holds 646 texts and Urdu the same keys', () => {
    assert.equal(Object.keys(en).length, 646);
    assert.deepEqual(Object.keys(ur).sort(), Object.keys(en).sort());
    // The panel links' tooltip too: an Urdu sidebar shows no English.
    assert.equal(ur.opens_panel, 'ویب پینل ایپ کے اندر کھلتا ہے');
  });

  test('keys are snake_case and no text is empty', () => {
    for (const [lang, table] of [['en', en], ['ur', ur]]) {
      for (const [k, v] of Object.entries(table)) {
        assert.match(k, /^[a-z][a-z0-9_]*$/, `${lang}.${k}`);
        assert.equal(typeof v, 'string', `${lang}.${k}`);
        assert.notEqual(v.trim(), '', `${lang}.${k} is empty`);
      }
    }
  });

  test('every Urdu text has exactly the placeholders of its English text', () => {
    for (const k of Object.keys(ur)) {
      assert.deepEqual(placeholders(ur[k]), placeholders(en[k]), k);
    }
  });

  test('only the known placeholder names are used', () => {
    const known = new Set(['name', 'n', 't', 'child', 'academy', 'v', 'time', 'when', 'tz', 'a', 'f', 'p',
      'g', 'title', 'used', 'quota', 's', 'size', 'max', 'page', 'folder']);
    for (const [k, v] of Object.entries(en)) {
      for (const p of placeholders(v)) assert.ok(known.has(p), `${k} uses {${p}}`);
    }
  });

  test('Urdu texts are written in Urdu script, not left in English', () => {
    // A product name, a format name, numbers only, and the tagline that is Urdu in both tables.
    const same = new Set(['tone_ql', 'off_pdf', 'd_chars', 'ob1_ur']);
    for (const [k, v] of Object.entries(ur)) {
      if (same.has(k)) continue;
      assert.match(v, ARABIC_SCRIPT, `ur.${k} has no Urdu`);
      assert.notEqual(v, en[k], `ur.${k} equals English`);
    }
  });

  test('no Urdu text is English: Latin only in isolates, placeholders and the product name', () => {
    // off_pdf is the format's name, the same in both tables.
    const english = [];
    for (const [k, v] of Object.entries(ur)) {
      if (k === 'off_pdf') continue;
      const own = v.replace(/[\u2066\u2068][^\u2069]*\u2069/g, '').replace(/\{[a-z_]+\}/g, '').replaceAll('Quillora', '');
      if (/[A-Za-z]/.test(own)) english.push(`${k}: ${v}`);
    }
    assert.deepEqual(english, []);
  });

  test('corrected Urdu wording', () => {
    const cases = {
      c_open_state: 'زیرِ التوا',
      rc_call_note: 'اکیڈمی کالز کا اندراج رکھتی ہے · آپ کا نمبر نجی رہتا ہے',
      off_demo_add: 'اس کمپیوٹر کے آپ کی اکیڈمی سے منسلک ہونے کے بعد فائلیں شامل کی جا سکیں گی',
      dc_speaker_default: 'سسٹم کا طے شدہ اسپیکر',
      rc_join_until: 'آپ اب بھی {time} تک ہوم سے شامل ہو سکتے ہیں',
      ob3_autostart: 'لاگ ان پر خود بخود شروع ہو',
      s_autostart: 'لاگ ان پر خود بخود شروع ہو',
      n_missed_class: 'کلاس چھوٹ گئی',
      s_cal_done: '{n} ایونٹس {folder} میں محفوظ ہو گئے',
      rep_saved: 'رپورٹ {folder} میں محفوظ ہو گئی: {name}',
      off_example: 'پیش منظر موڈ میں نمونے کی فائلیں دکھائی جاتی ہیں',
      n_off_saved_body: '{title} اب اس کمپیوٹر پر ہے (انکرپٹ شدہ)۔',
      x_save_title: 'آف لائن محفوظ کریں (اس کمپیوٹر پر انکرپٹ شدہ)',
      n_off_full: 'آف لائن اسٹوریج بھر گیا ہے',
      n_missed_call: 'چھوٹی ہوئی کال',
      tray_restart_update: '{v} پر اپ ڈیٹ کرنے کے لیے ری اسٹارٹ کریں',
      x_offline: 'آپ آف لائن ہیں۔ انٹرنیٹ بحال ہونے تک یہ صفحہ شاید تازہ نہ ہو۔',
      off_empty_b: 'لائبریری یا کلاس نوٹس کھولیں اور کسی فائل کے ساتھ “آف لائن محفوظ کریں” دبائیں۔',
      example_opens: 'یہ صرف مثال ہے؛ اصل میں یہاں {page} کھلتا',
      example_opens_web: 'یہ صرف مثال ہے؛ اصل میں یہاں آپ کے براؤزر میں {page} کھلتا',
      role_parent: 'سرپرست',
      de_followups: 'آپ اس سوال پر تینوں مزید سوال پوچھ چکے ہیں۔',
      b_earned: 'حاصل ہو گیا',
    };
    for (const [k, v] of Object.entries(cases)) assert.equal(ur[k], v, k);
    const has = [
      ['all_quiet_body', 'خلاف ورزی کے نئے الرٹس'],
      ['faq_ring_a', 'خاموش اوقات میں کالز کی گھنٹی نہیں بجتی، مگر وہ پھر بھی دکھائی جاتی ہیں۔'],
      ['off_example_native', 'منسلک کریں'],
      ['help_diag', 'سنک کی حالت'],
      ['offline_strip', 'آخری بار تازہ کیا گیا: {time}'],
      ['de_quota', 'آپ کی اکیڈمی میں سوالات کی گنجائش پوری ہو چکی ہے۔'],
      ['lf_body', 'جانچیں'],
      ['err_save_failed', 'جانچ لیں'],
      ['up_checked', ': {when}'],
      ['s_last_seen', ': {when}'],
      ['ex_emer_body', ' یہ آزمائش کے لیے نمونے کا اعلان ہے۔'],
    ];
    for (const [k, part] of has) assert.ok(ur[k].includes(part), `${k}: ${ur[k]}`);
    // One word for each thing across the table.
    const drift = [];
    for (const [k, v] of Object.entries(ur)) {
      if (/لاگ اِن|کلاسز/.test(v)) drift.push(`${k}: لاگ ان, کلاسوں`);
      if (v.includes('ٹیسٹ')) drift.push(`${k}: آزمائشی`);
      if (v.includes('نمونہ')) drift.push(`${k}: مثال`);
      if (v.includes('ہم آہنگی')) drift.push(`${k}: سنک`);
      if (v.includes('قواعد')) drift.push(`${k}: خلاف ورزی`);
      if (v.includes('خفیہ شدہ')) drift.push(`${k}: انکرپٹ شدہ`);
      if (v.includes('مثالی')) drift.push(`${k}: نمونے`);
      if (v.includes('مس کال')) drift.push(`${k}: چھوٹی ہوئی کال`);
      if (v.includes('اضافی سوال')) drift.push(`${k}: مزید سوال`);
      // The button is named as the Urdu bar shows it.
      if (v.includes('Save offline')) drift.push(`${k}: ${ur.x_save}`);
    }
    assert.deepEqual(drift, []);
    // The status "Open" is not the order "open!".
    assert.notEqual(ur.c_open_state, ur.c_open);
    assert.equal(en.c_open_state, 'Open');
    // The button named in the empty library is the one the academy pages show.
    assert.ok(ur.off_empty_b.includes(`“${ur.x_save}”`));
    // The same action is ری اسٹارٹ wherever the program restarts for an update.
    for (const k of ['tray_restart_update', 'up_restart']) assert.ok(ur[k].includes('ری اسٹارٹ'), k);
    // The saved file names its folder in both languages.
    for (const k of ['s_cal_done', 'rep_saved']) assert.ok(!/Downloads/.test(en[k]), k);
  });

  // Every text read again as a fluent reader reads it: each slip and what it reads now.
  test('Urdu slips: a notice states what happened, Urdu word order, one verb per event, no calques', () => {
    const cases = {
      // A notice says what happened, not a story of what the program was doing.
      ps_body: 'یہ صفحہ دکھاتے ہوئے Quillora میں کوئی خرابی پیش آ گئی۔ اسے کھولنے کے لیے دوبارہ کوشش کریں۔',
      s_quiet_sub: 'اس دوران کلاس اور کال کی گھنٹی بے آواز رہتی ہے، اور اطلاعات نہ اُس وقت دکھائی جاتی ہیں نہ بعد میں۔ فوری الرٹس پھر بھی دکھائے جاتے ہیں۔',
      st_signedout_b: 'یہ کمپیوٹر سائن آؤٹ کر دیا گیا ہے۔ کلاس کالز اور الرٹس پانے کے لیے دوبارہ سائن ان کریں۔',
      art_private: 'آپ کی معلومات نجی رہتی ہیں',
      art_autostart: 'لاگ ان پر خود بخود شروع ہوتا ہے',
      d_parent_ro: 'سرپرست سوالات اور جوابات پڑھ سکتے ہیں۔ مزید سوال صرف آپ کا بچہ شامل کر سکتا ہے۔',
      si_lead: 'اپنا معمول کا Quillora اکاؤنٹ استعمال کریں۔ سائن ان کے بعد یہ کمپیوٹر منسلک ہو جائے گا تاکہ کلاسوں اور کالز کی گھنٹی بج سکے۔',
    };
    for (const [k, v] of Object.entries(cases)) assert.equal(ur[k], v, k);
    // A device signed out is سائن آؤٹ wherever it is said: the notice's and the banners' titles and text.
    for (const k of ['n_signed_out', 'st_signedout_t', 'st_signedout_b']) assert.ok(ur[k].includes('سائن آؤٹ'), k);
    for (const k of ['n_signed_out', 'n_signed_out_body', 'st_signedout_t', 'st_signedout_b', 'st_academy_signedout_b']) {
      assert.doesNotMatch(ur[k], /الگ|منقطع/, k);
    }
    // Starting by itself is خود بخود, as the setting says it.
    for (const k of ['s_autostart', 'ob3_autostart', 'art_autostart']) assert.match(ur[k], /خود بخود/, k);
    // عام reads as "public" beside an account.
    assert.doesNotMatch(ur.si_lead, /عام/);
    // The scanner puts a file into the form (لگائیں); منسلک is this computer's pairing everywhere else.
    const scanner = readFileSync(join(ROOT, 'inject', 'scanner.js'), 'utf8');
    const urduTexts = scanner.slice(scanner.indexOf('    ur: {'), scanner.indexOf('  };', scanner.indexOf('    ur: {')));
    // …and a file sent the normal way is uploaded: one verb, one meaning in a sentence.
    assert.ok(urduTexts.includes("noCamera: 'کوئی کیمرہ نہیں ملا۔ ویب کیم لگائیں، یا فائل معمول کے مطابق اپ لوڈ کریں۔'"));
    assert.ok(urduTexts.includes('اسکین شدہ \\u2066PDF\\u2069 فارم میں لگ گئی: '));
    assert.ok(!urduTexts.includes('منسلک'), 'the scanner never says منسلک');
  });

  // Read once more: a time that already says "at", a subject that acts, one event told one way.
  test('Urdu slips: a time says بجے without پر or کو, one noun and one tense for the academy\'s sign-out', () => {
    const cases = {
      starts_at: '{t} شروع',
      off_saved: 'محفوظ کیا گیا: {when}',
      st_academy_signedout_b: 'یہ قدم آپ کی اکیڈمی نے اٹھایا ہے۔ کلاس کالز اور الرٹس پانے کے لیے دوبارہ سائن ان کریں۔',
      n_signed_out: 'اس کمپیوٹر سے سائن آؤٹ ہو گیا',
      n_signed_out_body: 'یہ قدم آپ کی اکیڈمی نے اٹھایا ہے۔ کلاس کالز پانے کے لیے دوبارہ سائن ان کریں۔',
      s_signout_sub: 'اس سے یہ کمپیوٹر منقطع ہو جاتا ہے اور محفوظ معلومات صاف ہو جاتی ہیں',
      c_complaints_sub: 'نئی یا ابھی تک جواب کی منتظر',
      s_quiet_start: 'خاموش اوقات: آغاز',
      s_quiet_end: 'خاموش اوقات: اختتام',
    };
    for (const [k, v] of Object.entries(cases)) assert.equal(ur[k], v, k);
    // A time reads "… بجے", which already means "at": nothing after it says "at" or "on" again.
    const doubled = Object.entries(ur).filter(([, v]) => /\{(?:t|time|when)\}\s*(?:پر|کو)(?:\s|$)/.test(v)).map(([k]) => k);
    assert.deepEqual(doubled, []);
    // The academy's sign-out, on screen under its title and as a notice: the body never says
    // "signed out" again after the title, this computer is a computer in both, and the two bodies
    // tell it in one tense.
    const signedOut = [['st_signedout_t', 'st_academy_signedout_b'], ['n_signed_out', 'n_signed_out_body']];
    for (const [lang, table, again, device] of [['en', en, /signed/i, /device/i], ['ur', ur, /سائن آؤٹ/, /ڈیوائس/]]) {
      for (const [title, body] of signedOut) {
        assert.doesNotMatch(table[body], again, `${lang}.${body} repeats ${table[title]}`);
        for (const k of [title, body]) assert.doesNotMatch(table[k], device, `${lang}.${k}`);
      }
    }
    assert.match(en.n_signed_out, /this computer/);
    assert.equal(en.n_signed_out_body.split('. ')[0], en.st_academy_signedout_b.split('. ')[0]);
    assert.equal(ur.n_signed_out_body.split('۔')[0], ur.st_academy_signedout_b.split('۔')[0]);
    // The quiet-hours choices are named each for itself, never "quiet hours to".
    for (const table of [en, ur]) {
      assert.ok(table.s_quiet_start.startsWith(`${table.s_quiet}: `) && table.s_quiet_end.startsWith(`${table.s_quiet}: `));
      assert.notEqual(table.s_quiet_start, table.s_quiet_end);
      for (const k of ['s_quiet_start', 's_quiet_end']) assert.ok(!table[k].split(/[\s:]+/).includes(table.to), k);
    }
  });

  // Read a fifth time: a child's class named in the order each language says it, the history
  // counted from past classes whoever reads it, this computer one noun everywhere, a teacher's
  // card saying start, and English buttons and settings named as they are shown.
  test('slips: a child\'s class, past classes, this computer, a teacher starts, names as shown', () => {
    const child = {
      n_missed_on_now_child: ["{child}'s class is on now: {title}. Open Quillora to join.", '{child} کی کلاس ({title}) اب جاری ہے۔ شامل ہونے کے لیے Quillora کھولیں۔'],
      n_missed_ring_child: ["{child}'s class has started: {title}. Open Quillora to join.", '{child} کی کلاس ({title}) شروع ہو چکی ہے۔ شامل ہونے کے لیے Quillora کھولیں۔'],
      n_class_cancelled_body_child: ["{child}'s class was cancelled: {title}.", '{child} کی کلاس ({title}) منسوخ کر دی گئی ہے۔'],
      n_class_over_body_child: ["{child}'s class has ended: {title}.", '{child} کی کلاس ({title}) ختم ہو چکی ہے۔'],
      n_class_closed_body_child: ["{child}'s class can no longer be joined: {title}.", '{child} کی کلاس ({title}) میں اب شامل نہیں ہوا جا سکتا۔'],
      st_from_device: ['Counted on this computer from past classes', 'کلاسوں کے ریکارڈ سے اس کمپیوٹر پر شمار کیا گیا'],
      confirm_signout_t: ['Sign out of this computer?', 'اس کمپیوٹر سے سائن آؤٹ کریں؟'],
      s_signout_device: ['Sign out of this computer', 'اس کمپیوٹر سے سائن آؤٹ'],
      welcome_toast: ['This computer is connected. Class calls will ring here.', 'یہ کمپیوٹر منسلک ہو گیا ہے۔ کلاس کالز کی گھنٹی یہیں بجے گی۔'],
      si_connecting: ['Setting up class calls on this computer…', 'اس کمپیوٹر پر کلاس کالز ترتیب دی جا رہی ہیں…'],
      err_signed_out: ['This computer was signed out. Sign in again to continue.', 'یہ کمپیوٹر سائن آؤٹ ہو گیا ہے۔ جاری رکھنے کے لیے دوبارہ سائن ان کریں۔'],
      err_not_paired: ['This computer is not connected yet. Connect it to continue.', 'یہ کمپیوٹر ابھی منسلک نہیں۔ جاری رکھنے کے لیے اسے منسلک کریں۔'],
      de_signed_out: ['This computer is not connected. Connect it again to send doubts.', 'یہ کمپیوٹر منسلک نہیں۔ سوالات بھیجنے کے لیے اسے دوبارہ منسلک کریں۔'],
      not_connected_strip: ['Class calls are off: this computer is not connected yet', 'کلاس کالز بند ہیں: یہ کمپیوٹر ابھی منسلک نہیں'],
      rc_start_until: ['You can still start it from Home until {time}', 'آپ اب بھی {time} تک ہوم سے کلاس شروع کر سکتے ہیں'],
      rc_join_until: ['You can still join from Home until {time}', 'آپ اب بھی {time} تک ہوم سے شامل ہو سکتے ہیں'],
    };
    for (const [k, [e, u]] of Object.entries(child)) {
      assert.equal(en[k], e, `en.${k}`);
      assert.equal(ur[k], u, `ur.${k}`);
    }
    // A parent reads the history under their child's name: it never says "your classes".
    assert.doesNotMatch(en.st_from_device, /your/i);
    assert.ok(!ur.st_from_device.includes('آپ'), ur.st_from_device);
    // The computer this program runs on is "this computer" in every text: a device is one of the
    // list in the devices panel, never this one.
    const device = [];
    for (const [k, v] of Object.entries(en)) if (/this device/i.test(v) && k !== 'this_device') device.push(`en.${k}`);
    for (const [k, v] of Object.entries(ur)) if (/(یہ|اس) ڈیوائس/.test(v) && k !== 'this_device') device.push(`ur.${k}`);
    assert.deepEqual(device, []);
    // A menu path reads as one, not as a list of three things to check.
    assert.ok(en.faq_ring_a.startsWith(`Check ${en.nav_settings} > ${en.s_notifications}, and `), en.faq_ring_a);
    // The scanner's hint names the button as it reads.
    const scanner = readFileSync(join(ROOT, 'inject', 'scanner.js'), 'utf8');
    const capture = /capture: '([^']+)'/.exec(scanner)[1];
    assert.ok(scanner.includes(`hold: 'Hold the page flat in good light, then press ${capture} (Space).'`), capture);
  });

  test('English: Quillora asks for the camera; the academy signed this computer out; the screen is "Offline files"', () => {
    assert.equal(en.ob3_cam, 'Quillora asks for the camera and microphone only when you join a class or a call.');
    assert.match(en.n_signed_out_body, /academy/);
    assert.doesNotMatch(en.n_signed_out_body, /disconnected/);
    assert.equal(en.off_title, 'Offline files');
    assert.equal(en.n_off_full_body, `Remove some saved files in Quillora > ${en.off_title}.`);
    assert.equal(en.x_saved, `Saved to ${en.off_title}`);
  });

  test('a Latin run of more than one word or with signs inside Urdu is isolated', () => {
    // A single Latin word reads right in any order; "Ctrl+," or "500 KB" does not.
    const offenders = [];
    for (const [k, v] of Object.entries(ur)) {
      const bare = v.replace(/\u2066[^\u2069]*\u2069/g, ' ').replace(/\{[a-z_]+\}/g, ' ');
      for (const run of bare.match(/[A-Za-z0-9][A-Za-z0-9 +.,:/-]*[A-Za-z0-9+,:]|[A-Za-z0-9]/g) || []) {
        const trimmed = run.replace(/[ .,:]+$/, '');
        if (/[A-Za-z]/.test(trimmed) && !/^[A-Za-z]+$/.test(trimmed)) offenders.push(`${k}: ${trimmed}`);
      }
    }
    assert.deepEqual(offenders, []);
    assert.match(ur.s_a11y_sub, /\u2066Ctrl\+,\u2069/);
  });

  test('one Urdu word per concept: "check" is جانچ, "alert" is الرٹ', () => {
    const drift = [];
    for (const [k, v] of Object.entries(ur)) {
      if (v.includes('چیک')) drift.push(`${k}: چیک`);
      // اطلاع means a notification; an alert is always الرٹ.
      const alert = /\balerts?\b/i.test(en[k]);
      if (alert && (!v.includes('الرٹ') || (v.includes('اطلاع') && !/notic|notif/i.test(en[k])))) drift.push(`${k}: alert`);
    }
    assert.deepEqual(drift, []);
  });

  test('the parent role is one person; parents as a group stay والدین', () => {
    assert.equal(ur.role_parent, 'سرپرست');
    for (const k of ['parent_calls', 'parent_calls_sub', 'c_messages_sub']) assert.ok(ur[k].includes('والدین'), k);
    // سرپرست is the role's name, and what a person in that role may do; not a second word for the group.
    const role = new Set(['role_parent', 'd_parent_ro']);
    const elsewhere = Object.entries(ur).filter(([k, v]) => !role.has(k) && v.includes('سرپرست'));
    assert.deepEqual(elsewhere, []);
  });

  test('quiet hours say that notices are skipped, not held back', () => {
    // A notice due in quiet hours is never shown, not even after them.
    assert.doesNotMatch(en.s_quiet_sub, /\bwait/i);
    assert.match(en.s_quiet_sub, /not shown later/);
    assert.ok(!ur.s_quiet_sub.includes('بعد میں دکھائی جاتی ہیں'), ur.s_quiet_sub);
    assert.ok(ur.s_quiet_sub.includes('اطلاعات نہ اُس وقت دکھائی جاتی ہیں نہ بعد میں'), ur.s_quiet_sub);
  });

  test('texts name this platform, never Windows', () => {
    for (const [lang, table] of [['en', en], ['ur', ur]]) {
      for (const [k, v] of Object.entries(table)) assert.doesNotMatch(v, /windows/i, `${lang}.${k}`);
    }
    assert.equal(en.s_autostart, 'Start at login');
    assert.equal(en.ob3_autostart, 'Start at login');
  });

  test('fixed English texts are kept word for word', () => {
    const cases = {
      g_salaam: 'Assalam-o-Alaikum, {name}',
      offline_strip: "You're offline · showing saved info · last updated {time}",
      st_update_b: 'This version is too old for your academy (needs {v} or newer).',
      opens_panel: 'Opens the web panel inside the app',
      ob1_ur: 'تعلیم، سکون اور ترتیب کے ساتھ۔',
      s_lang_sub: 'اردو switches the layout to right-to-left',
      off_delete_q: 'Delete “{title}” from this computer?',
      skip: 'Skip to main content',
      err_generic: 'Something went wrong. Please try again.',
      // A question of exactly {n} characters is accepted.
      de_text: 'Keep your question to {n} characters or fewer.',
      de_rate_day: 'You have sent the most doubts allowed for now. Try again later or tomorrow.',
      k_home: 'Go to Home',
      dc_changed: 'Camera or microphone changed — check now',
    };
    for (const [k, v] of Object.entries(cases)) assert.equal(en[k], v, k);
    assert.equal(en.b_streak, en.st_in_row);
  });

  test('the tables cannot be changed at run time', () => {
    assert.ok(Object.isFrozen(en) && Object.isFrozen(ur));
  });
});

describe('saved files', () => {
  test('the folder a file went to is named in the current language', () => {
    const cases = [['Downloads', 'folder_downloads'], ['Documents', 'folder_documents'], ['home', 'folder_home'],
      [undefined, 'folder_downloads'], ['toString', 'folder_downloads']];
    for (const lang of ['en', 'ur']) {
      setLang(lang);
      const table = lang === 'ur' ? ur : en;
      for (const [word, key] of cases) assert.equal(folderText(word), table[key], `${lang} ${word}`);
    }
    setLang('ur');
    assert.equal(t('s_cal_done', { n: 3, folder: folderText('Documents') }), `${I(3)} ایونٹس ${I('دستاویزات')} میں محفوظ ہو گئے`);
  });
});

describe('error texts', () => {
  test('errorKey: every command error code is a sentence, never the code itself', () => {
    const cases = [
      ['network', 'err_network'], ['timeout', 'err_timeout'], ['signed_out', 'err_signed_out'], ['forbidden', 'err_forbidden'],
      ['not_found', 'err_not_found'], ['not_paired', 'err_not_paired'], ['quota', 'err_quota'], ['rate_limited:30', 'err_rate_limited'],
      ['server_500', 'err_server'], ['server_503', 'err_server'], ['server', 'err_server'], ['invalid:title', 'err_invalid'],
      ['too_large:62914561', 'err_too_large'], [new Error('network'), 'err_network'], ['Error: timeout', 'err_timeout'],
      ['no_log', 'err_generic'], ['Permission denied', 'err_generic'], ['', 'err_generic'], [undefined, 'err_generic'],
      ['server_x', 'err_generic'], ['__proto__', 'err_generic'], ['toString', 'err_generic'],
    ];
    for (const [input, want] of cases) assert.equal(errorKey(input), want, String(input));
    setLang('ur');
    assert.equal(errorText('server_502'), ur.err_server);
    for (const [, key] of cases) {
      assert.ok(en[key] && ur[key] && en[key] !== ur[key], `${key}: a sentence in both languages`);
    }
  });

});

describe('t', () => {
  test('fills placeholders, one pass, values as text', () => {
    const cases = [
      ['st_attended', { a: 3, f: 4 }, `${I(3)} of ${I(4)} classes attended`],
      ['min_ago', { n: 0 }, `${I(0)} min ago`],
      ['b_progress', { p: 2, g: 5, extra: 'x' }, `${I(2)} of ${I(5)}`],
      // Braces inside a value are inserted as they are, not expanded again.
      ['off_delete_q', { title: '{title} {n}' }, `Delete “${I('{title} {n}')}” from this computer?`],
      ['d_chars', { n: 10, max: 1000 }, `${I(10)} / ${I(1000)}`],
      // An empty value adds no isolate marks.
      ['g_morning', { name: '' }, 'Good morning, '],
    ];
    for (const [key, vars, want] of cases) assert.equal(t(key, vars), want, key);
  });

  test('a missing value empties its placeholder', () => {
    assert.equal(t('st_update_b'), 'This version is too old for your academy (needs  or newer).');
    assert.equal(t('st_update_b', { v: null }), t('st_update_b', {}));
    assert.equal(t('st_attended', { a: 1 }), `${I(1)} of  classes attended`);
  });

  test('inherited members never count as values', () => {
    assert.equal(t('g_morning', {}), 'Good morning, ');
    assert.equal(t('d_chars', Object.create({ n: 5 })), ' / ');
    assert.equal(t('constructor'), 'constructor');
    assert.equal(t('toString'), 'toString');
  });

  test('an unknown key answers the key itself', () => {
    assert.equal(t('up_st_weird'), 'up_st_weird');
    setLang('ur');
    assert.equal(t('up_st_weird'), 'up_st_weird');
  });

  test('Urdu texts, and English where Urdu has none', () => {
    setLang('ur');
    assert.equal(t('nav_home'), ur.nav_home);
    assert.equal(t('opens_panel'), ur.opens_panel);
    assert.equal(t('min_ago', { n: 7 }), ur.min_ago.replace('{n}', I(7)));
  });
});

describe('setLang and getLang', () => {
  test('English at load; "ur" and "en" switch, anything else means English', () => {
    assert.equal(getLang(), 'en');
    const cases = [['ur', 'ur'], ['en', 'en'], ['fr', 'en'], [undefined, 'en'], ['UR', 'en'], [null, 'en']];
    for (const [arg, want] of cases) {
      setLang('ur');
      setLang(arg);
      assert.equal(getLang(), want, String(arg));
    }
  });

  test('sets the document root language and direction at once', () => {
    const root = {};
    globalThis.document = { documentElement: root };
    setLang('ur');
    assert.deepEqual({ lang: root.lang, dir: root.dir }, { lang: 'ur', dir: 'rtl' });
    setLang('fr');
    assert.deepEqual({ lang: root.lang, dir: root.dir }, { lang: 'en', dir: 'ltr' });
  });

  test('works without a document', () => {
    assert.equal(typeof globalThis.document, 'undefined');
    assert.doesNotThrow(() => setLang('ur'));
    assert.equal(getLang(), 'ur');
  });
});

// Every literal key handed to the texts module anywhere in the interface's
// scripts must exist; keys built at run time (such as "up_st_" + status) are
// out of reach of this check.
describe('keys used by the interface scripts', () => {
  function jsFiles(dir) {
    let out = [];
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) out = out.concat(jsFiles(p));
      else if (name.endsWith('.js')) out.push(p);
    }
    return out;
  }

  // Names under which a file calls the shared t: its import of t (maybe
  // renamed), or a plain `t` when it has no t of its own (for example a
  // function that receives t as an argument). A file with its own t
  // (the ring page keeps its own small table) is left out.
  function callNames(src) {
    const names = new Set();
    for (const m of src.matchAll(/import\s*\{([^}]*)\}\s*from\s*['"][^'"]*i18n\.js['"]/g)) {
      for (const binding of m[1].split(',')) {
        const parts = binding.trim().split(/\s+as\s+/);
        if (parts[0] === 't') names.add(parts[1] || 't');
      }
    }
    const ownT = /(?:function\s+t\s*\(|(?:const|let|var)\s+t\s*=)/.test(src);
    if (!names.size && !ownT) names.add('t');
    return names;
  }

  function literalKeys(src, name) {
    const esc = name.replace(/[$]/g, '\\$');
    const re = new RegExp(`(?<![\\w$.])${esc}\\(\\s*(?:'([^'\\\\\\n]*)'|"([^"\\\\\\n]*)"|\`([^\`\\\\$\\n]*)\`)\\s*[,)]`, 'g');
    return [...src.matchAll(re)].map((m) => m[1] ?? m[2] ?? m[3]);
  }

  test('the scanner finds literal keys in each quoting style', () => {
    const src = "t('a_b'); t(\"c\", {n}); t(`d`); x.t('no'); at('no'); t(`e${1}`); t(k); t('role_' + kind);";
    assert.deepEqual(literalKeys(src, 't'), ['a_b', 'c', 'd']);
    assert.deepEqual([...callNames("import { t as tr, setLang } from './i18n.js';")], ['tr']);
    assert.deepEqual([...callNames('function t(k) { return k; }')], []);
  });

  test('every t("…") key of ui/js exists in the English table', () => {
    const missing = [];
    for (const file of jsFiles(UI_JS)) {
      if (file === join(UI_JS, 'i18n.js')) continue;
      const src = readFileSync(file, 'utf8');
      for (const name of callNames(src)) {
        for (const key of literalKeys(src, name)) {
          if (!(key in en)) missing.push(`${relative(ROOT, file)}: ${key}`);
        }
      }
    }
    assert.deepEqual(missing, []);
  });
});
