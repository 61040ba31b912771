// The native side reads its texts from the interface's own tables: the same lookup rule as the
// interface, and every key it asks for present in both languages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "src/server/action_dispatcher.h"
#include "src/server/notifications.h"
#include "src/shell/ring/ring_commands.h"
#include "src/state/ui_texts.h"

namespace ql::state {
namespace {

constexpr const char* kModule = R"js(// texts
export const en = Object.freeze({
  // a group
  hello: "Hello, {name}",
  quoted: "Say \"hi\"\u0021",
  only_en: "English only",
  empty: "",
  two: "{a} and {b}",
  latin: "Open Quillora",
});

const notATable = Object.freeze({ stray: "no" });

export const ur = Object.freeze({
  hello: "سلام، {name}",
  two: "{b} اور {a}",
  empty: "",
  latin: "Quillora کھولیں",
  isolated: "\u2068Quillora\u2069 کھولیں",
  mid: "سلام {name}",
});
)js";

TEST(UiTexts, LookupAsTheInterfaceDoes) {
  const UiTexts texts = UiTexts::from_module(kModule);
  const std::string fsi = "\u2068", pdi = "\u2069", rlm = "\u200F";
  struct Case {
    const char* lang;
    const char* key;
    TextVars vars;
    std::string want;
  };
  const Case cases[] = {
      {"en", "hello", {{"name", "Sara"}}, "Hello, Sara"},
      {"ur", "hello", {{"name", "Sara"}}, "سلام، " + fsi + "Sara" + pdi},
      // An Urdu text that opens with a value or a Latin word (isolated or not) is marked right to
      // left, so a notification is laid out as the Urdu it is; one that opens in Urdu needs none.
      {"ur", "two", {{"a", "A"}, {"b", "B"}}, rlm + fsi + "B" + pdi + " اور " + fsi + "A" + pdi},
      {"ur", "two", {}, rlm + " اور "},
      {"ur", "latin", {}, rlm + "Quillora کھولیں"},
      {"ur", "isolated", {}, rlm + fsi + "Quillora" + pdi + " کھولیں"},
      {"ur", "mid", {{"name", "Sara"}}, "سلام " + fsi + "Sara" + pdi},
      {"en", "latin", {}, "Open Quillora"},
      {"en", "two", {{"a", "A"}}, "A and "},                   // a missing value leaves nothing
      {"en", "quoted", {}, "Say \"hi\"!"},                      // JSON escapes
      {"ur", "only_en", {}, "English only"},                    // Urdu falls back to English
      {"fr", "hello", {{"name", "Sara"}}, "Hello, Sara"},       // any other language is English
      {"ur", "empty", {}, "empty"},                             // an empty text counts as missing
      {"en", "stray", {}, "stray"},                             // outside the tables
      {"en", "absent", {}, "absent"},
      {"en", "hello", {{"name", "{x}"}}, "Hello, {x}"},         // a value is never expanded again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.key);
    EXPECT_EQ(texts.text(c.lang, c.key, c.vars), c.want);
  }
}

TEST(UiTexts, NativeKeysExistInBothLanguagesOfTheInterface) {
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/ui/js/i18n.js", std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  const UiTexts texts = UiTexts::from_module(source.str());
  const std::string keys[] = {
      server::kReminderTitle, server::kClassStartingTitle, server::kMissedTitle, server::kAcademyCallingTitle,
      server::kCallNote, std::string(shell::kMissedClassTitle), std::string(shell::kMissedCallTitle),
      "n_missed_on_now", "n_missed_ring", "n_missed_ring_plain", "n_called_you", "rc_is_starting", "rc_child_starting",
      "rc_time_to_start", "rc_join_until", "rc_video_call", "rc_audio_call", server::kReminderOneMinuteTitle,
      server::kReminderNowTitle, server::kUrgentAlertLabel, server::kEmergencyLabel, "ring_calling", "ring_win_alert",
      "ring_win_emergency", "ex_ring_subject", "ex_ring_teacher", "ex_ring_child", "ex_ring_note",
      "ex_alert_title", "ex_alert_body", "ex_emer_title", "ex_emer_body", "ex_call_title", "ex_call_note", "n_academy_called_you", "n_class_cancelled",
      "n_class_cancelled_body", "n_class_cancelled_plain", "n_class_over_body", "n_class_over_plain",
      "n_class_closed_body", "n_class_closed_plain", "n_missed_on_now_child", "n_missed_ring_child",
      "n_class_cancelled_body_child", "n_class_over_body_child", "n_class_closed_body_child"};
  for (const std::string& key : keys) {
    EXPECT_TRUE(texts.has("en", key)) << key;
    EXPECT_TRUE(texts.has("ur", key)) << key;
  }
  // Every part of the day the clock names.
  for (unsigned hour = 0; hour < 24; ++hour) {
    const std::string key(server::clock_day_part(hour));
    EXPECT_TRUE(texts.has("en", key) && texts.has("ur", key)) << hour << " " << key;
  }
}

// Corrected Urdu wording reaches the texts the program writes itself (notifications, the tray).
TEST(UiTexts, NativeUrduWordingAsCorrected) {
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/ui/js/i18n.js", std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  const UiTexts texts = UiTexts::from_module(source.str());
  // A paragraph whose first strong letter may be Latin opens with a right-to-left mark.
  const std::string fsi = "\u2068", pdi = "\u2069", rlm = "\u200F";
  struct Case {
    const char* key;
    TextVars vars;
    std::string want;
  };
  const Case cases[] = {
      {"n_missed_call", {}, "چھوٹی ہوئی کال"},
      {"n_off_full", {}, "آف لائن اسٹوریج بھر گیا ہے"},
      {"n_off_saved_body", {{"title", "Notes.pdf"}}, rlm + fsi + "Notes.pdf" + pdi + " اب اس کمپیوٹر پر ہے (انکرپٹ شدہ)۔"},
      {"tray_restart_update", {{"v", "0.2.0"}}, rlm + fsi + "0.2.0" + pdi + " پر اپ ڈیٹ کرنے کے لیے ری اسٹارٹ کریں"},
      // The academy's sign-out: this computer in the title, who did it in the body, said once.
      {"n_signed_out", {}, "اس کمپیوٹر سے سائن آؤٹ ہو گیا"},
      {"n_signed_out_body", {}, "یہ قدم آپ کی اکیڈمی نے اٹھایا ہے۔ کلاس کالز پانے کے لیے دوبارہ سائن ان کریں۔"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(texts.text("ur", c.key, c.vars), c.want);
  }
  EXPECT_NE(texts.text("ur", "ex_emer_body", {}).find("یہ آزمائش کے لیے نمونے کا اعلان ہے۔"), std::string::npos);
}

}  // namespace
}  // namespace ql::state
