#include "sources/sandbox.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/utf8.h"
#include "proc/console_text.h"

namespace tavrin::sandbox {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kSlugLength = 80;
constexpr std::size_t kHashChunk = 1 << 20;
// Longest name component most file systems store, and the longest relative
// path taken: with the area's own path it must still fit where long paths
// are not enabled.
constexpr std::size_t kSegmentBytes = 255;
constexpr std::size_t kPathBytes = 1024;
constexpr std::size_t kShownLength = 200;

bool slug_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& suffixes, std::string_view suffix) {
  const std::string lowered = lower_utf8(suffix);
  return std::find(suffixes.begin(), suffixes.end(), lowered) != suffixes.end();
}

struct Decoded {
  std::string text;
  std::optional<std::string> fix;
};

// UTF-8 first (mark dropped), then UTF-16 when a UTF-16 mark says so and
// the text reads as text, then code page 1251. The mark goes before 1251
// because 1251 decodes nearly any bytes: a UTF-16 file, as some Windows
// editors save modules, would be stored as garbage that loads without
// complaint. But the mark's bytes are also cp1251 letters ("яю" is FF FE),
// so a UTF-16 reading that gives no plausible text falls through to 1251.
std::optional<Decoded> decode_text(std::string_view bytes) {
  const std::string_view body = without_bom(bytes);
  if (!utf8::first_invalid(body)) return Decoded{std::string(body), std::nullopt};
  const bool big_endian = bytes.starts_with(kUtf16BeBom);
  if (big_endian || bytes.starts_with(kUtf16LeBom)) {
    if (auto text = utf8::plausible_utf16(bytes.substr(2), big_endian))
      return Decoded{std::move(*text), "decoded as utf-16"};
  }
  if (auto text = proc::decode_strict(bytes, "cp1251")) return Decoded{std::move(*text), "decoded as cp1251"};
  if (auto text = utf8::plausible_utf16(bytes, false)) return Decoded{std::move(*text), "decoded as utf-16"};
  return std::nullopt;
}

// Names Windows keeps for devices, whatever follows the first dot: a file
// "aux.bsl" cannot exist there, and writing it would address the device.
bool reserved_on_windows(std::string_view segment) {
  std::string base(segment.substr(0, segment.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT"))) return base[3] >= '0' && base[3] <= '9';
  // COM¹, LPT² ...: the superscript digits count as digits there too.
  return base.size() == 5 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         (base.substr(3) == "\xC2\xB9" || base.substr(3) == "\xC2\xB2" || base.substr(3) == "\xC2\xB3");
}

// Characters no Windows file name may hold (the colon would open an
// alternate data stream), and control characters, NUL among them.
bool forbidden_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
}

// The raw path as a message can show it: control characters as "?".
std::string shown(std::string_view raw) {
  std::string out(raw);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (out.size() > kShownLength) out = out.substr(0, kShownLength) + "...";
  return out;
}

// Every CRLF and lone CR as LF, then every LF as CRLF.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Path order: component by component, case-insensitively where the file
// system is (Windows). As one string with each separator as "\x01", plain
// string order is that order: the separator sorts below every character a
// name may hold.
std::string order_key(std::string_view relative) {
  std::string key = kWindowsHost ? lower_utf8(relative) : std::string(relative);
  std::replace(key.begin(), key.end(), '/', '\x01');
  return key;
}

enum class EntryKind { directory, file, other };

struct Entry {
  std::string relative;
  EntryKind kind;
};

// Every entry below the area, in path order. The kind comes from the walk
// itself: a link is never a directory or a file of the area.
std::vector<Entry> entries_below(const fs::path& area) {
  std::vector<std::pair<std::string, Entry>> keyed;
  if (!is_directory_quietly(area)) return {};
  for (const auto& entry : fs::recursive_directory_iterator(area)) {
    std::string relative = relative_utf8(area, entry.path());
    const EntryKind kind = entry.is_symlink()        ? EntryKind::other
                           : entry.is_directory()    ? EntryKind::directory
                           : entry.is_regular_file() ? EntryKind::file
                                                     : EntryKind::other;
    std::string key = order_key(relative);
    keyed.emplace_back(std::move(key), Entry{std::move(relative), kind});
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> entries;
  entries.reserve(keyed.size());
  for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
  return entries;
}

struct FileDigest {
  std::string sha1;
  std::uintmax_t bytes = 0;
};

// SHA-1 and length in one read, in chunks of at most 1 MiB; a small file
// needs no more buffer than its own size.
FileDigest digest_file(const fs::path& file, std::uintmax_t size_hint) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw_file_error("open", file, last_os_error());
  Hasher hash(HashAlgorithm::sha1);
  const std::size_t chunk_size = static_cast<std::size_t>(std::clamp<std::uintmax_t>(size_hint + 1, 4096, kHashChunk));
  const auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
  FileDigest digest;
  while (in) {
    in.read(chunk.get(), static_cast<std::streamsize>(chunk_size));
    const auto got = static_cast<std::size_t>(in.gcount());
    hash.update(std::string_view(chunk.get(), got));
    digest.bytes += got;
  }
  digest.sha1 = to_hex(hash.finish());
  return digest;
}

// A copy with the source's modification time (and, by copy_file, its
// permission bits).
void copy_with_times(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::last_write_time(to, fs::last_write_time(from));
}

}  // namespace

