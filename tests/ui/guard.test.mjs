// The navigation guard of the remote pages, run as the program assembles it, against stubbed
// page objects: link clicks, history calls and window.open that leave the app become real
// navigations of the same window; everything else is left to the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makePage, callGuard, fakeLink, policyText } from './inject-sandbox.mjs';

const PAGE = 'https://app.test/student/home';

function guarded(href = PAGE, policy = policyText()) {
  const page = makePage(href);
  const before = { push: page.history.pushState, replace: page.history.replaceState, open: page.sandbox.open };
  callGuard(page, policy);
  return { page, before };
}

test('link clicks: app links stay with the page, every other web link becomes a real navigation', () => {
  // [href, target, expected navigation or null when the page keeps the click]
  const cases = [
    ['/student/lessons', null, null],
    ['/student/lessons', '_blank', 'https://app.test/student/lessons'],
    ['/student/lessons', '_BLANK', 'https://app.test/student/lessons'],
    ['/student/lessons', '_self', null],
    ['/', null, null],
    ['https://app.test/', '_blank', 'https://app.test/'],
    ['lessons/2', null, null],
    ['/student?tab=2', null, null],
    ['/student//lessons', null, null],
    ['/%73tudent/x', null, null],
    ['/studentx', null, 'https://app.test/studentx'],
    ['/Student/lessons', null, 'https://app.test/Student/lessons'],
    ['/unlisted/page', null, 'https://app.test/unlisted/page'],
    ['/billing', null, 'https://app.test/billing'],
    ['/student/fees/2', null, 'https://app.test/student/fees/2'],
    ['/student/Checkout-now', null, 'https://app.test/student/Checkout-now'],
    // A malformed escape keeps the whole path encoded, so "%73" is not read as "s" either.
    ['/student/%E0%A4%A', null, null],
    ['/%73tudent/x%E0%A4', null, 'https://app.test/%73tudent/x%E0%A4'],
    ['/register', null, 'https://app.test/register'],
    ['/REGISTER/x', null, 'https://app.test/REGISTER/x'],
    ['/webhooks?x=1', null, 'https://app.test/webhooks?x=1'],
    ['http://app.test/student', null, 'http://app.test/student'],
    ['https://other.example/student', null, 'https://other.example/student'],
    ['https://APP.test/student', null, null],
    ['https://app.test.evil.example/student', null, 'https://app.test.evil.example/student'],
    ['tel:+123', null, null],
    ['mailto:a@b.example', '_blank', null],
    ['javascript:void(0)', null, null],
    ['http://[broken', null, null],
  ];
  for (const [href, target, want] of cases) {
    const { page } = guarded();
    const attrs = { href };
    if (target !== null) attrs.target = target;
    const ev = page.document.click(fakeLink(attrs));
    const label = `${href} target=${target}`;
    assert.deepEqual(page.location.assigned, want === null ? [] : [want], label);
    assert.equal(ev.defaultPrevented, want !== null, `${label}: default prevented`);
    assert.equal(ev.stopped, want !== null, `${label}: propagation stopped`);
  }
});

test('a click outside any link, or on a link without href, is left alone', () => {
  const { page } = guarded();
  for (const target of [null, { closest: () => null }, fakeLink({ title: 'x' }), { nodeType: 3 }]) {
    const ev = page.document.click(target);
    assert.equal(ev.defaultPrevented, false);
  }
  assert.deepEqual(page.location.assigned, []);
});

test('without same-window handling, app links with a new-window target stay with the page', () => {
  const page = makePage(PAGE);
  callGuard(page, policyText(), false);
  page.document.click(fakeLink({ href: '/student/x', target: '_blank' }));
  page.document.click(fakeLink({ href: '/billing', target: '_blank' }));
  assert.deepEqual(page.location.assigned, ['https://app.test/billing']);
});

