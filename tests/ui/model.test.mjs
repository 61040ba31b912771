import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import * as M from '../../ui/js/model.js';

const MIN = 60_000;
const HOUR = 60 * MIN;
const T0 = Date.parse('2024-05-01T09:00:00Z'); // 14:00 in Karachi
const at = (ms) => new Date(ms).toISOString();
// ICU may put a narrow no-break space before AM/PM; compare with plain blanks.
const plain = (s) => (typeof s === 'string' ? s.replace(/\s/g, ' ') : s);
// A stand-in for the texts module's t that shows which key and values were asked for.
const fakeT = (key, vars) => (vars ? `${key}${JSON.stringify(vars)}` : key);

function table(cases, fn) {
  for (const [input, want] of cases) {
    assert.deepEqual(fn(input), want, `input: ${JSON.stringify(input)}`);
  }
}

describe('roles and navigation', () => {
  test('roleKind', () => {
    table([
      ['student', 'student'], ['parent', 'parent'], ['teacher', 'teacher'],
      ['admin', 'admin'], ['owner', 'admin'],
      ['hr', 'staff'], ['quality_monitor', 'staff'], ['finance_officer', 'staff'], ['staff', 'staff'],
      ['superadmin', 'none'], ['Student', 'none'], ['', 'none'], [undefined, 'none'], [null, 'none'],
      ['constructor', 'none'], ['toString', 'none'],
    ], M.roleKind);
  });

  test('callsEnabled and featureOn', () => {
    table([
      [null, false],
      [{}, false],
      [{ call: { id: 1 } }, true],
      [{ features: { in_app_calls: true } }, true],
      [{ features: { in_app_calls: false } }, false],
      [{ features: { in_app_calls: false }, call: { id: 1 } }, true],
      [{ features: { in_app_calls: 'yes' } }, false],
      [{ features: { in_app_calls: 'yes' }, call: { id: 2 } }, true],
      [{ call: null }, false],
    ], M.callsEnabled);
    assert.equal(M.featureOn({ features: { doubts: true } }, {}, 'doubts'), true);
    assert.equal(M.featureOn({ features: { doubts: 'true' } }, {}, 'doubts'), false);
    assert.equal(M.featureOn({ features: { doubts: 1 } }, { doubts: true }, 'doubts'), false);
    assert.equal(M.featureOn(null, {}, 'doubts'), false);
  });

  test('navFor: order per kind, calls only when enabled, offline and doubts at the end', () => {
    const ids = (kind, feed) => M.navFor(kind, feed, {}).map((i) => i.id);
    const noCalls = { features: { in_app_calls: false } };
    const calls = { features: { in_app_calls: true } };
    const doubts = { features: { doubts: true, in_app_calls: true }, doubts: { open: 3, answered_unseen: 2 } };
    table([
      [['student', noCalls], ['home', 'classes', 'live', 'homework', 'progress', 'messages', 'library', 'offline']],
      [['student', doubts], ['home', 'classes', 'live', 'homework', 'progress', 'messages', 'library', 'offline', 'doubts']],
      [['parent', noCalls], ['home', 'classes', 'live', 'progress', 'homework', 'messages', 'offline']],
      [['parent', calls], ['home', 'classes', 'live', 'progress', 'homework', 'calls', 'messages', 'offline']],
      [['parent', doubts], ['home', 'classes', 'live', 'progress', 'homework', 'calls', 'messages', 'offline', 'doubts']],
      [['teacher', noCalls], ['home', 'panel', 'homework', 'notes', 'messages', 'offline']],
      [['teacher', doubts], ['home', 'panel', 'homework', 'notes', 'messages', 'doubts', 'offline']],
      [['admin', noCalls], ['home', 'panel', 'alerts', 'tickets', 'students', 'teachers', 'offline']],
      [['admin', doubts], ['home', 'panel', 'alerts', 'tickets', 'calls', 'students', 'teachers', 'offline']],
      [['staff', calls], ['home', 'panel', 'tickets', 'calls', 'offline']],
      [['none', doubts], ['home']],
      [['pirate', doubts], ['home']],
      [['student', null], ['home', 'classes', 'live', 'homework', 'progress', 'messages', 'library', 'offline']],
    ], ([kind, feed]) => ids(kind, feed));
  });

  test('navFor: item targets and badges', () => {
    const feed = { features: { doubts: true }, doubts: { open: 3, answered_unseen: 2 } };
    const student = M.navFor('student', feed, {});
    assert.deepEqual(student[0], { id: 'home', icon: 'home', label: 'nav_home', route: '/home' });
    assert.deepEqual(student.at(-2), { id: 'offline', icon: 'folder-down', label: 'nav_offline', route: '/offline' });
    assert.deepEqual(student.at(-1), { id: 'doubts', icon: 'help', label: 'nav_doubts', route: '/doubts', badge: '2' });
    const teacher = M.navFor('teacher', feed, {});
    assert.deepEqual(teacher.at(-2),
      { id: 'doubts', icon: 'help', label: 'nav_doubts_inbox', path: '/teacher/doubts', badge: '3' });
    const quiet = { features: { doubts: true }, doubts: { open: 0, answered_unseen: -1 } };
    assert.equal(M.navFor('teacher', quiet, {}).at(-2).badge, '');
    assert.equal(M.navFor('parent', quiet, {}).at(-1).badge, '');
    assert.equal(M.navFor('parent', { features: { doubts: true } }, {}).at(-1).badge, '');
    const parent = M.navFor('parent', { call: {} }, {});
    assert.deepEqual(parent.find((i) => i.id === 'live'), { id: 'live', icon: 'eye', label: 'nav_live', path: '/parent/live-class' });
    // The shell decorates the items it gets; that must not reach the shared tables.
    student[0].badge = '9';
    assert.equal(M.NAV.student[0].badge, undefined);
    assert.equal(M.navFor('student', feed, {})[0].badge, undefined);
  });

  test('account items and profile paths', () => {
    assert.deepEqual(M.ACCOUNT_NAV.parent.map((i) => [i.id, i.web || i.path]),
      [['fees', '/parent/billing'], ['profile', '/parent/profile']]);
    assert.deepEqual(M.ACCOUNT_NAV.student, [{ id: 'profile', icon: 'user', label: 'nav_profile', path: '/student/profile' }]);
    for (const k of ['admin', 'staff', 'none']) {
      assert.deepEqual(M.ACCOUNT_NAV[k], []);
      assert.equal(M.PROFILE_PATH[k], '/account/sessions');
    }
    assert.equal(M.PROFILE_PATH.teacher, '/teacher/profile');
  });

  test('netIndicator: online only when the academy answered, and what the screen saw first', () => {
    const paired = { paired: true, demo: null, net: { online: true, syncing: false } };
    table([
      [[paired, null], 'on'],
      [[{ ...paired, net: { online: false } }, null], 'off'],
      [[{ ...paired, net: { online: true, syncing: true } }, null], 'sync'],
      // Nothing asked the academy: a computer not connected, or the example.
      [[{ ...paired, paired: false }, null], null],
      [[{ ...paired, paired: false, demo: 'student' }, null], null],
      [[{ ...paired, demo: 'student' }, null], null],
      // The screen's own finding: a page that did not open, the device check's internet line.
      [[{ ...paired, paired: false }, false], 'off'],
      [[paired, false], 'off'],
      [[{ ...paired, net: { online: false } }, true], 'on'],
      [[{ ...paired, paired: false, demo: 'student' }, true], 'on'],
      [[null, null], null],
    ], ([st, seen]) => M.netIndicator(st, seen));
  });

  test('startRoute', () => {
    const user = { feed: { user: { id: 5, role: 'student' } } };
    const done = { onboardingDone: true, deviceCheck: [{ userId: 5, done: true }] };
    table([
      [null, '/signin'],
      [{ paired: true }, '/onboarding'],
      [{ paired: true, settings: { onboardingDone: false } }, '/onboarding'],
      [{ paired: true, settings: { onboardingDone: 'yes' } }, '/onboarding'],
      [{ ...user, paired: true, settings: done }, '/home'],
      [{ ...user, demo: 'student', settings: done }, '/home'],
      [{ ...user, paired: true, settings: { onboardingDone: true } }, '/device-check?auto=1'],
      [{ ...user, paired: false, status: 'signed_out', settings: { onboardingDone: true } }, '/signin?signedout=1'],
      [{ ...user, paired: false, status: 'ok', settings: { onboardingDone: true } }, '/signin'],
    ], M.startRoute);
  });
});

