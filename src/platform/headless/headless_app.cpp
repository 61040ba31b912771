#include "src/platform/headless/headless_app.h"

#include "src/platform/top_documents.h"

#include <sys/stat.h>

#include <sstream>
#include <system_error>
#include <utility>

#include "core/url/url.h"
#include "src/platform/bridge.h"
#include "src/platform/reply_sink.h"

namespace ql::platform::headless {

namespace {

const char* yes(bool b) { return b ? "true" : "false"; }

TrayMenuItem* find_item(std::vector<TrayMenuItem>& items, std::string_view id) {
  for (auto& it : items) {
    if (!it.id.empty() && it.id == id) return &it;
    if (auto* child = find_item(it.children, id)) return child;
  }
  return nullptr;
}

}  // namespace

// ---- CallRecord

std::optional<Reply> CallRecord::reply() const {
  std::lock_guard lock(mu_);
  return reply_;
}

int CallRecord::reply_count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool CallRecord::delivered_on_main() const {
  std::lock_guard lock(mu_);
  return on_main_;
}

void CallRecord::record(Reply reply, bool on_main) {
  std::lock_guard lock(mu_);
  ++count_;
  if (!reply_) {
    reply_ = std::move(reply);
    on_main_ = on_main;
  }
}

// ---- services

Result<void> HeadlessTray::build(TraySpec desc) {
  if (fail_build) return err("tray icon could not be built");
  std::lock_guard lock(mu_);
  menu_desc_ = std::move(desc);
  return {};
}

Result<void> HeadlessTray::set_menu(std::vector<TrayMenuItem> menu) {
  std::lock_guard lock(mu_);
  if (!menu_desc_) return err("the tray is not built");
  menu_desc_->menu = std::move(menu);
  return {};
}

TrayMenuItem* HeadlessTray::find(std::string_view item_id) {
  if (!menu_desc_) return nullptr;
  return find_item(menu_desc_->menu, item_id);
}

void HeadlessTray::set_checked(std::string_view item_id, bool checked) {
  std::lock_guard lock(mu_);
  if (auto* it = find(item_id)) it->checked = checked;
}

void HeadlessTray::set_text(std::string_view item_id, std::string text) {
  std::lock_guard lock(mu_);
  if (auto* it = find(item_id)) it->text = std::move(text);
}

void HeadlessTray::set_enabled(std::string_view item_id, bool enabled) {
  std::lock_guard lock(mu_);
  if (auto* it = find(item_id)) it->enabled = enabled;
}

std::optional<TraySpec> HeadlessTray::desc() const {
  std::lock_guard lock(mu_);
  return menu_desc_;
}

std::optional<TrayMenuItem> HeadlessTray::item(std::string_view item_id) const {
  std::lock_guard lock(mu_);
  if (!menu_desc_) return std::nullopt;
  auto copy = menu_desc_->menu;
  if (auto* it = find_item(copy, item_id)) return *it;
  return std::nullopt;
}

Result<void> HeadlessNotifier::show(std::string title, std::string body) {
  if (fail) return err("no notification service");
  std::lock_guard lock(mu_);
  shown_.emplace_back(std::move(title), std::move(body));
  return {};
}

std::vector<std::pair<std::string, std::string>> HeadlessNotifier::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

Result<void> HeadlessOpener::open_uri(std::string uri) {
  if (fail) return err("no handler");
  std::lock_guard lock(mu_);
  opened_.push_back("open " + uri);
  return {};
}

Result<void> HeadlessOpener::reveal(std::filesystem::path file) {
  if (fail) return err("no file manager");
  std::lock_guard lock(mu_);
  opened_.push_back("reveal " + file.string());
  return {};
}

std::vector<std::string> HeadlessOpener::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

SecretLookup HeadlessSecrets::get(std::string_view account) {
  if (before_get) before_get();
  if (store_fails) return {SecretLookup::Status::StoreFailed, {}, "the credential store is locked"};
  std::lock_guard lock(mu_);
  auto it = entries_.find(account);
  if (it == entries_.end()) return {SecretLookup::Status::NoEntry, {}, {}};
  return {SecretLookup::Status::Found, it->second, {}};
}

Result<void> HeadlessSecrets::set(std::string_view account, std::string_view secret) {
  if (store_fails) return err("the credential store is locked");
  std::lock_guard lock(mu_);
  entries_[std::string(account)] = std::string(secret);
  return {};
}

Result<void> HeadlessSecrets::remove(std::string_view account) {
  if (store_fails) return err("the credential store is locked");
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
  return {};
}

HeadlessFolders::HeadlessFolders(std::filesystem::path root) : root_(std::move(root)) {}

void HeadlessFolders::set_root(std::filesystem::path root) {
  std::lock_guard lock(mu_);
  root_ = std::move(root);
}

std::optional<std::filesystem::path> HeadlessFolders::data_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty()) return std::nullopt;
  return root_ / "data";
}

