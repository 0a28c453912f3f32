// The window probes against real windows: the 1cv8 double shows a frame and
// an owned dialog laid out as the platform lays out its own, modal (frame
// disabled) or not (frame enabled). The probes must tell the two apart, and
// Enter posted to a dialog must close it. A watched run against a dialog that
// stays up must end with the dialog named and the process tree killed.
//
// Wine makes windows only with a display (scripts/test-windows.sh runs the
// suite under xvfb-run when it is installed); without one these tests skip.
// UI Automation through PowerShell does not exist under wine: there the
// dialog's text cannot be read, and the run names the dialog by its title.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "windows_test_support.h"

#include "core/paths.h"
#include "onec/watched_run.h"
#include "onec/window_probe.h"
#include "proc/process_tree.h"

namespace tavrin::onec {
namespace {

namespace fs = std::filesystem;
using proc::testing::eventually;
using proc::testing::TempDir;
using proc::testing::test_bin_dir;
using proc::testing::under_wine;

fs::path fake_1cv8() { return test_bin_dir().parent_path() / L"fakes" / L"bin" / L"1cv8.exe"; }

bool has_desktop() { return !under_wine() || _wgetenv(L"DISPLAY") != nullptr; }

// A file base of the double and a processor script in `dir`.
struct Setup {
  fs::path base;
  fs::path script;
};

Setup lay_out(const fs::path& dir, const std::string& script) {
  Setup setup{dir / L"База", dir / L"Обработка.epf"};
  fs::create_directories(setup.base);
  std::ofstream(setup.base / L"1Cv8.1CD", std::ios::binary).flush();
  std::ofstream(setup.script, std::ios::binary) << script;
  return setup;
}

const WindowRow* row_of_class(const std::vector<WindowRow>& rows, std::string_view klass) {
  for (const auto& row : rows)
    if (row.klass == klass) return &row;
  return nullptr;
}

TEST(WindowProbeWindows, TellsModalDialogsFromOtherWindowsAndEnterClosesThem) {
  if (!has_desktop()) GTEST_SKIP() << "wine has no display here (run under xvfb-run)";
  TempDir dir;
  const auto setup = lay_out(dir.path(), "window \"Справка\" Просто окно\n"
                                           "dialog \"Вопрос\" Продолжить работу?\n"
                                           "exit 0\n");
  auto tree = proc::ProcessTree::start({path_to_utf8(fake_1cv8()), "ENTERPRISE", "/F", path_to_utf8(setup.base),
                                        "/Execute", path_to_utf8(setup.script)});
  const auto pid = tree.pid();

  // A window over an enabled frame blocks nothing.
  std::vector<WindowRow> rows;
  ASSERT_TRUE(eventually([&] {
    rows = window_rows(pid);
    return row_of_class(rows, "V8TopLevelFrameSDIsec") != nullptr;
  }));
  const auto* window = row_of_class(rows, "V8TopLevelFrameSDIsec");
  const auto* frame = row_of_class(rows, "V8TopLevelFrameSDI");
  ASSERT_NE(window, nullptr);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(window->title, "Справка");
  EXPECT_TRUE(window->owned);
  EXPECT_TRUE(window->enabled);
  EXPECT_EQ(window->owner_enabled, true);
  EXPECT_FALSE(frame->owned);
  EXPECT_TRUE(dialogs(pid).empty());
  const WindowHandle closed = window->hwnd;
  EXPECT_TRUE(press_enter(closed));

  // The dialog that follows disables its frame: that is modal.
  ASSERT_TRUE(eventually([&] { return !dialogs(pid).empty(); }));
  const auto shown = dialogs(pid);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Вопрос");
  EXPECT_EQ(shown[0].klass, "V8TopLevelFrameSDIsec");
  EXPECT_NE(shown[0].hwnd, 0u);
  EXPECT_NE(shown[0].hwnd, closed);
  EXPECT_TRUE(press_enter(shown[0].hwnd));
  EXPECT_EQ(tree.wait(std::chrono::seconds(20)), 0);

  // A window that is gone counts as closed; no handle is no answer.
  EXPECT_TRUE(press_enter(shown[0].hwnd));
  EXPECT_FALSE(press_enter(0));
}

TEST(WatchedRunWindows, ADialogThatStaysUpEndsTheRunAndItsTree) {
  if (!has_desktop()) GTEST_SKIP() << "wine has no display here (run under xvfb-run)";
  TempDir dir;
  const auto setup = lay_out(dir.path(), "dialog \"Ошибка\" Поле объекта не обнаружено (Сумма)\n");
  const PlatformInstall platform{.version = "8.3.27.1688",
                                 .bin_dir = fake_1cv8().parent_path(),
                                 .thick = fake_1cv8(),
                                 .ibcmd = {},
                                 .rac = {}};
  const ProfileRecord profile{{"kind", "file"}, {"file", path_to_utf8(setup.base)}};
  const auto result = run_enterprise_watched(
      platform, profile, setup.script, {}, dir.path() / L"logs" / L"run.log",
      {.timeout = std::chrono::seconds(120), .dialog_timeout = std::chrono::seconds(1),
       .poll = std::chrono::milliseconds(100)});
  ASSERT_TRUE(result.executed);
  EXPECT_EQ(result.success, false);
  EXPECT_FALSE(result.returncode);
  EXPECT_EQ(result.details.value("stopped_by", ""), "dialog") << result.details.dump();
  ASSERT_TRUE(result.details.contains("dialogs")) << result.details.dump();
  EXPECT_EQ(result.details["dialogs"][0]["title"], "Ошибка");
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with(
      "1cv8 sat on a modal dialog for 1s and was killed with its process tree: [Ошибка]"))
      << *result.error;
  bool named = false;
  for (const auto& victim : result.details["killed"]) {
    named = named || victim["image"] == "1cv8.exe";
    EXPECT_FALSE(proc::testing::running(victim["pid"].get<proc::Pid>())) << victim.dump();
  }
  EXPECT_TRUE(named) << result.details["killed"].dump();
}

}  // namespace
}  // namespace tavrin::onec
