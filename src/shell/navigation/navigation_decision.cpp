#include "src/shell/navigation/navigation_decision.h"

#include "src/shell/offline/offline_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/ids/ids.h"
#include "core/links/links.h"
#include "src/platform/bridge.h"
#include "src/server/http_client.h"
#include "src/shell/config/app_config.h"
#include "src/shell/navigation/capture_protection.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/navigation/remote_scripts.h"
#include "src/shell/reports/save_folder.h"
#include "src/state/history_files.h"
#include "src/state/log_writer.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"

namespace ql::shell {

namespace {

constexpr std::array<std::string_view, 9> kSignInPaths = {
    "/login", "/logout", "/two-factor", "/forgot-password", "/reset-password",
    "/verify", "/consent", "/agreements", "/desktop/connect",
};

constexpr std::int64_t kJoinEarlySeconds = 900;
constexpr std::int64_t kJoinLateSeconds = 600;
constexpr std::int64_t kDefaultLengthSeconds = 3600;

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// The two windows of the academy's pages: every other window shows the local interface only.
bool is_page_window(const std::string& label) { return label == kMainWindow || label == kSideWindow; }

void post_main(const NavigationEnv& env, std::function<void()> job) {
  if (env.shell) (void)env.shell->post_main(std::move(job));
}

void record_offline_save(const NavigationEnv& env, const std::string& address, const std::string& title) {
  auto parsed = url::parse(address);
  if (!parsed) return;
  url::Url save = std::move(parsed).value();
  url::set_fragment(save, std::nullopt);
  if (!policy::is_offline_savable(save, *env.policy)) return;
  register_pending_save(*env.state, env.shell->clock(), save.href(), title);
}

void go_home(const NavigationEnv& env) {
  auto link = links::parse_deep_link("quillora://home");
  if (link) post_main(env, server::dispatch_link_task(env.pairing, std::move(*link)));
}

void act_on_app_scheme(const NavigationEnv& env, const url::Url& target) {
  const std::string host = target.host.value_or("");
  if (host == "offline-save") {
    // Saves come from the bar's own world, on a person's click; a page that asks by itself
    // could have any download it starts kept in the offline store.
    state::log_line("warn", "app", "an offline save asked for by a page itself was refused");
    return;
  }
  if (host == "device-check") {
    post_main(env, server::navigate_route_task(env.pairing,
                                               "/device-check?reason=" + device_check_reason(query_param(target, "reason"))));
    return;
  }
  if (host == "external") {
    auto path = query_param(target, "path");
    if (!path) return;
    auto address = policy::app_url(*path, *env.policy);
    if (!address) return;
    const auto verdict = policy::is_payment_path(address->path_string(), *env.policy) ? policy::LinkVerdict::Payment
                                                                                     : policy::LinkVerdict::External;
    open_outside(*env.app, *address, verdict);
    return;
  }
  auto link = links::parse_deep_link(target.href());
  if (!link) return;
  post_main(env, server::dispatch_link_task(env.pairing, std::move(*link)));
}

void record_attendance(const NavigationEnv& env, const url::Url& target) {
  const auto where = attendance_target(target.path_string());
  if (!where) return;
  const time::Instant now = state::server_now(*env.state, env.shell->clock());
  std::size_t marked = 0;
  {
    auto items = env.state->history.lock();
    marked = mark_attendance(*items, *where, now);
  }
  if (marked > 0) state::save_history(*env.state);
}

}  // namespace

// ---- small rules

std::optional<std::string> query_param(const url::Url& url, std::string_view key) {
  for (auto& [name, value] : url::query_pairs(url)) {
    if (name == key) return value;
  }
  return std::nullopt;
}

bool is_sign_in_path(std::string_view path) {
  return std::any_of(kSignInPaths.begin(), kSignInPaths.end(), [path](std::string_view entry) {
    return path == entry || (path.size() > entry.size() && path.substr(0, entry.size()) == entry &&
                             path[entry.size()] == '/');
  });
}

std::string device_check_reason(const std::optional<std::string>& value) {
  if (!value) return "join";
  for (char c : *value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return "join";
  }
  return *value;
}

// ---- attendance

std::optional<AttendanceTarget> attendance_target(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const auto end = path.find('/', start);
    segments.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view id_text;
  bool by_session = true;
  if (segments.size() == 2 && segments[0] == "classroom") {
    id_text = segments[1];
  } else if (segments.size() == 4 && segments[0] == "desktop" && segments[1] == "ring" && segments[3] == "join") {
    id_text = segments[2];
    by_session = false;
  } else {
    return std::nullopt;
  }
  auto id = history::parse_u64(id_text);
  if (!id) return std::nullopt;
  return AttendanceTarget{by_session, *id};
}

std::size_t mark_attendance(std::vector<history::Item>& items, const AttendanceTarget& target, time::Instant now) {
  std::size_t marked = 0;
  for (auto& item : items) {
    const auto& id = target.by_session ? item.session_id : item.class_id;
    if (!id || *id != target.id || !item.starts_at || item.joined_at) continue;
    const time::Instant end = item.ends_at ? *item.ends_at : time::add_seconds(*item.starts_at, kDefaultLengthSeconds);
    if (now < time::add_seconds(*item.starts_at, -kJoinEarlySeconds)) continue;
    if (now > time::add_seconds(end, kJoinLateSeconds)) continue;
    item.joined_at = now;
    ++marked;
  }
  return marked;
}

// ---- webview permissions

std::vector<std::string> permission_origins(const policy::Policy& policy) {
  std::vector<std::string> out = policy.media_origins;
  // A URL parser gives "null" for the custom scheme's origin, so the program writes it itself.
  out.emplace_back(platform::kAppOrigin);
  return out;
}

bool permission_allowed(const std::vector<std::string>& origins, std::string_view origin,
                        platform::PermissionKind kind) {
  if (std::find(origins.begin(), origins.end(), origin) == origins.end()) return false;
  switch (kind) {
    case platform::PermissionKind::Microphone:
    case platform::PermissionKind::Camera:
    case platform::PermissionKind::DeviceInfo:
    case platform::PermissionKind::Notifications:
    case platform::PermissionKind::ClipboardRead:
      return true;
    case platform::PermissionKind::Geolocation:
    case platform::PermissionKind::DisplayCapture:  // decided by the screen-capture rule
    case platform::PermissionKind::Other:
      return false;
  }
  return false;
}

bool permission_granted(const std::vector<std::string>& origins, std::string_view app_host,
                        const platform::PermissionRequest& request) {
  switch (request.kind) {
    case platform::PermissionKind::Camera:
    case platform::PermissionKind::Microphone:
    case platform::PermissionKind::ClipboardRead:
    case platform::PermissionKind::DisplayCapture:
      if (request.other_origin_frames) return false;
      break;
    default:
      break;
  }
  if (request.kind == platform::PermissionKind::DisplayCapture) return screen_capture_allowed(request.page_url, app_host);
  return permission_allowed(origins, request.origin, request.kind);
}

bool on_academy_origin(const url::Url& address, std::string_view app_host) {
  // The host with its port, as the app host is written (a test deployment names a port).
  return address.scheme == "https" && address.host && address.host_port() == app_host;
}

bool on_academy_origin(std::string_view address, std::string_view app_host) {
  auto parsed = url::parse(address);
  return parsed && on_academy_origin(*parsed, app_host);
}

bool screen_capture_allowed(std::string_view page_url, std::string_view app_host) {
  return on_academy_origin(page_url, app_host);
}

// ---- navigation

bool decide_navigation(const NavigationEnv& env, const url::Url& url, bool is_main) {
  if (url.href() == "about:blank") return true;
  if (url.scheme == "quillora") {
    act_on_app_scheme(env, url);
    return false;
  }
  const auto verdict = policy::classify_url(url, *env.policy);
  switch (verdict) {
    case policy::LinkVerdict::AppPage: {
      if (is_main) {
        env.state->live_page_open.exchange(false);
        // Back in the local interface: the web sign-in was given up, and a later academy page
        // (a class) must open as itself instead of starting a pairing.
        env.state->pair_after_sign_in.exchange(false);
      }
      const std::string path = url.path_string();
      return path == "/index.html" || path == "/";
    }
    case policy::LinkVerdict::Blocked:
      return false;
    case policy::LinkVerdict::Payment:
    case policy::LinkVerdict::External:
      open_outside(*env.app, url, verdict);
      return false;
    case policy::LinkVerdict::InApp:
      break;
  }
  const std::string path = url.path_string();
  if (is_main) {
    bool live = false;
    for (const auto& prefix : env.policy->live_prefixes) {
      if (policy::path_under(path, prefix)) {
        live = true;
        break;
      }
    }
    env.state->live_page_open.exchange(live);
  }
  // Attendance only for a page that is actually shown: a navigation given up for pairing is not
  // a join.
  // Only the main window runs the sign-in; the side window never takes its flag.
  if (is_main && !is_sign_in_path(path) && env.state->pair_after_sign_in.exchange(false)) {
    post_main(env, server::begin_pairing_task(env.pairing));
    return false;
  }
  if (!env.state->demo_role.copy()) record_attendance(env, url);
  return true;
}

namespace {

// What the program does with an address the top frame was kept from (nothing of it was loaded):
// the program's own requests are acted on, foreign and payment addresses go to the browser.
void on_top_frame_stopped(const NavigationEnv& env, const url::Url& target) {
  if (target.scheme == "quillora") {
    act_on_app_scheme(env, target);
    return;
  }
  const auto verdict = policy::classify_url(target, *env.policy);
  if (verdict == policy::LinkVerdict::External || verdict == policy::LinkVerdict::Payment) {
    open_outside(*env.app, target, verdict);
  }
}

}  // namespace

bool navigation_may_act(const NavigationEnv& env, const platform::NavigationRequest& request) {
  if (request.user_gesture || request.program_load) return true;
  if (request.redirect) {
    // A hop is its chain's: its request keeps the Referer and the click of the one that began
    // it. Without either, only the top frame's own chain counts, whose start was judged as such
    // (a frame of another site cannot begin one); a frame's chain stays that frame's.
    if (!request.initiator_origin.empty()) return on_academy_origin(request.initiator_origin, env.policy->app_host);
    return request.top_frame_redirect;
  }
  switch (request.type) {
    case platform::NavigationType::Reload:
      return true;
    case platform::NavigationType::BackForward:
    case platform::NavigationType::FormResubmitted:
      // WebKit runs a frame's history.go(n) on the whole page's history, and says neither which
      // frame asked nor whether a person did (a click that the page turns into history.back()
      // is no user gesture here either); the Referer is the one the entry was first loaded with.
      // So a step through history is the program's alone: the bar's Back asks it of the program.
      return false;
    default:
      break;
  }
  return !request.initiator_origin.empty() && on_academy_origin(request.initiator_origin, env.policy->app_host);
}

namespace {

// The log line of a navigation refused for want of a click, naming the address without its path
// and query, which may carry a code.
void log_refused_without_click(const std::string& what, const url::Url& target, const std::string& label) {
  state::log_line("warn", "app",
                  what + " " + target.scheme + ":" + (target.host ? "//" + *target.host : std::string()) +
                      " begun without a click by a frame of another site in the " + label + " window was dropped");
}

}  // namespace

bool on_navigation_request(const NavigationEnv& env, const std::string& label,
                           const platform::NavigationRequest& request) {
  auto parsed = url::parse(request.url);
  if (!is_page_window(label)) {
    // Ring, emergency and any window added later: their own local pages, nothing else.
    return request.stage != platform::NavigationStage::Stopped && parsed && policy::is_app_page(*parsed);
  }
  const bool is_main = label == kMainWindow;
  if (!parsed) return false;
  const url::Url& target = *parsed;
  const std::string& scheme = target.scheme;

  switch (request.stage) {
    case platform::NavigationStage::Stopped:
      if (!request.main_frame) {
        // A frame inside the page (an embedded player, an advert) asked on its own: the program's
        // addresses, mail and phone are the top frame's to ask for. Named without its query,
        // which may carry a code.
        state::log_line("warn", "app",
                        "a frame's request for " + scheme + ":" + (target.host ? "//" + *target.host : std::string()) +
                            " in the " + label + " window was dropped");
        return false;
      }
      // A web address the top frame's rule kept out: a frame of another site that moves the top
      // frame (the engine lets one that a person has ever clicked in do so at any later time)
      // reaches no browser. Mail, phone and the program's addresses carry no Referer even from
      // the top page itself; the engine keeps a frame of another site from moving the top frame
      // to them.
      if (is_web_scheme(scheme) && !navigation_may_act(env, request)) {
        log_refused_without_click("a top navigation to", target, label);
        return false;
      }
      on_top_frame_stopped(env, target);
      return false;
    case platform::NavigationStage::Response:
      if (request.download) {
        // Saved only when it comes from the academy (the download hook decides where); anything
        // else is never written here, and reaches the browser only by a person's click, which
        // took it there when the navigation started: what gets this far is a frame's own doing.
        const auto verdict = policy::classify_url(target, *env.policy);
        if (verdict == policy::LinkVerdict::InApp) return true;
        if (verdict == policy::LinkVerdict::External || verdict == policy::LinkVerdict::Payment) {
          // Only a frame gets an answer from another site (the top frame's rule keeps such
          // addresses out of it), and it is that frame's, whoever named its address: a frame's
          // first document is asked for with the academy page's Referer.
          log_refused_without_click("a download from", target, label);
        }
        return false;
      }
      if (!request.main_frame) return true;
      // Everything that is not fetched was decided when the navigation started.
      if (!is_web_scheme(scheme) && scheme != "data" && scheme != "blob") return true;
      return decide_navigation(env, target, is_main);
    case platform::NavigationStage::Action:
      break;
  }

  if ((request.type == platform::NavigationType::BackForward || request.type == platform::NavigationType::FormResubmitted) &&
      !navigation_may_act(env, request)) {
    // Whatever the entry holds: the local interface's home and a blank page are no more a
    // frame's to step the window to than an academy page is.
    log_refused_without_click("a step through history to", target, label);
    return false;
  }
  // When the navigation starts WebKit does not say which frame it is for: frames keep their own
  // documents (data:, blob:, srcdoc), and the main frame's page is decided on its answer.
  if (scheme == "data" || scheme == "blob" || request.url == "about:srcdoc") return true;
  if (request.url == "about:blank") return true;
  if (scheme == "quillora") {
    // Acted on only when the top frame turns out to be the one asking (Stopped): a frame's
    // request just fails inside the frame.
    return true;
  }
  const auto verdict = policy::classify_url(target, *env.policy);
  if (is_web_scheme(scheme) && on_academy_origin(target, env.policy->app_host) && !navigation_may_act(env, request)) {
    // WebKit lets a frame of another site move the top frame to an address of the top page's own
    // site. Which frame a navigation is for is not told here, so an academy address begun
    // without a click by a document that is not the academy's is refused for any frame, before
    // its request leaves: the academy's own pages and frames send their origin.
    log_refused_without_click("a navigation to", target, label);
    return false;
  }
  if (!is_web_scheme(scheme)) {
    if (verdict == policy::LinkVerdict::External) {
      // Mail and phone: a person's click opens them from any frame; without one only the top
      // frame's own navigation does (Stopped).
      if (!request.user_gesture) return true;
      open_outside(*env.app, target, verdict);
      return false;
    }
    return decide_navigation(env, target, is_main);
  }
  if (request.user_gesture && (verdict == policy::LinkVerdict::External || verdict == policy::LinkVerdict::Payment)) {
    // A person's click on a foreign or payment address goes to the browser before any request
    // leaves, from whichever frame. Without one, the top frame's rule keeps foreign hosts out
    // (Stopped) and the answer is the second line; frames load as they like.
    open_outside(*env.app, target, verdict);
    return false;
  }
  return true;
}

// ---- downloads

namespace {

// A new empty file for a download in `dir`: the proposed name, made unique with " (n)" before
// its extension. Created here 0644, so the engine writes into a file that is not executable and
// never replaces one the user has.
std::optional<std::filesystem::path> new_download_file(const std::filesystem::path& dir, const std::string& name) {
  auto file = create_new_file(dir, name, 0644);
  if (!file) return std::nullopt;
  ::close(file->fd);
  return file->path;
}

}  // namespace

std::optional<platform::DownloadRedirect> decide_download(const NavigationEnv& env, OfflineStore& store,
                                                          const std::string& label,
                                                          const platform::DownloadRequest& request) {
  if (!is_page_window(label)) return std::nullopt;
  auto asked = url::parse(request.url);
  if (!asked) return std::nullopt;
  const auto verdict = policy::classify_url(*asked, *env.policy);
  if (verdict != policy::LinkVerdict::InApp) {
    if (verdict == policy::LinkVerdict::External || verdict == policy::LinkVerdict::Payment) {
      // As at the answer (on_navigation_request): the browser only for what the academy's own
      // documents asked for; a person's click on such an address went there before.
      if (on_academy_origin(request.initiator_origin, env.policy->app_host)) {
        open_outside(*env.app, *asked, verdict);
      } else {
        log_refused_without_click("a download from", *asked, label);
      }
    }
    return std::nullopt;
  }
  if (auto save = store.on_download_starting(label, request)) return save;
  if (!request.response_url.empty()) {
    // Sent on by the academy to another host: not the academy's file to keep here.
    auto answered = url::parse(request.response_url);
    if (!answered || policy::classify_url(*answered, *env.policy) != policy::LinkVerdict::InApp) {
      open_outside(*env.app, *asked, policy::LinkVerdict::External);
      return std::nullopt;
    }
  }
  auto dir = env.app->folders().downloads_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  const std::string name =
      ids::sanitize_file_name(request.suggested_filename.empty() ? ids::kFallbackFileName : request.suggested_filename);
  auto file = new_download_file(*dir, name);
  if (!file) return std::nullopt;
  platform::DownloadRedirect redirect;
  redirect.path = file->string();
  redirect.on_finished = [shell = env.shell, app_state = env.state, file = *file](platform::DownloadOutcome outcome) {
    if (outcome == platform::DownloadOutcome::Failed) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      return;
    }
    // Whatever the engine did with the file's mode, a download is never executable.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(file.c_str(), st.st_mode & 0666);
    const std::string lang = app_state ? app_state->settings.with([](const state::Settings& s) { return s.lang; }) : state::ui_lang();
    shell->show_notification(state::ui_text(lang, "n_download_done"),
                             state::ui_text(lang, "n_download_done_body", {{"name", file.filename().string()}}));
  };
  return redirect;
}

