// The headless backend: main-queue rules, window operations, the command path and the hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "src/platform/bridge.h"
#include "src/platform/headless/headless_app.h"

namespace ql::platform::headless {
namespace {

using namespace std::chrono_literals;

// A page of the local origin. The command and event tests count on this origin being accepted,
// while the https pages stand for remote content.
constexpr const char* kLocal = "ql-app://localhost/index.html";

// Sets just the label, address and title; the other fields keep the defaults of WindowSpec. The
// create line checked further down shows one of them, resizable=true.
WindowSpec desc(std::string label, std::string url = kLocal) {
  WindowSpec s;
  s.label = std::move(label);
  s.url = std::move(url);
  s.title = "Quillora";
  return s;
}

// Pumps until `done` or a generous deadline (a hang is a failure, not a stuck test run).
template <class Pred>
bool pump_until(HeadlessApp& app, Pred done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The predicate is tested before each pump, so a future that is already ready returns true
  // without turning the loop.
  while (!done()) {
    app.pump();
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Gives the worker time to post or finish between two pumps without a busy loop.
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---- main queue

TEST(HeadlessMainQueue, RunsPostedJobsInOrderIncludingJobsPostedWhileRunning) {
  HeadlessApp app;
  std::vector<int> order;
  // Job 4 is posted while job 1 runs. By then 2 and 3 are already queued, so it has to come last.
  app.post([&] {
    order.push_back(1);
    app.post([&] { order.push_back(4); });
  });
  app.post([&] { order.push_back(2); });
  // The join fixes the order: job 3 is in the queue before the pump starts, even though another
  // thread posted it.
  std::thread([&] { app.post([&] { order.push_back(3); }); }).join();
  EXPECT_TRUE(order.empty());  // nothing runs until the loop turns
  // One pump also runs what was added during it: three jobs were waiting and the fourth came from
  // job 1, hence 4.
  EXPECT_EQ(app.pump(), 4u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(HeadlessMainQueue, ThrowingJobDoesNotStopTheLoop) {
  HeadlessApp app;
  bool after = false;
  // The exception has to be caught around the single job. If it left pump(), the test would fail
  // here and the next job would stay in the queue.
  app.post([] { throw std::runtime_error("boom"); });
  app.post([&] { after = true; });
  app.pump();
  EXPECT_TRUE(after);
}

TEST(HeadlessMainQueue, CallSyncRunsOnTheMainThreadWhileTheTestPumps) {
  HeadlessApp app;
  auto main_id = std::this_thread::get_id();
  // The worker blocks inside call_sync until the main thread runs its job. The job compares thread
  // ids, so -1 would show that it ran on the worker.
  auto fut = std::async(std::launch::async, [&] {
    return app.call_sync([&] { return std::this_thread::get_id() == main_id ? 42 : -1; });
  });
  // The main thread has to keep pumping here. Going straight to fut.get() would deadlock, as the
  // worker waits for this very thread.
  ASSERT_TRUE(pump_until(app, [&] { return fut.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(fut.get(), std::optional<int>(42));
  // On the main thread itself it runs inline instead of waiting for a pump that never comes.
  EXPECT_EQ(app.call_sync([] { return 7; }), std::optional<int>(7));
  // A callable without a result reports success as true, which leaves nullopt free to mean that
  // the loop was gone.
  EXPECT_EQ(app.call_sync([] {}), std::optional<bool>(true));
}

TEST(HeadlessMainQueue, CallSyncFailsInsteadOfHangingWhenTheLoopIsGone) {
  HeadlessApp app;
  // Waiting when the loop goes away.
  std::atomic<bool> waiting{false};
  auto fut = std::async(std::launch::async, [&] {
    waiting = true;
    return app.call_sync([] { return 1; });
  });
  while (!waiting) std::this_thread::sleep_for(1ms);
  // The flag is set just before call_sync, so the pause lets the worker get into its wait. Should
  // shutdown still come first, the answer expected is the same nullopt.
  std::this_thread::sleep_for(20ms);
  // Nobody pumps in this test, so shutdown itself has to release the waiting worker; its job never
  // gets to return 1.
  app.shutdown();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), std::nullopt);
  // Calling after the loop is gone.
  auto later = std::async(std::launch::async, [&] { return app.call_sync([] { return 1; }); });
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(later.get(), std::nullopt);
  // post() reports the refused job through its result, so a caller can tell that the job will not
  // run.
  EXPECT_FALSE(app.post([] {}));
}

TEST(HeadlessMainQueue, QuitEndsTheLoopWithItsCode) {
  HeadlessApp app;
  bool ran = false;
  // quit() is called from inside a job, and the job queued behind it must not run in the same
  // pump. Code 0 has to come back as a set optional, not as an empty one.
  app.post([&] { app.quit(0); });
  app.post([&] { ran = true; });
  app.pump();
  EXPECT_EQ(app.exit_code(), std::optional<int>(0));
  EXPECT_FALSE(ran);
}

// ---- windows

TEST(HeadlessWindows, OperationsOnAMissingWindowDoNothing) {
  HeadlessApp app;
  // One real window stays open, so an operation that fell through to another window would show up
  // in the log. Clearing the log drops the entry for its creation, and the empty text expected
  // below covers just the calls on the missing label.
  ASSERT_TRUE(app.create_window(desc("main")));
  app.clear_log();
  const std::string gone = "ring";
  app.navigate(gone, "ql-app://localhost/ring.html");
  app.show(gone);
  app.hide(gone);
  app.focus(gone);
  app.close(gone);
  app.destroy(gone);
  app.set_title(gone, "x");
  app.set_always_on_top(gone, true);
  app.set_fullscreen(gone, true);
  app.move(gone, 1, 2);
  app.set_size(gone, 3, 4);
  app.center(gone);
  app.request_attention(gone, true);
  app.eval(gone, "1");
  app.set_capture_protection(gone, true);
  app.clear_browsing_data(gone);
  app.apply_webview_settings(gone, {});
  // Queries on a missing window answer false or nullopt and do not throw.
  EXPECT_FALSE(app.simulate_close_request(gone));
  EXPECT_EQ(app.current_url(gone), std::nullopt);
  EXPECT_FALSE(app.is_visible(gone));
  EXPECT_EQ(app.capture_protection(gone), std::nullopt);
  EXPECT_FALSE(app.window(gone));
  EXPECT_EQ(app.log_text(), "");
  EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});
}

TEST(HeadlessWindows, RecordsPropertiesAndOperations) {
  HeadlessApp app;
  auto s = desc("ring", "ql-app://localhost/ring.html");
  s.visible = false;
  s.decorations = false;
  s.always_on_top = true;
  s.width = 440;
  s.height = 286;
  s.init_scripts.push_back({"window.__QL_RING_PAYLOAD__ = {};", true});
  ASSERT_TRUE(app.create_window(s));
  // Labels identify windows, so a second create with a used label is refused and the first window
  // keeps its state.
  EXPECT_FALSE(app.create_window(s)) << "a second window with the same label";
  // Called on the main thread, these operations take effect at once: the state is read below
  // without a pump.
  app.move("ring", 1464, 738);
  app.set_capture_protection("ring", true);
  app.request_attention("ring", true);
  app.show("ring");

  auto w = app.window_state("ring");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, "ql-app://localhost/ring.html");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->always_on_top);
  EXPECT_EQ(w->x, 1464);
  EXPECT_EQ(w->y, 738);
  EXPECT_TRUE(w->capture_protection);
  EXPECT_TRUE(w->attention_requested);
  EXPECT_EQ(w->desc.init_scripts.size(), 1u);
  EXPECT_EQ(app.capture_protection("ring"), std::optional<bool>(true));
  auto log = app.log_text();
  // The log holds one line for an operation, with the name first and the window label second.
  // Width 440 and height 286 appear as size=440x286.
  EXPECT_NE(log.find("create ring url=ql-app://localhost/ring.html title=Quillora size=440x286 visible=false "
                     "decorations=false resizable=true always_on_top=true"),
            std::string::npos)
      << log;
  // Searching for four joined lines checks their order and also that nothing was logged between
  // them. A true attention request is written as "critical".
  EXPECT_NE(log.find("move ring 1464,738\nset_capture_protection ring true\nrequest_attention ring critical\n"
                     "show ring\n"),
            std::string::npos)
      << log;
}

TEST(HeadlessWindows, OperationsFromAWorkerArePostedToTheMainThread) {
  HeadlessApp app;
  ASSERT_TRUE(app.create_window(desc("main")));
  // hide() returns no value, so on a worker it posts its work and returns. If it waited for the
  // main thread, this join would deadlock, since nothing pumps until after it.
  std::thread([&] { app.hide("main"); }).join();
  EXPECT_TRUE(app.window_state("main")->visible) << "applied before the loop turned";
  app.pump();
  EXPECT_FALSE(app.window_state("main")->visible);
  // A worker asking for the address waits for the main thread.
  auto fut = std::async(std::launch::async, [&] { return app.current_url("main"); });
  // current_url() has a result to hand back, so unlike hide() it blocks the worker, and the main
  // thread must pump until the future is ready.
  ASSERT_TRUE(pump_until(app, [&] { return fut.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(fut.get(), std::optional<std::string>(kLocal));
}

TEST(HeadlessWindows, NavigationHookDecidesEveryLoad) {
  HeadlessApp app;
  std::vector<std::string> asked;
  // The hook is installed before the window is created because the first load is asked about too;
  // its two entries open the expected list.
  app.on_navigation([&](const std::string& label, const NavigationRequest& r) {
    asked.push_back(label + " " + r.url + (r.stage == NavigationStage::Action ? " start" : " answer"));
    // rfind with position 0 is a prefix test. An https address gives false, which refuses the
    // load.
    return r.url.rfind("https://", 0) != 0;
  });
  ASSERT_TRUE(app.create_window(desc("main")));
  // Refused at its start, this load gets no answer stage and leaves the address as it was. That is
  // why it adds one entry to the list while the loads that go on add two.
  app.navigate("main", "https://pay.example/");
  EXPECT_EQ(app.current_url("main"), std::optional<std::string>(kLocal));
  app.navigate("main", "ql-app://localhost/index.html#/settings");
  EXPECT_EQ(app.current_url("main"), std::optional<std::string>("ql-app://localhost/index.html#/settings"));
  // Asked when each load starts and, when it goes on, again on the main frame's answer.
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "main ql-app://localhost/index.html start", "main ql-app://localhost/index.html answer",
                       "main https://pay.example/ start", "main ql-app://localhost/index.html#/settings start",
                       "main ql-app://localhost/index.html#/settings answer"}));
}

TEST(HeadlessWindows, TopFrameReportsWhatItWasKeptFrom) {
  HeadlessApp app;
  std::vector<std::string> asked;
  app.on_navigation([&](const std::string& label, const NavigationRequest& r) {
    const char* stage = r.stage == NavigationStage::Action     ? " start"
                        : r.stage == NavigationStage::Response ? " answer"
                                                               : " stopped";
    asked.push_back(label + " " + r.url + stage);
    // The hook allows everything, so a load that ends as stopped was held back by
    // top_documents_from and not by the hook.
    return true;
  });
  auto d = desc("main");
  // The top frame may show documents from this host and port over https. The same host without the
  // port, with a user name in front or over http does not match, and neither does another scheme
  // or host.
  d.top_documents_from = "academy.example:8443";
  ASSERT_TRUE(app.create_window(d));
  // Drops what the window's first load reported, so the list below starts with the loop's first
  // address.
  asked.clear();
  for (const char* url : {"https://academy.example:8443/a", "https://academy.example/b", "https://u@academy.example:8443/",
                          "http://academy.example:8443/", "quillora://home", "https://other.example/"}) {
    app.navigate("main", url);
  }
  // Five loads were stopped after the one that matched, and none of them changed the address. With
  // two reports for each of the six, twelve entries are expected.
  EXPECT_EQ(app.current_url("main"), std::optional<std::string>("https://academy.example:8443/a"));
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "main https://academy.example:8443/a start", "main https://academy.example:8443/a answer",
                       "main https://academy.example/b start", "main https://academy.example/b stopped",
                       "main https://u@academy.example:8443/ start", "main https://u@academy.example:8443/ stopped",
                       "main http://academy.example:8443/ start", "main http://academy.example:8443/ stopped",
                       "main quillora://home start", "main quillora://home stopped",
                       "main https://other.example/ start", "main https://other.example/ stopped"}));
}

