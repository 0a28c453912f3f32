#pragma once
// The text log a platform program leaves for its caller (`/Out` of 1cv8,
// `--out` of ibcmd): collected line by line during the run and written once
// at its end, replacing the file, in the encoding the run is set up for.

#include <filesystem>
#include <string>
#include <vector>

namespace fake {

enum class LogEncoding {
  Utf8Bom,  // what the designer writes: byte-order mark, CRLF
  Utf8,     // no byte-order mark, LF
  Cp1251,   // a Windows host in its ANSI code page: no byte-order mark, CRLF
};

struct RunLog {
  std::vector<std::string> lines;

  void add(std::string line) { lines.push_back(std::move(line)); }
};

// Every line ends with a line break. False when the file cannot be written.
bool write_log(const std::filesystem::path& path, const std::vector<std::string>& lines, LogEncoding encoding);

}  // namespace fake
