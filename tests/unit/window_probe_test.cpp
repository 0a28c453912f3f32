#include "onec/window_probe.h"

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/platform.h"
#include "proc/process_tree.h"

namespace tavrin::onec {
namespace {

TEST(WindowProbe, ModalDialogsAreOwnedEnabledFramesOverADisabledOwner) {
  const std::vector<WindowRow> rows = {
      {.hwnd = 1, .title = "База", .klass = "V8TopLevelFrameSDI", .owned = false, .enabled = false},
      {.hwnd = 2, .title = "Вопрос", .klass = "V8TopLevelFrameSDIsec", .owned = true, .enabled = true,
       .owner_enabled = false},
      // A frame over an enabled owner blocks nothing.
      {.hwnd = 3, .title = "Справка", .klass = "V8TopLevelFrameSDIsec", .owned = true, .enabled = true,
       .owner_enabled = true},
      // Owned but not a platform frame: an auxiliary window.
      {.hwnd = 4, .title = "", .klass = "V8ToolTip", .owned = true, .enabled = true, .owner_enabled = false},
      // A disabled dialog, and an owner whose state is unknown.
      {.hwnd = 5, .title = "Тень", .klass = "V8TopLevelFrameSDIsec", .owned = true, .enabled = false,
       .owner_enabled = false},
      {.hwnd = 6, .title = "?", .klass = "V8TopLevelFrame", .owned = true, .enabled = true},
      {.hwnd = 7, .title = "Ошибка", .klass = "V8TopLevelFrame", .owned = true, .enabled = true,
       .owner_enabled = false},
  };
  const std::vector<Dialog> expected = {{"Вопрос", "V8TopLevelFrameSDIsec", 2}, {"Ошибка", "V8TopLevelFrame", 7}};
  EXPECT_EQ(modal(rows), expected);
}

TEST(WindowProbe, SingleQuotedDoublesEveryQuotePowerShellHonours) {
  EXPECT_EQ(uia::single_quoted("data.epf"), "'data.epf'");
  EXPECT_EQ(uia::single_quoted("O'Brien.epf"), "'O''Brien.epf'");
  // PowerShell closes a single-quoted string at a typographic quote too.
  EXPECT_EQ(uia::single_quoted("a\u2018b\u2019c\u201Ad\u201Be"),
            "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'");
  EXPECT_EQ(uia::single_quoted("'; Remove-Item C:\\ -Recurse; '"), "'''; Remove-Item C:\\ -Recurse; '''");
}

TEST(WindowProbe, ScriptsCarryTheProcessAndTheQuotedFileName) {
  const auto script = uia::confirm_script(1234, "тест\u2019s.epf");
  EXPECT_NE(script.find("ProcessIdProperty, 1234)"), std::string::npos);
  EXPECT_NE(script.find("$File = 'тест\u2019\u2019s.epf'"), std::string::npos);
  EXPECT_NE(script.find("Предупреждение безопасности"), std::string::npos);
  EXPECT_NE(script.find("'V8TopLevelFrame*sec'"), std::string::npos);
  EXPECT_NE(uia::dialog_text_script(77).find("ProcessIdProperty, 77)"), std::string::npos);
}

// The warning names the file in whatever the platform wraps it in. The
// patterns are evaluated by an ECMAScript engine with Unicode classes (node),
// which reads lookarounds and \p{...} classes as .NET does.
TEST(WindowProbe, TheWarningNamesTheFileBetweenAnyNonNameCharacters) {
  const auto script = uia::confirm_script(1, "runner.epf");
  ASSERT_NE(script.find(fmt::format("$Named = '{}' + [regex]::Escape($File) + '{}'", uia::FILE_NAME_BEFORE, uia::FILE_NAME_AFTER)),
            std::string::npos);

  const std::vector<std::pair<std::string, bool>> cases = {
      {"Открыть (runner.epf)?", true},      {"файл 'runner.epf' из", true},   {"C:\\tmp\\runner.epf", true},
      {"«runner.epf»", true},               {"файл runner.epf.", true},        {"runner.epf, продолжить", true},
      {"[runner.epf]", true},               {"\"runner.epf\"", true},          {"runner.epf", true},
      {"xrunner.epf", false},               {"my-runner.epf", false},          {"runner.epf.bak", false},
      {"runner.epfx", false},               {"файлrunner.epf", false},         {"runner.epf_1", false},
      {"old.runner.epf", false},            {"runner.epf2", false},
  };
  nlohmann::json texts = nlohmann::json::array();
  std::string expected;
  for (const auto& [text, named] : cases) {
    texts.push_back(text);
    expected += named ? '1' : '0';
  }
  // As [regex]::Escape gives it: the dot escaped.
  const std::string pattern = std::string(uia::FILE_NAME_BEFORE) + "runner\\.epf" + std::string(uia::FILE_NAME_AFTER);
  const std::string program = fmt::format(
      "const re = new RegExp({}, 'u');"
      "process.stdout.write({}.map((t) => (re.test(t) ? '1' : '0')).join(''));",
      nlohmann::json(pattern).dump(), texts.dump());
  // The patterns are the same on every host: they are evaluated where the
  // tests have node.
  if (kWindowsHost) GTEST_SKIP() << "evaluated by the Linux build";
  proc::CapturedRun run;
  try {
    run = proc::run_captured({"node", "-e", program}, {.timeout = std::chrono::seconds(60)});
  } catch (const std::system_error& failure) {
    GTEST_SKIP() << "node cannot be started: " << failure.what();
  }
  if (run.outcome == proc::CapturedRun::Outcome::not_found) GTEST_SKIP() << "node is not installed";
  ASSERT_EQ(run.returncode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST(WindowProbe, DialogTextOutputIsReadAsRecorded) {
  struct Case {
    std::string output;
    std::vector<DialogText> expected;
  };
  const std::string long_line(2990, 'x');
  const std::vector<Case> cases = {
      {"", {}},
      {"not json", {}},
      {"[]", {}},
      {"42", {}},
      // A single object counts as a list of one; text as a single string is one line.
      {R"({"title":"Ошибка","text":"Поле не найдено","buttons":"OK"})", {{"Ошибка", "Поле не найдено", {"OK"}}}},
      {R"([{"title":null,"text":["a","","b","a"],"buttons":[" Да ","",null]},{"title":"Т"}])",
       {{"", "a\nb", {" Да "}}, {"Т", "", {}}}},
      {R"([{"title":"Длинный","text":[")" + long_line + R"(","абвгдежзийклмн"]}])",
       {{"Длинный", long_line + "\nабвгдежзи", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.substr(0, 80));
    EXPECT_EQ(uia::parse_dialog_text(c.output), c.expected);
  }
}

TEST(WindowProbe, AnsweredHandlesComeFromWholeNumberLines) {
  EXPECT_EQ(uia::parse_answered("hwnd:65552\r\nnoise\nhwnd: 131 \nhwnd:12x\nhwnd:\n  hwnd:7"),
            (std::vector<WindowHandle>{65552, 131, 7}));
  EXPECT_TRUE(uia::parse_answered("").empty());
}

}  // namespace
}  // namespace tavrin::onec
