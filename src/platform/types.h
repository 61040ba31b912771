#pragma once
// Plain records shared by the framework layer and the code that uses it: page→native calls,
// their replies, asset answers, window descriptions and the events the windows report.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ql::platform {

// The one local origin: pages served by the asset server under this scheme and host are the
// only ones that get the bridge, receive events and may call commands.
inline constexpr std::string_view kAppScheme = "ql-app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "ql-app://localhost";

// ---------------------------------------------------------------------------------------------
// Page → native calls

// Where a call's answer goes. Implementations deliver on the main thread (a reply given on a
// worker thread is posted there), ignore every reply after the first, and answer "no reply" when
// dropped unanswered, so a page's promise never stays pending.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void ok(nlohmann::json value) = 0;
  virtual void bytes(std::vector<std::uint8_t> data) = 0;
  virtual void error(std::string text) = 0;
};

struct Invocation {
  std::string command;
  nlohmann::json args;  // what the page passed (normally an object); null when raw_body
  bool raw_body = false;
  std::vector<std::uint8_t> body;  // the bytes of a raw call
  std::string window_label;        // the window whose webview made the call
  // The origin of the document that sent the call, as the backend established it (the window
  // key proves a local document); never read from the window's address, which may already name
  // the next page while the old one still runs.
  std::string sender_origin;
  std::shared_ptr<ReplySink> reply;
};

// Returns false for names it does not know; the backend then answers "unknown command <name>".
using CommandHandler = std::function<bool(Invocation)>;

// Window permission layer: asked before the arguments are read; a refusal is answered by the
// backend without calling the handler.
using CommandAccess = std::function<bool(std::string_view window_label, std::string_view command)>;

// One reply as the backend delivers it to the page.
struct Reply {
  enum class Kind { Ok, Bytes, Error };
  Kind kind = Kind::Error;
  nlohmann::json value;              // Ok
  std::vector<std::uint8_t> data;    // Bytes
  std::string error;                 // Error
};

// ---------------------------------------------------------------------------------------------
// Local assets

struct AssetResponse {
  std::string bytes;
  std::string content_type;
  std::optional<std::string> csp;  // sent as the Content-Security-Policy header when set
};

// Called for the path of every ql-app request ("/", "/js/app.js", ...), on the main thread.
using AssetServer = std::function<AssetResponse(std::string_view path)>;

// ---------------------------------------------------------------------------------------------
// Windows

struct InitScript {
  std::string source;
  bool main_frame_only = true;
  // The script world it runs in. Empty: the page's own. A name gives the script a world of its
  // own: it shares the document with the page, but none of the page's JavaScript (globals,
  // prototypes, hooks) reaches it, and window.webkit.messageHandlers[name] there, and only
  // there, reaches the world-message hook.
  std::string world{};
  friend bool operator==(const InitScript&, const InitScript&) = default;
};

// A message that a script of an isolated world (InitScript::world) posted. Nothing else can post
// it: the page's own scripts do not see the world's message handler.
struct WorldMessage {
  std::string world;
  // The window's address when it arrived: the page the script runs in, unless a newer load has
  // been committed since.
  std::string page_url;
  nlohmann::json body;  // what the script posted, as JSON (null when it was not JSON-able)
};

// The answer goes back to the posting script's promise.
using WorldMessageHandler = std::function<nlohmann::json(const std::string& label, const WorldMessage& message)>;

struct WindowSpec {
  std::string label;
  std::string url;  // first address
  std::string title;
  int width = 800;   // logical pixels, inner size
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool visible = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;            // window and webview background
  bool focus_on_show = true;           // false: shown without taking focus
  bool visible_on_all_workspaces = false;
  bool fullscreen = false;
  bool center = false;                 // centred on its monitor (ignored when position is set)
  std::optional<std::pair<int, int>> position;  // logical x, y
  std::vector<InitScript> init_scripts;  // run at document start, before the page's own scripts
  // The command bridge for local documents; a window that only ever shows remote pages has none.
  bool bridge = true;
  // Starts in the spare page process kept ready by App::keep_page_process_ready, when there is
  // one, instead of a new one; either way the process is the window's own and ends with it. Only
  // for windows that show local pages and nothing else.
  bool warm_start = false;
  // "host[:port]": the only host whose web documents the window's top frame may load (over
  // https). Set, the engine itself keeps every other web address out of the top frame, redirect
  // hops included, before any request for it is sent, and reports it to the navigation hook as
  // NavigationStage::Stopped. No page loads in the window before that rule is in place. Frames
  // inside a page are not affected.
  std::optional<std::string> top_documents_from{};
  // Kept off the screen until its page says it has drawn what it is for (bridge.js drawn()), so
  // no empty box shows before it; a page that never says so is shown after a few seconds anyway.
  // Until then the window counts as visible, and a focus request waits for it. Once the window
  // can be seen, its page hears the event 'ql-shown' (window.__qlShown is set too). With visible
  // false the window is built and drawn unseen all the same, and then waits, off the screen and
  // not counted visible, for App::show, which puts it up at once from what it drew.
  bool show_when_drawn = false;

  friend bool operator==(const WindowSpec&, const WindowSpec&) = default;
};

// A window's colour scheme: fixed light or dark, or whatever the desktop uses.
enum class WindowTheme { System, Light, Dark };

// What a window handle reports to the window-event hook.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  int x = 0, y = 0, width = 0, height = 0;  // Moved / Resized
  // Only meaningful for CloseRequested: the window stays when a handler prevents the close.
  void prevent_close() { prevented = true; }
  bool close_prevented() const { return prevented; }

 private:
  bool prevented = false;
};

using WindowEventHandler = std::function<void(const std::string& label, WindowEvent& event)>;

