// Home, onboarding, sign-in and settings in Chromium against the example back
// end, with a frozen clock: the time rules, screen choice, option sequences,
// error banners, serialised saves and the device list; and every screen in
// English and Urdu, light and dark, kept as screenshots and checked for cut text.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHROMIUM, skipAll, env, startBrowser, stopBrowser, open, settle, assertClean, shot, clippedText, hashOf, lookProblems, toastCame, toastsSeen, CASES_AT_ONCE,
  screenDrawn, routeTo, nothingLoading,
} from './browser.mjs';

before(() => startBrowser());
after(stopBrowser);

const NOW = '2026-11-10T10:40:00Z';
const NOW_MS = Date.parse(NOW);
const MIN = 60_000;
const at = (ms) => new Date(ms).toISOString();
const I = (v) => `\u2068${v}\u2069`;
// ICU may put a narrow no-break space before AM/PM.
const plain = (s) => s.replace(/[\s\u2068\u2069]+/g, ' ').trim();

// Replaces the feed's sessions (and optionally other snapshot members) and draws again.
function setState(page, { sessions, patch } = {}) {
  return page.evaluate(async ([list, extra]) => {
    const app = await import('/js/app.js');
    const s = structuredClone(app.store.state);
    if (list) s.feed.sessions = list;
    Object.assign(s, extra || {});
    app.store.state = s;
    app.render();
  }, [sessions || null, patch || null]);
}

const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.innerText ?? null, sel);
const session = (startMin, extra = {}) => ({
  key: `k${startMin}`, title: `Class ${startMin} (example)`, teacher: 'Ayesha Siddiqui (example)',
  starts_at: at(NOW_MS + startMin * MIN), ends_at: at(NOW_MS + (startMin + 45) * MIN), status: 'scheduled',
  action: 'join', open_path: '/desktop/ring/1/join', child: null, ...extra,
});