TEST(HeadlessWindows, CloseRequestCanBePreventedPerWindow) {
  HeadlessApp app;
  std::vector<std::string> events;
  // The event is passed by reference so that the hook can answer through it: prevent_close() keeps
  // the window, and hiding it in the same hook gives close-to-background behaviour. The ring
  // window has no such branch, so its close goes on to Destroyed.
  app.on_window_event([&](const std::string& label, WindowEvent& ev) {
    if (ev.kind == WindowEventKind::CloseRequested) {
      events.push_back("close-requested " + label);
      if (label == "main") {
        ev.prevent_close();
        app.hide(label);
      }
    } else if (ev.kind == WindowEventKind::Destroyed) {
      events.push_back("destroyed " + label);
    }
  });
  ASSERT_TRUE(app.create_window(desc("main")));
  ASSERT_TRUE(app.create_window(desc("ring", "ql-app://localhost/ring.html")));
  // False means the window did not close. It is hidden but keeps its page and label.
  EXPECT_FALSE(app.simulate_close_request("main"));
  EXPECT_TRUE(app.has_window("main"));
  EXPECT_FALSE(app.is_visible("main"));
  EXPECT_EQ(app.current_url("main"), std::optional<std::string>(kLocal)) << "the page stays alive";
  app.close("ring");  // a programmatic close is a close request too
  EXPECT_FALSE(app.has_window("ring"));
  // destroy() skips the close request, so the hook has no chance to prevent it even for "main";
  // the list gets a Destroyed entry and nothing else.
  app.destroy("main");  // no close request
  EXPECT_FALSE(app.has_window("main"));
  EXPECT_EQ(events, (std::vector<std::string>{"close-requested main", "close-requested ring", "destroyed ring",
                                              "destroyed main"}));
}

