// Installs against real processes on Linux: two installs of one name racing,
// and a clone from a git server on loopback whose URL carries credentials.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_processes.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include "core/paths.h"
#include "proc/process.h"
#include "proc/search_path.h"
#include "stack/install_steps.h"

namespace tavrin::stack {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::KillOnExit;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

void make_executable_for_race(const fs::path& file, const std::string& text) {
  write_file(file, text);
  fs::permissions(file, fs::perms::owner_all);
}

// A client retrying a slow clone: the second install starts while the first
// is still fetching. The first must keep its finished server; the second
// fails without touching it.
TEST(InstallRace, ASecondInstallOfOneNameNeverRemovesTheFirstOnesServer) {
  TempDir temp;
  // A slow `git clone`: a second of waiting, then a tree that names the
  // caller, written where the clone was asked to go (the last argument).
  const fs::path bin = temp.path() / "bin";
  make_executable_for_race(bin / "git",
                           "#!/bin/sh\nsleep 1\nfor last; do :; done\nmkdir -p \"$last\"\n"
                           "echo \"$RACE_WHO\" > \"$last/who.txt\"\n");
  // A build that succeeds: the venv step makes the interpreter the deps step runs.
  make_executable_for_race(bin / "python",
                           "#!/bin/sh\nmkdir -p \"$3/bin\"\nprintf '#!/bin/sh\\nexit 0\\n' > \"$3/bin/python\"\n"
                           "chmod +x \"$3/bin/python\"\n");
  test_support::ScopedEnv env;
  env.set("PATH", path_to_utf8(bin) + ":" + std::string(::getenv("PATH") ? ::getenv("PATH") : ""));
  env.set("RACE_WHO", "first");  // both see the same: the server's content tells only which survived

  const fs::path server = temp.path() / "servers" / "racer";
  const InstallOptions options = {.repo = "https://example.org/racer.git", .python_exe = path_to_utf8(bin / "python")};
  nlohmann::ordered_json first, second;
  std::thread a([&] { first = install(server, true, options); });
  std::this_thread::sleep_for(300ms);
  std::thread b([&] { second = install(server, true, options); });
  a.join();
  b.join();

  EXPECT_EQ(first["success"], true) << first.dump(2);
  EXPECT_EQ(second["success"], false) << second.dump(2);
  EXPECT_FALSE(second.contains("removed")) << second.dump(2);
  ASSERT_TRUE(fs::exists(server / "who.txt"));
  EXPECT_EQ(read_file(server / "who.txt"), "first\n");
  EXPECT_TRUE(fs::exists(server / ".venv" / "bin" / "python"));
  // Neither left a hidden partial tree behind.
  for (const auto& entry : fs::directory_iterator(temp.path() / "servers"))
    EXPECT_EQ(path_to_utf8(entry.path().filename()), "racer");
}

// git serving a repository over HTTP on loopback, through python's CGI
// server; the port it got is written to a file once it listens.
constexpr const char* kGitHttpServer = R"(import http.server, os, sys
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.CGIHTTPRequestHandler)
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
)";

TEST(InstallClone, TheOriginKeepsNoCredentialsOfTheUrlClonedFrom) {
  if (!proc::find_on_path("git")) GTEST_SKIP() << "git is not on PATH";
  TempDir temp;
  const fs::path root = temp.path() / "web";
  const fs::path work = temp.path() / "work";
  write_file(work / "setup.py", "print('x')\n");
  const auto git = [&](const proc::Argv& args) {
    proc::Argv argv = {"git", "-c", "user.email=t@example.org", "-c", "user.name=t"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto ran = proc::run(argv, {.cwd = work});
    ASSERT_EQ(ran.value("success", false), true) << ran.dump(2);
  };
  git({"init", "-q", "-b", "main"});
  git({"add", "."});
  git({"commit", "-qm", "first"});
  git({"clone", "-q", "--bare", path_to_utf8(work), path_to_utf8(root / "repos" / "racer.git")});
  make_executable_for_race(root / "cgi-bin" / "git",
                           "#!/bin/sh\nexport GIT_PROJECT_ROOT='" + path_to_utf8(root / "repos") +
                               "' GIT_HTTP_EXPORT_ALL=1\nexec git http-backend\n");
  write_file(temp.path() / "serve.py", kGitHttpServer);
  const fs::path port_file = temp.path() / "port";
  KillOnExit guard;
  guard.process(proc::spawn_detached({"python3", path_to_utf8(temp.path() / "serve.py"), path_to_utf8(port_file)},
                                     {.cwd = root, .log_file = temp.path() / "web.log"}));
  ASSERT_TRUE(eventually([&] { return fs::exists(port_file); })) << read_file(temp.path() / "web.log");
  const std::string port = read_file(port_file);

  test_support::ScopedEnv env;
  env.set("GIT_TERMINAL_PROMPT", "0");
  const fs::path server = temp.path() / "servers" / "racer";
  const std::string url = "http://deploy:s3cret@127.0.0.1:" + port + "/cgi-bin/git/racer.git";
  const auto steps = plan_install(server, {.repo = url, .python_exe = "python3"});
  const auto fetched = run_fetch(steps.front(), server);
  ASSERT_EQ(fetched.value("success", false), true) << fetched.dump(2) << read_file(temp.path() / "web.log");
  const std::string config = read_file(server / ".git" / "config");
  EXPECT_EQ(config.find("s3cret"), std::string::npos) << config;
  EXPECT_NE(config.find("url = http://127.0.0.1:" + port + "/cgi-bin/git/racer.git"), std::string::npos) << config;
}

}  // namespace
}  // namespace tavrin::stack