describe('names', () => {
  test('firstName', () => {
    table([
      ['Ayesha Khan', 'Ayesha'],
      ['Ayesha Khan (example)', 'Ayesha'],
      ['(example) Sara Ali', 'Sara'],
      ['(مثال) عائشہ خان', 'عائشہ'],
      ['  Bilal  ', 'Bilal'],
      ['(example)', ''],
      ['', ''],
      [null, ''],
      [42, ''],
    ], M.firstName);
  });

  test('initials', () => {
    table([
      ['', 'QL'],
      [null, 'QL'],
      ['!!! ---', 'QL'],
      ['Ayesha', 'AY'],
      ['X', 'X'],
      ['ayesha khan', 'AK'],
      ['Sara Ali Khan', 'SK'],
      ['Bilal (example) Ahmed', 'BA'],
      ['Bilal (example)', 'BI'],
      ["O'Brien Smith", 'OS'],
      ['Mr. J. R. R. Tolkien', 'MT'],
      ['عائشہ خان', 'عخ'],
      ['Zoë Adams', 'ZA'],
      ['Zoe\u0308', 'ZO'],
    ], M.initials);
  });

  test('greetingKey by academy hour; parents always salaam', () => {
    table([
      [[0, 'student'], 'g_evening'], [[3, 'student'], 'g_evening'], [[4, 'student'], 'g_morning'],
      [[11, 'teacher'], 'g_morning'], [[12, 'student'], 'g_afternoon'], [[16, 'admin'], 'g_afternoon'],
      [[17, 'student'], 'g_evening'], [[23, 'none'], 'g_evening'],
      [[9, 'parent'], 'g_salaam'], [[3, 'parent'], 'g_salaam'],
    ], ([h, k]) => M.greetingKey(h, k));
  });
});

test('academyHour: the academy zone on a 24-hour clock, whatever the process zone', () => {
  table([
    // 22:59 UTC is 03:59 next day in Karachi; 23:00 UTC is 04:00
    [['2024-05-01T22:59:00Z', 'Asia/Karachi'], 3],
    [['2024-05-01T23:00:00Z', 'Asia/Karachi'], 4],
    [['2024-05-01T19:00:00Z', 'Asia/Karachi'], 0],
    [['2024-05-01T07:00:00Z', 'Asia/Karachi'], 12],
    [['2024-05-01T12:00:00Z', 'Asia/Karachi'], 17],
    [['2024-05-01T12:00:00Z', 'America/New_York'], 8],
    [['2024-05-01T12:00:00Z', 'No/Such_Zone'], 12],
    [['not a time', 'Asia/Karachi'], 0],
  ], ([iso, tz]) => M.academyHour(Date.parse(iso), tz));
});

