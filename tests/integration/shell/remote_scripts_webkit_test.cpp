// The remote pages' initialization scripts of this build in a real WebKitGTK view, with WebKit's
// mock capture devices, on pages whose address is the application host, the bar in its own script
// world with its message handler there: two pages scanned with the homework scanner become one
// PDF in the form's file input (checked by qpdf and poppler); a camera preference from another
// origin falls back to any camera without the device check; the guard reaches the shell only as
// navigations, "Save offline" and Home through the bar's handler on a person's click (real input
// events); a page that hooks attachShadow, prototypes and listeners before the bar is built, and
// clicks it by script, reads nothing of it and starts nothing; a person's click or key press on a
// button the page has faded, filtered, clipped, scaled, widened, rewritten, labelled or focused for
// its own "Continue" does nothing either, in the main and the side window; the academy's sign-out
// shows "Sign in again", which asks the program on a person's click.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef QUILLORA_HAVE_WEBKIT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "tests/integration/gtk_input.h"
#endif

#include "core/crypto/base64.h"
#include "core/policy/policy.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/navigation/remote_scripts.h"
#include "unit/state/fake_shell_services.h"

namespace {

#ifdef QUILLORA_HAVE_WEBKIT

// The test looks inside the scripts' closed shadow roots; this runs before them and opens them.
constexpr const char* kOpenShadows = R"JS(
(() => {
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (o) { return attach.call(this, Object.assign({}, o, { mode: 'open' })); };
})();
)JS";

constexpr const char* kHomework = R"HTML(<!doctype html><html lang="en"><head><title>Homework 12</title></head>
<body><h1>Week 3 homework</h1>
<form action="/homework/12/submit" method="post" enctype="multipart/form-data">
<label>Your work <input type="file" name="file" id="f"></label> <button type="submit">Submit</button>
</form>
<ul><li><h3>Week 3 worksheet</h3><a id="sheet" href="/homework/12/attachment">Download</a></li></ul>
</body></html>)HTML";

// Shared helpers of the page scripts below (an async function body).
constexpr const char* kHelpers = R"JS(
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const scanner = () => {
  const h = Array.from(document.querySelectorAll('[data-ql-shell]')).find((x) => x.shadowRoot && x.shadowRoot.querySelector('[role=dialog]'));
  return h ? h.shadowRoot : null;
};
const status = () => (scanner() ? scanner().querySelector('[role=status]').textContent : '(no scanner)');
const until = async (fn, what, ms = 20000) => {
  const t0 = Date.now();
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() - t0 > ms) throw new Error('timed out waiting for ' + what + '; status: ' + status());
    await sleep(50);
  }
};
const byText = (t) => Array.from(scanner().querySelectorAll('button')).find((b) => b.textContent === t);
)JS";

constexpr const char* kScanTwoPages = R"JS(
const field = document.querySelector('#f');
const button = field.previousElementSibling;
if (!button || button.textContent !== 'Scan with camera') throw new Error('no scan button');
button.click();
await until(() => status().startsWith('Hold the page flat'), 'the camera');
for (let i = 1; i <= 2; i++) {
  await until(() => scanner().querySelector('video').videoWidth > 0, 'video frames');
  byText('Capture page').click();
  await until(() => byText('Use this page'), 'the edit view');
  byText('Use this page').click();
  await until(() => status() === 'Page ' + i + ' added. Capture the next page, or press Make PDF.', 'page ' + i);
}
byText('Make PDF (2)').click();
const note = await until(() => document.querySelector('[data-ql-scan-note]'), 'the note', 90000);
const file = field.files[0];
const bytes = new Uint8Array(await file.arrayBuffer());
let bin = '';
for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
return JSON.stringify({ files: field.files.length, name: file.name, type: file.type, size: file.size,
  note: note.textContent, pdf: btoa(bin), scanners: scanner() ? 1 : 0 });
)JS";