std::optional<std::filesystem::path> HeadlessFolders::log_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty()) return std::nullopt;
  return root_ / "logs";
}

std::optional<std::filesystem::path> HeadlessFolders::downloads_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty() || special_dirs_unset) return std::nullopt;
  return root_ / "Downloads";
}

std::optional<std::filesystem::path> HeadlessFolders::documents_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty() || special_dirs_unset) return std::nullopt;
  return root_ / "Documents";
}

std::optional<std::filesystem::path> HeadlessFolders::home_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty()) return std::nullopt;
  return root_ / "home";
}

Result<std::filesystem::path> HeadlessFolders::runtime_dir() {
  std::lock_guard lock(mu_);
  if (root_.empty()) return err("no runtime folder");
  auto dir = root_ / "runtime";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err(ec.message());
  ::chmod(dir.c_str(), 0700);
  return dir;
}

Result<bool> HeadlessAutostart::is_enabled() {
  if (fail) return err("autostart entry unreadable");
  std::lock_guard lock(mu_);
  return on_;
}

Result<void> HeadlessAutostart::set_enabled(bool on) {
  if (fail) return err("autostart entry not writable");
  std::lock_guard lock(mu_);
  on_ = on;
  return {};
}

// ---- HeadlessApp

HeadlessApp::HeadlessApp(RunConfig config) : config_(std::move(config)), main_id_(std::this_thread::get_id()) {
  set_command_handler(config_.command_handler);
  set_command_access(config_.command_access);
}

HeadlessApp::~HeadlessApp() {
  queue_->close();
  if (config_.loop_ended) config_.loop_ended();
}

Result<void> HeadlessApp::start() {
  if (started_) return err("already started");
  started_ = true;
  note("start");
  if (!config_.setup) return {};
  try {
    return config_.setup(*this);
  } catch (...) {
    return err("setup hook threw");
  }
}

std::size_t HeadlessApp::pump() {
  if (!is_main_thread()) return 0;  // only the main thread runs main-thread jobs
  return queue_->drain();
}

void HeadlessApp::shutdown() { queue_->close(); }

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

bool HeadlessApp::post(std::function<void()> job) { return queue_->push(std::move(job)); }

bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

void HeadlessApp::quit(int code) {
  {
    std::lock_guard lock(mu_);
    if (!exit_code_) exit_code_ = code;
    log_.push_back("quit " + std::to_string(code));
  }
  // The loop ends: what is still queued never runs.
  queue_->close();
}

void HeadlessApp::do_show_message_page(std::string_view label, const std::string& html) {
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return;
    w->url = "about:blank";
    w->message_html = html;
  }
  note("show_message_page " + std::string(label));
}

void HeadlessApp::do_keep_page_process_ready(const std::optional<std::string>& page) {
  note("keep_page_process_ready " + page.value_or("none"));
}

