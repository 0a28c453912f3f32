// The transport-free MCP conversation, driven with a recording reply: the
// heartbeat with a short injected interval, cancellation, and the answers to
// the protocol's own methods.
#include "mcp/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/call_control.h"
#include "core/errors.h"
#include "core/yaml_result.h"
#include "mcp/wire.h"

namespace tavrin::mcp {
namespace {

using namespace std::chrono_literals;

// Stands in for a transport and keeps whatever the dispatcher sends, so tests can inspect it
// afterwards. Setting deliverable to false imitates a client that can no longer be reached:
// notify() then reports failure and records nothing, while answers are still recorded.
struct RecordingReply : Reply {
  std::vector<Json> notes;
  std::vector<Json> answers;
  std::vector<std::string> answer_texts;  // as they would go on the wire
  bool abandoned = false;
  bool deliverable = true;

  bool notify(const Json& message) override {
    if (!deliverable) return false;
    notes.push_back(message);
    return true;
  }
  void answer(std::string message) override {
    // Parsing has to come before the move below, which leaves the string unspecified. A message
    // that is not valid JSON throws here and fails the test.
    answers.push_back(Json::parse(message));
    answer_texts.push_back(std::move(message));
  }
  void abandon() override { abandoned = true; }
  // A refusal is recorded as an answer too, so tests can read its body in the usual way; only
  // refusal_codes tells it from an ordinary answer.
  void refuse(std::string message, int code) override {
    refusal_codes.push_back(code);
    answer(std::move(message));
  }
  std::vector<int> refusal_codes;
};

// Sets up one dispatcher with four tools of different behaviour, a two-thread pool for their runs
// and an event loop that turns only when a test drives it. Since the test's own thread runs the
// loop, nothing delivered through it arrives between two statements of a test.
class ProtocolTest : public ::testing::Test {
 protected:
  ProtocolTest() {
    tools.add({"sleepy", "sleeps", {{"ms", ParamType::integer, "", true}}, true, [this](const Args& args) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(args.integer("ms")));
                 // Counted on the worker thread, before the result gets back to the dispatcher. A
                 // test can therefore see that the work ended even when its answer is dropped.
                 ++finished;
                 return ok({{"slept", args.integer("ms")}});
               }});
    tools.add({"quick", "answers at once", {}, false, [](const Args&) { return ok(); }});
    // Runs until its call is stopped (or a long while passes).
    tools.add({"patient", "waits to be stopped", {}, true, [this](const Args&) {
                 // Up to 500 naps of 10 ms, so a run that is never told to stop still ends after
                 // about five seconds.
                 for (int i = 0; i < 500 && !stop_requested_here(); ++i) std::this_thread::sleep_for(10ms);
                 // Kept outside the result because a cancelled call's answer is never delivered,
                 // and the tests still need to know how the run ended.
                 stopped = stop_requested_here();
                 return ok({{"stopped", stopped.load()}});
               }});
    ToolDeclaration steady{"steady", "must not be stopped", {}, true, [](const Args&) {
                             // Long enough for a test to cancel the call and query its state while
                             // it is still running.
                             std::this_thread::sleep_for(300ms);
                             return ok({{"stopped", stop_requested_here()}});
                           }};
    // Giving a reason is what exempts the tool from being stopped; the same text reappears in the
    // status message of a task that someone tries to cancel.
    steady.unstoppable_because = "it changes an infobase";
    tools.add(std::move(steady));
  }

