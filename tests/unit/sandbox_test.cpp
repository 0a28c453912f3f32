/*
 * An agent's files are taken into a per-task area and later laid over a reference dump to form a
 * work tree. Paths are cleaned or refused first, then text is normalised and stored, and the
 * result reports the stored path, hash, size and fixes. The tests press on the limits of this:
 * hostile names, symbolic links, undecodable text, and a work tree that must be rebuilt without
 * changing the reference. Refusals are compared by their exact message in most cases, so changing
 * a wording means changing the tests.
 */
#include "sources/sandbox.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_text.h"
#include "temp_dir.h"

#include "core/base64.h"
#include "core/paths.h"
#include "core/platform.h"

namespace tavrin::sandbox {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::read_file;
using test_support::TempDir;

// The UTF-8 byte order mark, which the expected bytes of most text types begin with.
const std::string kBom = "\xEF\xBB\xBF";

// A fixture file, written as given.
void put(const fs::path& file, std::string_view bytes) { test_support::write_file(file, bytes); }

// Gives the message of the SandboxError that the call throws. The text "(no error)" stands for a
// call that threw nothing, which the last test relies on.
template <typename Call>
std::string error_of(const Call& call) {
  return test_support::error_text<SandboxError>(call);
}

// Letters are lowered, slashes and blanks become hyphens, and Cyrillic is dropped: "Агент №1"
// leaves 1, and "Бухгалтерия" leaves nothing and takes the fallback. Dots survive inside a name,
// as in task-..-x, but a value of dots alone takes the fallback too. The length is cut at 80.
TEST(SandboxNames, SlugsStayOneSafeComponent) {
  const struct {
    std::string value, fallback, expected;
  } cases[] = {
      {"Агент №1", "anonymous", "1"},
      {"Бухгалтерия", "anonymous", "anonymous"},
      {"..", "task", "task"},
      {"Task/../X", "task", "task-..-x"},
      {"  My Task_2.v1  ", "task", "my-task_2.v1"},
      {std::string(100, 'a'), "task", std::string(80, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.value, c.fallback), c.expected) << c.value;
  EXPECT_EQ(slug(""), "default");
}

// Backslashes count as separators, so a\b.xml becomes a/b.xml and \\server\share is refused as
// absolute. Messages quote the path as it was sent, except that a control character is shown as ?
// and a long path is cut after 200 characters.
TEST(SandboxNames, RelativePathsAreCleanedOrRefused) {
  EXPECT_EQ(safe_relpath("./a//b.bsl"), "a/b.bsl");
  EXPECT_EQ(safe_relpath("a\\b.xml"), "a/b.xml");
  EXPECT_EQ(safe_relpath(" Модули/Общий.bsl "), "Модули/Общий.bsl");
  const struct {
    std::string raw, message;
  } refused[] = {
      {"", "empty path"},
      {"   ", "empty path"},
      {"../a.bsl", "'..' not allowed in path: '../a.bsl'"},
      {"a/../../b", "'..' not allowed in path: 'a/../../b'"},
      {"C:/x", "drive-qualified path not allowed: 'C:/x'"},
      {"c:x", "drive-qualified path not allowed: 'c:x'"},
      {"/etc/x", "absolute path not allowed: '/etc/x'"},
      {"\\\\server\\share\\x", "absolute path not allowed: '\\\\server\\share\\x'"},
      {".", "path resolves to nothing: '.'"},
      {"a\0b.bsl"s, "control character or one of <>:\"|?* not allowed in path: 'a?b.bsl'"},
      {"a/b.bsl:stream", "control character or one of <>:\"|?* not allowed in path: 'a/b.bsl:stream'"},
      {"CON", "name reserved by Windows not allowed in path: 'CON'"},
      {"Ext/aux.bsl", "name reserved by Windows not allowed in path: 'Ext/aux.bsl'"},
      {"lpt9.x.xml", "name reserved by Windows not allowed in path: 'lpt9.x.xml'"},
      {"Ext/Module.bsl.", "name ending in a dot or blank not allowed in path: 'Ext/Module.bsl.'"},
      {"Ext /Module.bsl", "name ending in a dot or blank not allowed in path: 'Ext /Module.bsl'"},
      {"...", "name ending in a dot or blank not allowed in path: '...'"},
      {std::string(256, 'a'), "name longer than 255 bytes not allowed in path: '" + std::string(200, 'a') + "...'"},
      {"a/\xFF.bsl", "path is not valid UTF-8: 'a/\xFF.bsl'"},
  };
  // The s suffix on the literal with a zero byte matters: without it the string would end at the a
  // and be accepted.
  for (const auto& c : refused) EXPECT_EQ(error_of([&] { safe_relpath(c.raw); }), c.message) << c.raw;
  // 1025 is one byte over the limit for a whole path, as 256 above is one over the limit for a
  // single name.
  EXPECT_TRUE(error_of([&] { safe_relpath(std::string(1025, 'a')); }).starts_with("path longer than 1024 bytes"));
  // Near misses of reserved names are ordinary names.
  for (const char* fine : {"CONSOLE.bsl", "com10.xml", "Auxiliary/x.bsl", ".hidden", "a..b"})
    EXPECT_EQ(safe_relpath(fine), fine);
}

// Every way an agent's path could leave its area: refused, or written inside.
// Nothing ever appears next to the area.
TEST(SandboxFiles, HostilePathsNeverWriteOutsideTheArea) {
  TempDir temp;
  // The area lies two levels below the temp directory, so a path that climbs one or two levels
  // still lands where the scan at the end can see it.
  const fs::path area = temp.path() / "tasks" / "ext";
  fs::create_directories(area);
  std::error_code no_links;
  // The link leads from the area back to the temp root. If the host cannot make it, the up/ paths
  // are plain paths inside the area and the test still holds.
  fs::create_directory_symlink(temp.path(), area / "up", no_links);
  const std::string hostile[] = {
      "../x.bsl", "a/../../x.bsl", "..\\x.bsl", "a\\..\\..\\x.bsl", "/tmp/x.bsl", "\\\\server\\share\\x.bsl",
      "C:\\x.bsl", "c:x.bsl", "C:/Windows/x.bsl", "up/x.bsl", "up/tasks/x.bsl", "./up/../x.bsl",
      "\xE2\x88\x95..\xE2\x88\x95x.bsl",   // U+2215 division slash
      "..\xEF\xBC\x8Fx.bsl",                  // U+FF0F fullwidth solidus
      "\xEF\xBC\x8E\xEF\xBC\x8E/x.bsl",    // U+FF0E fullwidth full stops
      "a\0/../../x.bsl"s, "NUL", "a/con.bsl", "x.bsl:..", std::string(300, '.') + "/x.bsl",
  };
  for (const auto& raw : hostile) {
    try {
      const auto written = write_file(area, raw, FileContent::of_text("x"));
      // A hostile path need not be refused. Names with look-alike slashes or dots may be stored as
      // ordinary names, as long as the result lies in the area.
      EXPECT_TRUE(inside(area, area / path_from_utf8(written.path))) << raw;
    } catch (const SandboxError&) {
    }
  }
  std::vector<std::string> outside;
  // The iterator does not follow directory links, so up is seen as an entry but not entered.
  // Besides links, only the area, its parent and what is inside the area may exist.
  for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
    if (!entry.is_symlink() && entry.path() != area && !inside(area, entry.path()) &&
        entry.path() != area.parent_path())
      outside.push_back(path_to_utf8(entry.path()));
  // GoogleTest evaluates the streamed part only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(outside.empty()) << outside.front();
}

// The fixes are listed in the order decoding, line endings, mark. The suffix decides the form:
// .cmd loses the mark, .sh is left alone, and .BSL is treated like .bsl. Each lone carriage return
// is a line break of its own, so "a\r\rb" gets two. In the first UTF-16 case the bytes 98 04 are
// U+0498, stored as D2 98. Byte 98 has no character in code page 1251, so a text of three such
// bytes is kept as it came, without a mark.
TEST(SandboxText, NormalisesTextFilesToTheDesignersForm) {
  const struct {
    std::string bytes, suffix, stored;
    std::vector<std::string> fixes;
  } cases[] = {
      {"a\nb\n", ".bsl", kBom + "a\r\nb\r\n", {"line endings normalised", "BOM added"}},
      {kBom + "a\r\nb", ".BSL", kBom + "a\r\nb", {}},
      {kBom + "echo\n", ".cmd", "echo\r\n", {"line endings normalised", "BOM removed"}},
      {"a\r\rb", ".txt", kBom + "a\r\n\r\nb", {"line endings normalised", "BOM added"}},
      {"", ".xml", kBom, {"BOM added"}},
      {"#!/bin/sh\nx\n", ".sh", "#!/bin/sh\nx\n", {}},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", ".txt", kBom + "Привет", {"decoded as cp1251", "BOM added"}},
      {"\xFF\xFE\x41\x00\x98\x04"s, ".txt", kBom + "A\xD2\x98", {"decoded as utf-16", "BOM added"}},
      // cp1251 text that begins with "яю" starts like a UTF-16 mark; read as
      // UTF-16 it gives private-use characters, not text, so 1251 reads it.
      {"\xFF\xFE\xEB\xE0\r\n"s, ".bsl", kBom + "яюла\r\n", {"decoded as cp1251", "BOM added"}},
      {"\xFF\xFE\xE1\xE8\xEA\xE8"s, ".txt", kBom + "яюбики", {"decoded as cp1251", "BOM added"}},
      // A mark says UTF-16 before code page 1251 gets a chance to read the
      // bytes as letters: "Мир" and a line break, little- and big-endian.
      {"\xFF\xFE\x1C\x04\x38\x04\x40\x04\x0A\x00"s, ".bsl", kBom + "Мир\r\n",
       {"decoded as utf-16", "line endings normalised", "BOM added"}},
      {"\xFE\xFF\x04\x1C\x04\x38\x04\x40"s, ".xml", kBom + "Мир", {"decoded as utf-16", "BOM added"}},
      {kBom + "a\rb\r", ".bsl", kBom + "a\r\nb\r\n", {"line endings normalised"}},
      {"\xCF\xF0\xE8\r\n", ".cmd", "При\r\n", {"decoded as cp1251"}},
      {"\x98\x98\x98", ".txt", "\x98\x98\x98", {"undecodable text \u2014 stored as-is"}},
  };
  for (const auto& c : cases) {
    const auto result = normalise_text(c.bytes, c.suffix);
    EXPECT_EQ(result.bytes, c.stored) << c.suffix << " " << c.bytes;
    EXPECT_EQ(result.fixes, c.fixes) << c.suffix << " " << c.bytes;
  }
}

TEST(SandboxFiles, WritesNormalisedOnceAndReportsResendsAsUnchanged) {
  TempDir temp;
  const fs::path area = temp.path() / "ext";
  // The area does not exist yet, so the write also has to make it and the folder inside it. The
  // backslash path and the slash path used for the resend name the same file.
  const auto first = write_file(area, "Модули\\Общий.bsl", FileContent::of_text("Процедура А()\nКонецПроцедуры\n"));
  EXPECT_EQ(first.path, "Модули/Общий.bsl");
  EXPECT_EQ(first.action, "written");
  EXPECT_EQ(first.fixes, (std::vector<std::string>{"line endings normalised", "BOM added"}));
  const std::string stored = read_file(area / path_from_utf8("Модули/Общий.bsl"));
  EXPECT_EQ(stored, kBom + "Процедура А()\r\nКонецПроцедуры\r\n");
  // Size and hash describe the stored bytes, with the mark and the CRLF breaks, and not the text
  // that was sent.
  EXPECT_EQ(first.bytes, stored.size());
  EXPECT_EQ(first.sha1, sha1_bytes(stored));

  // The stored bytes sent back as Base64 change nothing.
  const auto again = write_file(area, "Модули/Общий.bsl",
                                FileContent::of_base64(base64_encode(stored, Base64Alphabet::standard)));
  EXPECT_EQ(again.action, "unchanged");
  EXPECT_TRUE(again.fixes.empty());

  // Without normalising, the single line feed stays and no mark is added, which gives the 2 bytes
  // in the report below.
  const auto raw = write_file(area, "run.bsl", FileContent::of_text("a\n"), /*normalise=*/false);
  EXPECT_EQ(read_file(area / "run.bsl"), "a\n");
  EXPECT_EQ(raw.as_dict().dump(), R"({"path":"run.bsl","sha1":")" + sha1_bytes("a\n") +
                                      R"(","bytes":2,"fixes":[],"action":"written"})");
}

