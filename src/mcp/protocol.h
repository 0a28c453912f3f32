// The MCP conversation itself, independent of any transport: initialize,
// ping, tools/list, tools/call, cancellation. Every tool runs on the worker
// pool, so a tool that takes long never holds up another request or session;
// a slow tool also has a heartbeat that sends progress on the waiting
// request's own reply channel. Everything in this class runs on the
// event-loop thread, so it takes no lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/json_rpc.h"
#include "mcp/tool_registry.h"

namespace tavrin::mcp {

// How often a slow call reports that it is still running.
inline constexpr std::chrono::milliseconds INTERVAL{20'000};

inline constexpr std::array<std::string_view, 4> kProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
bool supported_protocol_version(std::string_view version);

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
};

struct PendingCall;

// One client's conversation: the negotiated version and its running slow calls.
struct Session {
  std::string protocol_version{kLatestProtocolVersion};
  bool initialized = false;
  std::map<std::string, std::shared_ptr<PendingCall>> pending;  // by request id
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
             std::chrono::milliseconds heartbeat_interval = INTERVAL);
  ~Dispatcher();

  // Handles one parsed message of a session.
  Outcome handle(const std::shared_ptr<Session>& session, const Json& message,
                 const std::shared_ptr<Reply>& reply);

  // The session ended: its running calls are abandoned (their workers finish
  // on their own, their answers are dropped).
  void close_session(Session& session);

  // Calls whose worker has not finished yet, in every session, and the names
  // of their tools (in the order they started).
  std::size_t running_calls() const { return running_->size(); }
  std::vector<std::string> running_tools() const;

  const ToolRegistry& tools() const { return tools_; }
  const ServerIdentity& identity() const { return identity_; }

 private:
  Json initialize(Session& session, const Json& params) const;
  Outcome call_tool(const std::shared_ptr<Session>& session, const Json& id, const Json& params,
                    const std::shared_ptr<Reply>& reply);
  void start_call(const std::shared_ptr<Session>& session, const ToolSpec& tool, Args args, const Json& id,
                  const Json& params, const std::shared_ptr<Reply>& reply);
  void schedule_heartbeat(const std::shared_ptr<PendingCall>& call);
  void cancel(Session& session, const Json& params);

  boost::asio::any_io_executor loop_;
  boost::asio::any_io_executor workers_;
  const ToolRegistry& tools_;
  ServerIdentity identity_;
  // The tool set is fixed once serving starts, so its listing is built and
  // serialized once; each answer only splices in its request id.
  std::string tools_listing_;
  std::chrono::milliseconds heartbeat_interval_;
  // Running calls by start number: shared with worker completions that may
  // outlive a dispatcher being torn down.
  std::shared_ptr<std::map<std::uint64_t, std::string>> running_ =
      std::make_shared<std::map<std::uint64_t, std::string>>();
  std::uint64_t started_ = 0;
};

// The `tools/call` answer carrying a tool's YAML text.
Json tool_result(const std::string& text, bool is_error = false);

}  // namespace tavrin::mcp
