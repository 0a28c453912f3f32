// What a background service leaves on disk: the pid file and start record
// readers, the log tail and the start record's time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "stack/service_record.h"
#include "temp_dir.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

// The content has to be an integer as a whole. Taking the leading digits of `42x` or `4 2` would
// yield the pid of some other process.
TEST(ServiceFiles, ReadPidTakesOnlyAnInteger) {
  struct Case {
    std::optional<std::string> content;
    std::optional<proc::Pid> pid;
  };
  // Blanks and line ends around the number are accepted, as in ` 4242\r\n`, but not inside it. A
  // null content means that no file is written, which reads the same as an unusable one: no pid.
  const Case cases[] = {
      {"4242", 4242},      {" 4242\r\n", 4242}, {"", std::nullopt},         {"42x", std::nullopt},
      {"4 2", std::nullopt}, {"1e3", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so the missing-file case does not find the file of the case
    // before.
    TempDir etc("tavrin-service");
    if (c.content) write_file(etc.path() / "onec.pid", *c.content);
    EXPECT_EQ(read_pid(etc.path(), "onec"), c.pid) << c.content.value_or("<missing>");
  }
}

TEST(ServiceFiles, StartRecordIsReadOnlyForItsOwnProcess) {
  // The three bytes in front are a UTF-8 byte-order mark, which must not keep the JSON from being
  // read.
  const std::string record = "\xEF\xBB\xBF{\"pid\": 4242, \"started_at\": \"2026-08-04T10:15:02+03:00\", \"log_offset\": 7}";
  struct Case {
    std::optional<std::string> content;
    std::optional<proc::Pid> asked;
    bool found;
  };
  // Without an asked pid any record is accepted; with one, the record's `pid` must equal it as a
  // number, so the text "4242" does not count. Broken JSON, an array and a missing file give an
  // empty result and no exception.
  const Case cases[] = {
      {record, std::nullopt, true},  {record, 4242, true},        {record, 4243, false},
      {"[1, 2]", std::nullopt, false}, {"{not json", std::nullopt, false}, {std::nullopt, std::nullopt, false},
      {"{\"pid\": \"4242\"}", 4242, false},
  };
  for (const auto& c : cases) {
    TempDir etc("tavrin-service");
    if (c.content) write_file(etc.path() / "rowline.start.json", *c.content);
    const auto got = read_start_record(etc.path(), "rowline", c.asked);
    // "Nothing found" is an empty object and not null, so callers can look for keys without
    // checking the type first.
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(!got.empty(), c.found) << c.content.value_or("<missing>");
    if (c.found) {
      EXPECT_EQ(got["log_offset"], 7);
    }
  }
}

TEST(ServiceLogTail, ReadsThisRunsLinesInTheEncodingTheyWereWritten) {
  struct Case {
    const char* what;
    std::string bytes;
    long long since;
    int lines;
    std::string tail;
  };
  const std::string older = "old 1\nold 2\n";
  // The first case skips the 12 bytes of `older`. In the rotated case the offset 5000 lies beyond
  // the 6 bytes of the file, so the log must have been replaced and is read from its beginning. An
  // offset equal to the size means that this run has written nothing. The encodings are tried in
  // turn: UTF-8, then 1251, then 866.
  const Case cases[] = {
      {"from the offset", older + "new 1\nnew 2\n", static_cast<long long>(older.size()), 25, "new 1\nnew 2"},
      {"the last lines", "a\nb\nc\nd\n", 0, 2, "c\nd"},
      {"rotated: shorter than the offset", "fresh\n", 5000, 25, "fresh"},
      {"an offset at the end", older, static_cast<long long>(older.size()), 25, ""},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n", 0, 25,
       "Привет"},
      {"code page 1251", "\xCF\xF0\xE8\xE2\xE5\xF2", 0, 25, "Привет"},
      // 0x98 is no character of code page 1251, so 1251 fails and 866 reads it.
      {"code page 866", "\x98\xA0\xA3 1", 0, 25, "Шаг 1"},
      {"surrounding blanks", "\n\n  line  \n\n", 0, 25, "line"},
  };
  for (const auto& c : cases) {
    TempDir logs("tavrin-service");
    write_file(logs.path() / "onec.out.log", c.bytes);
    EXPECT_EQ(log_tail(logs.path(), "onec", c.lines, c.since), c.tail) << c.what;
  }
  TempDir empty("tavrin-service");
  // A log that does not exist yet reads as empty, not as an error.
  EXPECT_EQ(log_tail(empty.path(), "onec"), "");
}

// Two limits apply together, the number of lines and the number of bytes; each is made the tighter
// one in turn.
TEST(ServiceLogTail, ReadsAtMostTheLastBytes) {
  TempDir logs("tavrin-service");
  std::string bytes;
  for (int i = 0; i < 4000; ++i) bytes += "line " + std::to_string(i) + "\n";
  write_file(logs.path() / "onec.out.log", bytes);
  // Far fewer than the 4000 lines fit into the last 16000 bytes.
  const auto tail = log_tail(logs.path(), "onec", 100000);
  EXPECT_LE(tail.size(), LOG_TAIL_BYTES);
  EXPECT_TRUE(tail.ends_with("line 3999"));
  // The default is 25 lines, 3975 to 3999. Position 0 means that the tail begins with that line.
  EXPECT_EQ(log_tail(logs.path(), "onec").find("line 3975\n"), 0u);

  // A cut through a UTF-8 character must not turn the whole tail into code page 1251.
  std::string cyrillic;
  for (int i = 0; i < 8001; ++i) cyrillic += "Я";  // 16002 bytes; the cut lands inside the second letter
  // With the line end the file has 16003 bytes, so the last 16000 begin at offset 3, the second
  // byte of the second letter. That stray byte is dropped and the text begins at offset 4, the
  // third letter.
  write_file(logs.path() / "syntax.out.log", cyrillic + "\n");
  const auto cut = log_tail(logs.path(), "syntax");
  // Compared inside EXPECT_TRUE so that a failure prints the first 12 bytes and not two texts of
  // 16000.
  EXPECT_TRUE(cut == cyrillic.substr(4)) << "begins with " << cut.substr(0, 12);
}

TEST(ServiceStartRecord, TimeIsWrittenWithItsOffsetAndReadBack) {
  // The text holds whole seconds, so a fraction left in `now` would make the comparison after
  // reading back fail.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto text = iso_local(now);
  // 19 characters of date and time and 6 of offset, as in `+03:00`; the colon at index 22 is the
  // one inside the offset.
  ASSERT_EQ(text.size(), 25u) << text;
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[22], ':');
  EXPECT_EQ(parse_iso(text), now);

  struct Case {
    const char* text;
    std::optional<std::chrono::sys_seconds> when;
  };
  const auto noon = std::chrono::sys_days(std::chrono::year(2026) / 8 / 4) + 12h;
  // The first three are one instant: 15:00 less 3 hours, 12:00 UTC, and 07:30 plus 4:30. The
  // others are refused: no offset, a day that does not exist, an offset without its colon, and
  // empty text.
  const Case cases[] = {
      {"2026-08-04T15:00:00+03:00", noon},
      {"2026-08-04T12:00:00Z", noon},
      {"2026-08-04T07:30:00-04:30", noon},
      {"2026-08-04 12:00:00", std::nullopt},
      {"2026-02-30T12:00:00+00:00", std::nullopt},
      {"2026-08-04T12:00:00+0300", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso(c.text), c.when) << c.text;
}

}  // namespace
}  // namespace tavrin::stack::service