TEST(HeadlessWindows, EmitReachesOnlyLocalOriginPagesOfWindowsGrantedEvents) {
  // Listening to events is checked through the same access callback as commands, under the name
  // kEventListenCommand.
  RunConfig cfg;
  // Every window but the ring windows may listen to events, as in the program's access table.
  cfg.command_access = [](std::string_view label, std::string_view command) {
    return command == bridge::kEventListenCommand && label != "ring" && label != "emergency";
  };
  HeadlessApp app(std::move(cfg));
  ASSERT_TRUE(app.create_window(desc("main")));
  // The windows differ in one condition each. "side" and "blank" hold the grant but show no local
  // page, while "ring" and "emergency" show a local page without the grant. Just "main" meets
  // both.
  ASSERT_TRUE(app.create_window(desc("side", "https://app.quillora.example/classroom/1")));
  ASSERT_TRUE(app.create_window(desc("ring", "ql-app://localhost/ring.html")));
  ASSERT_TRUE(app.create_window(desc("emergency", "ql-app://localhost/ring.html")));
  ASSERT_TRUE(app.create_window(desc("blank", "about:blank")));
  // Emitting from a worker is queued for the main thread, so the scripts appear after the pump.
  std::thread([&] { app.emit("ql://state", {{"paired", true}}); }).join();
  app.pump();
  auto w = app.window_state("main");
  ASSERT_EQ(w->evals.size(), 1u);
  // The payload is written into the script as JSON, so the pair "paired", true arrives as the
  // object {"paired":true}.
  EXPECT_NE(w->evals[0].find(R"("ql://state",{"paired":true})"), std::string::npos) << w->evals[0];
  for (const char* label : {"side", "ring", "emergency", "blank"}) {
    EXPECT_TRUE(app.window_state(label)->evals.empty()) << label;
  }
  // A page that navigated away from the local origin stops hearing events.
  app.navigate("main", "https://app.quillora.example/");
  // Both conditions are checked anew at the time of the emit. "main" still has its grant but now
  // shows a remote page, so its count stays at 1.
  app.emit("update", nullptr);
  EXPECT_EQ(app.window_state("main")->evals.size(), 1u);
  EXPECT_TRUE(app.window_state("ring")->evals.empty());
}

// ---- commands

struct CommandFixture : ::testing::Test {
  std::vector<Invocation> calls;
  std::vector<std::string> access_asked;
  std::function<bool(Invocation&)> body = [](Invocation& c) {
    c.reply->ok(c.command);
    return true;
  };
  // Declared last so that it is destroyed first, while the vectors and the body its callbacks use
  // still exist.
  std::unique_ptr<HeadlessApp> app;

  void SetUp() override {
    RunConfig cfg;
    cfg.command_access = [this](std::string_view label, std::string_view command) {
      access_asked.push_back(std::string(label) + " " + std::string(command));
      // "main" may use everything except ring_payload, and the other windows may use nothing but
      // ring_payload. So app_state from "ring" is a refusal by permission, while an unknown name
      // from "main" gets as far as the handler.
      return label == "main" ? command != "ring_payload" : command == "ring_payload";
    };
    cfg.command_handler = [this](Invocation c) {
      // Returning false means not handled, and the backend then answers "unknown command" with the
      // name. Such calls are not recorded.
      if (c.command != "app_state" && c.command != "ring_payload" && c.command != "offline_read") return false;
      // The copy shares the reply object with the original call. A call is therefore not dropped
      // when the handler returns, but when calls is cleared as well, which the tests about missing
      // replies depend on.
      calls.push_back(c);
      return body(c);
    };
    app = std::make_unique<HeadlessApp>(std::move(cfg));
    for (const char* label : {"main", "ring", "side"}) ASSERT_TRUE(app->create_window(desc(label)));
  }

  // The window must exist, as the state is dereferenced unchecked.
  std::string key_of(const char* label) const { return app->window_state(label)->bridge_key; }

  // A call without an answer, or with one that is no error, gives a fixed text, so a failed
  // comparison prints something readable and does not dereference an empty reply.
  static std::string error_of(const CallRecord& r) {
    auto reply = r.reply();
    return reply && reply->kind == Reply::Kind::Error ? reply->error : "<no error>";
  }
};

TEST_F(CommandFixture, DeliversTheCallWithItsWindowAndArguments) {
  // Called on the main thread, the whole round trip finishes before invoke_from returns; no pump
  // is needed.
  auto r = app->invoke_from("main", kLocal, "app_state", {{"x", 1}});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window_label, "main");
  EXPECT_EQ(calls[0].args, (nlohmann::json{{"x", 1}}));
  EXPECT_FALSE(calls[0].raw_body);
  ASSERT_TRUE(r->reply());
  EXPECT_EQ(r->reply()->kind, Reply::Kind::Ok);
  EXPECT_EQ(r->reply()->value, "app_state");
  EXPECT_TRUE(r->delivered_on_main());
}

TEST_F(CommandFixture, RefusalsAreAnsweredByTheBackendWithoutCallingTheHandler) {
  struct Case {
    const char* label;
    const char* url;
    const char* command;
    const char* message;  // sent as is when set, "KEY" replaced by the window's key
    const char* error;
  };
  // The rows follow the order of the checks: first the sender, then the permission, then the
  // arguments, and last the handler. A message that fails two of them gets the error of the
  // earlier one. Command names are compared exactly, so a capital letter or a trailing space makes
  // an unknown command.
  const Case cases[] = {
      {"main", kLocal, "ring_payload", nullptr, "command ring_payload not allowed on window main"},
      {"ring", "ql-app://localhost/ring.html", "app_state", nullptr, "command app_state not allowed on window ring"},
      {"side", "https://app.quillora.example/", "app_state", nullptr,
       "commands are only available to the local interface"},
      {"main", "https://app.quillora.example/", "app_state", nullptr,
       "commands are only available to the local interface"},
      {"main", "ql-app://localhost.evil.example/", "app_state", nullptr,
       "commands are only available to the local interface"},
      {"main", kLocal, "App_state", nullptr, "unknown command App_state"},
      {"main", kLocal, "app_state ", nullptr, "unknown command app_state "},
      // The permission layer runs before the arguments are read: a refused call with a broken
      // body gets the refusal.
      {"ring", "ql-app://localhost/ring.html", "", R"({"command":"app_state","raw":"%%","key":"KEY"})",
       "command app_state not allowed on window ring"},
      {"main", kLocal, "", R"({"command":"app_state","raw":"%%","key":"KEY"})", "malformed bridge message"},
      {"main", kLocal, "", R"({"key":"KEY","command":7})", "malformed bridge message"},
      // Without the window's key a message is foreign, whatever else it holds.
      {"main", kLocal, "", "{", "commands are only available to the local interface"},
      {"main", kLocal, "", R"({"command":"app_state","args":{}})", "commands are only available to the local interface"},
      {"main", kLocal, "", R"({"command":"app_state","args":{},"key":""})",
       "commands are only available to the local interface"},
      {"main", kLocal, "", R"({"command":"app_state","args":{},"key":"KEYx"})",
       "commands are only available to the local interface"},
      {"main", kLocal, "", R"({"command":"app_state","args":{},"key":["KEY"]})",
       "commands are only available to the local interface"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<CallRecord> r;
    if (c.message) {
      std::string text = c.message;
      // The search is case-sensitive and finds the placeholder, not the field name "key". "KEYx"
      // turns into the right key plus one character, and ["KEY"] into an array around the right
      // key; both must be refused, so neither a matching beginning nor a matching value of the
      // wrong type is enough.
      if (auto at = text.find("KEY"); at != std::string::npos) text.replace(at, 3, key_of(c.label));
      r = app->deliver_raw_message(c.label, text);
    } else {
      r = app->invoke_from(c.label, c.url, c.command);
    }
    EXPECT_EQ(error_of(*r), c.error) << c.label << " " << c.command;
    // Exactly one answer, so a refusal is neither silent nor followed by a second message.
    EXPECT_EQ(r->reply_count(), 1);
  }
  EXPECT_TRUE(calls.empty());
  // The foreign pages were refused before the permission layer was asked.
  for (const auto& a : access_asked) EXPECT_NE(a, "side app_state");
}

TEST_F(CommandFixture, OnlyTheFirstReplyReachesThePage) {
  // The first ok(1) settles the call, and the later error and ok(2) are ignored without an
  // exception.
  body = [](Invocation& c) {
    c.reply->ok(1);
    c.reply->error("late");
    c.reply->ok(2);
    return true;
  };
  auto r = app->invoke_from("main", kLocal, "app_state");
  EXPECT_EQ(r->reply_count(), 1);
  EXPECT_EQ(r->reply()->value, 1);
  // A handler that replies and then says "not handled" must not produce a second answer.
  body = [](Invocation& c) {
    c.reply->ok(3);
    // False would normally bring the "unknown command" answer, but the reply is already used, so
    // the page keeps the value 3.
    return false;
  };
  auto r2 = app->invoke_from("main", kLocal, "app_state");
  EXPECT_EQ(r2->reply_count(), 1);
  EXPECT_EQ(r2->reply()->value, 3);
}

TEST_F(CommandFixture, WorkerRepliesAreDeliveredOnTheMainQueue) {
  std::thread worker;
  body = [&](Invocation& c) {
    // The lambda holds its own shared reference to the reply, so the worker may answer after the
    // handler has returned.
    worker = std::thread([reply = c.reply] { reply->bytes({1, 2, 3}); });
    return true;
  };
  auto r = app->invoke_from("main", kLocal, "offline_read", {{"id", "a"}});
  // After the join the bytes have been handed over, so an empty reply below shows that they are
  // waiting in the main queue and not that the worker was slow.
  worker.join();
  calls.clear();  // drop the test's copy of the call so only the reply's fate matters
  EXPECT_FALSE(r->reply()) << "delivered before the main loop turned";
  app->pump();
  ASSERT_TRUE(r->reply());
  EXPECT_EQ(r->reply()->kind, Reply::Kind::Bytes);
  EXPECT_EQ(r->reply()->data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(r->delivered_on_main());
  EXPECT_EQ(r->reply_count(), 1);
}

TEST_F(CommandFixture, ACallDroppedWithoutAReplyAnswersNoReply) {
  body = [](Invocation&) { return true; };  // "handled", then forgotten
  auto r = app->invoke_from("main", kLocal, "app_state");
  EXPECT_FALSE(r->reply()) << "the test fixture still holds the call";
  // Releases the last reference to the reply. That alone produces the "no reply" error, so the
  // page is not left waiting for a forgotten call.
  calls.clear();
  EXPECT_EQ(error_of(*r), "no reply");
  // Dropped on a worker: the answer still arrives on the main queue.
  std::thread worker;
  body = [&](Invocation& c) {
    // The worker takes over the handler's reference while calls holds another. Whichever goes last
    // triggers the answer, and the pump below delivers it if that happened on the worker.
    worker = std::thread([reply = std::move(c.reply)]() mutable { reply.reset(); });
    return true;
  };
  auto r2 = app->invoke_from("main", kLocal, "app_state");
  calls.clear();
  worker.join();
  app->pump();
  EXPECT_EQ(error_of(*r2), "no reply");
  EXPECT_TRUE(r2->delivered_on_main());
}

TEST_F(CommandFixture, InvokeUsesThePageTheWindowShowsNow) {
  EXPECT_EQ(app->invoke("main", "app_state")->reply()->kind, Reply::Kind::Ok);
  // invoke() sends from the address the window has at that moment, so the same command that worked
  // a line earlier is refused after the move to a remote page, and the handler sees one call in
  // total.
  app->navigate("main", "https://app.quillora.example/student");
  EXPECT_EQ(error_of(*app->invoke("main", "app_state")), "commands are only available to the local interface");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(CommandFixture, TheSenderIsTheDocumentNotTheWindowAddress) {
  // The window already names the local page while the remote document that was there keeps
  // posting: its messages carry no key and are refused.
  app->navigate("main", kLocal);
  for (int i = 0; i < 20; ++i) {
    // The given address is that of the sending document. The window's own address is local
    // throughout the loop and must not lend its standing to the message.
    auto r = app->invoke_from("main", "https://other.example/attack", "app_state");
    EXPECT_EQ(error_of(*r), "commands are only available to the local interface");
  }
  // Another window's key does not open this one, and a local document of one window cannot
  // speak for another.
  std::string forged = bridge::encode_call("app_state", nlohmann::json::object(), key_of("ring"));
  EXPECT_EQ(error_of(*app->deliver_raw_message("main", forged)), "commands are only available to the local interface");
  EXPECT_TRUE(calls.empty());
  // Keys are per window and random.
  EXPECT_NE(key_of("main"), key_of("ring"));
  EXPECT_EQ(key_of("main").size(), 64u);
  // A local document still running while the window's address already names a remote page is
  // identified as local: what the window shows is the shell's concern, not the sender's.
  app->navigate("main", "https://app.quillora.example/");
  auto r = app->invoke_from("main", kLocal, "app_state");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].sender_origin, "ql-app://localhost");
  EXPECT_EQ(r->reply()->kind, Reply::Kind::Ok);
}

TEST_F(CommandFixture, RawBodiesArriveAsBytes) {
  // These bytes would not survive a detour through text: 0 ends a C string and 255 never occurs in
  // UTF-8. A raw call fills body and leaves args null.
  auto r = app->invoke_raw_from("main", kLocal, "app_state", {0, 255, 10});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].raw_body);
  EXPECT_TRUE(calls[0].args.is_null());
  EXPECT_EQ(calls[0].body, (std::vector<std::uint8_t>{0, 255, 10}));
}

