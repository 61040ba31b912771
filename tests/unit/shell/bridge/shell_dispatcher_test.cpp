// The command dispatcher end to end on the headless backend: argument kinds for every command,
// the origin guard, replies from tasks and from throwing bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "src/shell/bridge/command_args.h"
#include "src/shell/bridge/command_table.h"
#include "src/shell/bridge/dispatcher.h"
#include "unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

using nlohmann::json;
using platform::Reply;
using testing::ShellFixture;

// The two ring commands are called from the window labelled "ring" and the others from "main". The
// echo test also compares the label a body received with this answer, so a new ring command has to
// be added here.
std::string window_for(std::string_view command) {
  return command == "ring_action" || command == "ring_payload" ? "ring" : "main";
}

// Gives one value per kind that decodes. The optional kinds get a real value instead of null, so
// the echo can be compared with the whole argument object. The 7 is built as a signed JSON
// integer; nlohmann compares integers by value, so an unsigned echo still equals it.
json valid_value(ArgKind k) {
  switch (k) {
    case ArgKind::Text: return "x";
    case ArgKind::OptText: return "o";
    case ArgKind::Bool: return true;
    case ArgKind::OptBool: return false;
    case ArgKind::OptU64: return 7;
    case ArgKind::SettingsRecord: return json::object();
  }
  // The switch has no default, so compiler warnings can point at a kind added later. Until it gets
  // a case, such a kind ends here as null.
  return nullptr;
}

// Each value has a JSON type the kind must refuse instead of converting: "yes" is not taken for
// true, and "7" is not read as the number 7.
json wrong_value(ArgKind k) {
  switch (k) {
    case ArgKind::Text:
    case ArgKind::OptText: return true;
    case ArgKind::Bool:
    case ArgKind::OptBool: return "yes";
    case ArgKind::OptU64: return "7";
    case ArgKind::SettingsRecord: return "x";
  }
  return nullptr;
}

// Kinds for which a missing key and an explicit null both decode to an empty optional. A settings
// record is not among them, so leaving it out is an error.
bool optional_kind(ArgKind k) { return k == ArgKind::OptText || k == ArgKind::OptBool || k == ArgKind::OptU64; }

// Starting from an object, not from null, matters for commands without arguments: they send {} and
// are expected to echo {}.
json valid_args(const CommandSpec& desc) {
  json a = json::object();
  for (const auto& arg : desc.args) a[std::string(arg.key)] = valid_value(arg.kind);
  return a;
}

// Answers what it decoded, in the row's order, null for an absent optional.
CommandBody echo_body(const CommandSpec& desc) {
  // The body holds a reference to the row, not a copy, so the row must live as long as the
  // registration. Rows of the command table are passed here, never a local CommandSpec.
  return [&desc](CommandCall& call) -> Result<Answer> {
    json out = json::object();
    for (const auto& a : desc.args) {
      const std::string key(a.key);
      switch (a.kind) {
        case ArgKind::Text: out[key] = call.args.text(key); break;
        case ArgKind::OptText: {
          auto v = call.args.opt_text(key);
          // json() is null, so a missing key and an explicit null look the same in the echo. Both
          // arms of the conditional must be json, hence the wrapping of the value.
          out[key] = v ? json(*v) : json();
          break;
        }
        case ArgKind::Bool: out[key] = call.args.flag(key); break;
        case ArgKind::OptBool: {
          auto v = call.args.opt_flag(key);
          out[key] = v ? json(*v) : json();
          break;
        }
        case ArgKind::OptU64: {
          auto v = call.args.number(key);
          out[key] = v ? json(*v) : json();
          break;
        }
        case ArgKind::SettingsRecord: out[key] = call.args.record(key); break;
      }
    }
    // The window label goes back beside the arguments, so a test can see which window the body was
    // told about.
    return Answer{json{{"echo", out}, {"window", call.window_label}}};
  };
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The fixture has already tried to start the shell when this runs, so a failed start ends the
  // test here. The ring window is added because the ring commands are called from it and need it
  // to exist.
  void SetUp() override {
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    ASSERT_TRUE(f.app->create_window(testing::window_desc("ring", "ql-app://localhost/ring.html")).ok());
  }
  // Replaces the bodies installed at start-up, so calls show only decoding and guarding, without
  // real effects. ASSERT_TRUE leaves just this helper: after a failed registration the calling
  // test still goes on.
  void echo_all() {
    for (const auto& desc : command_table()) ASSERT_TRUE(f.shell->dispatcher().register_command(desc.name, echo_body(desc)));
  }
  // Sends the command from its own window and waits for the answer. A missing reply is recorded as
  // a failure, and a default Reply is returned so that the caller's checks don't read an empty
  // optional.
  Reply call(const CommandSpec& desc, json args) {
    auto r = f.call(window_for(desc.name), std::string(desc.name), std::move(args));
    EXPECT_TRUE(r.has_value()) << desc.name << " got no reply";
    return r.value_or(Reply{});
  }
  ShellFixture f;
};

