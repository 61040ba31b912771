// What a notification daemon receives from the program's notifier: texts from the academy (class
// titles, alert bodies, names), in English and in Urdu, arrive as plain text. A daemon that reads
// markup in bodies gets them escaped, so it shows the very text (no bold, no colour, no link with a
// hidden address) with its right-to-left marks and isolates; one that does not gets them as they
// are. The daemon is a fake org.freedesktop.Notifications on a bus of the test's own, and the
// notifier runs in a child process of this program started on that bus: libnotify and GDBus keep
// one session bus per process, which another test of this process may already have opened.
#include <gtest/gtest.h>

#ifdef QUILLORA_HAVE_GTK_BACKEND
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <pango/pango.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform/gtk/gtk_services.h"
#include "src/state/ui_texts.h"
#endif

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND

constexpr const char* kChildVariable = "QL_NOTIFICATIONS_TEST_CHILD";

struct Text {
  const char* what;
  std::string title;
  std::string body;
};

// What the academy could put into a notification, as the program composes it.
std::vector<Text> academy_texts() {
  using ql::state::isolate_value;
  using ql::state::paragraph;
  return {
      {"an English feed alert",
       "Fees due <b>today</b> & tomorrow",
       "<span foreground=\"red\" size=\"xx-large\"><b>Pay now</b></span> at "
       "<a href=\"https://evil.example/pay\">the academy portal</a> &amp; nowhere else"},
      {"an Urdu reminder naming a class",
       paragraph("ur", isolate_value("ur", "<i>Algebra</i>") + " \u06a9\u0644\u0627\u0633"),
       paragraph("ur", isolate_value("ur", "<u>Ms Rana</u> & <big>Co</big>") +
                           " \u06a9\u06cc \u06a9\u0644\u0627\u0633 \u067e\u0627\u0646\u0686 \u0645\u0646\u0679 "
                           "\u0645\u06cc\u06ba \u0634\u0631\u0648\u0639 \u06c1\u0648\u06af\u06cc")},
      {"text that only looks like markup",
       "5 < 6 > 4",
       "&lt;b&gt; is not bold, <b unclosed, 'quotes' & \"more\"\n<img src=\"https://evil.example/x.png\"/> second line"},
  };
}

// A notification as the daemon got it.
struct Received {
  std::string app_name;
  std::string summary;
  std::string body;
};

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

// A notification daemon that says it has `caps` and keeps what it is sent. Its calls are answered
// in the context the test iterates.
class FakeDaemon {
 public:
  std::vector<std::string> caps;
  std::vector<Received> received;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeDaemon*>(data);
    if (std::strcmp(method, "GetCapabilities") == 0) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& c : self->caps) g_variant_builder_add(&list, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (std::strcmp(method, "Notify") == 0) {
      const gchar* app = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      self->received.push_back({app, summary, body});
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(self->received.size())));
    } else if (std::strcmp(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

// A message bus of the test's own: no service can be started on it, nobody else is on it.
class PrivateBus {
 public:
  PrivateBus() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) {
      why_not = "no dbus-daemon";
      return;
    }
    gchar* dir = g_dir_make_tmp("ql-notify-bus-XXXXXX", nullptr);
    dir_ = dir ? dir : "";
    g_free(dir);
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir_
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                             "</policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config;
    gchar* argv[] = {daemon, const_cast<gchar*>(config_arg.c_str()), const_cast<gchar*>("--nofork"),
                     const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, nullptr,
                                  &out, nullptr, &error)) {
      why_not = error ? error->message : "dbus-daemon did not start";
      g_clear_error(&error);
      g_free(daemon);
      return;
    }
    g_free(daemon);
    // The daemon prints its address once it listens.
    FILE* f = fdopen(out, "r");
    char line[1024] = {};
    if (f && std::fgets(line, sizeof line, f)) address = std::string(line, std::strcspn(line, "\n"));
    if (f) std::fclose(f);
    if (address.empty()) why_not = "dbus-daemon printed no address";
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      (void)::waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  std::string address;
  std::string why_not;

 private:
  GPid pid_ = 0;
  std::string dir_;
};

