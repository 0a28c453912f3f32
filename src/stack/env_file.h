// A stack server's `.env` file (servers/<name>/.env), which the server loads
// from its working directory however it was launched. The program sets single
// keys in it and leaves every other line, comments included, as it found them.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::stack::env_file {

// Key to value; a missing file gives an empty mapping. Lines are trimmed;
// empty ones, "#" comments and lines without "=" are skipped; a value wrapped
// in a pair of equal quotes (single or double) loses them; a later line with
// the same key wins.
std::map<std::string, std::string> read(const std::filesystem::path& file);

// Sets one key as KEY='value', replacing the first setting line of that key
// (and dropping its later ones, which would win over it) or appending one, and rewrites the file with LF line ends and a final LF.
// The directory must exist: a server directory is never brought into being here.
// Gives {action: "updated" | "added", key, file}. A key that is empty, begins
// with "#" or holds "=", a blank or a line break, and a value that holds a line
// break or a single quote, cannot be written in this format and throw
// ValueError (the message names the key and the file, never the value).
nlohmann::ordered_json upsert(const std::filesystem::path& file, const std::string& key, const std::string& value);

}  // namespace tavrin::stack::env_file