  Json call(const std::string& tool, Json arguments, Json token = nullptr, Json id = 7) {
    Json params = {{"name", tool}, {"arguments", std::move(arguments)}};
    // Without a token there is no _meta at all, which is how a client shows that it wants no
    // progress notifications.
    if (!token.is_null()) params["_meta"] = {{"progressToken", token}};
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}};
  }

  // Runs the loop until the reply has an answer (or a time limit passes).
  void run_until_answered(const std::shared_ptr<RecordingReply>& reply, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (reply->answers.empty() && std::chrono::steady_clock::now() < deadline) {
      // Runs handlers in short slices, so the answer and the deadline are checked about every 10
      // ms.
      loop.run_for(10ms);
      // run_for() can leave the context stopped when it runs out of work, and a stopped context
      // would return at once from the next call; restart() clears that state.
      loop.restart();
    }
  }

  // Declaration order matters: the dispatcher below is built from the loop, the pool and the
  // registry, so they have to exist first.
  boost::asio::io_context loop;
  boost::asio::thread_pool workers{2};
  ToolRegistry tools;
  std::atomic<int> finished{0};
  std::atomic<bool> stopped{false};
  // The last argument is the heartbeat interval, kept at 100 ms so that beats occur within a short
  // test. The dispatcher is constructed before the constructor body registers the tools.
  Dispatcher dispatcher{loop.get_executor(), workers.get_executor(), tools, {"mcp-tavrin", "1.0.0", "hello"}, 100ms};
  std::shared_ptr<Session> session = std::make_shared<Session>();
};

TEST_F(ProtocolTest, HeartbeatCountsIntervalsAndStopsWithTheAnswer) {
  auto reply = std::make_shared<RecordingReply>();
  // With beats every 100 ms, a run of 350 ms gets them at 100, 200 and 300 ms; the next would be
  // due at 400 ms, after the answer. That gives the three notes expected below.
  EXPECT_EQ(dispatcher.handle(session, call("sleepy", {{"ms", 350}}, "tok"), reply), Outcome::pending);
  run_until_answered(reply);
  ASSERT_EQ(reply->answers.size(), 1u);
  ASSERT_EQ(reply->notes.size(), 3u);
  for (std::size_t i = 0; i < reply->notes.size(); ++i) {
    const auto& params = reply->notes[i]["params"];
    EXPECT_EQ(reply->notes[i]["method"], "notifications/progress");
    EXPECT_EQ(params["progressToken"], "tok");
    // Progress is the number of beats times the interval in seconds: 0.1, 0.2, 0.3. The comparison
    // tolerates the rounding of such products.
    EXPECT_DOUBLE_EQ(params["progress"].get<double>(), 0.1 * static_cast<double>(i + 1));
    EXPECT_FALSE(params.contains("total"));
    // The text gives whole seconds, so it still says 0 at 300 ms.
    EXPECT_EQ(params["message"], "sleepy: выполняется, 0 с");
  }
  EXPECT_EQ(reply->answers[0]["id"], 7);
  EXPECT_EQ(reply->answers[0]["result"]["content"][0]["text"], "status: ok\nslept: 350\n");
  EXPECT_TRUE(session->pending.empty());
  // Time for up to three more beats, had the timer survived the answer.
  loop.run_for(300ms);
  EXPECT_EQ(reply->notes.size(), 3u) << "no beat after the answer";
}

TEST_F(ProtocolTest, NoTokenMeansNoProgressAndTheSameAnswer) {
  auto reply = std::make_shared<RecordingReply>();
  // 250 ms would have room for two beats, so the absence of notes is due to the missing token and
  // not to a short run.
  dispatcher.handle(session, call("sleepy", {{"ms", 250}}), reply);
  run_until_answered(reply);
  EXPECT_TRUE(reply->notes.empty());
  EXPECT_EQ(reply->answers.at(0)["result"]["content"][0]["text"], "status: ok\nslept: 250\n");
}

TEST_F(ProtocolTest, AFailedNotificationStopsTheHeartbeatButNotTheCall) {
  auto reply = std::make_shared<RecordingReply>();
  reply->deliverable = false;
  // The first beat falls due at 100 ms and cannot be delivered, well before the run ends at 300
  // ms; the answer has to arrive all the same.
  dispatcher.handle(session, call("sleepy", {{"ms", 300}}, 5), reply);
  run_until_answered(reply);
  EXPECT_EQ(reply->answers.size(), 1u);
}

