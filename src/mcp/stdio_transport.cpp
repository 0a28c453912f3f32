#include "mcp/stdio_transport.h"

#include <cstdio>
#include <iostream>
#include <thread>

#include <boost/asio/post.hpp>

#include "mcp/line_reader.h"
#include "mcp/wire.h"

namespace tavrin::mcp {
namespace {

// Lines longer than this are answered with a parse error instead of being read
// into memory whole (the bound holds while reading); no MCP message of this
// server's comes near it.
constexpr std::size_t kMaxLine = 16 * 1024 * 1024;

// Every write happens on the loop thread, so lines never interleave.
void write_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

class StdioReply final : public Reply {
 public:
  bool notify(const Json& message) override {
    write_line(to_wire(message));
    return !std::ferror(stdout);
  }
  void answer(std::string message) override { write_line(std::move(message)); }
  void abandon() override {}
};

}  // namespace

StdioTransport::StdioTransport(boost::asio::io_context& loop, Dispatcher& dispatcher)
    : loop_(loop), dispatcher_(dispatcher) {}

void StdioTransport::start(std::function<void()> on_end) {
  std::ios::sync_with_stdio(false);
  std::thread reader([this, on_end = std::move(on_end)] {
    std::string line;
    for (;;) {
      const auto read = read_bounded_line(*std::cin.rdbuf(), line, kMaxLine);
      if (read == LineRead::end) break;
      if (read == LineRead::too_long) {
        boost::asio::post(loop_, [] {
          StdioReply().answer(to_wire(rpc::error(nullptr, rpc::kParseError, "Parse error: message too large")));
        });
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      boost::asio::post(loop_, [this, line = std::move(line)]() mutable { on_line(std::move(line)); });
      line = std::string();
    }
    // The client is gone: what is still running finishes, its answers go nowhere.
    boost::asio::post(loop_, [this, on_end] {
      dispatcher_.close_session(*session_);
      on_end();
    });
  });
  // The reader blocks in a read that nothing can interrupt portably; it ends
  // with the process.
  reader.detach();
}

void StdioTransport::on_line(std::string line) {
  auto reply = std::make_shared<StdioReply>();
  auto parsed = parse_wire(line);
  if (!parsed.message) {
    reply->answer(to_wire(rpc::error(nullptr, rpc::kParseError, parsed.error)));
    return;
  }
  const auto& message = parsed.message;
  if (message->is_array()) {
    reply->answer(to_wire(rpc::error(nullptr, rpc::kInvalidRequest, "Batches are not supported")));
    return;
  }
  // A client of the stateless revision names its version in every request
  // (and probes with server/discover first); the others open a session with
  // initialize. Both may share the one input: each line is served by the
  // rules of its own era, and the stateless ones remember nothing of it but
  // their running calls, so they can be cancelled by id.
  if (names_stateless_version(*message)) {
    dispatcher_.handle_stateless(session_, *message, reply);
    return;
  }
  dispatcher_.handle(session_, *message, reply);
}

}  // namespace tavrin::mcp
