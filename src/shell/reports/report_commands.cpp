/*
 * Gathers facts from the shared state, the log and the crash record, builds a problem report from
 * them, and either previews it or writes it to a file in one of the person's folders. The preview
 * and send commands share one gather-and-build path; sending here means saving, and its answer
 * says so with "sent" false. On that path the crash record is removed only once the file is
 * complete, so a failed save loses nothing. Gathering copies the state out under its locks and
 * reads the log files after releasing them.
 */
#include "src/shell/reports/report_commands.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "core/crypto/hex.h"
#include "core/crypto/random.h"
#include "core/sync/fatal.h"
#include "core/text/utf8.h"
#include "core/time/calendar.h"
#include "core/time/rfc3339.h"
#include "src/server/http_client.h"
#include "src/shell/reports/architecture.h"
#include "src/shell/reports/save_folder.h"
#include "src/state/log_writer.h"
#include "src/state/snapshot.h"

namespace ql::shell {

namespace {

// The framework the program runs on, as a report names it.
constexpr std::string_view kShellName = "webkitgtk";
// Caps what a single report_error call can add to the log, however long the message passed in.
constexpr std::size_t kErrorMessageChars = 500;

// A missing path or a file that cannot be opened gives nullopt, so a report can still be built
// without that log. An empty file gives an empty string instead: inserting no characters sets the
// fail state on `out`, not on `in`.
std::optional<std::string> read_whole_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // Calling str() on an rvalue stream lets the buffer be moved out, which spares a second copy of
  // a whole log.
  return std::move(out).str();
}

// Eight random bytes become 16 hex digits. A failing random source goes to ql::fatal, so the
// zero-filled array is not used as an id.
std::string new_report_id() {
  std::array<std::uint8_t, 8> bytes{};
  if (auto r = crypto::random_bytes(bytes); !r) ql::fatal("random source: " + r.error());
  return crypto::to_hex(bytes);
}

// Gives the handlers one return type, Result<Answer>, without spelling it out on each lambda;
// passing nullptr answers JSON null.
Result<Answer> json_answer(nlohmann::json j) { return Answer{std::move(j)}; }

std::string two_digits(unsigned v) {
  char buf[8];
  // The remainder keeps the output at two digits whatever comes in: 7 gives "07" and 123 would
  // give "23".
  std::snprintf(buf, sizeof buf, "%02u", v % 100);
  return buf;
}

}  // namespace

// An empty USER counts as unset; the password database is then asked for the real user id.
std::optional<std::string> current_user_name() {
  if (const char* user = std::getenv("USER"); user && *user) return std::string(user);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no size, hence the fixed fallback.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user id without an entry is not an error for getpwuid_r: it returns 0 and leaves `found`
  // null, so both need checking.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) {
    return std::nullopt;
  }
  // pw_name points into `buf`, so the name has to be copied before the buffer goes.
  return std::string(found->pw_name);
}

report::ReportInputs gather_report_inputs(const ReportContext& ctx, const std::string& note) {
  report::ReportInputs in;
  state::AppState& st = ctx.state;

  // One member at a time, each released before the next.
  const nlohmann::json settings = st.settings.with([](const state::Settings& s) { return state::settings_to_json(s); });
  const state::Install install = st.install.copy();
  // Only these facts leave the lock; the rest of the feed is not copied.
  struct FeedFacts {
    std::vector<std::string> names;
    std::optional<std::string> role;
    std::uint64_t user_id = 0;
  };
  const std::optional<FeedFacts> feed = st.feed_cache.with([](const state::FeedCache& c) -> std::optional<FeedFacts> {
    if (!c.feed) return std::nullopt;
    FeedFacts f;
    f.names.push_back(c.feed->user.display_name);
    f.names.push_back(c.feed->academy.name);
    for (const auto& s : c.feed->sessions) {
      if (s.child) f.names.push_back(s.child->first_name);
      if (s.teacher) f.names.push_back(*s.teacher);
    }
    f.role = c.feed->user.role;
    f.user_id = c.feed->user.id;
    return f;
  });
  in.online = st.net.with([](const state::NetStatus& n) { return n.online; });
  // Without a feed the lookup below runs with id 0 and finds only a device check recorded under 0.
  // The first matching record wins.
  const std::uint64_t user_id = feed ? feed->user_id : 0;
  in.system = st.settings.with([&](const state::Settings& s) -> std::optional<report::ReportSystem> {
    for (const auto& r : s.device_check) {
      if (r.user_id == user_id) return report::ReportSystem{r.sys_cores, r.sys_quality, r.sys_ram_mb};
    }
    return std::nullopt;
  });

  // Nothing is filtered here: empty names, or a teacher repeated over several sessions, are passed
  // on as they are.
  in.names.push_back(install.device_name);
  in.names.push_back(install.academy_name);
  if (feed) in.names.insert(in.names.end(), feed->names.begin(), feed->names.end());
  if (auto user = current_user_name()) in.names.push_back(*user);

  // Id and time are made anew on each call, so a preview and the report saved after it differ in
  // both.
  in.report_id = new_report_id();
  in.created_at = ctx.clock.utc_now();
  in.version = std::string(state::kAppVersion);
  in.shell = std::string(kShellName);
  in.os_name = std::string(state::kPlatformName);
  in.arch = std::string(kArchitecture);
  in.paired = install.paired;
  in.status = install.status;
  if (feed) in.role = feed->role;
  in.settings = settings;
  in.crash = ctx.log.read_last_crash();
  in.note = note;
  // Read without the writer's lock: a line being written right now may be cut or missing.
  in.older_log = read_whole_file(ctx.log.log_file_path(".1"));
  in.current_log = read_whole_file(ctx.log.log_file_path());
  return in;
}