// The offset in the message counts from zero: in eA followed by a line break, the break is at 2.
// The error for a bad payload starts with the file path, while a bad path gives the path message
// alone.
TEST(SandboxFiles, RefusesPayloadsItCannotUse) {
  TempDir temp;
  const fs::path area = temp.path() / "ext";
  EXPECT_EQ(error_of([&] { write_file(area, "a.bsl", {.text = "x", .content_b64 = "eA=="}); }),
            "a.bsl: give either text or content_b64, not both");
  EXPECT_EQ(error_of([&] { write_file(area, "a.bsl", {}); }), "a.bsl: no content (need text or content_b64)");
  EXPECT_EQ(error_of([&] { write_file(area, "a.bsl", FileContent::of_base64("eA\neA==")); }),
            "a.bsl: content_b64 is not valid base64 (invalid character 0x0a at offset 2)");
  EXPECT_EQ(error_of([&] { write_file(area, "a.bsl", FileContent::of_base64("eA")); }),
            "a.bsl: content_b64 is not valid base64 (incorrect padding)");
  EXPECT_EQ(error_of([&] { write_file(area, "../a.bsl", FileContent::of_text("x")); }), "'..' not allowed in path: '../a.bsl'");
  // None of the refused calls above may leave a file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(area / "a.bsl"));
}

