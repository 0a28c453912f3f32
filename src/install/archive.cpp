#include "install/archive.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "core/paths.h"
#include "core/text_case.h"
#include "install/scratch.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;

enum class Kind { tar, zip };

constexpr int kSetIdAndSticky = 07000;
constexpr int kGroupOtherWrite = 0022;
constexpr int kGroupOtherExecute = 0011;
constexpr int kOwnerReadWrite = 0600;
constexpr int kOwnerAll = 0700;
constexpr int kOwnerExecute = 0100;

Kind kind_of(const fs::path& archive) {
  const std::string name = path_to_utf8(archive.filename());
  const std::string suffix = suffix_for(name, "");
  if (suffix == ZIP_SUFFIX) return Kind::zip;
  if (!suffix.empty()) return Kind::tar;
  throw ValueError(fmt::format("unsupported archive type: {}", name));
}

struct ReadDeleter {
  void operator()(struct archive* handle) const { archive_read_free(handle); }
};
struct WriteDeleter {
  void operator()(struct archive* handle) const { archive_write_free(handle); }
};
using Reader = std::unique_ptr<struct archive, ReadDeleter>;
using Writer = std::unique_ptr<struct archive, WriteDeleter>;

// The archive's bytes through the standard library, which opens a path the
// same way on every system.
struct Source {
  std::ifstream in;
  std::vector<char> buffer = std::vector<char>(1 << 16);
};

la_ssize_t read_block(struct archive*, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  source->in.read(source->buffer.data(), static_cast<std::streamsize>(source->buffer.size()));
  *block = source->buffer.data();
  return static_cast<la_ssize_t>(source->in.gcount());
}

std::string error_of(struct archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "unknown error";
}

Reader open_reader(const fs::path& archive, Kind kind, Source& source) {
  source.in.open(archive, std::ios::binary);
  if (!source.in)
    throw fs::filesystem_error("cannot open the archive", archive, std::make_error_code(std::errc::no_such_file_or_directory));
  Reader reader(archive_read_new());
  archive_read_support_filter_all(reader.get());
  if (kind == Kind::zip)
    archive_read_support_format_zip(reader.get());
  else
    archive_read_support_format_tar(reader.get());
  if (archive_read_open(reader.get(), &source, nullptr, read_block, nullptr) != ARCHIVE_OK)
    throw ArchiveError(fmt::format("cannot read {}: {}", path_to_utf8(archive), error_of(reader.get())));
  return reader;
}

std::string entry_name(struct archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  const char* raw = archive_entry_pathname(entry);
  return raw ? raw : "";
}

std::vector<std::string> components_of(std::string_view name) {
  std::vector<std::string> parts;
  std::string current;
  for (const char c : name) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

// The entry's place under the destination as components, or nothing when it
// would leave it. Tar names lose their leading slashes and fold "."/"..";
// zip names also lose a drive and every "..".
std::optional<std::vector<std::string>> place_of(std::string_view name, Kind kind) {
  std::vector<std::string> place;
  for (auto& part : components_of(name)) {
    if (part.empty() || part == ".") continue;
    if (part.find(':') != std::string::npos) {
      // A drive ("C:") or an alternate data stream: a zip name loses the
      // drive; anything else is no plain name on Windows.
      if (kind == Kind::zip && place.empty() && part.size() == 2 && part[1] == ':') continue;
      return std::nullopt;
    }
    if (part == "..") {
      if (kind == Kind::zip) continue;
      if (place.empty()) return std::nullopt;
      place.pop_back();
      continue;
    }
    place.push_back(std::move(part));
  }
  return place;
}

// Whether a symbolic link at `place` pointing to `target` stays inside. A
// ".." is allowed only at the start: climbing from the link's own directory,
// which is a real one, ends where the names say; a ".." after a name could
// climb from wherever a link of that name leads.
bool link_stays_inside(const std::vector<std::string>& place, std::string_view target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\' || target.find(':') != std::string_view::npos)
    return false;
  std::vector<std::string> resolved(place.begin(), place.end() - 1);
  bool descended = false;
  for (const auto& part : components_of(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descended || resolved.empty()) return false;
      resolved.pop_back();
    } else {
      descended = true;
      resolved.push_back(part);
    }
  }
  return true;
}

