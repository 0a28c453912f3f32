#include "mcp/protocol.h"

#include <cmath>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "mcp/wire.h"

namespace tavrin::mcp {

// One call between its start and its answer.
struct PendingCall {
  PendingCall(std::string tool_name, Json request_id, std::string request_key, Json token,
              std::shared_ptr<Reply> reply_channel)
      : tool(std::move(tool_name)),
        id(std::move(request_id)),
        key(std::move(request_key)),
        progress_token(std::move(token)),
        reply(std::move(reply_channel)) {}

  // Stops the heartbeat, if the call has one.
  void stop_heartbeat() {
    if (timer) timer->cancel();
  }

  std::string tool;
  Json id;
  std::string key;      // the id as the session's pending calls know it
  Json progress_token;  // null: the client asked for no progress
  std::shared_ptr<Reply> reply;
  // Only a slow call with a progress token beats, so only it has a timer: a
  // plain call's hand-off to a worker and back stays as cheap as it can.
  std::optional<boost::asio::steady_timer> timer;
  std::chrono::milliseconds elapsed{0};
  bool done = false;  // answered or abandoned
  std::weak_ptr<Session> session;
  std::shared_ptr<CallControl> control;
  std::string unstoppable_because;  // empty: a cancelled call stops its run
};

namespace {

auto protocol_log() { return log::get(log::kMcp); }

Json progress_token_of(const Json& params) {
  if (!params.is_object()) return nullptr;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return nullptr;
  const auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number())) return nullptr;
  return *token;
}

// The request's `_meta`, when it has one that is an object.
const Json* request_meta(const Json& message) {
  if (!message.is_object()) return nullptr;
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return nullptr;
  const auto meta = params->find("_meta");
  if (meta == params->end() || !meta->is_object()) return nullptr;
  return &*meta;
}

// The versions a request may name in its `_meta`. The session revisions are
// not among them: a client reaches those with `initialize`, never per request.
Json stateless_versions() { return Json::array({std::string(kStatelessProtocolVersion)}); }

// What a stateless client may do with a list it was given: keep it a while,
// but only for itself. The list is the same for every client, yet it is only
// ever given to admitted ones, so no cache between them may hand it on.
void add_cache_hints(Json& result) {
  result["ttlMs"] = kListingTtl.count();
  result["cacheScope"] = "private";
}

// Whether the request declares the Tasks extension among the client's
// capabilities in its own `_meta`.
bool declares_tasks(const Json& params) {
  if (!params.is_object()) return false;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return false;
  const auto capabilities = meta->find(std::string(kMetaClientCapabilities));
  if (capabilities == meta->end() || !capabilities->is_object()) return false;
  const auto extensions = capabilities->find("extensions");
  return extensions != capabilities->end() && extensions->is_object() &&
         extensions->contains(std::string(kTasksExtension));
}

Refusal missing_tasks_capability(std::string_view what) {
  return {rpc::kMissingClientCapability,
          fmt::format("Missing required client capability: {} needs the {} extension", what, kTasksExtension),
          {{"requiredCapabilities", {{"extensions", {{std::string(kTasksExtension), Json::object()}}}}}}};
}

// Whole seconds are sent as integers (20, 40, ...), anything finer as a number.
Json seconds_value(std::chrono::milliseconds elapsed) {
  if (elapsed.count() % 1000 == 0) return elapsed.count() / 1000;
  return static_cast<double>(elapsed.count()) / 1000.0;
}

}  // namespace

bool supported_protocol_version(std::string_view version) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) != kProtocolVersions.end();
}

Json tool_result(const std::string& text, bool is_error, Era era) {
  return tool_result(ToolAnswer(text, nullptr, is_error), era);
}

Json tool_result(const ToolAnswer& answer, Era era) {
  Json result = {{"content", Json::array({{{"type", "text"}, {"text", answer.text}}})}};
  // Structured results are an object by definition; the text stays the
  // readable form of the same mapping for clients that show text only.
  if (answer.structured.is_object()) result["structuredContent"] = answer.structured;
  if (answer.failed) result["isError"] = true;
  if (era == Era::stateless) result["resultType"] = "complete";
  return result;
}

bool names_stateless_version(const Json& message) {
  const Json* meta = request_meta(message);
  return meta && meta->contains(std::string(kMetaProtocolVersion));
}

