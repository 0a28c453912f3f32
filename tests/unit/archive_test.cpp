// Unpacking release archives: archives written here with libarchive itself
// (tar.gz and zip), unpacked for real into a temporary directory.
#include "install/archive.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/platform.h"
#include "archive_writer.h"
#include "temp_dir.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;
using test_support::Member;
using test_support::write_archive;

std::string archived_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int archived_mode(const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::mask); }

// Everything under a directory, as relative paths.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    std::string name = path_to_utf8(item.path().lexically_relative(dir));
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Archive, SuffixComesFromTheLastSegmentWithoutItsQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/m/e5-large.TAR.GZ?v=2", ".tar.gz"}, {"cpython-3.11-win-amd64.tar.gz", ".tar.gz"},
      {"a.tgz", ".tgz"}, {"a.tar", ".tar"}, {"a.tar.bz2", ".tar.bz2"}, {"a.tar.xz", ".tar.xz"},
      {"C:\\x\\runtime.ZIP", ".zip"}, {"model.bin", ".tar.gz"}, {"https://h/a.zip/b?x=.tar", ".tar.gz"},
  };
  for (const auto& [name, suffix] : cases) EXPECT_EQ(suffix_for(name), suffix) << name;
  EXPECT_EQ(suffix_for("model.bin", ""), "");
}

TEST(Archive, UnpacksATarWithSafeModesAndLinksThatStayInside) {
  test_support::TempDir dir;
  const auto archive = dir.path() / "e5-small.tar.gz";
  write_archive(archive, {
                             {"e5-small/", AE_IFDIR, 0775},
                             {"e5-small/config.json", AE_IFREG, 04775, "{}"},
                             {"e5-small/weights.bin", AE_IFREG, 0466, "weights"},
                             {"e5-small/tool", AE_IFREG, 0751, "#!"},
                             {"e5-small/current", AE_IFLNK, 0777, "", "config.json"},
                             {"e5-small/again.json", AE_IFREG, 0644, "", "", "e5-small/config.json"},
                             {"/e5-small/absolute.txt", AE_IFREG, 0644, "slash dropped"},
                         });
  const auto dest = dir.path() / "моdels";
  extract(archive, dest);

  // Windows makes a symbolic link only for a privileged process: elsewhere
  // libarchive leaves it out with a warning.
  std::vector<std::string> expected = {"e5-small",           "e5-small/absolute.txt", "e5-small/again.json",
                                       "e5-small/config.json", "e5-small/current",    "e5-small/tool",
                                       "e5-small/weights.bin"};
  if constexpr (kWindowsHost) std::erase(expected, "e5-small/current");
  EXPECT_EQ(listing(dest), expected);
  EXPECT_EQ(archived_text(dest / "e5-small" / "absolute.txt"), "slash dropped");
  EXPECT_EQ(archived_text(dest / "e5-small" / "again.json"), "{}");
  if constexpr (!kWindowsHost) {
    EXPECT_EQ(fs::read_symlink(dest / "e5-small" / "current"), "config.json");
    EXPECT_EQ(archived_mode(dest / "e5-small" / "config.json"), 0755);  // no set-id, no group write
    EXPECT_EQ(archived_mode(dest / "e5-small" / "weights.bin"), 0644);  // owner may write; no execute for others
    EXPECT_EQ(archived_mode(dest / "e5-small" / "tool"), 0751);
    EXPECT_EQ(archived_mode(dest / "e5-small"), 0755);
  }
  // Nothing beside the destination but the archive.
  EXPECT_EQ(listing(dir.path()).size(), listing(dest).size() + 2);
}

TEST(Archive, RefusesEntriesThatWouldLeaveTheDestinationAndWritesNothing) {
  const std::vector<std::pair<Member, std::string>> cases = {
      {{"../evil"}, "entry '../evil' would land outside the destination"},
      {{"top/../../evil"}, "entry 'top/../../evil' would land outside the destination"},
      {{"top/etc", AE_IFLNK, 0777, "", "/etc"}, "entry 'top/etc' is a link to '/etc', outside the destination"},
      {{"top/up", AE_IFLNK, 0777, "", "../../x"}, "entry 'top/up' is a link to '../../x', outside the destination"},
      // Inside by its names, but ".." after a name climbs from wherever a link of that name leads.
      {{"top/back", AE_IFLNK, 0777, "", "fine.txt/../.."}, "entry 'top/back' is a link to 'fine.txt/../..', outside"},
      {{"top/hard", AE_IFREG, 0644, "", "", "../passwd"}, "entry 'top/hard' is a hard link to a place outside"},
      {{"top/fifo", AE_IFIFO, 0644}, "entry 'top/fifo' is a device, a pipe or a socket"},
  };
  for (const auto& [member, message] : cases) {
    test_support::TempDir dir;
    const auto archive = dir.path() / "bad.tar.gz";
    write_archive(archive, {{"top/", AE_IFDIR, 0755}, {"top/fine.txt", AE_IFREG, 0644, "fine"}, member});
    const auto dest = dir.path() / "dest";
    fs::create_directories(dest);
    try {
      extract(archive, dest);
      ADD_FAILURE() << member.name << " was unpacked";
    } catch (const ArchiveError& failure) {
      EXPECT_NE(std::string(failure.what()).find(message), std::string::npos) << failure.what();
    }
    EXPECT_TRUE(fs::is_empty(dest)) << member.name;
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"bad.tar.gz", "dest"})) << member.name;
  }
}