TEST_F(ProtocolTest, CancellationDropsTheAnswerWhileTheWorkerFinishes) {
  auto reply = std::make_shared<RecordingReply>();
  // The loop has not been run yet when the cancellation follows, so the call is certain to be
  // pending still.
  dispatcher.handle(session, call("sleepy", {{"ms", 200}}, "t", "req-1"), reply);
  auto note_reply = std::make_shared<RecordingReply>();
  const Json cancel = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
                       {"params", {{"requestId", "req-1"}, {"reason", "user"}}}};
  // A notification has no id and gets no answer, hence Outcome::none and the empty note_reply at
  // the end.
  EXPECT_EQ(dispatcher.handle(session, cancel, note_reply), Outcome::none);
  EXPECT_TRUE(reply->abandoned);
  EXPECT_TRUE(session->pending.empty());
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // Waits for both conditions: finished rises on the worker before its result is handed back, and
  // only when running_calls() is zero has the dispatcher dealt with that result. Checking earlier
  // could miss a late answer.
  while ((finished == 0 || dispatcher.running_calls() > 0) && std::chrono::steady_clock::now() < deadline) {
    loop.run_for(10ms);
    loop.restart();
  }
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(reply->answers.empty());
  EXPECT_TRUE(note_reply->answers.empty());
}

TEST_F(ProtocolTest, ProtocolMethodsAndVersionNegotiation) {
  struct Case {
    Json message;
    std::string expect;  // a fragment of the answer's dump
  };
  // A known protocol version is echoed, an unknown one is answered with 2025-11-25. An unknown
  // method, an unknown tool and a wrong jsonrpc version each give a JSON-RPC error, while an
  // argument the tool does not declare gives a tool result marked isError. The order matters,
  // because the last initialize decides the session's version.
  const std::vector<Case> cases = {
      {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2024-11-05"}}}},
       R"("protocolVersion":"2024-11-05")"},
      {{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}, {"params", {{"protocolVersion", "1999-01-01"}}}},
       R"("protocolVersion":"2025-11-25")"},
      {{{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}, R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "resources/list"}}, R"("code":-32601)"},
      {{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"}, {"params", {{"name", "nope"}}}}, R"("code":-32602)"},
      {{{"jsonrpc", "1.0"}, {"id", 5}, {"method", "ping"}}, R"("code":-32600)"},
      {call("quick", {{"extra", 1}}), R"("isError":true)"},
      {call("quick", Json::array()), "arguments must be an object"},
  };
  for (const auto& c : cases) {
    auto reply = std::make_shared<RecordingReply>();
    // Everything here is answered within handle(), without running the loop; the two calls to
    // quick fail on their arguments and so never reach a worker.
    EXPECT_EQ(dispatcher.handle(session, c.message, reply), Outcome::answered) << c.message.dump();
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_NE(reply->answers[0].dump().find(c.expect), std::string::npos)
        << c.message.dump() << " -> " << reply->answers[0].dump();
  }
  // Left by the second initialize, which asked for 1999-01-01: the session keeps the version that
  // was offered, not the one requested.
  EXPECT_EQ(session->protocol_version, "2025-11-25");
}

// The listing is serialized once and the id spliced in: the bytes must be
// those of serializing the whole answer, whatever the id looks like.
TEST_F(ProtocolTest, ToolsListAnswerIsTheWholeAnswerSerialized) {
  // Quotes, a tab, a backslash and non-ASCII text make the listing depend on correct escaping.
  tools.add({"zitat", "Ответ \"в кавычках\"\tи \\ обратная черта", {{"text", ParamType::text, "Текст", true}}, false,
             [](const Args&) { return ok(); }});
  // Created after the tool was added, so that its listing includes it.
  Dispatcher fresh{loop.get_executor(), workers.get_executor(), tools, {"mcp-tavrin", "1.0.0", "hello"}};
  const Json listing = {{"tools", tools.listing()}};
  // The ids cover the shapes that could go wrong when spliced: 9007199254740993 is 2^53 + 1, which
  // a double cannot hold, the fraction must stay one, and the texts need escaping or are empty.
  for (const Json& id : {Json(1), Json(-42), Json(9007199254740993LL), Json(2.5), Json("req-1"),
                         Json("кавычка \" и \\ и \n"), Json("")}) {
    auto reply = std::make_shared<RecordingReply>();
    const Json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}};
    EXPECT_EQ(fresh.handle(session, request, reply), Outcome::answered);
    ASSERT_EQ(reply->answer_texts.size(), 1u);
    // Compares the raw text and not the parsed answer, since parsing would hide differences in
    // spacing or escaping.
    EXPECT_EQ(reply->answer_texts[0], to_wire(rpc::result(id, listing))) << id.dump();
  }
}