std::optional<Refusal> check_request_meta(const Json& message) {
  const Json* meta = request_meta(message);
  if (!meta) return Refusal{rpc::kInvalidParams, "Invalid params: the request carries no _meta"};
  const auto version = meta->find(std::string(kMetaProtocolVersion));
  if (version == meta->end() || !version->is_string())
    return Refusal{rpc::kInvalidParams, fmt::format("Invalid params: _meta needs '{}' as a text", kMetaProtocolVersion)};
  const auto capabilities = meta->find(std::string(kMetaClientCapabilities));
  if (capabilities == meta->end() || !capabilities->is_object())
    return Refusal{rpc::kInvalidParams,
                   fmt::format("Invalid params: _meta needs '{}' as an object", kMetaClientCapabilities)};
  return std::nullopt;
}

std::optional<Refusal> check_request_version(const Json& message) {
  const Json* meta = request_meta(message);
  Json requested = nullptr;
  if (meta) {
    const auto version = meta->find(std::string(kMetaProtocolVersion));
    if (version != meta->end()) requested = *version;
  }
  if (requested.is_string() && requested.get_ref<const std::string&>() == kStatelessProtocolVersion) return std::nullopt;
  return Refusal{rpc::kUnsupportedProtocolVersion, "Unsupported protocol version",
                 {{"supported", stateless_versions()}, {"requested", requested}}};
}

Json refusal_error(const Json& id, const Refusal& refusal) {
  auto error = rpc::error(id, refusal.code, refusal.message);
  if (!refusal.data.is_null()) error["error"]["data"] = refusal.data;
  return error;
}

Dispatcher::Dispatcher(boost::asio::any_io_executor loop, boost::asio::any_io_executor workers,
                       const ToolRegistry& tools, ServerIdentity identity,
                       std::chrono::milliseconds heartbeat_interval, TaskOptions task_options)
    : loop_(std::move(loop)),
      workers_(std::move(workers)),
      tools_(tools),
      identity_(std::move(identity)),
      tools_listing_(to_wire(Json::object({{"tools", tools.listing()}}))),
      heartbeat_interval_(heartbeat_interval),
      tasks_(std::make_shared<TaskStore>(std::move(task_options))) {
  tasks_->load();
  Json listing = {{"tools", tools.listing()}, {"resultType", "complete"}};
  // A client of the Tasks extension learns which tools it may get a task from.
  for (auto& entry : listing["tools"]) {
    const auto* tool = tools.find(entry["name"].get<std::string>());
    if (!tool || !supports_tasks(*tool)) continue;
    entry["execution"] = {{"taskSupport", tool->task_support == TaskSupport::required ? "required" : "optional"}};
  }
  add_cache_hints(listing);
  stateless_listing_ = to_wire(listing);
  discovery_ = to_wire(discover());
}

Dispatcher::~Dispatcher() = default;

namespace {

// A message's params, or an empty object when it has none.
const Json& params_of(const Json& message) {
  static const Json kNoParams = Json::object();
  const auto given = message.find("params");
  return given != message.end() ? *given : kNoParams;
}

}  // namespace

Outcome Dispatcher::handle(const std::shared_ptr<Session>& session, const Json& message,
                           const std::shared_ptr<Reply>& reply) {
  const auto kind = rpc::classify(message);
  if (kind == rpc::Kind::invalid) {
    Json id = nullptr;
    if (message.is_object() && message.contains("id") &&
        (message["id"].is_string() || message["id"].is_number()))
      id = message["id"];
    reply->answer(to_wire(rpc::error(id, rpc::kInvalidRequest, "Invalid Request")));
    return Outcome::answered;
  }
  if (kind == rpc::Kind::response) return Outcome::none;

  const auto& method = message["method"].get_ref<const std::string&>();
  const Json& params = params_of(message);

  if (kind == rpc::Kind::notification) {
    if (method == "notifications/initialized") session->initialized = true;
    if (method == "notifications/cancelled") cancel(*session, params);
    return Outcome::none;
  }

  const Json& id = message["id"];
  if (!params.is_object()) {
    reply->answer(to_wire(rpc::error(id, rpc::kInvalidParams, "params must be an object")));
    return Outcome::answered;
  }
  if (method == "initialize") {
    reply->answer(to_wire(rpc::result(id, initialize(*session, params))));
    return Outcome::answered;
  }
  if (method == "ping") {
    reply->answer(to_wire(rpc::result(id, Json::object())));
    return Outcome::answered;
  }
  if (method == "tools/list") {
    reply->answer(result_to_wire(id, tools_listing_));
    return Outcome::answered;
  }
  if (method == "tools/call") return call_tool(session, id, params, reply, Era::legacy);

  reply->answer(to_wire(rpc::error(id, rpc::kMethodNotFound, fmt::format("Method not found: {}", method))));
  return Outcome::answered;
}

