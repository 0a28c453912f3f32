/*
 * Turns small switch files into a Faults record for one command and supplies the wording of
 * failures. read_faults looks up each file by name and reads it afresh on every call, so a changed
 * file counts from the next call. The files come in two line forms: plain lists of keys, and lines
 * whose first word is a value with the keys after it.
 */
#include "common/faults.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace fake {

namespace {

// Causes are compared exactly, and fail_cause hands them out in lower case, so entries must be
// lower case too.
struct FailureText {
  const char* cause;
  const char* sentence;
};

// Each sentence carries a marker phrase the load-failure classifier knows.
constexpr FailureText kFailureTexts[] = {
    {"locked",
     "Ошибка установки монопольного режима. Не удалось установить монопольный доступ к информационной базе: "
     "в базе есть другие сеансы"},
    {"no_space", "Ошибка записи файла. Недостаточно места на диске"},
    {"license", "Не обнаружена лицензия. Не найден ключ защиты программы или полученная программная лицензия"},
    {"access", "Ошибка при выполнении операции с информационной базой. Отказано в доступе к файлу базы данных"},
    {"auth", "Пользователь ИБ не идентифицирован"},
    {"connection", "Не удалось установить соединение с сервером 1С:Предприятия: сервер не отвечает"},
    {"xml", "Ошибка разбора XML: неверный формат файла"},
};

// Makes "/DumpIB" and "dumpib" the same key; just one leading slash is dropped.
std::string normal_key(std::string_view word) {
  std::string low = lower(word);
  if (!low.empty() && low.front() == '/') low.erase(0, 1);
  return low;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Keys start at index first: 0 in a switch file, 1 after a leading value. A line with nothing
// there applies to every key, so "locked" alone hits all commands while "locked /DumpIB" hits one.
bool names_key(const std::vector<std::string>& words, std::size_t first, std::string_view key) {
  if (words.size() <= first) return true;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (normal_key(words[i]) == normal_key(key)) return true;
  }
  return false;
}

// For a switch file: whether any of its lines applies to the key.
bool switch_applies(const std::filesystem::path& file, std::string_view key) {
  auto text = read_file(file);
  if (!text) return false;
  bool any_line = false;
  for (const auto& line : split_lines(*text)) {
    auto words = words_of(line);
    if (words.empty()) continue;
    any_line = true;
    if (names_key(words, 0, key)) return true;
  }
  // A blank file applies to every key, but one whose lines all name other keys does not.
  return !any_line;
}

// The first line that applies wins, so a general line placed above a specific one hides it.
std::optional<std::string> fail_cause(const std::filesystem::path& file, std::string_view key) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  for (const auto& line : split_lines(*text)) {
    auto words = words_of(line);
    if (!words.empty() && names_key(words, 1, key)) return lower(words.front());
  }
  return std::nullopt;
}

}  // namespace

Faults read_faults(const std::filesystem::path& dir, std::string_view key) {
  Faults faults;
  // Without this, an empty path would make the names below relative to the current directory.
  if (dir.empty()) return faults;
  faults.fail_cause = fail_cause(dir / "fake-fail", key);
  faults.silent = switch_applies(dir / "fake-silent", key);
  faults.hang = switch_applies(dir / "fake-hang", key);
  faults.cp1251 = switch_applies(dir / "fake-cp1251", key);
  faults.noisy = switch_applies(dir / "fake-stdout", key);
  faults.echo = switch_applies(dir / "fake-echo", key);
  // The same line form as fake-fail, with seconds as the value: "2.5 /DumpIB" delays that command
  // by 2.5. A word that is not a number gives 0.
  if (const auto seconds = fail_cause(dir / "fake-slow", key)) faults.delay = std::atof(seconds->c_str());
  return faults;
}

std::string failure_sentence(std::string_view cause) {
  for (const auto& text : kFailureTexts) {
    if (cause == text.cause) return text.sentence;
  }
  return "Ошибка выполнения операции (" + std::string(cause) + ")";
}

void hang_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace fake