test('history calls to app paths pass through with the same this and arguments; others navigate', () => {
  // [function, url argument, expected navigation or null when the original runs]
  const cases = [
    ['pushState', '/student/lessons', null],
    ['replaceState', '/student/lessons?x=1#y', null],
    ['pushState', '#frag', null],
    ['pushState', undefined, null],
    ['replaceState', null, null],
    ['pushState', 'http://[broken', null],
    ['pushState', '/unlisted', 'https://app.test/unlisted'],
    ['replaceState', '/student/fees', 'https://app.test/student/fees'],
    ['pushState', 'https://other.example/', 'https://other.example/'],
    ['pushState', new URL('https://other.example/u'), 'https://other.example/u'],
  ];
  for (const [name, url, want] of cases) {
    const { page } = guarded();
    const state = { n: 1 };
    const args = url === undefined ? [state, ''] : [state, '', url];
    const result = page.history[name](...args);
    const label = `${name}(${url})`;
    if (want === null) {
      assert.deepEqual(page.location.assigned, [], label);
      assert.equal(page.history.calls.length, 1, label);
      assert.equal(page.history.calls[0].name, name, label);
      assert.equal(page.history.calls[0].self, page.history, `${label}: this`);
      assert.deepEqual(page.history.calls[0].args, args, `${label}: arguments`);
      assert.equal(result, name === 'pushState' ? 'pushed' : 'replaced', label);
    } else {
      assert.deepEqual(page.location.assigned, [want], label);
      assert.equal(page.history.calls.length, 0, `${label}: original not called`);
      assert.equal(result, undefined, label);
    }
  }
});

test('window.open with a parsable address navigates the current window and returns null', () => {
  const cases = [
    [['/student/x'], 'https://app.test/student/x'],
    [['/student/x', '_blank', 'noopener'], 'https://app.test/student/x'],
    [['https://other.example/'], 'https://other.example/'],
    [['/billing'], 'https://app.test/billing'],
    [['tel:+1'], 'tel:+1'],
  ];
  for (const [args, want] of cases) {
    const { page } = guarded();
    assert.equal(page.sandbox.open(...args), null, String(args));
    assert.deepEqual(page.location.assigned, [want], String(args));
    assert.deepEqual(page.opened, [], String(args));
  }
  // Without an address (or with one that does not parse) a window is still asked for.
  for (const args of [[], [undefined, 'n'], [''], ['http://[broken']]) {
    const { page } = guarded();
    assert.equal(page.sandbox.open(...args), 'window', String(args));
    assert.deepEqual(page.opened, [args]);
    assert.deepEqual(page.location.assigned, []);
  }
});

test('window.open of an app address without same-window handling opens a window', () => {
  const page = makePage(PAGE);
  callGuard(page, policyText(), false);
  assert.equal(page.sandbox.open('/student/x'), 'window');
  assert.equal(page.sandbox.open('/billing'), null);
  assert.deepEqual(page.location.assigned, ['https://app.test/billing']);
});

test('a second call in the same document changes nothing', () => {
  const page = makePage(PAGE);
  callGuard(page);
  const once = { push: page.history.pushState, replace: page.history.replaceState, open: page.sandbox.open };
  const clickListeners = page.document.listeners.length;
  callGuard(page);
  assert.equal(page.history.pushState, once.push);
  assert.equal(page.history.replaceState, once.replace);
  assert.equal(page.sandbox.open, once.open);
  assert.equal(page.document.listeners.length, clickListeners);
  page.document.click(fakeLink({ href: '/billing' }));
  assert.deepEqual(page.location.assigned, ['https://app.test/billing']);
});

test('an app host with a port matches only that port', () => {
  const { page } = guarded('https://127.0.0.1:8443/student', policyText('127.0.0.1:8443'));
  page.document.click(fakeLink({ href: '/student/x' }));
  page.document.click(fakeLink({ href: 'https://127.0.0.1/student/x' }));
  page.document.click(fakeLink({ href: 'https://127.0.0.1:9443/student/x' }));
  assert.deepEqual(page.location.assigned, ['https://127.0.0.1/student/x', 'https://127.0.0.1:9443/student/x']);
});

test('the guard is active on the local interface too, where only web links are taken over', () => {
  const { page } = guarded('ql-app://localhost/index.html#/home');
  page.history.replaceState(null, '', '#/settings');
  page.document.click(fakeLink({ href: '#/help' }));
  page.document.click(fakeLink({ href: 'https://other.example/x' }));
  assert.equal(page.history.calls.length, 0);
  assert.deepEqual(page.location.assigned, ['ql-app://localhost/index.html#/settings', 'https://other.example/x']);
});
