// A real HTTP listener on a loopback port for one test, on a thread of its
// own until the test ends. It takes any number of connections, keeps the
// heads of the requests it read, and answers each with a fixed text written
// as it is: one text for every request, or the text of the request's target
// (404 for any other); or, made silent, it reads the request and never answers.
#pragma once

#include <map>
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

// A whole HTTP/1.1 answer with a JSON or text body.
inline std::string http_answer(int status, const std::string& body, const std::string& reason = "OK") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// An answer that sends the client elsewhere.
inline std::string http_redirect(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

class LoopbackHttp {
 public:
  using tcp = boost::asio::ip::tcp;

  // `reply`: the whole answer to every request, status line included;
  // `answers` false: the listener reads the request and keeps the
  // connection open, silent.
  explicit LoopbackHttp(std::string reply, bool answers = true) : LoopbackHttp(std::map<std::string, std::string>{}) {
    reply_ = std::move(reply);
    answers_ = answers;
  }
  // The answer of each request target; any other gets 404.
  explicit LoopbackHttp(std::map<std::string, std::string> by_target)
      : by_target_(std::move(by_target)), acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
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
  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port()) + target; }

  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  std::string last_request() const {
    std::lock_guard lock(mutex_);
    return heads_.empty() ? std::string() : heads_.back();
  }

 private:
  std::string answer_to(const std::string& head) const {
    if (by_target_.empty()) return reply_;
    std::string target = head.substr(head.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    const auto found = by_target_.find(target);
    return found != by_target_.end() ? found->second : http_answer(404, "", "Not Found");
  }

  void accept() {
    acceptor_.async_accept([this](const boost::system::error_code& failure, tcp::socket socket) {
      if (failure) return;
      auto peer = std::make_shared<tcp::socket>(std::move(socket));
      auto head = std::make_shared<std::string>();
      boost::asio::async_read_until(
          *peer, boost::asio::dynamic_buffer(*head), "\r\n\r\n",
          [this, peer, head](const boost::system::error_code& read, std::size_t size) {
            if (read) return;
            const std::string request = head->substr(0, size);
            {
              std::lock_guard lock(mutex_);
              heads_.push_back(request);
            }
            if (!answers_) {
              held_.push_back(peer);
              return;
            }
            auto answer = std::make_shared<std::string>(answer_to(request));
            boost::asio::async_write(*peer, boost::asio::buffer(*answer),
                                     [peer, answer](const boost::system::error_code&, std::size_t) {
                                       boost::system::error_code ignored;
                                       peer->shutdown(tcp::socket::shutdown_both, ignored);
                                     });
          });
      accept();
    });
  }

  std::map<std::string, std::string> by_target_;
  std::string reply_;
  bool answers_ = true;
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<tcp::socket>> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace tavrin::test_support
