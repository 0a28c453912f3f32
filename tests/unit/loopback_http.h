// A real HTTP listener on a loopback port for one test: it takes any number
// of connections, keeps the head of the last request it read, and answers
// each with a fixed text written as it is (or never answers at all), on a
// thread of its own until the test ends.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace tavrin::test_support {

class LoopbackHttp {
 public:
  using tcp = boost::asio::ip::tcp;

  // `reply`: the whole answer, status line included; `answers` false: the
  // listener reads the request and keeps the connection open, silent.
  explicit LoopbackHttp(std::string reply, bool answers = true)
      : reply_(std::move(reply)), answers_(answers), acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;
  ~LoopbackHttp() {
    context_.stop();
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }

  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& failure, tcp::socket socket) {
      if (failure) return;
      auto peer = std::make_shared<tcp::socket>(std::move(socket));
      auto head = std::make_shared<std::string>();
      boost::asio::async_read_until(
          *peer, boost::asio::dynamic_buffer(*head), "\r\n\r\n",
          [this, peer, head](const boost::system::error_code& read, std::size_t size) {
            if (read) return;
            {
              std::lock_guard lock(mutex_);
              request_ = head->substr(0, size);
            }
            if (!answers_) {
              held_.push_back(peer);
              return;
            }
            boost::asio::async_write(*peer, boost::asio::buffer(reply_), [peer](const boost::system::error_code&, std::size_t) {
              boost::system::error_code ignored;
              peer->shutdown(tcp::socket::shutdown_both, ignored);
            });
          });
      accept();
    });
  }

  std::string reply_;
  bool answers_;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<tcp::socket>> held_;
  mutable std::mutex mutex_;
  std::string request_;
  std::thread thread_;
};

// A whole HTTP/1.1 answer with a JSON or text body.
inline std::string http_answer(int status, const std::string& body, const std::string& reason = "OK") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace tavrin::test_support