void HeadlessApp::note(std::string line) {
  std::lock_guard lock(mu_);
  log_.push_back(std::move(line));
}

std::vector<std::string> HeadlessApp::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::string HeadlessApp::log_text() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& l : log_) out += l + "\n";
  return out;
}

void HeadlessApp::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::optional<WindowState> HeadlessApp::window_state(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void HeadlessApp::set_primary_monitor(std::optional<MonitorInfo> monitor) {
  std::lock_guard lock(mu_);
  monitor_ = monitor;
}

WindowState* HeadlessApp::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// ---- simulation

bool HeadlessApp::decide_load(const std::string& label, const std::string& url) {
  // As in WebKit: asked when the load starts, then again when the main frame's answer arrives,
  // or told that the top frame was kept from the address.
  NavigationRequest req;
  req.url = url;
  req.program_load = true;
  if (!decide_navigation(label, req)) return false;
  req.stage = top_frame_kept_from(label, url) ? NavigationStage::Stopped : NavigationStage::Response;
  return decide_navigation(label, req) && req.stage == NavigationStage::Response;
}

bool HeadlessApp::top_frame_kept_from(const std::string& label, const std::string& url) {
  if (!engine_loads(url)) return true;
  std::optional<std::string> host;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) host = w->desc.top_documents_from;
  }
  return host && kept_out(*host, url);
}

std::string HeadlessApp::sender_key(const std::string& label, const std::string& page_url) {
  // Only a top-level document of the local origin gets the bridge script, and with it the key.
  if (!bridge::is_local_origin(page_url)) return {};
  std::lock_guard lock(mu_);
  auto* w = find(label);
  return w ? w->bridge_key : std::string();
}

std::shared_ptr<CallRecord> HeadlessApp::deliver_raw_message(const std::string& label, std::string_view message) {
  auto record = std::make_shared<CallRecord>();
  std::weak_ptr<MainQueue> weak = queue_;
  auto main_id = main_id_;
  auto sink = std::make_shared<PostingReplySink>(
      [record, main_id](Reply r) { record->record(std::move(r), std::this_thread::get_id() == main_id); },
      [weak](std::function<void()> job) {
        auto q = weak.lock();
        return q && q->push(std::move(job));
      },
      [main_id] { return std::this_thread::get_id() == main_id; });
  std::string key;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) key = w->bridge_key;
  }
  auto deliver = [this, label, key, msg = std::string(message), sink]() mutable {
    deliver_message(label, key, msg, std::move(sink));
  };
  if (is_main_thread()) {
    deliver();
  } else {
    (void)post(std::move(deliver));
  }
  return record;
}

std::shared_ptr<CallRecord> HeadlessApp::invoke_from(const std::string& label, const std::string& page_url,
                                                     const std::string& command, nlohmann::json args) {
  return deliver_raw_message(label, bridge::encode_call(command, args, sender_key(label, page_url)));
}

std::shared_ptr<CallRecord> HeadlessApp::invoke(const std::string& label, const std::string& command,
                                                nlohmann::json args) {
  std::string url;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) url = w->url;
  }
  return invoke_from(label, url, command, std::move(args));
}

std::shared_ptr<CallRecord> HeadlessApp::invoke_raw_from(const std::string& label, const std::string& page_url,
                                                         const std::string& command, std::vector<std::uint8_t> body) {
  return deliver_raw_message(label, bridge::encode_raw_call(command, body, sender_key(label, page_url)));
}

bool HeadlessApp::simulate_close_request(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    if (!find(label)) return false;
    log_.push_back("close-request " + label);
  }
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  fire_window_event(label, ev);
  if (ev.close_prevented()) {
    note("close-prevented " + label);
    return false;
  }
  do_destroy(label);
  return true;
}