TEST_F(CommandFixture, CallsFromAWorkerThreadAreDeliveredOnTheMainThread) {
  std::shared_ptr<CallRecord> r;
  // The worker gets its record back at once and does not wait for the answer, so the join returns
  // although the handler has not run yet.
  std::thread([&] { r = app->invoke_from("main", kLocal, "app_state"); }).join();
  EXPECT_TRUE(calls.empty());
  app->pump();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(r->delivered_on_main());
}

// ---- other hooks

TEST(HeadlessHooks, SecondInstanceArrivesOnTheMainLoop) {
  HeadlessApp app;
  std::vector<std::string> got;
  std::string got_cwd;
  app.on_second_instance([&](std::vector<std::string> args, std::string cwd) {
    got = std::move(args);
    got_cwd = std::move(cwd);
  });
  // The arguments and the folder are handed over by value to the main loop, and the hook sees
  // nothing until the pump.
  std::thread([&] { app.simulate_second_instance({"quillora", "quillora://open?x=1"}, "/home/u"); }).join();
  EXPECT_TRUE(got.empty());
  app.pump();
  EXPECT_EQ(got, (std::vector<std::string>{"quillora", "quillora://open?x=1"}));
  EXPECT_EQ(got_cwd, "/home/u");
}

TEST(HeadlessHooks, SetupRunsOnceAndItsErrorIsReturned) {
  int runs = 0;
  RunConfig cfg;
  cfg.setup = [&](App& a) -> Result<void> {
    ++runs;
    auto r = a.create_window(desc("main"));
    if (!r) return r;
    // The window is created before setup fails. The error is returned by start() unchanged, and
    // the window is not rolled back.
    return err("tray icon could not be built");
  };
  HeadlessApp app(std::move(cfg));
  auto r = app.start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tray icon could not be built");
  // A second start fails without running setup again, which the count of 1 confirms.
  EXPECT_FALSE(app.start());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(app.has_window("main"));
}