// Builds the start that argument errors share. With a reason cut short, such as "invalid type: ",
// the result serves as a prefix: rfind(prefix, 0) == 0 is true only if the error begins with it.
std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid argument `" + std::string(key) + "` of command `" + std::string(command) + "`: " + std::string(reason);
}

// Comparing vectors pins the order of the task rows as well as their names. Adding, moving or
// retyping a row means changing this list, and adding one also changes the count.
TEST_F(DispatcherTest, TableHasTheFortyThreeCommandsThirteenOfThemTasks) {
  EXPECT_EQ(command_table().size(), 43u);
  std::vector<std::string> tasks;
  for (const auto& c : command_table()) {
    if (c.runs == Runs::Task) tasks.emplace_back(c.name);
  }
  // The two that read a stored offline file run off the main thread too.
  EXPECT_EQ(tasks, (std::vector<std::string>{"sign_out_device", "offline_open_external", "test_ring", "net_check",
                                             "offline_read", "devices_list", "devices_revoke", "doubt_send",
                                             "doubts_list", "doubt_media", "doubt_message", "report_send",
                                             "update_check"}));
}

TEST_F(DispatcherTest, EveryCommandWithoutABodyAnswersNotAvailable) {
  // Start-up installs at least these bodies: the academy commands, the browser sign-in, the
  // inline and small commands of the interface, the offline store, the calendar export, the
  // system check, the problem reports and the updates.
  for (const char* name : {"app_state", "begin_pairing", "begin_sign_in", "complete_onboarding", "devices_list",
                           "devices_revoke", "doubt_media", "doubt_message", "doubt_seen", "doubt_send",
                           "doubts_list", "join_class", "net_check", "open_app_path", "open_device_check",
                           "open_on_web", "refresh_feed", "save_settings", "set_autostart", "set_demo",
                           "sign_out_device", "skip_pairing", "start_as_child", "watch_class", "ring_payload",
                           "ring_action", "test_ring", "report_preview", "report_send", "report_dismiss",
                           "report_error", "diagnostics", "log_open_folder", "update_state", "update_check",
                           "update_install", "export_calendar", "offline_delete", "offline_list",
                           "offline_open_external", "offline_read", "offline_store", "sys_check"}) {
    EXPECT_TRUE(f.shell->dispatcher().has_body(name)) << name;
  }
  for (const auto& desc : command_table()) {
    if (f.shell->dispatcher().has_body(desc.name)) continue;
    // Valid arguments are sent so that decoding succeeds and the missing body is the one thing
    // left to fail.
    Reply r = call(desc, valid_args(desc));
    EXPECT_EQ(r.kind, Reply::Kind::Error) << desc.name;
    EXPECT_EQ(r.error, "not_available:" + std::string(desc.name));
  }
}

