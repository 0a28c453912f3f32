#pragma once
// Misbehaviour a test switches on by dropping small files beside a double's
// state (an infobase directory, the ibcmd DBMS root): failures with the
// platform's own wording, silence, hangs, a log in the wrong code page.
// Each file holds lines of words naming the commands it applies to; an
// empty file, or a line without such words, applies to every run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fake {

struct Faults {
  std::optional<std::string> fail_cause;  // `fake-fail`: the cause word of the first line that applies
  bool silent = false;                    // `fake-silent`: exit 1, the log left empty
  bool hang = false;                      // `fake-hang`: never return
  bool cp1251 = false;                    // `fake-cp1251`: the log in code page 1251
  bool noisy = false;                     // `fake-stdout`: chatter on standard output and error
  bool echo = false;                      // `fake-echo`: the whole command line and environment, out and in the log
  // `fake-slow`: the seconds of the first line that applies (its first word)
  // are waited before the work, with the program's pid in `fake-slow.pid`.
  double delay = 0;
};

// The faults in `dir` that apply to a run of the command `key` (a batch key
// such as /DumpIB, a mode such as ENTERPRISE, an ibcmd command such as
// config.load; compared without letter case and without a leading '/').
Faults read_faults(const std::filesystem::path& dir, std::string_view key);

// The platform-like sentence for a `fake-fail` cause (locked, no_space,
// license, access, auth, connection, xml); unknown causes get a generic one.
std::string failure_sentence(std::string_view cause);

// What a program stuck on a dialog or a lock looks like from outside.
[[noreturn]] void hang_forever();

}  // namespace fake
