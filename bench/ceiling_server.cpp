// ceiling_server: the fastest this machine answers the benchmark's requests
// with the program's own loop design but none of its MCP work.
//
// One io_context on one thread, one keep-alive connection per client, each a
// chain of Beast reads and Asio writes, as in the program's HTTP layer. A POST
// on /mcp is answered with bytes recorded from the program beforehand: the
// initialize answer with an Mcp-Session-Id header, 202 for notifications and
// for a client's responses, and for tools/list and tools/call the exact body
// the program sent, with the request's id spliced in. It parses no JSON: it
// finds the method and the id by looking for their keys in the body, which is
// enough for the messages the load generator sends (the id and the method come
// before any params there). What the program does beyond this is the cost of
// being an MCP server; mcp_load against both shows how much of the ceiling the
// program reaches.
//
//   ceiling_server --port 0 --answers DIR
//
// DIR holds initialize.json, tools-list.json and tools-call.json, each one
// answer's body with the text @ID@ where the request's id goes (run_bench.py
// records them from the running program). The port actually bound is printed
// on the first line of standard output. SIGINT or SIGTERM ends it.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kIdMark = "@ID@";

// One recorded body, cut where the request's id goes.
struct Recorded {
  std::string before;
  std::string after;
};

struct Answers {
  Recorded initialize;
  Recorded list;
  Recorded call;
};

std::optional<Recorded> load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  auto body = text.str();
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  const auto mark = body.find(kIdMark);
  if (mark == std::string::npos || body.find(kIdMark, mark + 1) != std::string::npos) return std::nullopt;
  return Recorded{body.substr(0, mark), body.substr(mark + kIdMark.size())};
}

// The raw text of the value after `"key":`, a string with its quotes, up to
// the next ',' or '}'. Enough for ids and method names, which never hold those
// characters in what the load generator sends.
std::optional<std::string_view> token_after(std::string_view body, std::string_view quoted_key) {
  const auto at = body.find(quoted_key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = body.substr(at + quoted_key.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '"') {
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return rest.substr(0, close + 1);
  }
  auto value = rest.substr(0, rest.find_first_of(",}"));
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return value;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Answers& answers, unsigned long& sessions)
      : stream_(std::move(socket)), answers_(answers), sessions_(sessions) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(16 * 1024 * 1024);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      self->on_request();
    });
  }

  void on_request() {
    auto request = parser_->release();
    keep_alive_ = request.keep_alive();
    out_.clear();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view body = request.body();
    if (target == "/health") {
      respond(200, "application/json", {}, R"({"status":"ok","server":"ceiling"})");
    } else if (target != "/mcp") {
      respond(404, "text/plain", {}, "not found");
    } else if (request.method() == http::verb::delete_) {
      respond(200, {}, {}, {});
    } else if (request.method() != http::verb::post) {
      respond(405, "text/plain", {}, "method not allowed");
    } else {
      post(request, body);
    }
    write();
  }

  void post(const http::request<http::string_body>& request, std::string_view body) {
    const auto method = token_after(body, R"("method")");
    const auto id = token_after(body, R"("id")");
    if (method && *method == R"("initialize")" && id) {
      char session[33];
      std::snprintf(session, sizeof session, "%032lx", ++sessions_);
      return answer(answers_.initialize, *id, session);
    }
    const auto found = request.find("Mcp-Session-Id");
    const std::string_view session =
        found == request.end() ? std::string_view{} : std::string_view(found->value().data(), found->value().size());
    if (!method || !id) return respond(202, {}, session, {});
    if (*method == R"("tools/list")") return answer(answers_.list, *id, session);
    if (*method == R"("tools/call")") return answer(answers_.call, *id, session);
    std::string refusal = R"({"jsonrpc":"2.0","id":)";
    refusal += *id;
    refusal += R"(,"error":{"code":-32601,"message":"Method not found"}})";
    respond(200, "application/json", session, refusal);
  }

  void answer(const Recorded& recorded, std::string_view id, std::string_view session) {
    head(200, "application/json", session, recorded.before.size() + id.size() + recorded.after.size());
    out_ += recorded.before;
    out_ += id;
    out_ += recorded.after;
  }

  void respond(unsigned status, std::string_view type, std::string_view session, std::string_view body) {
    head(status, type, session, body.size());
    out_ += body;
  }

  // The same header lines, in the same order, as the program writes.
  void head(unsigned status, std::string_view type, std::string_view session, std::size_t length) {
    switch (status) {
      case 200: out_ += "HTTP/1.1 200 OK\r\n"; break;
      case 202: out_ += "HTTP/1.1 202 Accepted\r\n"; break;
      case 404: out_ += "HTTP/1.1 404 Not Found\r\n"; break;
      default: out_ += "HTTP/1.1 405 Method Not Allowed\r\n"; break;
    }
    if (!type.empty()) {
      out_ += "Content-Type: ";
      out_ += type;
      out_ += "\r\n";
    }
    if (!session.empty()) {
      out_ += "Mcp-Session-Id: ";
      out_ += session;
      out_ += "\r\n";
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
    out_ += "Content-Length: ";
    out_.append(digits, end);
    out_ += keep_alive_ ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  }

  void write() {
    asio::async_write(stream_.socket(), asio::buffer(out_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec || !self->keep_alive_) return self->close();
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  const Answers& answers_;
  unsigned long& sessions_;
  std::string out_;
  bool keep_alive_ = true;
};

class Listener {
 public:
  Listener(asio::io_context& loop, const tcp::endpoint& endpoint, const Answers& answers)
      : acceptor_(loop, endpoint), answers_(answers) {}

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) {
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Connection>(std::move(socket), answers_, sessions_)->start();
      }
      accept();
    });
  }

 private:
  tcp::acceptor acceptor_;
  const Answers& answers_;
  unsigned long sessions_ = 0;
};

int usage() {
  std::cerr << "usage: ceiling_server --port PORT --answers DIR\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--port")
      port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    else if (name == "--answers")
      dir = argv[i + 1];
    else
      return usage();
  }
  if (dir.empty() || argc % 2 == 0) return usage();

  Answers answers;
  const std::pair<const char*, Recorded*> files[] = {
      {"initialize.json", &answers.initialize}, {"tools-list.json", &answers.list}, {"tools-call.json", &answers.call}};
  for (const auto& [name, into] : files) {
    auto recorded = load(dir + "/" + name);
    if (!recorded) {
      std::cerr << "ceiling_server: " << dir << "/" << name << " is missing or has no single " << kIdMark << "\n";
      return 1;
    }
    *into = std::move(*recorded);
  }

  asio::io_context loop{1};
  Listener listener(loop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), answers);
  listener.accept();
  asio::signal_set signals(loop, SIGINT, SIGTERM);
  signals.async_wait([&loop](const beast::error_code&, int) { loop.stop(); });
  std::cout << listener.port() << std::endl;
  loop.run();
  return 0;
}
