#pragma once
// The application and its main loop as the rest of the program sees it. The GTK backend and the
// headless backend implement the protected do_* operations; everything public here is shared, so
// both backends keep the same threading and failure rules:
//  - window operations may be called from any thread: off the main thread they are posted;
//  - a missing window makes an operation do nothing; failures are ignored;
//  - hooks run on the main thread; an exception thrown by a hook is swallowed.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/platform/services.h"
#include "src/platform/types.h"

namespace ql::platform {

class App;

// A window by label. Holds no resource: when the window is gone, every operation does nothing.
class WindowRef {
 public:
  WindowRef(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  void navigate(std::string url) const;
  void show() const;
  void hide() const;
  void focus() const;
  void close() const;
  void destroy() const;
  void eval(std::string script) const;
  std::optional<std::string> current_url() const;
  bool is_visible() const;

 private:
  App* app_;
  std::string label_;
};

class App {
 public:
  App() = default;
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- main thread
  // FIFO; false when the loop is gone (the job is dropped unrun).
  virtual bool post(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;

  // Runs fn on the main thread and waits for its result. On the main thread it runs inline.
  // nullopt when the loop is gone (or goes away while waiting) or when fn throws.
  template <class F>
  auto call_sync(F&& fn) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool,
                                                              std::invoke_result_t<F&>>>;

  // Ends the main loop; run() then returns code.
  virtual void quit(int code) = 0;

  // ---- windows (any thread)
  Result<void> create_window(WindowSpec desc);
  std::optional<WindowRef> window(std::string_view label);
  bool has_window(std::string_view label);
  // Gives the window `from` the label `to`, which no window has; false when it cannot (no such
  // window, the label taken, or a platform that cannot). The window and its page stay as they are.
  bool relabel(std::string_view from, std::string_view to);
  // The window `label` is done but keeps its place on the screen: its sound stops at once, and
  // it goes once the window `until_shown` has been painted on the screen, or is gone; at once when
  // that window is on the screen already or does not exist. A card replaced by the next stays
  // until the next stands over it, so what is behind never shows through between the two.
  void retire(std::string_view label, std::string_view until_shown);
  std::vector<std::string> window_labels();

  void navigate(std::string_view label, std::string url);
  // One step back in the window's history, as the program's own move (a person's, that the
  // program makes for them): its navigation reaches the hook as program_load. Nothing when there
  // is no step back.
  void go_back(std::string_view label);
  void show(std::string_view label);
  void hide(std::string_view label);
  void focus(std::string_view label);  // unminimise, show, present
  void close(std::string_view label);    // a close request: goes through the window-event hook
  void destroy(std::string_view label);  // no close request
  void set_title(std::string_view label, std::string title);
  void set_always_on_top(std::string_view label, bool on);
  void set_fullscreen(std::string_view label, bool on);
  void move(std::string_view label, int x, int y);  // logical pixels
  void set_size(std::string_view label, int width, int height);
  void center(std::string_view label);
  void request_attention(std::string_view label, bool critical);
  void eval(std::string_view label, std::string script);
  // Runs `script` in the window's top document in the named isolated world (InitScript::world),
  // not in the page's own; nothing happens where that world has not run yet.
  void eval_in_world(std::string_view label, std::string world, std::string script);
  std::optional<std::string> current_url(std::string_view label);
  bool is_visible(std::string_view label);
  // No effect on X11; the value is kept per window so the rule can be checked.
  void set_capture_protection(std::string_view label, bool on);
  std::optional<bool> capture_protection(std::string_view label);
  // The window's frame and page follow this scheme. GTK 3 has one dark preference for the
  // whole application: the value is kept per window and the last one set applies to all.
  void set_theme(std::string_view label, WindowTheme theme);
  std::optional<WindowTheme> theme(std::string_view label);
  void clear_browsing_data(std::string_view label);
  void apply_webview_settings(std::string_view label, WebviewSettings settings);
  // The window's document-start scripts (WindowSpec::init_scripts) replaced from its next
  // document on; the page shown now keeps what it ran. The command bridge is not touched.
  void set_init_scripts(std::string_view label, std::vector<InitScript> scripts);
  std::optional<MonitorInfo> primary_monitor();
  // Shows a document of the program's own in place of the window's page: `html` (no scripts run)
  // with no origin of its own (about:blank), for a page that cannot be shown any more.
  void show_message_page(std::string_view label, std::string html);
  // Keeps a spare page process started with `page` (an address of the local origin) loaded in an
  // unseen view without the command bridge, for the next window built with WindowSpec::warm_start:
  // that window starts in it (no new process to wait for) and takes it for itself, so the process
  // ends with the window. A new spare starts a second after that window has loaded its page (or
  // closed): at most one spare at any time. std::nullopt lets it go. While kept it costs one idle
  // process.
  void keep_page_process_ready(std::optional<std::string> page);

  // Sends an event to every window whose page is on the local origin and whose access grants
  // include listening to events (the ring windows' do not).
  void emit(std::string_view event, const nlohmann::json& payload);

  // ---- hooks (set before the loop runs; called on the main thread)
  void on_window_event(WindowEventHandler fn) { window_event_ = std::move(fn); }
  void on_navigation(NavigationHandler fn) { navigation_ = std::move(fn); }
  void on_new_window(NewWindowHandler fn) { new_window_ = std::move(fn); }
  void on_second_instance(SecondInstanceHandler fn) { second_instance_ = std::move(fn); }
  void on_menu_event(MenuEventHandler fn) { menu_event_ = std::move(fn); }
  void on_tray_activate(TrayActivateHandler fn) { tray_activate_ = std::move(fn); }
  void on_permission_request(PermissionHandler fn) { permission_ = std::move(fn); }
  void on_download(DownloadHandler fn) { download_ = std::move(fn); }
  void on_load_failed(LoadFailedHandler fn) { load_failed_ = std::move(fn); }
  void on_page_process_gone(PageProcessGoneHandler fn) { page_process_gone_ = std::move(fn); }
  void on_world_message(WorldMessageHandler fn) { world_message_ = std::move(fn); }

  // ---- services
  virtual Tray& tray() = 0;
  virtual Notifier& notifier() = 0;
  virtual Opener& opener() = 0;
  virtual Secrets& secrets() = 0;
  virtual Folders& folders() = 0;
  virtual Autostart& autostart() = 0;

 protected:
  // Main-thread bodies of the operations above. Each does nothing for a missing label.
  virtual Result<void> do_create_window(WindowSpec desc) = 0;
  virtual bool do_has_window(std::string_view label) = 0;
  virtual std::vector<std::string> do_window_labels() = 0;
  virtual void do_navigate(std::string_view label, const std::string& url) = 0;
  virtual void do_go_back(std::string_view label) = 0;
  virtual void do_show(std::string_view label) = 0;
  virtual void do_hide(std::string_view label) = 0;
  virtual void do_focus(std::string_view label) = 0;
  virtual void do_close(std::string_view label) = 0;
  virtual void do_destroy(std::string_view label) = 0;
  virtual void do_set_title(std::string_view label, const std::string& title) = 0;
  virtual void do_set_always_on_top(std::string_view label, bool on) = 0;
  virtual void do_set_fullscreen(std::string_view label, bool on) = 0;
  virtual void do_move(std::string_view label, int x, int y) = 0;
  virtual void do_set_size(std::string_view label, int width, int height) = 0;
  virtual void do_center(std::string_view label) = 0;
  virtual void do_request_attention(std::string_view label, bool critical) = 0;
  virtual void do_eval(std::string_view label, const std::string& script) = 0;
  virtual void do_eval_in_world(std::string_view label, const std::string& world, const std::string& script) = 0;
  virtual std::optional<std::string> do_current_url(std::string_view label) = 0;
  virtual bool do_is_visible(std::string_view label) = 0;
  virtual void do_set_capture_protection(std::string_view label, bool on) = 0;
  virtual std::optional<bool> do_capture_protection(std::string_view label) = 0;
  virtual void do_set_theme(std::string_view label, WindowTheme theme) = 0;
  virtual std::optional<WindowTheme> do_theme(std::string_view label) = 0;
  virtual void do_clear_browsing_data(std::string_view label) = 0;
  virtual void do_apply_webview_settings(std::string_view label, const WebviewSettings& settings) = 0;
  virtual void do_set_init_scripts(std::string_view label, const std::vector<InitScript>& scripts) = 0;
  virtual std::optional<MonitorInfo> do_primary_monitor() = 0;
  virtual void do_show_message_page(std::string_view label, const std::string& html) = 0;
  // A backend without page processes has nothing to keep ready.
  virtual void do_keep_page_process_ready(const std::optional<std::string>& /*page*/) {}
  virtual bool do_relabel(std::string_view /*from*/, std::string_view /*to*/) { return false; }
  // A backend that cannot tell when a window is on the screen lets the window go at once.
  virtual void do_retire(std::string_view label, std::string_view /*until_shown*/) { do_destroy(label); }

  // ---- for backends: hook calls (main thread; exceptions swallowed)
  void fire_window_event(const std::string& label, WindowEvent& event);
  bool decide_navigation(const std::string& label, const NavigationRequest& request);
  void fire_new_window(const std::string& label, const NewWindowRequest& request);
  void fire_second_instance(std::vector<std::string> args, std::string cwd);
  void fire_menu_event(const std::string& item_id);
  void fire_tray_activate();
  bool decide_permission(const std::string& label, const PermissionRequest& request);
  std::optional<DownloadRedirect> decide_download(const std::string& label, const DownloadRequest& request);
  bool fire_load_failed(const std::string& label, const LoadFailure& failure);
  void fire_page_process_gone(const std::string& label, const PageProcessGone& gone);
  // null without a hook or when it throws.
  nlohmann::json fire_world_message(const std::string& label, const WorldMessage& message);

  // Command path shared by both backends: a bridge message from the webview of window `label`,
  // whose bridge script carries `window_key`, answered through `sink`. Only a message holding that
  // key comes from a local document of the window; everything else is refused here.
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void set_command_access(CommandAccess access) { command_access_ = std::move(access); }
  void deliver_message(const std::string& label, std::string_view window_key, std::string_view message,
                       std::shared_ptr<ReplySink> sink);
  // The access layer's answer for (label, command); false without one.
  bool command_allowed(std::string_view label, std::string_view command) const;

 private:
  // Runs fn on the main thread (inline when already there), without waiting.
  void on_main(std::function<void()> fn);

  WindowEventHandler window_event_;
  NavigationHandler navigation_;
  NewWindowHandler new_window_;
  SecondInstanceHandler second_instance_;
  MenuEventHandler menu_event_;
  TrayActivateHandler tray_activate_;
  PermissionHandler permission_;
  DownloadHandler download_;
  LoadFailedHandler load_failed_;
  PageProcessGoneHandler page_process_gone_;
  WorldMessageHandler world_message_;
  CommandHandler command_handler_;
  CommandAccess command_access_;
};

// ---------------------------------------------------------------------------------------------

template <class F>
auto App::call_sync(F&& fn) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, bool,
                                                                  std::invoke_result_t<F&>>> {
  using Raw = std::invoke_result_t<F&>;
  using T = std::conditional_t<std::is_void_v<Raw>, bool, Raw>;
  auto run = [&fn]() -> std::optional<T> {
    try {
      if constexpr (std::is_void_v<Raw>) {
        fn();
        return true;
      } else {
        return std::optional<T>(fn());
      }
    } catch (...) {
      return std::nullopt;
    }
  };
  if (is_main_thread()) return run();

  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  // Marks the call finished when the job is destroyed, run or not: a queue that is dropped with
  // the loop wakes the waiter instead of leaving it hanging.
  struct Finisher {
    std::shared_ptr<Shared> s;
    explicit Finisher(std::shared_ptr<Shared> sh) : s(std::move(sh)) {}
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    ~Finisher() {
      std::lock_guard lock(s->mu);
      s->done = true;
      s->cv.notify_all();
    }
  };
  auto finisher = std::make_shared<Finisher>(shared);
  bool posted = post([finisher, &run]() {
    auto r = run();
    std::lock_guard lock(finisher->s->mu);
    finisher->s->result = std::move(r);
  });
  finisher.reset();
  if (!posted) return std::nullopt;
  std::unique_lock lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->done; });
  return std::move(shared->result);
}

}  // namespace ql::platform