void HeadlessApp::simulate_second_instance(std::vector<std::string> args, std::string cwd) {
  (void)post([this, a = std::move(args), c = std::move(cwd)]() mutable {
    note("second-instance");
    fire_second_instance(std::move(a), std::move(c));
  });
}

bool HeadlessApp::simulate_navigation(const std::string& label, const NavigationRequest& request) {
  {
    std::lock_guard lock(mu_);
    if (!find(label)) return false;
  }
  bool allowed = decide_navigation(label, request);
  std::lock_guard lock(mu_);
  auto* w = find(label);  // the hook may have destroyed the window
  log_.push_back("page-navigation " + label + " " + request.url + (allowed ? "" : " (cancelled)"));
  if (w && allowed && request.main_frame && request.stage == NavigationStage::Response) w->url = request.url;
  return allowed;
}

bool HeadlessApp::simulate_page_load(const std::string& label, const std::string& url, NavigationType type) {
  NavigationRequest start;
  start.url = url;
  start.type = type;
  start.stage = NavigationStage::Action;
  {
    // Begun by the window's own page: the engine's Referer names a web page's origin.
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) {
      auto page = url::parse(w->url);
      if (page && (page->scheme == "https" || page->scheme == "http")) start.initiator_origin = page->origin();
    }
  }
  if (!simulate_navigation(label, start)) return false;
  NavigationRequest answer = start;
  if (top_frame_kept_from(label, url)) {
    answer.stage = NavigationStage::Stopped;
    (void)simulate_navigation(label, answer);
    return false;
  }
  answer.stage = NavigationStage::Response;
  return simulate_navigation(label, answer);
}

nlohmann::json HeadlessApp::simulate_world_message(const std::string& label, const std::string& world,
                                                   nlohmann::json body, std::optional<std::string> page_url) {
  WorldMessage message;
  message.world = world;
  message.body = std::move(body);
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return nullptr;
    message.page_url = page_url.value_or(w->url);
    log_.push_back("world-message " + label + " " + world);
  }
  return fire_world_message(label, message);
}

void HeadlessApp::simulate_new_window(const std::string& label, const NewWindowRequest& request) {
  note("new-window-request " + label + " " + request.url);
  fire_new_window(label, request);
}

void HeadlessApp::simulate_menu_event(const std::string& item_id) {
  note("menu " + item_id);
  fire_menu_event(item_id);
}

void HeadlessApp::simulate_tray_activate() {
  note("tray-activate");
  fire_tray_activate();
}

void HeadlessApp::simulate_focus(const std::string& label, bool focused) {
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return;
    w->focused = focused;
  }
  WindowEvent ev;
  ev.kind = focused ? WindowEventKind::Focused : WindowEventKind::Unfocused;
  fire_window_event(label, ev);
}

bool HeadlessApp::simulate_permission(const std::string& label, const PermissionRequest& request) {
  return decide_permission(label, request);
}

std::optional<DownloadRedirect> HeadlessApp::simulate_download(const std::string& label,
                                                               const DownloadRequest& request) {
  return decide_download(label, request);
}

void HeadlessApp::simulate_page_process_gone(const std::string& label, PageProcessEnd end) {
  PageProcessGone gone{end, {}};
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return;
    gone.url = w->url;
  }
  note("page process gone " + label);
  fire_page_process_gone(label, gone);
}

bool HeadlessApp::simulate_load_failed(const std::string& label, const LoadFailure& failure) {
  return fire_load_failed(label, failure);
}

std::optional<AssetResponse> HeadlessApp::serve_asset(std::string_view path) {
  if (!config_.asset_server) return std::nullopt;
  try {
    return config_.asset_server(path);
  } catch (...) {
    return std::nullopt;
  }
}

// ---- window operations (main thread)

