// Fuzzes the settings file (tavrin.yaml) as the program reads it, and what
// its line writer writes into it read back: the file belongs to the operator,
// while some values the program writes there come from an agent (a release
// host's address) or the command line.
//
// What must hold: a load gives settings or one of the settings errors with a
// message, nothing else; a key given twice is refused; every value the
// writer takes reads back as written, and a value it cannot write is refused
// before anything is written; $ and ~ expansion of a text without either
// leaves it as it is.
//
// Input: the settings file, then after \x1f the values the writer is given,
// separated by \x1e.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "core/settings.h"
#include "fuzz_support.h"
#include "install/settings_edit.h"

namespace {

using namespace tavrin;
using fuzz::broken;

struct Loaded {
  std::optional<Settings> settings;
  std::string error;
};

Loaded load(const std::filesystem::path& file, const std::optional<std::string>& stack_root, std::string_view input) {
  SettingsOverrides overrides;
  overrides.stack_root = stack_root;
  Loaded loaded;
  try {
    loaded.settings = load_settings(file, overrides);
  } catch (const ValueError& error) {
    loaded.error = error.what();
  } catch (const ProjectNameError& error) {
    loaded.error = error.what();
  } catch (const SettingsFileError& error) {
    loaded.error = error.what();
  }
  if (loaded.settings.has_value() == !loaded.error.empty()) broken("a load with both or neither of settings and error", input);
  return loaded;
}

// Whether the text names a key twice at the start of a line: such a file
// must never load. Lines after the first quote or flow bracket are not
// judged: a quoted or bracketed value may run over lines that start like
// keys and are none.
bool repeats_top_key(std::string_view text) {
  if (const auto open = text.find_first_of("\"'[{"); open != std::string_view::npos)
    text = text.substr(0, text.find('\n', open));
  std::map<std::string, int> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view key = line.substr(0, colon);
    bool plain = true;
    for (const char c : key) plain = plain && ((c >= 'a' && c <= 'z') || c == '_');
    if (plain && ++seen[std::string(key)] > 1) return true;
  }
  return false;
}

// The writer's keys whose values the reader keeps as they are, and how the
// reader changes the rest.
struct Written {
  std::string key;
  std::string value;
};

std::string expected_value(const Written& written) {
  std::string value = written.value;
  if (written.key == "base_url")
    while (value.ends_with('/')) value.pop_back();
  return value;
}

std::string read_back(const Settings& settings, const std::string& key) {
  if (key == "python_path") return settings.python_path;
  if (key == "relay_name") return settings.relay_name;
  if (key == "host") return settings.host;
  return settings.base_url;
}

void round_trip(const fuzz::Scratch& scratch, std::string_view values, std::string_view input) {
  static const std::vector<std::string> keys{"python_path", "relay_name", "host", "base_url"};
  const auto file = scratch.root() / "written" / "tavrin.yaml";
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  install::set_key(file, "stack_root", path_to_utf8(scratch.root() / "stack"));
  std::map<std::string, std::string> expected;
  std::size_t index = 0;
  // Each value is a write of the whole file: a few per input keep the runs fast.
  while (!values.empty() && index < 6) {
    const Written written{keys[index++ % keys.size()], std::string(fuzz::next_field(values, '\x1e'))};
    const bool writable = written.value.find_first_of("\r\n") == std::string::npos && fuzz::valid_utf8(written.value);
    try {
      if (index % 2 == 0)
        install::set_key(file, written.key, written.value);
      else if (!install::append_key(file, written.key, written.value))
        continue;  // the key is there already: append changes nothing
      if (!writable) broken("the writer took a value it cannot write", input);
      expected[written.key] = expected_value(written);
    } catch (const ValueError&) {
      if (writable) broken("the writer refused a value it can write", input);
    }
  }
  const auto loaded = load(file, std::nullopt, input);
  if (!loaded.settings) broken(("what the writer wrote does not load: " + loaded.error).c_str(), input);
  for (const auto& [key, value] : expected)
    if (read_back(*loaded.settings, key) != value) broken(("a value read back other than written: " + key).c_str(), input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("settings");
  const std::string input = fuzz::amplified(fuzz::as_text(data, size));
  std::string_view rest = input;
  const std::string_view document = fuzz::next_field(rest);

  const auto file = scratch.file("tavrin.yaml", document);
  const auto given = load(file, std::nullopt, input);
  const auto overridden = load(file, path_to_utf8(scratch.root() / "root"), input);
  if (overridden.settings && repeats_top_key(document)) broken("a key given twice was taken", input);

  if (document.find_first_of("$~%") == std::string_view::npos) {
    const std::string text(document.substr(0, 200));
    if (expand_user_and_vars(text) != text) broken("expansion changed a text without $, ~ or %", input);
  } else {
    (void)expand_user_and_vars(std::string(document.substr(0, 200)));
  }

  if (!rest.empty() || input.find('\x1f') != std::string::npos) round_trip(scratch, rest, input);
  return 0;
}