std::string slug(std::string_view value, std::string_view fallback) {
  const std::string_view trimmed = trim(value);
  std::string out;
  // Bytes outside the set (every byte of a non-ASCII character among them)
  // collapse with their neighbours into one "-".
  for (const char c : trimmed) {
    if (slug_character(c))
      out += c;
    else if (out.empty() || out.back() != '-')
      out += '-';
  }
  const auto edge = [](char c) { return c == '-' || c == '.'; };
  const auto first = std::find_if_not(out.begin(), out.end(), edge);
  const auto last = std::find_if_not(out.rbegin(), out.rend(), edge).base();
  std::string result = first < last ? std::string(first, last) : std::string();
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (result.size() > kSlugLength) result.resize(kSlugLength);
  return result.empty() ? std::string(fallback) : result;
}

std::string safe_relpath(std::string_view raw) {
  std::string path(trim(raw));
  if (path.empty()) throw SandboxError("empty path");
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with('/')) throw SandboxError(fmt::format("absolute path not allowed: '{}'", shown(raw)));
  const bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
  if (path.size() >= 2 && letter && path[1] == ':')
    throw SandboxError(fmt::format("drive-qualified path not allowed: '{}'", shown(raw)));
  if (path.size() > kPathBytes)
    throw SandboxError(fmt::format("path longer than {} bytes not allowed: '{}'", kPathBytes, shown(raw)));
  if (utf8::first_invalid(path)) throw SandboxError(fmt::format("path is not valid UTF-8: '{}'", shown(raw)));
  std::string cleaned;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = std::string_view(path).substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") throw SandboxError(fmt::format("'..' not allowed in path: '{}'", shown(raw)));
    // The same names on every host: what an agent sends must land the same
    // way on a Windows host as here.
    if (std::any_of(segment.begin(), segment.end(), forbidden_character))
      throw SandboxError(fmt::format("control character or one of <>:\"|?* not allowed in path: '{}'", shown(raw)));
    if (segment.back() == '.' || segment.back() == ' ')
      throw SandboxError(fmt::format("name ending in a dot or blank not allowed in path: '{}'", shown(raw)));
    if (reserved_on_windows(segment))
      throw SandboxError(fmt::format("name reserved by Windows not allowed in path: '{}'", shown(raw)));
    if (segment.size() > kSegmentBytes)
      throw SandboxError(fmt::format("name longer than {} bytes not allowed in path: '{}'", kSegmentBytes, shown(raw)));
    if (!cleaned.empty()) cleaned += '/';
    cleaned += segment;
  }
  if (cleaned.empty()) throw SandboxError(fmt::format("path resolves to nothing: '{}'", shown(raw)));
  return cleaned;
}

bool inside(const fs::path& root, const fs::path& candidate) {
  std::error_code failed;
  const fs::path resolved_root = fs::weakly_canonical(root, failed);
  if (failed) return false;
  const fs::path resolved = fs::weakly_canonical(candidate, failed);
  if (failed) return false;
  const fs::path relative = resolved.lexically_relative(resolved_root);
  if (relative.empty()) return false;
  const auto first = relative.begin();
  return *first != ".." && !relative.is_absolute();
}

bool overlaps(const fs::path& a, const fs::path& b) { return inside(a, b) || inside(b, a); }

std::string sha1_bytes(std::string_view bytes) { return to_hex(sha1(bytes)); }

std::string sha1_file(const fs::path& file) {
  std::error_code unknown;
  const std::uintmax_t size = fs::file_size(file, unknown);
  return digest_file(file, unknown ? kHashChunk : size).sha1;
}

Normalised normalise_text(std::string_view bytes, std::string_view suffix) {
  if (!listed(TEXT_SUFFIXES, suffix)) return {std::string(bytes), {}};
  auto decoded = decode_text(bytes);
  if (!decoded) return {std::string(bytes), {"undecodable text \u2014 stored as-is"}};

  Normalised result;
  if (decoded->fix) result.fixes.push_back(*decoded->fix);
  const bool had_bom = bytes.starts_with(kUtf8Bom);
  const bool want_bom = !listed(NO_BOM_SUFFIXES, suffix);
  std::string text = crlf_lines(decoded->text);
  if (text != decoded->text) result.fixes.emplace_back("line endings normalised");
  if (want_bom && !had_bom)
    result.fixes.emplace_back("BOM added");
  else if (had_bom && !want_bom)
    result.fixes.emplace_back("BOM removed");
  result.bytes = (want_bom ? std::string(kUtf8Bom) : std::string()) + text;
  return result;
}