describe('sessions and time', () => {
  const s = (key, startMin, extra = {}) => ({ key, title: key, starts_at: at(T0 + startMin * MIN), ...extra });

  test('children: distinct, in order of first appearance', () => {
    const feed = { sessions: [
      s('a', 10, { child: { id: 7, first_name: 'Ali' } }),
      s('b', 20),
      s('c', 30, { child: { id: 8, first_name: 'Sara' } }),
      s('d', 40, { child: { id: 7, first_name: 'Ali' } }),
    ] };
    assert.deepEqual(M.children(feed).map((c) => c.id), [7, 8]);
    assert.deepEqual(M.children(null), []);
  });

  test('upcoming: running or to come, sorted by start, one hour without an end', () => {
    const feed = { sessions: [
      s('later', 30, { ends_at: at(T0 + 90 * MIN) }),
      s('no_end_59', -59),
      s('no_end_61', -61),
      s('cancelled', 10, { status: 'cancelled' }),
      s('ended', 10, { status: 'ended' }),
      s('long', -120, { ends_at: at(T0 + 10 * MIN) }),
      s('bad_end', -30, { ends_at: 'garbage' }),
      s('over', -120, { ends_at: at(T0) }),
      s('tie_b', 30),
      { key: 'no_start', starts_at: 'nope', ends_at: at(T0 + HOUR) },
      { key: 'no_times' },
    ] };
    assert.deepEqual(M.upcoming(feed, T0).map((x) => x.key),
      ['long', 'no_end_59', 'bad_end', 'later', 'tie_b', 'no_start']);
    assert.equal(M.nextSession(feed, T0).key, 'long');
    assert.equal(M.nextSession({ sessions: [] }, T0), null);
    assert.deepEqual(M.upcoming(undefined, T0), []);
  });

  test('upcoming: child filter, 0 means every child', () => {
    const feed = { sessions: [
      s('a', 10, { child: { id: 7 } }), s('b', 20, { child: { id: 8 } }), s('c', 30),
    ] };
    assert.deepEqual(M.upcoming(feed, T0, 8).map((x) => x.key), ['b']);
    assert.deepEqual(M.upcoming(feed, T0, 0).map((x) => x.key), ['a', 'b', 'c']);
    assert.deepEqual(M.upcoming(feed, T0).map((x) => x.key), ['a', 'b', 'c']);
    assert.deepEqual(M.upcoming(feed, T0, 9).map((x) => x.key), []);
  });

  test('academy day: the zone decides, the UTC date when the zone is unusable', () => {
    const ms = Date.parse('2024-05-01T20:00:00Z'); // 01:00 on 2 May in Karachi
    table([
      ['Asia/Karachi', '2024-05-02'],
      ['America/New_York', '2024-05-01'],
      ['UTC', '2024-05-01'],
      ['Not/AZone', '2024-05-01'],
      ['', '2024-05-01'],
      [undefined, '2024-05-01'],
    ], (tz) => M.academyDay(ms, tz));
    assert.equal(M.academyDay(NaN, 'UTC'), '');
  });

  test('laterToday and countToday follow the academy day', () => {
    // now is 14:00 in Karachi; 10:30Z is 15:30 there and 19:30Z is 00:30 on the next day.
    const feed = { sessions: [
      s('next', 60), s('l1', 120), s('l2', 180), s('l3', 240), s('l4', 300), s('tomorrow', 630),
      s('gone', -200, { ends_at: at(T0 - 100 * MIN) }),
    ] };
    assert.deepEqual(M.laterToday(feed, T0, 'Asia/Karachi').map((x) => x.key), ['l1', 'l2', 'l3']);
    assert.equal(M.countToday(feed, T0, 'Asia/Karachi'), 5);
    assert.equal(M.countToday(feed, T0, 'UTC'), 6);
    assert.equal(M.countToday(feed, T0, 'Not/AZone'), 6);
    assert.deepEqual(M.laterToday({ sessions: [s('only', 60)] }, T0, 'UTC'), []);
    assert.deepEqual(M.laterToday({ sessions: [s('next', 60), s('tomorrow', 630)] }, T0, 'Asia/Karachi'), []);
    assert.equal(M.countToday({}, T0, 'UTC'), 0);
    // Two classes running at once: home shows the first as the live class, and the second is
    // not "later" either; nor is one the teacher has already started ahead of its time.
    const overlap = { sessions: [
      s('live', -30), s('also', -10), s('early', 90, { status: 'live' }), s('l1', 120), s('l2', 180),
    ] };
    assert.equal(M.timing(M.nextSession(overlap, T0), T0).state, 'live');
    assert.deepEqual(M.laterToday(overlap, T0, 'Asia/Karachi').map((x) => x.key), ['l1', 'l2']);
    assert.deepEqual(M.laterToday({ sessions: [s('live', -30), s('also', -10)] }, T0, 'Asia/Karachi'), []);
  });

  test('timing', () => {
    table([
      [s('x', 60), { state: 'soon', minutes: 60 }],
      [s('x', 61), { state: 'later', minutes: 61 }],
      [{ starts_at: at(T0 + 59.6 * MIN) }, { state: 'soon', minutes: 60 }],
      [s('x', 0.2), { state: 'soon', minutes: 0 }],
      [s('x', 120, { status: 'live' }), { state: 'live', minutes: 0 }],
      [s('x', 0), { state: 'live', minutes: 0 }],
      [s('x', -59), { state: 'live', minutes: 0 }],
      [s('x', -30, { ends_at: at(T0 - 1) }), { state: 'soon', minutes: 0 }],
      [{ starts_at: 'garbage' }, { state: 'later', minutes: 0 }],
    ], (sess) => M.timing(sess, T0));
  });

  test('durationLabel', () => {
    table([
      [[0, 'en'], '0 min'], [[45, 'en'], '45 min'], [[60, 'en'], '1 h'], [[90, 'en'], '1 h 30 min'],
      [[125, 'en'], '2 h 5 min'], [[60, 'ur'], '1 گھنٹے'], [[90, 'ur'], '1 گھنٹے 30 منٹ'], [[5, 'ur'], '5 منٹ'],
      [[30, 'fr'], '30 min'],
    ], ([m, l]) => M.durationLabel(m, l));
  });

  test('dayPart: the parts of a Pakistani day, by the hour', () => {
    const want = ['clk_early', 'clk_early', 'clk_early', 'clk_early', 'clk_morning', 'clk_morning', 'clk_morning', 'clk_morning',
      'clk_morning', 'clk_morning', 'clk_morning', 'clk_morning', 'clk_noon', 'clk_noon', 'clk_noon', 'clk_afternoon',
      'clk_afternoon', 'clk_evening', 'clk_evening', 'clk_evening', 'clk_night', 'clk_night', 'clk_night', 'clk_night'];
    assert.deepEqual(Array.from({ length: 24 }, (_, h) => M.dayPart(h)), want);
    // Midnight and noon read as a Pakistani reader says them, in any zone the academy is in.
    assert.equal(M.fmtTime('2024-05-01T19:00:00Z', 'Asia/Karachi', 'ur'), 'رات \u206812:00\u2069 بجے');
    assert.equal(M.fmtTime('2024-05-01T07:00:00Z', 'Asia/Karachi', 'ur'), 'دوپہر \u206812:00\u2069 بجے');
    assert.equal(M.fmtTime('2024-05-01T07:00:00Z', 'America/Toronto', 'ur'), 'رات \u20683:00\u2069 بجے');
  });

  test('fmtTime, fmtRange and fmtDate', () => {
    const iso = '2024-05-01T10:05:00Z';
    table([
      [[iso, 'Asia/Karachi', 'en'], '3:05 PM'],
      [[iso, undefined, 'en'], '3:05 PM'],
      [[iso, 'UTC', 'en'], '10:05 AM'],
      [['', 'UTC', 'en'], ''],
      [[null, 'UTC', 'en'], ''],
      [['not a time', 'UTC', 'en'], ''],
    ], ([i, tz, l]) => plain(M.fmtTime(i, tz, l)));
    // Under Urdu the clock a Pakistani reader expects, as the program's notices write it.
    assert.equal(M.fmtTime(iso, 'Asia/Karachi', 'ur'), 'سہ پہر \u20683:05\u2069 بجے');
    assert.equal(M.fmtRange({ starts_at: iso, ends_at: '2024-05-01T12:05:00Z' }, 'Asia/Karachi', 'ur'),
      'سہ پہر \u20683:05\u2069 تا شام \u20685:05\u2069 بجے');
    // An unusable zone still shows a time, in the local default format.
    assert.equal(M.fmtTime(iso, 'Not/AZone', 'en'), new Date(iso).toLocaleTimeString());
    assert.notEqual(M.fmtTime(iso, 'Not/AZone', 'en'), '');

    const sess = { starts_at: iso, ends_at: '2024-05-01T11:05:00Z' };
    assert.equal(plain(M.fmtRange(sess, 'Asia/Karachi', 'en')), '3:05 PM – 4:05 PM');
    assert.equal(plain(M.fmtRange({ starts_at: iso }, 'Asia/Karachi', 'en')), '3:05 PM');
    assert.equal(plain(M.fmtRange({ starts_at: iso, ends_at: 'bad' }, 'Asia/Karachi', 'en')), '3:05 PM');

    // With the shell's zone names: the name in force at each time, once after a range.
    const pkt = { tz: 'Asia/Karachi', names: [{ from: null, name: 'PKT' }] };
    const same = { tz: 'Asia/Karachi', names: [{ from: null, name: '' }] };
    const london = { tz: 'Europe/London', names: [{ from: null, name: 'GMT' }, { from: '2024-03-31T01:00:00Z', name: 'BST' }] };
    table([
      [[iso, pkt, 'en'], '3:05 PM PKT'],
      [[iso, pkt, 'ur'], 'سہ پہر \u20683:05\u2069 بجے (\u2068PKT\u2069)'],
      [[iso, same, 'en'], '3:05 PM'],
      [[iso, { tz: 'Asia/Karachi' }, 'en'], '3:05 PM'],
      [[iso, { tz: 'Asia/Karachi', names: 'PKT' }, 'en'], '3:05 PM'],
      [['2024-03-31T00:59:00Z', london, 'en'], '12:59 AM GMT'],
      [['2024-03-31T01:00:00Z', london, 'en'], '2:00 AM BST'],
      [['not a time', pkt, 'en'], ''],
    ], ([i, zone, l]) => plain(M.fmtTime(i, zone, l)));
    assert.equal(plain(M.fmtRange(sess, pkt, 'en')), '3:05 PM – 4:05 PM PKT');
    assert.equal(plain(M.fmtRange(sess, same, 'en')), '3:05 PM – 4:05 PM');
    assert.equal(plain(M.fmtRange({ starts_at: iso }, pkt, 'en')), '3:05 PM PKT');
    assert.equal(plain(M.fmtRange({ starts_at: '2024-03-31T00:30:00Z', ends_at: '2024-03-31T01:30:00Z' }, london, 'en')),
      '12:30 AM GMT – 2:30 AM BST');
    table([
      [[Date.parse(iso), [{ from: null, name: 'PKT' }]], 'PKT'],
      [[Date.parse(iso), [{ from: '2024-05-01T10:05:00Z', name: 'X' }]], 'X'],
      [[Date.parse(iso), [{ from: '2024-05-01T10:05:01Z', name: 'X' }]], ''],
      [[Date.parse(iso), [{ from: null, name: 'A' }, { from: '2024-06-01T00:00:00Z', name: 'B' }]], 'A'],
      [[Date.parse(iso), null], ''],
      [[NaN, [{ from: null, name: 'PKT' }]], ''],
    ], ([ms, names]) => M.zoneName(ms, names));

    table([
      [[iso, 'Asia/Karachi', 'en'], 'Wednesday 1 May'],
      [['2024-05-01T20:00:00Z', 'Asia/Karachi', 'en'], 'Thursday 2 May'],
      [['2024-05-01T20:00:00Z', undefined, 'en'], 'Thursday 2 May'],
      [[iso, 'Asia/Karachi', 'ur'], 'بدھ، 1 مئی'],
      [[iso, 'Not/AZone', 'en'], ''],
      [['', 'UTC', 'en'], ''],
    ], ([i, tz, l]) => M.fmtDate(i, tz, l));
  });

  // Under Urdu one clock for every time the program writes: a range says بجے once, after both
  // times, and the end's part of the day only where it is another; a zone's name follows in
  // brackets; quiet hours (kept as "22:00") read the same way. English keeps its own forms.
  test('Urdu ranges, zones and quiet hours in the one clock', () => {
    const I = (v) => `\u2068${v}\u2069`;
    const pkt = { tz: 'Asia/Karachi', names: [{ from: null, name: 'PKT' }] };
    const london = { tz: 'Europe/London', names: [{ from: null, name: 'GMT' }, { from: '2024-03-31T01:00:00Z', name: 'BST' }] };
    table([
      // one part of the day
      [[{ starts_at: '2024-05-01T10:38:00Z', ends_at: '2024-05-01T11:23:00Z' }, 'Asia/Karachi'], `سہ پہر ${I('3:38')} تا ${I('4:23')} بجے`],
      // another part at the end
      [[{ starts_at: '2024-05-01T11:41:00Z', ends_at: '2024-05-01T12:26:00Z' }, 'Asia/Karachi'], `سہ پہر ${I('4:41')} تا شام ${I('5:26')} بجے`],
      // late night into the small hours: the same word, said once
      [[{ starts_at: '2024-05-01T18:00:00Z', ends_at: '2024-05-01T20:00:00Z' }, 'Asia/Karachi'], `رات ${I('11:00')} تا ${I('1:00')} بجے`],
      // the zone once, in brackets, after بجے
      [[{ starts_at: '2024-05-01T10:38:00Z', ends_at: '2024-05-01T11:23:00Z' }, pkt], `سہ پہر ${I('3:38')} تا ${I('4:23')} بجے (${I('PKT')})`],
      // a clock change inside the range: each time whole, with its own name
      [[{ starts_at: '2024-03-31T00:30:00Z', ends_at: '2024-03-31T01:30:00Z' }, london],
        `رات ${I('12:30')} بجے (${I('GMT')}) تا رات ${I('2:30')} بجے (${I('BST')})`],
      // no end, or none usable: the start alone
      [[{ starts_at: '2024-05-01T10:38:00Z' }, pkt], `سہ پہر ${I('3:38')} بجے (${I('PKT')})`],
      [[{ starts_at: '2024-05-01T10:38:00Z', ends_at: 'bad' }, 'Asia/Karachi'], `سہ پہر ${I('3:38')} بجے`],
    ], ([sess, zone]) => M.fmtRange(sess, zone, 'ur'));
    assert.equal(M.fmtTime('2024-05-01T16:00:00Z', pkt, 'ur'), `رات ${I('9:00')} بجے (${I('PKT')})`);

    table([
      [['22:00', 'ur'], `رات ${I('10:00')} بجے`],
      [['07:00', 'ur'], `صبح ${I('7:00')} بجے`],
      [['00:30', 'ur'], `رات ${I('12:30')} بجے`],
      [['12:00', 'ur'], `دوپہر ${I('12:00')} بجے`],
      [['22:15', 'ur'], `رات ${I('10:15')} بجے`],
      [['7:05', 'ur'], `صبح ${I('7:05')} بجے`],
      // not a time of day: shown as kept
      [['24:00', 'ur'], '24:00'],
      [['', 'ur'], ''],
      // English on the 12-hour clock of its every other time
      [['22:00', 'en'], '10:00 PM'],
      [['07:00', 'en'], '7:00 AM'],
      [['00:30', 'en'], '12:30 AM'],
      [['12:00', 'en'], '12:00 PM'],
      [['22:15', 'en'], '10:15 PM'],
      [['24:00', 'en'], '24:00'],
    ], ([hhmm, lang]) => M.fmtClockOfDay(hhmm, lang));
    table([
      [['22:00', '07:00', 'ur'], `رات ${I('10:00')} تا صبح ${I('7:00')} بجے`],
      [['20:00', '23:30', 'ur'], `رات ${I('8:00')} تا ${I('11:30')} بجے`],
      [['13:00', '14:30', 'ur'], `دوپہر ${I('1:00')} تا ${I('2:30')} بجے`],
      [['22:00', 'x', 'ur'], `رات ${I('10:00')} بجے تا x`],
      [['22:00', '07:00', 'en'], '10:00 PM to 7:00 AM'],
      [['22:00', 'x', 'en'], '10:00 PM to x'],
    ], ([a, b, lang]) => M.fmtClockSpan(a, b, lang));
  });

  test('relTime', () => {
    table([
      [at(T0 - 20_000), 'just_now'],
      [at(T0 + 5 * MIN), 'just_now'],
      [at(T0 - 1.5 * MIN), 'min_ago{"n":2}'],
      [at(T0 - 59.4 * MIN), 'min_ago{"n":59}'],
      [at(T0 - 59.6 * MIN), null],
      [at(T0 - 3 * HOUR), null],
      ['', ''],
      [null, ''],
      ['garbage', null],
    ], (iso) => M.relTime(iso, T0, fakeT));
  });
});