Result<void> HeadlessApp::do_create_window(WindowSpec desc) {
  {
    std::lock_guard lock(mu_);
    if (desc.label.empty()) return err("a window needs a label");
    if (find(desc.label)) return err("a window labelled " + desc.label + " already exists");
    WindowState w;
    if (desc.bridge) w.bridge_key = bridge::new_window_key();
    w.title = desc.title;
    w.visible = desc.visible;
    w.focused = desc.visible && desc.focus_on_show;
    w.always_on_top = desc.always_on_top;
    w.fullscreen = desc.fullscreen;
    w.width = desc.width;
    w.height = desc.height;
    if (desc.position) {
      w.x = desc.position->first;
      w.y = desc.position->second;
    }
    std::ostringstream line;
    line << "create " << desc.label << " url=" << desc.url << " title=" << desc.title << " size=" << desc.width
         << "x" << desc.height << " visible=" << yes(desc.visible) << " decorations=" << yes(desc.decorations)
         << " resizable=" << yes(desc.resizable) << " always_on_top=" << yes(desc.always_on_top)
         << " skip_taskbar=" << yes(desc.skip_taskbar) << " transparent=" << yes(desc.transparent)
         << " init_scripts=" << desc.init_scripts.size();
    log_.push_back(line.str());
    w.desc = desc;
    windows_.emplace(desc.label, std::move(w));
  }
  // The first load goes through the navigation hook like every other.
  if (!desc.url.empty() && decide_load(desc.label, desc.url)) {
    std::lock_guard lock(mu_);
    if (auto* w = find(desc.label)) w->url = desc.url;
  }
  return {};
}

bool HeadlessApp::do_has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return find(label) != nullptr;
}

bool HeadlessApp::do_relabel(std::string_view from, std::string_view to) {
  std::lock_guard lock(mu_);
  const auto found = windows_.find(from);
  if (found == windows_.end() || find(to)) return false;
  auto node = windows_.extract(found);
  node.key() = std::string(to);
  windows_.insert(std::move(node));
  log_.push_back("relabel " + std::string(from) + " " + std::string(to));
  return true;
}

void HeadlessApp::do_retire(std::string_view label, std::string_view until_shown) {
  std::string goes_now;
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return;
    w->muted = true;
    log_.push_back("retire " + std::string(label) + " until " + std::string(until_shown));
    auto* by = find(until_shown);
    // A simulated window is on the screen as soon as it is visible.
    if (!by || by->visible) {
      goes_now = label;
    } else if (by->retires != label) {
      // One window waits for each: the one retired before goes now.
      goes_now = std::exchange(by->retires, std::string(label));
    }
  }
  if (!goes_now.empty()) do_destroy(goes_now);
}

std::vector<std::string> HeadlessApp::do_window_labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

void HeadlessApp::do_navigate(std::string_view label, const std::string& url) {
  std::string l(label);
  {
    std::lock_guard lock(mu_);
    if (!find(label)) return;
  }
  bool allowed = decide_load(l, url);
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return;
  log_.push_back("navigate " + l + " " + url + (allowed ? "" : " (cancelled)"));
  if (allowed) w->url = url;
}

void HeadlessApp::do_go_back(std::string_view label) {
  // No history is kept here: the step is only recorded.
  std::lock_guard lock(mu_);
  if (find(label)) log_.push_back("go-back " + std::string(label));
}

void HeadlessApp::do_show(std::string_view label) {
  std::string retired;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) {
      w->visible = true;
      log_.push_back("show " + std::string(label));
      retired = std::exchange(w->retires, std::string());
    }
  }
  if (!retired.empty()) do_destroy(retired);
}

void HeadlessApp::do_hide(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->visible = false;
    w->focused = false;
    log_.push_back("hide " + std::string(label));
  }
}

void HeadlessApp::do_focus(std::string_view label) {
  std::string retired;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) {
      w->visible = true;
      w->focused = true;
      w->attention_requested = false;
      log_.push_back("focus " + std::string(label));
      retired = std::exchange(w->retires, std::string());
    }
  }
  if (!retired.empty()) do_destroy(retired);
}

