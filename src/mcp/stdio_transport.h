// MCP over standard input and output: one JSON message per line each way.
// Nothing but protocol messages goes to standard output (logs go to standard
// error); the end of input ends the conversation.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "mcp/protocol.h"

namespace tavrin::mcp {

class StdioTransport {
 public:
  StdioTransport(boost::asio::io_context& loop, Dispatcher& dispatcher);

  // Starts reading standard input on a thread of its own; every line is
  // handled on the loop. When input ends, the session's running calls are
  // abandoned (they finish, their answers are dropped) and `on_end` runs on
  // the loop.
  void start(std::function<void()> on_end);

 private:
  void on_line(std::string line);

  boost::asio::io_context& loop_;
  Dispatcher& dispatcher_;
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
};

}  // namespace tavrin::mcp