describe('home', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('the time chip: live, minutes, one hour, clock time', async () => {
    const s = await open(`?role=student&now=${NOW}`, '#/home', { clock: NOW });
    const { page } = s;
    const cases = [
      // start in minutes, extra session members, expected chip
      [59.6, {}, `Starts in ${I('1 h')}`],
      [60, {}, `Starts in ${I('1 h')}`],
      [18, {}, `Starts in ${I('18 min')}`],
      [61, {}, 'Starts at'],
      [30, { status: 'live' }, 'Live now'],
      // no end: running for one hour after its start
      [-59, { ends_at: null }, 'Live now'],
      [-5, {}, 'Live now'],
    ];
    for (const [start, extra, want] of cases) {
      await setState(page, { sessions: [session(start, extra)] });
      const chip = await page.evaluate(() => document.querySelector('.hero .eyebrow .chip').textContent);
      if (want === 'Starts at') {
        assert.match(plain(chip), /^Starts at \d{1,2}:\d{2} [AP]M$/, `${start}: ${chip}`);
        assert.equal(plain(chip), 'Starts at 4:41 PM', 'clock time in the academy zone');
      } else {
        assert.equal(chip, want, `${start} min`);
      }
      assert.equal(!!(await page.$('.hero .dot-live')), want === 'Live now', `${start}: live dot`);
    }
    await assertClean(s, 'chips');
    await s.close();
  });

  // The program's window is redrawn whole for every frame of an animation, so one that never ends
  // keeps the display server busy for as long as the screen stays up (a live class: 45 minutes).
  test('a live class\'s dot pulses a few times and then rests, on every screen that shows it, redrawn or not', async () => {
    // Draws the live class and reads the page's animations in the same turn: a pulse that has run
    // its course is no longer listed, and a busy machine may take that long between two steps.
    const drawLive = (page) => page.evaluate(async (sess) => {
      const app = await import('/js/app.js');
      const st = structuredClone(app.store.state);
      st.feed.sessions = [sess];
      app.store.state = st;
      app.render();
      return {
        now: document.timeline.currentTime,
        anims: document.getAnimations().map((a) => ({
          name: a.animationName, on: a.effect.target?.className, at: a.currentTime, end: a.effect.getComputedTiming().endTime,
        })),
      };
    }, session(-5, { status: 'live' }));
    for (const hash of ['#/home', '#/schedule', '#/classes']) {
      const s = await open(`?role=student&now=${NOW}`, hash, { clock: NOW });
      const { page } = s;
      const { anims } = await drawLive(page);
      const pulse = anims.find((a) => a.name === 'pulse-dot');
      assert.ok(pulse, `${hash}: the live dot pulses at first: ${JSON.stringify(anims)}`);
      for (const a of anims) assert.ok(Number.isFinite(a.end) && a.end <= 6000, `${hash}: ${a.name} on ${a.on} ends at ${a.end} ms`);
      // A redraw draws a new dot, which carries on from where the first one was rather than pulsing
      // anew; once the first has run its course there is no pulse at all.
      const since = await page.evaluate(() => document.timeline.currentTime);
      await page.waitForFunction((t) => document.timeline.currentTime > t + 200, since);
      const again = await drawLive(page);
      const next = again.anims.find((a) => a.name === 'pulse-dot');
      if (next) assert.ok(next.at >= 200, `${hash}: the dot drawn again carries on its pulse (${next.at} ms in), not from its start`);
      await s.close();
    }
  });

  test('screen priority: not connected, status, skeleton, dashboard', async () => {
    const cases = [
      // query, state patch, expected marker
      ['?role=none&route=/home', null, '.home-connect'],
      ['?role=none&status=not_enabled&route=/home', null, '.home-connect'],
      ['?role=student&demo=0&status=not_enabled&route=/home', null, '.home-status'],
      ['?role=student&demo=0&status=update_required&route=/home', null, '.home-status'],
      ['?role=student&status=academy_unavailable&route=/home', null, '.hero'],
      ['?role=student&demo=0&status=academy_unavailable&route=/home', { feed: null }, '.home-status'],
      ['?role=student&demo=0&route=/home', { feed: null }, '.home-loading'],
      ['?role=student&route=/home', null, '.hero'],
    ];
    for (const [query, patch, marker] of cases) {
      const s = await open(query, '', { clock: NOW });
      await screenDrawn(s.page);
      if (patch) await setState(s.page, { patch });
      assert.ok(await s.page.$(`#view ${marker}`), `${query} ${JSON.stringify(patch)}: ${marker}`);
      await assertClean(s, query);
      await s.close();
    }
    const up = await open('?role=student&demo=0&status=update_required&route=/home');
    assert.match(plain(await text(up.page, '.state-card')), /needs 0\.2\.0 or newer/);
    assert.ok(await up.page.$('.state-card [data-act="refresh"]'), 'check again uses the shell action');
    await up.close();
  });

  test('greeting by the hour in Karachi while the browser is in another zone', async () => {
    const cases = [
      ['2026-11-10T22:59:00Z', 'student', 'Good evening'], // 03:59
      ['2026-11-10T23:00:00Z', 'student', 'Good morning'], // 04:00
      ['2026-11-11T07:00:00Z', 'teacher', 'Good afternoon'], // 12:00
      ['2026-11-11T12:00:00Z', 'student', 'Good evening'], // 17:00
      ['2026-11-11T06:59:00Z', 'student', 'Good morning'], // 11:59
      ['2026-11-11T02:00:00Z', 'parent', 'Assalam-o-Alaikum'], // 07:00
      ['2026-11-10T21:00:00Z', 'parent', 'Assalam-o-Alaikum'], // 02:00
    ];
    for (const [when, role, want] of cases) {
      const s = await open(`?role=${role}&now=${when}&route=/home`, '', { clock: when, timezoneId: 'America/Los_Angeles' });
      const h1 = await text(s.page, '.greet h1');
      assert.ok(h1.startsWith(want), `${when} ${role}: ${h1}`);
      await s.close();
    }
  });

  test('class times carry the academy zone\'s short name where the shell says this computer\'s clock differs', async () => {
    // The names as the shell computes them for a computer outside Karachi, and for one in it.
    const differs = [{ from: null, name: 'PKT' }];
    const same = [{ from: null, name: '' }];
    for (const lang of ['en', 'ur']) {
      const s = await open(`?role=student&demo=0&lang=${lang}&now=${NOW}&offline=1`, '#/home', { clock: NOW, timezoneId: 'Europe/Berlin' });
      const { page } = s;
      const sessions = [session(61), session(120), session(180)];
      const look = () => page.evaluate(() => ({
        chip: document.querySelector('.hero .eyebrow .chip').innerText,
        meta: document.querySelector('.hero .meta').innerText,
        later: [...document.querySelectorAll('.hero .later .tm')].map((e) => e.innerText),
        strip: [...document.querySelectorAll('.strip')].map((e) => e.innerText).join(' | '),
        view: document.getElementById('app').innerText,
      }));
      await setState(page, { sessions, patch: { zoneNames: differs } });
      const named = await look();
      // 16:41 and 17:26 in Karachi; the name once after a range, as the ring card says "4:41 PM PKT"
      // (in Urdu the part of the day and بجے, as the notices say it).
      const bare = (v) => plain(v.replace(/[\u2068\u2069]/g, ''));
      const clock = lang === 'ur'
        ? { chip: /سہ پہر 4:41 بجے \(PKT\)/, range: /سہ پہر 4:41 تا شام 5:26 بجے \(PKT\)/, later: ['شام 5:40 بجے (PKT)', 'شام 6:40 بجے (PKT)'] }
        : { chip: /4:41 PM PKT/, range: /4:41 PM – 5:26 PM PKT/, later: ['5:40 PM PKT', '6:40 PM PKT'] };
      assert.match(bare(named.chip), clock.chip, `${lang} chip: ${named.chip}`);
      assert.match(bare(named.meta), clock.range, `${lang} range: ${named.meta}`);
      assert.deepEqual(named.later.map(bare), clock.later, `${lang} later today`);
      assert.match(plain(named.strip), /PKT/, `${lang} offline strip's last sync: ${named.strip}`);
      await shot(page, `home-zone-name-${lang}`);
      await assertClean(s, `${lang} named`);
      await setState(page, { sessions, patch: { zoneNames: same } });
      const plainView = await look();
      assert.doesNotMatch(plainView.view, /PKT|GMT/, `${lang}: no name where the clocks agree`);
      assert.match(bare(plainView.chip), lang === 'ur' ? /4:41 بجے(?! \(?PKT)/ : /4:41 PM(?! PKT)/, `${lang} chip without a name`);
      await s.close();
    }
    // The other screens that show a time: questions and offline files.
    for (const [route, sel] of [['#/doubts', '#view'], ['#/offline', '.off-item']]) {
      const s = await open(`?role=student&now=${NOW}`, route, { clock: NOW });
      await s.page.waitForSelector(sel);
      await setState(s.page, { patch: { zoneNames: differs } });
      await s.page.waitForFunction((x) => /\d:\d\d\s?[AP]M PKT/.test(document.querySelector(x)?.innerText || ''), sel);
      await s.close();
    }
  });

  // Under Urdu one clock for every time: a class's range says بجے once, after both times, the
  // zone's name in brackets after it, and quiet hours read the same way; English quiet hours are on
  // the 12-hour clock of its class times.
  // Laid out in order in both themes: the bracketed name at the line's end (left, in Urdu).
  test('one clock: class ranges, zone names and quiet hours, in both languages and themes', async () => {
    const want = {
      en: { range: '4:41 PM – 5:26 PM PKT', quiet: '10:00 PM to 7:00 AM', start: '10:00 PM', names: ['Quiet hours: start', 'Quiet hours: end'] },
      ur: { range: 'سہ پہر 4:41 تا شام 5:26 بجے (PKT)', quiet: 'رات 10:00 تا صبح 7:00 بجے', start: 'رات 10:00 بجے', names: ['خاموش اوقات: آغاز', 'خاموش اوقات: اختتام'] },
    };
    const problems = [];
    for (const lang of ['en', 'ur']) {
      for (const theme of ['light', 'dark']) {
        const label = `${lang}/${theme}`;
        const s = await open(`?role=student&demo=0&lang=${lang}&theme=${theme}&now=${NOW}`, '#/home',
          { clock: NOW, timezoneId: 'Europe/Berlin', colorScheme: theme });
        const { page } = s;
        await setState(page, { sessions: [session(61), session(120)], patch: { zoneNames: [{ from: null, name: 'PKT' }] } });
        await page.evaluate(() => document.fonts.ready);
        const range = await page.evaluate(() => {
          const el = document.querySelector('.hero .meta bdi.tnum');
          // Where the zone's name and the clock's last word are drawn.
          const box = (word) => {
            const i = el.textContent.lastIndexOf(word);
            if (i < 0) return null;
            const r = document.createRange();
            r.setStart(el.firstChild, i);
            r.setEnd(el.firstChild, i + word.length);
            const b = r.getBoundingClientRect();
            return { left: b.left, right: b.right };
          };
          return { text: el.textContent, zone: box('PKT'), last: box('بجے') || box('PM') };
        });
        const bare = (v) => plain(v.replace(/[\u2068\u2069]/g, ''));
        assert.equal(bare(range.text), want[lang].range, `${label}: ${range.text}`);
        const after = lang === 'ur' ? range.zone.right <= range.last.left : range.zone.left >= range.last.right;
        assert.ok(after, `${label}: the zone's name comes after the clock: ${JSON.stringify(range)}`);
        problems.push(...await lookProblems(page, `${label} home`, '#view'));
        await shot(page, `clock-home-${lang}-${theme}`);
        await assertClean(s, `${label} home`);

        await page.evaluate(() => { location.hash = '#/settings/notifications'; });
        await page.waitForSelector('[data-quiet="start"]');
        await page.evaluate(() => document.fonts.ready);
        const quiet = await page.evaluate(() => {
          const panel = [...document.querySelectorAll('.spanel')].find((p) => p.querySelector('[data-set="quiet.enabled"]'));
          const sel = panel.querySelector('[data-quiet="start"]');
          // What a screen reader calls each choice.
          const names = [...panel.querySelectorAll('[data-quiet]')].map((el) => el.getAttribute('aria-label'));
          return { line: panel.querySelector('.row small').innerText, start: sel.options[sel.selectedIndex].textContent, value: sel.value, names };
        });
        assert.deepEqual({ line: bare(quiet.line), start: bare(quiet.start), value: quiet.value, names: quiet.names },
          { line: want[lang].quiet, start: want[lang].start, value: '22:00', names: want[lang].names }, label);
        problems.push(...await lookProblems(page, `${label} quiet hours`, '#view'));
        await shot(page, `clock-quiet-${lang}-${theme}`);
        await assertClean(s, `${label} quiet hours`);
        await s.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  test('a parent whose stored child left the feed sees the first child', async () => {
    const s = await open(`?role=parent&now=${NOW}`, '#/home', { clock: NOW });
    const { page } = s;
    const first = await page.evaluate(() => document.querySelector('.child-pill').dataset.child);
    await setState(page, { patch: { settings: { ...(await page.evaluate(async () => (await import('/js/app.js')).store.state.settings)), childId: 999 } } });
    const info = await page.evaluate(() => ({
      pressed: document.querySelector('.child-pill[aria-pressed="true"]').dataset.child,
      eyebrow: document.querySelector('.hero').getAttribute('aria-label'),
      sub: document.querySelector('.greet .sub').innerText,
      name: document.querySelector('.child-pill[aria-pressed="true"] .child-name').textContent,
    }));
    assert.equal(info.pressed, first);
    assert.ok(info.eyebrow.includes(info.name), JSON.stringify(info));
    assert.ok(plain(info.sub).includes(`${info.name} · `), JSON.stringify(info));
    await assertClean(s, 'stale child');
    await s.close();
  });

  test('offline: join, watch and start-as are off with a reason; the camera check is not', async () => {
    const cases = [
      ['student', ['[data-join]'], ['[data-check]']],
      ['teacher', ['[data-join]'], ['[data-check]']],
      ['parent', ['[data-watch]', '[data-as-child]'], []],
    ];
    for (const [role, off, on] of cases) {
      const s = await open(`?role=${role}&offline=1&now=${NOW}`, '#/home', { clock: NOW });
      for (const sel of off) {
        const b = await s.page.evaluate((x) => { const e = document.querySelector(`.hero ${x}`); return e && [e.disabled, e.title]; }, sel);
        assert.deepEqual(b, [true, env.en.offline_disabled], `${role} ${sel}`);
      }
      for (const sel of on) assert.equal(await s.page.evaluate((x) => document.querySelector(`.hero ${x}`).disabled, sel), false, `${role} ${sel}`);
      await assertClean(s, role);
      await s.close();
    }
    // Online, the check button leads to the device check with the join address.
    const c = await open(`?role=student&now=${NOW}`, '#/home', { clock: NOW });
    await c.page.click('.hero [data-check]');
    await c.page.waitForFunction(() => location.hash.startsWith('#/device-check?join='));
    assert.equal(decodeURIComponent((await hashOf(c.page)).split('join=')[1]), 'https://app.quillora.example/desktop/ring/5101/join?expires=1794316800&signature=example-5101-sig');
    await c.close();
  });

  test('demo: class buttons only say it is an example; panels only toast their path', async () => {
    const s = await open(`?role=student&now=${NOW}`, '#/home', { clock: NOW });
    const { page } = s;
    await page.click('.hero [data-join]');
    await toastCame(page, env.en.demo_strip);
    await page.click('.grid4 [data-panel="/student/homework"]');
    // A sentence naming the academy's page, never a bare path.
    const said = await toastCame(page, '/student/homework');
    assert.equal(said, env.en.example_opens.replace('{page}', '\u2068app.quillora.example/student/homework\u2069'));
    await page.focus('.grid4 [data-panel="/notifications"]');
    await page.keyboard.press('Enter');
    await toastCame(page, '/notifications');
    assert.equal(await hashOf(page), '#/home');
    // A card's value that reads as its label is left out.
    const vals = await page.evaluate(() => [...document.querySelectorAll('.grid4 .sc')].map((c) => [c.querySelector('.lbl').textContent, c.querySelector('.val')?.textContent ?? null]));
    assert.deepEqual(vals.map((v) => v[0]), ['Classes today', 'Homework', 'Announcements', 'Fee']);
    assert.equal(vals[1][1], null, 'homework has no value line');
    assert.equal(vals[0][1], '3');
    const p = await open(`?role=parent&now=${NOW}`, '#/home', { clock: NOW });
    await p.page.click('.hero [data-as-child]');
    await toastCame(p.page, env.en.demo_strip);
    await assertClean(s, 'demo');
    await Promise.all([s.close(), p.close()]);
  });

  test('the welcome toast shows once and the address loses its query', async () => {
    const s = await open(`?role=student&now=${NOW}`, '#/home?welcome=1', { clock: NOW });
    const { page } = s;
    await toastCame(page, env.en.welcome_toast);
    assert.equal(await hashOf(page), '#/home');
    await page.evaluate(async () => (await import('/js/app.js')).render());
    // Counted as they came: the first may be gone by now.
    const count = (await toastsSeen(page)).filter((t) => t === env.en.welcome_toast).length;
    assert.equal(count, 1);
    await s.close();
  });

  test('academy office: newest critical alert on top, four cards in order', async () => {
    const cases = [
      ['admin', ['Rule alerts', 'Late / no-show', 'Open complaints', 'Parent calls']],
      ['hr', ['Open complaints', 'Alerts', 'Support tickets', 'Parent calls']],
    ];
    for (const [role, labels] of cases) {
      const s = await open(`?role=${role}&now=${NOW}`, '#/home', { clock: NOW });
      const got = await s.page.evaluate(() => [...document.querySelectorAll('.grid4 .lbl')].map((e) => e.textContent));
      assert.deepEqual(got, labels, role);
      const hero = await s.page.evaluate(() => document.querySelector('.hero').getAttribute('aria-label') || document.querySelector('.hero').className);
      assert.ok(hero === env.en.needs_attention || hero.includes('hero-empty'), hero);
      await assertClean(s, role);
      await s.close();
    }
  });

  test('no card says the same thing twice: a value and the line under it differ', async () => {
    for (const role of ['admin', 'hr', 'student', 'parent', 'teacher']) {
      for (const [lang, table] of [['en', env.en], ['ur', env.ur]]) {
        const s = await open(`?role=${role}&lang=${lang}&now=${NOW}`, '#/home', { clock: NOW });
        const cards = await s.page.evaluate(() => [...document.querySelectorAll('.grid4 .sc')].map((c) => [
          c.querySelector('.lbl').textContent, c.querySelector('.val')?.textContent ?? '', c.querySelector('.sub').textContent]));
        for (const [label, val, sub] of cards) assert.notEqual(val.trim(), sub.trim(), `${role} ${lang} “${label}”: ${val}`);
        if (role === 'hr') {
          const tickets = cards.find(([label]) => label === table.nav_tickets);
          assert.deepEqual(tickets.slice(1), [table.c_open_state, table.c_tickets_sub], lang);
        }
        await s.close();
      }
    }
  });
});

describe('home cards', { skip: skipAll && `${CHROMIUM} missing` }, () => {
  // "Open complaints / 1 / Open": the line under the count says something the label does not.
  test('no card\'s line repeats its label', async () => {
    for (const role of ['admin', 'hr', 'student', 'parent', 'teacher']) {
      for (const [lang, table] of [['en', env.en], ['ur', env.ur]]) {
        const s = await open(`?role=${role}&lang=${lang}&now=${NOW}`, '#/home', { clock: NOW });
        const cards = await s.page.evaluate(() => [...document.querySelectorAll('.grid4 .sc')].map((c) => [
          c.querySelector('.lbl').textContent.trim(), c.querySelector('.sub').textContent.trim()]));
        assert.ok(cards.length > 0, `${role} ${lang}`);
        for (const [label, sub] of cards) assert.ok(!sub || !label.includes(sub), `${role} ${lang} “${label}”: ${sub}`);
        const complaints = cards.find(([label]) => label === table.open_complaints);
        if (complaints) assert.equal(complaints[1], table.c_complaints_sub, `${role} ${lang}`);
        await s.close();
      }
    }
  });
});

describe('keyboard focus after an action', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  // Each case acts with the keyboard (focus, Enter; Enter again on a confirm dialog) and
  // names where the focus must land: the element that took the acted one's place, or the
  // list or region it belonged to; never the page body.
  const press = async (page, sel) => {
    await page.waitForSelector(sel);
    await page.focus(sel);
    await page.keyboard.press('Enter');
  };
  const confirm = async (page) => {
    // The safe choice has the focus first: the person moves to the action, then presses Enter.
    await page.waitForSelector('.modal [data-m="ok"]');
    await page.focus('.modal [data-m="ok"]');
    await page.keyboard.press('Enter');
  };
  const cases = [
    ['onboarding next', '?onboarded=0', '#/onboarding', async (p) => press(p, '[data-ob="next"]'), '[data-ob="next"]'],
    ['onboarding next to the last slide', '?onboarded=0', '#/onboarding', async (p) => {
      await press(p, '[data-ob="next"]');
      await press(p, '[data-ob="next"]');
    }, '.ob-actions [data-ob="finish"]'],
    ['onboarding back', '?onboarded=0', '#/onboarding', async (p) => {
      await press(p, '[data-ob="next"]');
      await press(p, '[data-ob="next"]');
      await press(p, '[data-ob="back"]');
    }, '[data-ob="next"]'],
    ['onboarding language', '?onboarded=0', '#/onboarding', async (p) => {
      await press(p, '[data-lang="ur"]');
      await p.waitForFunction(() => document.documentElement.dir === 'rtl');
    }, '[data-lang="ur"]'],
    ['offline delete', '?role=student', '#/offline', async (p) => {
      await p.waitForSelector('[data-off-del]');
      await p.evaluate(() => { window.__next = document.querySelectorAll('[data-off-del]')[1].dataset.offDel; });
      await press(p, '[data-off-del]');
      await confirm(p);
      await p.waitForFunction(() => document.querySelectorAll('[data-off-del]')[0].dataset.offDel === window.__next);
    }, '[data-off-del]'],
    ['device revoke', '?role=student', '#/settings/devices', async (p) => {
      await press(p, '[data-revoke="d-phone"]');
      await confirm(p);
      await p.waitForFunction(() => !document.querySelector('[data-dev="d-phone"]'));
    }, '[data-revoke="d-lab"]'],
    ['doubt follow-up', '?role=student', '#/doubts', async (p) => {
      await p.waitForSelector('details.doubt [data-d-fu-text]', { state: 'attached' });
      const id = await p.evaluate(() => {
        const d = document.querySelector('[data-d-fu-text]').closest('details');
        d.open = true;
        window.__thread = d.dataset.doubt;
        return d.dataset.doubt;
      });
      await p.fill(`details[data-doubt="${id}"] [data-d-fu-text]`, 'One more question');
      await press(p, `details[data-doubt="${id}"] [data-d-fu]`);
      await toastCame(p, env.en.d_followup_done);
      // The thread's list is fetched again after the toast; the focus goes back once it is in.
      await p.waitForFunction(() => !document.querySelector('[data-d-list][aria-busy]'));
    }, 'details[open] :is([data-d-fu-text], summary)'],
    ['strip later', '?role=student&update=ready&crash=1', '#/home', async (p) => {
      await press(p, '[data-act="up-later"]');
      await p.waitForFunction(() => !document.querySelector('[data-act="up-later"]'));
    }, '[data-act="crash-report"]'],
    ['strip dismiss', '?role=student&crash=1', '#/home', async (p) => {
      await press(p, '[data-act="crash-dismiss"]');
      await p.waitForFunction(() => !document.querySelector('[data-act="crash-dismiss"]'));
    }, '#content'],
  ];
  test('focus lands on the element in the acted one\'s place', async () => {
    const wrong = [];
    for (const [name, query, hash, act, want] of cases) {
      const s = await open(query, hash);
      const { page } = s;
      // Each act ends on the outcome of its last step; the focus has moved by then.
      await act(page);
      const got = await page.evaluate((w) => {
        const el = document.activeElement;
        const ok = !!el && el !== document.body && el.matches(w);
        const thread = window.__thread ? el.closest(`details[data-doubt="${window.__thread}"]`) : true;
        const next = window.__next ? el.dataset.offDel === window.__next : true;
        return ok && !!thread && next ? 'ok' : el ? el.outerHTML.slice(0, 120) : 'none';
      }, want);
      if (got !== 'ok') wrong.push(`${name}: focus on ${got}`);
      await assertClean(s, name);
      await s.close();
    }
    assert.deepEqual(wrong, []);
  });
});

describe('states by shape as well as colour', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  // In the sand palette "good" and "bad" are close in colour: each state also has its own mark.
  test('device-check chips and streak dots each carry a mark of their own', async () => {
    const cases = [
      ['?role=student&net=good&sys=ok', '#/device-check', '[data-state] .chip:not([data-chip="wait"])', (el) => el.dataset.chip, ['bad', 'ok', 'warn']],
      ['?role=student', '#/home', '.sk-dots .d', (el) => el.className.replace(/^d /, ''), ['d-a', 'd-m', 'd-s']],
    ];
    for (const [query, hash, sel, stateOf, states] of cases) {
      const s = await open(query, hash);
      const { page } = s;
      await page.waitForFunction(([q, n]) => new Set([...document.querySelectorAll(q)].map((el) => el.dataset.chip || el.className)).size >= n,
        [sel, states.length]);
      const marks = await page.evaluate(([q, f]) => {
        const by = {};
        const state = new Function('el', `return (${f})(el);`);
        for (const el of document.querySelectorAll(q)) {
          const svg = el.querySelector('svg');
          by[state(el)] = svg && svg.getClientRects().length ? svg.innerHTML : '';
        }
        return by;
      }, [sel, stateOf.toString()]);
      assert.deepEqual(Object.keys(marks).sort(), states, hash);
      for (const st of states) assert.ok(marks[st], `${hash} ${st}: no mark`);
      assert.equal(new Set(Object.values(marks)).size, states.length, `${hash}: two states share a mark`);
      await s.close();
    }
  });
});

describe('the top bar and the device check agree', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('the internet line and the top bar tell the same of the academy, in the example and connected', async () => {
    const cases = [
      ['?role=student&net=offline', 'bad', env.en.offline, 'off'],
      ['?role=student&net=good', 'ok', env.en.dc_good, 'on'],
      ['?role=student&demo=0&net=offline', 'bad', env.en.offline, 'off'],
    ];
    for (const [query, chip, line, bar] of cases) {
      const s = await open(query, '#/device-check');
      const { page } = s;
      await page.waitForFunction((want) => document.querySelector('[data-state="net"] .chip')?.dataset.chip === want, chip);
      const seen = await page.evaluate(() => ({
        lines: document.querySelector('[data-state="net"]').innerText,
        bar: document.querySelector('.top .net')?.className || '',
        barText: document.querySelector('.top .net')?.innerText.trim() || '',
      }));
      assert.ok(seen.lines.includes(line), `${query}: ${seen.lines.slice(0, 300)}`);
      assert.equal(seen.bar, `net ${bar}`, query);
      assert.equal(seen.barText, bar === 'off' ? env.en.offline : env.en.online, query);
      await s.close();
    }
    // Home in the example: no academy was asked, so the bar says nothing of it.
    const h = await open('?role=student', '#/home');
    await settle(h.page);
    assert.equal(await h.page.evaluate(() => !!document.querySelector('.top .net.on, .top .net.off')), false);
    await h.close();
  });
});

describe('onboarding and sign-in', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  const finishState = (page) => page.evaluate(async () => {
    const app = await import('/js/app.js');
    return { autostart: app.store.state.autostart, keepInTray: app.store.state.settings.keepInTray, done: app.store.state.settings.onboardingDone };
  });

  test('the picture cards of the introduction and sign-in draw in the chosen language', async () => {
    const cards = (page) => page.evaluate(() => {
      const box = document.querySelector('.float-cards');
      return { text: box.innerText, dir: getComputedStyle(box).direction };
    });
    for (const [lang, table] of [['en', env.en], ['ur', env.ur]]) {
      const screens = [];
      const s = await open(`?role=none&onboarded=0&lang=${lang}`, '#/onboarding');
      for (let step = 0; step < 3; step++) {
        await screenDrawn(s.page);
        screens.push([`onboarding ${step}`, await cards(s.page)]);
        if (step < 2) await s.page.click('.center [data-ob="next"]');
      }
      await s.close();
      const si = await open(`?role=none&lang=${lang}`, '#/signin');
      await screenDrawn(si.page);
      screens.push(['sign-in', await cards(si.page)]);
      await si.close();
      const all = screens.map(([, c]) => c.text).join('\n');
      for (const key of ['art_homework_due', 'art_tomorrow', 'art_maths', 'art_incoming', 'art_private', 'art_pay_web', 'art_pay_app', 'next_class']) {
        assert.ok(all.includes(table[key]), `${lang}: ${key}`);
      }
      assert.ok(all.includes(table.art_next_in.replace('{t}', '').trim().split(' ')[0]), `${lang}: next class`);
      for (const [where, c] of screens) {
        assert.equal(c.dir, lang === 'ur' ? 'rtl' : 'ltr', `${lang} ${where}`);
        // Urdu cards hold no English word; a clock time's AM/PM is the time formatter's own.
        if (lang === 'ur') assert.doesNotMatch(c.text.replace(/\b[AP]M\b/g, ''), /[A-Za-z]/, `${lang} ${where}: ${c.text}`);
      }
    }
  });

  test('option sequences reach complete_onboarding as chosen', async () => {
    const cases = [
      // steps (clicks), expected options
      // Skipping the slide with the switches chooses nothing: no start at login.
      [['finish@top'], { autostart: false, keepInTray: true }],
      // "I already have an account" leads to the switches, with their defaults, before it ends.
      [['have_account', 'finish'], { autostart: true, keepInTray: true }],
      [['have_account', 'off:autostart', 'finish'], { autostart: false, keepInTray: true }],
      [['next', 'finish@top'], { autostart: false, keepInTray: true }],
      [['next', 'next', 'finish'], { autostart: true, keepInTray: true }],
      [['next', 'next', 'off:autostart', 'off:keepInTray', 'back', 'next', 'finish'], { autostart: false, keepInTray: false }],
      [['next', 'next', 'off:keepInTray', 'lang:ur', 'finish'], { autostart: true, keepInTray: false }],
    ];
    for (const [steps, want] of cases) {
      const s = await open('?role=student&onboarded=0', '#/onboarding');
      const { page } = s;
      for (const st of steps) {
        if (st === 'finish@top') await page.click('.topline [data-ob="finish"]');
        else if (st === 'have_account') await page.click('.center [data-ob="choices"]');
        else if (st === 'finish') await page.click('.center [data-ob="finish"]');
        else if (st.startsWith('off:')) await page.click(`[data-opt="${st.slice(4)}"]`);
        else if (st.startsWith('lang:')) {
          await page.click(`[data-lang="${st.slice(5)}"]`);
          await page.waitForFunction((l) => document.documentElement.lang === l, st.slice(5));
        } else await page.click(`[data-ob="${st}"]`);
      }
      await page.waitForFunction(() => location.hash !== '#/onboarding');
      assert.deepEqual(await finishState(page), { ...want, done: true }, steps.join(' '));
      assert.equal(await hashOf(page), '#/home', steps.join(' '));
      await assertClean(s, steps.join(' '));
      await s.close();
    }
  });

  test('without a tray host the introduction and the settings promise no tray', async () => {
    for (const [query, tray] of [['', true], ['&tray=0', false]]) {
      for (const lang of ['en', 'ur']) {
        const table = lang === 'ur' ? env.ur : env.en;
        const label = `${lang} tray=${tray}`;
        const s = await open(`?role=student&onboarded=0&lang=${lang}${query}`, '#/onboarding');
        const { page } = s;
        await page.click('[data-ob="next"]');
        await page.click('[data-ob="next"]');
        const art = await page.evaluate(() => document.querySelector('.float-cards').textContent);
        const seen = await page.evaluate(() => ({
          lead: document.querySelector('.center .lead').textContent,
          opts: [...document.querySelectorAll('[data-opt]')].map((i) => i.dataset.opt),
        }));
        assert.equal(seen.lead, tray ? table.ob3_lead : table.ob3_lead_no_tray, label);
        assert.deepEqual(seen.opts, tray ? ['autostart', 'keepInTray'] : ['autostart'], label);
        assert.equal(art.includes(table.art_tray), tray, `${label}: the tray card`);
        await page.click('.center [data-ob="finish"]');
        await page.waitForFunction(() => location.hash !== '#/onboarding');
        // Nothing is said to wait in a tray where none can show.
        assert.equal(await page.evaluate(async () => (await import('/js/app.js')).store.state.settings.keepInTray), tray, `${label}: keepInTray`);
        await routeTo(page, '#/settings/startup');
        const settings = await page.evaluate(() => ({
          keep: !!document.querySelector('[data-set="keepInTray"]'),
          text: document.querySelector('#view').textContent,
        }));
        assert.equal(settings.keep, tray, `${label}: settings`);
        assert.equal(settings.text.includes(table.no_tray_note), !tray, `${label}: settings note`);
        await assertClean(s, label);
        await s.close();
      }
    }
  });

  test('switches keep their state across back and forth and the language; skip has its own text', async () => {
    const s = await open('?role=student&onboarded=0', '#/onboarding');
    const { page } = s;
    assert.equal(await text(page, '.topline [data-ob="finish"]'), env.en.ob_skip);
    assert.notEqual(env.en.ob_skip, env.en.skip);
    await page.click('[data-ob="next"]');
    await page.click('[data-lang="ur"]');
    await page.waitForFunction(() => document.documentElement.dir === 'rtl');
    assert.equal(await text(page, '.center h1'), env.ur.ob2_title, 'the step is kept');
    await page.click('[data-ob="next"]');
    await page.click('[data-opt="autostart"]');
    await page.click('[data-ob="back"]');
    await page.click('[data-ob="next"]');
    const checks = await page.evaluate(() => [...document.querySelectorAll('[data-opt]')].map((i) => i.checked));
    assert.deepEqual(checks, [false, true]);
    await assertClean(s, 'onboarding switches');
    await s.close();
  });

  test('sign-in banners: own codes, generic for the rest, error over signed out', async () => {
    const cases = [
      ['?error=expired', 'banner-rose', env.en.err_expired],
      ['?error=pair_code_invalid', 'banner-rose', env.en.err_pair_code_invalid],
      ['?error=rate_limited', 'banner-rose', env.en.err_rate_limited],
      ['?error=server_503', 'banner-rose', env.en.err_generic],
      ['?error=constructor', 'banner-rose', env.en.err_generic],
      ['?error=__proto__', 'banner-rose', env.en.err_generic],
      ['?error=expired&signedout=1', 'banner-rose', env.en.err_expired],
      // The query alone, with the status "ok": the person signed this computer out.
      ['?signedout=1', 'banner-amber', env.en.st_self_signedout_b],
      ['', null, null],
    ];
    for (const [query, cls, want] of cases) {
      const s = await open('?role=none', `#/signin${query}`);
      await screenDrawn(s.page);
      const banners = await s.page.evaluate(() => [...document.querySelectorAll('.center .banner')].map((b) => [[...b.classList].find((c) => c.startsWith('banner-')), b.innerText]));
      if (!cls) assert.deepEqual(banners, [], query);
      else {
        assert.equal(banners.length, 1, query);
        assert.equal(banners[0][0], cls, query);
        assert.ok(banners[0][1].includes(want), `${query}: ${banners[0][1]}`);
      }
      assert.ok(await s.page.$('[data-role="student"]'), `${query}: buttons shown`);
      await assertClean(s, query);
      await s.close();
    }
    // A snapshot signed out by the academy shows the amber banner and "sign in again" without the query.
    const so = await open('?signedout=1', '#/signin');
    assert.match(await text(so.page, '.banner-amber'), new RegExp(env.en.st_signedout_t));
    assert.equal(await text(so.page, '[data-si="sign-in"]'), env.en.sign_in_again);
    await so.close();
    // The banner says who signed out: the academy (status "signed_out") or the person (status
    // "ok" after the settings' sign-out); heading and sentence joined by each language's full stop.
    for (const [lang, table] of [['en', env.en], ['ur', env.ur]]) {
      const cases = [
        [`?signedout=1&lang=${lang}`, '#/signin?signedout=1', `${table.st_signedout_t}${table.sentence_sep}${table.st_academy_signedout_b}`],
        [`?role=none&lang=${lang}`, '#/signin?signedout=1', `${table.st_self_signedout_t}${table.sentence_sep}${table.st_self_signedout_b}`],
      ];
      for (const [query, hash, want] of cases) {
        const b = await open(query, hash);
        assert.equal(await text(b.page, '.banner-amber'), want.trim(), `${lang} ${query}`);
        await b.close();
      }
    }
    assert.notEqual(env.en.st_academy_signedout_b, env.en.st_self_signedout_b);
  });

  test('connecting shows only the progress banner; roles start the example; the language keeps the query', async () => {
    const s = await open('?role=none', '#/signin?state=connecting&error=network');
    const { page } = s;
    assert.equal(await page.$('.center button'), null, 'no buttons while connecting');
    assert.match(await text(page, '.banner-primary'), new RegExp(env.en.si_connecting.replace('…', '')));
    assert.match(await text(page, '.banner-rose'), /No internet/);
    await page.click('[data-lang="ur"]');
    await page.waitForFunction(() => document.documentElement.lang === 'ur');
    assert.equal(await hashOf(page), '#/signin?state=connecting&error=network');
    assert.equal(await text(page, '.banner-primary'), env.ur.si_connecting);
    // The pairing's end moves the window to home: the sign-in page's handlers go with it.
    await routeTo(page, '#/home');
    assert.equal(await page.evaluate(() => document.getElementById('app').onclick), null);
    await s.close();

    const cases = ['student', 'parent', 'teacher', 'admin', 'hr'];
    for (const role of cases) {
      const r = await open('?role=none', '#/signin');
      await r.page.click(`[data-role="${role}"]`);
      await r.page.waitForFunction(() => location.hash !== '#/signin');
      const demo = await r.page.evaluate(async () => (await import('/js/app.js')).store.state.demo);
      assert.equal(demo, role);
      assert.ok(['#/home', '#/device-check?auto=1'].includes(await hashOf(r.page)), role);
      await assertClean(r, role);
      await r.close();
    }
  });
});

