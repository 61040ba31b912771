#pragma once
// In-memory backend for tests: windows are records, the main loop is a queue the test pumps, and
// every operation is written to a readable log. Page behaviour (a command call, a close button,
// a second launch, a navigation) is simulated through the simulate_* methods, which go through
// the same shared code paths as the GTK backend. Its files follow the GTK backend's seams
// (headless_bridge, headless_navigation, headless_page_requests, headless_window_build,
// headless_window_ops, headless_screen_way); the fake services are in headless_services.h.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/app.h"
#include "src/platform/headless/headless_services.h"
#include "src/platform/main_queue.h"
#include "src/platform/run_config.h"

namespace ql::platform::headless {

struct WindowState {
  WindowSpec desc;  // as created (its init_scripts as last set)
  std::string url;         // the window's address
  std::string bridge_key;  // what the bridge script of its local documents carries
  std::string title;
  bool visible = false;
  bool focused = false;
  bool always_on_top = false;
  bool fullscreen = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool attention_requested = false;
  bool capture_protection = false;
  WindowTheme theme = WindowTheme::System;
  std::optional<WebviewSettings> webview_settings;
  std::vector<std::string> evals;  // scripts run in the page (emits included), in order
  std::string message_html;  // the last show_message_page document (the address is then about:blank)
  std::vector<std::pair<std::string, std::string>> world_evals;  // (world, script) run in an isolated world
  bool muted = false;    // retired: its sound stopped
  std::string retires;   // the retired window that goes when this one is shown (or gone)
};

// What a simulated page sees of one call.
class CallRecord {
 public:
  std::optional<Reply> reply() const;
  int reply_count() const;         // deliveries reaching the page (must stay ≤ 1)
  bool delivered_on_main() const;  // the delivery ran on the main thread
  void record(Reply reply, bool on_main);

 private:
  mutable std::mutex mu_;
  std::optional<Reply> reply_;
  int count_ = 0;
  bool on_main_ = false;
};

class HeadlessApp : public App {
 public:
  // The constructing thread is the main thread.
  explicit HeadlessApp(RunConfig config = {});
  ~HeadlessApp() override;

  // Runs the setup hook once (what the loop start does in the GTK backend).
  Result<void> start();
  // Runs posted jobs in order until the queue is empty; returns how many ran.
  std::size_t pump();
  // The loop is gone: pending jobs are dropped, later posts fail, waiting call_syncs return.
  void shutdown();
  std::optional<int> exit_code() const;

  // ---- App
  bool post(std::function<void()> job) override;
  bool is_main_thread() const override;
  void quit(int code) override;
  Tray& tray() override { return tray_; }
  Notifier& notifier() override { return notifier_; }
  Opener& opener() override { return opener_; }
  Secrets& secrets() override { return secrets_; }
  Folders& folders() override { return folders_; }
  Autostart& autostart() override { return autostart_; }
  HeadlessTray& fake_tray() { return tray_; }
  HeadlessNotifier& fake_notifier() { return notifier_; }
  HeadlessOpener& fake_opener() { return opener_; }
  HeadlessSecrets& fake_secrets() { return secrets_; }
  HeadlessFolders& fake_folders() { return folders_; }
  HeadlessAutostart& fake_autostart() { return autostart_; }

  // ---- inspection
  std::vector<std::string> log() const;
  std::string log_text() const;  // the log, one line each
  void clear_log();
  std::optional<WindowState> window_state(std::string_view label) const;
  void set_primary_monitor(std::optional<MonitorInfo> monitor);