TEST(SandboxFiles, ALinkInsideTheAreaCannotLeadOut) {
  TempDir temp;
  const fs::path area = temp.path() / "ext";
  fs::create_directories(area);
  fs::create_directories(temp.path() / "outside");
  std::error_code unsupported;
  fs::create_directory_symlink(temp.path() / "outside", area / "out", unsupported);
  // Without a link the path out/x.bsl would be an ordinary one and the write would rightly
  // succeed, so there is nothing to test.
  if (unsupported) GTEST_SKIP() << "no symbolic links here: " << unsupported.message();
  // The path has no suspicious part in its text. It is refused because out resolves to a directory
  // beyond the area.
  EXPECT_EQ(error_of([&] { write_file(area, "out/x.bsl", FileContent::of_text("x")); }), "path escapes the sandbox: 'out/x.bsl'");
  EXPECT_FALSE(fs::exists(temp.path() / "outside" / "x.bsl"));
  // Neither in nor new.bsl exists: the check has to answer for files that are still to be written.
  // The area counts as inside itself.
  EXPECT_TRUE(inside(area, area / "in" / "new.bsl"));
  EXPECT_TRUE(inside(area, area));
  EXPECT_FALSE(inside(area, temp.path()));
}

TEST(SandboxFiles, ListsAndPrunesInPathOrder) {
  TempDir temp;
  const fs::path area = temp.path() / "overlay";
  // Each file holds its own path as content, so a.xml has the 5 bytes expected below. The creation
  // order differs from the path order on purpose of the sorting check.
  for (const char* path : {"b/z.xml", "a.xml", "b/a.bsl", "c/d/e.txt"}) put(area / path, path);
  fs::create_directories(area / "empty");

  std::vector<std::string> listed;
  for (const auto& file : list_files(area)) listed.push_back(file["path"]);
  EXPECT_EQ(listed, (std::vector<std::string>{"a.xml", "b/a.bsl", "b/z.xml", "c/d/e.txt"}));
  EXPECT_EQ(list_files(area)[0]["bytes"], 5);
  EXPECT_TRUE(list_files(temp.path() / "missing").empty());

  // The list names the files to keep, and the removed ones come back in reverse path order.
  EXPECT_EQ(prune(area, {"b/a.bsl"}), (std::vector<std::string>{"c/d/e.txt", "b/z.xml", "a.xml"}));
  EXPECT_TRUE(fs::exists(area / "b" / "a.bsl"));
  // Directories left without files go as well, including empty, which never had one.
  EXPECT_FALSE(fs::exists(area / "c"));
  EXPECT_FALSE(fs::exists(area / "empty"));
  // With nothing to keep, the one remaining file is removed. The area itself has to stay, since
  // is_empty throws for a missing path.
  EXPECT_TRUE(prune(area, {}).size() == 1 && fs::is_empty(area));
}