// Builds a request that carries its own protocol version and client capabilities, as no session
// supplies them. Any _meta already in params is overwritten, so tests that need a different one
// edit the finished message.
Json stateless_request(Json id, const std::string& method, Json params = Json::object(),
                       const std::string& version = "2026-07-28") {
  params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", version},
                     {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}, {"params", std::move(params)}};
}

// What a stateless request is refused for, before anything of it runs, and
// with which code (the HTTP status follows from it).
TEST_F(ProtocolTest, StatelessRequestsAreRefusedForWhatTheyLack) {
  // Each of these starts as a valid request and is spoiled in one respect, so the refusal can only
  // come from that.
  auto without_meta = stateless_request(1, "tools/list");
  without_meta["params"].erase("_meta");
  auto version_not_text = stateless_request(2, "tools/list");
  version_not_text["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] = 20260728;
  auto no_capabilities = stateless_request(3, "server/discover");
  no_capabilities["params"]["_meta"].erase("io.modelcontextprotocol/clientCapabilities");
  struct Case {
    Json message;
    int code;
  };
  // Missing or malformed _meta gives invalid parameters, and a version other than the stateless
  // one gives its own code. Methods such as initialize and ping, which the session path answers,
  // do not exist here.
  const std::vector<Case> cases = {
      {without_meta, rpc::kInvalidParams},
      {version_not_text, rpc::kInvalidParams},
      {no_capabilities, rpc::kInvalidParams},
      // A session revision is reached with initialize, never per request.
      {stateless_request(4, "tools/list", Json::object(), "2025-11-25"), rpc::kUnsupportedProtocolVersion},
      {stateless_request("v", "tools/list", Json::object(), "2099-01-01"), rpc::kUnsupportedProtocolVersion},
      {stateless_request(5, "initialize", {{"protocolVersion", "2025-11-25"}}), rpc::kMethodNotFound},
      {stateless_request(6, "ping"), rpc::kMethodNotFound},
      {stateless_request(7, "logging/setLevel", {{"level", "info"}}), rpc::kMethodNotFound},
      {stateless_request(8, "resources/list"), rpc::kMethodNotFound},
  };
  for (const auto& c : cases) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_EQ(dispatcher.handle_stateless(session, c.message, reply), Outcome::answered) << c.message.dump();
    ASSERT_EQ(reply->answers.size(), 1u);
    // Shows that the answer went out through refuse() exactly once, with the code that the
    // transport gets; the next check makes sure the body carries the same code.
    EXPECT_EQ(reply->refusal_codes, std::vector<int>{c.code}) << c.message.dump();
    EXPECT_EQ(reply->answers[0]["error"]["code"], c.code) << reply->answers[0].dump();
    EXPECT_EQ(reply->answers[0]["id"], c.message["id"]);
  }
  auto reply = std::make_shared<RecordingReply>();
  dispatcher.handle_stateless(session, stateless_request(9, "tools/list", Json::object(), "2099-01-01"), reply);
  // The error data names what is supported as well as what was asked for, so a client can choose a
  // version and try again.
  EXPECT_EQ(reply->answers.at(0)["error"]["data"],
            Json({{"supported", {"2026-07-28"}}, {"requested", "2099-01-01"}}));
  EXPECT_EQ(session->protocol_version, "2025-11-25") << "a stateless request changes no session";
}

