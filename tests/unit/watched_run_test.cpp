#include "onec/watched_run.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::onec {
namespace {

using Json = nlohmann::ordered_json;
using Seconds = std::chrono::duration<double>;

// Time that moves only when the watcher pauses.
class FakeClock final : public WatchClock {
 public:
  Clock::time_point now() override { return Clock::time_point() + std::chrono::duration_cast<Clock::duration>(at); }
  void sleep(Seconds pause) override { at += pause; }
  double seconds() const { return at.count(); }
  Seconds at{0};
};

// A dialog shown from `from` until `until` (or for good), which an answer
// closes when it is the security warning about `about`.
struct Shown {
  std::string title{};
  WindowHandle hwnd = 0;
  double from = 0;
  std::optional<double> until{};
  std::string text{};
  std::optional<std::string> about{};  // a security warning about this file
  bool closes_on_answer = true;
};

class ScriptedProbe final : public WindowProbe {
 public:
  ScriptedProbe(const FakeClock& clock, std::vector<Shown> script, bool readable)
      : clock_(clock), script_(std::move(script)), readable_(readable) {}

  std::vector<Dialog> dialogs(proc::Pid) override {
    std::vector<Dialog> found;
    for (const auto& shown : script_)
      if (up(shown)) found.push_back({.title = shown.title, .klass = "V8TopLevelFrameSDIsec", .hwnd = shown.hwnd});
    return found;
  }
  std::vector<DialogText> dialog_text(proc::Pid) override {
    std::vector<DialogText> found;
    if (!readable_) return found;
    for (const auto& shown : script_)
      if (up(shown)) found.push_back({.title = shown.title, .text = shown.text, .buttons = {"Да", "Нет"}});
    return found;
  }
  int confirm_security_warning(proc::Pid, std::string_view file) override {
    ++answers_tried;
    int answered = 0;
    for (auto& shown : script_) {
      if (!up(shown) || shown.about != std::string(file)) continue;
      ++answered;
      if (shown.closes_on_answer) shown.until = clock_.seconds();
    }
    return answered;
  }
  int answers_tried = 0;

 private:
  bool up(const Shown& shown) const {
    return clock_.seconds() >= shown.from && (!shown.until || clock_.seconds() < *shown.until);
  }
  const FakeClock& clock_;
  std::vector<Shown> script_;
  bool readable_;
};

class FakeProcess final : public WatchedProcess {
 public:
  FakeProcess(const FakeClock& clock, std::optional<double> exits_at, int code)
      : clock_(clock), exits_at_(exits_at), code_(code) {}
  proc::Pid pid() const override { return 4242; }
  std::optional<int> exit_code() override {
    if (exits_at_ && clock_.seconds() >= *exits_at_) return code_;
    return std::nullopt;
  }
  std::vector<proc::Victim> kill() override {
    killed = true;
    return {{4242, "1cv8.exe"}, {4300, "conhost.exe"}};
  }
  void release() override { released = true; }
  bool killed = false;
  bool released = false;