TEST(SandboxTasks, TreesAreNamedBySlugsAndMadeOnRequest) {
  TempDir temp;
  const auto task = task_dir(temp.path(), "Агент №1", "Task/../X", /*create=*/true);
  EXPECT_EQ(task.root, temp.path() / "1" / "task-..-x");
  // Only ext, overlay and logs are made on request. The work directory is not among them, as the
  // next check shows.
  EXPECT_TRUE(fs::is_directory(task.ext()) && fs::is_directory(task.overlay()) && fs::is_directory(task.logs()));
  EXPECT_FALSE(fs::exists(task.work()));
  EXPECT_EQ(task.area("overlay"), task.overlay());
  // Areas are picked by name from a fixed pair, so the work tree cannot be reached this way even
  // though it belongs to the task.
  EXPECT_EQ(error_of([&] { task.area("_work"); }), "unknown area '_work' (expected 'ext' or 'overlay')");
  const auto dict = task.as_dict();
  std::vector<std::string> keys;
  for (const auto& item : dict.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"identity", "task_id", "root", "ext", "overlay"}));
  // The identity and the task id have separate fallbacks, anonymous and task, because neither
  // value leaves a usable slug.
  EXPECT_EQ(task_dir(temp.path(), "Бухгалтерия", "..").root, temp.path() / "anonymous" / "task");
}