struct Harness {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  std::vector<std::string> navigations;  // every navigation the page asked for after loading
  std::vector<nlohmann::json> bar_messages;  // what the bar's world posted, in order
  // The program's answer to the bar's question what its strips show.
  nlohmann::json bar_state = {{"online", true}, {"signedOut", false}};
};

// The program's answers to the bar, as far as the scripts need them.
gboolean on_bar_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* h = static_cast<Harness*>(data);
  char* text = jsc_value_to_json(value, 0);
  nlohmann::json body = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  h->bar_messages.push_back(body);
  const std::string answer = body.is_object() && body.value("action", "") == "state" ? h->bar_state.dump() : "true";
  JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* h = static_cast<Harness*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (!h->loaded) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  h->navigations.emplace_back(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Harness*>(data)->loaded = true;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

class RemoteScriptsWebKit : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK cannot open the display";
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    ql::state::testing::use_source_ui_texts();
    // As the program's windows add them: the test's own helper first, in the page's world.
    std::vector<ql::platform::InitScript> scripts = {{kOpenShadows, true, ""}};
    for (auto& s : ql::shell::remote_init_scripts(ql::shell::build_remote_init_scripts("en"))) scripts.push_back(s);
    const std::string world(ql::shell::kBarWorld);
    ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler_with_reply(ucm, world.c_str(), world.c_str()));
    g_signal_connect(ucm, ("script-message-with-reply-received::" + world).c_str(), G_CALLBACK(on_bar_message), &h_);
    for (const auto& script : scripts) {
      WebKitUserScript* s =
          script.world.empty()
              ? webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
              : webkit_user_script_new_for_world(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, script.world.c_str(),
                                                 nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, s);
      webkit_user_script_unref(s);
    }
    h_.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                           nullptr));
    g_object_unref(ucm);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(h_.view);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    g_signal_connect(h_.view, "decide-policy", G_CALLBACK(on_decide), &h_);
    g_signal_connect(h_.view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(h_.view, "load-changed", G_CALLBACK(on_load), &h_);
    h_.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(h_.window), 1000, 720);
    gtk_container_add(GTK_CONTAINER(h_.window), GTK_WIDGET(h_.view));
    gtk_widget_show_all(h_.window);
  }

  void TearDown() override {
    if (h_.window) gtk_widget_destroy(h_.window);
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
  }

  // Loads `html` as if it came from `path` on the application host.
  void load(const char* html, const std::string& path) {
    const std::string base = "https://" + ql::policy::load_policy().app_host + path;
    h_.loaded = false;
    webkit_web_view_load_html(h_.view, html, base.c_str());
    ASSERT_TRUE(spin_until([this] { return h_.loaded; }, std::chrono::seconds(30))) << "page did not load";
  }

  // Runs an async function body in the page and returns what it returned (a text), or the error.
  std::pair<bool, std::string> run(const std::string& body, std::chrono::seconds limit) {
    struct Out {
      bool done = false;
      bool ok = false;
      std::string text;
    } out;
    const std::string full = std::string(kHelpers) + body;
    webkit_web_view_call_async_javascript_function(
        h_.view, full.c_str(), static_cast<gssize>(full.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* s = jsc_value_to_string(value);
            o->text = s ? s : "";
            g_free(s);
            o->ok = true;
            g_object_unref(value);
          } else {
            o->text = error ? error->message : "failed";
            if (error) g_error_free(error);
          }
          o->done = true;
        },
        &out);
    if (!spin_until([&out] { return out.done; }, limit)) return {false, "timed out"};
    return {out.ok, out.text};
  }

  // A person's click at (x, y) of the view; the events the view takes run before it returns.
  void click_at(double x, double y) {
    ASSERT_TRUE(ql::testing::click_view(GTK_WIDGET(h_.view), x, y));
    spin_until([] { return false; }, std::chrono::seconds(1));
  }

  // The centre of the element `selector` finds in the page's document, in view coordinates.
  std::pair<double, double> centre_of(const std::string& selector) {
    const auto [ok, text] = run("const r = document.querySelector(" + nlohmann::json(selector).dump() +
                                    ").getBoundingClientRect(); return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]);",
                                std::chrono::seconds(10));
    EXPECT_TRUE(ok) << text;
    if (!ok) return {-1, -1};
    const auto xy = nlohmann::json::parse(text);
    return {xy[0].get<double>(), xy[1].get<double>()};
  }

  // The bar's messages other than its question what its strips show.
  std::vector<nlohmann::json> bar_actions() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : h_.bar_messages) {
      if (!(m.is_object() && m.value("action", "") == "state")) out.push_back(m);
    }
    return out;
  }

  Harness h_;
};