bool Dispatcher::serves_stateless(std::string_view method) {
  return method == "server/discover" || method == "tools/list" || method == "tools/call" || method == "tasks/get" ||
         method == "tasks/update" || method == "tasks/cancel";
}

Outcome Dispatcher::handle_stateless(const std::shared_ptr<Session>& calls, const Json& message,
                                     const std::shared_ptr<Reply>& reply) {
  const auto kind = rpc::classify(message);
  if (kind == rpc::Kind::invalid) return handle(calls, message, reply);
  if (kind == rpc::Kind::response) return Outcome::none;

  const auto& method = message["method"].get_ref<const std::string&>();
  const Json& params = params_of(message);
  if (kind == rpc::Kind::notification) {
    if (method == "notifications/cancelled") cancel(*calls, params);
    return Outcome::none;
  }

  const Json& id = message["id"];
  auto refuse = [&](const Refusal& refusal) {
    reply->refuse(to_wire(refusal_error(id, refusal)), refusal.code);
    return Outcome::answered;
  };
  if (auto refusal = check_request_meta(message)) return refuse(*refusal);
  if (auto refusal = check_request_version(message)) return refuse(*refusal);
  if (!serves_stateless(method)) return refuse({rpc::kMethodNotFound, fmt::format("Method not found: {}", method)});

  if (method == "server/discover") {
    reply->answer(result_to_wire(id, discovery_));
    return Outcome::answered;
  }
  if (method == "tools/list") {
    reply->answer(result_to_wire(id, stateless_listing_));
    return Outcome::answered;
  }
  if (method.starts_with("tasks/")) {
    if (!declares_tasks(params)) return refuse(missing_tasks_capability(method));
    return task_request(*calls, method, id, params, reply);
  }
  return call_tool(calls, id, params, reply, Era::stateless);
}

Json Dispatcher::discover() const {
  Json result = {{"supportedVersions", stateless_versions()},
                 {"capabilities",
                  {{"tools", {{"listChanged", false}}},
                   {"extensions", {{std::string(kTasksExtension), Json::object()}}}}},
                 {"instructions", identity_.instructions},
                 {"resultType", "complete"}};
  add_cache_hints(result);
  result["_meta"] = {{std::string(kMetaServerInfo), {{"name", identity_.name}, {"version", identity_.version}}}};
  return result;
}

Json Dispatcher::initialize(Session& session, const Json& params) const {
  const auto requested = params.find("protocolVersion");
  std::string version{kLatestProtocolVersion};
  if (requested != params.end() && requested->is_string() &&
      supported_protocol_version(requested->get<std::string>()))
    version = requested->get<std::string>();
  session.protocol_version = version;
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", identity_.name}, {"version", identity_.version}}},
          {"instructions", identity_.instructions}};
}

Outcome Dispatcher::call_tool(const std::shared_ptr<Session>& session, const Json& id,
                              const Json& params, const std::shared_ptr<Reply>& reply, Era era) {
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    reply->answer(to_wire(rpc::error(id, rpc::kInvalidParams, "tools/call needs a tool 'name'")));
    return Outcome::answered;
  }
  const ToolDeclaration* tool = tools_.find(name->get<std::string>());
  if (!tool) {
    const auto unknown = fmt::format("Unknown tool: {}", name->get<std::string>());
    reply->answer(to_wire(rpc::error(id, rpc::kInvalidParams, unknown)));
    return Outcome::answered;
  }

  static const Json kNoArguments = nullptr;
  const auto arguments = params.find("arguments");
  auto parsed = parse_arguments(tool->params, arguments != params.end() ? *arguments : kNoArguments);
  if (!parsed.args) {
    const auto text = fmt::format("Invalid arguments for tool '{}': {}", tool->name, parsed.problem);
    reply->answer(to_wire(rpc::result(id, tool_result(text, true, era))));
    return Outcome::answered;
  }

  auto control = std::make_shared<CallControl>();
  if (era == Era::stateless) {
    const bool tasks = declares_tasks(params);
    if (tool->task_support == TaskSupport::required && !tasks) {
      const auto refusal = missing_tasks_capability(fmt::format("tool '{}'", tool->name));
      reply->refuse(to_wire(refusal_error(id, refusal)), refusal.code);
      return Outcome::answered;
    }
    if (tool->gather) {
      const auto given = params.find("inputResponses");
      const Json answers = given != params.end() ? *given : Json(nullptr);
      if (auto questions = tool->gather(answers)) {
        Json result = {{"resultType", "input_required"}, {"inputRequests", std::move(*questions)}};
        reply->answer(to_wire(rpc::result(id, result)));
        return Outcome::answered;
      }
      control->set_given_answers(answers);
    }
    if (tasks && supports_tasks(*tool)) return start_task(session, *tool, std::move(*parsed.args), id, reply, control);
  }
  start_call(session, *tool, std::move(*parsed.args), id, params, reply, era, std::move(control));
  return tool->slow ? Outcome::pending : Outcome::deferred;
}

