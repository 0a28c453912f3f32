#include "onec/diagnostics.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "core/text_case.h"

namespace tavrin::onec {
namespace {

// A cause in the host that makes a load fail whatever the sources hold, with
// the lower-case phrases of the designer's texts that give it away.
struct InfrastructureCause {
  std::string_view code;
  std::string_view label;
  std::vector<std::string_view> markers;
};

// Tried in this order, each cause's markers in theirs: the first hit decides.
const std::array<InfrastructureCause, 6> kInfrastructureCauses = {{
    {"no_space",
     "на сервере 1С кончилось место на диске",
     {"нет свободного места", "недостаточно места на диске", "no space left", "not enough space on the disk"}},
    {"locked",
     "база занята: загрузке нужен монопольный доступ, а в базе есть другие сеансы (часто — открытый конфигуратор)",
     {"монопольн", "исключительной блокировки", "exclusive lock"}},
    {"license",
     "не нашлось свободной лицензии 1С",
     {"свободной лицензии", "лицензия не обнаружена", "не обнаружена лицензия", "license not found"}},
    {"access",
     "отказ в доступе к файлам или каталогам стенда",
     {"отказано в доступе", "недостаточно прав", "access is denied", "access denied", "permission denied"}},
    {"auth",
     "не прошла аутентификация пользователя ИБ из профиля",
     {"не идентифицирован", "неправильное имя пользователя или пароль"}},
    {"connection",
     "нет соединения с сервером 1С или СУБД",
     {"параметры соединения", "ошибка соединения", "соединение с сервером", "не удалось установить соединение",
      "сервер 1с:предприятия не обнаружен", "connection refused", "connection reset"}},
}};

// Phrases of a designer that could not parse the XML sources; tried only when
// no host cause matched, since a host failure can garble the parse too.
constexpr std::array<std::string_view, 2> kSourceMarkers = {"ошибка разбора xml", "xml parse error"};

// White space as the diagnostic shape means it: ASCII space, \t, \n, \v, \f, \r.
constexpr bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char* find_byte(const char* from, const char* end, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
}

// The end of the decimal digits at `at` (`at` itself when there are none) and
// their value, saturated at the largest int64.
const char* read_number(const char* at, const char* end, std::int64_t& value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  value = 0;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) {
    const int digit = *at - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return at;
}

// One diagnostic as found in the log, before it is copied out.
struct Found {
  std::string_view scope;
  std::string_view obj;
  std::int64_t line;
  std::int64_t col;
  std::string_view message;
};

std::string_view view(const char* from, const char* to) {
  return {from, static_cast<std::size_t>(to - from)};
}

// The first diagnostic shape in one line (no line breaks inside):
//   '{' scope blanks object '(' digits ',' digits ')' '}' ':' blanks? message
// scope: no blank, no '}'; object: no '(', no '}'; message: the rest of the
// line, at least one character. Read as a backtracking pattern this allows
// few choices, which the walk below takes directly for each '{' in turn:
//  - the scope runs to its first blank or '}', and that stop must be a blank
//    (a shorter scope would be followed by a scope character, not a blank);
//  - the object runs to the first '(' or '}' after the scope; the blanks
//    before it may belong to either side, so between the scope and the '('
//    there must be two characters at least (a blank, then anything);
//  - the numbers are whole digit runs, and ")}:" follows the second.
// A '{' inside a scope that failed shares that scope's end, object and
// numbers, so it fails alike; so does a '{' whose scope ends at or before the
// '(' or '}' that already failed. Each byte is therefore looked at about once,
// however many braces a line holds.
std::optional<Found> first_diagnostic(const char* begin, const char* end) {
  const char* failed_stop = nullptr;
  const char* paren = nullptr;
  for (const char* from = begin;;) {
    const char* brace = find_byte(from, end, '{');
    if (brace == nullptr) return std::nullopt;

    const char* scope_end = brace + 1;
    while (scope_end < end && !is_blank(*scope_end) && *scope_end != '}') ++scope_end;
    from = scope_end;
    if (scope_end == brace + 1 || scope_end == end || *scope_end == '}') continue;
    if (failed_stop != nullptr && scope_end <= failed_stop) continue;

    // The object ends at the first '(' or '}'. Object paths run to tens of
    // bytes, so two vectorised searches beat a byte loop; the '(' found is
    // kept for the next '{' as long as that one's object starts before it.
    if (paren == nullptr || paren < scope_end) {
      paren = find_byte(scope_end, end, '(');
      if (paren == nullptr) paren = end;
    }
    const char* closing = find_byte(scope_end, paren, '}');
    const char* stop = closing != nullptr ? closing : paren;
    if (stop == end) return std::nullopt;  // no later '{' can find a '(' either
    failed_stop = stop;
    if (*stop == '}' || stop - scope_end < 2) continue;

    std::int64_t line = 0;
    std::int64_t col = 0;
    const char* line_end = read_number(stop + 1, end, line);
    if (line_end == stop + 1 || line_end == end || *line_end != ',') continue;
    const char* col_end = read_number(line_end + 1, end, col);
    if (col_end == line_end + 1 || end - col_end < 4) continue;  // ")}:" and one character
    if (col_end[0] != ')' || col_end[1] != '}' || col_end[2] != ':') continue;

    return Found{view(brace + 1, scope_end), trim(view(scope_end, stop)), line, col, trim(view(col_end + 3, end))};
  }
}

// Room for the diagnostics a log can hold: one per line with "}:" in it, and
// no more than lines as short as "{a b(1,2)}: m" would fit. Reserving it up
// front spares a big log the copies of a growing vector; it is only a hint.
std::size_t most_diagnostics(std::string_view log) {
  constexpr std::size_t kShortestLine = 14;
  std::size_t count = 0;
  for (auto at = log.find("}:"); at != std::string_view::npos; at = log.find("}:", at)) {
    ++count;
    at = log.find('\n', at);
    if (at == std::string_view::npos) break;
  }
  return std::min(count, log.size() / kShortestLine + 1);
}

// The texts that are there, one per line, lower case.
std::string joined_lower(const std::vector<std::optional<std::string_view>>& texts) {
  std::string joined;
  for (const auto& text : texts) {
    if (!text || text->empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += *text;
  }
  return lower_utf8(joined);
}

}  // namespace

nlohmann::ordered_json Diagnostic::to_mapping() const {
  nlohmann::ordered_json mapping;
  mapping["object"] = obj;
  mapping["line"] = line;
  mapping["col"] = col;
  mapping["message"] = message;
  if (!scope.empty()) mapping["scope"] = scope;
  return mapping;
}

std::vector<std::string> check_batch(std::string_view extension, const std::vector<std::string>& contexts) {
  std::vector<std::string> batch{"/CheckModules"};
  if (!extension.empty()) {
    batch.emplace_back("-Extension");
    batch.emplace_back(extension);
  }
  batch.insert(batch.end(), contexts.begin(), contexts.end());
  return batch;
}

std::vector<Diagnostic> parse_diagnostics(std::string_view log) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(most_diagnostics(log));
  const char* at = log.data();
  const char* const end = at + log.size();
  while (at < end) {
    const char* newline = find_byte(at, end, '\n');
    const char* const line_end = newline != nullptr ? newline : end;
    // CR ends a line as well: CR LF, or a CR alone.
    for (const char* part = at;;) {
      const char* cr = find_byte(part, line_end, '\r');
      const char* part_end = cr != nullptr ? cr : line_end;
      if (const auto found = first_diagnostic(part, part_end)) {
        diagnostics.push_back({std::string(found->obj), found->line, found->col, std::string(found->message),
                               std::string(found->scope)});
      }
      if (cr == nullptr) break;
      part = cr + 1;
    }
    if (newline == nullptr) break;
    at = newline + 1;
  }
  return diagnostics;
}

std::string LoadFailure::reason(int returncode) const {
  const std::string head = fmt::format("загрузка расширения не прошла (exit={})", returncode);
  if (kind == FAILURE_INFRASTRUCTURE)
    return head + " по причине стенда, а не исходников: " + label.value_or("") +
           ". Исходники этим прогоном не проверены — исправлять XML не нужно: устраните причину и повторите "
           "ext_verify.";
  if (kind == FAILURE_SOURCE) return head + " — это ошибка в XML, а не в коде модулей";
  return head +
         ", причина не распознана — она в log. Это может быть и ошибка в XML, и отказ стенда; исходники этим "
         "прогоном не проверены.";
}

LoadFailure classify_load_failure(const std::vector<std::optional<std::string_view>>& texts) {
  const std::string text = joined_lower(texts);
  for (const auto& cause : kInfrastructureCauses) {
    for (const auto marker : cause.markers) {
      if (text.find(marker) == std::string::npos) continue;
      return {std::string(FAILURE_INFRASTRUCTURE), std::string(cause.code), std::string(cause.label),
              std::string(marker)};
    }
  }
  for (const auto marker : kSourceMarkers) {
    if (text.find(marker) != std::string::npos)
      return {std::string(FAILURE_SOURCE), std::nullopt, std::nullopt, std::string(marker)};
  }
  return {std::string(FAILURE_UNKNOWN), std::nullopt, std::nullopt, std::nullopt};
}

LoadFailure classify_load_failure(std::initializer_list<std::optional<std::string_view>> texts) {
  return classify_load_failure(std::vector<std::optional<std::string_view>>(texts));
}

}  // namespace tavrin::onec