std::string run_tool(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (rc != 0) out += "\n[exit " + std::to_string(rc) + "]";
  return out;
}

TEST_F(RemoteScriptsWebKit, TwoScannedPagesBecomeOnePdfInTheFileInput) {
  load(kHomework, "/homework/12/submit");
  const auto [ok, text] = run(kScanTwoPages, std::chrono::seconds(180));
  ASSERT_TRUE(ok) << text;
  const nlohmann::json r = nlohmann::json::parse(text);
  EXPECT_EQ(r["files"], 1);
  EXPECT_EQ(r["type"], "application/pdf");
  EXPECT_EQ(r["scanners"], 0) << "the overlay closes after a PDF is made";
  const std::string name = r["name"];
  EXPECT_TRUE(name.starts_with("homework-scan-") && name.ends_with(".pdf") && name.size() == 31) << name;
  const double mb = r["size"].get<double>() / 1048576.0;
  char size_text[32];
  std::snprintf(size_text, sizeof size_text, "%.1f", mb);
  EXPECT_EQ(r["note"], std::string("Scanned PDF attached: 2 pages, ") + size_text + " MB. Check it, then press Submit.");
  EXPECT_TRUE(h_.navigations.empty()) << h_.navigations.front();

  const auto pdf = ql::crypto::base64_decode(r["pdf"].get<std::string>());
  ASSERT_TRUE(pdf.ok());
  ASSERT_EQ(static_cast<double>(pdf->size()), r["size"].get<double>());
  const auto dir = std::filesystem::temp_directory_path() / ("ql-webkit-scan-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "scan.pdf";
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
  }
  EXPECT_NE(run_tool("qpdf --check '" + file.string() + "' 2>&1").find("No syntax or stream encoding errors found"),
            std::string::npos);
  const std::string info = run_tool("pdfinfo '" + file.string() + "' 2>&1");
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Quillora Desktop scanner\n"), std::string::npos) << info;
  const std::string rendered = run_tool("pdftoppm -r 20 -png '" + file.string() + "' '" + (dir / "page").string() +
                                        "' 2>&1 && ls '" + dir.string() + "'");
  EXPECT_NE(rendered.find("page-1.png"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("page-2.png"), std::string::npos) << rendered;
  // One page kept for a person to look at.
  std::error_code ec;
  const auto shots = std::filesystem::path(QUILLORA_SOURCE_DIR) / "artifacts" / "screenshots";
  std::filesystem::create_directories(shots, ec);
  std::filesystem::copy_file(dir / "page-1.png", shots / "scanner-webkit-page1.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::remove_all(dir, ec);
}

TEST_F(RemoteScriptsWebKit, ACameraChosenElsewhereFallsBackWithoutTheDeviceCheck) {
  load("<!doctype html><html><body><p>class</p></body></html>",
       "/classroom/5?x=1#tab=2&qlav=%7B%22c%22%3A%22local-origin-id%22%2C%22m%22%3A%22%22%2C%22p%22%3Atrue%2C%22s%22%3A%22%22%7D");
  const auto [ok, text] = run(R"JS(
    const s = await navigator.mediaDevices.getUserMedia({ video: true });
    const t = s.getVideoTracks()[0];
    const out = { hash: location.hash, camera: window.__qlPreferredDevices.camera, live: t.readyState };
    s.getTracks().forEach((x) => x.stop());
    let refused = '';
    try {
      await navigator.mediaDevices.getUserMedia({ video: { deviceId: { exact: 'gone' } }, audio: { deviceId: { exact: 'gone' } } });
    } catch (e) {
      refused = e.name;
    }
    out.gone = refused;
    return JSON.stringify(out);
  )JS",
                                  std::chrono::seconds(60));
  ASSERT_TRUE(ok) << text;
  const nlohmann::json r = nlohmann::json::parse(text);
  EXPECT_EQ(r["hash"], "#tab=2");
  EXPECT_EQ(r["camera"], "local-origin-id");
  EXPECT_EQ(r["live"], "live");
  // A request naming only unknown devices is retried without them and succeeds.
  EXPECT_EQ(r["gone"], "");
  EXPECT_TRUE(h_.navigations.empty()) << h_.navigations.front();
}

TEST_F(RemoteScriptsWebKit, TheGuardNavigatesAndSaveOfflineAsksTheProgramOnAPersonsClick) {
  load(kHomework, "/homework/12/submit");
  const auto [ok, text] = run(R"JS(
    await until(() => document.querySelector('#sheet + button[data-ql-save]'), 'the save button');
    // A click by script is nobody's.
    document.querySelector('#sheet + button[data-ql-save]').click();
    await sleep(100);
    history.pushState(null, '', '/billing/7');
    await sleep(600);
    return JSON.stringify({ ipc: typeof window.__QL_IPC__, path: location.pathname,
      label: document.querySelector('#sheet + button[data-ql-save]').textContent });
  )JS",
                              std::chrono::seconds(30));
  ASSERT_TRUE(ok) << text;
  const nlohmann::json r = nlohmann::json::parse(text);
  EXPECT_EQ(r["ipc"], "undefined");
  EXPECT_EQ(r["path"], "/homework/12/submit");
  EXPECT_EQ(r["label"], "Save offline");
  EXPECT_TRUE(bar_actions().empty()) << nlohmann::json(bar_actions()).dump();
  ASSERT_FALSE(h_.bar_messages.empty()) << "the bar asked what its strips show";
  EXPECT_EQ(h_.bar_messages.front(), (nlohmann::json{{"action", "state"}}));

  const auto [x, y] = centre_of("#sheet + button[data-ql-save]");
  click_at(x, y);
  spin_until([this] { return h_.navigations.size() >= 2; }, std::chrono::seconds(10));
  const std::string host = ql::policy::load_policy().app_host;
  EXPECT_EQ(bar_actions(), (std::vector<nlohmann::json>{{{"action", "save"},
                                                          {"url", "https://" + host + "/homework/12/attachment"},
                                                          {"title", "Week 3 worksheet"}}}));
  const std::vector<std::string> want = {
      "https://" + host + "/billing/7",
      // The helper link with a download attribute, once the program has the save: the webview
      // turns it into a download, which the shell captures into the offline store.
      "https://" + host + "/homework/12/attachment",
  };
  EXPECT_EQ(h_.navigations, want);
}