// Every argument of every command, with the arguments before it valid: missing, null, wrong
// kind, and (for whole numbers) negative and fractional values.
TEST_F(DispatcherTest, ArgumentKindsOfEveryCommand) {
  echo_all();
  for (const auto& desc : command_table()) {
    const std::string name(desc.name);
    {
      json extra = valid_args(desc);
      // A key the row does not know is no error. It does not show in the echo either, because the
      // body reads just the keys of its row.
      extra["unexpected"] = "ignored";
      Reply r = call(desc, extra);
      ASSERT_EQ(r.kind, Reply::Kind::Ok) << name << ": " << r.error;
      EXPECT_EQ(r.value["echo"], valid_args(desc)) << name;
      EXPECT_EQ(r.value["window"], window_for(name));
    }
    for (const auto& arg : desc.args) {
      const std::string key(arg.key);
      SCOPED_TRACE(name + "." + key);
      json missing = valid_args(desc);
      missing.erase(key);
      json null_arg = valid_args(desc);
      null_arg[key] = nullptr;
      json wrong = valid_args(desc);
      wrong[key] = wrong_value(arg.kind);

      Reply rm = call(desc, missing);
      Reply rn = call(desc, null_arg);
      // For optional kinds both ways of leaving the value out must succeed and reach the body as
      // null. For required kinds both fail, but with different texts: a missing key is named as
      // missing, while a null is reported as a value of the wrong type.
      if (optional_kind(arg.kind)) {
        ASSERT_EQ(rm.kind, Reply::Kind::Ok) << rm.error;
        EXPECT_TRUE(rm.value["echo"][key].is_null());
        ASSERT_EQ(rn.kind, Reply::Kind::Ok) << rn.error;
        EXPECT_TRUE(rn.value["echo"][key].is_null());
      } else {
        EXPECT_EQ(rm.error, arg_error(name, key, "command " + name + " missing required key " + key));
        EXPECT_EQ(rn.kind, Reply::Kind::Error);
        // Just the beginning is compared, because the words after "expected" depend on the kind: a
        // string, a boolean or struct Settings. ExactArgumentErrorTexts checks the full sentences.
        EXPECT_EQ(rn.error.rfind(arg_error(name, key, "invalid type: null, expected "), 0), 0u) << rn.error;
      }
      Reply rw = call(desc, wrong);
      EXPECT_EQ(rw.kind, Reply::Kind::Error);
      EXPECT_EQ(rw.error.rfind(arg_error(name, key, "invalid type: "), 0), 0u) << rw.error;

      if (arg.kind == ArgKind::OptU64) {
        // 2.0 and 1e3 are whole in value, but JSON stores them as floating point, and that stored
        // type is what gets refused. -1 is an integer and fails for its sign.
        for (json bad : {json(-1), json(1.5), json(2.0), json(1e3)}) {
          json a = valid_args(desc);
          a[key] = bad;
          Reply r = call(desc, a);
          EXPECT_EQ(r.kind, Reply::Kind::Error) << bad.dump();
          EXPECT_EQ(r.error.rfind(arg_error(name, key, "invalid type: "), 0), 0u) << r.error;
        }
        // The largest value, 18446744073709551615, fits neither a signed 64-bit integer nor a
        // double exactly. It comes back unchanged only if no step on the way passes through one of
        // those types.
        json big = valid_args(desc);
        big[key] = std::numeric_limits<std::uint64_t>::max();
        Reply r = call(desc, big);
        ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
        EXPECT_EQ(r.value["echo"][key].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
      }
    }
  }
}

TEST_F(DispatcherTest, ExactArgumentErrorTexts) {
  echo_all();
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Whole sentences are compared, so a change of wording in the decoder shows up here. The
  // rejected value is described by its JSON type: a string in double quotes, numbers in backticks,
  // null with no value. The join_class case sends a valid url first, so that decoding gets as far
  // as camera.
  const Case cases[] = {
      {"open_app_path", json::object(),
       "invalid argument `path` of command `open_app_path`: command open_app_path missing required key path"},
      {"join_class", {{"url", "u"}, {"camera", "on"}},
       "invalid argument `camera` of command `join_class`: invalid type: string \"on\", expected a boolean"},
      {"test_ring", {{"kind", "class"}, {"delaySec", -3}},
       "invalid argument `delaySec` of command `test_ring`: invalid type: integer `-3`, expected u64"},
      {"test_ring", {{"kind", "class"}, {"delaySec", 1.5}},
       "invalid argument `delaySec` of command `test_ring`: invalid type: floating point `1.5`, expected u64"},
      {"test_ring", json::parse(R"({"kind":"class","delaySec":-0.0})"),
       "invalid argument `delaySec` of command `test_ring`: invalid type: floating point `-0.0`, expected u64"},
      {"report_error", {{"message", nullptr}},
       "invalid argument `message` of command `report_error`: invalid type: null, expected a string"},
      {"save_settings", {{"settings", 3}},
       "invalid argument `settings` of command `save_settings`: invalid type: integer `3`, expected struct Settings"},
      // The first broken argument wins; later ones are not read.
      {"doubt_send", {{"text", 1}},
       "invalid argument `sessionKey` of command `doubt_send`: command doubt_send missing required key sessionKey"},
  };
  for (const auto& c : cases) {
    auto r = f.call("main", c.command, c.args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, c.error) << c.command;
  }
  // Optional text: an empty object and an explicit null are both fine.
  for (json a : {json::object(), json{{"role", nullptr}}}) {
    auto r = f.call("main", "set_demo", a);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Reply::Kind::Ok) << r->error;
  }
}