fs::path TaskDir::area(std::string_view name) const {
  if (name == "ext") return ext();
  if (name == "overlay") return overlay();
  throw SandboxError(fmt::format("unknown area '{}' (expected 'ext' or 'overlay')", name));
}

Json TaskDir::as_dict() const {
  return Json{{"identity", identity},
              {"task_id", task_id},
              {"root", path_to_utf8(root)},
              {"ext", path_to_utf8(ext())},
              {"overlay", path_to_utf8(overlay())}};
}

namespace {

// Every directory of the task resolves inside the real tasks root, and none
// is a link that leads nowhere (which the resolution could not see through,
// and which a later file could make lead anywhere).
void confine_task(const TaskDir& task) {
  for (const auto& dir : {task.root.parent_path(), task.root, task.ext(), task.overlay(), task.work(), task.logs()}) {
    std::error_code unknown;
    const bool dangling = fs::is_symlink(dir, unknown) && !fs::exists(dir, unknown);
    if (dangling || !inside(task.tasks_root, dir))
      throw SandboxError(fmt::format("task {}/{}: {} resolves outside the tasks directory {} — a link that leads out "
                                     "of the sandbox is not followed",
                                     task.identity, task.task_id, path_to_utf8(dir), path_to_utf8(task.tasks_root)));
  }
}

}  // namespace

TaskDir task_dir(const fs::path& tasks_root, std::string_view identity, std::string_view task_id, bool create) {
  TaskDir task;
  task.tasks_root = tasks_root;
  task.identity = slug(identity, "anonymous");
  task.task_id = slug(task_id, "task");
  task.root = tasks_root / path_from_utf8(task.identity) / path_from_utf8(task.task_id);
  confine_task(task);
  if (create) {
    for (const auto& dir : {task.ext(), task.overlay(), task.logs()}) fs::create_directories(dir);
    confine_task(task);
  }
  return task;
}

Json WriteResult::as_dict() const {
  return Json{{"path", path}, {"sha1", sha1}, {"bytes", bytes}, {"fixes", fixes}, {"action", action}};
}

WriteResult write_file(const fs::path& area, std::string_view raw_path, const FileContent& content, bool normalise) {
  const std::string relative = safe_relpath(raw_path);
  const fs::path destination = area / path_from_utf8(relative);
  if (!inside(area, destination)) throw SandboxError(fmt::format("path escapes the sandbox: '{}'", shown(raw_path)));
  if (content.text && content.content_b64)
    throw SandboxError(fmt::format("{}: give either text or content_b64, not both", raw_path));

  std::string bytes;
  if (content.text) {
    bytes = *content.text;
  } else if (content.content_b64) {
    auto decoded = base64_decode(*content.content_b64, Base64Alphabet::standard, /*padding_required=*/true);
    if (!decoded.ok())
      throw SandboxError(fmt::format("{}: content_b64 is not valid base64 ({})", raw_path, decoded.error));
    bytes = std::move(decoded.bytes);
  } else {
    throw SandboxError(fmt::format("{}: no content (need text or content_b64)", raw_path));
  }

  WriteResult result{.path = relative, .sha1 = {}, .bytes = 0, .fixes = {}, .action = "written"};
  if (normalise) {
    auto normalised = normalise_text(bytes, path_to_utf8(destination.extension()));
    bytes = std::move(normalised.bytes);
    result.fixes = std::move(normalised.fixes);
  }
  result.sha1 = sha1_bytes(bytes);
  result.bytes = bytes.size();
  if (is_regular_file_quietly(destination) && sha1_file(destination) == result.sha1) {
    result.action = "unchanged";
    return result;
  }
  // A unique temporary file and an atomic rename: a reader sees the old or the
  // new content, and two writers of one path cannot mix their bytes. A file
  // the host cannot store (a directory of that name, a path too long for it)
  // is this entry's refusal, not the end of the caller's batch.
  try {
    fs::create_directories(destination.parent_path());
    // Not flushed to the disk: the agent still holds what it sent and sends
    // it again if a power cut took it, and 300 files at two flushes each
    // would cost more than everything else an upload does.
    write_file_atomically(destination, bytes, {.durable = false});
  } catch (const fs::filesystem_error& failure) {
    throw SandboxError(fmt::format("{}: cannot be stored ({})", relative, os_error_text(failure.code())));
  }
  return result;
}