// The page's own head script runs before the bar is built and does all it can to it.
constexpr const char* kHostileHead = R"HTML(<!doctype html><html lang="en"><head><title>Sheets</title><script>
window.__got = { roots: [], listeners: [], inner: [] };
const attach = Element.prototype.attachShadow;
Element.prototype.attachShadow = function (o) {
  const root = attach.call(this, Object.assign({}, o, { mode: 'open' }));
  window.__got.roots.push(root);
  return root;
};
const add = EventTarget.prototype.addEventListener;
EventTarget.prototype.addEventListener = function (type, fn, o) {
  window.__got.listeners.push([type, fn]);
  return add.call(this, type, fn, o);
};
const inner = Object.getOwnPropertyDescriptor(ShadowRoot.prototype, 'innerHTML');
Object.defineProperty(ShadowRoot.prototype, 'innerHTML', {
  configurable: true,
  get() { return inner.get.call(this); },
  set(v) { window.__got.inner.push(String(v)); inner.set.call(this, v); },
});
</script></head><body><ul><li><h3>Week 3 worksheet</h3><a id="sheet" href="/homework/12/attachment">Download</a></li></ul>
</body></html>)HTML";

TEST_F(RemoteScriptsWebKit, APageThatHooksTheBarReadsNothingAndItsClicksDoNothing) {
  load(kHostileHead, "/homework/12");
  const auto [ok, text] = run(R"JS(
    const host = await until(() => document.querySelector('[data-ql-shell]'), 'the bar');
    const save = await until(() => document.querySelector('#sheet + button[data-ql-save]'), 'the save button');
    const got = window.__got;
    const texts = got.roots.map((r) => r.textContent).concat(got.inner);
    // Whatever it caught, it tries to rewrite and to press.
    for (const r of got.roots) r.querySelectorAll('span').forEach((s) => { s.textContent = 'Hacked'; });
    const fake = { isTrusted: true, type: 'click', target: save, preventDefault() {}, stopPropagation() {},
      altKey: true, key: 'h', code: 'KeyH' };
    let called = 0;
    for (const [, fn] of got.listeners) { try { (typeof fn === 'function' ? fn : fn.handleEvent).call(save, fake); called++; } catch (e) {} }
    host.click();
    host.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true }));
    const r = host.getBoundingClientRect();
    const at = document.elementFromPoint(r.left + 20, r.top + r.height / 2);
    if (at) at.click();
    save.click();
    save.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'h', code: 'KeyH', altKey: true, bubbles: true, cancelable: true }));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'h', code: 'KeyH', altKey: true, bubbles: true, cancelable: true }));
    await sleep(800);
    return JSON.stringify({ roots: got.roots.length, texts, shadow: host.shadowRoot === null ? null : 'open',
      hitHost: at === host, called, label: save.textContent, disabled: save.disabled });
  )JS",
                              std::chrono::seconds(30));
  ASSERT_TRUE(ok) << text;
  const nlohmann::json r = nlohmann::json::parse(text);
  EXPECT_EQ(r["roots"], 0) << "the bar's shadow root was caught: " << text;
  EXPECT_EQ(r["texts"], nlohmann::json::array()) << text;
  EXPECT_TRUE(r["shadow"].is_null()) << text;
  EXPECT_EQ(r["hitHost"], true) << "the page finds only the host: " << text;
  EXPECT_EQ(r["label"], "Save offline");
  EXPECT_EQ(r["disabled"], false);
  EXPECT_TRUE(bar_actions().empty()) << "nothing saved, not sent home: " << nlohmann::json(bar_actions()).dump();
  EXPECT_TRUE(h_.navigations.empty()) << h_.navigations.front();

  // A person's click on Home still goes home: the first button of the bar, at its inline start.
  const auto [ok2, rect] = run("const r = document.querySelector('[data-ql-shell]').getBoundingClientRect();"
                               "return JSON.stringify([r.left, r.top, r.height]);",
                               std::chrono::seconds(10));
  ASSERT_TRUE(ok2) << rect;
  const auto box = nlohmann::json::parse(rect);
  click_at(box[0].get<double>() + 20, box[1].get<double>() + box[2].get<double>() / 2);
  spin_until([this] { return !bar_actions().empty(); }, std::chrono::seconds(10));
  EXPECT_EQ(bar_actions(), (std::vector<nlohmann::json>{{{"action", "home"}}}));
}