// ---- the bar in the academy's pages

namespace {

std::string text_member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

nlohmann::json on_bar_message(const NavigationEnv& env, const std::string& label, const platform::WorldMessage& message) {
  if (!is_page_window(label) || message.world != kBarWorld || !message.body.is_object()) return nullptr;
  // The bar runs in the academy's pages only; a window that has moved on answers nothing.
  if (!on_academy_origin(message.page_url, env.policy->app_host)) return nullptr;
  const std::string action = text_member(message.body, "action");
  if (action == "state") {
    return bar_state({env.state->net.with([](const state::NetStatus& n) { return n.online; }),
                      state::signed_out_by_academy(*env.state)});
  }
  if (action == "home") {
    go_home(env);
    return true;
  }
  if (action == "back") {
    env.app->go_back(label);
    return true;
  }
  if (action == "save") {
    record_offline_save(env, text_member(message.body, "url"), text_member(message.body, "title"));
    return true;
  }
  if (action == "signin") {
    // As the local interface's own "Sign in again": its sign-in page, and only while the
    // academy's sign-out holds (a bar that has not heard of a new pairing yet changes nothing).
    if (!state::signed_out_by_academy(*env.state)) return false;
    post_main(env, server::navigate_route_task(env.pairing, std::string(kSignInAgainRoute)));
    return true;
  }
  return nullptr;
}

void show_state_in_bars(platform::App& app, const BarState& state) {
  for (const std::string_view label : {kMainWindow, kSideWindow}) {
    app.eval_in_world(label, std::string(kBarWorld), bar_state_script(state));
  }
}

// ---- webview customisation

platform::WebviewSettings webview_settings() {
  platform::WebviewSettings s;
  s.user_agent_token = server::user_agent();
  s.user_agent_marker = "QuilloraDesktop/";
  s.developer_tools = false;
  s.context_menus = true;
  return s;
}

void customize_webview(platform::App& app, std::string_view label) { app.apply_webview_settings(label, webview_settings()); }

// ---- new windows and the side window

platform::WindowSpec side_window_spec(std::string url, std::vector<platform::InitScript> init_scripts,
                                      std::string app_host) {
  platform::WindowSpec w;
  w.top_documents_from = std::move(app_host);
  w.label = std::string(kSideWindow);
  w.url = std::move(url);
  w.title = std::string(kSideWindowTitle);
  w.width = 1000;
  w.height = 760;
  w.min_width = 640;
  w.min_height = 480;
  w.bridge = false;  // remote pages only: no command bridge at all
  w.init_scripts = std::move(init_scripts);
  return w;
}

void open_in_side_window(const NavigationEnv& env, const std::string& url, bool live) {
  platform::App& app = *env.app;
  if (!live) {
    env.shell->navigate_url(url);
    return;
  }
  if (app.has_window(kSideWindow)) {
    app.navigate(kSideWindow, url);
    app.show(kSideWindow);
    app.focus(kSideWindow);
    return;
  }
  const bool protect = state::capture_protection_on(*env.state);
  if (!app.create_window(side_window_spec(url, env.remote_init_scripts, env.policy->app_host))) return;
  set_window_protection(app, kSideWindow, protect);
  customize_webview(app, kSideWindow);
}

bool new_window_may_act(const NavigationEnv& env, const std::string& label, const platform::NewWindowRequest& request) {
  if (request.user_gesture) return true;
  return label == kMainWindow && on_academy_origin(request.opener_origin, env.policy->app_host);
}

void on_new_window_request(const NavigationEnv& env, const std::string& label, const platform::NewWindowRequest& request) {
  const std::string& url = request.url;
  if (!is_page_window(label)) {
    // A ring or emergency card shows the program's own page and has nothing to open: whatever
    // asks from there (a page that got in, a script) is refused, and the browser never starts.
    state::log_line("warn", "app", "a new window asked for by the " + label + " window was refused");
    return;
  }
  auto parsed = url::parse(url);
  if (!parsed) return;
  const auto verdict = policy::classify_url(*parsed, *env.policy);
  if (verdict == policy::LinkVerdict::AppPage || verdict == policy::LinkVerdict::Blocked) return;
  // The same rule for an academy address as for a foreign one: the main window moved by a frame
  // of another site would follow wherever that address leads, a redirect to the browser included.
  if (!new_window_may_act(env, label, request)) {
    // Named without its path and query, which may carry a code.
    state::log_line("warn", "app",
                    "a new window for " + parsed->scheme + "://" + parsed->host.value_or("") + " asked for in the " +
                        label + " window without a click was refused");
    return;
  }
  if (verdict != policy::LinkVerdict::InApp) {
    open_outside(*env.app, *parsed, verdict);
    return;
  }
  const std::string address = parsed->href();
  if (label == kMainWindow) {
    // The flag as it is when the page asks, not when the job runs.
    const bool live = env.state->live_page_open.copy();
    post_main(env, [e = &env, address, live] { open_in_side_window(*e, address, live); });
  } else if (label == kSideWindow) {
    if (env.app->has_window(kSideWindow)) env.app->navigate(kSideWindow, address);
  }
}

void install_navigation_hooks(platform::App& app, const NavigationEnv& env) {
  const NavigationEnv* e = &env;
  app.on_navigation([e](const std::string& label, const platform::NavigationRequest& request) {
    return on_navigation_request(*e, label, request);
  });
  app.on_new_window([e](const std::string& label, const platform::NewWindowRequest& request) {
    on_new_window_request(*e, label, request);
  });
  app.on_world_message([e](const std::string& label, const platform::WorldMessage& message) {
    return on_bar_message(*e, label, message);
  });
  app.on_load_failed([e](const std::string& label, const platform::LoadFailure& failure) {
    auto route = load_failed_route(label, failure);
    if (!route) return false;
    state::log_line("warn", "net", "academy page did not load: " + failure.message);
    // Not from inside the engine's signal: the page of our own comes right after it.
    post_main(*e, [e, route = std::move(*route)] { navigate(*e->app, *e->state, route); });
    return true;
  });
  app.on_permission_request(
      [origins = permission_origins(*env.policy), host = env.policy->app_host](
          const std::string& label, const platform::PermissionRequest& request) {
        // Only the two webviews of the academy and the local interface ask for anything.
        if (!is_page_window(label)) return false;
        return permission_granted(origins, host, request);
      });
}

}  // namespace ql::shell
