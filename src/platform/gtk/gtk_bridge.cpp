// The bridge's messages (the local pages' commands, the isolated worlds' messages) and the scripts
// a window's pages are given at document start.
#include "src/platform/gtk/gtk_app_impl.h"

namespace ql::platform::gtk {

namespace {

// Copies the text and frees the GLib buffer, so the caller gives up ownership of `s`; null becomes
// an empty string.
std::string take_string(gchar* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// Unrefs a WebKit object on the main thread, wherever its last holder lets go of it.
template <class T>
struct MainThreadRef {
  T* ptr;
  void (*unref)(T*);
  std::thread::id main_id;
  MainThreadRef(T* p, void (*u)(T*), std::thread::id m) : ptr(p), unref(u), main_id(m) {}
  MainThreadRef(const MainThreadRef&) = delete;
  MainThreadRef& operator=(const MainThreadRef&) = delete;
  // On the main thread the unref happens at once. Elsewhere the pointer goes into a heap job for
  // the main loop, so the object stays alive until that job runs.
  ~MainThreadRef() {
    if (!ptr) return;
    if (std::this_thread::get_id() == main_id) {
      unref(ptr);
      return;
    }
    struct Job {
      T* ptr;
      void (*unref)(T*);
    };
    auto* job = new Job{ptr, unref};
    // G_SOURCE_REMOVE makes the idle source run once; its destroy notify then frees the job
    // itself.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->unref(j->ptr);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
  }
};

void unref_reply(WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); }

void unref_object(GObject* o) { g_object_unref(o); }

}  // namespace

// Registers the message handler of `world` in the window's content manager once; `on_message`
// answers what arrives on it.
void open_world_port(GtkWin& win, const std::string& world, GCallback on_message) {
  // A world that already has a port keeps it, so several scripts of one world share one handler
  // and a message is answered once.
  for (const auto& port : win.worlds) {
    if (port->world == world) return;
  }
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(win.ucm, world.c_str(), world.c_str())) {
    return;
  }
  // The signal gets the port's raw address as its data. The port lives on the heap, so that
  // address holds when the vector grows.
  auto port = std::make_unique<WorldPort>();
  port->win = &win;
  port->world = world;
  port->signal = g_signal_connect(win.ucm, ("script-message-with-reply-received::" + world).c_str(), on_message,
                                  port.get());
  win.worlds.push_back(std::move(port));
}

void close_world_ports(GtkWin& win) {
  for (const auto& port : win.worlds) {
    // Disconnect before the ports are cleared: the handler's data points into the port, which the
    // clear below frees.
    g_signal_handler_disconnect(win.ucm, port->signal);
    webkit_user_content_manager_unregister_script_message_handler_in_world(win.ucm, port->world.c_str(), port->world.c_str());
  }
  win.worlds.clear();
}

// Adds the scripts to the window's content manager at document start and keeps a reference of
// each in the window; a script of an isolated world gets that world's message handler.
void add_init_scripts(GtkWin& win, const std::vector<InitScript>& scripts, GCallback on_world_message) {
  for (const auto& s : scripts) {
    const auto frames = s.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* us =
        s.world.empty()
            ? webkit_user_script_new(s.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr)
            : webkit_user_script_new_for_world(s.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               s.world.c_str(), nullptr, nullptr);
    // The handler is registered before the script is added, so the script finds it when it first
    // runs.
    if (!s.world.empty()) open_world_port(win, s.world, on_world_message);
    webkit_user_content_manager_add_script(win.ucm, us);
    // This keeps the reference from creation; do_set_init_scripts needs the same pointer to remove
    // the script and then releases it.
    win.init_scripts.push_back(us);
  }
}