void HeadlessApp::do_close(std::string_view label) { (void)simulate_close_request(std::string(label)); }

void HeadlessApp::do_destroy(std::string_view label) {
  std::string retired;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    retired = std::move(it->second.retires);
    windows_.erase(it);
    log_.push_back("destroy " + std::string(label));
  }
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  fire_window_event(std::string(label), ev);
  // Nothing will stand over the retired window now.
  if (!retired.empty()) do_destroy(retired);
}

void HeadlessApp::do_set_title(std::string_view label, const std::string& title) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->title = title;
    log_.push_back("set_title " + std::string(label) + " " + title);
  }
}

void HeadlessApp::do_set_always_on_top(std::string_view label, bool on) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->always_on_top = on;
    log_.push_back("set_always_on_top " + std::string(label) + " " + yes(on));
  }
}

void HeadlessApp::do_set_fullscreen(std::string_view label, bool on) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->fullscreen = on;
    log_.push_back("set_fullscreen " + std::string(label) + " " + yes(on));
  }
}

void HeadlessApp::do_move(std::string_view label, int x, int y) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->x = x;
    w->y = y;
    log_.push_back("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
}

void HeadlessApp::do_set_size(std::string_view label, int width, int height) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->width = width;
    w->height = height;
    log_.push_back("set_size " + std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
}

void HeadlessApp::do_center(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return;
  if (monitor_) {
    w->x = monitor_->x + (monitor_->width - w->width) / 2;
    w->y = monitor_->y + (monitor_->height - w->height) / 2;
  }
  log_.push_back("center " + std::string(label));
}

void HeadlessApp::do_request_attention(std::string_view label, bool critical) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->attention_requested = true;
    log_.push_back("request_attention " + std::string(label) + (critical ? " critical" : " informational"));
  }
}

void HeadlessApp::do_eval(std::string_view label, const std::string& script) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->evals.push_back(script);
    log_.push_back("eval " + std::string(label) + " " + script);
  }
}

void HeadlessApp::do_eval_in_world(std::string_view label, const std::string& world, const std::string& script) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->world_evals.emplace_back(world, script);
    log_.push_back("eval-in-world " + std::string(label) + " " + world + " " + script);
  }
}

std::optional<std::string> HeadlessApp::do_current_url(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w || w->url.empty()) return std::nullopt;
  return w->url;
}

bool HeadlessApp::do_is_visible(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  return w && w->visible;
}

void HeadlessApp::do_set_capture_protection(std::string_view label, bool on) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->capture_protection = on;
    log_.push_back("set_capture_protection " + std::string(label) + " " + yes(on));
  }
}

std::optional<bool> HeadlessApp::do_capture_protection(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->capture_protection;
}

void HeadlessApp::do_set_theme(std::string_view label, WindowTheme theme) {
  static constexpr const char* kNames[] = {"system", "light", "dark"};
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->theme = theme;
    log_.push_back("set_theme " + std::string(label) + " " + kNames[static_cast<int>(theme)]);
  }
}

std::optional<WindowTheme> HeadlessApp::do_theme(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->theme;
}

void HeadlessApp::do_clear_browsing_data(std::string_view label) {
  std::lock_guard lock(mu_);
  if (find(label)) log_.push_back("clear_browsing_data " + std::string(label));
}

void HeadlessApp::do_apply_webview_settings(std::string_view label, const WebviewSettings& settings) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->webview_settings = settings;
    log_.push_back("apply_webview_settings " + std::string(label));
  }
}

void HeadlessApp::do_set_init_scripts(std::string_view label, const std::vector<InitScript>& scripts) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->desc.init_scripts = scripts;
    log_.push_back("set_init_scripts " + std::string(label));
  }
}

std::optional<MonitorInfo> HeadlessApp::do_primary_monitor() {
  std::lock_guard lock(mu_);
  return monitor_;
}

}  // namespace ql::platform::headless