describe('summaries', () => {
  test('feeView', () => {
    table([
      [null, null],
      [{}, null],
      [{ fee_status: {} }, null],
      [{ fee_status: { state: 'none', pay_on_web_path: '/p' } }, null],
      [{ fee_status: { state: 'paid', pay_on_web_path: '/r' } }, { state: 'paid', tone: 'teal', path: '/r' }],
      [{ fee_status: { state: 'overdue' } }, { state: 'overdue', tone: 'rose', path: null }],
      [{ fee_status: { state: 'unpaid', pay_on_web_path: '/pay' } }, { state: 'unpaid', tone: 'amber', path: '/pay' }],
      [{ fee_status: { state: 'partial', pay_on_web_path: '' } }, { state: 'partial', tone: 'amber', path: null }],
    ], M.feeView);
  });

  test('alertSummary: newest first, top critical, counts over the last day', () => {
    const a = (id, type, ageMin, severity = 'info') =>
      ({ id, type, severity, created_at: ageMin === null ? undefined : at(T0 - ageMin * MIN) });
    const feed = { alerts: [
      a(1, 'violation', 30),
      a(2, 'teacher_late', 10, 'critical'),
      a(3, 'complaint_new', 2 * 24 * 60, 'critical'),
      a(4, 'contact_shared', 5),
      a(5, 'announcement', null),
      a(6, 'homework', 24 * 60 - 1),
      a(7, 'teacher_no_show', 24 * 60),
      a(8, 'complaint_stale', 60, 'warning'),
      a(9, 'emergency', 1),
    ] };
    const sum = M.alertSummary(feed, T0);
    assert.deepEqual(sum.list.map((x) => x.id), [9, 4, 2, 1, 8, 6, 7, 3, 5]);
    assert.equal(sum.top.id, 2);
    assert.deepEqual(
      { critical: sum.critical, violations: sum.violations, late: sum.late, complaints: sum.complaints,
        announcements: sum.announcements, total: sum.total },
      { critical: 1, violations: 2, late: 1, complaints: 1, announcements: 3, total: 7 });

    assert.equal(M.alertSummary({ alerts: [a(1, 'x', 5), a(2, 'y', 1)] }, T0).top.id, 2);
    const none = M.alertSummary({}, T0);
    assert.deepEqual(none, { list: [], top: null, critical: 0, violations: 0, late: 0, complaints: 0,
      announcements: 0, total: 0 });
  });

  test('isObserverPath', () => {
    table([
      ['/classroom/abc?mode=observer', true],
      ['/classroom/abc/x?a=1&mode=observer', true],
      ['/classroom/abc?mode=observer&b=2', true],
      ['/classroom/abc?mode=observers', false],
      ['/classroom/abc?xmode=observer', false],
      ['/classroom/abc?mode=observer2&x=1', false],
      ['/classroom/?mode=observer', false],
      ['/classroom/abc', false],
      ['/classroom/abc?mode=teacher', false],
      ['/x/classroom/abc?mode=observer', false],
      ['/parent/live-class?child=12', true],
      ['/parent/live-class?a=b&child=12&c=d', true],
      ['/parent/live-class?child=12a', false],
      ['/parent/live-class?child=', false],
      ['/parent/live-class?xchild=1', false],
      ['/parent/live-class/x?child=1', false],
      ['/parent/live-class', false],
      [null, false],
      [undefined, false],
    ], M.isObserverPath);
  });

  test('joinUrl takes only a same-site path', () => {
    table([
      [['app.example', { open_path: '/classroom/1?x=2' }], 'https://app.example/classroom/1?x=2'],
      [['app.example', { open_path: '//evil.example/x' }], null],
      [['app.example', { open_path: 'https://evil.example/' }], null],
      [['app.example', { open_path: 'classroom/1' }], null],
      [['app.example', { join_path: '/classroom/1' }], null],
      [['app.example', null], null],
      [['', { open_path: '/classroom/1' }], null],
    ], ([host, sess]) => M.joinUrl(host, sess));
  });
});