// An optional whole number written "-0" in a page's message: the reader keeps the minus sign,
// and it is refused like any negative (the bridge test helpers re-encode arguments, which would
// print it as 0, so the message's arguments are read here as they arrive).
TEST(CommandArgs, MinusZeroIsNoWholeNumber) {
  for (const CommandSpec& desc : command_table()) {
    for (const ArgSpec& arg : desc.args) {
      if (arg.kind != ArgKind::OptU64) continue;
      const std::string key(arg.key);
      SCOPED_TRACE(std::string(desc.name) + "." + key);
      // nlohmann parses "-0" as a signed integer 0 and "0" as an unsigned one, so the stored type
      // is the one trace left of the minus sign. "-0.0" becomes a double that keeps its sign. Both
      // must give the same error text.
      for (const char* text : {"-0", "-0.0"}) {
        json args = valid_args(desc);
        args[key] = json::parse(text);
        // read_args is called directly, without a shell, so the stored number type reaches the
        // decoder just as the parser left it.
        auto read = read_args(desc, args, false);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_NE(read.error().find("invalid type: floating point `-0.0`, expected u64"), std::string::npos)
            << read.error();
      }
      json zero = valid_args(desc);
      // The zero must be parsed, not assigned as a plain 0: json(0) holds a signed integer and
      // could not be told apart from a parsed "-0".
      zero[key] = json::parse("0");
      EXPECT_TRUE(read_args(desc, zero, false).ok());
    }
  }
}

