// Task sandboxes: each unit of work an agent does gets a tree of its own
// under the stack's tasks directory, so concurrent tasks never share files
// and the shared configuration dump stays a read-only reference.
//
//   data/tasks/<identity>/<task_id>/ext/       extension or processor sources
//                                   overlay/   files replacing their namesakes in the dump
//                                   _work/     the dump with the overlay on top, rebuilt per load
//                                   _logs/     designer logs of the task's loads and checks
//
// What arrives here becomes executable 1C code, so an agent's path that
// climbs out or names the host is refused, and text files are normalised to
// the form the designer reads (UTF-8 with a byte-order mark, CRLF).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace tavrin::sandbox {

// A refused path or an unusable payload; the message says which.
class SandboxError : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "SandboxError"; }
};

// The dump's incremental bookkeeping file, at the top of a configuration dump.
inline constexpr std::string_view DUMP_INFO = "ConfigDumpInfo.xml";

// File-name suffixes (compared lower-cased) whose files are text and normalised.
inline constexpr std::array<std::string_view, 11> TEXT_SUFFIXES = {
    ".md", ".os", ".bsl", ".mdo", ".ps1", ".txt", ".xml", ".json", ".psm1", ".bat", ".cmd"};
// Text files that get CRLF but never a byte-order mark: the Windows command
// interpreter stumbles over a leading mark.
inline constexpr std::array<std::string_view, 2> NO_BOM_SUFFIXES = {".cmd", ".bat"};

// A file-system-safe name component: ASCII letters, digits, ".", "_" and "-",
// lower-cased, at most 80 characters, never "." or ".."; `fallback` when
// nothing is left.
std::string slug(std::string_view value, std::string_view fallback = "default");

// The agent's relative path cleaned ("\" as "/", empty and "." segments
// dropped), or SandboxError for a path that is empty, absolute,
// drive-qualified, climbs with "..", or names nothing.
std::string safe_relpath(std::string_view raw);

// Whether the candidate, links resolved, is the root or lies under it. A path
// that cannot be resolved counts as outside.
bool inside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Whether either path, links resolved, is the other or lies under it: a tree
// rebuilt at one of them would delete or swallow the other.
bool overlaps(const std::filesystem::path& a, const std::filesystem::path& b);

// SHA-1 as 40 lower-case hex digits; files are read in chunks of 1 MiB.
std::string sha1_bytes(std::string_view bytes);
std::string sha1_file(const std::filesystem::path& file);

struct Normalised {
  std::string bytes;
  std::vector<std::string> fixes;  // in the order they were made
};

// The bytes to store for a file with this suffix: text files decoded (UTF-8,
// else code page 1251, else UTF-16) and stored as UTF-8 with CRLF and, unless
// the suffix is a command script's, a byte-order mark. Other files untouched.
Normalised normalise_text(std::string_view bytes, std::string_view suffix);

// One task's tree.
struct TaskDir {
  std::filesystem::path tasks_root;
  std::filesystem::path root;
  std::string identity;
  std::string task_id;

  std::filesystem::path ext() const { return root / "ext"; }
  std::filesystem::path overlay() const { return root / "overlay"; }
  std::filesystem::path work() const { return root / "_work"; }
  std::filesystem::path logs() const { return root / "_logs"; }

  // `ext` or `overlay` by name; SandboxError for any other name.
  std::filesystem::path area(std::string_view name) const;
  // identity, task_id, root, ext, overlay: what tools answer under "task".
  nlohmann::ordered_json as_dict() const;
};

// The tree of the task under the tasks root; identity and task id are slugged
// (fallbacks "anonymous" and "task"). With `create`, ext/, overlay/ and _logs/
// are made. The task's directories must resolve inside the real tasks root: a
// link that leads out of it (an identity, task or area directory made a link
// to elsewhere on the host) is a SandboxError, before anything is created,
// read or deleted through it.
TaskDir task_dir(const std::filesystem::path& tasks_root, std::string_view identity, std::string_view task_id,
                 bool create = false);

// What an agent sends for one file: text, or bytes as standard Base64.
struct FileContent {
  std::optional<std::string> text;
  std::optional<std::string> content_b64;

  static FileContent of_text(std::string text) { return {std::move(text), std::nullopt}; }
  static FileContent of_base64(std::string content_b64) { return {std::nullopt, std::move(content_b64)}; }
};

struct WriteResult {
  std::string path;  // relative to the area, "/" separators
  std::string sha1;
  std::size_t bytes = 0;
  std::vector<std::string> fixes;
  std::string action;  // "written" or "unchanged"

  nlohmann::ordered_json as_dict() const;
};

// Writes one file of an area, normalised unless told not to, replacing the
// old one atomically; content equal to what is stored is not written again.
WriteResult write_file(const std::filesystem::path& area, std::string_view raw_path, const FileContent& content,
                       bool normalise = true);

// Every regular file below the area, links left out (path, sha1, bytes), in path order compared
// component by component (case-insensitively on Windows). No area: none.
std::vector<nlohmann::ordered_json> list_files(const std::filesystem::path& area);

// One digest of the area's contents as list_files sees them: SHA-256 (64
// lower-case hex digits) over every file's relative path and SHA-1, in
// listing order. A file added, removed, renamed or changed changes it.
std::string listing_digest(const std::filesystem::path& area);

// A private copy of what a run is to load: the area's files (as list_files
// lists them) copied into a new directory `<prefix>-<random>` beside the
// area, with the listing digest of that copy. The run loads the copy, so
// what the digest names is exactly what is loaded, whatever arrives in the
// area meanwhile. The copy is removed with the object.
class Snapshot {
 public:
  Snapshot(const std::filesystem::path& area, std::string_view prefix);
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& digest() const { return digest_; }

 private:
  std::filesystem::path dir_;
  std::string digest_;
};

// Deletes every file below the area whose relative path is not kept, and every
// directory left empty; answers the deleted files' relative paths.
std::vector<std::string> prune(const std::filesystem::path& area, const std::set<std::string>& keep);

// Rebuilds the work directory as the reference (hard links, copies where a
// link is refused, and always a copy of the top-level DUMP_INFO, which a
// partial load rewrites) with the overlay's regular files on top; the
// overlay breaks a link before writing, so the reference is never written
// through. A work directory that cannot be cleared first is a SandboxError.
// Answers work_dir, reference_files, linked, copied, replaced, added.
nlohmann::ordered_json materialise(const std::filesystem::path& reference, const std::filesystem::path& overlay,
                                   const std::filesystem::path& work);

}  // namespace tavrin::sandbox