TEST(HeadlessHooks, PermissionsAreDeniedWithoutAHandler) {
  HeadlessApp app;
  PermissionRequest req{"https://app.quillora.example", "https://app.quillora.example/classroom/1",
                        PermissionKind::Camera};
  // With no handler the answer is no. No window named "main" exists in this test, so the outcome
  // rests on the handler and the request alone.
  EXPECT_FALSE(app.simulate_permission("main", req));
  app.on_permission_request([](const std::string&, const PermissionRequest& r) {
    return r.kind == PermissionKind::Camera;
  });
  EXPECT_TRUE(app.simulate_permission("main", req));
}

// ---- service fakes the other layers' tests lean on

TEST(HeadlessServices, TrayItemsChangeByIdAtAnyDepth) {
  HeadlessApp app;
  TraySpec desc;
  desc.id = "ql-tray";
  desc.menu = {{TrayMenuItem::Kind::Item, "open", "Open Quillora", true, false, {}},
               {TrayMenuItem::Kind::Submenu, "", "Pilot tools", true, false,
                {{TrayMenuItem::Kind::Item, "t_notify", "Test notification", true, false, {}}}},
               {TrayMenuItem::Kind::Check, "autostart", "Start at login", true, false, {}},
               {TrayMenuItem::Kind::Item, "update", "Quillora 0.1.7", false, false, {}}};
  app.tray().set_text("update", "too early");  // before the tray exists: ignored
  ASSERT_TRUE(app.tray().build(desc));
  app.tray().set_checked("autostart", true);
  app.tray().set_text("update", "Restart to update to 0.1.8");
  app.tray().set_enabled("update", true);
  // This item sits inside the submenu, so the lookup by id has to descend into child menus.
  app.tray().set_enabled("t_notify", false);
  // An unknown id is ignored and does not add an item, as the last check shows.
  app.tray().set_enabled("missing", false);
  EXPECT_TRUE(app.fake_tray().item("autostart")->checked);
  EXPECT_EQ(app.fake_tray().item("update")->text, "Restart to update to 0.1.8");
  EXPECT_TRUE(app.fake_tray().item("update")->enabled);
  EXPECT_FALSE(app.fake_tray().item("t_notify")->enabled);
  EXPECT_FALSE(app.fake_tray().item("missing"));
}