// A link that itself stays inside, then an entry written through it: the
// path check sees only names, so the disk writer's own guard must hold.
TEST(Archive, RefusesAnEntryWrittenThroughALinkOfTheSameArchive) {
  test_support::TempDir dir;
  const auto archive = dir.path() / "through.tar.gz";
  write_archive(archive, {{"top/", AE_IFDIR, 0755}, {"top/link", AE_IFLNK, 0777, "", "."}, {"top/link/x", AE_IFREG, 0644, "x"}});
  const auto dest = dir.path() / "dest";
  try {
    extract(archive, dest);
    ADD_FAILURE() << "top/link/x was unpacked";
  } catch (const ArchiveError& failure) {
    EXPECT_STREQ(failure.what(), "refusing to unpack through.tar.gz: entry 'top/link/x' would be written through the link 'top/link'");
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"through.tar.gz"}));
}

#ifndef _WIN32
// A 10 GiB entry that is all hole: the archive is a few kilobytes, the
// claim is what counts, and it is refused before a byte of it is written.
TEST(Archive, RefusesAnArchiveThatWouldUnpackPastTheBound) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "tree" / "top");
  const auto big = dir.path() / "tree" / "top" / "weights.bin";
  std::ofstream(big).close();
  fs::resize_file(big, std::uintmax_t{10} << 30);
  const auto archive = dir.path() / "bomb.tar.gz";
  const std::string command = "tar --sparse -czf '" + archive.string() + "' -C '" + (dir.path() / "tree").string() + "' top";
  ASSERT_EQ(std::system(command.c_str()), 0);
  fs::remove_all(dir.path() / "tree");
  ASSERT_LT(fs::file_size(archive), 1u << 20);

  const auto dest = dir.path() / "dest";
  try {
    extract(archive, dest);
    ADD_FAILURE() << "the bomb was unpacked";
  } catch (const ArchiveError& failure) {
    EXPECT_STREQ(failure.what(), "refusing to unpack bomb.tar.gz: entry 'top/weights.bin' takes the archive past 8 GiB "
                                 "unpacked, more than any release artifact");
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"bomb.tar.gz"}));
}
#endif

TEST(Archive, ZipNamesAreMadeRelativeAndLoseTheirDotDots) {
  test_support::TempDir dir;
  const auto archive = dir.path() / "runtime.zip";
  write_archive(archive, {{"../python/python.exe", AE_IFREG, 0755, "MZ"}, {"/python/Lib/os.py", AE_IFREG, 0644, "os"}},
                true);
  const auto dest = dir.path() / "runtime";
  extract(archive, dest);
  EXPECT_EQ(listing(dest), (std::vector<std::string>{"python", "python/Lib", "python/Lib/os.py", "python/python.exe"}));
}

TEST(Archive, MergesIntoWhatIsThereAndLeavesItAloneWhenTheArchiveIsDamaged) {
  test_support::TempDir dir;
  const auto dest = dir.path() / "runtime";
  fs::create_directories(dest / "python");
  std::ofstream(dest / "python" / "kept.txt") << "kept";
  std::ofstream(dest / "python" / "python.exe") << "old";

  const auto archive = dir.path() / "runtime.tar.gz";
  write_archive(archive, {{"python/python.exe", AE_IFREG, 0755, "new"}});
  extract(archive, dest);
  EXPECT_EQ(archived_text(dest / "python" / "python.exe"), "new");
  EXPECT_EQ(archived_text(dest / "python" / "kept.txt"), "kept");

  write_archive(archive, {{"python/python.exe", AE_IFREG, 0755, std::string(200000, 'x')}});
  const std::string bytes = archived_text(archive);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
  EXPECT_THROW(extract(archive, dest), ArchiveError);
  EXPECT_EQ(archived_text(dest / "python" / "python.exe"), "new");
  EXPECT_EQ(listing(dir.path()).size(), 5u);  // the archive, runtime/ and its three

  std::ofstream(dir.path() / "model.bin") << "x";
  try {
    extract(dir.path() / "model.bin", dest);
    ADD_FAILURE() << "model.bin was unpacked";
  } catch (const ValueError& failure) {
    EXPECT_STREQ(failure.what(), "unsupported archive type: model.bin");
  }
}

}  // namespace
}  // namespace tavrin::install
