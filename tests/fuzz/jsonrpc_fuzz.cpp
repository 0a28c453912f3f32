// Fuzzes what an agent's bytes meet first on every transport: the bounded
// line reader of stdio, the one parse of a message (stdio lines, HTTP and SSE
// bodies alike) and the dispatcher that answers it, with a tool that takes a
// parameter of every type. Each line read is handled as the stdio transport
// handles it, in one session, so a fuzzed initialize can open the way to a
// fuzzed tools/call.
//
// What must hold: a line is never longer than its bound; a parse gives a
// message or an error, never both, never neither; a request gets exactly one
// answer with its own id and exactly one of result and error; a notification
// or a response gets none; every answer is JSON in valid UTF-8.
//
// Input: the stdio stream (see fuzz_support.h for nesting deeper than the
// input is long).

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "fuzz_support.h"
#include "mcp/json_rpc.h"
#include "mcp/line_reader.h"
#include "mcp/protocol.h"
#include "mcp/tool_registry.h"
#include "mcp/wire.h"

namespace {

using namespace tavrin::mcp;
using tavrin::fuzz::broken;

constexpr std::size_t kLineBound = 1 << 16;

class CollectingReply final : public Reply {
 public:
  bool notify(const Json& message) override {
    notes.push_back(to_wire(message));
    return true;
  }
  void answer(std::string message) override { answers.push_back(std::move(message)); }
  void abandon() override { ++abandoned; }

  std::vector<std::string> notes;
  std::vector<std::string> answers;
  int abandoned = 0;
};

ToolRegistry echo_registry() {
  ToolRegistry tools;
  ToolDeclaration echo;
  echo.name = "echo";
  echo.description = "Gives its arguments back.";
  echo.params = {{"text", ParamType::text, "a text", true},
                 {"count", ParamType::integer, "a count", false, 3},
                 {"ratio", ParamType::number},
                 {"flag", ParamType::boolean},
                 {"names", ParamType::text_list},
                 {"options", ParamType::mapping},
                 {"items", ParamType::mapping_list}};
  echo.function = [](const Args& args) {
    return ToolAnswer(to_wire(args.values()), Json{{"echo", args.values()}});
  };
  tools.add(std::move(echo));
  return tools;
}

void check_answer(const std::string& wire, const Json& message, std::string_view line) {
  if (!tavrin::fuzz::valid_utf8(wire)) broken("an answer that is not valid UTF-8", line);
  const auto answer = Json::parse(wire, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) broken("an answer that is not a JSON object", line);
  if (answer.value("jsonrpc", "") != "2.0") broken("an answer without jsonrpc 2.0", line);
  if (answer.contains("result") == answer.contains("error")) broken("an answer with both or neither of result and error", line);
  if (rpc::classify(message) == rpc::Kind::request && answer["id"] != message["id"])
    broken("an answer under another id", line);
}

void handle_line(Dispatcher& dispatcher, boost::asio::io_context& loop, const std::shared_ptr<Session>& session,
                 const std::string& line) {
  const auto parsed = parse_wire(line);
  if (parsed.message.has_value() == !parsed.error.empty()) broken("a parse with both or neither of message and error", line);
  if (parsed.too_deep && parsed.message) broken("a message kept though too deep", line);
  if (!parsed.message) return;
  const Json& message = *parsed.message;
  if (nesting_depth(line) > kMaxNesting) broken("a message nested past the bound", line);
  if (message.is_array()) return;

  auto reply = std::make_shared<CollectingReply>();
  const bool stateless = names_stateless_version(message);
  if (stateless)
    dispatcher.handle_stateless(session, message, reply);
  else
    dispatcher.handle(session, message, reply);
  // The one executor runs the loop and the workers: every deferred answer is
  // in once nothing is left to run.
  loop.restart();
  loop.run();

  const auto kind = rpc::classify(message);
  if (kind == rpc::Kind::notification || kind == rpc::Kind::response) {
    if (!reply->answers.empty()) broken("an answer to a notification or response", line);
    return;
  }
  if (reply->answers.size() > 1) broken("more than one answer", line);
  if (kind == rpc::Kind::request && reply->answers.size() + reply->abandoned != 1)
    broken("a request left without an answer", line);
  for (const auto& answer : reply->answers) check_answer(answer, message, line);
  for (const auto& note : reply->notes)
    if (!tavrin::fuzz::valid_utf8(note)) broken("a notification that is not valid UTF-8", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ToolRegistry tools = echo_registry();
  static boost::asio::io_context loop;
  // The dispatcher keeps nothing of a session but in the session itself:
  // one serves every input, each input a session of its own.
  static Dispatcher dispatcher(loop.get_executor(), loop.get_executor(), tools, {"fuzz", "0", ""});
  const std::string input = tavrin::fuzz::amplified(tavrin::fuzz::as_text(data, size));
  auto session = std::make_shared<Session>();

  std::stringbuf stream(input);
  std::string line;
  std::size_t consumed = 0;
  // Every line is a message of its own: past a few dozen, an amplified input
  // would only measure how fast the dispatcher answers.
  for (int handled = 0; handled < 64; ++handled) {
    const auto read = read_bounded_line(stream, line, kLineBound);
    if (read == LineRead::end) break;
    if (read == LineRead::too_long) {
      const auto end = input.find('\n', consumed);
      if (end != std::string::npos && end - consumed <= kLineBound) broken("a line within the bound refused", input);
      consumed = end == std::string::npos ? input.size() : end + 1;
      continue;
    }
    if (line.size() > kLineBound) broken("a line longer than its bound", input);
    if (input.compare(consumed, line.size(), line) != 0) broken("a line that is not the input's next line", input);
    consumed += line.size() + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    handle_line(dispatcher, loop, session, line);
  }
  dispatcher.close_session(*session);
  return 0;
}