// Answers asynchronously: the reply and its JavaScript context are kept alive in the sink, and
// TRUE tells WebKit that the answer will come through the reply object. A message that isn't a
// string is delivered as empty text.
gboolean GtkAppImpl::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  GtkAppImpl* app = win->app;
  std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();

  webkit_script_message_reply_ref(reply);
  // Shared because MainThreadRef cannot be copied: copies of the lambda below hold one reference
  // together, and the last to go releases it on the main thread.
  auto reply_ref = std::make_shared<MainThreadRef<WebKitScriptMessageReply>>(reply, unref_reply, app->main_id_);
  JSCContext* ctx = jsc_value_get_context(value);
  // jsc_value_get_context lends the context without a reference, so one is taken here for
  // MainThreadRef to give back.
  g_object_ref(ctx);
  auto ctx_ref = std::make_shared<MainThreadRef<GObject>>(G_OBJECT(ctx), unref_object, app->main_id_);

  // Weak, so a reply still pending does not keep the queue alive; once the queue is gone, posting
  // returns false.
  std::weak_ptr<MainQueue> weak = app->queue_;
  auto main_id = app->main_id_;
  auto sink = std::make_shared<PostingReplySink>(
      [reply_ref, ctx_ref](Reply r) {
        std::string answer = bridge::encode_reply(r);
        JSCValue* v = jsc_value_new_string(JSC_CONTEXT(ctx_ref->ptr), answer.c_str());
        webkit_script_message_reply_return_value(reply_ref->ptr, v);
        g_object_unref(v);
      },
      [weak](std::function<void()> job) {
        auto q = weak.lock();
        return q && q->push(std::move(job));
      },
      [main_id] { return std::this_thread::get_id() == main_id; });
  app->deliver_message(win->label, win->bridge_key, text, std::move(sink));
  return TRUE;
}

// Unlike on_script_message, this answers before it returns, so the reply needs no extra reference.
gboolean GtkAppImpl::on_world_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* port = static_cast<WorldPort*>(data);
  GtkWin* win = port->win;
  WorldMessage message;
  message.world = port->world;
  const gchar* uri = webkit_web_view_get_uri(win->view);
  message.page_url = uri ? uri : "";
  // A null result from WebKit becomes empty text and is parsed as JSON null.
  const std::string body = take_string(jsc_value_to_json(value, 0));
  // The last argument turns parse exceptions off: bad text gives a discarded value, which the next
  // line makes null.
  message.body = nlohmann::json::parse(body.empty() ? "null" : body, nullptr, false);
  if (message.body.is_discarded()) message.body = nullptr;
  JSCContext* ctx = jsc_value_get_context(value);
  // Held across the hook call, because the answer is built in this context afterwards.
  g_object_ref(ctx);
  const std::string label = win->label;
  const nlohmann::json answer = win->app->fire_world_message(label, message);
  // Invalid UTF-8 in the answer is replaced; the default handler would throw, and an exception
  // must not pass through WebKit's C frames.
  JSCValue* v = jsc_value_new_from_json(ctx, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  g_object_unref(ctx);
  return TRUE;
}

void GtkAppImpl::do_eval(std::string_view label, const std::string& script) {
  if (auto* w = find(label)) {
    // The null world name means the page's own world. Without a callback, the script's result and
    // errors are dropped.
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkAppImpl::do_eval_in_world(std::string_view label, const std::string& world, const std::string& script) {
  if (auto* w = find(label)) {
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// Affects documents that start later; a page already loaded keeps what was injected. World ports
// stay open, and open_world_port reuses them for the new scripts.
void GtkAppImpl::do_set_init_scripts(std::string_view label, const std::vector<InitScript>& scripts) {
  auto* w = find(label);
  if (!w) return;
  for (WebKitUserScript* us : w->init_scripts) {
    // Removal goes by pointer, so it comes before the window's own reference is released.
    webkit_user_content_manager_remove_script(w->ucm, us);
    webkit_user_script_unref(us);
  }
  w->init_scripts.clear();
  add_init_scripts(*w, scripts, G_CALLBACK(on_world_message));
}

}  // namespace ql::platform::gtk