describe('offline files', () => {
  const entries = [
    { id: 'a', title: 'Algebra Notes', fileName: 'algebra.pdf', kind: 'pdf', savedAt: '2024-04-01T10:00:00Z' },
    { id: 'b', title: 'Photo of board', fileName: 'IMG_001.JPG', kind: 'image', savedAt: '2024-04-03T10:00:00Z' },
    { id: 'c', title: 'Lecture', fileName: 'lecture-algebra.mp3', kind: 'audio', savedAt: 'bad' },
    { id: 'd', title: 'Syllabus', fileName: 'syllabus.pdf', kind: 'pdf', savedAt: '2024-04-02T10:00:00Z' },
  ];
  const ids = (list) => list.map((e) => e.id);

  test('filterOffline: kind, case-insensitive search over title and file name, newest first', () => {
    table([
      [[], ['b', 'd', 'a', 'c']],
      [['', 'all'], ['b', 'd', 'a', 'c']],
      [['  ALGEBRA '], ['a', 'c']],
      [['img_0'], ['b']],
      [['notes algebra'], ['a']],
      [['', 'pdf'], ['d', 'a']],
      [['board', 'pdf'], []],
      [['zzz'], []],
      [['undefined'], []],
    ], (args) => ids(M.filterOffline(entries, ...args)));
    assert.deepEqual(ids(M.filterOffline([{ id: 'x', kind: 'other' }], 'undefined')), []);
    assert.deepEqual(M.filterOffline(null), []);
    assert.equal(entries[0].id, 'a', 'the input list keeps its order');
  });

  test('fmtBytes', () => {
    table([
      [0, '0 KB'], [-5, '0 KB'], [NaN, '0 KB'], [undefined, '0 KB'],
      [1, '1 KB'], [1536, '2 KB'], [1_048_575, '1024 KB'],
      [1_048_576, '1.0 MB'], [5_500_000, '5.2 MB'], [10_485_759, '10.0 MB'],
      [10_485_760, '10 MB'], [786_432_000, '750 MB'],
    ], M.fmtBytes);
  });
});