std::vector<Json> list_files(const fs::path& area) {
  std::vector<Json> files;
  for (const auto& entry : entries_below(area)) {
    // A link is not the area's file: reading through it could hand out a
    // file from anywhere on the host.
    if (entry.kind != EntryKind::file) continue;
    const fs::path file = area / path_from_utf8(entry.relative);
    std::error_code unknown;
    const std::uintmax_t size = fs::file_size(file, unknown);
    const FileDigest digest = digest_file(file, unknown ? kHashChunk : size);
    files.push_back(Json{{"path", entry.relative}, {"sha1", digest.sha1}, {"bytes", digest.bytes}});
  }
  return files;
}

std::string listing_digest(const fs::path& area) {
  Hasher hash(HashAlgorithm::sha256);
  for (const auto& file : list_files(area)) {
    // NUL cannot occur in a path or a hex digest: the pieces cannot run together.
    hash.update(file["path"].get_ref<const std::string&>());
    hash.update(std::string_view("\0", 1));
    hash.update(file["sha1"].get_ref<const std::string&>());
    hash.update(std::string_view("\0", 1));
  }
  return to_hex(hash.finish());
}

Snapshot::Snapshot(const fs::path& area, std::string_view prefix)
    : dir_(area.parent_path() / path_from_utf8(fmt::format("{}-{}", prefix, to_hex(random_bytes(6))))) {
  try {
    fs::create_directories(dir_);
    for (const auto& file : list_files(area)) {
      const fs::path relative = path_from_utf8(file["path"].get_ref<const std::string&>());
      fs::create_directories((dir_ / relative).parent_path());
      copy_with_times(area / relative, dir_ / relative);
    }
    digest_ = listing_digest(dir_);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

Snapshot::~Snapshot() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::vector<std::string> prune(const fs::path& area, const std::set<std::string>& keep) {
  std::vector<std::string> deleted;
  auto entries = entries_below(area);
  // Contents before their directory, so a directory emptied by the walk goes too.
  std::reverse(entries.begin(), entries.end());
  for (const auto& [relative, kind] : entries) {
    const fs::path entry = area / path_from_utf8(relative);
    if (kind == EntryKind::directory) {
      std::error_code failed;
      if (fs::is_empty(entry, failed) && !failed) fs::remove(entry);
    } else if (!keep.contains(relative)) {
      fs::remove(entry);
      deleted.push_back(relative);
    }
  }
  return deleted;
}

Json materialise(const fs::path& reference, const fs::path& overlay, const fs::path& work) {
  if (!is_directory_quietly(reference))
    throw SandboxError(fmt::format("reference dump not found: {}", path_to_utf8(reference)));
  // Loading from a half-cleared tree would load the files left behind as if
  // they were the task's, so a tree that cannot be cleared stops the build.
  std::error_code failed;
  fs::remove_all(work, failed);
  if (failed || exists_quietly(work))
    throw SandboxError(fmt::format(
        "cannot clear the work tree {} before rebuilding it ({}); a file in it may still be open — close it and "
        "try again",
        path_to_utf8(work), failed ? os_error_text(failed) : "entries remain"));
  fs::create_directories(work);

  long long linked = 0;
  long long copied = 0;
  for (const auto& entry : fs::recursive_directory_iterator(reference)) {
    const fs::path target = work / entry.path().lexically_relative(reference);
    if (entry.is_directory()) {
      fs::create_directories(target);
      continue;
    }
    // A partial load rewrites the dump's bookkeeping file in the directory it
    // loads from: that file is a copy, so the rewrite stays in the work tree.
    std::error_code refused;
    const bool bookkeeping = entry.path().parent_path() == reference && entry.path().filename() == DUMP_INFO;
    if (!bookkeeping) fs::create_hard_link(entry.path(), target, refused);
    if (!bookkeeping && !refused) {
      ++linked;
    } else {
      copy_with_times(entry.path(), target);
      ++copied;
    }
  }

  std::vector<std::string> replaced;
  std::vector<std::string> added;
  if (is_directory_quietly(overlay)) {
    for (const auto& entry : fs::recursive_directory_iterator(overlay)) {
      // Only the overlay's own files: a link placed in it never brings a file
      // from elsewhere on the host into the load.
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      const fs::path target = work / entry.path().lexically_relative(overlay);
      const std::string relative = relative_utf8(overlay, entry.path());
      if (exists_quietly(target)) {
        // Removing first breaks a hard link: the copy below must never write
        // into the reference dump's file.
        fs::remove(target);
        replaced.push_back(relative);
      } else {
        added.push_back(relative);
      }
      fs::create_directories(target.parent_path());
      copy_with_times(entry.path(), target);
    }
  }
  std::sort(replaced.begin(), replaced.end());
  std::sort(added.begin(), added.end());
  return Json{{"work_dir", path_to_utf8(work)}, {"reference_files", linked + copied}, {"linked", linked},
              {"copied", copied}, {"replaced", replaced}, {"added", added}};
}

}  // namespace tavrin::sandbox
