// Rules every screen inherits, checked in Chromium: Urdu letters are never cut,
// Latin values keep their order inside Urdu, the focus ring always shows and
// survives redraws, text colours reach 4.5:1 in every look, shortcuts work with
// any keyboard layout.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHROMIUM, skipAll, env, startBrowser, stopBrowser, open, settle, assertClean, shot, clippedText, hashOf, latinOutOfOrder, CASES_AT_ONCE,
  screenDrawn, routeChangedBy, fontsLoaded,
} from './browser.mjs';

before(() => startBrowser());
after(stopBrowser);

// Text colour on background, by token. A pair is listed where a sheet paints that
// text on that ground.
const PAIRS = [
  ['--ink', '--bg'], ['--ink', '--surface'], ['--ink', '--surface-2'], ['--ink', '--surface-3'],
  ['--ink-2', '--bg'], ['--ink-2', '--surface'], ['--ink-2', '--surface-2'], ['--ink-2', '--surface-3'],
  ['--muted', '--bg'], ['--muted', '--surface'], ['--muted', '--surface-2'], ['--muted', '--surface-3'],
  ['--primary', '--bg'], ['--primary', '--surface'], ['--primary', '--primary-soft'],
  ['--primary-ink', '--primary'], ['--primary-ink', '--primary-hover'],
  ['--teal-text', '--teal-soft'], ['--teal-text', '--surface'], ['--ok-text', '--ok-soft'],
  ['--amber', '--amber-soft'], ['--amber', '--surface'],
  ['--rose', '--rose-soft'], ['--rose', '--surface'],
  ['--rose-ink', '--rose-fill'], ['--rose-ink', '--rose-fill-hover'],
  ['--header-ink', '--header-bg'], ['--header-ink-2', '--header-bg'],
  ['--bg', '--ink'],
];
const LOOKS = [
  { 'data-style': 'soft', 'data-soft': 'sand' },
  { 'data-style': 'classic', 'data-soft': 'sand' },
  { 'data-style': 'soft', 'data-soft': 'none' },
];