// Заказ.xml is in both trees and so is reported as replaced; Новый.xml is only in the overlay and
// is reported as added. The reference has 2 files, and both are counted as linked or copied,
// including the one that is replaced.
TEST(SandboxWorkTree, OverlayLiesOnTheReferenceWithoutWritingThroughIt) {
  TempDir temp;
  const fs::path reference = temp.path() / "dump";
  const fs::path overlay = temp.path() / "overlay";
  const fs::path work = temp.path() / "_work";
  put(reference / "Configuration.xml", "reference config");
  put(reference / "Documents" / path_from_utf8("Заказ.xml"), "reference order");
  put(overlay / "Documents" / path_from_utf8("Заказ.xml"), "agent order");
  put(overlay / "CommonModules" / path_from_utf8("Новый.xml"), "agent module");

  // The second run meets the work tree left by the first and must give the same summary and
  // contents.
  for (int run = 0; run < 2; ++run) {
    const auto summary = materialise(reference, overlay, work);
    EXPECT_EQ(summary["reference_files"], 2);
    // Whether a file is linked or copied is left open here; only the sum is fixed.
    EXPECT_EQ(summary["linked"].get<long long>() + summary["copied"].get<long long>(), 2);
    EXPECT_EQ(summary["replaced"], nlohmann::ordered_json::array({"Documents/Заказ.xml"}));
    EXPECT_EQ(summary["added"], nlohmann::ordered_json::array({"CommonModules/Новый.xml"}));
    EXPECT_EQ(read_file(work / path_from_utf8("Documents/Заказ.xml")), "agent order");
    EXPECT_EQ(read_file(work / "Configuration.xml"), "reference config");
  }
  // A work file may be a link to the reference file. Writing the overlay's content into it, in
  // place of replacing it, would change the reference, and this check would show that.
  EXPECT_EQ(read_file(reference / path_from_utf8("Documents/Заказ.xml")), "reference order");
  EXPECT_EQ(error_of([&] { materialise(temp.path() / "none", overlay, work); }),
            "reference dump not found: " + path_to_utf8(temp.path() / "none"));
}