std::string joined(const std::vector<std::string>& place) {
  std::string text;
  for (const auto& part : place) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

// The symbolic links this archive has placed so far. Nothing is written
// through one of them: the staging directory starts empty, so these are the
// only links an entry's way can meet.
class PlacedLinks {
 public:
  void add(const std::vector<std::string>& place) { links_.insert(joined(place)); }

  // The first link on the way to `place` (its last name excluded), if any.
  std::optional<std::string> on_the_way(const std::vector<std::string>& place) const {
    if (links_.empty()) return std::nullopt;
    std::string prefix;
    for (std::size_t i = 0; i + 1 < place.size(); ++i) {
      if (i) prefix += '/';
      prefix += place[i];
      if (links_.contains(prefix)) return prefix;
    }
    return std::nullopt;
  }

 private:
  std::unordered_set<std::string> links_;
};

// An entry's checked place, or the refusal naming it.
struct Checked {
  std::vector<std::string> place;
  std::optional<std::vector<std::string>> hardlink{};
};

ArchiveError refusal(const fs::path& archive, std::string_view name, std::string_view why) {
  return ArchiveError(fmt::format("refusing to unpack {}: entry '{}' {}", path_to_utf8(archive.filename()), name, why));
}

std::optional<Checked> check_entry(struct archive_entry* entry, Kind kind, const fs::path& archive,
                                   PlacedLinks& links) {
  const std::string name = entry_name(entry);
  const auto refuse = [&](std::string_view why) { return refusal(archive, name, why); };
  const auto place = place_of(name, kind);
  if (!place) throw refuse("would land outside the destination");
  if (place->empty()) return std::nullopt;  // the archive's own top ("./")
  if (const auto link = links.on_the_way(*place))
    throw refuse(fmt::format("would be written through the link '{}'", *link));

  Checked checked{*place};
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    const auto target = place_of(archive_entry_hardlink_utf8(entry) ? archive_entry_hardlink_utf8(entry) : hardlink, kind);
    if (!target || target->empty()) throw refuse("is a hard link to a place outside the destination");
    if (const auto link = links.on_the_way(*target))
      throw refuse(fmt::format("is a hard link through the link '{}'", *link));
    checked.hardlink = *target;
    return checked;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      break;
    case AE_IFLNK: {
      const char* utf8 = archive_entry_symlink_utf8(entry);
      const char* raw = archive_entry_symlink(entry);
      const std::string target = utf8 ? utf8 : raw ? raw : "";
      if (!link_stays_inside(*place, target)) throw refuse(fmt::format("is a link to '{}', outside the destination", target));
      links.add(*place);
      break;
    }
    default:
      throw refuse("is a device, a pipe or a socket");
  }
  return checked;
}

// The mode an unpacked entry gets: no set-id or sticky bits, nobody else may
// write, the owner may always read and write a file and enter a directory.
int safe_mode(int mode, bool directory) {
  mode &= ~(kSetIdAndSticky | kGroupOtherWrite);
  if (directory) return mode | kOwnerAll;
  mode |= kOwnerReadWrite;
  if (!(mode & kOwnerExecute)) mode &= ~kGroupOtherExecute;
  return mode;
}

// libarchive takes a path in the system's own characters: bytes here, UTF-16
// on Windows (one of each pair goes unused).
[[maybe_unused]] void set_path(struct archive_entry* entry, const char* path) { archive_entry_copy_pathname(entry, path); }
[[maybe_unused]] void set_path(struct archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_pathname_w(entry, path);
}
[[maybe_unused]] void set_hardlink(struct archive_entry* entry, const char* path) {
  archive_entry_copy_hardlink(entry, path);
}
[[maybe_unused]] void set_hardlink(struct archive_entry* entry, const wchar_t* path) {
  archive_entry_copy_hardlink_w(entry, path);
}

fs::path under(const fs::path& root, const std::vector<std::string>& place) {
  fs::path path = root;
  for (const auto& part : place) path /= path_from_utf8(part);
  return path;
}

// Counts the unpacked bytes against MAX_UNPACKED_BYTES: the entries' sizes
// as their headers give them, and what the data really reaches.
class SizeBound {
 public:
  explicit SizeBound(const fs::path& archive) : archive_(archive) {}