  // ---- simulation (call on the main thread unless noted)
  // A document at `page_url` in window `label` calls a command through the bridge. The sender is
  // not the window's address: a local document's call carries the window's key (as the injected
  // bridge script's does), any other document's does not. Any thread; the reply reaches the
  // returned record on the main thread (pump to see worker replies).
  std::shared_ptr<CallRecord> invoke_from(const std::string& label, const std::string& page_url,
                                          const std::string& command, nlohmann::json args = nlohmann::json::object());
  // The same from the page the window shows now.
  std::shared_ptr<CallRecord> invoke(const std::string& label, const std::string& command,
                                     nlohmann::json args = nlohmann::json::object());
  std::shared_ptr<CallRecord> invoke_raw_from(const std::string& label, const std::string& page_url,
                                              const std::string& command, std::vector<std::uint8_t> body);
  // The message text exactly as it arrived (malformed and forged messages included).
  std::shared_ptr<CallRecord> deliver_raw_message(const std::string& label, std::string_view message);
  // The window's close button. Returns true when the window was closed (not prevented).
  bool simulate_close_request(const std::string& label);
  // A second launch arrives (posted, like the real hand-over; pump to deliver).
  void simulate_second_instance(std::vector<std::string> args, std::string cwd);
  // One navigation decision of the window's webview; returns it and, when the main frame's answer
  // (Response stage) is allowed, the window's address changes.
  bool simulate_navigation(const std::string& label, const NavigationRequest& request);
  // A page-started load of the main frame as WebKit reports it: the start (begun by the window's
  // own page, whose origin the engine's Referer names when it is a web page), then the answer (or
  // the report that the top frame was kept from the address).
  bool simulate_page_load(const std::string& label, const std::string& url,
                          NavigationType type = NavigationType::LinkClicked);
  // A script of an isolated world of the window's page posts `body`; returns the hook's answer.
  // The message names `page_url` as the window's address when given, else the window's own.
  nlohmann::json simulate_world_message(const std::string& label, const std::string& world, nlohmann::json body,
                                        std::optional<std::string> page_url = std::nullopt);
  void simulate_new_window(const std::string& label, const NewWindowRequest& request);
  // The same as a person's click asks for it.
  void simulate_new_window(const std::string& label, const std::string& url) {
    simulate_new_window(label, NewWindowRequest{url, true, {}});
  }
  void simulate_menu_event(const std::string& item_id);
  void simulate_tray_activate();
  void simulate_focus(const std::string& label, bool focused);
  bool simulate_permission(const std::string& label, const PermissionRequest& request);
  std::optional<DownloadRedirect> simulate_download(const std::string& label, const DownloadRequest& request);
  // The main resource of the window's page failed to load; true when the hook showed its own page.
  bool simulate_load_failed(const std::string& label, const LoadFailure& failure);
  // The web process of the window's page ended (crashed, killed): the hook hears of it, as
  // after the engine's signal. Nothing for a window that does not exist.
  void simulate_page_process_gone(const std::string& label, PageProcessEnd end = PageProcessEnd::Crashed);
  // What the ql-app scheme handler would answer for a request path.
  std::optional<AssetResponse> serve_asset(std::string_view path);

 protected:
  Result<void> do_create_window(WindowSpec desc) override;
  bool do_has_window(std::string_view label) override;
  bool do_relabel(std::string_view from, std::string_view to) override;
  void do_retire(std::string_view label, std::string_view until_shown) override;
  std::vector<std::string> do_window_labels() override;
  void do_navigate(std::string_view label, const std::string& url) override;
  void do_go_back(std::string_view label) override;
  void do_show(std::string_view label) override;
  void do_hide(std::string_view label) override;
  void do_focus(std::string_view label) override;
  void do_close(std::string_view label) override;
  void do_destroy(std::string_view label) override;
  void do_set_title(std::string_view label, const std::string& title) override;
  void do_set_always_on_top(std::string_view label, bool on) override;
  void do_set_fullscreen(std::string_view label, bool on) override;
  void do_move(std::string_view label, int x, int y) override;
  void do_set_size(std::string_view label, int width, int height) override;
  void do_center(std::string_view label) override;
  void do_request_attention(std::string_view label, bool critical) override;
  void do_eval(std::string_view label, const std::string& script) override;
  void do_eval_in_world(std::string_view label, const std::string& world, const std::string& script) override;
  std::optional<std::string> do_current_url(std::string_view label) override;
  bool do_is_visible(std::string_view label) override;
  void do_set_capture_protection(std::string_view label, bool on) override;
  std::optional<bool> do_capture_protection(std::string_view label) override;
  void do_set_theme(std::string_view label, WindowTheme theme) override;
  std::optional<WindowTheme> do_theme(std::string_view label) override;
  void do_clear_browsing_data(std::string_view label) override;
  void do_apply_webview_settings(std::string_view label, const WebviewSettings& settings) override;
  void do_set_init_scripts(std::string_view label, const std::vector<InitScript>& scripts) override;
  std::optional<MonitorInfo> do_primary_monitor() override;
  void do_show_message_page(std::string_view label, const std::string& html) override;
  void do_keep_page_process_ready(const std::optional<std::string>& page) override;

 private:
  // How the log spells a flag.
  static const char* yes(bool b) { return b ? "true" : "false"; }
  void note(std::string line);
  WindowState* find(std::string_view label);
  std::string sender_key(const std::string& label, const std::string& page_url);
  bool decide_load(const std::string& label, const std::string& url);
  // The address is one the top frame does not load: another scheme, or kept out by its rule.
  bool top_frame_kept_from(const std::string& label, const std::string& url);

  RunConfig config_;
  std::thread::id main_id_;
  std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  bool started_ = false;
  std::optional<int> exit_code_;

  mutable std::mutex mu_;  // guards log_ and windows_ for readers on other threads
  std::vector<std::string> log_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::optional<MonitorInfo> monitor_ = MonitorInfo{0, 0, 1920, 1040, 1.0};

  HeadlessTray tray_;
  HeadlessNotifier notifier_;
  HeadlessOpener opener_;
  HeadlessSecrets secrets_;
  HeadlessFolders folders_;
  HeadlessAutostart autostart_;
};

}  // namespace ql::platform::headless