enum class NavigationStage {
  // Before the request is sent (link click, script, form, load_uri, a redirect hop). WebKit does
  // not say whether it is for the top frame or for a frame inside the page.
  Action,
  // A frame's document answered (main_frame tells which); last chance to cancel the page.
  Response,
  // The top frame was kept from an address it asked for: a web address that
  // WindowSpec::top_documents_from keeps out (nothing was requested from it), or an address the
  // engine cannot load at all (the program's own scheme, mail, phone). Only ever the top frame's;
  // nothing loads whatever the answer.
  Stopped,
};

enum class NavigationType { LinkClicked, FormSubmitted, BackForward, Reload, FormResubmitted, Other };

struct NavigationRequest {
  std::string url;  // serialised target address
  NavigationStage stage = NavigationStage::Action;
  NavigationType type = NavigationType::Other;
  bool main_frame = true;
  bool user_gesture = false;
  bool redirect = false;
  // Action (and Stopped): a redirect hop of the top frame's own navigation. WebKit does not say
  // which frame a hop is for, but it has made a hop of the top frame the view's address by the
  // time it asks; a hop of a frame's navigation leaves the view's address as it was.
  bool top_frame_redirect = false;
  // Response: the answer is one the engine cannot show; letting it go on makes it a download.
  bool download = false;
  // The origin of the document that began the navigation, as the engine's Referer header names it
  // (see NewWindowRequest::opener_origin); empty when the engine sent none. Action, Stopped and
  // Response.
  std::string initiator_origin{};
  // Action and Stopped: the program itself asked for this load (App::navigate, App::go_back, a
  // window's first address), not a page.
  bool program_load = false;
};

// true = let the load go on. Without a handler every navigation is allowed.
using NavigationHandler = std::function<bool(const std::string& label, const NavigationRequest& request)>;

// The main resource of a window's page could not be loaded (no network, no such host, refused).
// Loads the program gave up itself (a navigation refused by the hook, a download) never come
// here. true = the hook shows a page of its own; false = the engine shows its stock error page.
struct LoadFailure {
  std::string url;      // the address that failed
  std::string message;  // the engine's description, for the log
};
using LoadFailedHandler = std::function<bool(const std::string& label, const LoadFailure& failure)>;

// How the web process of a window's page ended: it crashed or was killed, the engine ended it
// for using too much memory, or it was ended on purpose.
enum class PageProcessEnd { Crashed, OutOfMemory, Ended };
// The web process of the window's page is gone: the window stays, showing nothing of the page,
// until it is given a page again (navigate, reload, a message). Reported after the engine's own
// signal, from the main loop, and only while that same window still exists.
struct PageProcessGone {
  PageProcessEnd end = PageProcessEnd::Crashed;
  std::string url;  // the page's address as the process ended (the engine may forget it after)
};
using PageProcessGoneHandler = std::function<void(const std::string& label, const PageProcessGone& gone)>;

// A page asked for a new window (window.open, a link or form with a new-window target).
struct NewWindowRequest {
  std::string url;
  // A person's click or key press started it; a script on its own never does.
  bool user_gesture = false;
  // The origin of the document that asked, as the engine's Referer header names it ("https://host"
  // or "https://host:port"); empty when the engine sent none (a document of an opaque origin, or
  // one that sends no referrer), so it never proves anything.
  std::string opener_origin;
};

// The backend never opens a window; the hook decides what else happens.
using NewWindowHandler = std::function<void(const std::string& label, const NewWindowRequest& request)>;

// ---------------------------------------------------------------------------------------------
// Webview customisation

enum class PermissionKind {
  Microphone,
  Camera,
  Geolocation,
  Notifications,
  ClipboardRead,
  DeviceInfo,      // the names of cameras and microphones
  DisplayCapture,  // screen sharing
  Other,
};

struct PermissionRequest {
  // ASCII serialisation of the origin of the page shown in the window. WebKitGTK does not say
  // which frame of the page asked.
  std::string origin;
  std::string page_url;
  PermissionKind kind = PermissionKind::Other;
  // A frame whose document has another origin than the page has loaded in the page since the
  // page itself was loaded (the request may be that frame's).
  bool other_origin_frames = false;
};

// true = allow. Without a handler every request is denied.
using PermissionHandler = std::function<bool(const std::string& label, const PermissionRequest& request)>;

struct WebviewSettings {
  // Appended after one space to the webview's own user agent unless it already holds the marker.
  std::optional<std::string> user_agent_token;
  std::string user_agent_marker;
  bool developer_tools = false;
  bool context_menus = true;
  // WebKit's made-up camera and microphone, for tests on machines without either.
  bool mock_capture_devices = false;
};

struct DownloadRequest {
  std::string url;                 // the address the download was asked for, as the webview reports it
  std::string suggested_filename;  // the last component of the proposed file name, or empty
  std::string response_url{};      // where its answer came from (after redirects); empty when unknown
  // The origin of the document that asked for it, as the engine's Referer header names it; empty
  // when the engine sent none.
  std::string initiator_origin{};
};

enum class DownloadOutcome { Completed, Failed };

// A download is written silently to `path` (a file the hook made); `on_finished` runs on the
// main thread.
struct DownloadRedirect {
  std::string path;
  std::function<void(DownloadOutcome)> on_finished;
};

// nullopt = the download is cancelled: the backend never saves a file anywhere by itself.
using DownloadHandler =
    std::function<std::optional<DownloadRedirect>(const std::string& label, const DownloadRequest& request)>;

// ---------------------------------------------------------------------------------------------
// Application-level hooks

using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;
using MenuEventHandler = std::function<void(const std::string& item_id)>;
using TrayActivateHandler = std::function<void()>;

struct MonitorInfo {
  // Work area (panels excluded), logical pixels, and the monitor's scale factor.
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};

}  // namespace ql::platform