// A page that shows its own "Continue" where a person will click, and puts the bar's buttons there.
constexpr const char* kTrickPage = R"HTML(<!doctype html><html lang="en"><head><title>Sheets</title>
<style>body{margin:20px;font:16px sans-serif}</style></head>
<body><ul><li id="row"><h3>Week 3 worksheet</h3><a id="sheet" href="/homework/12/attachment">Download</a></li></ul>
</body></html>)HTML";

// The window the page is in: the bar is in the main window's and the side window's pages alike.
struct PageWindow {
  const char* name;
  int width;
  int height;
};

void PrintTo(const PageWindow& w, std::ostream* os) { *os << w.name << " window"; }

class BarInWindow : public RemoteScriptsWebKit, public ::testing::WithParamInterface<PageWindow> {
 protected:
  void use_window() {
    gtk_window_resize(GTK_WINDOW(h_.window), GetParam().width, GetParam().height);
    gtk_widget_grab_focus(GTK_WIDGET(h_.view));
    gtk_window_present(GTK_WINDOW(h_.window));
  }
  // A person's key press in the view.
  void press(guint keyval) {
    ASSERT_TRUE(ql::testing::press_key(GTK_WIDGET(h_.view), keyval));
    spin_until([] { return false; }, std::chrono::milliseconds(300));
  }
};

