// Fuzzes the grammar run_shell reads a line with when no shell may read it:
// whatever the line, it is refused, or its words written back and read again
// give the same words on either system's rules, and a line the gate admits
// against `shell_allowlist: [git, ls]` starts an absolute git or ls and
// nothing else. Any other outcome, a crash or a sanitizer report ends the run.
//
// Input: the command line as it would arrive.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/shell_allowlist.h"
#include "tools/shell/command_words.h"
#include "tools/shell/program_gate.h"

namespace {

using namespace tavrin;
using namespace tavrin::tools::shell;

[[noreturn]] void broken(std::string_view what, std::string_view line) {
  std::fprintf(stderr, "BROKEN: %.*s for line '%.*s'\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(line.size()), line.data());
  std::abort();
}

void round_trip(std::string_view line, WordRules rules) {
  const Words words = split_words(line, rules);
  if (!words.taken()) {
    if (words.refusal.find("force=true") == std::string::npos) broken("a refusal without the force hint", line);
    return;
  }
  if (words.words.empty()) broken("no words taken", line);
  const std::string again = join_words(words.words);
  for (const auto reading : {WordRules::posix, WordRules::windows}) {
    const Words back = split_words(again, reading);
    if (!back.taken()) broken("the re-quoted line was refused", line);
    if (back.words != words.words) broken("the re-quoted line reads back differently", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  round_trip(line, WordRules::posix);
  round_trip(line, WordRules::windows);

  static const std::vector<std::string> allowlist{"git", "ls"};
  const Admission admission = admit(line, allowlist, std::filesystem::temp_directory_path());
  if (!admission.admitted()) return 0;
  const std::filesystem::path program = path_from_utf8(admission.argv.at(0));
  if (!program.is_absolute()) broken("a program that is no absolute path", line);
  const std::string name = allowlist_name(admission.argv.at(0));
  if (name != "git" && name != "ls") broken("a program outside the allowlist", line);
  return 0;
}
