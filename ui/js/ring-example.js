// The test rings' examples where no program builds them (the ring page in a plain browser, the
// preview back end): the cards the program's own test rings show, in the page's language. A
// class ring is the card of the person's role, and its badge the letters of the name it shows.
import { t, getLang } from './i18n.js';

// Where each role's class card would go, as the program's own example: the page that role's
// class ring opens (a parent's watches a child's live class), or the role's own classes.
const ROLE_PAGES = Object.freeze({ student: '/student/classes', parent: '/parent/live-class?child=1', teacher: '/teacher/dashboard' });

/**
 * The example payload of a kind ("admin_call", "alert", "emergency", anything else a class
 * ring) for a role; `host` makes its links (none without), `time` is the class time shown
 * (4:30 PM as the reader writes it when absent).
 */
export function exampleRing(kind, { role = 'student', host = '', time } = {}) {
  const url = (p) => (host ? `https://${host}${p}` : '');
  const base = { silent: false, recordingNotice: false };
  if (kind === 'admin_call') {
    // A real call's card from a made-up caller, with the test's own note.
    return { ...base, type: kind, title: t('ex_call_title'), subtitle: t('rc_audio_call'), joinUrl: url('/parent-calls'), callerName: t('ex_call_title'), timeoutSec: 45, recordingNotice: true, media: 'audio', note: t('ex_call_note') };
  }
  if (kind === 'alert') {
    return { ...base, type: kind, title: t('ex_alert_title'), subtitle: t('ex_alert_body'), joinUrl: url('/admin'), label: t('ring_urgent'), timeoutSec: 60, action: 'open' };
  }
  if (kind === 'emergency') {
    return { ...base, type: kind, title: t('ex_emer_title'), subtitle: t('ex_emer_body'), joinUrl: url('/notifications'), label: t('ring_emergency'), timeoutSec: 0 };
  }
  const subject = t('ex_ring_subject');
  const teacher = t('ex_ring_teacher');
  const urdu = getLang() === 'ur';
  const when = time ?? (urdu ? t('clk_afternoon', { t: '4:30' }) : '4:30 PM');
  const clock = urdu ? `\u2068${when}\u2069` : when;
  // As a real class ring of the role: the teacher's name on the sub-line and in the badge, the
  // class on the sub-line too when a parent watches a child's.
  const card = role === 'parent'
    ? { title: t('rc_child_starting', { name: t('ex_ring_child') }), action: 'watch', parts: [subject, teacher] }
    : role === 'teacher'
      ? { title: t('rc_time_to_start', { title: subject }), action: 'start', parts: [teacher] }
      : { title: t('rc_is_starting', { title: subject }), action: 'join', parts: [teacher] };
  return {
    ...base, type: 'class', title: card.title, subtitle: [...card.parts, clock].join(' · '),
    joinUrl: url(ROLE_PAGES[role] || ROLE_PAGES.student), callerName: teacher, timeoutSec: 30,
    action: card.action, note: t('ex_ring_note'),
  };
}
