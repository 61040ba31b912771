// GTK 3 + WebKitGTK 4.1 backend: the application, its loop and single instance, the web context
// every window's view shares, and the page processes' ends. Each other concern has its own
// gtk_*.cpp file around gtk_app_impl.h.
#include "src/platform/gtk/gtk_app_impl.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/platform/gtk/gtk_run.h"
#include "src/platform/restart.h"

namespace ql::platform::gtk {

GtkAppImpl::GtkAppImpl(RunConfig config, GApplicationFlags flags, std::unique_ptr<FallbackInstance> fallback)
    : config_(std::move(config)), main_id_(std::this_thread::get_id()), fallback_(std::move(fallback)) {
  // Posted jobs run from an idle source on the default context, in posting order. The source is
  // attached (never run inline), so a post from the main thread also waits for the loop.
  auto weak = std::make_shared<std::weak_ptr<MainQueue>>();
  queue_ = std::make_shared<MainQueue>([weak]() {
    auto* holder = new std::weak_ptr<MainQueue>(*weak);
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer data) -> gboolean {
          if (auto q = static_cast<std::weak_ptr<MainQueue>*>(data)->lock()) q->drain();
          return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::weak_ptr<MainQueue>*>(data); });
    g_source_attach(src, g_main_context_default());
    g_source_unref(src);
  });
  *weak = queue_;
  set_command_handler(config_.command_handler);
  set_command_access(config_.command_access);
  services_ = make_services(config_.app_id, [this](const std::string& id) { fire_menu_event(id); },
                            [this] { fire_tray_activate(); });
  gapp_ = gtk_application_new(config_.app_id.c_str(), flags);
  g_signal_connect(gapp_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), this);
}

GtkAppImpl::~GtkAppImpl() {
  *self_ref_ = nullptr;
  queue_->close();
  // No spare is started again while the windows close.
  spare_.keep(std::nullopt);
  // Windows first: their signal handlers point at this object.
  while (!windows_.empty()) {
    GtkWidget* w = windows_.begin()->second->window;
    gtk_widget_destroy(w);  // on_destroy erases the entry
  }
  services_ = Services{};
  for (auto& [host, filter] : top_rules_) {
    if (filter) webkit_user_content_filter_unref(filter);
  }
  if (rule_store_) g_object_unref(rule_store_);
  if (context_) g_object_unref(context_);
  if (gapp_) g_object_unref(gapp_);
}

int GtkAppImpl::run_loop() {
  std::vector<char*> argv;
  std::vector<std::string> args = config_.args;
  if (args.empty()) args.push_back("quillora");
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(args.size()), argv.data());
  queue_->close();  // the loop is gone: waiting call_syncs return, later posts fail
  if (config_.loop_ended) config_.loop_ended();
  if (quit_requested_) return exit_code_;
  return status;
}

void GtkAppImpl::quit(int code) {
  auto stop = [this, code] {
    if (!quit_requested_) {
      quit_requested_ = true;
      exit_code_ = code;
    }
    g_application_quit(G_APPLICATION(gapp_));
  };
  if (is_main_thread()) {
    stop();
  } else if (!post(stop)) {
    // The loop is already ending; nothing left to stop.
  }
}

void GtkAppImpl::ensure_context() {
  if (context_) return;
  // Pages keep their storage and cookies between runs (the academy's sign-in lives there), in the
  // program's own folders rather than WebKit's defaults named after the process.
  std::string data = std::string(g_get_user_data_dir()) + "/" + config_.app_id + "/webkit";
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_.app_id + "/webkit";
  // The sign-in cookie is as private as the rest of the program's data.
  prepare_web_storage(data, cache, data + "/cookies.sqlite");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), on_scheme_request, this,
                                         nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
  for (const auto& trusted : config_.trusted_certificates) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_pem(trusted.pem.c_str(), -1, &error);
    if (!cert) {
      g_clear_error(&error);
      continue;
    }
    webkit_web_context_allow_tls_certificate_for_host(context_, cert, trusted.host.c_str());
    g_object_unref(cert);
  }
}

