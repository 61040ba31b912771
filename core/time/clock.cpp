/*
 * Supplies the current time and zone, either from the system or from values held under a mutex.
 * The system zone is resolved anew on each call from TZ, then the tz library's current zone, then
 * UTC. The settable clock locks in every getter and setter, so each call sees whole values.
 */
#include "core/time/clock.h"

#include <date/tz.h>

#include <cstdlib>
#include <exception>
#include <string>

namespace ql::time {

Instant SystemClock::utc_now() const { return from_system(std::chrono::system_clock::now()); }

std::chrono::nanoseconds SystemClock::monotonic() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

Zone zone_from_tz_variable(const char* tz_value) {
  if (tz_value && *tz_value) {
    std::string_view name(tz_value);
    if (name.front() == ':') name.remove_prefix(1);
    const std::string_view marker = "/zoneinfo/";
    if (const auto at = name.find(marker); at != std::string_view::npos) {
      // ":/usr/share/zoneinfo/Europe/Berlin" has lost its colon by now and is cut to
      // "Europe/Berlin".
      name.remove_prefix(at + marker.size());
    }
    if (auto z = Zone::locate(name)) return *z;
    // A POSIX rule string such as "CET-1CEST" is not a database name: fall through.
  }
  try {
    return Zone(date::current_zone());
  } catch (const std::exception&) {
    return Zone();
  }
}

Zone SystemClock::local_zone() const { return zone_from_tz_variable(std::getenv("TZ")); }

Instant FakeClock::utc_now() const {
  std::lock_guard lock(mu_);
  return now_;
}

std::chrono::nanoseconds FakeClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

Zone FakeClock::local_zone() const {
  std::lock_guard lock(mu_);
  return zone_;
}

void FakeClock::set_utc(Instant t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void FakeClock::set_monotonic(std::chrono::nanoseconds value) {
  std::lock_guard lock(mu_);
  mono_ = value;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mu_);
  // `from_unix` carries negative nanoseconds: 0.2 s moved by -0.5 s becomes 0.7 s of the previous
  // second.
  now_ = Instant::from_unix(now_.seconds, now_.nanoseconds + by.count());
  if (by.count() > 0) mono_ += by;
}

Result<void> FakeClock::set_zone(std::string_view name) {
  // Looked up before locking: an unknown name leaves the zone unchanged, and other threads do not
  // wait for the lookup.
  auto z = Zone::locate(name);
  if (!z) return err(z.error());
  std::lock_guard lock(mu_);
  zone_ = *z;
  return {};
}

void FakeClock::set_zone(Zone zone) {
  std::lock_guard lock(mu_);
  zone_ = zone;
}

}  // namespace ql::time
