// The Windows paths of the platform layer: the raw command line that keeps a
// quoted connection string as the platform expects it, platform roots and
// infobase lists found through the environment, the host's own description.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "windows_test_support.h"

#include "core/errors.h"
#include "core/paths.h"
#include "onec/designer.h"
#include "onec/host.h"
#include "onec/platform.h"
#include "onec/rac.h"

namespace tavrin::onec {
namespace {

namespace fs = std::filesystem;
using proc::testing::helper;

// A fresh directory under the temporary directory, removed at the end.
struct Scratch {
  fs::path path = fs::temp_directory_path() / fs::path(L"tavrin-onec-" + std::to_wstring(GetCurrentProcessId()) +
                                                       L"-" + std::to_wstring(GetTickCount64()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Sets a variable for one test and puts the old value back.
struct ScopedVariable {
  std::wstring name;
  std::optional<std::wstring> old;
  ScopedVariable(const wchar_t* variable, const std::wstring& value) : name(variable) {
    if (const wchar_t* current = _wgetenv(variable)) old = current;
    _wputenv_s(variable, value.c_str());
  }
  ~ScopedVariable() { _wputenv_s(name.c_str(), old ? old->c_str() : L""); }
};

TEST(OnecWindows, QuotedConnectionStringReachesTheProgramVerbatim) {
  Scratch scratch;
  const PlatformInstall platform{.version = "8.3.27.1688",
                                 .bin_dir = path_from_utf8(helper("helper_cmdline")).parent_path(),
                                 .thick = path_from_utf8(helper("helper_cmdline")),
                                 .ibcmd = {},
                                 .rac = {}};
  const std::string conn = file_conn_string("C:\\My Bases\\Копия");
  // No /Out file is written by the helper, so the log is its standard output.
  const fs::path out_log = scratch.path / L"logs" / L"create.log";
  const auto result = run_createinfobase(platform, conn, out_log, "Копия базы");
  ASSERT_EQ(result.success, true) << result.log;
  const proc::Argv argv{helper("helper_cmdline"), "CREATEINFOBASE", conn, "/AddToList", "Копия базы",
                        "/DisableStartupDialogs", "/DisableStartupMessages", "/Out", path_to_utf8(out_log)};
  EXPECT_EQ(result.log, native_cmdline(argv));
  EXPECT_NE(result.log.find(" File=\"C:\\My Bases\\Копия\";Locale=\"ru_RU\"; "), std::string::npos) << result.log;
  // The display shows the same string wrapped in quotes, because it holds a blank.
  EXPECT_NE(result.command.find(" \"File=\"C:\\My Bases\\Копия\";Locale=\"ru_RU\";\" "), std::string::npos);
}

TEST(OnecWindows, PlatformRootsAndListsComeFromTheEnvironment) {
  Scratch scratch;
  const fs::path programs = scratch.path / L"Program Files";
  fs::create_directories(programs / L"1cv8" / L"8.3.27.1688" / L"bin");
  std::ofstream(programs / L"1cv8" / L"8.3.27.1688" / L"bin" / L"1cv8.exe") << "x";
  std::ofstream(programs / L"1cv8" / L"8.3.27.1688" / L"bin" / L"1cv8") << "not the Windows name";
  ScopedVariable w6432(L"ProgramW6432", programs.native());
  ScopedVariable files(L"ProgramFiles", programs.native());
  ScopedVariable x86(L"ProgramFiles(x86)", std::wstring());

  const auto roots = platform_roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], programs / L"1cv8");
  const auto found = find_platforms();
  ASSERT_EQ(found.size(), 1u);  // the two roots name one directory
  EXPECT_EQ(found[0].capabilities(), std::vector<std::string>{"designer"});
  EXPECT_EQ(found[0].thick, programs / L"1cv8" / L"8.3.27.1688" / L"bin" / L"1cv8.exe");

  const fs::path appdata = scratch.path / L"Роуминг";
  const fs::path all_users = scratch.path / L"ProgramData";
  ScopedVariable user(L"APPDATA", appdata.native());
  ScopedVariable everyone(L"ALLUSERSPROFILE", all_users.native());
  fs::create_directories(all_users / L"1C" / L"1CEStart");
  std::ofstream(all_users / L"1C" / L"1CEStart" / L"ibases.v8i") << "[Base]\r\nConnect=File=\"C:\\b\";\r\n";
  const auto candidates = ibases_candidates();
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], appdata / L"1C" / L"1CEStart" / L"ibases.v8i");
  EXPECT_EQ(ibases_files(), std::vector<fs::path>{all_users / L"1C" / L"1CEStart" / L"ibases.v8i"});
  EXPECT_EQ(list_infobases()[0]["target"], "C:\\b");
}

TEST(OnecWindows, TimeoutKillsTheWholeTreeAndNamesIt) {
  // helper_spawn stands in for rac: it starts helper_sleep and waits for ever.
  std::string message;
  try {
    run_rac(path_from_utf8(helper("helper_spawn")), {"wait", helper("helper_sleep")}, {.timeout = std::chrono::seconds(2)});
    ADD_FAILURE() << "no timeout";
  } catch (const OneCError& error) {
    message = error.what();
  }
  EXPECT_TRUE(message.starts_with("rac timed out after 2s; killed together with every process it had started: "))
      << message;
  EXPECT_NE(message.find("helper_spawn.exe (pid "), std::string::npos) << message;
  const auto sleeper = message.find("helper_sleep.exe (pid ");
  ASSERT_NE(sleeper, std::string::npos) << message;
  const proc::Pid child = std::atoll(message.c_str() + sleeper + std::string_view("helper_sleep.exe (pid ").size());
  EXPECT_TRUE(proc::testing::gone_within(child, 10000));
}

TEST(OnecWindows, HostDescribesItself) {
  const auto system = host_system();
  EXPECT_TRUE(system.platform.starts_with("Windows-")) << system.platform;
  EXPECT_FALSE(system.arch.empty());
  EXPECT_EQ(current_os(), "windows");
  EXPECT_EQ(executable_name("rac"), "rac.exe");
}

}  // namespace
}  // namespace tavrin::onec
