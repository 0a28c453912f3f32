/*
 * Runs the script held in the file given to /Execute and turns its outcome into the exit code.
 * script_of collects the lines, and Script.step runs them one at a time until a line ends the
 * script. Such a line leaves its code in exit_code; a script that reaches its end gives 0. Faults
 * of the script itself, such as an unknown command, go through fail on the shared session.
 */
#include "enterprise.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "dialog.h"
#include "external_processor.h"

namespace fake1cv8 {

using fake::path_of;

namespace {

constexpr std::string_view kScriptMark = "//fake:";

// The script of a processor file: its `//fake:` lines, module by module.
// A plain text file is a script too: its `//fake:` lines when it has any,
// else every line that is not blank and not a comment.
std::vector<std::string> script_of(const std::string& epf) {
  std::vector<std::string> marked;
  std::vector<std::string> bare;
  auto collect = [&](const std::string& text) {
    for (const auto& raw : fake::split_lines(fake::strip_bom(text))) {
      auto line = fake::trim(raw);
      // The mark must be tested before the comment rule below, because it starts with "//" too.
      // "//fake: print hi" is kept as "print hi".
      if (line.rfind(kScriptMark, 0) == 0) {
        marked.push_back(fake::trim(line.substr(kScriptMark.size())));
      } else if (!line.empty() && line.rfind("//", 0) != 0 && line.front() != '#') {
        bare.push_back(line);
      }
    }
  };
  if (auto processor = read_processor(path_of(epf))) {
    for (const auto& [relative, bytes] : processor->sources) {
      if (relative.size() > 4 && relative.substr(relative.size() - 4) == ".bsl") collect(bytes);
    }
    // Unmarked lines of a real processor are module code, so they are not run even when no marked
    // line was found.
    return marked;
  }
  collect(fake::read_file(path_of(epf)).value_or(""));
  return marked.empty() ? bare : marked;
}

// Splits off the first word, or a double-quoted text, of `rest`.
std::string take_word(std::string& rest) {
  rest = fake::trim(rest);
  std::string word;
  if (!rest.empty() && rest.front() == '"') {
    auto close = rest.find('"', 1);
    // Without a closing quote the rest of the line is the word.
    if (close == std::string::npos) close = rest.size();
    word = rest.substr(1, close - 1);
    rest = close < rest.size() ? rest.substr(close + 1) : std::string();
    // Just one blank is removed, so further spaces stay part of the text. From "My title" in
    // quotes followed by two spaces and "hi", the word is My title and the rest is " hi".
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.erase(0, 1);
  } else {
    auto blank = rest.find_first_of(" \t");
    word = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  }
  return word;
}

// State of one run. exit_code stays empty while the script goes on, and step sets it whenever it
// returns false.
struct Script {
  Session& session;
  std::optional<int> exit_code;

  std::string expand(const std::string& text) const {
    return fake::replace_all(text, "{C}", session.invocation.c_param);
  }

  // {C} is replaced first, so a backslash followed by n inside the /C parameter becomes a line
  // break as well.
  std::string report_text(const std::string& rest) const { return fake::replace_all(expand(rest), "\\n", "\n"); }

  // Runs one line; false with the exit code set when the script ends here.
  bool step(const std::string& line) {
    std::string rest = line;
    std::string command = fake::lower(take_word(rest));
    if (command == "report" || command == "append") {
      auto path = path_of(expand(take_word(rest)));
      std::string text = report_text(rest);
      // A file that does not exist yet counts as empty, so append can also start a report.
      if (command == "append") text = fake::read_file(path).value_or("") + text;
      fake::write_file(path, text);
      return true;
    }
    if (command == "print") {
      // The flush lets a reader of the output see the line before a sleep or hang that follows.
      std::cout << expand(rest) << std::endl;
      return true;
    }
    if (command == "log") {
      session.log.add(expand(rest));
      return true;
    }
    if (command == "sleep") {
      // The number is in seconds and may have a fraction, so 0.5 waits half a second. Text that is
      // not a number counts as 0.
      std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(fake::trim(rest).c_str())));
      return true;
    }
    if (command == "hang") fake::hang_forever();
    if (command == "dialog" || command == "window") {
      const std::string title = expand(take_word(rest));
      // "dialog" is the modal form and "window" the non-modal one. On Windows both hold the script
      // until the dialog is closed.
      if (!show_dialog(title, report_text(rest), command == "dialog")) {
        exit_code = fail(session, "Не удалось показать окно: " + title);
        return false;
      }
      return true;
    }
    if (command == "run") {
      // Text printed so far must leave the buffer first, or the output of the command could appear
      // ahead of it.
      std::cout.flush();
      int status = std::system(expand(rest).c_str());
      (void)status;  // the script goes on whatever the command did
      return true;
    }
    if (command == "exit") {
      // Without a number this gives 0.
      exit_code = std::atoi(fake::trim(rest).c_str());
      return false;
    }
    exit_code = fail(session, "Неизвестная команда сценария: " + line);
    return false;
  }
};

}  // namespace

int run_enterprise(Session& session) {
  const auto& epf = session.invocation.epf;
  // Without /Execute there is nothing to run, and the start counts as a success.
  if (!epf) return 0;
  if (!std::filesystem::is_regular_file(path_of(*epf))) return fail(session, "Файл не обнаружен: " + *epf);
  Script script{session, std::nullopt};
  for (const auto& line : script_of(*epf)) {
    if (!script.step(line)) break;
  }
  return script.exit_code.value_or(0);
}

}  // namespace fake1cv8
