#include "src/shell/app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "core/links/links.h"
#include "core/report/log_folder.h"
#include "core/sync/fatal.h"
#include "src/platform/bridge.h"
#include "src/platform/own_executable.h"
#include "src/platform/thread_name.h"
#include "src/server/poller.h"
#include "src/server/scheduler.h"
#include "src/server/url_scheme.h"
#include "src/shell/config/app_config.h"
#include "src/shell/navigation/capture_protection.h"
#include "src/shell/app/command_line.h"
#include "src/shell/app/ending_signals.h"
#include "src/shell/commands/inline_commands.h"
#include "src/shell/navigation/remote_scripts.h"
#include "src/shell/navigation/page_stopped.h"
#include "src/shell/ring/ring_commands.h"
#include "src/shell/ring/ring_watch.h"
#include "src/platform/restart.h"
#include "src/shell/reports/architecture.h"
#include "src/shell/reports/report_commands.h"
#include "src/shell/offline/offline_store.h"
#include "src/shell/commands/offline_commands.h"
#include "src/shell/commands/server_commands.h"
#include "src/shell/commands/small_commands.h"
#include "src/shell/tray/tray.h"
#include "src/shell/update/update_launch.h"
#include "src/state/credentials.h"
#include "src/state/feed_cache_file.h"
#include "src/state/folders.h"
#include "src/state/history_files.h"
#include "src/state/install.h"
#include "src/state/kept_moments.h"
#include "src/state/log_writer.h"
#include "src/state/offline_index.h"
#include "src/state/secret_service.h"
#include "src/state/settings.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"

namespace ql::shell {
namespace {

void install_crash_hook() {
  // Every later failure, on any thread, passes through here: the log line and the crash record
  // (written only once the setup hook has fixed the log folder), then the message on standard
  // error as before.
  state::install_log_panic_hook(std::string(state::kAppVersion), [](std::string_view message,
                                                                    std::string_view location) {
    std::fprintf(stderr, "panic at %.*s: %.*s\n", static_cast<int>(location.size()), location.data(),
                 static_cast<int>(message.size()), message.data());
  });
  ql::install_terminate_handler();
}

// Exactly "--hidden" among the arguments after the program's name.
bool has_hidden_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kHiddenFlag) return true;
  }
  return false;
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

Result<void> register_desktop_entries() {
  const auto exe = platform::launch_program();
  if (!exe) return err(exe.error());
  return server::register_url_scheme_for_user(*exe, tray_icon_png());
}

Shell::Shell(std::size_t task_workers)
    : tasks_(task_workers), dispatcher_(tasks_, managed_), register_scheme_(register_desktop_entries) {}

Shell::~Shell() {
  stop_background();
  // Tasks may still be answering through the dispatcher; let them end first.
  tasks_.shutdown();
}

bool Shell::keep_in_tray() const {
  if (keep_in_tray_) return keep_in_tray_();
  auto state = app_state();
  return !state || state->settings.with([](const state::Settings& s) { return s.keep_in_tray; });
}

void Shell::stop_background() {
  poller_.request_stop();
  scheduler_.request_stop();
  update_loop_.request_stop();
  if (poller_.joinable()) poller_.join();
  if (scheduler_.joinable()) scheduler_.join();
  if (update_loop_.joinable()) update_loop_.join();
  // A download still being stored reports to the application and the state: it ends while
  // they exist.
  download_threads_.join_all();
}

void Shell::remove_temp_files_at_end() {
  if (private_runtime_) remove_temp_folders(*private_runtime_);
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
  rc.secrets = std::make_shared<state::SecretServiceStore>();
  // A failed setup step ends start-up through the crash hook, like every other fatal error: a
  // log line and last-crash.json (once the log folder is known), then the message on standard error.
  rc.setup = [this, args = std::move(args)](platform::App& app) -> Result<void> {
    Result<void> r = setup_app(app, args);
    if (!r) ql::fatal("error encountered during setup hook: " + r.error());
    return r;
  };
  return rc;
}