TEST_F(ProtocolTest, StatelessDiscoveryListingAndCallsCarryTheirResultFields) {
  auto discover = std::make_shared<RecordingReply>();
  dispatcher.handle_stateless(session, stateless_request(1, "server/discover"), discover);
  const auto& found = discover->answers.at(0)["result"];
  EXPECT_EQ(found["supportedVersions"], Json::array({"2026-07-28"}));
  EXPECT_TRUE(found["capabilities"]["tools"].is_object());
  EXPECT_TRUE(found["capabilities"]["extensions"].is_object());
  EXPECT_EQ(found["instructions"], "hello");
  EXPECT_EQ(found["_meta"]["io.modelcontextprotocol/serverInfo"], Json({{"name", "mcp-tavrin"}, {"version", "1.0.0"}}));

  auto list = std::make_shared<RecordingReply>();
  dispatcher.handle_stateless(session, stateless_request(2, "tools/list"), list);
  const auto& listing = list->answers.at(0)["result"];
  auto legacy = std::make_shared<RecordingReply>();
  dispatcher.handle(session, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}, legacy);
  // Only the stateless listing has the execution field, so it is removed from a copy before the
  // two listings are compared.
  Json without_execution = listing["tools"];
  for (auto& tool : without_execution) tool.erase("execution");
  EXPECT_EQ(without_execution, legacy->answers.at(0)["result"]["tools"]) << "the same tools in both eras";

  // One field means that the session listing holds tools and nothing else: no resultType and no
  // cache fields.
  EXPECT_EQ(legacy->answers.at(0)["result"].size(), 1u) << "the session era's listing is as it was";
  // Discovery and listing share the same cache fields, so both are checked in one loop.
  for (const auto* result : {&found, &listing}) {
    EXPECT_EQ((*result)["resultType"], "complete");
    EXPECT_EQ((*result)["cacheScope"], "private");
    EXPECT_TRUE((*result)["ttlMs"].is_number_unsigned());
  }

  // This local hides the fixture's call() helper for the rest of the test, which is why the
  // requests below are built with stateless_request().
  auto call = std::make_shared<RecordingReply>();
  // Fitting arguments start a run, so even a quick tool's answer is deferred and needs the loop.
  // The wrong arguments further down are answered before handle_stateless() returns.
  EXPECT_EQ(dispatcher.handle_stateless(session, stateless_request(3, "tools/call", {{"name", "quick"}}), call),
            Outcome::deferred);
  run_until_answered(call);
  EXPECT_EQ(call->answers.at(0)["result"]["resultType"], "complete");
  auto wrong = std::make_shared<RecordingReply>();
  dispatcher.handle_stateless(session, stateless_request(4, "tools/call", {{"name", "quick"}, {"arguments", {{"x", 1}}}}),
                              wrong);
  EXPECT_EQ(wrong->answers.at(0)["result"]["isError"], true);
  EXPECT_EQ(wrong->answers.at(0)["result"]["resultType"], "complete");
  EXPECT_TRUE(wrong->refusal_codes.empty()) << "arguments that do not fit are the model's to correct, not a refusal";
}

TEST(ToolResultTest, TheMappingTravelsAsStructuredContentBesideItsText) {
  const Json mapping = {{"status", "ok"}, {"count", 2}};
  // Comparing the complete object also shows that a successful legacy result has neither isError
  // nor resultType.
  EXPECT_EQ(tool_result(ToolAnswer("status: ok\ncount: 2\n", mapping), Era::legacy),
            Json({{"content", {{{"type", "text"}, {"text", "status: ok\ncount: 2\n"}}}}, {"structuredContent", mapping}}));
  // The third argument marks the answer as an error; the mapping is passed on as structured
  // content in that case too.
  const Json stateless = tool_result(ToolAnswer("x", {{"status", "error"}, {"error", "it broke"}}, true), Era::stateless);
  EXPECT_EQ(stateless["structuredContent"]["error"], "it broke");
  EXPECT_EQ(stateless["isError"], true);
  EXPECT_EQ(stateless["resultType"], "complete");
  // A text alone, or a value that is no mapping, has no structured form.
  EXPECT_FALSE(tool_result(ToolAnswer("plain"), Era::legacy).contains("structuredContent"));
  // An array is valid JSON but no mapping, so it travels as text only.
  EXPECT_FALSE(tool_result(ToolAnswer("[1]", Json::array({1})), Era::legacy).contains("structuredContent"));
}

// Without a stream of its own per request (stdio), a stateless call is still
// cancelled by its id.
TEST_F(ProtocolTest, AStatelessCallIsCancelledByItsId) {
  auto reply = std::make_shared<RecordingReply>();
  dispatcher.handle_stateless(session, stateless_request("s-1", "tools/call", {{"name", "sleepy"}, {"arguments", {{"ms", 200}}}}),
                              reply);
  // The cancellation carries no _meta and is accepted nevertheless: the checks made on stateless
  // requests do not apply to this notification.
  const Json cancel = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "s-1"}}}};
  EXPECT_EQ(dispatcher.handle_stateless(session, cancel, std::make_shared<RecordingReply>()), Outcome::none);
  EXPECT_TRUE(reply->abandoned);
  // 500 ms outlasts the 200 ms run, so an answer that was wrongly sent would have arrived by now.
  run_until_answered(reply, 500ms);
  EXPECT_TRUE(reply->answers.empty());
}

