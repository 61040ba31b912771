#include "src/shell/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "core/sync/fatal.h"
#include "src/platform/bridge.h"

namespace ql::shell {
namespace {

void install_crash_hook() {
  // Every later failure, on any thread, passes through here. The message goes to standard
  // error as before; the crash record and its log line join this hook once the log folder
  // exists (the setup hook fixes it), so nothing is written before that.
  ql::set_crash_hook([](std::string_view message, std::string_view location) {
    std::fprintf(stderr, "panic at %.*s: %.*s\n", static_cast<int>(location.size()), location.data(),
                 static_cast<int>(message.size()), message.data());
  });
  ql::install_terminate_handler();
}

struct BuilderJob {
  std::optional<AppContext> context;
  std::string failure;
};

void* builder_main(void* arg) {
  auto* job = static_cast<BuilderJob*>(arg);
  try {
    job->context.emplace(build_context_entry(make_asset_table({platform::bridge::bridge_script()})));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

Shell::Shell(std::size_t task_workers) : tasks_(task_workers), dispatcher_(tasks_, managed_) {}

Shell::~Shell() {
  // Tasks may still be answering through the dispatcher; let them end first.
  tasks_.shutdown();
}

void Shell::register_records() {
  managed_.manage(std::make_shared<TrayItems>());
  managed_.manage(std::make_shared<Updates>());
}

platform::RunConfig Shell::run_config(std::vector<std::string> args) {
  platform::RunConfig rc;
  rc.app_id = context().config.identifier;
  rc.args = args;
  rc.command_handler = [this](platform::Invocation call) { return dispatcher_.handle_invoke(std::move(call)); };
  rc.command_access = [this](std::string_view label, std::string_view command) {
    return context().access.allows(label, command);
  };
  rc.asset_server = [this](std::string_view path) {
    return serve_asset(context().assets, context().config, path);
  };
  // The backend reports a failed setup as "Failed to setup app: error encountered during setup
  // hook: <error>" and ends start-up.
  rc.setup = [this, args = std::move(args)](platform::App& app) { return setup_app(app, args); };
  return rc;
}

Result<void> Shell::setup_app(platform::App& app, const std::vector<std::string>& args) {
  // The hooks need the application itself, which exists from here on; nothing else has run.
  dispatcher_.attach(app);
  app.on_window_event([this, &app](const std::string& label, platform::WindowEvent& event) {
    on_window_event(app, *this, label, event);
  });
  app.on_second_instance([&app](std::vector<std::string> second_args, std::string cwd) {
    on_second_instance(app, second_args, cwd);
  });

  bool hidden = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kHiddenFlag) hidden = true;
  }

  platform::WindowSpec main;
  main.label = std::string(kMainWindow);
  main.url = std::string(kMainPageUrl);
  main.title = context().config.product_name;
  main.width = 1320;
  main.height = 860;
  main.min_width = 1024;
  main.min_height = 660;
  main.center = true;
  main.visible = false;
  auto created = app.create_window(std::move(main));
  if (!created) return err(created.error());
  if (!hidden) app.show(kMainWindow);
  return {};
}

void on_window_event(platform::App& app, const Shell& shell, const std::string& label, platform::WindowEvent& event) {
  if (label != kMainWindow) return;
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  if (!shell.keep_in_tray()) {
    app.quit(0);
    return;
  }
  // The window and its page stay alive in the tray.
  event.prevent_close();
  app.hide(kMainWindow);
}

void on_second_instance(platform::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  // A second launch brings the running instance forward.
  app.focus(kMainWindow);
}

AppContext build_context_on_builder_thread() {
  BuilderJob job;
  pthread_attr_t attr;
  pthread_t thread{};
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kBuilderStackBytes) == 0 &&
              pthread_create(&thread, &attr, builder_main, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) ql::fatal("unable to create thread with 8MiB stack");
#if defined(__GLIBC__)
  pthread_setname_np(thread, "gen-context");
#endif
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

void run(std::vector<std::string> args, const Backend& backend) {
  install_crash_hook();
  // The backend supplies the facilities in this order: single instance (hand-over to
  // on_second_instance), the quillora: deep-link scheme, start at login ("--hidden"),
  // notifications, the opener and the updater's configuration.
  Shell shell;
  shell.register_records();
  // The hooks are bound to the shell in run_config; the context they read is set just before.
  shell.set_context(build_context_on_builder_thread());
  const int code = backend(shell.run_config(std::move(args)));
  // The loop is over and the application is gone: end the process here, without waiting for
  // tasks that might still be talking to it.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ql::shell