nlohmann::json build_report(const ReportContext& ctx, const std::string& note) {
  return report::build_report(gather_report_inputs(ctx, note));
}

nlohmann::json diagnostics(const ReportContext& ctx) {
  // Copied before the feed cache is locked, so the pairing facts may be slightly older than the
  // four below.
  const state::Install install = ctx.state.install.copy();
  struct Facts {
    std::optional<time::Instant> last_sync;
    std::int64_t offset_ms = 0;
    bool online = false;
    std::size_t offline_files = 0;
  };
  // The feed cache stays locked while the two small members are read, so the four facts belong
  // to one moment.
  const Facts f = ctx.state.feed_cache.with([&](const state::FeedCache& c) {
    Facts out;
    out.last_sync = c.last_sync;
    out.offset_ms = c.offset_ms;
    // This lock and the next are taken inside the feed cache's. Code that holds either must not
    // then wait for the feed cache, or two threads could block each other.
    out.online = ctx.state.net.with([](const state::NetStatus& n) { return n.online; });
    out.offline_files = ctx.state.offline_entries.with([](const auto& e) { return e.size(); });
    return out;
  });
  nlohmann::json j = nlohmann::json::object();
  j["app"] = server::user_agent();
  j["clockOffsetMs"] = f.offset_ms;
  j["lastSync"] = f.last_sync ? nlohmann::json(time::format_rfc3339(*f.last_sync)) : nlohmann::json(nullptr);
  j["offlineFiles"] = f.offline_files;
  j["online"] = f.online;
  j["os"] = std::string(state::kPlatformName) + " " + std::string(kArchitecture);
  j["paired"] = install.paired;
  j["status"] = install.status;
  return j;
}

// A failure to pick a folder is returned unchanged; failures to create or write the file are
// logged with their reason and answered with kSaveFailed.
Result<SavedReport> save_report(const std::optional<std::filesystem::path>& downloads,
                                const std::optional<std::filesystem::path>& documents,
                                const std::optional<std::filesystem::path>& home, const std::string& bytes,
                                time::Instant now, const time::Zone& zone) {
  auto folder = save_folder(downloads, documents, home);
  if (!folder) return std::move(folder).take_error();
  SavedReport saved;
  saved.folder_word = folder->word;
  const time::LocalDateTime local = time::to_local(now, zone);
  char year[8];
  // Fixed widths make the stamps sort by time: 7 March 2031, 09:05 local time gives 203103070905.
  std::snprintf(year, sizeof year, "%04d", local.date.year);
  const std::string stamp = std::string(year) + two_digits(local.date.month) + two_digits(local.date.day) +
                            two_digits(local.hour) + two_digits(local.minute);
  // A second report in the same minute is a file of its own: nothing the person saved is replaced.
  auto file = create_new_file(folder->path, report::report_file_name(stamp), 0644);
  if (!file) {
    state::log_line("warn", "report", "report not saved: " + file.error());
    return err(std::string(kSaveFailed));
  }
  saved.path = file->path;
  std::size_t done = 0;
  int write_errno = 0;
  // write may accept only part of the data: if 4096 of 10000 bytes go out, the next turn starts at
  // offset 4096. Empty input skips the loop and leaves an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(file->fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in; carrying on instead could loop forever.
      write_errno = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close. An earlier write error is kept, as it
  // is the first cause.
  if (::close(file->fd) != 0 && write_errno == 0) write_errno = errno;
  if (write_errno != 0) {
    state::log_line("warn", "report", "report not saved: " + std::string(std::strerror(write_errno)));
    std::error_code ec;
    // A cut-off report must not stay behind looking complete. The error code overload keeps a
    // failed removal from throwing.
    std::filesystem::remove(saved.path, ec);
    return err(std::string(kSaveFailed));
  }
  return saved;
}