 private:
  const FakeClock& clock_;
  std::optional<double> exits_at_;
  int code_;
};

const std::string kWarning =
    "Предупреждение безопасности\nОткрыть файл C:\\tests\\runner.epf?\nФайл может содержать небезопасный код";

struct DialogCase {
  std::string name;
  std::vector<Shown> script{};
  std::optional<double> exits_at{};
  int code = 0;
  WatchSettings settings{};
  bool readable = true;
  // Expected:
  Json details;  // without pid; killed only when the run was ended
  std::optional<std::string> error{};
  int answers_tried = 0;
};

TEST(WatchedRun, EpisodesAnswersAndTimeOuts) {
  const WatchSettings answering{.timeout = Seconds(600), .confirm_security_warning = true};
  const WatchSettings quick_dialogs{.timeout = Seconds(600), .dialog_timeout = Seconds(15)};
  const Json killed = Json::array({{{"pid", 4242}, {"image", "1cv8.exe"}}, {{"pid", 4300}, {"image", "conhost.exe"}}});
  const auto warning = [&](WindowHandle hwnd, double from, bool closes = true) {
    return Shown{.title = "1С:Предприятие", .hwnd = hwnd, .from = from, .text = kWarning, .about = "runner.epf",
                 .closes_on_answer = closes};
  };
  const std::vector<DialogCase> cases = {
      {.name = "a run without dialogs that exits 0",
       .exits_at = 3.0,
       .details = {{"elapsed_sec", 3.0}}},
      {.name = "a run that exits non-zero fails with its exit code",
       .exits_at = 1.0,
       .code = 2,
       .details = {{"elapsed_sec", 1.0}},
       .error = "1cv8 exited with code 2: "},
      {.name = "a dialog that closes by itself is only reported as seen",
       .script = {{.title = "Вопрос", .hwnd = 7, .from = 2, .until = 10}},
       .exits_at = 12.0,
       .details = {{"elapsed_sec", 12.0}, {"dialogs_seen", {"Вопрос"}}}},
      {.name = "a dialog that stays up ends the run with its text",
       .script = {{.title = "Ошибка", .hwnd = 7, .from = 2, .text = "Ошибка при вызове\n  метода   контекста"}},
       .details = {{"killed", killed},
                   {"elapsed_sec", 32.0},
                   {"stopped_by", "dialog"},
                   {"dialogs",
                    {{{"title", "Ошибка"}, {"text", "Ошибка при вызове\n  метода   контекста"}, {"buttons", {"Да", "Нет"}}}}}},
       .error = "1cv8 sat on a modal dialog for 30s and was killed with its process tree: [Ошибка] Ошибка при вызове "
                "метода контекста"},
      {.name = "without UI Automation the titles stand in for the text",
       .script = {{.title = "Ошибка", .hwnd = 7, .from = 2}, {.title = "", .hwnd = 8, .from = 2}},
       .readable = false,
       .details = {{"killed", killed},
                   {"elapsed_sec", 32.0},
                   {"stopped_by", "dialog"},
                   {"dialogs", {{{"title", "Ошибка"}}, {{"title", ""}}}}},
       .error = "1cv8 sat on a modal dialog for 30s and was killed with its process tree: [Ошибка] | [?]"},
      {.name = "each episode has its own dialog timer",
       .script = {{.title = "Первый", .hwnd = 7, .from = 1, .until = 10}, {.title = "Второй", .hwnd = 8, .from = 20}},
       .settings = quick_dialogs,
       .readable = false,
       .details = {{"killed", killed},
                   {"elapsed_sec", 35.0},
                   {"stopped_by", "dialog"},
                   {"dialogs", {{{"title", "Второй"}}}}},
       .error = "1cv8 sat on a modal dialog for 15s and was killed with its process tree: [Второй]"},
      {.name = "with dialog_timeout 0 a dialog waits for the run's time limit",
       .script = {{.title = "Вопрос", .hwnd = 7, .from = 1, .text = "Продолжить?"}},
       .settings = {.timeout = Seconds(60), .dialog_timeout = Seconds(0)},
       .details = {{"killed", killed},
                   {"elapsed_sec", 60.0},
                   {"stopped_by", "timeout"},
                   {"dialogs", {{{"title", "Вопрос"}, {"text", "Продолжить?"}, {"buttons", {"Да", "Нет"}}}}}},
       .error = "1cv8 did not finish within 60s and was killed with its process tree; it was showing: [Вопрос] "
                "Продолжить?"},
      {.name = "a run past its time limit without dialogs",
       .settings = {.timeout = Seconds(60)},
       .details = {{"killed", killed}, {"elapsed_sec", 60.0}, {"stopped_by", "timeout"}},
       .error = "1cv8 did not finish within 60s and was killed with its process tree"},
      {.name = "the security warning is left alone unless answering is asked for",
       .script = {warning(7, 1)},
       .details = {{"killed", killed},
                   {"elapsed_sec", 31.0},
                   {"stopped_by", "dialog"},
                   {"dialogs", {{{"title", "1С:Предприятие"}, {"text", kWarning}, {"buttons", {"Да", "Нет"}}}}}},
       .error = "1cv8 sat on a modal dialog for 30s and was killed with its process tree: [1С:Предприятие] "
                "Предупреждение безопасности Открыть файл C:\\tests\\runner.epf? Файл может содержать небезопасный "
                "код — this is the platform's protection against unsafe operations asking to open the .epf; pass "
                "confirm_security_warning=true to answer it for this file, or turn the protection off for the "
                "infobase user"},
      {.name = "an answered warning lets the run go on",
       .script = {warning(7, 1)},
       .exits_at = 5.0,
       .settings = answering,
       .details = {{"elapsed_sec", 5.0}, {"dialogs_seen", {"1С:Предприятие"}}, {"security_warning_confirmed", 1}},
       .answers_tried = 1},
      {.name = "a warning that stays after the answer ends the run with advice",
       .script = {warning(7, 1, /*closes=*/false)},
       .settings = answering,
       .details = {{"killed", killed},
                   {"elapsed_sec", 31.0},
                   {"stopped_by", "dialog"},
                   {"dialogs", {{{"title", "1С:Предприятие"}, {"text", kWarning}, {"buttons", {"Да", "Нет"}}}}},
                   {"security_warning_confirmed", 0},
                   {"security_warning_press_failed", 1}},
       .error = "1cv8 sat on a modal dialog for 30s and was killed with its process tree: [1С:Предприятие] "
                "Предупреждение безопасности Открыть файл C:\\tests\\runner.epf? Файл может содержать небезопасный "
                "код — the security warning was pressed and did not close; turn the protection against unsafe "
                "operations off for the infobase user instead",
       .answers_tried = 1},
      {.name = "at most three answers succeed in a run",
       .script = {warning(7, 1), warning(8, 10), warning(9, 20), warning(10, 30)},
       .settings = answering,
       .readable = false,
       .details = {{"killed", killed},
                   {"elapsed_sec", 60.0},
                   {"stopped_by", "dialog"},
                   {"dialogs", {{{"title", "1С:Предприятие"}}}},
                   {"security_warning_confirmed", 3}},
       .error = "1cv8 sat on a modal dialog for 30s and was killed with its process tree: [1С:Предприятие]",
       .answers_tried = 3},
      {.name = "a dialog that is no warning about this file gets one attempt per episode",
       .script = {{.title = "Ошибка", .hwnd = 7, .from = 1, .text = "Поле объекта не обнаружено"},
                  {.title = "1С:Предприятие", .hwnd = 8, .from = 1, .text = kWarning, .about = "other.epf"}},
       .settings = answering,
       .readable = false,
       .details = {{"killed", killed},
                   {"elapsed_sec", 31.0},
                   {"stopped_by", "dialog"},
                   {"dialogs", {{{"title", "Ошибка"}}, {{"title", "1С:Предприятие"}}}},
                   {"security_warning_confirmed", 0}},
       .error = "1cv8 sat on a modal dialog for 30s and was killed with its process tree: [Ошибка] | [1С:Предприятие]",
       .answers_tried = 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    ScriptedProbe probe(clock, c.script, c.readable);
    FakeProcess process(clock, c.exits_at, c.code);
    const auto result = watch(process, probe, clock, c.settings,
                              {.display = "1cv8 ENTERPRISE", .confirm_file = "runner.epf"});
    Json expected = {{"pid", 4242}};
    for (const auto& [key, value] : c.details.items())
      if (!value.is_null()) expected[key] = value;
    EXPECT_EQ(result.details, expected);
    EXPECT_TRUE(result.executed);
    const bool ended = c.details.contains("stopped_by");
    EXPECT_EQ(process.killed, ended);
    EXPECT_EQ(process.released, !ended);
    EXPECT_EQ(result.returncode, ended ? std::nullopt : std::optional(c.code));
    EXPECT_EQ(result.success, !ended && c.code == 0);
    if (c.error) {
      ASSERT_TRUE(result.error);
      EXPECT_TRUE(result.error->starts_with(*c.error)) << *result.error;
      if (ended) {
        EXPECT_EQ(*result.error, *c.error);
      }
    } else {
      EXPECT_FALSE(result.error) << *result.error;
    }
    EXPECT_EQ(probe.answers_tried, c.answers_tried);
  }
}

TEST(WatchedRun, SummaryCutsEachDialogAndSaysWhenNothingCouldBeRead) {
  EXPECT_EQ(dialog_summary({}), "no dialog text could be read (UI Automation unavailable in this session)");
  const std::string long_text(600, 'x');
  const auto summary = dialog_summary({{.title = "Длинный", .text = long_text}, {.title = "", .text = " a\n\tb "}});
  const auto bar = summary.find(" | ");
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(summary.substr(0, bar), "[Длинный] " + std::string(500 - 10, 'x'));
  EXPECT_EQ(summary.substr(bar), " | [?] a b");
}

}  // namespace
}  // namespace tavrin::onec