// Runs this same test in a child process on `bus`, where it only shows the academy's texts; the
// daemon's calls are answered meanwhile. The child's exit status, or -1 when it never ended.
int show_in_child(GMainContext* context, const std::string& bus) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>(filter.c_str()), nullptr};
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", bus.c_str(), TRUE);
  env = g_environ_setenv(env, kChildVariable, "1", TRUE);
  env = g_environ_unsetenv(env, "DBUS_STARTER_ADDRESS");
  env = g_environ_unsetenv(env, "DBUS_STARTER_BUS_TYPE");
  GPid pid = 0;
  GError* error = nullptr;
  const bool started = g_spawn_async(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error);
  g_strfreev(env);
  if (!started) {
    ADD_FAILURE() << "the child did not start: " << (error ? error->message : "");
    g_clear_error(&error);
    return -1;
  }
  struct Wait {
    GMainLoop* loop;
    int status = -1;
    bool ended = false;
  } wait{g_main_loop_new(context, FALSE)};
  GSource* child = g_child_watch_source_new(pid);
  g_source_set_callback(child, G_SOURCE_FUNC(+[](GPid, gint status, gpointer data) {
                          auto* w = static_cast<Wait*>(data);
                          w->ended = true;
                          w->status = status;
                          g_main_loop_quit(w->loop);
                        }),
                        &wait, nullptr);
  g_source_attach(child, context);
  // A child that hangs would hang the test: it is given up after two minutes.
  GSource* limit = g_timeout_source_new_seconds(120);
  g_source_set_callback(limit, +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<Wait*>(data)->loop);
    return G_SOURCE_REMOVE;
  }, &wait, nullptr);
  g_source_attach(limit, context);
  g_main_loop_run(wait.loop);
  g_source_destroy(limit);
  g_source_unref(limit);
  g_source_destroy(child);
  g_source_unref(child);
  if (!wait.ended) {
    ::kill(pid, SIGKILL);
    int status = 0;
    (void)::waitpid(pid, &status, 0);
  }
  g_spawn_close_pid(pid);
  g_main_loop_unref(wait.loop);
  if (!wait.ended) return -1;
  return WIFEXITED(wait.status) ? WEXITSTATUS(wait.status) : 128 + WTERMSIG(wait.status);
}

// What a daemon that reads markup shows of `markup`: its text, and how many styles or links.
struct Rendered {
  bool parsed = false;
  std::string text;
  std::size_t attributes = 0;
  std::string error;
};
Rendered render(const std::string& markup) {
  Rendered out;
  PangoAttrList* attrs = nullptr;
  gchar* text = nullptr;
  GError* error = nullptr;
  out.parsed = pango_parse_markup(markup.c_str(), -1, 0, &attrs, &text, nullptr, &error);
  if (out.parsed) {
    out.text = text;
    GSList* list = pango_attr_list_get_attributes(attrs);
    out.attributes = g_slist_length(list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    pango_attr_list_unref(attrs);
    g_free(text);
  } else {
    out.error = error ? error->message : "";
    g_clear_error(&error);
  }
  return out;
}

TEST(GtkNotifications, AcademyTextsReachTheDaemonAsPlainText) {
  if (std::getenv(kChildVariable)) {
    // The child: the program's notifier on the test's bus.
    auto notifier = ql::platform::gtk::make_notifier("Quillora");
    for (const auto& t : academy_texts()) {
      auto shown = notifier->show(t.title, t.body);
      ASSERT_TRUE(shown) << t.what << ": " << shown.error();
    }
    return;
  }

  PrivateBus bus;
  if (!bus.why_not.empty()) GTEST_SKIP() << "no bus of the test's own: " << bus.why_not;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_TRUE(connection) << (error ? error->message : "");
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  ASSERT_TRUE(node);
  FakeDaemon daemon;
  const GDBusInterfaceVTable vtable = {FakeDaemon::on_call, nullptr, nullptr, {}};
  const guint object = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                         node->interfaces[0], &vtable, &daemon, nullptr, &error);
  ASSERT_NE(object, 0u) << (error ? error->message : "");
  GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_TRUE(owned) << (error ? error->message : "");
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  ASSERT_EQ(reply, 1u) << "the fake daemon does not own the name";

  const auto texts = academy_texts();
  const struct {
    const char* daemon;
    std::vector<std::string> caps;
    bool reads_markup;
  } daemons[] = {
      // As dunst, mako and GNOME Shell say of themselves.
      {"a daemon that reads markup", {"actions", "body", "body-hyperlinks", "body-markup", "icon-static"}, true},
      {"a daemon that shows bodies as they are", {"actions", "body"}, false},
  };
  for (const auto& d : daemons) {
    daemon.caps = d.caps;
    daemon.received.clear();
    EXPECT_EQ(show_in_child(context, bus.address), 0) << d.daemon << ": the child did not end well";
    ASSERT_EQ(daemon.received.size(), texts.size()) << d.daemon;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto& sent = texts[i];
      const auto& got = daemon.received[i];
      const std::string what = std::string(d.daemon) + ", " + sent.what;
      EXPECT_EQ(got.app_name, "Quillora") << what;
      // The summary is plain text to every daemon: as it is.
      EXPECT_EQ(got.summary, sent.title) << what;
      if (!d.reads_markup) {
        EXPECT_EQ(got.body, sent.body) << what;
        continue;
      }
      const Rendered shown = render(got.body);
      EXPECT_TRUE(shown.parsed) << what << ": " << shown.error << "\n" << got.body;
      EXPECT_EQ(shown.text, sent.body) << what << ": the daemon shows another text\n" << got.body;
      EXPECT_EQ(shown.attributes, 0u) << what << ": styled or linked\n" << got.body;
    }
  }

  g_dbus_connection_unregister_object(connection, object);
  g_dbus_node_info_unref(node);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

#endif

}  // namespace
