// The native side reads its texts from the interface's own tables: the same lookup rule as the
// interface, and every key it asks for present in both languages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/server/action_dispatcher.h"
#include "src/server/notifications.h"
#include "src/shell/ring/ring_commands.h"
#include "src/state/ui_texts.h"
#include "tests/unit/state/first_strong.h"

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
  const std::string fsi = "\u2068", pdi = "\u2069", rlm = "\u200F", lrm = "\u200E";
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
      // In English a value in another script is an isolate too, and a text that opens with one
      // is marked left to right; Latin letters, digits and signs go in as they are.
      {"en", "two", {{"a", "زارا"}, {"b", "B"}}, lrm + fsi + "زارا" + pdi + " and B"},
      {"en", "two", {{"a", "B"}, {"b", "زارا"}}, "B and " + fsi + "زارا" + pdi},
      {"en", "hello", {{"name", "José"}}, "Hello, " + fsi + "José" + pdi},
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

UiTexts interface_texts() {
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/ui/js/i18n.js", std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  return UiTexts::from_module(source.str());
}

// The keys of the texts the native side shows itself.
std::vector<std::string> native_keys() {
  return {
      server::kReminderTitle, server::kClassStartingTitle, server::kMissedTitle, server::kAcademyCallingTitle,
      server::kCallNote, std::string(shell::kMissedClassTitle), std::string(shell::kMissedCallTitle),
      "n_missed_on_now", "n_missed_ring", "n_missed_ring_plain", "n_called_you", "rc_is_starting", "rc_child_starting",
      "rc_time_to_start", "rc_join_until", "rc_video_call", "rc_audio_call", server::kReminderOneMinuteTitle,
      server::kReminderNowTitle, server::kUrgentAlertLabel, server::kEmergencyLabel, "ring_calling", "ring_win_alert",
      "ring_win_emergency", "ex_ring_subject", "ex_ring_teacher", "ex_ring_child", "ex_ring_note",
      "ex_alert_title", "ex_alert_body", "ex_emer_title", "ex_emer_body", "ex_call_title", "ex_call_note", "n_academy_called_you", "n_class_cancelled",
      "n_class_cancelled_body", "n_class_cancelled_plain", "n_class_over_body", "n_class_over_plain",
      "n_class_closed_body", "n_class_closed_plain", "n_missed_on_now_child", "n_missed_ring_child",
      "n_class_cancelled_body_child", "n_class_over_body_child", "n_class_closed_body_child", "rc_start_until",
      "n_off_saved_body", "n_download_done_body", "n_installing", "tray_restart_update"};
}

TEST(UiTexts, NativeKeysExistInBothLanguagesOfTheInterface) {
  const UiTexts texts = interface_texts();
  const std::vector<std::string> keys = native_keys();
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

// A notice keeps its language's direction whatever script a value is in, read as a daemon reads
// it: an English family whose academy writes names in Urdu script, an Urdu one whose academy
// writes them in Latin letters.
TEST(UiTexts, NoticesKeepTheirLanguagesDirectionWhateverTheScriptOfAValue) {
  using test_bidi::Direction;
  using test_bidi::first_strong_direction;
  const UiTexts texts = interface_texts();
  const std::string fsi = "\u2068", pdi = "\u2069", lrm = "\u200E";
  const auto values = [](const std::string& v) {
    TextVars vars;
    for (const char* name : {"name", "title", "child", "n", "t", "time", "v", "a", "f"}) vars.emplace_back(name, v);
    return vars;
  };
  // The reader sees what the fault was: a name in Urdu script first turns an English line around.
  ASSERT_EQ(first_strong_direction(fsi + "زارا" + pdi + "'s class has started"), Direction::RightToLeft);
  for (const std::string& key : native_keys()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(first_strong_direction(texts.text("en", key, values("زارا"))), Direction::LeftToRight);
    EXPECT_EQ(first_strong_direction(texts.text("ur", key, values("Zara"))), Direction::RightToLeft);
  }
  // The notice as it was seen drawn the wrong way, and a line the program builds itself (the
  // reminder's "child: title · time").
  EXPECT_EQ(texts.text("en", "n_missed_ring_child", {{"child", "زارا"}, {"title", "Mathematics"}}),
            lrm + fsi + "زارا" + pdi + "'s class has started: Mathematics. Open Quillora to join.");
  for (const char* lang : {"en", "ur"}) {
    const std::string line = paragraph(lang, isolate_value(lang, "زارا") + ": " + isolate_value(lang, "Mathematics"));
    EXPECT_EQ(first_strong_direction(line), std::string(lang) == "en" ? Direction::LeftToRight : Direction::RightToLeft) << lang;
  }
}

// Corrected Urdu wording reaches the texts the program writes itself (notifications, the tray).
TEST(UiTexts, NativeUrduWordingAsCorrected) {
  const UiTexts texts = interface_texts();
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