void remove_last_crash(const state::LogWriter& log) {
  auto path = log.last_crash_path();
  if (!path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

void install_report_commands(Dispatcher& dispatcher, const ReportContext& ctx) {
  // The handlers run after this function returns, so each captures its own copy. The state behind
  // the context is still shared and must outlive the dispatcher.
  const ReportContext c = ctx;
  dispatcher.register_command("report_preview", guarded([c](CommandCall& call) {
                                const nlohmann::json report = build_report(c, call.args.opt_text("note").value_or(""));
                                nlohmann::json answer = nlohmann::json::object();
                                // Measured on the compact form, while report_send writes the
                                // pretty one, so this is not the size of the saved file.
                                answer["bytes"] = report::report_compact(report).size();
                                answer["endpoint"] = false;
                                answer["report"] = report;
                                return json_answer(std::move(answer));
                              }));
  dispatcher.register_command("report_send", guarded([c](CommandCall& call) -> Result<Answer> {
                                const std::string bytes =
                                    report::write_report_pretty(build_report(c, call.args.opt_text("note").value_or("")));
                                platform::App& app = call.app;
                                // The folder lookup and the reveal belong to the main thread.
                                auto folders = app.call_sync([&app] {
                                  platform::Folders& f = app.folders();
                                  return std::tuple(f.downloads_dir(), f.documents_dir(), f.home_dir());
                                });
                                if (!folders) return err("the application is shutting down");
                                // The order must match the tuple above: the three parameters have
                                // the same type, so a swap would still compile.
                                auto saved = save_report(std::get<0>(*folders), std::get<1>(*folders), std::get<2>(*folders),
                                                         bytes, c.clock.utc_now(), c.clock.local_zone());
                                if (!saved) return std::move(saved).take_error();
                                // Only the folder word is logged: a full path can contain the
                                // user's name, and the log goes into later reports.
                                c.log.log_line("info", "report", "report saved to " + saved->folder_word);
                                remove_last_crash(c.log);
                                // The posted task may run after this handler has returned, so it
                                // takes the path by value. A failed reveal is ignored because the
                                // report is already saved.
                                const std::filesystem::path absolute = std::filesystem::absolute(saved->path);
                                (void)app.post([&app, absolute] { (void)app.opener().reveal(absolute); });
                                nlohmann::json answer = nlohmann::json::object();
                                answer["folder"] = saved->folder_word;
                                const std::string path_text = absolute.string();
                                // The JSON library throws when it serialises invalid UTF-8, and a
                                // Linux path may hold any bytes; "folder" still tells where the
                                // file went.
                                answer["saved"] = text::is_valid_utf8(path_text) ? nlohmann::json(path_text)
                                                                                 : nlohmann::json(nullptr);
                                answer["sent"] = false;
                                return json_answer(std::move(answer));
                              }));
  dispatcher.register_command("report_dismiss", guarded([c](CommandCall&) {
                                remove_last_crash(c.log);
                                return json_answer(nullptr);
                              }));
  dispatcher.register_command("report_error", guarded([c](CommandCall& call) {
                                const std::string message = call.args.text("message");
                                c.log.log_line("error", "ui", text::take_chars(message, kErrorMessageChars));
                                return json_answer(nullptr);
                              }));
  dispatcher.register_command("diagnostics", guarded([c](CommandCall&) { return json_answer(diagnostics(c)); }));
  dispatcher.register_command("log_open_folder", guarded([c](CommandCall& call) -> Result<Answer> {
                                auto current = c.log.log_file_path();
                                if (!current) return err("no_log");
                                // Showing the log file selected opens its folder in the file
                                // manager; without that service the folder itself is opened.
                                if (auto shown = call.app.opener().reveal(*current); !shown) {
                                  // Unlike in report_send, showing the file is the whole task
                                  // here, so its failure is the answer.
                                  return err(shown.error());
                                }
                                return json_answer(nullptr);
                              }));
}

}  // namespace ql::shell