std::vector<std::string> Dispatcher::running_tools() const {
  std::vector<std::string> names;
  for (const auto& [number, call] : *running_) names.push_back(call.tool);
  return names;
}

void Dispatcher::stop_running() const {
  for (const auto& [number, call] : *running_)
    if (call.stoppable && call.control) call.control->request_stop();
}

namespace {

// What a tool's run came to: the call's result, or a JSON-RPC error when it
// broke below the tool.
struct ToolOutcome {
  Json result = nullptr;
  Json error = nullptr;
};

// Runs the tool on a worker, with the call's control bound to the thread.
// What escapes it is a failed call carrying the error's text; slow tools
// never let anything escape (their guard answers).
ToolOutcome run_tool(const ToolDeclaration& tool, const Args& args, Era era,
                     const std::shared_ptr<CallControl>& control) {
  CallScope scope(control);
  try {
    return {tool_result(tool.function(args), era)};
  } catch (const ProtocolFailure& failure) {
    return {nullptr, {{"code", failure.code}, {"message", std::string(failure.what())}}};
  } catch (const std::exception& failure) {
    std::string text = failure.what();
    if (text.empty()) text = fmt::format("{} failed: {}", tool.name, error_kind(failure));
    return {tool_result(text, true, era)};
  } catch (...) {
    return {nullptr, {{"code", rpc::kInternalError}, {"message", fmt::format("{} failed: UnknownError", tool.name)}}};
  }
}

std::string outcome_to_wire(const Json& id, const ToolOutcome& outcome) {
  if (outcome.error.is_null()) return to_wire(rpc::result(id, outcome.result));
  return to_wire(rpc::error(id, outcome.error["code"].get<int>(), outcome.error["message"].get<std::string>()));
}

}  // namespace

void Dispatcher::start_call(const std::shared_ptr<Session>& session, const ToolDeclaration& tool, Args args, const Json& id,
                            const Json& params, const std::shared_ptr<Reply>& reply, Era era,
                            std::shared_ptr<CallControl> control) {
  auto call = std::make_shared<PendingCall>(tool.name, id, rpc::id_key(id), progress_token_of(params), reply);
  call->session = session;
  call->control = std::move(control);
  call->unstoppable_because = tool.unstoppable_because;
  if (auto previous = session->pending.find(call->key); previous != session->pending.end()) {
    // A client reusing a running request's id: the older call keeps running
    // but can no longer be cancelled by id.
    protocol_log()->debug("request id {} reused while still running", call->key);
  }
  session->pending[call->key] = call;
  const auto number = ++started_;
  running_->emplace(number, RunningCall{tool.name, call->control, tool.unstoppable_because.empty()});

  // The registry outlives serving, so the worker may hold on to the declaration.
  ++*live_;
  boost::asio::post(workers_, [call, &tool, args = std::move(args), loop = loop_, running = running_, number, era,
                               live = live_]() mutable {
    // Serialized here, so the loop only hands the bytes on. The id is never
    // changed after the call started, so reading it here is safe.
    auto answer = outcome_to_wire(call->id, run_tool(tool, args, era, call->control));
    --*live;
    boost::asio::post(loop, [call, running, number, answer = std::move(answer)]() mutable {
      running->erase(number);
      if (call->done) return;  // cancelled: the effects stand, the answer is dropped
      call->done = true;
      call->stop_heartbeat();
      if (auto owner = call->session.lock()) {
        const auto found = owner->pending.find(call->key);
        if (found != owner->pending.end() && found->second == call) owner->pending.erase(found);
      }
      call->reply->answer(std::move(answer));
    });
  });

  if (tool.slow && !call->progress_token.is_null()) {
    call->timer.emplace(loop_);
    schedule_heartbeat(call);
  }
}

void Dispatcher::schedule_heartbeat(const std::shared_ptr<PendingCall>& call) {
  call->timer->expires_after(heartbeat_interval_);
  call->timer->async_wait([this, call](const boost::system::error_code& ec) {
    if (ec || call->done) return;
    call->elapsed += heartbeat_interval_;
    const auto seconds = seconds_value(call->elapsed);
    const auto whole = call->elapsed.count() / 1000;
    const auto message = rpc::notification(
        "notifications/progress",
        {{"progressToken", call->progress_token},
         {"progress", seconds},
         {"message", fmt::format("{}: выполняется, {} с", call->tool, whole)}});
    if (!call->reply->notify(message)) {
      protocol_log()->debug("progress notification failed for {}: the client is gone", call->tool);
      return;
    }
    schedule_heartbeat(call);
  });
}

