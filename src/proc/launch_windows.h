// Starting a Windows process the way the whole process layer does it:
// the command line quoted as the C runtime reads it back, the environment as
// a UTF-16 block, and exactly the three standard handles inherited (never a
// pipe another thread happens to have open at that moment).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "proc/handle_windows.h"
#include "proc/process.h"

namespace tavrin::proc::win {

// One argument, and the arguments as one command line, quoted so the C
// runtime splits them back as they were (proc/argv_quoting.h).
std::wstring quote_argument(std::wstring_view argument);
std::wstring command_line(const Argv& args);

// The system's shell (%ComSpec%, else cmd.exe in the system directory) and
// the command line that has it run one line as it stands: the line goes
// inside /s /c "..." untouched, so its own quotes reach cmd.exe literally.
std::wstring shell_path();
std::wstring shell_command_line(std::string_view line);

// Inheritable handles for a child's standard streams.
Handle open_null_input();
Handle open_null_output();
// The file opened for appending (created when missing); invalid on failure.
Handle open_append(const std::filesystem::path& file);
// An inheritable duplicate of one of this process's own handles; invalid when
// the handle is absent.
Handle inheritable_copy(HANDLE handle);

struct LaunchRequest {
  std::wstring application{};  // empty: the first token of the command line, searched as usual
  std::wstring command_line{};
  std::optional<std::filesystem::path> cwd{};
  std::optional<Environment> env{};
  // Each inheritable. Input and output left null are the null device, never
  // this program's own (on the stdio transport they carry the protocol);
  // error left null is none.
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  DWORD creation_flags = 0;
};

// A request for the command: the shell form hands its one line (args[0]) to
// cmd.exe as it stands, since quoting it again as an argument would give
// cmd.exe backslash-escaped quotes, which it reads literally.
LaunchRequest request_for(const Argv& args, bool shell);

struct Launched {
  Handle process{};
  Handle thread{};
  Pid pid = 0;
  DWORD error = 0;  // the Win32 error when it could not start
};

Launched launch(const LaunchRequest& request);

}  // namespace tavrin::proc::win