// Declares the tasks extension for this one request. The capabilities have to be set after
// stateless_request(), which fills them with an empty object.
Json tasks_request(Json id, const std::string& method, Json params) {
  auto message = stateless_request(std::move(id), method, std::move(params));
  message["params"]["_meta"]["io.modelcontextprotocol/clientCapabilities"] = {
      {"extensions", {{"io.modelcontextprotocol/tasks", Json::object()}}}};
  return message;
}

// Adds helpers for the life of a task: a call that declares the extension returns a task id, and
// later requests ask for its state. Requests sent through ask() drive the loop until they are
// answered.
class TaskProtocolTest : public ProtocolTest {
 protected:
  // The result of one request of the session; runs the loop a little first.
  Json ask(const std::shared_ptr<Session>& who, const Json& message) {
    auto reply = std::make_shared<RecordingReply>();
    dispatcher.handle_stateless(who, message, reply);
    run_until_answered(reply);
    // at(0) throws when the time limit passed without an answer, so a silent dispatcher fails the
    // test here.
    return reply->answers.at(0);
  }
  // Does not run the loop, so it fits only requests that are answered within handle_stateless(),
  // such as listing and discovery.
  Json ask_of(Dispatcher& other, const Json& message) {
    auto reply = std::make_shared<RecordingReply>();
    other.handle_stateless(session, message, reply);
    return reply->answers.at(0);
  }
  Json get(const std::shared_ptr<Session>& who, const std::string& task_id) {
    // Ids start at 100 and rise with each query, which keeps them clear of the small literal ids
    // used in the tests.
    return ask(who, tasks_request(next++, "tasks/get", {{"taskId", task_id}}));
  }
  // Polls until the task left `working`.
  Json settled(const std::shared_ptr<Session>& who, const std::string& task_id) {
    // At most 500 polls with a 10 ms pause after each, so at least five seconds pass before the
    // null below reports that the task never settled.
    for (int i = 0; i < 500; ++i) {
      auto view = get(who, task_id)["result"];
      if (view["status"] != "working") return view;
      // The loop may have nothing to wait for until the worker posts.
      std::this_thread::sleep_for(10ms);
      // poll() runs what is ready without blocking, so the result a worker has posted is taken in
      // before the next query.
      loop.poll();
      loop.restart();
    }
    return nullptr;
  }
  int next = 100;
};

TEST_F(TaskProtocolTest, SlowToolsAreListedAsTaskSupportingAndTheExtensionAdvertised) {
  // The fixture's dispatcher was made before its tools were registered.
  Dispatcher listing_all{loop.get_executor(), workers.get_executor(), tools, {"mcp-tavrin", "1.0.0", "hello"}};
  const auto listed = ask_of(listing_all, stateless_request(1, "tools/list"))["result"]["tools"];
  // The tools are listed in the order in which the fixture added them: index 0 is the slow sleepy,
  // index 1 the plain quick.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["execution"], Json({{"taskSupport", "optional"}})) << "a slow tool may run as a task";
  EXPECT_FALSE(listed[1].contains("execution")) << "a plain one may not";
  const auto found = ask_of(listing_all, stateless_request(2, "server/discover"))["result"];
  EXPECT_EQ(found["capabilities"]["extensions"], Json({{"io.modelcontextprotocol/tasks", Json::object()}}));
}

