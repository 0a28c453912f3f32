#include "onec/diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>

#include <fmt/format.h>

#include "core/text.h"

namespace tavrin::onec {
namespace {

TEST(DiagnosticsTest, CheckBatch) {
  using Batch = std::vector<std::string>;
  EXPECT_EQ(check_batch(), (Batch{"/CheckModules", "-ThinClient", "-Server"}));
  EXPECT_EQ(check_batch("Ext1"), (Batch{"/CheckModules", "-Extension", "Ext1", "-ThinClient", "-Server"}));
  EXPECT_EQ(check_batch("", {"-Server"}), (Batch{"/CheckModules", "-Server"}));
  EXPECT_EQ(check_batch("Ext1", {}), (Batch{"/CheckModules", "-Extension", "Ext1"}));
}

TEST(DiagnosticsTest, MappingFormNamesTheScopeOnlyWhenThereIsOne) {
  const Diagnostic with_scope{"ОбщийМодуль.М.Модуль", 12, 5, "Переменная не определена (Х)", "Ext1"};
  EXPECT_EQ(with_scope.to_mapping().dump(),
            R"json({"object":"ОбщийМодуль.М.Модуль","line":12,"col":5,"message":"Переменная не определена (Х)",)json"
            R"json("scope":"Ext1"})json");
  const Diagnostic without_scope{"Документ.Заказ.МодульОбъекта", 1, 2, "m", ""};
  EXPECT_EQ(without_scope.to_mapping().dump(),
            R"({"object":"Документ.Заказ.МодульОбъекта","line":1,"col":2,"message":"m"})");
}

MATCHER_P5(IsDiagnostic, scope, obj, line, col, message, "") {
  return arg.scope == scope && arg.obj == obj && arg.line == line && arg.col == col && arg.message == message;
}

TEST(DiagnosticsTest, ParseDiagnosticsReadsALogInOrder) {
  const std::string log =
      "\xEF\xBB\xBF" "Проверка модулей\r\n"
      "2026-01-31 09:15:02 {МоеРасширение ОбщийМодуль.Расчеты.Модуль(12,5)}: Переменная не определена (Сумма)\r\n"
      "{МоеРасширение Справочник.Товары.Форма.ФормаЭлемента.Форма(3,1)}: Ожидается символ ';' {X Y(1,1)}: второй\r\n"
      "{ОбщийМодуль.БезОбласти.Модуль(1,1)}: нет области {Ext Документ.Заказ.МодульОбъекта(7,20)}:  Не найдено  \n"
      "\n"
      "Проверка завершена\r"
      "{Ext Обработка.Загрузка Данных.МодульОбъекта(40,2)}:\tлишняя точка с запятой";
  EXPECT_THAT(
      parse_diagnostics(log),
      ::testing::ElementsAre(
          IsDiagnostic("МоеРасширение", "ОбщийМодуль.Расчеты.Модуль", 12, 5, "Переменная не определена (Сумма)"),
          IsDiagnostic("МоеРасширение", "Справочник.Товары.Форма.ФормаЭлемента.Форма", 3, 1,
                       "Ожидается символ ';' {X Y(1,1)}: второй"),
          IsDiagnostic("Ext", "Документ.Заказ.МодульОбъекта", 7, 20, "Не найдено"),
          IsDiagnostic("Ext", "Обработка.Загрузка Данных.МодульОбъекта", 40, 2, "лишняя точка с запятой")));
  EXPECT_TRUE(parse_diagnostics("").empty());
  EXPECT_TRUE(parse_diagnostics("\n\r\n{").empty());
}

// The shape as a regular expression reads it, for comparison line by line.
// std::regex works on bytes, so \s is the ASCII white space, as the parser's.
std::optional<Diagnostic> regex_diagnostic(const std::string& line) {
  static const std::regex shape(R"(\{([^\s}]+)\s+([^(}]+)\((\d+),(\d+)\)\}:\s*(.+))");
  std::smatch match;
  if (!std::regex_search(line, match, shape)) return std::nullopt;
  return Diagnostic{std::string(trim(match.str(2))), std::stoll(match.str(3)), std::stoll(match.str(4)),
                    std::string(trim(match.str(5))), match.str(1)};
}

std::optional<Diagnostic> parsed_diagnostic(const std::string& line) {
  const auto found = parse_diagnostics(line);
  if (found.size() > 1) ADD_FAILURE() << "more than one diagnostic in " << line;
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::string describe(const std::optional<Diagnostic>& d) {
  return d ? d->to_mapping().dump() + " scope=" + d->scope : "none";
}

TEST(DiagnosticsTest, ParserAcceptsWhatThePatternAcceptsOnTrickyLines) {
  struct Case {
    const char* line;
    const char* expected;  // scope|object|line|col|message, or nullptr for no diagnostic
  };
  const Case cases[] = {
      {"{a b(1,2)}: m", "a|b|1|2|m"},
      {"{a b(1,2)}:m", "a|b|1|2|m"},
      {"{a b(1,2)}: ", "a|b|1|2|"},       // the one blank is the message, trimmed away
      {"{a b(1,2)}:", nullptr},           // no message at all
      {"{a  (1,2)}: m", "a||1|2|m"},      // two blanks: the second one is the object
      {"{a (1,2)}: m", nullptr},          // one blank cannot be both
      {"{ab(1,2)}: m", nullptr},          // no scope
      {"{a b c(1,2)}: m", "a|b c|1|2|m"},
      {"{a\t b \t(1,2)}: \t m \t", "a|b|1|2|m"},
      {"{a b(1,2)} : m", nullptr},
      {"{a b(1, 2)}: m", nullptr},
      {"{a b(x,2)}: m", nullptr},
      {"{a b(1,2)(3,4)}: m", nullptr},
      {"{a b}(1,2)}: m", nullptr},
      {"{a b(1,2)}", nullptr},
      {"{{a b(1,2)}: m", "{a|b|1|2|m"},
      {"{ {a b(1,2)}: m", "a|b|1|2|m"},
      {"{a {b c(1,2)}: m", "a|{b c|1|2|m"},
      {"{a} {b c(1,2)}: m", "b|c|1|2|m"},
      {"x {a b(1,2)}: m {c d(3,4)}: n", "a|b|1|2|m {c d(3,4)}: n"},
      {"{b(1,2)}: m {a c(3,4)}: n", "a|c|3|4|n"},
      {"{a b(1,x)}: m {c d(3,4)}: n", "c|d|3|4|n"},
      {"{a b(1,2)}:: m", "a|b|1|2|: m"},
      {"{a б(01,002)}: б", "a|б|1|2|б"},
      {"{a b(99999999999999999999,2)}: m", "a|b|9223372036854775807|2|m"},
      {"", nullptr},
      {"{", nullptr},
      {"{a", nullptr},
      {"{a ", nullptr},
      {"}:", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parsed_diagnostic(c.line);
    std::string got = "none";
    if (parsed)
      got = fmt::format("{}|{}|{}|{}|{}", parsed->scope, parsed->obj, parsed->line, parsed->col, parsed->message);
    EXPECT_EQ(got, c.expected ? c.expected : "none") << c.line;
    if (std::string_view(c.line).find("9999") != std::string_view::npos) continue;  // past what stoll reads
    EXPECT_EQ(describe(parsed), describe(regex_diagnostic(c.line))) << c.line;
  }
}

// Random lines over the characters the shape is made of, pieced together
// from single characters and fragments of the shape so that both matching and
// near-miss lines are frequent; each must parse as the regular expression does.
TEST(DiagnosticsTest, ParserAgreesWithTheRegularExpressionOnRandomLines) {
  const std::string_view alphabet[] = {"{", " ", "}", "(", ")", ",", ":", "0", "1", "2", "3", "4",
                                       "5", "6", "7", "8", "9", "a", "б", "x", "\t"};
  const std::string_view fragments[] = {"{a ", "{", " x", "(1,2", "(12,3)", ")}:", "}: ", "{б a(7,8)}: m", "  ", "(",
                                        "б", ",0"};
  std::mt19937 random(20260131);
  int matched = 0;
  const int lines = 5000;
  for (int n = 0; n < lines; ++n) {
    std::string line;
    const int pieces = std::uniform_int_distribution<int>(1, 14)(random);
    for (int p = 0; p < pieces; ++p) {
      if (random() % 3 == 0) {
        line += fragments[random() % std::size(fragments)];
      } else {
        line += alphabet[random() % std::size(alphabet)];
      }
    }
    const auto expected = regex_diagnostic(line);
    if (expected) ++matched;
    ASSERT_EQ(describe(parsed_diagnostic(line)), describe(expected)) << '"' << line << '"';
  }
  // Both outcomes must be common, or the comparison proves little.
  EXPECT_GT(matched, lines / 10);
  EXPECT_LT(matched, lines * 9 / 10);
}

// Lines an attacker or a broken tool could write: thousands of '{' that each
// almost match. The parser looks at each byte about once, so these end at
// once; a walk that restarted the object for every '{' would take minutes.
TEST(DiagnosticsTest, ParserStaysLinearOnLinesFullOfBraces) {
  std::string many_scopes;
  for (int n = 0; n < 100000; ++n) many_scopes += "{a ";
  many_scopes += "(1,x) {b c(3,4)}: ok";
  EXPECT_THAT(parse_diagnostics(many_scopes), ::testing::ElementsAre(IsDiagnostic("b", "c", 3, 4, "ok")));

  const std::string one_scope = std::string(300000, '{') + " b(1,x)}: m";
  EXPECT_TRUE(parse_diagnostics(one_scope).empty());

  std::string closed_early;
  for (int n = 0; n < 100000; ++n) closed_early += "{a b} ";
  closed_early += "{c d(1,2)}: ok";
  EXPECT_THAT(parse_diagnostics(closed_early), ::testing::ElementsAre(IsDiagnostic("c", "d", 1, 2, "ok")));
}

TEST(DiagnosticsTest, ClassifyLoadFailure) {
  using Texts = std::vector<std::optional<std::string_view>>;
  struct Case {
    Texts texts;
    std::string_view kind;
    std::optional<std::string> cause;
    std::optional<std::string> matched;
  };
  const Case cases[] = {
      {{"Ошибка разбора XML: ...\nОтказано в доступе к файлу", std::nullopt},
       FAILURE_INFRASTRUCTURE, "access", "отказано в доступе"},
      {{"ОШИБКА РАЗБОРА XML в строке 3"}, FAILURE_SOURCE, std::nullopt, "ошибка разбора xml"},
      {{"xml Parse Error at 3:1"}, FAILURE_SOURCE, std::nullopt, "xml parse error"},
      {{"Нет свободного места", "Требуется Монопольный режим"}, FAILURE_INFRASTRUCTURE, "no_space",
       "нет свободного места"},
      {{"Требуется монопольный режим; no space left on device"}, FAILURE_INFRASTRUCTURE, "no_space",
       "no space left"},
      {{"CreateFile: Access Is Denied."}, FAILURE_INFRASTRUCTURE, "access", "access is denied"},
      {{"Сервер 1С:Предприятия не обнаружен"}, FAILURE_INFRASTRUCTURE, "connection",
       "сервер 1с:предприятия не обнаружен"},
      {{"Пользователь ИБ не идентифицирован"}, FAILURE_INFRASTRUCTURE, "auth", "не идентифицирован"},
      {{"Не обнаружена лицензия"}, FAILURE_INFRASTRUCTURE, "license", "не обнаружена лицензия"},
      {{"Ошибка установки исключительной блокировки"}, FAILURE_INFRASTRUCTURE, "locked", "исключительной блокировки"},
      // Markers do not reach across the line break the texts are joined with.
      {{"ошибка разбора", "xml"}, FAILURE_UNKNOWN, std::nullopt, std::nullopt},
      {{"", std::nullopt, "что-то пошло не так"}, FAILURE_UNKNOWN, std::nullopt, std::nullopt},
      {{}, FAILURE_UNKNOWN, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto failure = classify_load_failure(c.texts);
    const std::string context(c.texts.empty() || !c.texts[0] ? "" : *c.texts[0]);
    EXPECT_EQ(failure.kind, c.kind) << context;
    EXPECT_EQ(failure.cause, c.cause) << context;
    EXPECT_EQ(failure.matched, c.matched) << context;
    EXPECT_EQ(failure.label.has_value(), c.cause.has_value()) << context;
  }
  EXPECT_EQ(classify_load_failure({std::nullopt, std::string("Permission denied")}).cause, "access");
  EXPECT_EQ(classify_load_failure({}).kind, FAILURE_UNKNOWN);
}

TEST(DiagnosticsTest, ReasonExplainsEachKind) {
  EXPECT_EQ(classify_load_failure({"ошибка: монопольный режим"}).reason(1),
            "загрузка расширения не прошла (exit=1) по причине стенда, а не исходников: база занята: загрузке нужен "
            "монопольный доступ, а в базе есть другие сеансы (часто — открытый конфигуратор). Исходники этим "
            "прогоном не проверены — исправлять XML не нужно: устраните причину и повторите ext_verify.");
  EXPECT_EQ(classify_load_failure({"xml parse error"}).reason(101),
            "загрузка расширения не прошла (exit=101) — это ошибка в XML, а не в коде модулей");
  EXPECT_EQ(classify_load_failure({"?"}).reason(-1),
            "загрузка расширения не прошла (exit=-1), причина не распознана — она в log. Это может быть и ошибка "
            "в XML, и отказ стенда; исходники этим прогоном не проверены.");
}

}  // namespace
}  // namespace tavrin::onec
