#pragma once
// One command line of the fake ibcmd: the subcommand words (`infobase
// config load`), the `--flag=value` options (also `--flag value`), and the
// operands (a .dt file, a directory). Flags may repeat; the last one wins,
// except where a command reads every occurrence (`extension create`).

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakeibcmd {

struct Arguments {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> flags;  // name without "--" -> value ("" for a switch)
  std::vector<std::string> operands;
  std::string error;

  std::optional<std::string> value(const std::string& name) const;
  std::optional<std::string> value(const std::string& name, const std::string& alias) const;
  bool has(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
};

Arguments parse_arguments(const std::vector<std::string>& arguments);

}  // namespace fakeibcmd