  void begin(struct archive_entry* entry) {
    before_ += entry_bytes_;
    entry_bytes_ = 0;
    if (archive_entry_size_is_set(entry)) reach(entry, archive_entry_size(entry));
  }
  void reach(struct archive_entry* entry, la_int64_t end) {
    if (end < 0 || static_cast<std::uint64_t>(end) <= entry_bytes_) return;
    entry_bytes_ = static_cast<std::uint64_t>(end);
    if (before_ + entry_bytes_ > MAX_UNPACKED_BYTES)
      throw refusal(archive_, entry_name(entry),
                    fmt::format("takes the archive past {} GiB unpacked, more than any release artifact",
                                MAX_UNPACKED_BYTES >> 30));
  }

 private:
  const fs::path& archive_;
  std::uint64_t before_ = 0;
  std::uint64_t entry_bytes_ = 0;
};

// Every entry is checked before it is written, into a fresh staging
// directory: a refused archive is dropped with it and reaches no destination.
void unpack_all(const fs::path& archive, Kind kind, const fs::path& staging) {
  Source source;
  const Reader reader = open_reader(archive, kind, source);
  const Writer writer(archive_write_disk_new());
  // Owners are never applied. Links on an entry's way are refused by the
  // check above from what this archive placed, in memory: the library's own
  // guard against them examines every directory of every path on disk, which
  // made unpacking an archive of many small files 1.6 times slower.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  const auto fail = [&](struct archive* handle) {
    throw ArchiveError(fmt::format("cannot unpack {}: {}", path_to_utf8(archive), error_of(handle)));
  };
  SizeBound bound(archive);
  PlacedLinks links;
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return;
    if (status < ARCHIVE_WARN) fail(reader.get());
    const auto checked = check_entry(entry, kind, archive, links);
    bound.begin(entry);
    if (!checked) continue;
    set_path(entry, under(staging, checked->place).c_str());
    if (checked->hardlink) set_hardlink(entry, under(staging, *checked->hardlink).c_str());
    const bool directory = archive_entry_filetype(entry) == AE_IFDIR;
    if (archive_entry_filetype(entry) != AE_IFLNK)
      archive_entry_set_perm(entry, static_cast<mode_t>(safe_mode(static_cast<int>(archive_entry_perm(entry)), directory)));
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) fail(writer.get());
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read < ARCHIVE_WARN) fail(reader.get());
      bound.reach(entry, offset + static_cast<la_int64_t>(size));
      if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) fail(writer.get());
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) fail(writer.get());
  }
}

// Moves what `from` holds into `to`, directories merged into directories,
// anything else replacing what was there.
void move_into(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& item : fs::directory_iterator(from)) {
    const fs::path target = to / item.path().filename();
    const auto existing = fs::symlink_status(target);
    if (fs::exists(existing)) {
      if (fs::is_directory(existing) && item.is_directory() && !item.is_symlink()) {
        move_into(item.path(), target);
        continue;
      }
      fs::remove_all(target);
    }
    fs::rename(item.path(), target);
  }
}

fs::path staging_sibling(const fs::path& dest) {
  fs::create_directories(dest.parent_path());
  // Without links on its way, so that the guard against links in an entry's
  // path has none to object to but the archive's own.
  const fs::path parent = fs::canonical(dest.parent_path());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = scratch_path(parent, path_to_utf8(dest.filename()) + ".unpacking");
    if (fs::create_directory(candidate)) return candidate;
  }
  throw fs::filesystem_error("no free name beside the destination", dest, std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::string suffix_for(std::string_view url_or_name, std::string_view fallback) {
  std::string_view name = url_or_name.substr(0, url_or_name.find('?'));
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string lower = lower_utf8(name);
  for (const auto suffix : TAR_SUFFIXES)
    if (lower.ends_with(suffix)) return std::string(suffix);
  if (lower.ends_with(ZIP_SUFFIX)) return std::string(ZIP_SUFFIX);
  return std::string(fallback);
}

void extract(const fs::path& archive, const fs::path& dest) {
  const Kind kind = kind_of(archive);
  const fs::path destination = fs::absolute(dest);
  ScratchCleanup scratch;
  const fs::path staging = scratch.add(staging_sibling(destination));
  unpack_all(archive, kind, staging);
  move_into(staging, destination);
}

}  // namespace tavrin::install
