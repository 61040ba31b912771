#pragma once
// App links of the program's own "quillora:" scheme, and the rewrites a join address gets
// before the app loads it (call media, observer view, device preferences, start media).
// Pure functions: every refusal is a none (or the address unchanged), never an error.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/url/url.h"

namespace ql::links {

inline constexpr std::string_view kLinkScheme = "quillora";

struct DeepLink {
  // An in-app page of the application host.
  struct Open {
    url::Url url;
    friend bool operator==(const Open&, const Open&) = default;
  };
  struct Home {
    friend bool operator==(const Home&, const Home&) = default;
  };
  // The browser sign-in finished; the code completes the pairing.
  struct Paired {
    std::string code;
    friend bool operator==(const Paired&, const Paired&) = default;
  };

  std::variant<Open, Home, Paired> value;
  friend bool operator==(const DeepLink&, const DeepLink&) = default;
};

// The user's chosen devices for joining (empty text = no choice) and the low-performance flag.
struct AvPrefs {
  std::string camera;
  std::string mic;
  std::string speaker;
  bool low_perf = false;

  bool is_set() const { return !camera.empty() || !mic.empty() || !speaker.empty() || low_perf; }
};

std::optional<DeepLink> parse_deep_link(std::string_view text);

// The form-urlencoded value of the first query pair with exactly that name ("" counts).
std::optional<std::string> query_value(const url::Url& url, std::string_view name);

// Every byte an ASCII letter, digit, "-" or "_" (the empty text too).
bool is_link_code(std::string_view text);

// The address with media=video|audio and recording_notice_ack=1 replacing any earlier
// media, recording_notice_ack and ql_av pairs.
std::optional<url::Url> call_join_url(std::string_view address, std::string_view media);

// The silent observer view of a class (mode=observer), or a parent's live-class page as it is.
std::optional<url::Url> watch_url(std::string_view path);

// Hands the preferences to the page in the fragment entry "qlav=" (never to observers).
url::Url attach_av_prefs(url::Url url, const AvPrefs& prefs);

// Tells a ring join link or a plain class page whether to start with video (ql_av).
std::optional<url::Url> add_media_param(std::string_view address, bool video);

}  // namespace ql::links
