#pragma once
// Configuration sources as a directory of XML and BSL files, the layout of
// the designer's /DumpConfigToFiles and of `ibcmd infobase config export`,
// with the `ConfigDumpInfo.xml` bookkeeping that makes incremental dumps
// possible: one entry per file with a version hash of its bytes.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/infobase_state.h"

namespace fake {

inline constexpr const char* kDumpInfoName = "ConfigDumpInfo.xml";

struct DumpInfo {
  std::string format;                           // Hierarchical or Plain
  std::map<std::string, std::string> versions;  // relative path -> version hash
};

std::string dump_info_text(const Sources& sources, const std::string& format);
std::optional<DumpInfo> read_dump_info(const std::filesystem::path& dir);

struct DumpRequest {
  std::string format = "Hierarchical";
  bool update = false;  // rewrite only files whose version changed
  bool force = false;   // with update: fall back to a full dump when the bookkeeping is missing or of another format
};

struct DumpOutcome {
  bool ok = false;
  std::string error;  // the log line of a refused dump
  std::size_t written = 0;
};

// Writes the sources under dir (created with its parents) and ConfigDumpInfo.xml.
// Files an earlier dump listed that are no longer in the sources are removed.
DumpOutcome dump_to_files(const Sources& sources, const std::filesystem::path& dir, const DumpRequest& request);

// A relative path with no '..' and no root: the only kind a dump may name.
bool safe_relative(const std::string& path);

}  // namespace fake
