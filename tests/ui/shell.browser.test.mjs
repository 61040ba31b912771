// The interface shell in Chromium against the example back end: routes, strips,
// shortcuts, skip link, languages and themes, with no console error, no policy
// violation and no unresolved text on screen.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHROMIUM, skipAll, env, startBrowser, stopBrowser, open, settle, assertClean, hashOf, shot, attr, toastCame, CASES_AT_ONCE,
  screenDrawn, routeTo, routeChangedBy, countStates, statesSeenAfter,
} from './browser.mjs';

let en;
let ur;

before(async () => {
  await startBrowser();
  ({ en, ur } = env);
});

after(stopBrowser);

describe('interface shell', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('every route draws its screen, in or outside the frame', async () => {
    const s = await open('?role=student');
    const { page } = s;
    const cases = [
      // [fragment, expected view, framed, sidebar item marked current]
      ['#/home', 'home', true, 'home'],
      ['#/onboarding', 'onboarding', false, null],
      ['#/signin?signedout=1', 'signin', false, null],
      ['#/settings', 'settings', true, 'settings'],
      ['#/settings/appearance?from=menu', 'settings', true, 'settings'],
      ['#/device-check', 'devicecheck', true, null],
      ['#/offline', 'offline', true, 'offline'],
      ['#/doubts', 'doubts', true, 'doubts'],
      ['#/help', 'help', true, 'help'],
      ['#/no-such-screen', 'home', true, 'home'],
    ];
    for (const [hash, view, framed, current] of cases) {
      await routeTo(page, hash);
      const info = await page.evaluate(() => ({
        framed: !!document.querySelector('#app > .shell, #app .shell'),
        view: document.querySelector('#view')?.dataset.view ?? document.querySelector('#app').dataset.view,
        content: document.querySelector('#content')?.getAttribute('tabindex') ?? null,
        current: [...document.querySelectorAll('.side [aria-current="page"]')].map((b) => b.dataset.nav),
      }));
      assert.equal(info.framed, framed, `${hash}: framed`);
      assert.equal(info.view, view, `${hash}: view`);
      if (framed) assert.equal(info.content, '-1', `${hash}: focusable main region`);
      assert.deepEqual(info.current, current ? [current] : [], `${hash}: current item`);
      await assertClean(s, hash);
    }
    await s.close();
  });

  test('an academy page that did not open: its page in both languages, Retry and Home', async () => {
    const failed = encodeURIComponent('https://app.quillora.example/classroom/901?ql_av=video');
    for (const lang of ['en', 'ur']) {
      const table = lang === 'ur' ? ur : en;
      const s = await open(`?role=student&lang=${lang}`, `#/load-failed?url=${failed}`);
      const { page } = s;
      await screenDrawn(page);
      const seen = await page.evaluate(() => ({
        view: document.querySelector('#view')?.dataset.view,
        h1: document.querySelector('#view h1')?.textContent,
        text: document.querySelector('#view')?.textContent || '',
        buttons: [...document.querySelectorAll('#view [data-act]')].map((b) => b.dataset.act),
      }));
      assert.equal(seen.view, 'load-failed', lang);
      assert.equal(seen.h1, table.lf_title, lang);
      assert.ok(seen.text.includes(table.lf_body), lang);
      assert.ok(seen.text.includes('app.quillora.example/classroom/901'), `${lang}: names the page`);
      // The line reads in the page's language: in Urdu its label comes first from the right, the
      // address (kept left to right inside) after it.
      const line = await page.evaluate(() => {
        const p = [...document.querySelectorAll('#view p')].find((x) => x.textContent.includes('app.quillora.example'));
        const text = p.firstChild;
        const at = text.textContent.indexOf('app.quillora');
        const box = (a, b) => {
          const r = document.createRange();
          r.setStart(text, a);
          r.setEnd(text, b);
          return r.getBoundingClientRect();
        };
        return { dir: getComputedStyle(p).direction, label: box(0, 1).left, address: box(at, at + 3).left };
      });
      assert.equal(line.dir, lang === 'ur' ? 'rtl' : 'ltr', `${lang}: the page line's direction`);
      assert.ok(lang === 'ur' ? line.label > line.address : line.label < line.address, `${lang}: label before the address ${JSON.stringify(line)}`);
      assert.deepEqual(seen.buttons, ['lf-retry', 'lf-home'], lang);
      await assertClean(s, `load-failed ${lang}`);
      // Outside the program "Retry" only says where it would go; Home goes home.
      await page.click('[data-act="lf-retry"]');
      await toastCame(page, '/classroom/901?ql_av=video');
      await routeChangedBy(page, () => page.click('[data-act="lf-home"]'));
      assert.equal(await hashOf(page), '#/home', `${lang}: home`);
      await s.close();
    }
    // The top bar agrees with the page: the academy did not answer, connected or not.
    for (const query of ['?role=none', '?role=student&demo=0']) {
      const n = await open(query, `#/load-failed?url=${failed}`);
      await screenDrawn(n.page);
      assert.equal(await n.page.evaluate(() => document.querySelector('.top .net')?.innerText.trim()), en.offline, query);
      assert.equal(await n.page.$('.net.on'), null, query);
      await n.close();
    }
    // A failed address that is not an academy page offers Home only.
    const s = await open('?role=student', '#/load-failed?url=javascript%3Aalert(1)');
    await screenDrawn(s.page);
    assert.deepEqual(await s.page.evaluate(() => [...document.querySelectorAll('#view [data-act]')].map((b) => b.dataset.act)), ['lf-home']);
    await s.close();
  });

  test('an academy page that stopped after it opened: its own words in both languages, the top bar unchanged', async () => {
    const failed = encodeURIComponent('https://app.quillora.example/classroom/901');
    for (const lang of ['en', 'ur']) {
      const table = lang === 'ur' ? ur : en;
      const s = await open(`?role=student&lang=${lang}`, `#/load-failed?url=${failed}&stopped=1`);
      await screenDrawn(s.page);
      const seen = await s.page.evaluate(() => ({
        h1: document.querySelector('#view h1')?.textContent,
        text: document.querySelector('#view')?.textContent || '',
        buttons: [...document.querySelectorAll('#view [data-act]')].map((b) => b.dataset.act),
        net: document.querySelector('.top .net')?.outerHTML,
      }));
      assert.equal(seen.h1, table.ps_title, lang);
      assert.ok(seen.text.includes(table.ps_body), lang);
      assert.ok(!seen.text.includes(table.lf_body), `${lang}: no word of the network`);
      assert.deepEqual(seen.buttons, ['lf-retry', 'lf-home'], lang);
      await assertClean(s, `stopped ${lang}`);
      await s.close();
      // The top bar says what it says on any other screen: the academy was not out of reach.
      const home = await open(`?role=student&lang=${lang}`, '#/home');
      await screenDrawn(home.page);
      assert.equal(seen.net, await home.page.evaluate(() => document.querySelector('.top .net')?.outerHTML), `${lang}: top bar`);
      await home.close();
    }
  });

  test('a redraw of the same screen keeps the scroll position; another screen starts at the top', async () => {
    const s = await open('?role=parent', '#/home', { viewport: { width: 1100, height: 520 } });
    const { page } = s;
    await screenDrawn(page);
    const scrolled = await page.evaluate(() => {
      const c = document.getElementById('content');
      c.scrollTop = 260;
      return c.scrollTop;
    });
    assert.ok(scrolled > 100, `home scrolls (${scrolled})`);
    // A state update and the minute's redraw both draw the screen again.
    await page.evaluate(async () => (await import('/js/app.js')).render());
    // The refresh draws home at once and again when its state event comes.
    const states = await countStates(page);
    await page.click('[data-act="refresh"]');
    await statesSeenAfter(page, states);
    assert.equal(await page.evaluate(() => document.getElementById('content').scrollTop), scrolled);
    await routeTo(page, '#/help');
    assert.equal(await page.evaluate(() => document.getElementById('content').scrollTop), 0);
    await s.close();
  });

  test('the empty route goes to the start route of the state', async () => {
    const cases = [
      ['?role=student', '#/home'],
      ['?role=none', '#/signin'],
      ['?signedout=1', '#/signin?signedout=1'],
      ['?onboarded=0', '#/onboarding'],
      ['?role=teacher&dc=0', '#/device-check?auto=1'],
    ];
    for (const [query, want] of cases) {
      const s = await open(query);
      await screenDrawn(s.page);
      assert.equal(await hashOf(s.page), want, query);
      await assertClean(s, query);
      await s.close();
    }
  });

  test('the automatic device check opens once per login and window', async () => {
    const s = await open('?role=parent&dc=0', '#/home');
    const { page } = s;
    await screenDrawn(page);
    assert.equal(await hashOf(page), '#/device-check?auto=1');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ql-dc-shown')), '2101:parent');
    await routeTo(page, '#/home');
    assert.equal(await hashOf(page), '#/home');
    // A locked preview route switches the automatic check off.
    const locked = await open('?role=parent&dc=0&route=/offline');
    await screenDrawn(locked.page);
    assert.equal(await hashOf(locked.page), '#/offline');
    await assertClean(s, 'auto check');
    await Promise.all([s.close(), locked.close()]);
  });

  test('English and Urdu, light and dark: root attributes, skip text and screenshots', async () => {
    const cases = [
      ['?role=student&lang=en&theme=light', 'en', 'ltr', 'light', 'en-light-home'],
      ['?role=student&lang=ur&theme=dark', 'ur', 'rtl', 'dark', 'ur-dark-home'],
      ['?role=parent&lang=ur&theme=light&style=classic', 'ur', 'rtl', 'light', 'ur-light-parent-classic'],
      ['?role=admin&lang=en&theme=dark&style=classic', 'en', 'ltr', 'dark', 'en-dark-admin-classic'],
    ];
    for (const [query, lang, dir, theme, name] of cases) {
      const s = await open(query, '#/home');
      const { page } = s;
      await screenDrawn(page);
      const root = await page.evaluate(() => {
        const r = document.documentElement;
        return { lang: r.lang, dir: r.dir, theme: r.dataset.theme, style: r.dataset.style, soft: r.dataset.soft, motion: r.dataset.motion, skip: document.querySelector('[data-skip]').textContent, brand: document.querySelector('.brand img').getAttribute('src') };
      });
      const classic = query.includes('classic');
      assert.deepEqual(root, {
        lang, dir, theme, style: classic ? 'classic' : 'soft', soft: 'sand', motion: 'full',
        skip: (lang === 'ur' ? ur : en).skip, brand: classic ? 'img/mark.svg' : 'img/mark-plum.svg',
      }, query);
      await shot(page, name);
      await assertClean(s, query);
      await s.close();
    }
    for (const [hash, name] of [['#/settings', 'ur-dark-settings'], ['#/help', 'ur-dark-help'], ['#/signin', 'ur-dark-signin']]) {
      const s = await open('?role=student&lang=ur&theme=dark', hash);
      await screenDrawn(s.page);
      await shot(s.page, name);
      await assertClean(s, name);
      await s.close();
    }
  });

  test('the theme "system" follows the operating system while the page is open', async () => {
    const s = await open('?theme=system', '#/home', { colorScheme: 'dark' });
    const { page } = s;
    assert.equal(await attr(page, 'html', 'data-theme'), 'dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    const reduced = await open('?motion=reduce', '#/home');
    assert.equal(await attr(reduced.page, 'html', 'data-motion'), 'reduce');
    await assertClean(s, 'system theme');
    await Promise.all([s.close(), reduced.close()]);
  });

  test('strips appear in their order with their buttons', async () => {
    const s = await open('?role=student&offline=1&update=ready&crash=1', '#/home');
    const { page } = s;
    await screenDrawn(page);
    const strips = await page.evaluate(() => [...document.querySelectorAll('.strip')].map((el) => ({
      cls: [...el.classList].find((c) => c.startsWith('strip-')),
      role: el.getAttribute('role'),
      acts: [...el.querySelectorAll('[data-act]')].map((b) => b.dataset.act),
      text: el.innerText,
    })));
    assert.deepEqual(strips.map((x) => [x.cls, x.role, x.acts]), [
      ['strip-primary', null, ['exit-demo']],
      ['strip-amber', 'status', []],
      ['strip-quiet', 'status', ['up-restart', 'up-later']],
      ['strip-quiet', 'status', ['crash-report', 'crash-dismiss']],
    ]);
    assert.match(strips[1].text, /offline/i);
    assert.match(strips[1].text, /\d{1,2}:\d{2}/, 'offline strip names the last sync time');
    assert.match(strips[2].text, /0\.1\.8/);
    assert.equal(await page.evaluate(() => document.querySelector('.strip-quiet b').textContent), '0.1.8');
    await shot(page, 'en-strips');
    await assertClean(s, 'strips');
    await s.close();

    const cases = [
      ['?offline=never', (txt) => txt.includes(en.offline_never)],
      ['?role=none&route=/home', (txt) => txt.includes(en.not_connected_strip)],
      ['?demo=0&role=student', (txt) => !txt.includes(en.demo_strip) && !txt.includes(en.not_connected_strip)],
      ['?update=busy', (txt) => txt.includes(en.up_after_class)],
    ];
    for (const [query, ok] of cases) {
      const c = await open(query, query.includes('route=') ? '' : '#/home');
      await screenDrawn(c.page);
      const txt = await c.page.evaluate(() => [...document.querySelectorAll('.strip')].map((el) => el.innerText).join('\n'));
      assert.ok(ok(txt), `${query}: ${txt}`);
      if (query === '?update=busy') {
        assert.equal(await c.page.$('[data-act="up-restart"]'), null, 'no restart while busy');
      }
      await assertClean(c, query);
      await c.close();
    }
  });

  test('strip actions: later, restart, dismiss, report, exit preview, changed devices', async () => {
    const s = await open('?role=student&update=ready&crash=1', '#/home');
    const { page } = s;
    await page.click('[data-act="up-later"]');
    assert.equal(await page.$('[data-act="up-later"]'), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ql-up-later')), '0.1.8');
    await page.reload();
    await page.waitForSelector('#view');
    assert.equal(await page.$('[data-act="up-later"]'), null, 'later lasts for the window session');

    await page.click('[data-act="crash-dismiss"]');
    assert.equal(await page.$('[data-act="crash-dismiss"]'), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ql-crash-seen')), '1');

    // Changed devices: the shell's own member of the state feeds the strip.
    await page.evaluate(async () => {
      const app = await import('/js/app.js');
      app.store.state.avChanged = ['camera'];
      app.render();
    });
    await page.click('[data-act="dc-later"]');
    assert.equal(await page.$('[data-act="dc-now"]'), null);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ql-av-later')), '1101:student');
    await page.evaluate(async () => {
      sessionStorage.removeItem('ql-av-later');
      const app = await import('/js/app.js');
      app.store.state.avChanged = ['mic'];
      app.render();
    });
    await page.click('[data-act="dc-now"]');
    await page.waitForFunction(() => location.hash === '#/device-check?reason=changed');
    assert.deepEqual(await page.evaluate(async () => (await import('/js/app.js')).store.state.avChanged), []);

    await page.evaluate(() => { location.hash = '#/home'; });
    await page.click('[data-act="exit-demo"]');
    await page.waitForFunction(() => location.hash === '#/signin');
    await assertClean(s, 'strip actions');
    await s.close();

    const r = await open('?crash=1&update=ready', '#/home');
    await r.page.click('[data-act="crash-report"]');
    await r.page.waitForFunction(() => location.hash === '#/help?report=1');
    await r.page.evaluate(() => { location.hash = '#/home'; });
    await r.page.click('[data-act="up-restart"]');
    // The example back end "restarts": the next state carries no update any more.
    await r.page.waitForFunction(() => !document.querySelector('[data-act="up-restart"]'));
    await assertClean(r, 'report and restart');
    await r.close();
  });

  test('keyboard shortcuts move between screens and are off on full pages', async () => {
    const s = await open('?role=student', '#/home');
    const { page } = s;
    await page.evaluate(() => { window.__stay = 1; });
    const cases = [
      ['Control+Comma', '#/settings'],
      ['F1', '#/help'],
      ['Control+o', '#/offline'],
      ['Alt+h', '#/home'],
      ['Control+Shift+O', '#/offline'],
      ['Alt+Shift+H', '#/home'],
    ];
    for (const [keys, want] of cases) {
      await routeChangedBy(page, () => page.keyboard.press(keys));
      assert.equal(await hashOf(page), want, keys);
    }
    // The syncing mark shows for well under a second: a page watcher notes it, where polling
    // for it from here could miss it on a loaded machine.
    await page.evaluate(() => {
      window.__sawSync = false;
      new MutationObserver(() => { if (document.querySelector('.net.sync')) window.__sawSync = true; })
        .observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await page.keyboard.press('F5');
    await page.waitForFunction(() => window.__sawSync);
    // The example asks no academy: once the refresh is over the bar claims no connection.
    await page.waitForSelector('.net.sync', { state: 'detached' });
    assert.equal(await page.$('.net.on'), null);
    assert.equal(await page.evaluate(() => window.__stay), 1, 'F5 refreshes the feed, not the page');

    await routeTo(page, '#/signin');
    for (const keys of ['Alt+h', 'F1', 'Control+o']) {
      await page.keyboard.press(keys);
      await settle(page);
      assert.equal(await hashOf(page), '#/signin', `${keys} on the sign-in page`);
    }
    await assertClean(s, 'shortcuts');
    await s.close();
  });

  test('skip link and route changes move focus to the main region and announce the heading', async () => {
    const s = await open('?role=student', '#/home');
    const { page } = s;
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-skip')), true, 'skip link comes first');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'content');
    assert.equal(await hashOf(page), '#/home', 'the skip link does not change the route');

    await routeChangedBy(page, () => page.click('[data-nav="settings"]'));
    assert.equal(await hashOf(page), '#/settings');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'content');
    const h1 = await page.evaluate(() => document.querySelector('#content h1')?.textContent.trim());
    await page.waitForFunction((t) => document.getElementById('sr-status').textContent === t, h1);
    await assertClean(s, 'focus');
    await s.close();
  });

  test('sidebar and top bar: panels only toast in the preview, parents pick a child', async () => {
    const s = await open('?role=parent', '#/home');
    const { page } = s;
    const nav = await page.evaluate(() => [...document.querySelectorAll('.side [data-nav]')].map((b) => b.dataset.nav));
    assert.ok(nav.includes('home') && nav.includes('help') && nav.includes('settings') && nav.includes('fees'), nav.join());
    assert.equal(await page.evaluate(() => document.querySelector('.brand small').textContent), 'Noorbagh Learning Academy (example)');

    await page.click('[data-nav="classes"]');
    await toastCame(page, /\/parent\/classes/);
    await page.click('[data-nav="fees"]');
    await toastCame(page, /\/parent\/billing/);
    await page.click('[data-act="notifications"]');
    await toastCame(page, /\/notifications/);
    assert.ok(await page.$('[data-act="notifications"] .pip'), 'alerts put a dot on the bell');
    assert.equal(await hashOf(page), '#/home', 'panels never change the route');

    const pills = await page.evaluate(() => [...document.querySelectorAll('.child-pill')].map((b) => [b.dataset.child, b.getAttribute('aria-pressed')]));
    assert.deepEqual(pills, [['901', 'true'], ['902', 'false']]);
    await page.click('.child-pill[data-child="902"]');
    await page.waitForFunction(() => document.querySelector('.child-pill[data-child="902"]').getAttribute('aria-pressed') === 'true');
    assert.equal(await page.evaluate(async () => (await import('/js/app.js')).store.state.settings.childId), 902);
    await shot(page, 'en-parent-children');
    await assertClean(s, 'sidebar');
    await s.close();

    const admin = await open('?role=admin', '#/home');
    const badge = await admin.page.evaluate(() => {
      const b = document.querySelector('[data-nav="alerts"] .badge');
      return b ? [b.textContent, b.classList.contains('rose')] : null;
    });
    assert.deepEqual(badge, ['1', true], 'critical alerts count on the alerts item');
    await assertClean(admin, 'admin sidebar');
    await admin.close();
  });

  test('state events redraw home but not sticky screens or a field being typed in', async () => {
    const s = await open('?role=student', '#/home');
    const { page } = s;
    const mark = () => page.evaluate(() => { document.getElementById('view').dataset.mark = '1'; });
    const marked = () => page.evaluate(() => document.getElementById('view')?.dataset.mark === '1');
    const refreshAndWait = async () => {
      await page.click('[data-act="refresh"]');
      await page.waitForSelector('.net.sync', { state: 'detached' }).catch(() => {});
      // The redraw takes the mark away: home must be redrawn, so this waits for it.
      await page.waitForFunction(() => document.getElementById('view')?.dataset.mark !== '1');
    };
    // Resolves once the shell's own handler (registered first) has seen the event.
    const nextStateEvent = () => page.evaluate(async () => {
      const bridge = await import('/js/bridge.js');
      await new Promise((resolve) => {
        bridge.listen('ql://state', resolve).then(() => bridge.invoke('refresh_feed'));
      });
    });
    await mark();
    await refreshAndWait();
    assert.equal(await marked(), false, 'home is redrawn');

    for (const hash of ['#/offline', '#/help', '#/doubts']) {
      await routeTo(page, hash);
      await mark();
      await nextStateEvent();
      assert.equal(await marked(), true, `${hash} is sticky`);
    }

    await routeTo(page, '#/settings');
    await page.evaluate(() => {
      const v = document.getElementById('view');
      v.dataset.mark = '1';
      const input = document.createElement('input');
      v.appendChild(input);
      input.focus();
    });
    await nextStateEvent();
    assert.equal(await marked(), true, 'a focused field is not disturbed');
    await assertClean(s, 'live update');
    await s.close();
  });

  test('the academy signing this computer out is said on whatever screen is on show', async () => {
    const NOW = '2026-11-10T10:40:00Z';
    const KICK_MS = 60_000;
    const stripText = (page) => page.evaluate(() => [...document.querySelectorAll('.strip')].map((el) => el.innerText).join('\n'));
    // hash, and page code run before the sign-out (a field being typed in keeps its screen)
    const cases = [
      ['#/settings/notifications', null],
      ['#/settings/notifications', 'typing'],
      ['#/offline', null],
      ['#/help', null],
      ['#/doubts', null],
      ['#/device-check', null],
    ];
    for (const [lang, table] of [['en', en], ['ur', ur]]) {
      const said = `${table.st_signedout_t}${table.sentence_sep}${table.st_academy_signedout_b}`.trim();
      for (const [hash, before] of cases) {
        const label = `${lang} ${hash} ${before || ''}`;
        const s = await open(`?role=student&demo=0&lang=${lang}&kicked=${KICK_MS}`, hash, { fakeTimers: NOW });
        const { page } = s;
        await page.waitForSelector('#view[data-view]');
        await settle(page);
        assert.equal((await stripText(page)).includes(table.st_signedout_t), false, `${label}: not before`);
        if (before === 'typing') {
          await page.evaluate(() => {
            const input = document.createElement('input');
            document.getElementById('view').appendChild(input);
            input.focus();
          });
        }
        await page.clock.runFor(KICK_MS);
        await page.waitForSelector('.strip [data-act="sign-in-again"]');
        const strip = await page.evaluate(() => document.querySelector('.strip [data-act="sign-in-again"]').closest('.strip').querySelector('.strip-text').innerText);
        assert.equal(strip.trim(), said, label);
        // Not also the strip of a computer that was never connected.
        assert.equal((await stripText(page)).includes(table.not_connected_strip), false, `${label}: one strip`);
        assert.equal(await hashOf(page), hash, `${label}: the screen stays`);
        await page.click('[data-act="sign-in-again"]');
        await page.waitForFunction(() => location.hash === '#/signin?signedout=1');
        await page.waitForSelector('#app[data-view="signin"]');
        assert.equal((await page.evaluate(() => document.querySelector('.center .banner-amber').innerText)).trim(), said, `${label}: sign-in page`);
        if (hash === '#/offline' && !before) await shot(page, `${lang}-signed-out-signin`);
        await assertClean(s, label);
        await s.close();
      }
      // Home says it in its own card, with the same way back.
      const h = await open(`?role=student&demo=0&lang=${lang}&kicked=${KICK_MS}`, '#/home', { fakeTimers: NOW });
      await h.page.waitForSelector('.hero');
      await h.page.clock.runFor(KICK_MS);
      await h.page.waitForSelector('.home-connect .signed-out');
      const card = await h.page.evaluate(() => document.querySelector('.home-connect .signed-out').innerText);
      assert.ok(card.includes(table.st_signedout_t) && card.includes(table.st_academy_signedout_b), `${lang} home: ${card}`);
      assert.equal(card.includes(table.not_connected_strip), false, `${lang} home: not "not connected yet"`);
      assert.ok(await h.page.$('.home-connect [data-act="sign-in-again"]'), `${lang} home: sign in again`);
      await shot(h.page, `${lang}-signed-out-home`);
      await assertClean(h, `${lang} home`);
      await h.close();
    }
    // The person's own sign-out is not the academy's: no such strip on the screens after it.
    const own = await open('?role=none', '#/help');
    await screenDrawn(own.page);
    assert.equal(await own.page.$('[data-act="sign-in-again"]'), null, 'own sign-out');
    assert.ok((await stripText(own.page)).includes(en.not_connected_strip));
    await own.close();
  });

  test('a failing start shows the error card; the preview answers every command', async () => {
    const s = await open('?fail=app_state');
    const card = await s.page.evaluate(() => document.getElementById('app').innerText);
    assert.match(card, /Quillora/);
    assert.match(card, /network/);
    await s.close();

    const p = await open('?role=student', '#/home');
    const answers = await p.page.evaluate(async () => {
      const bridge = await import('/js/bridge.js');
      const out = { isNative: bridge.isNative };
      out.diag = await bridge.invoke('diagnostics');
      out.list = await bridge.invoke('offline_list');
      const first = out.list.entries[0];
      const bytes = await bridge.invoke('offline_read', { id: first.id });
      out.readLen = bytes.byteLength;
      out.size = first.size;
      out.net = await bridge.invoke('net_check');
      out.sys = await bridge.invoke('sys_check', { hwAccel: false });
      out.badPath = await bridge.invoke('open_app_path', { path: '//evil' }).catch((e) => e);
      out.missing = await bridge.invoke('open_on_web', {}).catch((e) => e);
      out.unknown = await bridge.invoke('no_such_command').catch((e) => e);
      out.snap = await bridge.invoke('app_state');
      return out;
    });
    assert.equal(answers.isNative, false);
    assert.equal(answers.diag.os, 'linux x86_64');
    assert.equal(answers.list.quota, 786432000);
    assert.equal(answers.readLen, answers.size);
    assert.deepEqual(answers.net, { latencyMs: 86, quality: 'good' });
    assert.equal(answers.sys.quality, 'weak');
    assert.equal(answers.badPath, 'bad path');
    assert.match(answers.missing, /path/);
    assert.match(answers.unknown, /no_such_command/);
    assert.equal(answers.snap.platform, 'linux');
    assert.equal(answers.snap.demo, 'student');
    assert.equal(answers.snap.feed.sessions.length, 3);
    const start = Date.parse(answers.snap.feed.sessions[0].starts_at);
    const serverTime = Date.parse(answers.snap.feed.server_time);
    assert.equal(start - serverTime, 1080000, 'example times keep their distance to the server time');
    await p.close();
  });

  test('a frozen clock shifts the example times to it', async () => {
    // The browser's clock stands still too, so the page's time is the frozen one exactly, however
    // long the page took to open.
    const s = await open('?role=parent&now=2026-11-10T10:40:00Z', '#/home', { clock: '2026-11-10T10:40:00Z' });
    const snap = await s.page.evaluate(async () => {
      const app = await import('/js/app.js');
      return { now: app.store.now(), feed: app.store.state.feed };
    });
    assert.equal(snap.now, Date.parse('2026-11-10T10:40:00Z'));
    assert.equal(snap.feed.sessions[0].starts_at, '2026-11-10T10:58:00Z');
    assert.equal(snap.feed.call.expires_at, '2026-11-10T10:40:48Z');
    await assertClean(s, 'frozen clock');
    await s.close();
  });

  test('inside the program the bridge uses the native object and reports page errors', async () => {
    const init = () => {
      const calls = [];
      window.__calls = calls;
      const snapshot = {
        settings: { lang: 'en', theme: 'light', style: 'soft', softPalette: 'sand', reduceMotion: false, onboardingDone: true, deviceCheck: [], devices: {} },
        feed: null, paired: false, demo: null, status: 'ok', net: { online: true, syncing: false }, update: { status: 'idle' }, offsetMs: 0,
      };
      window.__QL_IPC__ = Object.freeze({
        invoke(cmd, args) {
          calls.push([cmd, args]);
          return cmd === 'app_state' ? Promise.resolve(snapshot) : Promise.resolve(null);
        },
        listen(event) {
          calls.push(['listen', event]);
          return () => {};
        },
      });
    };
    const s = await open('', '', { init });
    const { page } = s;
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.waitForFunction(() => location.hash === '#/signin');
    await page.evaluate(() => setTimeout(() => { throw new Error('x'.repeat(700)); }));
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'report_error'));
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(calls[0], ['app_state', {}]);
    assert.ok(calls.some((c) => c[0] === 'listen' && c[1] === 'ql://state'));
    const report = calls.find((c) => c[0] === 'report_error');
    assert.equal(report[1].message.length, 500);
    assert.ok(!requests.some((u) => u.includes('preview-mock')), 'the example back end is never loaded');
    // The thrown error above is expected here.
    s.problems.length = 0;
    await s.close();
  });
});
