#pragma once
// The cards of the academy's rings, built from the feed's records: the scheduler's class rings
// and academy calls show them, and the test rings build theirs from example records by the same
// rules, so a test ring looks like the real ring it stands for (title, sub-line, badge, address).
#include <optional>
#include <string>
#include <string_view>

#include "core/feed/feed.h"
#include "core/ring/ring_payload.h"
#include "core/time/instant.h"

namespace ql::server {

// A class ring's card, before normalising, in the language `lang`: the title by the action (a
// teacher starts the class, a parent watches a child's, everyone else joins), the sub-line (the
// class when a child's is watched, the teacher, then `start_time` as every screen shows a class
// time), the badge's name (the teacher, else the class), the address the answer opens and the
// session's key. Nothing when the session has no address a ring could open.
std::optional<ring::RingPayload> class_ring_card(const feed::Session& s, std::string_view lang,
                                                 const std::string& start_time);

// An academy call's card, before normalising: named by its caller, else by `academy_name`, else
// by the sentence "Your academy is calling" with an empty name (a name that is blank once
// cleaned is no name); an audio or a video call by its media; ringing until it expires, seen
// from `now` (45 seconds when the call does not say, never under 5 or over 60). Nothing when
// the call has no address to accept it at.
std::optional<ring::RingPayload> academy_call_card(const feed::Call& call, std::string_view academy_name,
                                                   std::string_view lang, time::Instant now);

}  // namespace ql::server