describe('streaks', () => {
  test('badgeLabelKey', () => {
    table([
      ['streak_3', 'b_streak'], ['streak_50', 'b_streak'], ['on_time_5', 'b_on_time'],
      ['perfect_week', 'b_perfect_week'], ['mystery', 'b_streak'], [undefined, 'b_streak'], ['toString', 'b_streak'],
    ], M.badgeLabelKey);
  });

  test('nextBadge: first streak badge not yet earned', () => {
    const badges = [
      { id: 'streak_3', earned: true, goal: 3 },
      { id: 'on_time_5', earned: false, goal: 5 },
      { id: 'streak_5', earned: false, goal: 5 },
      { id: 'streak_10', earned: false, goal: 10 },
    ];
    assert.equal(M.nextBadge({ badges }).id, 'streak_5');
    assert.equal(M.nextBadge({ badges: badges.slice(0, 2) }), null);
    assert.equal(M.nextBadge(null), null);
    assert.equal(M.nextBadge({}), null);
  });

  test('streakMood', () => {
    table([
      [null, 'st_mood_new'], [{ current: 5, finished: 0 }, 'st_mood_new'], [{ current: 5 }, 'st_mood_new'],
      [{ current: 10, finished: 12 }, 'st_mood_great'], [{ current: 9, finished: 12 }, 'st_mood_good'],
      [{ current: 3, finished: 3 }, 'st_mood_good'], [{ current: 2, finished: 3 }, 'st_mood_start'],
      [{ current: 1, finished: 1 }, 'st_mood_start'], [{ current: 0, finished: 4 }, 'st_mood_back'],
    ], M.streakMood);
  });
});