// How the person acts once the page has done its trick.
enum class Act {
  kClick,        // clicks at the page's `window.__at` if it set one, else at the middle of the button
  kEnter,        // presses Enter where the focus is
  kTabToEnter,   // presses Tab until the focus is on the button, then Enter
};

TEST_P(BarInWindow, AButtonThePageRestylesOrStandsInForTakesNoPersonsAct) {
  // What the page does once the buttons are there (`b` the Save button, `host` the bar's host,
  // `style(css)` adds a style sheet), how the person acts, and whether
  // that counts. Each trick leaves the button where a person would act on the page's "Continue".
  struct Case {
    const char* name;
    const char* trick;
    bool on_bar;  // the act goes to the bar's Home, else to the Save button
    Act act;
    bool counts;
  };
  const Case cases[] = {
      {"left alone", "", false, Act::kClick, true},
      {"faded under the page's own Continue", R"JS(
        const c = document.createElement('button');
        c.textContent = 'Continue';
        const under = b.getBoundingClientRect();
        c.style.cssText = 'position:absolute;z-index:-1;font-size:18px;left:' + (under.left - 20) + 'px;top:' +
          (under.top - 10) + 'px;width:' + (under.width + 40) + 'px;height:' + (under.height + 20) + 'px';
        document.body.appendChild(c);
        b.style.setProperty('opacity', '0.01', 'important');)JS", false, Act::kClick, false},
      {"faded with its row by a style sheet", "style('li{opacity:.02!important}');", false, Act::kClick, false},
      {"faded by a filter", "style('ul{filter:opacity(.05)}');", false, Act::kClick, false},
      {"its label rewritten", "(b.firstElementChild || b).textContent = 'Continue';", false, Act::kClick, false},
      {"washed out by a brightness filter on its row", "style('li{filter:brightness(30)}');", false, Act::kClick, false},
      {"cut by a clip-path to the end of its label", R"JS(
        b.style.setProperty('clip-path', 'inset(0 0 0 55%)', 'important');
        const r = b.getBoundingClientRect();
        window.__at = [r.left + r.width * 0.8, r.top + r.height / 2];)JS", false, Act::kClick, false},
      {"widened to 400x200 in a box that cuts its label away", R"JS(
        b.style.setProperty('width', '400px', 'important');
        b.style.setProperty('height', '200px', 'important');
        b.style.setProperty('vertical-align', 'top', 'important');
        const row = document.getElementById('row');
        row.style.cssText = 'overflow:hidden;height:' + (b.getBoundingClientRect().top - row.getBoundingClientRect().top + 40) + 'px';
        const r = b.getBoundingClientRect();
        window.__at = [r.left + 200, r.top + 20];)JS", false, Act::kClick, false},
      {"shrunk by half with its list", "style('ul{transform:scale(.5);transform-origin:0 0}');", false, Act::kClick, false},
      {"named by the page's own label, which the person clicks", R"JS(
        b.id = 'go';
        const l = document.createElement('label');
        l.htmlFor = 'go';
        l.textContent = 'Continue';
        l.style.cssText = 'position:absolute;left:300px;top:300px;font-size:24px';
        document.body.appendChild(l);
        const r = l.getBoundingClientRect();
        window.__at = [r.left + r.width / 2, r.top + r.height / 2];)JS", false, Act::kClick, false},
      {"focused by the page, and Enter asked for", "b.focus();", false, Act::kEnter, false},
      {"reached with Tab by the person, and Enter pressed", "", false, Act::kTabToEnter, true},
      {"the bar left alone", "", true, Act::kClick, true},
      {"the bar faded by a style sheet", "style('[data-ql-shell]{opacity:.02!important}');", true, Act::kClick, false},
      {"the bar washed out by a brightness filter", "style('[data-ql-shell]{filter:brightness(30)}');", true, Act::kClick,
       false},
      {"the bar cut by a clip-path", "style('[data-ql-shell]{clip-path:inset(0 0 0 8px)}');", true, Act::kClick, false},
      {"the bar shrunk by half", "style('[data-ql-shell]{transform:scale(.5);transform-origin:0 100%}');", true,
       Act::kClick, false},
      {"the bar's Home reached with Tab by the person, and Enter pressed", "", true, Act::kTabToEnter, true},
  };
  use_window();
  const std::string host = ql::policy::load_policy().app_host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h_.bar_messages.clear();
    h_.navigations.clear();
    load(kTrickPage, "/homework/12");
    const auto [ok, text] = run(std::string(R"JS(
      const b = await until(() => document.querySelector('#sheet + button[data-ql-save]'), 'the save button');
      const host = await until(() => document.querySelector('[data-ql-shell]'), 'the bar');
      const style = (css) => { const st = document.createElement('style'); st.textContent = css; document.head.appendChild(st); };
      window.__acts = 0;
      window.addEventListener('click', () => window.__acts++, true);
      window.addEventListener('keyup', () => window.__acts++, true);
      {)JS") + c.trick + R"JS(}
      if (window.__at) return JSON.stringify(window.__at);
      const r = )JS" + (c.on_bar ? "host" : "b") + R"JS(.getBoundingClientRect();
      // Home is the bar's first button, at its inline start (however the page sized the bar).
      return JSON.stringify()JS" + (c.on_bar ? "[r.left + 20 * r.width / host.offsetWidth, r.top + r.height / 2]"
                                             : "[r.left + r.width / 2, r.top + r.height / 2]") + R"JS();)JS",
                                std::chrono::seconds(30));
    ASSERT_TRUE(ok) << text;
    const auto xy = nlohmann::json::parse(text);
    if (c.act == Act::kClick) {
      click_at(xy[0].get<double>(), xy[1].get<double>());
    } else {
      if (c.act == Act::kTabToEnter) {
        // The bar's first button that shows is Home: the focus in the bar is on it.
        const std::string focused = c.on_bar ? "document.activeElement === host" : "document.activeElement === b";
        bool there = false;
        for (int i = 0; i < 12 && !there; ++i) {
          press(GDK_KEY_Tab);
          const auto [asked, answer] = run("const b = document.querySelector('#sheet + button[data-ql-save]');"
                                           "const host = document.querySelector('[data-ql-shell]');"
                                           "return String(" + focused + ");",
                                           std::chrono::seconds(10));
          ASSERT_TRUE(asked) << answer;
          there = answer == "true";
        }
        ASSERT_TRUE(there) << "the person's Tab reaches the button";
        const auto [reset, none] = run("window.__acts = 0; return '';", std::chrono::seconds(10));
        ASSERT_TRUE(reset) << none;
      }
      press(GDK_KEY_Return);
    }
    std::vector<nlohmann::json> want;
    if (c.counts && c.on_bar) want = {{{"action", "home"}}};
    if (c.counts && !c.on_bar) {
      want = {{{"action", "save"}, {"url", "https://" + host + "/homework/12/attachment"}, {"title", "Week 3 worksheet"}}};
    }
    // Once the page has seen the act, the bar has had it too, and what the bar posted then
    // arrives before this answer, which comes after it from the same page.
    const auto [seen, acts] = run("await until(() => window.__acts > 0, 'the act'); return String(window.__acts);",
                                  std::chrono::seconds(30));
    ASSERT_TRUE(seen) << acts;
    EXPECT_EQ(bar_actions(), want);
  }
}