// Runs in the page: the focused element's ring colour against every colour the ground
// behind it can have (background colours and each stop of each gradient layer, blended
// over what lies below), as the lowest contrast ratio.
function ringContrast() {
  let el = document.activeElement;
  if (!el || el === document.body) return null;
  // A control drawn by its wrapper (a switch's hidden checkbox) shows the ring there.
  while (getComputedStyle(el).opacity === '0' && el.parentElement) el = el.parentElement;
  const id = `${el.tagName.toLowerCase()}${[...el.attributes].filter((a) => a.name.startsWith('data-') || a.name === 'class').map((a) => `[${a.name}="${a.value}"]`).join('')}`.slice(0, 90);
  const cs = getComputedStyle(el);
  if (cs.outlineStyle === 'none' || parseFloat(cs.outlineWidth) < 2) return { id, none: true };
  const parse = (c) => {
    const m = c.match(/[\d.]+/g);
    if (!m) return null;
    const [r, g, b, a = 1] = m.map(Number);
    return [r, g, b, a];
  };
  const blend = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3]));
  const layers = (img) => {
    const out = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < img.length; i++) {
      if (img[i] === '(') depth++;
      else if (img[i] === ')') depth--;
      else if (img[i] === ',' && depth === 0) {
        out.push(img.slice(start, i));
        start = i + 1;
      }
    }
    out.push(img.slice(start));
    return out.filter((l) => l.includes('gradient'));
  };
  const grounds = (node) => {
    if (!node || node.nodeType !== 1) return [[255, 255, 255]];
    const ns = getComputedStyle(node);
    let out = grounds(node.parentElement);
    const bc = parse(ns.backgroundColor);
    if (bc && bc[3] > 0) out = out.map((b) => blend(bc, b));
    for (const layer of layers(ns.backgroundImage).reverse()) {
      const stops = (layer.match(/rgba?\([^)]*\)/g) || []).map(parse);
      out = stops.flatMap((st) => out.map((b) => blend(st, b)));
    }
    return out;
  };
  const lum = ([r, g, b]) => {
    const f = (c) => {
      const x = c / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ring = parse(cs.outlineColor);
  const behind = grounds(el.parentElement);
  const ratios = behind.map((b) => {
    const l1 = lum(blend(ring, b));
    const l2 = lum(b);
    return (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
  });
  return { id, min: Math.min(...ratios) };
}

describe('interface foundation', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('text colours reach 4.5:1 in every palette and theme', async () => {
    const s = await open('?role=student', '#/home');
    const fails = [];
    for (const look of LOOKS) {
      for (const theme of ['light', 'dark']) {
        const ratios = await s.page.evaluate(([attrs, pairs]) => {
          const root = document.documentElement;
          for (const [k, v] of Object.entries(attrs)) root.setAttribute(k, v);
          const probe = document.createElement('i');
          document.body.appendChild(probe);
          // Colours as the browser resolves them: rgb(a) channels.
          const rgba = (token, over) => {
            probe.style.color = `var(${token})`;
            const m = getComputedStyle(probe).color.match(/[\d.]+/g).map(Number);
            const [r, g, b, a = 1] = m;
            if (a >= 1 || !over) return [r, g, b];
            return [0, 1, 2].map((i) => m[i] * a + over[i] * (1 - a));
          };
          const lum = ([r, g, b]) => {
            const f = (c) => {
              const x = c / 255;
              return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
            };
            return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
          };
          const out = pairs.map(([fg, bg]) => {
            const back = rgba(bg);
            const l1 = lum(rgba(fg, back));
            const l2 = lum(back);
            return [fg, bg, (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05)];
          });
          probe.remove();
          return out;
        }, [{ ...look, 'data-theme': theme }, PAIRS]);
        for (const [fg, bg, ratio] of ratios) {
          if (ratio < 4.5) fails.push(`${look['data-style']}/${look['data-soft']}/${theme}: ${fg} on ${bg} ${ratio.toFixed(2)}`);
        }
      }
    }
    assert.deepEqual(fails, []);
    await s.close();
  });
});

// The top bar's connection states as a person reads them at a glance: the colour class of what
// each state paints, in every look and theme. Red (rose, plum, pink) means trouble, and none of
// these is.
test('the connection states read at a glance in every palette and theme', { skip: skipAll && `${CHROMIUM} missing` }, async () => {
  const s = await open('?role=student&demo=0', '#/settings/notifications');
  const { page } = s;
  await screenDrawn(page);
  const WANT = { on: ['green'], sync: ['grey', 'amber'], off: ['amber', 'grey'] };
  const fails = [];
  for (const look of LOOKS) {
    for (const theme of ['light', 'dark']) {
      for (const state of ['on', 'sync', 'off']) {
        const net = { on: { online: true, syncing: false }, sync: { online: true, syncing: true }, off: { online: false, syncing: false } }[state];
        const paints = await page.evaluate(([attrs, netState]) => {
          const app = window.__app;
          app.store.state = { ...app.store.state, net: { ...app.store.state.net, ...netState } };
          app.render();
          const root = document.documentElement;
          for (const [k, v] of Object.entries(attrs)) root.setAttribute(k, v);
          const el = document.querySelector('.top .net');
          // What says the state: the dot, the spinner's ring, the icon and the word.
          const marks = [el.querySelector('.dot'), el.querySelector('.spin'), el.querySelector('svg'), el.querySelector('span:last-child')].filter(Boolean);
          return marks.map((m) => {
            const cs = getComputedStyle(m);
            return m.classList.contains('dot') ? cs.backgroundColor : m.classList.contains('spin') ? cs.borderTopColor : cs.color;
          });
        }, [{ ...look, 'data-theme': theme }, net]);
        const label = `${look['data-style']}/${look['data-soft']}/${theme} ${state}`;
        if (paints.length === 0) fails.push(`${label}: nothing drawn`);
        const classes = paints.map(hueClass);
        if (state === 'on') {
          // The dot carries the state; the word beside it stays in the text colour.
          if (classes[0] !== 'green') fails.push(`${label}: dot ${paints[0]} is ${classes[0]}`);
          if (classes.slice(1).some((c) => c !== 'grey')) fails.push(`${label}: ${paints} ${classes}`);
        } else if (classes.some((c) => !WANT[state].includes(c))) fails.push(`${label}: ${paints} ${classes}`);
      }
    }
  }
  assert.deepEqual(fails, []);
  await s.close();
});

// A good state's chip (the fee paid on home; the device check's "ready" and an answered doubt
// wear the same chip) reads as good beside a trouble chip, in every look and theme.
test("a good state's chip never reads as trouble", { skip: skipAll && `${CHROMIUM} missing` }, async () => {
  const s = await open('?role=student', '#/home');
  const { page } = s;
  await screenDrawn(page);
  const fails = [];
  for (const look of LOOKS) {
    for (const theme of ['light', 'dark']) {
      const paints = await page.evaluate((attrs) => {
        const root = document.documentElement;
        for (const [k, v] of Object.entries(attrs)) root.setAttribute(k, v);
        const fee = document.querySelector('.greet .chip');
        const bad = document.createElement('span');
        bad.className = 'chip chip-rose';
        bad.textContent = 'x';
        document.body.appendChild(bad);
        const of = (el) => el && [getComputedStyle(el).color, getComputedStyle(el).backgroundColor];
        const out = { fee: of(fee), feeText: fee && fee.textContent, bad: of(bad) };
        bad.remove();
        return out;
      }, { ...look, 'data-theme': theme });
      const label = `${look['data-style']}/${look['data-soft']}/${theme}`;
      if (!paints.fee) {
        fails.push(`${label}: no fee chip`);
        continue;
      }
      const [ink, ground] = paints.fee.map(hueClass);
      if (!['green', 'blue'].includes(ink)) fails.push(`${label}: "${paints.feeText}" written in ${paints.fee[0]} (${ink})`);
      if (!['green', 'blue', 'grey'].includes(ground)) fails.push(`${label}: "${paints.feeText}" on ${paints.fee[1]} (${ground})`);
      if (hueClass(paints.bad[0]) !== 'red') fails.push(`${label}: a trouble chip is ${paints.bad[0]}`);
    }
  }
  assert.deepEqual(fails, []);
  await s.close();
});

// "grey" (little colour), "green", "amber", "red" (reds, roses, plums, pinks) or "blue".
function hueClass(css) {
  const [r, g, b] = css.match(/[\d.]+/g).map(Number).map((x) => x / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const sat = max === min ? 0 : (max - min) / (1 - Math.abs(2 * l - 1));
  if (sat < 0.25 || max - min < 0.08) return 'grey';
  let h;
  if (max === r) h = ((g - b) / (max - min)) % 6;
  else if (max === g) h = (b - r) / (max - min) + 2;
  else h = (r - g) / (max - min) + 4;
  h = (h * 60 + 360) % 360;
  if (h < 22 || h >= 290) return 'red';
  if (h < 70) return 'amber';
  if (h < 175) return 'green';
  return 'blue';
}

describe('Urdu layout and keyboard', { skip: skipAll && `${CHROMIUM} missing`, concurrency: CASES_AT_ONCE }, () => {
  test('Latin values inside Urdu keep their order: strip, toast, times, sizes, keys', async () => {
    const s = await open('?role=parent&lang=ur&offline=1', '#/home');
    const { page } = s;
    await page.click('[data-nav="classes"]');
    await page.waitForSelector('.toast');
    await page.evaluate(async () => {
      const { t } = await import('/js/i18n.js');
      const box = document.createElement('div');
      box.className = 'card bidi-samples';
      const lines = [
        t('offline_strip', { time: '12:39 AM' }),
        t('starts_at', { t: '4:00 PM – 4:45 PM' }),
        t('d_size_note', { size: '305 KB' }),
        t('s_a11y_sub'),
        t('admin_greet_sub', { academy: 'Noorbagh Learning Academy (example)', n: 3 }),
      ];
      box.innerHTML = lines.map((l) => `<p></p>`).join('');
      [...box.children].forEach((p, i) => { p.textContent = lines[i]; });
      document.getElementById('view').prepend(box);
    });
    const bad = await latinOutOfOrder(page, '.strip-amber, .toast, .bidi-samples');
    await shot(page, 'ur-bidi-samples');
    assert.deepEqual(bad, []);
    // The same samples without isolation do come out wrong, so the check can see the fault.
    const raw = await page.evaluate(() => {
      const p = document.createElement('p');
      p.className = 'bidi-raw';
      p.textContent = 'آخری اپ ڈیٹ 12:39 AM';
      document.getElementById('view').prepend(p);
    }).then(() => latinOutOfOrder(page, '.bidi-raw'));
    assert.deepEqual(raw, ['12:39 AM in p.bidi-raw']);
    await s.close();
  });

  test('no text is cut vertically in Urdu: strips, sidebar, child pills, screens', async () => {
    const cases = [
      ['?role=parent&lang=ur&offline=1&update=ready&crash=1', '#/home'],
      ['?role=student&lang=ur&theme=dark&style=classic&syncing=1', '#/home'],
      ['?role=none&lang=ur&route=/home', ''],
    ];
    for (const [query, hash] of cases) {
      const s = await open(query, hash);
      await screenDrawn(s.page);
      await fontsLoaded(s.page);
      assert.deepEqual(await clippedText(s.page), [], query);
      await assertClean(s, query);
      await s.close();
    }
  });

  test('a clipping box with short Urdu lines is reported', async () => {
    const s = await open('?role=student&lang=ur', '#/home');
    await s.page.evaluate(() => {
      const d = document.createElement('div');
      d.style.cssText = 'overflow:hidden;white-space:nowrap;line-height:1.3';
      d.textContent = 'کچھ کریں';
      document.getElementById('view').prepend(d);
    });
    const found = await clippedText(s.page);
    assert.equal(found.length, 1, found.join('\n'));
    await s.close();
  });

  test('the sidebar names: direction from the text, own labels, "not connected" once', async () => {
    const s = await open('?role=parent&lang=ur', '#/home');
    const info = await s.page.evaluate(() => ({
      academy: document.querySelector('.brand small').getAttribute('dir'),
      user: document.querySelector('.me b').getAttribute('dir'),
      nav: document.querySelector('nav.side').getAttribute('aria-label'),
      kids: document.querySelector('.child-pick').getAttribute('aria-label'),
      pad: getComputedStyle(document.querySelector('.child-pill')).paddingRight,
    }));
    assert.deepEqual(info, { academy: 'auto', user: 'auto', nav: env.ur.nav_main, kids: env.ur.child_group, pad: '4px' });
    await s.close();
    // Names of every length are shown whole inside the sidebar (wrapped, never cut)
    // and are the tooltip of their line.
    const names = [['Noorbagh Learning Academy (example)', 'Sadia Khan (example)'],
      ['Al-Noor Institute of Quranic and Modern Sciences, Gulshan-e-Iqbal Campus', 'Muhammad Abdur-Rahman Siddiqui-Farooqui'],
      ['نور باغ لرننگ اکیڈمی برائے جدید و قرآنی علوم، گلشن اقبال', 'محمد عبدالرحمن صدیقی فاروقی']];
    for (const lang of ['en', 'ur']) {
      const p = await open(`?role=parent&lang=${lang}`, '#/home');
      for (const [academy, user] of names) {
        const shown = await p.page.evaluate(async ([a, u]) => {
          const app = await import('/js/app.js');
          const st = structuredClone(app.store.state);
          st.feed.academy.name = a;
          st.feed.user.display_name = u;
          app.store.state = st;
          app.render();
          const side = document.querySelector('nav.side').getBoundingClientRect();
          return ['.brand small', '.me b'].map((sel) => {
            const el = document.querySelector(sel);
            const r = document.createRange();
            r.selectNodeContents(el);
            const inside = [...r.getClientRects()].every((b) => b.left >= side.left - 0.5 && b.right <= side.right + 0.5);
            const cs = getComputedStyle(el);
            const cut = cs.textOverflow === 'ellipsis' || el.scrollWidth > el.clientWidth + 1;
            return { title: el.title, whole: inside && !cut };
          });
        }, [academy, user]);
        assert.deepEqual(shown, [{ title: academy, whole: true }, { title: user, whole: true }], `${lang}: ${academy}`);
      }
      await p.close();
    }
    // The classic header bar has a fixed height: the brand stays inside it (one line, tooltip).
    for (const lang of ['en', 'ur']) {
      const c = await open(`?role=parent&lang=${lang}&style=classic`, '#/home');
      const fit = await c.page.evaluate(() => {
        const brand = document.querySelector('.brand').getBoundingClientRect();
        return [...document.querySelectorAll('.brand b, .brand small')].every((el) => {
          const r = el.getBoundingClientRect();
          return r.top >= brand.top - 0.5 && r.bottom <= brand.bottom + 0.5;
        }) && !!document.querySelector('.brand small').title;
      });
      assert.ok(fit, `${lang}: the classic brand fits its bar`);
      await c.close();
    }
    const none = await open('?role=none&route=/home');
    const me = await none.page.evaluate(() => document.querySelector('.me').innerText);
    assert.equal(me.split(env.en.not_connected).length - 1, 1, me);
    // Before an academy is known the sidebar names the program once, and the avatar holds no
    // letters made from its name ("Quillora / Quillora" beside "QU").
    const side = await none.page.evaluate(() => ({ brand: document.querySelector('.brand').innerText, avatar: document.querySelector('.me .avatar').textContent.trim() }));
    assert.equal(side.brand.split('Quillora').length - 1, 1, side.brand);
    assert.equal(side.avatar, '', side.avatar);
    await none.close();
  });

  test('the focus ring shows on the current item in each style, and survives a redraw', async () => {
    for (const style of ['soft', 'classic']) {
      for (const theme of ['light', 'dark']) {
        const s = await open(`?role=student&style=${style}&theme=${theme}`, '#/home');
        const { page } = s;
        let current = false;
        for (let i = 0; i < 20 && !current; i++) {
          await page.keyboard.press('Tab');
          current = await page.evaluate(() => document.activeElement.getAttribute('aria-current') === 'page');
        }
        assert.ok(current, `${style}/${theme}: Tab reaches the current item`);
        const ring = await page.evaluate(() => {
          const cs = getComputedStyle(document.activeElement);
          return { style: cs.outlineStyle, width: parseFloat(cs.outlineWidth), colour: cs.outlineColor };
        });
        assert.equal(ring.style, 'solid', `${style}/${theme}`);
        assert.ok(ring.width >= 2, `${style}/${theme}`);
        assert.notEqual(ring.colour, 'rgba(0, 0, 0, 0)', `${style}/${theme}`);
        if (style === 'classic' && theme === 'dark') await shot(page, 'en-dark-classic-focus');

        // A state event redraws the whole screen; the focus comes back to the same item.
        await page.evaluate(async () => {
          document.getElementById('view').dataset.mark = '1';
          const bridge = await import('/js/bridge.js');
          await new Promise((resolve) => {
            bridge.listen('ql://state', resolve).then(() => bridge.invoke('refresh_feed'));
          });
        });
        // The redraw that takes the mark away hands the focus back in the same turn.
        await page.waitForFunction(() => !document.getElementById('view').dataset.mark);
        assert.equal(await page.evaluate(() => document.activeElement.dataset.nav), 'home', `${style}/${theme}: focus kept`);
        await assertClean(s, `${style}/${theme}`);
        await s.close();
      }
    }
  });

  test('the focus ring reaches 3:1 against whatever it is drawn on, in every style and theme', async () => {
    // The hero's buttons, the header's child pills and actions, switches, full pages.
    const screens = [['?role=parent', '#/home'], ['?role=admin', '#/home'],
      ['?role=teacher', '#/settings/calls'], ['?onboarded=0', '#/onboarding'], ['?role=none', '#/signin']];
    const fails = [];
    for (const style of ['soft', 'classic']) {
      for (const theme of ['light', 'dark']) {
        for (const [query, hash] of screens) {
          const s = await open(`${query}&style=${style}&theme=${theme}`, hash);
          const { page } = s;
          await screenDrawn(page);
          const seen = new Set();
          for (let i = 0; i < 60; i++) {
            await page.keyboard.press('Tab');
            const r = await page.evaluate(ringContrast);
            if (!r || seen.has(r.id)) break;
            seen.add(r.id);
            if (r.none || r.min < 3) fails.push(`${style}/${theme} ${hash}: ${r.id} ${r.none ? 'no ring' : `${r.min.toFixed(2)}:1`}`);
          }
          await s.close();
        }
      }
    }
    assert.deepEqual(fails, []);
  });

  test('focus on a top-bar action and a child pill is kept across a redraw', async () => {
    const s = await open('?role=parent', '#/home');
    const { page } = s;
    const cases = [['[data-act="notifications"]', 'act', 'notifications'], ['.child-pill[data-child="902"]', 'child', '902']];
    for (const [sel, key, value] of cases) {
      await page.focus(sel);
      await page.evaluate(async () => (await import('/js/app.js')).render());
      assert.equal(await page.evaluate((k) => document.activeElement.dataset[k], key), value, sel);
    }
    await s.close();
  });

  test('an open confirm dialog owns the keyboard: no shortcut acts behind it', async () => {
    const cases = [['?role=student', '#/offline', '[data-off-del]'], ['?role=student', '#/settings/devices', '[data-signout]']];
    const keys = ['Control+Comma', 'Alt+KeyH', 'F1', 'Control+KeyO', 'F5'];
    for (const [query, hash, opener] of cases) {
      const s = await open(query, hash);
      const { page } = s;
      await page.waitForSelector(opener);
      await page.focus(opener);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.modal');
      const calls = await page.evaluate(() => window.__app.store.state.lastSync);
      for (const key of keys) {
        await page.keyboard.press(key);
        await settle(page, 60);
        assert.equal(await hashOf(page), hash, `${hash} ${key}: the route stays`);
        assert.ok(await page.$('.modal'), `${hash} ${key}: the dialog stays`);
        assert.ok(await page.evaluate(() => !!document.activeElement.closest('.modal')), `${hash} ${key}: the focus stays in the dialog`);
      }
      assert.equal(await page.evaluate(() => window.__app.store.state.lastSync), calls, 'no refresh behind the dialog');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.modal'));
      await page.keyboard.press('Control+Comma');
      await page.waitForFunction(() => location.hash === '#/settings');
      await s.close();
    }
  });

  test('a confirm dialog opened by a click starts on the safe choice, and each button shows its ring at 3:1', async () => {
    const cases = [['#/offline', '[data-off-del]'], ['#/settings/devices', '[data-signout]']];
    const fails = [];
    for (const style of ['soft', 'classic']) {
      for (const theme of ['light', 'dark']) {
        for (const [hash, opener] of cases) {
          const s = await open(`?role=student&style=${style}&theme=${theme}`, hash);
          const { page } = s;
          await page.click(opener);
          await page.waitForSelector('.modal');
          const where = `${style}/${theme} ${hash}`;
          assert.equal(await page.evaluate(() => document.activeElement.dataset.m), 'cancel', `${where}: the safe choice has the focus`);
          // Focus put there by the dialog itself after a click, where the browser draws no ring of its own.
          for (const button of ['cancel', 'ok']) {
            await page.evaluate((b) => document.querySelector(`.modal [data-m="${b}"]`).focus(), button);
            const r = await page.evaluate(ringContrast);
            if (!r || r.none || r.min < 3) fails.push(`${where} ${button}: ${!r ? 'no focus' : r.none ? 'no ring' : `${r.min.toFixed(2)}:1`}`);
          }
          if (style === 'classic' && theme === 'dark' && hash === '#/offline') await shot(page, 'en-dark-classic-confirm-focus');
          await page.keyboard.press('Escape');
          await page.waitForFunction(() => !document.querySelector('.modal'));
          assert.equal(await hashOf(page), hash, `${where}: nothing happened`);
          await s.close();
        }
      }
    }
    assert.deepEqual(fails, []);
  });

  test('shortcuts also work by key position with another keyboard layout', async () => {
    const s = await open('?role=student&lang=ur', '#/help');
    const { page } = s;
    const cases = [
      // key as an Urdu layout gives it, physical key, modifiers, route
      ['ھ', 'KeyH', { altKey: true }, '#/home'],
      ['،', 'Comma', { ctrlKey: true }, '#/settings'],
      ['ہ', 'KeyO', { ctrlKey: true }, '#/offline'],
    ];
    for (const [key, code, mods, want] of cases) {
      await routeChangedBy(page, () => page.evaluate(([k, c, m]) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: c, bubbles: true, cancelable: true, ...m })), [key, code, mods]));
      assert.equal(await hashOf(page), want, `${key} ${code}`);
    }
    // The letter alone, without its modifier, does nothing.
    await page.evaluate(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ھ', code: 'KeyH', bubbles: true })));
    await settle(page);
    assert.equal(await hashOf(page), '#/offline');
    await s.close();
  });
});
