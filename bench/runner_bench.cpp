// What the tool runner adds to a plain call, side by side in one run: the
// same small tool (test_plain's echo) called
//   runner: through tools::bind, as every tool is served: argument classes,
//           the production guard's look at the call, the call's audit scope,
//           collecting the stack's secrets and masking the whole answer, YAML;
//   direct: the tool's function and its YAML behind the failure guard, which
//           is what serving a plain tool did before the runner existed.
// The stack has a real encrypted store with 20 profiles (their passwords are
// what the runner masks against) and a relay token in the connector file.
// Reported: the median time per call of each, their difference, and the
// median of the per-round ratios runner / direct. The difference is what a
// plain tools/call pays for the runner; set it against the whole call's time
// from run_bench.py. See bench/README.md.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/runtime.h"
#include "secrets/fernet.h"
#include "side_by_side.h"
#include "tools/guard.h"
#include "tools/registration.h"
#include "tools/tool.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::tools;

Tool echo_row() {
  return {"bench_plain", "Echo a text back.",
          {{"text", ParamType::text, "Text to echo", true},
           {"times", ParamType::integer, "How often", false, 1},
           {"flag", ParamType::boolean, "A flag", false, false}},
          false,
          [](const Runtime&, const Args& args) {
            return ok_result({{"echo", args.text("text")}, {"times", args.integer("times")}, {"flag", args.flag("flag")}});
          },
          {.title = "Echo", .classes = {{"text", ValueClass::free_text}}, .outputs = {{"echo"}}}};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 2000;
  const fs::path root = fs::temp_directory_path() / fmt::format("runner-bench-{}", ::getpid());
  setenv("MCP_TAVRIN_KEY", Fernet::generate_key().c_str(), 1);
  Settings settings;
  settings.stack_root = root;
  settings.secret_backend = SecretBackend::env;
  const auto runtime = open_runtime(settings);
  for (int i = 0; i < 20; ++i)
    runtime->secrets.set(fmt::format("base{:02}", i),
                         {{"kind", "file"}, {"file", "/srv/base"}, {"ib_user", "agent"},
                          {"ib_password", fmt::format("Pw{:02}-{}", i, std::string(6 + i % 24, 'k'))}});
  fs::create_directories(runtime->layout.etc_dir());
  std::ofstream(runtime->layout.etc_dir() / "connector.config.json") << R"({"url": "wss://relay.example/ws", "token": "relay-token-0123456789"})";

  const Tool row = echo_row();
  const auto served = bind(echo_row(), *runtime);
  const Args args(Value{{"text", "hello bench"}, {"times", 3}, {"flag", true}});

  std::size_t sink = 0;
  const auto per_call = [&](auto&& one) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) sink += one();
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
  };
  const auto comparison = bench::compare(
      rounds, [&] { return per_call([&] { return served.function(args).text.size(); }); },
      [&] {
        return per_call([&] {
          return guarded(row.name, [&] { return make_result(row.run(*runtime, args)); }).size();
        });
      });

  fmt::print("calls per round: {}, rounds: {}\n", calls, rounds);
  fmt::print("runner: median {:.2f} us per call\n", comparison.ours * 1e6);
  fmt::print("direct: median {:.2f} us per call\n", comparison.theirs * 1e6);
  fmt::print("runner adds: {:.2f} us per call; ratio runner / direct: median {:.2f}\n",
             (comparison.ours - comparison.theirs) * 1e6, comparison.ratio);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (sink == 0) std::puts("");
  return 0;
}