describe('doubts', () => {
  test('doubtTargets: feed first, past history not yet listed, nearest first, at most 12', () => {
    const feed = { sessions: [
      { key: 'c1-20240501T1000Z', title: 'Maths', teacher: 'Ms Aslam', starts_at: at(T0 + HOUR) },
      { key: 'c2-20240502T0900Z', title: 'Physics', starts_at: at(T0 + 24 * HOUR) },
      { key: 'c1-20240501T1000Z', title: 'Maths again', starts_at: at(T0 + HOUR) },
    ] };
    const history = [
      { key: 'c1-20240501T1000Z', title: 'Old copy', startsAt: at(T0 - 5 * HOUR) },
      { key: 'c3-20240501T0800Z', title: 'Urdu', teacher: 'Mr Raza', startsAt: at(T0 - 30 * MIN) },
      { key: 'c4-20240503T0800Z', title: 'Future', startsAt: at(T0 + 2 * HOUR) },
      { key: 'c5-20240420T0800Z', title: 'Chemistry', startsAt: at(T0 - 11 * 24 * HOUR) },
    ];
    const got = M.doubtTargets(feed, history, T0);
    assert.deepEqual(got.map((x) => x.key),
      ['c3-20240501T0800Z', 'c1-20240501T1000Z', 'c2-20240502T0900Z', 'c5-20240420T0800Z']);
    assert.deepEqual(got[1], { key: 'c1-20240501T1000Z', title: 'Maths', teacher: 'Ms Aslam', at: at(T0 + HOUR) });
    assert.equal(got[2].teacher, '');

    const many = { sessions: Array.from({ length: 15 }, (_, i) =>
      ({ key: `c${i}-20240501T1000Z`, title: `S${i}`, starts_at: at(T0 + (i + 1) * HOUR) })) };
    const cut = M.doubtTargets(many, [], T0);
    assert.equal(cut.length, 12);
    assert.equal(cut.at(-1).key, 'c11-20240501T1000Z');
    assert.deepEqual(M.doubtTargets(null, null, T0), []);
  });

  test('doubtTargetsFor: child keys for parents, class keys for everyone else', () => {
    const feed = { sessions: [
      { key: 'c12-20240501T1000Z', title: 'A', starts_at: at(T0 + HOUR) },
      { key: 'c12-20240501T1000Z-s44', title: 'B', starts_at: at(T0 + 2 * HOUR) },
      { key: 'c12-2024050T1000Z', title: 'C', starts_at: at(T0 + 3 * HOUR) },
      { key: 'x-s', title: 'D', starts_at: at(T0 + 4 * HOUR) },
      { key: 'C12-20240501T1000Z', title: 'E', starts_at: at(T0 + 5 * HOUR) },
    ] };
    assert.deepEqual(M.doubtTargetsFor('parent', feed, [], T0).map((x) => x.title), ['B']);
    assert.deepEqual(M.doubtTargetsFor('student', feed, [], T0).map((x) => x.title), ['A']);
    assert.deepEqual(M.doubtTargetsFor('teacher', feed, [], T0).map((x) => x.title), ['A']);
  });

  test('compressionSteps: six scales, four qualities each', () => {
    const steps = M.compressionSteps();
    assert.equal(steps.length, 24);
    assert.deepEqual([...new Set(steps.map((x) => x.scale))], [1, 0.8, 0.64, 0.512, 0.4096, 0.3277]);
    assert.deepEqual(steps.slice(0, 5), [
      { scale: 1, q: 0.82 }, { scale: 1, q: 0.72 }, { scale: 1, q: 0.62 }, { scale: 1, q: 0.52 },
      { scale: 0.8, q: 0.82 },
    ]);
    assert.deepEqual(steps.at(-1), { scale: 0.3277, q: 0.52 });
  });

  test('doubtBodySize counts text in UTF-8 bytes', () => {
    assert.equal(M.doubtBodySize('héllo', 10, 20, 'k1'), 6 + 10 + 20 + 2 + 2048);
    assert.equal(M.doubtBodySize('سوال', 0, 0), 8 + 2048);
    assert.equal(M.doubtBodySize('', 0, 0), 2048);
  });

  test('doubtProblem: first problem in order', () => {
    const text = (n, ch = 'a') => ch.repeat(n);
    table([
      [{ text: text(1000) }, ''],
      [{ text: text(1001) }, 'invalid:text'],
      [{ text: text(1000, '😀') }, ''],
      [{ text: text(1001, '😀') }, 'invalid:text'],
      [{ text: text(1001), photo: 999_999 }, 'invalid:text'],
      [{ text: '   \n ' }, 'need'],
      [{}, 'need'],
      [{ photo: 512_000 }, ''],
      [{ photo: 512_001 }, 'too_large:512000'],
      [{ photo: 512_001, voice: 700_000, voiceMs: 0 }, 'too_large:512000'],
      [{ voice: 655_360, voiceMs: 120_000 }, ''],
      [{ voice: 655_361, voiceMs: 1000 }, 'too_large:655360'],
      [{ voice: 1000, voiceMs: 0 }, 'invalid:voice_ms'],
      [{ voice: 1000 }, 'invalid:voice_ms'],
      [{ voice: 1000, voiceMs: 120_001 }, 'invalid:voice_ms'],
      [{ voice: 1000, voiceMs: 1 }, ''],
      [{ text: 'hi', photo: 512_000, voice: 655_360, voiceMs: 90_000 }, ''],
    ], M.doubtProblem);
    // Sizes may also come as the blobs themselves.
    assert.equal(M.doubtProblem({ photo: { size: 600_000 } }), 'too_large:512000');
  });

  test('doubtErrorMessage', () => {
    table([
      ['too_large:655360', { key: 'de_voice_big', vars: {} }],
      ['too_large:1228800', { key: 'de_body_big', vars: {} }],
      ['too_large:512000', { key: 'de_photo_big', vars: {} }],
      ['too_large', { key: 'de_photo_big', vars: {} }],
      ['Error: academy_quota', { key: 'de_quota', vars: {} }],
      [new Error('invalid:photo'), { key: 'de_photo_type', vars: {} }],
      ['invalid:voice_ms', { key: 'de_voice_type', vars: {} }],
      ['invalid:text', { key: 'de_text', vars: { n: 1000 } }],
      ['invalid:data', { key: 'de_invalid', vars: {} }],
      ['invalid', { key: 'de_invalid', vars: {} }],
      ['rate_limited:600', { key: 'de_rate_day', vars: {} }],
      ['rate_limited', { key: 'de_rate', vars: { s: 30 } }],
      ['rate_limited:0', { key: 'de_rate', vars: { s: 30 } }],
      ['rate_limited:soon', { key: 'de_rate', vars: { s: 30 } }],
      ['rate_limited:45:extra', { key: 'de_rate', vars: { s: 45 } }],
      ['rate_limited:120', { key: 'de_rate', vars: { s: 120 } }],
      ['rate_limited:121', { key: 'de_rate_day', vars: {} }],
      ['not_found', { key: 'de_not_found', vars: {} }],
      ['closed', { key: 'de_closed', vars: {} }],
      ['followup_limit', { key: 'de_followups', vars: {} }],
      ['need', { key: 'd_need', vars: {} }],
      ['network', { key: 'de_network', vars: {} }],
      ['signed_out', { key: 'de_signed_out', vars: {} }],
      ['not_paired', { key: 'de_signed_out', vars: {} }],
      ['server_503', { key: 'de_server', vars: {} }],
      ['', { key: 'de_server', vars: {} }],
      [undefined, { key: 'de_server', vars: {} }],
    ], M.doubtErrorMessage);
  });

  test('doubtTone', () => {
    table([['answered', 'teal'], ['closed', 'muted'], ['open', 'amber'], [undefined, 'amber']], M.doubtTone);
  });
});

