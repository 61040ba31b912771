#pragma once
// The scheduler's memory across restarts (mirrored in scheduler.json), and what a sign-out
// keeps of it for the account that signs in again (kept-moments.json). The records only; their
// file forms are read and written elsewhere in this folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/schedule/schedule_timing.h"

namespace ql::state {

// A ring the scheduler handed over that nobody has answered yet: it waits for the card, or is
// on it. Written with the moment's own key before the moment is posted, and gone once the ring
// is answered or told as missed, so a ring the program ended under is judged again at the next
// start instead of being taken for one already answered.
struct UnansweredRing {
  std::string key;     // the fired key it rang under: "ring:" or "live:" + session key, "alert:" + id
  bool shown = false;  // its card has been on screen: the academy has heard so
  friend bool operator==(const UnansweredRing&, const UnansweredRing&) = default;
};

struct Scheduler {
  schedule::FiredMap fired;
  std::optional<std::uint64_t> ringing_call;
  bool alerts_primed = false;
  // Whose moments these are: the hash that stands for the feed's account (account_of), taken
  // from the first feed a pass works on; none before that.
  std::optional<std::string> account;
  std::vector<UnansweredRing> unanswered;  // in the order they were handed over

  friend bool operator==(const Scheduler&, const Scheduler&) = default;
};

// One signed-out account's fired keys, each key's identifier replaced by a keyed hash (kept_key).
struct KeptAccount {
  std::string account;
  schedule::FiredMap fired;  // kept key → expiry in whole Unix seconds
  // The rings nobody had answered at the sign-out, by their kept keys (each also in `fired`),
  // with whether the academy had heard they were shown.
  std::vector<UnansweredRing> unanswered;
  friend bool operator==(const KeptAccount&, const KeptAccount&) = default;
};

struct KeptMoments {
  std::vector<KeptAccount> accounts;  // the latest sign-out last
  // The hashes are keyed (kept_key); a file without this mark holds hashes of an older form,
  // which no key can match and which reveal what they stand for to anyone who tries the few
  // identifiers possible.
  bool keyed = false;
  friend bool operator==(const KeptMoments&, const KeptMoments&) = default;
};

}  // namespace ql::state
