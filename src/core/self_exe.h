// Where the running executable is and which system it runs on: the one place
// that asks the operating system, so the data directory beside the program,
// the build description and the commands that re-run the program agree.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavrin {

// The path of the running executable; empty when the system does not tell.
std::filesystem::path self_executable();

// The data directory shipped beside the executable (`share/` next to it).
std::filesystem::path data_dir();

// The operating system's name as the platform text shows it ("linux", "win32").
std::string_view system_name();

}  // namespace tavrin
