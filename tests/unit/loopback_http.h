// A real HTTP server on loopback for tests, in a thread of its own: each
// connection gets the canned answer of its request target (404 otherwise),
// and the request heads are recorded.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace tavrin::test_support {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers each connection with the canned answer of its request target and
// records the request heads it got.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, std::string> answers)
      : answers_(std::move(answers)), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    // Wakes the accept with a connection of its own.
    tcp::socket poke(context_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port()) + target; }
  std::vector<std::string> heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) return;
      asio::streambuf buffer;
      asio::read_until(socket, buffer, "\r\n\r\n", error);
      if (error) continue;
      const std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      std::string target = head.substr(head.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      const auto found = answers_.find(target);
      const std::string answer =
          found != answers_.end() ? found->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      asio::write(socket, asio::buffer(answer), error);
      socket.shutdown(tcp::socket::shutdown_both, error);
    }
  }

  std::map<std::string, std::string> answers_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

inline std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string redirect(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace tavrin::test_support
