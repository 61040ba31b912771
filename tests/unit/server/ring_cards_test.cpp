// The class cards the interface tests draw are the program's own: every card of
// tests/ui/data/ring-role-cards.json is what the program builds from that session in that
// language, so the ring page's screenshots show what a person sees (the Urdu title led by its
// right-to-left mark, each inserted name and time isolated).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ring/ring_payload.h"
#include "core/time/calendar.h"
#include "core/time/rfc3339.h"
#include "src/server/notifications.h"
#include "src/server/ring_cards.h"
#include "src/state/ui_texts.h"
#include "tests/unit/state/fake_shell_services.h"

namespace ql::server {
namespace {

TEST(RingCards, TheInterfaceTestsCardsAreTheProgramsOwn) {
  state::testing::use_source_ui_texts();
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/tests/ui/data/ring-role-cards.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json cases = nlohmann::json::parse(text.str());
  ASSERT_TRUE(cases.is_array() && !cases.empty());
  // The times as a card shows them on a computer outside the academy's zone: in each language's
  // own words, with the academy's zone named.
  const auto karachi = time::Zone::locate("Asia/Karachi");
  const auto toronto = time::Zone::locate("America/Toronto");
  ASSERT_TRUE(karachi.ok() && toronto.ok());
  const auto shown_time = [&](const nlohmann::json& at, const char* lang) {
    return format_class_time(time::parse_rfc3339(at.get<std::string>()).value(), *karachi, *toronto, lang);
  };
  for (const auto& c : cases) {
    for (const char* lang : {"en", "ur"}) {
      const std::string role = c.at("role").get<std::string>();
      SCOPED_TRACE(role + " " + lang);
      feed::Session s;
      s.key = "c5-20260310T1130Z";
      s.title = c.at("title").get<std::string>();
      s.action = c.at("action").get<std::string>();
      s.open_path = "/classroom/5";
      if (c.contains("teacher")) s.teacher = c.at("teacher").get<std::string>();
      if (c.contains("child")) s.child = feed::Child{.id = 1, .first_name = c.at("child").get<std::string>()};
      const std::string start = shown_time(c.at("startsAt"), lang);
      const std::string end = shown_time(c.at("endsAt"), lang);
      EXPECT_EQ(c.at("start").value(lang, ""), start) << "\"start\": {\"" << lang << "\": " << nlohmann::json(start).dump();
      auto card = class_ring_card(s, lang, start);
      ASSERT_TRUE(card.has_value());
      auto shown = ring::normalize_ring_payload(std::move(*card));
      ASSERT_TRUE(shown.ok());
      const ring::RingPayload& p = shown.value();
      const nlohmann::json built = {
          {"title", p.title},
          {"subtitle", p.subtitle},
          {"callerName", p.caller_name.value_or("")},
          {"note", state::ui_text(lang, p.action == "start" ? "rc_start_until" : "rc_join_until", {{"time", end}})},
      };
      // On a change of the program's cards, the line to put into the file.
      const nlohmann::json want = c.contains("cards") ? c["cards"].value(lang, nlohmann::json()) : nlohmann::json();
      EXPECT_EQ(want, built) << "\"" << lang << "\": " << built.dump();
    }
  }
}

}  // namespace
}  // namespace ql::server