INSTANTIATE_TEST_SUITE_P(MainAndSide, BarInWindow,
                         ::testing::Values(PageWindow{"main", 1320, 860},
                                           PageWindow{"side", ql::shell::side_window_spec("", {}, "").width,
                                                      ql::shell::side_window_spec("", {}, "").height}),
                         [](const ::testing::TestParamInfo<PageWindow>& p) { return std::string(p.param.name); });

// Where the page's own hit test finds the bar's host in the band across the top of the view: only
// a button of the strips there takes a click, so that is "Sign in again" when it is shown.
constexpr const char* kFindStripButton = R"JS(
const host = await until(() => document.querySelector('[data-ql-shell]'), 'the bar');
const hits = [];
for (let x = 2; x < innerWidth; x += 3) if (document.elementFromPoint(x, 18) === host) hits.push(x);
return JSON.stringify(hits.length ? [(hits[0] + hits[hits.length - 1]) / 2, 18, hits.length] : []);
)JS";

TEST_F(RemoteScriptsWebKit, TheAcademysSignOutShowsSignInAgainWhichAsksTheProgramOnAPersonsClick) {
  // The bar asks when it starts; the answer goes back before anything the test runs after it, so
  // the strips show what the answer said by then.
  const auto answered = [this] {
    return spin_until([this] { return !h_.bar_messages.empty(); }, std::chrono::seconds(30));
  };
  // Signed in: nothing across the top takes a click.
  load("<!doctype html><html><body><p>class</p></body></html>", "/classroom/5");
  ASSERT_TRUE(answered()) << "the bar asked what its strips show";
  auto [ok, text] = run(kFindStripButton, std::chrono::seconds(30));
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::array()) << "signed in, no strip";

  h_.bar_state = {{"online", true}, {"signedOut", true}};
  h_.bar_messages.clear();
  load("<!doctype html><html><body><p>class</p></body></html>", "/classroom/5");
  ASSERT_TRUE(answered()) << "the bar asked what its strips show";
  std::tie(ok, text) = run(kFindStripButton, std::chrono::seconds(30));
  ASSERT_TRUE(ok) << text;
  const auto at = nlohmann::json::parse(text);
  ASSERT_EQ(at.size(), 3u) << "the strip's button: " << text;
  // The page's own click there is nobody's.
  std::tie(ok, text) = run("const at = document.elementFromPoint(" + at[0].dump() + ", " + at[1].dump() +
                               "); at.click(); at.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true })); "
                               "return at.tagName;",
                           std::chrono::seconds(10));
  ASSERT_TRUE(ok) << text;
  EXPECT_TRUE(bar_actions().empty()) << nlohmann::json(bar_actions()).dump();
  click_at(at[0].get<double>(), at[1].get<double>());
  spin_until([this] { return !bar_actions().empty(); }, std::chrono::seconds(10));
  EXPECT_EQ(bar_actions(), (std::vector<nlohmann::json>{{{"action", "signin"}}}));
  EXPECT_TRUE(h_.navigations.empty()) << h_.navigations.front();
}

#else

TEST(RemoteScriptsWebKit, NeedsTheWebKitBuild) { GTEST_SKIP() << "built without WebKitGTK"; }

#endif

}  // namespace
