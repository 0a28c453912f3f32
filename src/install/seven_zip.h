// 7-Zip on the host: the stack needs it but does not ship it (the syntax
// server's index build unpacks the platform's help file with it), so its
// absence is reported before that work starts, with advice on getting it.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::install {

// The program names looked for on the search path, in this order.
inline constexpr std::array<std::string_view, 4> SEVENZIP_NAMES = {"7z", "7z.exe", "7za", "7za.exe"};

// Where the installer puts it when nobody put it on the search path.
inline constexpr std::array<std::string_view, 2> SEVENZIP_PLACES = {R"(C:\Program Files\7-Zip\7z.exe)",
                                                                    R"(C:\Program Files (x86)\7-Zip\7z.exe)"};

// What to do when it is missing.
inline constexpr std::string_view SEVENZIP_RECIPE =
    "install 7-Zip (https://www.7-zip.org/, the default C:\\Program Files\\7-Zip is found automatically) or put "
    "7z.exe / 7za.exe on PATH of the tavrin's process, then run configure_mcp_server(name='syntax') again";

// The fixed places this host has: the two above on Windows, none elsewhere
// (there they are no paths at all).
std::vector<std::filesystem::path> sevenzip_places();

// The 7-Zip program to use: the first of the names found on the search path
// (the process's PATH, or the one given), else the first of the places that
// is a file; nothing when neither.
std::optional<std::filesystem::path> find_7zip();
std::optional<std::filesystem::path> find_7zip(std::string_view path_value,
                                               const std::vector<std::filesystem::path>& places);

// What a program that runs 7-Zip by name (the syntax server's index build)
// is to be started with when the copy found sits at a fixed place off the
// search path: the given variables with that directory put first on PATH
// (the variable matched without regard to case, as Windows names it "Path").
// Nothing when the search path already leads to that directory.
std::optional<std::map<std::string, std::string>> environment_reaching(
    const std::filesystem::path& seven_zip, const std::vector<std::pair<std::string, std::string>>& variables);

// The places searched, for messages: "PATH: 7z, 7z.exe, 7za, 7za.exe", then
// the fixed places.
std::vector<std::string> looked_in();

}  // namespace tavrin::install
