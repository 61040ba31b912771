/*
 * Carries window operations from the calling thread to the backend's do_* bodies on the main
 * thread, and keeps exceptions thrown by the program's hooks from reaching the backend. Operations
 * without an answer go through on_main, which takes copies of its arguments and does not wait;
 * those with an answer go through call_sync, which blocks until the job has run or been dropped.
 * Page messages take their own path through deliver_message, which checks key, command name,
 * access and body in that order before the command handler sees anything. The hooks are plain
 * members read without a lock, so they must be set before the loop runs.
 */
#include "src/platform/app.h"

#include <utility>

#include "src/platform/bridge.h"

namespace ql::platform {

// ---- WindowRef

void WindowRef::navigate(std::string url) const { app_->navigate(label_, std::move(url)); }
// A WindowRef keeps only the App pointer and a label, so the App must outlive it. After a relabel
// it still asks for the old label and does not follow the window.
void WindowRef::show() const { app_->show(label_); }
void WindowRef::hide() const { app_->hide(label_); }
void WindowRef::focus() const { app_->focus(label_); }
void WindowRef::close() const { app_->close(label_); }
void WindowRef::destroy() const { app_->destroy(label_); }
void WindowRef::eval(std::string script) const { app_->eval(label_, std::move(script)); }
std::optional<std::string> WindowRef::current_url() const { return app_->current_url(label_); }
bool WindowRef::is_visible() const { return app_->is_visible(label_); }

// ---- App: thread hand-off

void App::on_main(std::function<void()> fn) {
  // On the main thread the work is done before the call returns; from any other thread it is only
  // queued. A call made on the main thread can therefore overtake jobs that other threads posted
  // earlier.
  if (is_main_thread()) {
    try {
      fn();
    } catch (...) {
      // Window operations ignore their failures.
    }
  } else {
    (void)post(std::move(fn));
  }
}

Result<void> App::create_window(WindowSpec desc) {
  // Capturing desc by reference and moving from it works because call_sync does not return while
  // the job can still run.
  auto r = call_sync([&]() -> Result<void> { return do_create_window(std::move(desc)); });
  // There are two layers of failure. An empty outer optional means no answer came back, because
  // the loop is gone or the job threw; an error from the creation itself travels in the inner
  // Result.
  if (!r) return err("the event loop is not running");
  return std::move(*r);
}

std::optional<WindowRef> App::window(std::string_view label) {
  // The window may close right after this check. That does no harm, since operations on a label
  // without a window do nothing.
  if (!has_window(label)) return std::nullopt;
  return WindowRef(*this, std::string(label));
}

bool App::has_window(std::string_view label) {
  // Without a loop there is no answer, and that reads as "no such window".
  return call_sync([&] { return do_has_window(label); }).value_or(false);
}

bool App::relabel(std::string_view from, std::string_view to) {
  return call_sync([&] { return do_relabel(from, to); }).value_or(false);
}

std::vector<std::string> App::window_labels() {
  // An empty list can mean no windows or no running loop; callers cannot tell the two apart.
  return call_sync([&] { return do_window_labels(); }).value_or(std::vector<std::string>{});
}

void App::navigate(std::string_view label, std::string url) {
  // The label becomes an owned string because the job may run after the caller's characters are
  // gone. A string_view captured here would dangle, and the same holds for the other on_main
  // wrappers below.
  on_main([this, l = std::string(label), u = std::move(url)] { do_navigate(l, u); });
}
void App::go_back(std::string_view label) {
  on_main([this, l = std::string(label)] { do_go_back(l); });
}
void App::show(std::string_view label) {
  on_main([this, l = std::string(label)] { do_show(l); });
}
void App::hide(std::string_view label) {
  on_main([this, l = std::string(label)] { do_hide(l); });
}
void App::focus(std::string_view label) {
  on_main([this, l = std::string(label)] { do_focus(l); });
}
void App::close(std::string_view label) {
  on_main([this, l = std::string(label)] { do_close(l); });
}
void App::destroy(std::string_view label) {
  on_main([this, l = std::string(label)] { do_destroy(l); });
}
void App::retire(std::string_view label, std::string_view until_shown) {
  on_main([this, l = std::string(label), u = std::string(until_shown)] { do_retire(l, u); });
}
void App::set_title(std::string_view label, std::string title) {
  on_main([this, l = std::string(label), t = std::move(title)] { do_set_title(l, t); });
}
void App::set_always_on_top(std::string_view label, bool on) {
  on_main([this, l = std::string(label), on] { do_set_always_on_top(l, on); });
}
void App::set_fullscreen(std::string_view label, bool on) {
  on_main([this, l = std::string(label), on] { do_set_fullscreen(l, on); });
}
void App::move(std::string_view label, int x, int y) {
  on_main([this, l = std::string(label), x, y] { do_move(l, x, y); });
}
void App::set_size(std::string_view label, int width, int height) {
  on_main([this, l = std::string(label), width, height] { do_set_size(l, width, height); });
}
void App::center(std::string_view label) {
  on_main([this, l = std::string(label)] { do_center(l); });
}
void App::request_attention(std::string_view label, bool critical) {
  on_main([this, l = std::string(label), critical] { do_request_attention(l, critical); });
}
void App::eval(std::string_view label, std::string script) {
  on_main([this, l = std::string(label), s = std::move(script)] { do_eval(l, s); });
}
void App::eval_in_world(std::string_view label, std::string world, std::string script) {
  on_main([this, l = std::string(label), w = std::move(world), s = std::move(script)] { do_eval_in_world(l, w, s); });
}
std::optional<std::string> App::current_url(std::string_view label) {
  // The result is an optional inside an optional: the outer one is empty when the call got no
  // answer, the inner one when the backend had no address. Both become nullopt for the caller.
  auto r = call_sync([&] { return do_current_url(label); });
  if (!r) return std::nullopt;
  return std::move(*r);
}
bool App::is_visible(std::string_view label) {
  return call_sync([&] { return do_is_visible(label); }).value_or(false);
}
void App::set_capture_protection(std::string_view label, bool on) {
  on_main([this, l = std::string(label), on] { do_set_capture_protection(l, on); });
}
std::optional<bool> App::capture_protection(std::string_view label) {
  // The outer layer is unwrapped by hand instead of with value_or(false), so that "no answer"
  // stays distinct from a stored value of false.
  auto r = call_sync([&] { return do_capture_protection(label); });
  if (!r) return std::nullopt;
  return *r;
}
void App::set_theme(std::string_view label, WindowTheme theme) {
  on_main([this, l = std::string(label), theme] { do_set_theme(l, theme); });
}
std::optional<WindowTheme> App::theme(std::string_view label) {
  auto r = call_sync([&] { return do_theme(label); });
  if (!r) return std::nullopt;
  return *r;
}
void App::clear_browsing_data(std::string_view label) {
  on_main([this, l = std::string(label)] { do_clear_browsing_data(l); });
}
void App::apply_webview_settings(std::string_view label, WebviewSettings settings) {
  on_main([this, l = std::string(label), s = std::move(settings)] { do_apply_webview_settings(l, s); });
}
void App::set_init_scripts(std::string_view label, std::vector<InitScript> scripts) {
  on_main([this, l = std::string(label), s = std::move(scripts)] { do_set_init_scripts(l, s); });
}
void App::keep_page_process_ready(std::optional<std::string> page) {
  on_main([this, page = std::move(page)] { do_keep_page_process_ready(page); });
}

void App::show_message_page(std::string_view label, std::string html) {
  on_main([this, l = std::string(label), h = std::move(html)] { do_show_message_page(l, h); });
}

std::optional<MonitorInfo> App::primary_monitor() {
  auto r = call_sync([&] { return do_primary_monitor(); });
  if (!r) return std::nullopt;
  return *r;
}

void App::emit(std::string_view event, const nlohmann::json& payload) {
  // The script is built on the calling thread, so payload need not outlive this call, and one
  // string serves all windows.
  on_main([this, script = bridge::emit_script(event, payload)] {
    // Only pages on the local origin hear events; the script checks the origin again in the page,
    // since the page can change between this check and the script running.
    for (const auto& label : do_window_labels()) {
      // This already runs on the main thread, so the do_* bodies are called directly. With no
      // access callback set, command_allowed is false for every label and no window gets the
      // event.
      if (!command_allowed(label, bridge::kEventListenCommand)) continue;
      auto url = do_current_url(label);
      if (url && bridge::is_local_origin(*url)) do_eval(label, script);
    }
  });
}

// ---- hooks

void App::fire_window_event(const std::string& label, WindowEvent& event) {
  if (!window_event_) return;
  try {
    // The hook gets the event by reference, so what it writes there is visible to the backend,
    // even if it throws afterwards.
    window_event_(label, event);
  } catch (...) {
  }
}

bool App::decide_navigation(const std::string& label, const NavigationRequest& request) {
  // Without a hook every navigation is allowed, the opposite of decide_permission, which refuses
  // without one.
  if (!navigation_) return true;
  try {
    return navigation_(label, request);
  } catch (...) {
    return false;  // a hook that fails cannot vouch for the address
  }
}

bool App::fire_load_failed(const std::string& label, const LoadFailure& failure) {
  // A missing hook, a hook that throws and a hook that answers false all look the same to the
  // backend.
  if (!load_failed_) return false;
  try {
    return load_failed_(label, failure);
  } catch (...) {
    return false;
  }
}

void App::fire_page_process_gone(const std::string& label, const PageProcessGone& gone) {
  if (!page_process_gone_) return;
  try {
    page_process_gone_(label, gone);
  } catch (...) {
    // A hook's failure stays in the hook.
  }
}

nlohmann::json App::fire_world_message(const std::string& label, const WorldMessage& message) {
  if (!world_message_) return nullptr;
  try {
    return world_message_(label, message);
  } catch (...) {
    return nullptr;
  }
}

void App::fire_new_window(const std::string& label, const NewWindowRequest& request) {
  if (!new_window_) return;
  try {
    new_window_(label, request);
  } catch (...) {
  }
}

void App::fire_second_instance(std::vector<std::string> args, std::string cwd) {
  if (!second_instance_) return;
  try {
    second_instance_(std::move(args), std::move(cwd));
  } catch (...) {
  }
}

void App::fire_menu_event(const std::string& item_id) {
  if (!menu_event_) return;
  try {
    menu_event_(item_id);
  } catch (...) {
  }
}

void App::fire_tray_activate() {
  if (!tray_activate_) return;
  try {
    tray_activate_();
  } catch (...) {
  }
}

bool App::decide_permission(const std::string& label, const PermissionRequest& request) {
  if (!permission_) return false;
  try {
    return permission_(label, request);
  } catch (...) {
    return false;
  }
}

std::optional<DownloadRedirect> App::decide_download(const std::string& label, const DownloadRequest& request) {
  // nullopt stands for no hook, a failed hook, or a hook that gave no redirect.
  if (!download_) return std::nullopt;
  try {
    return download_(label, request);
  } catch (...) {
    return std::nullopt;
  }
}

// ---- commands

bool App::command_allowed(std::string_view label, std::string_view command) const {
  // Access is closed by default: until a callback is set, deliver_message refuses every command.
  if (!command_access_) return false;
  try {
    return command_access_(label, command);
  } catch (...) {
    return false;
  }
}

// Each refusal is answered through sink and ends the call, so the order of the checks decides
// which error is sent.
void App::deliver_message(const std::string& label, std::string_view window_key, std::string_view message,
                          std::shared_ptr<ReplySink> sink) {
  // Any document of the webview can reach the message handler, and the window's address may
  // already name the next page while the previous one still runs: only the key, which only the
  // local documents' bridge script holds, tells who sent the message.
  if (!bridge::message_has_key(message, window_key)) {
    // Text that is not JSON ends here too, because message_has_key returns false for it.
    sink->error(std::string(bridge::kForeignPageText));
    return;
  }
  // Only the name is read at this point, so access is settled before a body is decoded. With a
  // valid key, {"command":"x","raw":5} gets the not-allowed text if x is not granted, and the
  // bad-message text from parse_message if it is.
  auto command = bridge::message_command(message);
  if (!command) {
    sink->error(command.error());
    return;
  }
  if (!command_allowed(label, *command)) {
    sink->error(bridge::not_allowed_text(*command, label));
    return;
  }
  auto parsed = bridge::parse_message(message);
  if (!parsed) {
    sink->error(parsed.error());
    return;
  }
  if (!command_handler_) {
    sink->error(bridge::unknown_command_text(*command));
    return;
  }
  Invocation call;
  // Moving parsed->command leaves the separate copy in command intact, which the error texts below
  // still use.
  call.command = std::move(parsed->command);
  call.args = std::move(parsed->args);
  call.raw_body = parsed->raw;
  call.body = std::move(parsed->body);
  call.window_label = label;
  // The origin is a constant and not read from the window's address, since the key check above
  // already settled that a local document sent the message.
  call.sender_origin = std::string(kAppOrigin);
  // Copied, not moved: the error paths below still need sink, and shared ownership lets a handler
  // keep it to reply after this function returns.
  call.reply = sink;
  bool handled = false;
  try {
    handled = command_handler_(std::move(call));
  } catch (...) {
    // The handler broke before replying; the reply below (or "no reply") still reaches the page.
    sink->error("command " + *command + " failed");
    return;
  }
  // A handler that returns true has taken over the reply; false means it does not know the
  // command.
  if (!handled) sink->error(bridge::unknown_command_text(*command));
}

}  // namespace ql::platform