void GtkAppImpl::on_startup(GApplication*, gpointer self) {
  auto* app = static_cast<GtkAppImpl*>(self);
  app->ensure_context();
  app->listen_fallback();
}

int GtkAppImpl::on_command_line(GApplication* gapp, GApplicationCommandLine* cl, gpointer self) {
  auto* app = static_cast<GtkAppImpl*>(self);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cl, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cl);
  if (g_application_command_line_get_is_remote(cl)) {
    app->fire_second_instance(std::move(args), cwd ? cwd : "");
    return 0;  // the second process ends with this code
  }
  if (app->setup_done_) return 0;
  app->setup_done_ = true;
  // A tray program lives without windows: only quit() ends it.
  g_application_hold(gapp);
  if (app->config_.setup) {
    Result<void> r = err("setup hook threw");
    try {
      r = app->config_.setup(*app);
    } catch (...) {
    }
    if (!r) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", r.error().c_str());
      app->quit(1);
    }
  }
  return 0;
}

void GtkAppImpl::do_keep_page_process_ready(const std::optional<std::string>& page) { spare_.keep(page); }

void GtkAppImpl::page_process_gone(std::uint64_t serial, const PageProcessGone& gone) {
  // By serial: the window may have been given another label since.
  GtkWin* win = find_serial(serial);
  if (!win) return;
  const std::string label = win->label;
  fire_page_process_gone(label, gone);
}

// Before the program is started again in this process: give up the bus name at once (the
// application's own release may still be on its way) and wait until the bus has seen it, so
// the new start becomes the primary instance instead of handing over to this one.
static void release_instance_name(const std::string& app_id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  auto call = [&](const char* method) -> std::optional<bool> {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", method, g_variant_new("(s)", app_id.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return std::nullopt;
    std::optional<bool> out;
    if (g_variant_is_of_type(r, G_VARIANT_TYPE("(b)"))) {
      gboolean b = FALSE;
      g_variant_get(r, "(b)", &b);
      out = b != FALSE;
    }
    g_variant_unref(r);
    return out;
  };
  (void)call("ReleaseName");
  for (int i = 0; i < 60; ++i) {
    auto owned = call("NameHasOwner");
    if (!owned || !*owned) break;
    g_usleep(50 * 1000);
  }
  g_object_unref(bus);
}

int run(RunConfig config) {
  // Ring windows are placed and kept above, which Wayland does not let a client do.
  gdk_set_allowed_backends("x11");

  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  std::unique_ptr<FallbackInstance> fallback;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    g_object_unref(bus);
  } else {
    g_clear_error(&error);
    // No session bus: one instance per user through a lock file, hand-over through a socket.
    auto dir = private_runtime_dir();
    if (!dir) {
      std::fprintf(stderr, "no private runtime folder: %s\n", dir.error().c_str());
      return 1;
    }
    fallback = std::make_unique<FallbackInstance>();
    auto base = *dir / ("instance-" + config.app_id);
    fallback->socket_path = base.string() + ".sock";
    auto lock_path = base.string() + ".lock";
    fallback->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fallback->lock_fd < 0) {
      std::fprintf(stderr, "cannot open %s: %s\n", lock_path.c_str(), std::strerror(errno));
      return 1;
    }
    if (::flock(fallback->lock_fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        std::fprintf(stderr, "cannot lock %s: %s\n", lock_path.c_str(), std::strerror(errno));
        return 1;
      }
      auto path = fallback->socket_path;
      fallback.reset();
      return hand_over(path, config.args.empty() ? std::vector<std::string>{"quillora"} : config.args);
    }
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  const std::string app_id = config.app_id;
  int code = 0;
  {
    GtkAppImpl app(std::move(config), flags, std::move(fallback));
    code = app.run_loop();
  }
  if (code == kRestartExitCode) release_instance_name(app_id);
  return code;
}

}  // namespace ql::platform::gtk