Result<void> Shell::setup_app(platform::App& app, const std::vector<std::string>& args) {
  // The hooks need the application itself, which exists from here on; nothing else has run.
  dispatcher_.attach(app);
  app.on_window_event([this, &app](const std::string& label, platform::WindowEvent& event) {
    if (event.kind == platform::WindowEventKind::CloseRequested) {
      if (auto ring = managed_.get<RingRuntime>()) ring_window_close_requested(ring->state, *ring->effects, label);
    }
    on_window_event(app, *this, label, event);
  });
  app.on_second_instance(
      [this](std::vector<std::string> second_args, std::string cwd) { hand_over(std::move(second_args), std::move(cwd)); });

  // The texts the native side shows come from the interface's own tables.
  if (auto module = context().assets.get("/js/i18n.js")) {
    state::set_ui_texts(std::make_shared<const state::UiTexts>(state::UiTexts::from_module(*module)));
  }

  // Folders. Without any place for the data folder the program cannot keep a pairing.
  auto data_dir = state::resolve_data_dir(app.folders());
  if (!data_dir) return err(data_dir.error());
  const std::filesystem::path log_dir = state::resolve_log_dir(app.folders(), *data_dir);
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  (void)report::set_log_folder(log_dir);
  state::log_line("info", "app",
                  "start " + std::string(state::kAppVersion) + " " + std::string(state::kPlatformName) + " " +
                      std::string(kArchitecture));
  if (auto note = launch_note()) {
    state::log_line("warn", "update", *note + "; " + std::string(state::kAppVersion) + " started in its place");
  }

  auto client = server::HttpClient::create(http_options_);
  if (!client) ql::fatal("http client: " + client.error());
  std::filesystem::create_directories(*data_dir, ec);

  // The files; each falls back to its default when missing or unreadable.
  auto state = std::make_shared<state::AppState>(*data_dir, std::move(client).value());
  state->settings.exchange(state::normalize_settings(state::load_settings_file(*data_dir)));
  state::set_ui_lang(state->settings.with([](const state::Settings& s) { return s.lang; }));
  state->install.exchange(state::load_install(*data_dir).install);
  state->feed_cache.exchange(state::load_feed_cache(*data_dir));
  state->scheduler.exchange(state::load_scheduler_state(*data_dir));
  state->kept_moments.exchange(state::load_kept_moments(*data_dir, clock_->utc_now()));
  state->history.exchange(state::load_history(*data_dir));
  if (auto listed = state::read_index_if_readable(*data_dir)) {
    remove_unlisted_containers(*data_dir, *listed);
    state->offline_entries.exchange(std::move(*listed));
  }
  if (auto read = state::load_device_token(*state, app.secrets());
      read && read->outcome == state::StoredToken::Outcome::StoreFailed) {
    // Stays paired on disk; the poller asks the store again later.
    state::log_line("warn", "app", "credential store unavailable: " + read->error);
  }
  managed_.manage(state);

  services_ = std::make_unique<AppShellServices>(app, *state, *managed_.get<Updates>(), *clock_);
  pairing_.state = state.get();
  pairing_.shell = services_.get();
  pairing_.spawn = [this](std::function<void()> task) { return tasks_.spawn(std::move(task)); };
  if (!navigation_.policy) navigation_.policy = &policy::load_policy();
  navigation_.app = &app;
  navigation_.state = state.get();
  navigation_.shell = services_.get();
  navigation_.pairing = pairing_;
  navigation_.remote_init_scripts = remote_init_scripts(build_remote_init_scripts(state::ui_lang()));
  // A language change: the tray's menu, and the bar of the academy's pages from their next load.
  services_->set_language_hook([this, &app] {
    rebuild_tray_menu(app, managed_);
    auto scripts = remote_init_scripts(build_remote_init_scripts(state::ui_lang()));
    if (scripts == navigation_.remote_init_scripts) return;
    navigation_.remote_init_scripts = std::move(scripts);
    app.set_init_scripts(kMainWindow, navigation_.remote_init_scripts);
  });
  install_navigation_hooks(app, navigation_);
  // A page's web process can end at any moment: the window is given a page again, a ring card
  // shown again or ended, never left blank.
  app.on_page_process_gone([this, stopped = std::make_shared<StoppedPages>()](const std::string& label,
                                                                              const platform::PageProcessGone& gone) {
    if (auto watch = managed_.get<RingWatch>()) watch->page_process_gone(label);
    stopped->gone(navigation_, label, gone.url);
  });
  register_server_commands(dispatcher_, *state, *services_, executor_);
  register_pairing_commands(dispatcher_, pairing_);
  install_inline_commands(dispatcher_, *state, *services_, context().assets);
  install_small_commands(dispatcher_, *state, *services_);
  install_ring_commands(dispatcher_, managed_, app, *state, *services_, executor_, *clock_);
  install_report_commands(dispatcher_, {*state, state::process_log(), *clock_});
  update_flow_ = make_update_flow(app, *state, *data_dir);
  install_update_commands(dispatcher_, update_flow_);
  services_->set_start_update([this] { (void)tasks_.spawn([flow = update_flow_] { (void)run_update(flow); }); });
  install_offline_commands(dispatcher_, app, *state, *services_, download_threads_, navigation_);

  if (auto runtime = app.folders().runtime_dir()) {
    private_runtime_ = *runtime;
    remove_temp_folders(*runtime);
  }
  // Writing the desktop entries runs xdg-mime; nothing at start-up waits for it.
  if (register_scheme_) (void)tasks_.spawn([registrar = register_scheme_] { (void)registrar(); });
  // An entry written by an earlier version names the program it was written from: it is written
  // again so that start at login starts what this start was launched as.
  if (auto on = app.autostart().is_enabled(); on && *on) (void)app.autostart().set_enabled(true);

  const bool hidden = has_hidden_flag(args);
  if (auto tray = install_tray(app, managed_, *state, *services_, state::kAppVersion); !tray) return tray;
  if (auto tray = managed_.get<TrayRuntime>()) tray->install_update = [flow = update_flow_] { return install_update(flow); };
  if (!app.tray().is_shown()) {
    state::log_line("warn", "app", "no tray host: the tray icon is not shown, and closing the main window ends the program");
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
  // Pages of no other host load in the top frame: the engine keeps them out before they are asked for.
  if (top_documents_rule_) main.top_documents_from = navigation_.policy->app_host;
  main.init_scripts = navigation_.remote_init_scripts;
  auto created = app.create_window(std::move(main));
  if (!created) return err(created.error());
  customize_webview(app, kMainWindow);
  if (auto address = app.current_url(kMainWindow)) {
    if (auto parsed = url::parse(*address)) state->ui_base_url.exchange(std::move(parsed).value());
  }
  protect_window(app, *state, kMainWindow);
  // Hidden means waiting in the tray; without a tray host nothing could bring the window back.
  if (!hidden || !app.tray().is_shown()) app.show(kMainWindow);

  // A link on the command line (the desktop entry's %u) is handled once the window exists.
  if (auto link = server::find_app_link(args)) server::handle_app_link(pairing_, *link);
  open_hand_overs();

  auto poller = std::make_shared<server::FeedPoller>(*state, *services_, state::process_log());
  poller_ = server::start_feed_poller(std::move(poller));
  scheduler_ = server::run_scheduler(*state, *services_, executor_);
  if (update_flow_.updates->state.with([](const UpdateStatus& u) { return u.status != kUpdatesOff; })) {
    update_loop_ = std::jthread([flow = update_flow_](std::stop_token stop) {
      platform::name_this_thread("ql-updates");
      run_update_loop(flow, std::move(stop));
    });
  }
  // Runs once the loop handles events, the main window shown (or waiting in the tray): from then
  // on this version counts as one that starts.
  (void)app.post([] { tell_launcher(kShownSignal); });
  return {};
}

void Shell::hand_over(std::vector<std::string> args, std::string cwd) {
  const bool ready = start_hand_overs_.with([&](StartHandOvers& s) {
    if (s.ready) return true;
    if (s.kept.size() == kMaxKeptHandOvers) s.kept.erase(s.kept.begin());
    s.kept.push_back({std::move(args), std::move(cwd)});
    return false;
  });
  if (ready) server::on_second_instance(pairing_, args, cwd);
}

void Shell::open_hand_overs() {
  std::vector<HandOver> kept = start_hand_overs_.with([](StartHandOvers& s) {
    s.ready = true;
    return std::exchange(s.kept, {});
  });
  for (const HandOver& h : kept) server::on_second_instance(pairing_, h.args, h.cwd);
}

void on_window_event(platform::App& app, const Shell& shell, const std::string& label, platform::WindowEvent& event) {
  if (label != kMainWindow) return;
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // Hidden in a tray nobody shows, the window could not be brought back: without a tray host
  // closing ends the program as if keep-in-tray were off.
  if (!shell.keep_in_tray() || !app.tray().is_shown()) {
    app.quit(0);
    return;
  }
  // The window and its page stay alive in the tray.
  event.prevent_close();
  app.hide(kMainWindow);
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

void run(std::vector<std::string> args, const Backend& backend, const Configure& configure) {
  {
    const AppConfig config = make_app_config();
    if (auto answer = command_line_answer(args, config.product_name, config.version)) {
      std::fputs(answer->text.c_str(), stdout);
      std::fflush(stdout);
      std::_Exit(answer->exit_code);
    }
  }
  // Before anything else: a newer installed version takes over this start.
  start_newest_installed_version(args);
  install_crash_hook();
  log_ending_signals();
  // The backend supplies the facilities in this order: single instance (hand-over to
  // on_second_instance), the quillora: deep-link scheme, start at login ("--hidden"),
  // notifications, the opener and the updater's configuration.
  Shell shell;
  shell.register_records();
  // The hooks are bound to the shell in run_config; the context they read is set just before.
  shell.set_context(build_context_on_builder_thread());
  if (configure) configure(shell);
  const int code = backend(shell.run_config(std::move(args)));
  // Ending with 0 before any window: the arguments went to the instance already running.
  if (code == 0) tell_launcher(kHandedOverSignal);
  state::log_line("info", "app", code == platform::kRestartExitCode ? "quitting to restart" : "quitting (code " + std::to_string(code) + ")");
  shell.remove_temp_files_at_end();
  if (code == platform::kRestartExitCode && shell.restart_program()) restart_into(*shell.restart_program());
  // The loop is over and the application is gone: end the process here, without waiting for
  // tasks that might still be talking to it.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ql::shell