TEST(HeadlessServices, SecretsTellNoEntryFromAFailingStore) {
  HeadlessApp app;
  // Refers to the same store that fake_secrets() exposes, so the switch set there changes what
  // this reference answers.
  auto& s = app.secrets();
  EXPECT_EQ(s.get("device-token:abc").status, SecretLookup::Status::NoEntry);
  ASSERT_TRUE(s.set("device-token:abc", "qld_1"));
  auto found = s.get("device-token:abc");
  EXPECT_EQ(found.status, SecretLookup::Status::Found);
  EXPECT_EQ(found.secret, "qld_1");
  app.fake_secrets().store_fails = true;
  // A failing store has its own status. Reporting NoEntry here would make a caller believe the
  // secret was never saved.
  EXPECT_EQ(s.get("device-token:abc").status, SecretLookup::Status::StoreFailed);
  EXPECT_FALSE(s.set("device-token:abc", "qld_2"));
  app.fake_secrets().store_fails = false;
  // The failed write left the earlier value in place: "qld_1" is read back, not "qld_2".
  EXPECT_EQ(s.get("device-token:abc").secret, "qld_1");
  ASSERT_TRUE(s.remove("device-token:abc"));
  ASSERT_TRUE(s.remove("device-token:abc")) << "removing a missing entry succeeds";
  EXPECT_EQ(s.get("device-token:abc").status, SecretLookup::Status::NoEntry);
}

}  // namespace
}  // namespace ql::platform::headless