TEST_F(DispatcherTest, RawBodiesAreRefusedAtTheFirstArgument) {
  echo_all();
  for (const auto& desc : command_table()) {
    // The sender is a local page and the window is the right one for the command, so the raw body
    // is the one unusual thing about the call. The invoke returns a record at once; the reply is
    // waited for separately.
    auto rec = f.app->invoke_raw_from(window_for(desc.name), "ql-app://localhost/index.html", std::string(desc.name),
                                      {1, 2, 3});
    auto r = f.wait(*rec);
    ASSERT_TRUE(r) << desc.name;
    if (desc.args.empty()) {
      // Nothing to read, so nothing to refuse.
      EXPECT_EQ(r->kind, Reply::Kind::Ok) << desc.name << ": " << r->error;
      continue;
    }
    const std::string key(desc.args.front().key);
    const std::string name(desc.name);
    // This holds for an optional first argument as well: raw bytes are not treated as an object
    // with the key left out.
    EXPECT_EQ(r->error, arg_error(name, key,
                                  "command " + name + " expected a value for key " + key +
                                      " but the call carried raw bytes"));
  }
}

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotHandled) {
  // Counts replies of any kind, because a name outside the table must get no answer at all, not
  // even an error.
  struct Sink : platform::ReplySink {
    int calls = 0;
    void ok(json) override { ++calls; }
    void bytes(std::vector<std::uint8_t>) override { ++calls; }
    void error(std::string) override { ++calls; }
  };
  // Names are matched exactly: case, surrounding spaces and a dash for the underscore all make a
  // different name, and the empty string is no command either.
  for (std::string name : {"App_State", "APP_STATE", "app_state ", " app_state", "app-state", "", "event_listen"}) {
    auto sink = std::make_shared<Sink>();
    platform::Invocation inv = testing::invocation(name, "main", sink);
    // false tells the caller that the dispatcher did not take the call. The refused calls in the
    // next tests return true instead, because they were answered.
    EXPECT_FALSE(f.shell->dispatcher().handle_invoke(std::move(inv))) << "'" << name << "'";
    // A reply might be posted to the main thread instead of given at once. Pumping lets such a
    // late one arrive before the zero is checked.
    f.app->pump();
    EXPECT_EQ(sink->calls, 0) << "'" << name << "'";
  }
  // Registration follows the same exact match, so a body cannot be installed under a name no call
  // could reach.
  EXPECT_FALSE(f.shell->dispatcher().register_command("App_State", echo_body(command_table()[0])));
}

TEST_F(DispatcherTest, ARemoteDocumentGetsNoCommandRunWhileTheWindowNamesTheLocalPage) {
  // Atomic because the table has task commands, whose bodies would count from worker threads.
  std::atomic<int> ran{0};
  for (const auto& c : command_table()) {
    f.shell->dispatcher().register_command(c.name, [&ran](CommandCall&) -> Result<Answer> {
      ++ran;
      return Answer(json(nullptr));
    });
  }
  // The window shows the local page throughout this test, so a check of the window's address alone
  // would let these calls through. What must stop them is the sender.
  f.app->navigate("main", "ql-app://localhost/index.html");
  f.app->pump();
  // Through the backend: the remote document's messages carry no window key.
  for (std::string command : {"app_state", "set_demo", "sign_out_device"}) {
    auto r = f.call("main", command, json::object(), "https://other.example/attack");
    ASSERT_TRUE(r);
    // This text comes from a check ahead of the dispatcher, whose own refusal below is the single
    // word "forbidden". The two texts tell which layer stopped a call.
    EXPECT_EQ(r->error, "commands are only available to the local interface") << command;
  }
  // Straight to the dispatcher: a call whose sender is not a local document is forbidden.
  struct Sink : platform::ReplySink {
    std::string text;
    void ok(json) override {}
    void bytes(std::vector<std::uint8_t>) override {}
    void error(std::string e) override { text = std::move(e); }
  };
  // No origin, a remote one, the opaque origin "null", and a host that merely begins with
  // localhost. The last would pass a plain prefix comparison.
  for (std::string sender : {"", "https://other.example", "null", "ql-app://localhost.evil"}) {
    auto sink = std::make_shared<Sink>();
    platform::Invocation inv = testing::invocation("app_state", "main", sink);
    // Replaces the sender that the helper filled in; the command and the window stay acceptable,
    // so the refusal can be due to the origin alone.
    inv.sender_origin = sender;
    EXPECT_TRUE(f.shell->dispatcher().handle_invoke(std::move(inv)));
    f.app->pump();
    EXPECT_EQ(sink->text, "forbidden") << sender;
  }
  EXPECT_EQ(ran.load(), 0);
  // The same bodies answer a local sender, which shows that the zero above came from the refusals
  // and not from a failed registration.
  auto ok = f.call("main", "app_state");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->kind, Reply::Kind::Ok) << ok->error;
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(DispatcherTest, OriginGuardRefusesAWindowShowingARemotePage) {
  echo_all();
  // The message left a local page, but the window has moved on to the academy's site since.
  f.app->navigate("main", "https://app.quillora.example/student");
  f.app->pump();
  for (std::string command : {"app_state", "net_check", "sign_out_device"}) {
    auto r = f.call("main", command);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, "forbidden") << command;
  }
  // Argument decoding runs first: a broken argument is reported even to a foreign page.
  auto r = f.call("main", "join_class", {{"url", "u"}, {"camera", "on"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error.rfind("invalid argument `camera` of command `join_class`", 0), 0u) << r->error;

  // Near misses of the local address: a longer host, a port, a user name, another scheme, and a
  // page without a host. Each must be refused, so scheme, host, port and user part all count.
  for (std::string url : {"ql-app://localhost.evil/index.html", "ql-app://localhost:8080/index.html",
                          "ql-app://user@localhost/index.html", "http://localhost/index.html", "about:blank"}) {
    f.app->navigate("main", url);
    f.app->pump();
    auto rr = f.call("main", "app_state");
    ASSERT_TRUE(rr);
    EXPECT_EQ(rr->error, "forbidden") << url;
  }
  // The fragment plays no part in the decision. The call succeeds right after the refusals, so the
  // guard looks at the window's address anew for each call and does not remember a refusal.
  f.app->navigate("main", "ql-app://localhost/index.html#/settings");
  f.app->pump();
  auto ok = f.call("main", "app_state");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->kind, Reply::Kind::Ok) << ok->error;
}