describe('settings', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  const settings = (page) => page.evaluate(async () => (await import('/js/app.js')).store.state.settings);

  test('sections: the menu, the fallback to notifications', async () => {
    const s = await open('?role=student', '#/settings');
    const { page } = s;
    const cases = [['#/settings', 'notifications'], ['#/settings/nope', 'notifications'], ['#/settings/about', 'about'], ['#/settings/constructor', 'notifications']];
    for (const [hash, sec] of cases) {
      await routeTo(page, hash);
      assert.equal(await page.evaluate(() => document.querySelector('.spanels').dataset.sec), sec, hash);
      assert.equal(await page.evaluate(() => document.querySelector('.snav [aria-current="page"]').dataset.go), `/settings/${sec}`, hash);
    }
    assert.equal(await page.evaluate(() => document.querySelectorAll('.snav-item').length), 12);
    await page.click('[data-go="/settings/privacy"]');
    await page.waitForFunction(() => document.querySelector('.spanels')?.dataset.sec === 'privacy');
    assert.match(await text(page, '.spanels'), /can't hide Quillora from screenshots/);
    await assertClean(s, 'sections');
    await s.close();
  });

  test('two quick changes both persist while each save takes 200 ms', async () => {
    const s = await open('?role=student&delay=save_settings:200', '#/settings/notifications');
    const { page } = s;
    // Three changes in one go, all before the first answer.
    await page.evaluate(() => {
      for (const key of ['notify.classCall', 'notify.reminder', 'quiet.enabled']) document.querySelector(`[data-set="${key}"]`).click();
    });
    await page.waitForFunction(() => {
      const st = window.__app.store.state.settings;
      return st.notify.classCall === false && st.notify.reminder === false && st.quiet.enabled === false;
    });
    // The saves go one after another and each answer replaces the state: all three show only
    // once the last has answered, and no save is left to answer after it.
    const st = await settings(page);
    assert.deepEqual([st.notify.classCall, st.notify.reminder, st.notify.calls, st.quiet.enabled], [false, false, true, false]);
    // Quiet hours off keep their times and dim the time row.
    assert.deepEqual([st.quiet.start, st.quiet.end], ['22:00', '07:00']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.quiet-times')).opacity), '0.5');
    await s.close();
  });

  // Leaving the example while its saves are on their way: the person's own settings come back
  // and stay, whether a save was still waiting in line or already sent.
  test('settings changed in the example and still saving when it ends are not kept', async () => {
    const s = await open('?role=student&delay=save_settings:200', '#/settings/notifications');
    const { page } = s;
    const own = await settings(page);
    await page.evaluate(() => {
      for (const key of ['notify.classCall', 'notify.reminder', 'quiet.enabled']) document.querySelector(`[data-set="${key}"]`).click();
      document.querySelector('[data-act="exit-demo"]').click();
    });
    await page.waitForFunction(() => location.hash === '#/signin');
    await settle(page, 1000);
    const after = await page.evaluate(async () => {
      const app = await import('/js/app.js');
      const { invoke } = await import('/js/bridge.js');
      const fresh = await invoke('app_state');
      return { shown: app.store.state.settings, demo: app.store.state.demo, kept: fresh.settings };
    });
    assert.equal(after.demo, null);
    assert.deepEqual(after.kept, own, 'the back end keeps the settings of before the example');
    assert.deepEqual(after.shown, own, 'the page shows them');
    await s.close();
  });

  // Every other time on screen is the academy's; quiet hours go by this computer's clock, and
  // the panel says so, naming the computer's zone, in both languages.
  test('the quiet-hours panel names the clock the quiet hours follow', async () => {
    const { en, ur } = await import('../../ui/js/i18n.js');
    for (const [lang, T] of [['en', en], ['ur', ur]]) {
      const s = await open(`?role=student&lang=${lang}`, '#/settings/notifications', { timezoneId: 'America/Los_Angeles' });
      const { page } = s;
      const desc = await page.evaluate(() => [...document.querySelectorAll('.spanel')].find((p) => p.querySelector('[data-set="quiet.enabled"]'))?.querySelector('.desc')?.textContent ?? null);
      assert.ok(desc, `${lang}: the quiet-hours panel has a description`);
      const bare = desc.replace(/[\u2068\u2069]/g, '');
      assert.ok(bare.includes(T.s_quiet_clock.replace('{tz}', 'America/Los_Angeles')), `${lang}: ${desc}`);
      assert.ok(desc.includes(T.s_quiet_sub), `${lang}: keeps what quiet hours do`);
      await assertClean(s, `quiet clock ${lang}`);
      await s.close();
    }
  });

  test('a quiet time off the half-hour grid is shown as stored, not as 00:00', async () => {
    const s = await open('?role=student', '#/settings/notifications');
    const { page } = s;
    await page.evaluate(async () => {
      const app = await import('/js/app.js');
      await app.saveSettings((st) => ({ quiet: { ...st.quiet, start: '22:15' } }));
      app.render();
    });
    const info = await page.evaluate(() => {
      const sel = document.querySelector('[data-quiet="start"]');
      const choices = [...sel.options].filter((o) => !o.hidden).map((o) => o.value);
      return { value: sel.value, shown: sel.options[sel.selectedIndex].textContent, choices: choices.length, has: choices.includes('22:15'), line: document.querySelector('.spanel:nth-child(2) .row small').innerText };
    });
    assert.deepEqual(info, { value: '22:15', shown: '10:15 PM', choices: 48, has: false, line: '10:15 PM to 7:00 AM' });
    await page.selectOption('[data-quiet="end"]', '06:30');
    await page.waitForFunction(() => window.__app.store.state.settings.quiet.end === '06:30');
    assert.equal((await settings(page)).quiet.start, '22:15', 'the other time is kept');
    await s.close();
  });

  test('theme, style and language apply at once; the volume saves a number on release', async () => {
    const s = await open('?role=student&theme=light', '#/settings/appearance');
    const { page } = s;
    await page.click('[data-seg="theme"][data-val="dark"]');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await page.click('[data-seg="style"][data-val="classic"]');
    await page.waitForFunction(() => document.documentElement.dataset.style === 'classic');
    await page.evaluate(() => { location.hash = '#/settings/language'; });
    await page.click('[data-seg="lang"][data-val="ur"]');
    await page.waitForFunction(() => document.documentElement.dir === 'rtl');
    await routeTo(page, '#/settings/calls');
    await page.evaluate(() => {
      const r = document.querySelector('[data-set="ringVolume"]');
      r.value = '40';
      r.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await settle(page, 100);
    assert.equal((await settings(page)).ringVolume, 85, 'dragging alone does not save');
    await page.evaluate(() => document.querySelector('[data-set="ringVolume"]').dispatchEvent(new Event('change', { bubbles: true })));
    await page.waitForFunction(() => window.__app.store.state.settings.ringVolume === 40);
    await assertClean(s, 'appearance');
    await s.close();
  });

  test('the keyboard focus stays on a switch and on a segmented button after they save', async () => {
    const s = await open('?role=student&theme=light', '#/settings/appearance');
    const { page } = s;
    await page.focus('[data-set="reduceMotion"]');
    await page.keyboard.press('Space');
    // The screen is drawn again, focus handed back, in the same turn as the saved settings apply.
    await page.waitForFunction(() => document.documentElement.dataset.motion === 'reduce');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.set), 'reduceMotion');
    await page.focus('[data-seg="theme"][data-val="dark"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.seg, document.activeElement.dataset.val]), ['theme', 'dark']);
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(ring, 'solid', 'the pressed segment shows the focus ring');
    await assertClean(s, 'focus in settings');
    await s.close();
  });

  test('device list: revoke true removes the card, false leaves it with an error', async () => {
    const cases = [['', true], ['&revoke=false', false]];
    for (const [extra, removed] of cases) {
      const s = await open(`?role=student${extra}`, '#/settings/devices');
      const { page } = s;
      await page.waitForSelector('.dev-list [data-revoke="d-phone"]');
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.dev-list .device')].map((d) => d.dataset.dev)), ['d-this', 'd-phone', 'd-lab']);
      assert.ok(await page.$('.dev-list [data-dev="d-this"] .chip'), 'the current device has a chip, not a button');
      // This computer's card says what it is once: its chip never repeats its name.
      const card = await page.evaluate(() => {
        const d = document.querySelector('.spanel .device');
        return { name: d.querySelector('.rt b').textContent, chip: d.querySelector(':scope > .chip')?.textContent ?? null };
      });
      assert.notEqual(card.chip, card.name, JSON.stringify(card));
      // This computer's card names a connection time, or has no such line at all.
      const since = await page.evaluate(() => [...document.querySelectorAll('.spanel .device')][0].querySelector('small')?.textContent ?? null);
      assert.ok(since === null || /\d/.test(since), `connected line without a time: ${since}`);
      await page.click('[data-revoke="d-phone"]');
      await page.click('.modal [data-m="ok"]');
      if (removed) {
        await page.waitForFunction(() => !document.querySelector('[data-dev="d-phone"]'));
        await toastCame(page, env.en.s_revoked);
      } else {
        // The code is said as a sentence, never shown as it is.
        await toastCame(page, env.en.err_server);
        assert.ok(await page.$('[data-dev="d-phone"]'));
      }
      await assertClean(s, `revoke ${removed}`);
      await s.close();
    }
  });

  test('sign out: demo leaves the example without a server call, paired signs out', async () => {
    // The person's own sign-out leaves the status "ok": the sign-in page then says they did it.
    const cases = [['?role=student', '#/signin', null], ['?role=student&demo=0', '#/signin?signedout=1', 'ok']];
    for (const [query, route, status] of cases) {
      const s = await open(query, '#/settings/devices');
      const { page } = s;
      await page.click('[data-signout]');
      await page.click('.modal [data-m="ok"]');
      await page.waitForFunction((r) => location.hash === r, route);
      const st = await page.evaluate(async () => (await import('/js/app.js')).store.state);
      assert.equal(st.demo, null, query);
      if (status) {
        assert.equal(st.status, status);
        await page.waitForSelector('#app[data-view="signin"]');
        assert.match(await text(page, '.banner-amber'), new RegExp(env.en.st_self_signedout_t));
      }
      await assertClean(s, query);
      await s.close();
    }
  });

  // What a two-core run once met: the device list arrived, or a state event redrew the screen,
  // between the press on "Sign out" and its release, and the click opened nothing.
  test('sign out: a press survives a redraw or the device list arriving before its release', async () => {
    for (const change of ['redraw', 'device list']) {
      // Time stands still once the screen is open: the example's device list waits on a timer.
      const s = await open('?role=student', '#/settings/notifications', { fakeTimers: NOW });
      const { page } = s;
      // Ten minutes on: past however long a loaded machine took to open the page.
      await page.clock.pauseAt(new Date(NOW_MS + 10 * MIN));
      await page.evaluate(() => { location.hash = '#/settings/devices'; });
      await page.waitForSelector('[data-signout]');
      assert.ok(await page.$('.dev-list[aria-busy="true"]'), `${change}: the list is still loading`);
      const box = await page.locator('[data-signout]').boundingBox();
      await page.evaluate(() => { document.getElementById('view').dataset.mark = '1'; });
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      if (change === 'redraw') await page.evaluate(() => window.__app.render());
      else await page.clock.runFor(1000);
      await page.mouse.up();
      await page.waitForSelector('.modal [data-m="cancel"]');
      // What waited for the release happens after it.
      await page.clock.runFor(1000);
      if (change === 'redraw') await page.waitForFunction(() => !document.getElementById('view').dataset.mark);
      else await page.waitForSelector('.dev-list [data-revoke="d-phone"]');
      await page.click('.modal [data-m="cancel"]');
      await page.waitForFunction(() => !document.querySelector('.modal'));
      assert.equal(await hashOf(page), '#/settings/devices', change);
      await assertClean(s, change);
      await s.close();
    }
  });

  test('a build without an update key says updates are off and offers no check', async () => {
    for (const [lang, texts] of [['en', env.en], ['ur', env.ur]]) {
      const s = await open(`?role=admin&update=off&lang=${lang}`, '#/settings/about');
      const { page } = s;
      await screenDrawn(page);
      assert.ok((await text(page, '.spanels')).includes(texts.up_st_off), lang);
      assert.equal(await page.$eval('[data-upcheck]', (b) => b.disabled), true, lang);
      await assertClean(s, `update off ${lang}`);
      await s.close();
    }
  });

  test('start at login, updates, calendar export and test rings answer in the preview', async () => {
    const s = await open('?role=admin', '#/settings/startup');
    const { page } = s;
    await page.click('[data-set="autostart"]');
    await page.waitForFunction(() => window.__app.store.state.autostart === false);
    await routeTo(page, '#/settings/about');
    assert.match(await text(page, '.spanels'), /0\.1\.7\u2069? \(pilot\)[\s\u2069]*· Linux/);
    await page.click('[data-upcheck]');
    await toastCame(page, env.en.up_st_none);
    await page.click('[data-test="emergency"]');
    await toastCame(page, 'emergency');
    await page.evaluate(() => { location.hash = '#/settings/calendar'; });
    await page.click('[data-cal]');
    await toastCame(page, 'Quillora-schedule.ics');
    await routeTo(page, '#/settings/notifications');
    assert.ok(await page.$('[data-set="notify.alerts"]'), 'urgent alerts for the office');
    await assertClean(s, 'about');
    await s.close();
  });
});

describe('test rings in the example', { skip: skipAll && `${CHROMIUM} missing` }, () => {
  // Outside the program a test ring only says which it would have been, by its button's name.
  test('each test ring\'s note names it in the screen\'s language', async () => {
    const names = { class: 'test_class', admin_call: 'test_call', alert: 'test_alert', emergency: 'test_emergency' };
    for (const [lang, T] of [['en', env.en], ['ur', env.ur]]) {
      for (const section of ['calls', 'about']) {
        const s = await open(`?role=admin&lang=${lang}`, `#/settings/${section}`);
        const { page } = s;
        const kinds = await page.$$eval('[data-test]', (els) => els.map((e) => e.dataset.test));
        assert.ok(kinds.length > 0, `${lang} ${section}`);
        for (const kind of kinds) {
          const want = `${T.example}: ${T[names[kind]]}`;
          await page.click(`[data-test="${kind}"]`);
          assert.equal(await toastCame(page, want), want, `${lang} ${section} ${kind}`);
        }
        if (lang === 'ur') for (const n of await toastsSeen(page)) assert.doesNotMatch(n, /[A-Za-z]/, `${section}: ${n}`);
        await assertClean(s, `${lang} ${section}`);
        await s.close();
      }
    }
  });
});

describe('every screen in both languages and themes', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('screenshots kept; no cut text, console error or raw key', async () => {
    const screens = [
      ['home-student', '?role=student', '#/home'],
      ['home-parent', '?role=parent', '#/home'],
      ['home-teacher', '?role=teacher', '#/home'],
      ['home-admin', '?role=admin', '#/home'],
      ['home-strips', '?role=student&offline=1&update=ready&crash=1', '#/home'],
      ['home-connect', '?role=none&route=/home', ''],
      ['home-status', '?role=student&demo=0&status=update_required&route=/home', ''],
      ['onboarding-1', '?onboarded=0', '#/onboarding', 0],
      ['onboarding-2', '?onboarded=0', '#/onboarding', 1],
      ['onboarding-3', '?onboarded=0', '#/onboarding', 2],
      ['signin', '?role=none', '#/signin?signedout=1'],
      ['signin-error', '?role=none', '#/signin?error=expired'],
      ...['profile', 'language', 'appearance', 'notifications', 'calls', 'av', 'data', 'calendar', 'privacy', 'devices', 'startup', 'about']
        .map((sec) => [`settings-${sec}`, '?role=parent', `#/settings/${sec}`]),
    ];
    const problems = [];
    for (const lang of ['en', 'ur']) {
      for (const theme of ['light', 'dark']) {
        for (const [name, query, hash, steps] of screens) {
          const s = await open(`${query}&lang=${lang}&theme=${theme}&now=${NOW}`, hash, { clock: NOW });
          const { page } = s;
          for (let i = 0; i < (steps || 0); i++) await page.click('[data-ob="next"]');
          await screenDrawn(page);
          await nothingLoading(page);
          await page.evaluate(() => document.fonts.ready);
          await shot(page, `${lang}-${theme}-${name}`);
          problems.push(...await lookProblems(page, `${lang}/${theme}/${name}`));
          await assertClean(s, `${lang}/${theme}/${name}`);
          await s.close();
        }
      }
    }
    assert.deepEqual(problems, []);
  });
});