TEST(SandboxWorkTree, BookkeepingIsCopiedSoALoadRewritingItLeavesTheReference) {
  TempDir temp;
  const fs::path reference = temp.path() / "dump";
  const fs::path work = temp.path() / "_work";
  put(reference / "Configuration.xml", "config");
  put(reference / "ConfigDumpInfo.xml", "reference versions");
  // The same name deeper in the tree belongs to an object. The test asks for at least one copy, so
  // it leaves open how this file is brought over.
  put(reference / "Catalogs" / "ConfigDumpInfo.xml", "an object's file of the same name");
  const auto summary = materialise(reference, temp.path() / "no-overlay", work);
  EXPECT_GE(summary["copied"].get<long long>(), 1);

  // What a partial load does: rewrite the file in place, in the tree it loads from.
  std::ofstream(work / "ConfigDumpInfo.xml", std::ios::binary | std::ios::trunc) << "rewritten";
  EXPECT_EQ(read_file(reference / "ConfigDumpInfo.xml"), "reference versions");
  EXPECT_EQ(read_file(work / "ConfigDumpInfo.xml"), "rewritten");
}

TEST(SandboxWorkTree, LinksInTheOverlayOrAnAreaBringNothingFromOutside) {
  TempDir temp;
  const fs::path secret = temp.path() / "outside" / "secret.txt";
  const fs::path overlay = temp.path() / "overlay";
  put(secret, "host file");
  put(temp.path() / "dump" / "Configuration.xml", "config");
  put(overlay / "Own.xml", "own");
  std::error_code refused;
  fs::create_symlink(secret, overlay / "Linked.xml", refused);
  if (refused) GTEST_SKIP() << "this host cannot make symbolic links: " << refused.message();

  // The link in the overlay is skipped without an error: it is neither reported as added nor
  // present in the work tree, and the listing leaves it out too.
  const auto summary = materialise(temp.path() / "dump", overlay, temp.path() / "_work");
  EXPECT_EQ(summary["added"], nlohmann::ordered_json::array({"Own.xml"}));
  EXPECT_FALSE(fs::exists(temp.path() / "_work" / "Linked.xml"));
  std::vector<std::string> listed;
  for (const auto& file : list_files(overlay)) listed.push_back(file["path"]);
  EXPECT_EQ(listed, std::vector<std::string>{"Own.xml"});
}

TEST(SandboxWorkTree, AWorkTreeThatCannotBeClearedStopsTheBuild) {
  TempDir temp;
  const fs::path work = temp.path() / "_work";
  put(temp.path() / "dump" / "Configuration.xml", "config");
  put(work / "stale" / "Old.xml", "stale overlay file");
  // Windows refuses to delete an open file; elsewhere a directory without
  // write permission keeps its entries (except for the superuser).
  std::ifstream held(work / "stale" / "Old.xml");
  // Read and execute are kept so that the directory can still be entered and listed; only removing
  // its entries is blocked.
  if (!kWindowsHost) fs::permissions(work / "stale", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string error = error_of([&] { materialise(temp.path() / "dump", temp.path() / "overlay", work); });
  std::error_code ignored;
  // The permissions are restored before any check or skip can end the test, so that the tree can
  // be deleted afterwards. On success of the build the directory is gone, hence the ignored error.
  fs::permissions(work / "stale", fs::perms::owner_all, ignored);
  // The superuser is not bound by the missing write permission, so the clearing succeeds and the
  // failure cannot be produced.
  if (error == "(no error)") GTEST_SKIP() << "this user can clear any directory";
  EXPECT_TRUE(error.starts_with("cannot clear the work tree " + path_to_utf8(work))) << error;
  EXPECT_EQ(read_file(work / "stale" / "Old.xml"), "stale overlay file");
}

}  // namespace
}  // namespace tavrin::sandbox
