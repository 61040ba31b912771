// Everything the native side shows a person follows the language setting: with Urdu chosen in
// the settings (through the settings command, as the interface saves it), nothing in the tray
// menu, the notifications, the bar and buttons put into the academy's pages, the calendar file's
// labels or the offline store's failure message is English. Only the values put into a text (a
// file's name, a version, an address) and the product's name may be Latin.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/policy/policy.h"
#include "src/server/notifications.h"
#include "src/shell/app/app_services.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/navigation/remote_scripts.h"
#include "src/shell/offline/offline_store.h"
#include "src/shell/tray/tray.h"
#include "src/state/offline_index.h"
#include "src/state/settings.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"
#include "tests/unit/ics/unfold.h"
#include "tests/unit/shell/shell_fixture.h"
#include "tests/unit/shell/urdu_words.h"
#include "unit/state/fake_shell_services.h"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;
using testing::ShellFixture;

struct Shown {
  std::string place;
  std::string text;
};

void add_menu(const std::vector<platform::TrayMenuItem>& items, std::vector<Shown>& out) {
  for (const auto& i : items) {
    if (!i.text.empty()) out.push_back({"tray " + (i.id.empty() ? std::string("submenu") : i.id), i.text});
    add_menu(i.children, out);
  }
}

void add_notifications(const std::string& place, const std::vector<std::pair<std::string, std::string>>& shown,
                       std::vector<Shown>& out) {
  ASSERT_FALSE(shown.empty()) << place << ": no notification";
  out.push_back({place + " (title)", shown.back().first});
  out.push_back({place + " (body)", shown.back().second});
}

