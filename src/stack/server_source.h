// Where a stack server's code and the interpreter that builds its virtual
// environment come from, decided before anything is installed: an operator's
// bundle directory, the data directory shipped beside the executable, or the
// server's git repository; a configured, staged or found Python. Only looks:
// nothing here copies, clones or runs anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/layout.h"

namespace tavrin {
struct Runtime;
}

namespace tavrin::stack {

// A file or program the caller named is not there (a python_path that does
// not exist).
TAVRIN_ERROR_KIND(NotFoundError);
// Something an install needs is missing from the host; the message says how
// to supply it.
TAVRIN_ERROR_KIND(RuntimeError);

// Whether a server name can stand as one directory name under servers/:
// ASCII letters, digits, "-", "_" and ".", not beginning with "." (so never
// "..", a separator or a hidden name). Every name that becomes a path is
// checked: a name like "../etc" would make later steps work on the stack's
// own etc/.
bool is_plain_server_name(std::string_view name);

// `<shipped data dir>/vendor/servers/<name>`: the server's sources as the
// build of the executable places them.
std::filesystem::path shipped_server_source(std::string_view name);

// The first non-empty directory of `<root>/vendor/servers/<name>` and
// `<root>/<name>`, for the bundle directory (when given) and then the shipped
// data directory; nothing when neither holds one. An empty directory is no
// source; a name that is not plain finds nothing. The second form names the
// shipped data directory, for tests.
std::optional<std::filesystem::path> bundled_source(std::string_view name,
                                                    const std::optional<std::filesystem::path>& bundle_dir = {});
std::optional<std::filesystem::path> bundled_source(std::string_view name,
                                                    const std::optional<std::filesystem::path>& bundle_dir,
                                                    const std::filesystem::path& shipped_dir);

// Where an install takes the code from. Exactly one of three shapes.
struct SourceRecord {
  std::string source;                                // "bundle", "git" or "none"
  std::optional<std::filesystem::path> source_path;  // "bundle"
  std::optional<std::string> repo;                   // "git"

  // {source, source_path} / {source, repo} / {source}.
  nlohmann::ordered_json to_json() const;
};

// A bundled source when there is one, else the repository when it is not
// empty, else "none".
SourceRecord resolve_source(std::string_view name, const std::optional<std::string>& repo,
                            const std::optional<std::filesystem::path>& bundle_dir = {});
SourceRecord resolve_source(std::string_view name, const std::optional<std::string>& repo,
                            const std::optional<std::filesystem::path>& bundle_dir,
                            const std::filesystem::path& shipped_dir);

// The Python executable of a staged portable tree: the shallowest regular
// file named python3 or python (python.exe on Windows) anywhere below
// `runtime_dir`, python3 winning at equal depth; nothing when there is none.
std::optional<std::filesystem::path> find_runtime_python(const std::filesystem::path& runtime_dir);

// The interpreter that builds the servers' virtual environments, first match
// wins: the python_path setting (NotFoundError when that path does not
// exist), a Python staged under the stack root's runtime/, python then python3 on the
// search path. None: RuntimeError with what to do about it.
std::string resolve_build_python(const Runtime& runtime);
std::string resolve_build_python(std::string_view python_path, const Layout& layout, std::string_view path_value);

}  // namespace tavrin::stack