void Dispatcher::cancel(Session& session, const Json& params) {
  if (!params.is_object() || !params.contains("requestId")) return;
  const auto found = session.pending.find(rpc::id_key(params["requestId"]));
  if (found == session.pending.end()) return;
  auto call = found->second;
  session.pending.erase(found);
  call->done = true;
  call->stop_heartbeat();
  call->reply->abandon();
  if (call->unstoppable_because.empty()) {
    call->control->request_stop();
    protocol_log()->info("call of {} cancelled by the client; its run is stopped", call->tool);
  } else {
    protocol_log()->info("call of {} cancelled by the client; it finishes on its own: {}", call->tool,
                         call->unstoppable_because);
  }
}

Outcome Dispatcher::start_task(const std::shared_ptr<Session>& session, const ToolDeclaration& tool, Args args,
                               const Json& id, const std::shared_ptr<Reply>& reply,
                               std::shared_ptr<CallControl> control) {
  auto task = tasks_->create(session->owner, tool.name, control, tool.unstoppable_because);
  if (!task) {
    reply->answer(to_wire(rpc::error(
        id, rpc::kInternalError,
        fmt::format("Too many tasks: {} are held for this client and none has finished", tasks_->options().per_owner))));
    return Outcome::answered;
  }
  reply->answer(to_wire(rpc::result(id, tasks_->created(*task))));
  const auto number = ++started_;
  running_->emplace(number, RunningCall{tool.name, control, tool.unstoppable_because.empty()});
  ++*live_;
  boost::asio::post(workers_, [task, control, &tool, args = std::move(args), loop = loop_, running = running_,
                               store = tasks_, number, live = live_]() mutable {
    auto outcome = run_tool(tool, args, Era::stateless, control);
    --*live;
    boost::asio::post(loop, [task, store, running, number, outcome = std::move(outcome)]() mutable {
      running->erase(number);
      if (task->finished()) return;  // cancelled while it ran
      if (outcome.error.is_null())
        store->complete(*task, std::move(outcome.result));
      else
        store->fail(*task, std::move(outcome.error));
    });
  });
  return Outcome::answered;
}

Outcome Dispatcher::task_request(const Session& session, const std::string& method, const Json& id,
                                 const Json& params, const std::shared_ptr<Reply>& reply) {
  const auto task_id = params.find("taskId");
  if (task_id == params.end() || !task_id->is_string()) {
    reply->answer(to_wire(rpc::error(id, rpc::kInvalidParams, fmt::format("{} needs a 'taskId'", method))));
    return Outcome::answered;
  }
  auto task = tasks_->find(task_id->get<std::string>(), session.owner);
  if (!task) {
    reply->answer(to_wire(rpc::error(id, rpc::kInvalidParams, "Unknown task")));
    return Outcome::answered;
  }
  Json result = Json::object();
  if (method == "tasks/get") {
    result = tasks_->detailed(*task);
  } else if (method == "tasks/update") {
    const auto responses = params.find("inputResponses");
    if (task->control && responses != params.end()) task->control->answer(*responses);
  } else if (method == "tasks/cancel" && task->foreign) {
    // Its run belongs to another server process; only that one can stop it.
    protocol_log()->info("task of {} runs in another server process; its cancel goes to that server", task->tool);
  } else if (method == "tasks/cancel" && !task->finished()) {
    if (task->unstoppable_because.empty()) {
      if (task->control) task->control->request_stop();
      tasks_->cancel(*task);
      protocol_log()->info("task of {} cancelled by the client; its run is stopped", task->tool);
    } else {
      task->message = fmt::format("{} cannot be cancelled: {}; it runs to its end", task->tool,
                                  task->unstoppable_because);
      protocol_log()->info("{}", task->message);
    }
  } else if (method != "tasks/cancel") {
    reply->answer(to_wire(rpc::error(id, rpc::kMethodNotFound, fmt::format("Method not found: {}", method))));
    return Outcome::answered;
  }
  result["resultType"] = "complete";
  reply->answer(to_wire(rpc::result(id, result)));
  return Outcome::answered;
}

void Dispatcher::close_session(Session& session) {
  for (auto& [key, call] : session.pending) {
    call->done = true;
    call->stop_heartbeat();
    call->reply->abandon();
  }
  session.pending.clear();
}

}  // namespace tavrin::mcp