describe('device check', () => {
  test('classifySystem', () => {
    table([
      [{}, 'good'],
      [{ cores: 0, ramTotalMb: 0, diskFreeMb: 0 }, 'good'],
      [{ cores: 3 }, 'weak'],
      [{ cores: 4 }, 'ok'],
      [{ cores: 7, ramTotalMb: 16384, diskFreeMb: 50000 }, 'ok'],
      [{ cores: 8, ramTotalMb: 8192, diskFreeMb: 5120 }, 'good'],
      [{ ramTotalMb: 4095 }, 'weak'],
      [{ ramTotalMb: 4096 }, 'ok'],
      [{ diskFreeMb: 1023 }, 'weak'],
      [{ diskFreeMb: 1024 }, 'ok'],
      [{ cores: 16, ramTotalMb: 32768, diskFreeMb: 5119 }, 'ok'],
      [{ cores: 16, hwAccel: false }, 'weak'],
      [{ cores: 16, hwAccel: null }, 'good'],
      [{ cores: 16, hwAccel: true }, 'good'],
    ], M.classifySystem);
    assert.equal(M.isLowPerf('weak'), true);
    assert.equal(M.isLowPerf('ok'), false);
  });

  test('deviceCheckUserId and loginKey', () => {
    table([
      [{ feed: { user: { id: 42 } } }, 42],
      [{ feed: { user: { id: '42' } } }, 42],
      [{ feed: { user: { id: 'abc' } } }, 0],
      [{ feed: { user: { id: true } } }, 0],
      [{ feed: null }, 0],
      [null, 0],
    ], M.deviceCheckUserId);
    table([
      [{ feed: { user: { id: 42 } }, device: { pairedAt: '2024-05-01T09:00:00Z' }, demo: 'student' },
        '42:2024-05-01T09:00:00Z'],
      [{ feed: { user: { id: 42 } }, device: { pairedAt: null }, demo: 'student' }, '42:student'],
      [{ feed: { user: { id: 42 } } }, '42:'],
      [null, '0:'],
    ], M.loginKey);
  });

  test('deviceCheckRecord and deviceCheckRoleOk', () => {
    const st = { feed: { user: { id: 7, role: 'teacher' } },
      settings: { deviceCheck: [{ userId: 6, done: true }, { userId: 7, skipCount: 1 }] } };
    assert.deepEqual(M.deviceCheckRecord(st), { userId: 7, skipCount: 1 });
    assert.equal(M.deviceCheckRecord({ ...st, feed: { user: { id: 8 } } }), null);
    assert.equal(M.deviceCheckRecord({}), null);
    table([
      ['student', true], ['parent', true], ['teacher', true], ['owner', false], ['hr', false], [undefined, false],
    ], (role) => M.deviceCheckRoleOk({ feed: { user: { role } } }));
  });

  test('shouldAutoDeviceCheck: once per login after a skip, never after two or a completed check', () => {
    const login1 = '2024-05-01T09:00:00Z';
    const login2 = '2024-05-02T09:00:00Z';
    const state = (rec, extra = {}) => ({
      paired: true, device: { pairedAt: login1 }, feed: { user: { id: 5, role: 'student' } },
      settings: { deviceCheck: rec ? [rec] : [] }, ...extra,
    });
    table([
      [null, false],
      [state(null), true],
      [state(null, { paired: false }), false],
      [state(null, { paired: false, demo: 'teacher', device: { pairedAt: null } }), true],
      [state(null, { feed: { user: { id: 5, role: 'admin' } } }), false],
      [state({ userId: 5, done: true }), false],
      [state({ userId: 5, skipCount: 1, promptedFor: `5:${login1}` }), false],
      [state({ userId: 5, skipCount: 1, promptedFor: `5:${login1}` }, { device: { pairedAt: login2 } }), true],
      [state({ userId: 5, skipCount: 2, promptedFor: `5:${login1}` }, { device: { pairedAt: login2 } }), false],
      [state({ userId: 5, skipCount: 0, promptedFor: `5:${login1}` }), true],
      [state({ userId: 9, done: true }), true],
    ], M.shouldAutoDeviceCheck);
  });

  test('upsertDeviceCheck keeps one record per user, newest last, at most 8', () => {
    const recs = Array.from({ length: 8 }, (_, i) => ({ userId: i + 1, done: true }));
    const settings = { lang: 'ur', deviceCheck: recs, lowPerf: true };

    const added = M.upsertDeviceCheck(settings, { userId: 9, done: true, lowPerf: false });
    assert.deepEqual(added.deviceCheck.map((r) => r.userId), [2, 3, 4, 5, 6, 7, 8, 9]);
    assert.equal(added.lowPerf, false);
    assert.equal(added.lang, 'ur');

    const replaced = M.upsertDeviceCheck(settings, { userId: 3, done: false, lowPerf: 1 });
    assert.deepEqual(replaced.deviceCheck.map((r) => r.userId), [1, 2, 4, 5, 6, 7, 8, 3]);
    assert.equal(replaced.deviceCheck.at(-1).done, false);
    assert.equal(replaced.lowPerf, true);

    assert.equal(settings.deviceCheck.length, 8, 'the old settings stay unchanged');
    assert.equal(settings.deviceCheck[2].done, true);
    assert.deepEqual(M.upsertDeviceCheck({}, { userId: 1 }), { deviceCheck: [{ userId: 1 }], lowPerf: false });
  });

  test('missingAvDevices', () => {
    const devs = [{ deviceId: 'cam1' }, { deviceId: 'mic1' }, { deviceId: '' }];
    table([
      [[{ camera: 'cam1', mic: 'mic1' }, devs], []],
      [[{ camera: 'cam2', mic: 'mic1' }, devs], ['camera']],
      [[{ camera: 'cam2', mic: 'mic2' }, devs], ['camera', 'mic']],
      [[{ camera: '', mic: 'mic2' }, devs], ['mic']],
      [[{ camera: 'cam2', mic: 'mic2' }, [{ deviceId: '' }, { deviceId: '' }]], []],
      [[{ camera: 'cam2' }, []], []],
      [[null, devs], []],
    ], ([saved, list]) => M.missingAvDevices(saved, list));
  });
});

describe('display settings', () => {
  test('styleOf and softPaletteOf', () => {
    table([[{ style: 'classic' }, 'classic'], [{ style: 'soft' }, 'soft'], [{ style: 'Classic' }, 'soft'],
      [{}, 'soft'], [null, 'soft']], M.styleOf);
    table([[{ softPalette: 'sand' }, 'sand'], [{ softPalette: 'mint' }, 'sand'], [{}, 'sand'], [null, 'sand']],
      M.softPaletteOf);
  });

  test('constants', () => {
    assert.deepEqual(M.OFFLINE_KINDS, ['all', 'pdf', 'image', 'audio', 'video', 'doc', 'other']);
    assert.deepEqual(
      [M.DOUBT_TEXT_MAX, M.DOUBT_PHOTO_MAX, M.DOUBT_PHOTO_TARGET, M.DOUBT_VOICE_MAX, M.DOUBT_BODY_MAX,
        M.DOUBT_VOICE_MAX_MS],
      [1000, 512_000, 307_200, 655_360, 1_228_800, 120_000]);
    assert.deepEqual([M.WEAK_CORES, M.WEAK_RAM_MB, M.WEAK_DISK_MB, M.OK_CORES, M.OK_RAM_MB, M.OK_DISK_MB],
      [4, 4096, 1024, 8, 8192, 5120]);
    assert.deepEqual(M.DC_ROLES, ['student', 'parent', 'teacher']);
    assert.deepEqual(M.SOFT_PALETTES, ['sand']);
  });
});