TEST_F(DispatcherTest, TaskCommandsRunOnWorkersAndReplyOnceOnTheMainThread) {
  const auto main_id = std::this_thread::get_id();
  std::atomic<int> on_main{0};
  std::atomic<int> runs{0};
  for (const auto& desc : command_table()) {
    // The main thread's id is copied into the body, while the counters are shared by reference and
    // are atomic because several workers may raise them together.
    f.shell->dispatcher().register_command(desc.name, [&, main_id](CommandCall&) -> Result<Answer> {
      ++runs;
      if (std::this_thread::get_id() == main_id) ++on_main;
      return Answer{json(std::this_thread::get_id() == main_id)};
    });
  }
  std::vector<std::shared_ptr<platform::headless::CallRecord>> calls;
  // All sixteen calls are started before the first wait, so several can be in progress together.
  // Both commands are task rows of the table.
  for (int i = 0; i < 8; ++i) {
    calls.push_back(f.app->invoke_from("main", "ql-app://localhost/index.html", "net_check"));
    calls.push_back(f.app->invoke_from("main", "ql-app://localhost/index.html", "doubts_list"));
  }
  for (auto& c : calls) {
    auto r = f.wait(*c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, json(false));  // the body ran off the main thread
    // The body ran on a worker, yet its answer is handed over on the main thread, and just once
    // even with many calls under way.
    EXPECT_TRUE(c->delivered_on_main());
    EXPECT_EQ(c->reply_count(), 1);
  }
  // Has to be checked before app_state is called below: that body runs on the main thread and
  // would raise the counter.
  EXPECT_EQ(on_main.load(), 0);
  // An at-once command runs on the thread that delivered it.
  auto r = f.call("main", "app_state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, json(true));
}

TEST_F(DispatcherTest, ThrowingBodiesAnswerExactlyOnceWithTheirText) {
  // The three bodies cover different paths: report_dismiss throws on the calling thread,
  // update_check on a worker, and diagnostics throws an int. An int has no what(), so a fixed text
  // answers for it.
  f.shell->dispatcher().register_command("report_dismiss", [](CommandCall&) -> Result<Answer> {
    throw std::runtime_error("disk on fire");
  });
  f.shell->dispatcher().register_command("update_check", [](CommandCall&) -> Result<Answer> {
    throw std::runtime_error("manifest on fire");
  });
  f.shell->dispatcher().register_command("diagnostics", [](CommandCall&) -> Result<Answer> { throw 42; });
  const std::pair<const char*, const char*> cases[] = {
      {"report_dismiss", "disk on fire"}, {"update_check", "manifest on fire"}, {"diagnostics", "unexpected failure"}};
  for (const auto& [command, text] : cases) {
    // invoke_from is used because its record keeps counting after the first reply, which the check
    // at the end of the loop needs.
    auto rec = f.app->invoke_from("main", "ql-app://localhost/index.html", command);
    auto r = f.wait(*rec);
    ASSERT_TRUE(r) << command;
    EXPECT_EQ(r->kind, Reply::Kind::Error);
    EXPECT_EQ(r->error, text);
    // The pause and the pump give a second, mistaken reply time to arrive before the count is
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.app->pump();
    EXPECT_EQ(rec->reply_count(), 1) << command;
  }
}

TEST_F(DispatcherTest, RepliesCarryJsonBytesOrTheWritersFailure) {
  f.shell->dispatcher().register_command("offline_read", [](CommandCall&) -> Result<Answer> {
    // The 0 and the 255 would be damaged by a route through C strings or UTF-8 text, so equal
    // bytes at the end show that the data stayed binary.
    return Answer{std::vector<std::uint8_t>{0, 255, 7}};
  });
  f.shell->dispatcher().register_command("set_autostart", [](CommandCall& c) -> Result<Answer> {
    return Answer{json(c.args.flag("on"))};
  });
  f.shell->dispatcher().register_command("report_preview", [](CommandCall&) -> Result<Answer> {
    // nlohmann accepts these bytes when the value is built and throws only when it is written out.
    // The failure therefore comes after the body has succeeded, and must still become an error
    // reply.
    return Answer{json(std::string("\xff\xfe"))};  // not UTF-8: cannot be written
  });
  f.shell->dispatcher().register_command("offline_delete", [](CommandCall&) -> Result<Answer> {
    // An error returned by a body reaches the page word for word, without a prefix or the
    // command's name.
    return err("not_found");
  });
  auto bytes = f.call("main", "offline_read", {{"id", "abc"}});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->kind, Reply::Kind::Bytes);
  EXPECT_EQ(bytes->data, (std::vector<std::uint8_t>{0, 255, 7}));
  auto flag = f.call("main", "set_autostart", {{"on", true}});
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->value, json(true));
  auto bad = f.call("main", "report_preview");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->kind, Reply::Kind::Error);
  EXPECT_NE(bad->error.find("UTF-8"), std::string::npos) << bad->error;
  auto e = f.call("main", "offline_delete", {{"id", "abc"}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error, "not_found");
}

TEST_F(DispatcherTest, ACallerWithoutAWindowGetsTheWindowError) {
  struct Sink : platform::ReplySink {
    // Successful replies are recorded as words in the same list, so a wrong kind of reply or a
    // second one makes the comparison at the end fail.
    std::vector<std::string> errors;
    void ok(json) override { errors.push_back("ok"); }
    void bytes(std::vector<std::uint8_t>) override { errors.push_back("bytes"); }
    void error(std::string t) override { errors.push_back(std::move(t)); }
  };
  auto sink = std::make_shared<Sink>();
  // "gone" is the label of no window. The call still counts as handled, and its error is there as
  // soon as handle_invoke returns: nothing is pumped before the check.
  platform::Invocation inv = testing::invocation("app_state", "gone", sink);
  EXPECT_TRUE(f.shell->dispatcher().handle_invoke(std::move(inv)));
  EXPECT_EQ(sink->errors, std::vector<std::string>{std::string(kNotWindowWebview)});
}

}  // namespace
}  // namespace ql::shell