// The text lines of the calendar file's descriptions (reminders included), unfolded and unescaped.
std::vector<std::string> calendar_descriptions(const std::string& ics) {
  std::vector<std::string> out;
  std::istringstream lines(ics::testing::unfold(ics));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("DESCRIPTION:")) continue;
    std::string value;
    const std::string escaped = line.substr(12);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 1 < escaped.size()) {
        ++i;
        value += escaped[i] == 'n' || escaped[i] == 'N' ? '\n' : escaped[i];
      } else {
        value += escaped[i];
      }
    }
    std::istringstream parts(value);
    for (std::string part; std::getline(parts, part);) out.push_back(part);
  }
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every place, with the language chosen in the settings the way the interface saves it.
std::vector<Shown> shown_in(const std::string& lang) {
  std::vector<Shown> out;
  ShellFixture f;
  EXPECT_TRUE(f.started) << f.started.error();
  if (!f.started) return out;
  auto& app = *f.app;
  auto st = f.shell->app_state();

  nlohmann::json settings = state::settings_to_json(state::default_settings());
  settings["lang"] = lang;
  const auto saved = f.call("main", "save_settings", {{"settings", settings}});
  EXPECT_TRUE(saved && saved->kind == platform::Reply::Kind::Ok);
  app.pump();

  // The tray menu, rebuilt for the language, and the update item once an update is ready.
  add_menu(app.fake_tray().desc()->menu, out);
  f.shell->managed().get<Updates>()->state.with([](UpdateStatus& u) {
    u.status = "ready";
    u.version = "0.1.8";
  });
  refresh_tray_update(app, *f.shell->app_state(), f.shell->managed());
  out.push_back({"tray update ready", app.fake_tray().item("update")->text});

  // The tray's test rings, each read from the card it opened and then put away for the next.
  for (const std::string item : {"t_ring_class", "t_ring_admin", "t_ring_alert", "t_emergency"}) {
    app.simulate_menu_event(item);
    app.pump();
    auto& slot = item == "t_emergency" ? st->current_emergency : st->current_ring;
    const std::optional<ring::RingPayload> card = slot.copy();
    EXPECT_TRUE(card.has_value()) << item;
    if (!card) continue;
    out.push_back({item + " title", card->title});
    out.push_back({item + " sub-line", card->subtitle});
    for (const auto& [line, value] : {std::pair{"caller", card->caller_name}, {"note", card->note}, {"chip", card->label}}) {
      if (value) out.push_back({item + " " + line, *value});
    }
    slot.set(std::nullopt);
  }

  // The bar and buttons of the academy's pages: the main window's script from its next page on.
  const nlohmann::json texts = nlohmann::json::parse(extras_texts(lang));
  const auto main = app.window_state("main");
  EXPECT_TRUE(main && !main->desc.init_scripts.empty() &&
              main->desc.init_scripts.back().source.find(extras_texts(lang)) != std::string::npos)
      << "the academy's pages get the bar in the new language";
  for (const auto& [key, value] : texts.items()) {
    if (key != "lang" && key != "dir") out.push_back({"page bar " + key, value.get<std::string>()});
  }

  // Notifications: the tray's test notice, the payments notice.
  app.simulate_menu_event("t_notify");
  app.pump();
  add_notifications("test notification", app.fake_notifier().shown(), out);
  open_outside(app, *url::parse("https://" + policy::load_policy().app_host + "/parent/billing"),
               policy::LinkVerdict::Payment);
  add_notifications("payments notice", app.fake_notifier().shown(), out);

  // The offline store: saved, storage full, and a save whose list cannot be written (its message
  // is the interface's sentence for the answer's code).
  const nlohmann::json file = {{"name", "notes.pdf"}, {"title", "Week 3 notes"}, {"dataB64", crypto::base64_encode("%PDF-1")}};
  EXPECT_EQ(f.call("main", "offline_store", file)->kind, platform::Reply::Kind::Ok);
  add_notifications("saved for offline", app.fake_notifier().shown(), out);
  const fs::path blocker = state::offline_dir(st->data_dir()) / "index.tmp";
  fs::create_directories(blocker);
  const auto failed = f.call("main", "offline_store", file);
  EXPECT_EQ(failed->kind, platform::Reply::Kind::Error);
  add_notifications("could not save offline", app.fake_notifier().shown(), out);
  out.push_back({"message of a failed save", state::ui_text(lang, "err_" + failed->error)});
  EXPECT_TRUE(state::UiTexts::from_module(read_all(fs::path(QUILLORA_SOURCE_DIR) / "ui/js/i18n.js"))
                  .has(lang, "err_" + failed->error))
      << failed->error << " is a code the interface explains";
  fs::remove(blocker);
  st->offline_entries.with([](std::vector<state::offline::Entry>& e) {
    state::offline::Entry big;
    big.id = std::string(32, 'b');
    big.size = kOfflineQuota;
    e.push_back(big);
  });
  EXPECT_EQ(f.call("main", "offline_store", file)->kind, platform::Reply::Kind::Error);
  add_notifications("offline storage full", app.fake_notifier().shown(), out);

  // A plain download from the academy, finished.
  state::testing::FakeShellServices shell;
  TaskPoolExecutor workers(f.shell->tasks());
  OfflineStore store(*st, shell, app.folders(), workers);
  NavigationEnv env;
  env.app = &app;
  env.state = st.get();
  env.shell = &shell;
  env.policy = &policy::load_policy();
  platform::DownloadRequest request;
  request.url = "https://" + policy::load_policy().app_host + "/student/handout.pdf";
  request.suggested_filename = "handout.pdf";
  auto redirect = decide_download(env, store, "main", request);
  EXPECT_TRUE(redirect.has_value());
  if (redirect) {
    std::ofstream(redirect->path) << "x";
    redirect->on_finished(platform::DownloadOutcome::Completed);
  }
  // Signed out by the academy.
  server::notify_signed_out_by_academy(*st, shell);
  for (const std::string& call : shell.calls()) {
    if (!call.starts_with("notify ")) continue;
    const std::size_t bar = call.find(" | ");
    out.push_back({"notification (title)", call.substr(7, bar - 7)});
    out.push_back({"notification (body)", call.substr(bar + 3)});
  }

  // The calendar file, in the language the settings have when it is made.
  history::Item item;
  item.key = "c1-20991220T0800Z";
  item.title = "Mathematics";
  item.teacher = "Ms. Khan";
  item.status = "scheduled";
  item.starts_at = time::add_seconds(f.clock.utc_now(), 86400);
  st->history.set({item});
  const auto calendar = f.call("main", "export_calendar");
  EXPECT_TRUE(calendar && calendar->kind == platform::Reply::Kind::Ok);
  if (calendar && calendar->kind == platform::Reply::Kind::Ok) {
    for (const std::string& line : calendar_descriptions(read_all(calendar->value["path"].get<std::string>()))) {
      out.push_back({"calendar", line});
    }
  }
  return out;
}

TEST(UrduNativeTexts, NothingAPersonSeesIsEnglishUnderTheUrduSetting) {
  state::testing::use_source_ui_texts();
  const std::vector<Shown> ur = shown_in("ur");
  const std::vector<Shown> en = shown_in("en");
  state::set_ui_lang("en");
  ASSERT_EQ(ur.size(), en.size());
  // 15 tray entries and the ready update, the lines of 4 test rings, 15 page-bar texts, 7
  // notifications (title and body), the failed save's message, 3 calendar lines.
  EXPECT_EQ(ur.size(), 16u + 14u + 15u + 14u + 1u + 3u);
  for (std::size_t i = 0; i < ur.size(); ++i) {
    EXPECT_FALSE(testing::has_latin_words(ur[i].text)) << ur[i].place << ": " << ur[i].text;
    // The same place in English says something else (the check above looks at the right texts).
    EXPECT_EQ(ur[i].place, en[i].place);
    EXPECT_NE(ur[i].text, en[i].text) << ur[i].place;
  }
}

}  // namespace
}  // namespace ql::shell