TEST_F(TaskProtocolTest, ATaskBelongsToItsOwnerAndInlinesThePlainCallsAnswer) {
  // The same call that would otherwise wait for its result gives back a task, because the tool is
  // slow and the request declares the extension.
  const auto created = ask(session, tasks_request(1, "tools/call", {{"name", "sleepy"}, {"arguments", {{"ms", 20}}}}));
  const auto& task = created["result"];
  ASSERT_EQ(task["resultType"], "task") << created.dump();
  const auto id = task["taskId"].get<std::string>();

  auto stranger = std::make_shared<Session>();
  stranger->owner = task_owner(false, "Bearer someone-else");
  const auto refused = get(stranger, id);
  // The code is the one for invalid parameters, not a special one for denied access, so the reply
  // does not reveal that the task exists.
  EXPECT_EQ(refused["error"]["code"], rpc::kInvalidParams) << "another owner's task is unknown";
  for (const char* method : {"tasks/cancel", "tasks/update"})
    EXPECT_EQ(ask(stranger, tasks_request(2, method, {{"taskId", id}, {"inputResponses", Json::object()}}))["error"]["code"],
              rpc::kInvalidParams) << method;

  const auto view = settled(session, id);
  EXPECT_EQ(view["status"], "completed");
  // Without the extension the call runs as a plain one and ask() waits for its result, which must
  // equal the one kept in the finished task.
  const auto plain = ask(session, stateless_request(3, "tools/call", {{"name", "sleepy"}, {"arguments", {{"ms", 20}}}}));
  EXPECT_EQ(view["result"], plain["result"]);

  const auto ungated = ask(session, stateless_request(4, "tasks/get", {{"taskId", id}}));
  EXPECT_EQ(ungated["error"]["code"], rpc::kMissingClientCapability) << "without the extension there are no tasks";
}

TEST_F(TaskProtocolTest, ACancelStopsAStoppableRunAndLeavesAnotherToFinish) {
  const auto id = ask(session, tasks_request(1, "tools/call", {{"name", "patient"}}))["result"]["taskId"].get<std::string>();
  const auto ack = ask(session, tasks_request(2, "tasks/cancel", {{"taskId", id}}));
  EXPECT_EQ(ack["result"], Json({{"resultType", "complete"}}));
  // The task counts as cancelled right after the acknowledgement, without waiting for the worker,
  // which may take another nap before it sees the request.
  EXPECT_EQ(get(session, id)["result"]["status"], "cancelled");
  // The flag is set on the worker itself, so waiting for it does not need the loop.
  for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stopped) << "the run itself was told to stop";

  const auto steady = ask(session, tasks_request(3, "tools/call", {{"name", "steady"}}))["result"]["taskId"].get<std::string>();
  ask(session, tasks_request(4, "tasks/cancel", {{"taskId", steady}}));
  // Asked well within the 300 ms of the run: the cancel was acknowledged, but the task goes on and
  // its message says why.
  const auto working = get(session, steady)["result"];
  EXPECT_EQ(working["status"], "working");
  EXPECT_EQ(working["statusMessage"], "steady cannot be cancelled: it changes an infobase; it runs to its end");
  const auto view = settled(session, steady);
  EXPECT_EQ(view["status"], "completed");
  // The run looks for a stop request at its end, so this proves that the cancellation never
  // reached it, not merely that it was ignored.
  EXPECT_NE(view["result"]["content"][0]["text"].get<std::string>().find("stopped: false"), std::string::npos);
}

// The session era's cancellation stops a run that may be stopped, too.
TEST_F(ProtocolTest, ACancelledSessionCallStopsItsRun) {
  auto reply = std::make_shared<RecordingReply>();
  dispatcher.handle(session, call("patient", Json::object(), nullptr, "p-1"), reply);
  const Json cancel = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "p-1"}}}};
  dispatcher.handle(session, cancel, std::make_shared<RecordingReply>());
  // The loop is not run here, so the stop request has to reach the worker directly from the
  // handling of the notification.
  for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(reply->abandoned);
}

TEST(ToolRegistryTest, RefusesASlowToolWithItsOwnCtxParameter) {
  ToolRegistry registry;
  // The fourth value makes the tool slow, which together with its parameter named ctx is the
  // combination that add() refuses.
  ToolDeclaration tool{"needs_ctx", "", {{"ctx", ParamType::text}}, true, [](const Args&) { return ok(); }};
  try {
    registry.add(tool);
    // Reached only if add() accepted the tool; the exception skips it otherwise.
    FAIL() << "registered";
  } catch (const InternalError& refusal) {
    EXPECT_STREQ(refusal.what(), "needs_ctx already has a 'ctx' parameter");
  }
}

}  // namespace
}  // namespace tavrin::mcp
