// The MCP conversation itself, independent of any transport: initialize,
// ping, tools/list, tools/call, cancellation, and the stateless revision's
// server/discover beside them. Every tool runs on the worker
// pool, so a tool that takes long never holds up another request or session;
// a slow tool also has a heartbeat that sends progress on the waiting
// request's own reply channel. Everything in this class runs on the
// event-loop thread, so it takes no lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/json_rpc.h"
#include "mcp/tasks.h"
#include "mcp/tool_registry.h"

namespace tavrin::mcp {

// How often a slow call reports that it is still running.
inline constexpr std::chrono::milliseconds INTERVAL{20'000};

inline constexpr std::array<std::string_view, 4> kProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
bool supported_protocol_version(std::string_view version);

// The stateless revision: no handshake and no session; every request names
// its version and the client's capabilities in its own `_meta`.
inline constexpr std::string_view kStatelessProtocolVersion = "2026-07-28";
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

// Which conversation a message belongs to: a session opened by `initialize`
// (2024-11-05 through 2025-11-25), or a request that stands alone.
enum class Era { legacy, stateless };

// Whether a message asks to be served statelessly: its `params._meta` names a
// protocol version (whatever that version is, so that a client of a newer
// revision hears which versions this server speaks instead of a handshake
// error).
bool names_stateless_version(const Json& message);

// Why a stateless request is refused before anything of it runs. The code
// decides the HTTP status (see http_server.cpp); `data` travels in the error.
struct Refusal {
  int code;
  std::string message;
  Json data = nullptr;
};

// The request's `_meta` lacks what every stateless request must carry: a
// protocol version (a text) and the client's capabilities (an object).
std::optional<Refusal> check_request_meta(const Json& message);
// The version the request names is not one spoken without a session.
std::optional<Refusal> check_request_version(const Json& message);
// The JSON-RPC error answering request `id` with a refusal.
Json refusal_error(const Json& id, const Refusal& refusal);

// Carries the messages of one request back to its client. Each transport has
// its own: a line on stdout, an event on an SSE stream, an HTTP answer.
class Reply {
 public:
  virtual ~Reply() = default;
  // A notification tied to this request (progress); false when it cannot be
  // delivered any more (the client went away).
  virtual bool notify(const Json& message) = 0;
  // The final answer, already in its wire form (see wire.h): answers built
  // once, like the tool listing, and answers a worker serialized are sent as
  // they are. Called at most once.
  virtual void answer(std::string message) = 0;
  // The request was cancelled: end without an answer.
  virtual void abandon() = 0;
  // A stateless request refused before it ran (`message` is the error in
  // wire form): a transport with statuses answers with the one its code
  // calls for; the others send it as any answer.
  virtual void refuse(std::string message, int /*code*/) { answer(std::move(message)); }
};

struct PendingCall;

// One client's conversation: the negotiated version and its running slow calls.
struct Session {
  std::string protocol_version{kLatestProtocolVersion};
  bool initialized = false;
  std::map<std::string, std::shared_ptr<PendingCall>> pending;  // by request id
  // Whose tasks its requests may see: this host's own scope unless the
  // transport knows better (an HTTP request from another host: its token).
  std::string owner{kLocalOwner};
};

struct ServerIdentity {
  std::string name;
  std::string version;
  std::string instructions;
};

enum class Outcome {
  none,      // a notification or a client's response: nothing goes back
  answered,  // the answer went to the reply before handle() returned
  pending,   // a slow call: progress and then the answer come later on the reply
  deferred,  // a plain call: the one answer comes later on the reply, with no progress before it
};

class Dispatcher {
 public:
  Dispatcher(boost::asio::any_io_executor loop, boost::asio::any_io_executor workers,
             const ToolRegistry& tools, ServerIdentity identity,
             std::chrono::milliseconds heartbeat_interval = INTERVAL, TaskOptions task_options = {});
  ~Dispatcher();

  // Handles one parsed message of a session.
  Outcome handle(const std::shared_ptr<Session>& session, const Json& message,
                 const std::shared_ptr<Reply>& reply);

  // Handles one message of the stateless revision: nothing of an earlier
  // message is remembered, and nothing of this one outlives its answer.
  // `calls` only keeps its running calls, so that a transport without a
  // stream per request (stdio) can still cancel one by its id.
  Outcome handle_stateless(const std::shared_ptr<Session>& calls, const Json& message,
                           const std::shared_ptr<Reply>& reply);
  // Whether a stateless request may name this method.
  static bool serves_stateless(std::string_view method);

  // The session ended: its running calls are abandoned (their workers finish
  // on their own, their answers are dropped).
  void close_session(Session& session);

  // Calls whose worker has not finished yet, in every session, and the names
  // of their tools (in the order they started).
  std::size_t running_calls() const { return running_->size(); }
  std::vector<std::string> running_tools() const;
  // The server is stopping: every running call that may be stopped is asked
  // to, so that no process tree it started outlives the server. Calls that
  // must never be stopped run on as long as the process does.
  void stop_running() const;
  // Tool functions still executing on a worker (read from any thread).
  std::size_t live_runs() const { return live_->load(); }

  const ToolRegistry& tools() const { return tools_; }
  const ServerIdentity& identity() const { return identity_; }
  TaskStore& tasks() { return *tasks_; }

 private:
  Json initialize(Session& session, const Json& params) const;
  Json discover() const;
  Outcome call_tool(const std::shared_ptr<Session>& session, const Json& id, const Json& params,
                    const std::shared_ptr<Reply>& reply, Era era);
  void start_call(const std::shared_ptr<Session>& session, const ToolDeclaration& tool, Args args, const Json& id,
                  const Json& params, const std::shared_ptr<Reply>& reply, Era era,
                  std::shared_ptr<CallControl> control);
  Outcome start_task(const std::shared_ptr<Session>& session, const ToolDeclaration& tool, Args args, const Json& id,
                     const std::shared_ptr<Reply>& reply, std::shared_ptr<CallControl> control);
  Outcome task_request(const Session& session, const std::string& method, const Json& id, const Json& params,
                       const std::shared_ptr<Reply>& reply);
  void schedule_heartbeat(const std::shared_ptr<PendingCall>& call);
  void cancel(Session& session, const Json& params);

  boost::asio::any_io_executor loop_;
  boost::asio::any_io_executor workers_;
  const ToolRegistry& tools_;
  ServerIdentity identity_;
  // The tool set is fixed once serving starts, so its listing is built and
  // serialized once; each answer only splices in its request id.
  std::string tools_listing_;
  std::string stateless_listing_;  // the same with the stateless revision's result fields
  std::string discovery_;          // the server/discover result, built once as well
  std::chrono::milliseconds heartbeat_interval_;
  // Running calls by start number: shared with worker completions that may
  // outlive a dispatcher being torn down.
  struct RunningCall {
    std::string tool;
    std::shared_ptr<CallControl> control;
    bool stoppable = true;
  };
  std::shared_ptr<std::map<std::uint64_t, RunningCall>> running_ =
      std::make_shared<std::map<std::uint64_t, RunningCall>>();
  std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::uint64_t started_ = 0;
  // Shared with worker completions like the running calls.
  std::shared_ptr<TaskStore> tasks_;
};

// How long a stateless client may keep the tool listing and the discovery
// answer: the tool set never changes while the process serves, but a new
// release may bring other tools, so not for ever.
inline constexpr std::chrono::milliseconds kListingTtl{300'000};

// The `tools/call` answer carrying a tool's YAML text: the one place where a
// tool's result becomes MCP, in either era.
Json tool_result(const std::string& text, bool is_error = false, Era era = Era::legacy);
// The same for a tool's own answer, with its mapping as `structuredContent`.
Json tool_result(const ToolAnswer& answer, Era era);

}  // namespace tavrin::mcp
