/*
 * Exercises the functions that read, edit and redact the connector's JSON config, all of which
 * take the file path and share no state but that file. Tests typically put a file in place, run
 * one or more edits, then compare either the exact bytes or the compact dump of load(). Exact
 * bytes show the two-space layout and whether a rewrite happened at all, while the dump shows
 * content and key order. Failures are expected as ValueError with the file unchanged.
 */
#include "stack/connector_config.h"

#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/paths.h"
#include "posix_modes.h"
#include "temp_dir.h"

namespace tavrin::stack::connector_config {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::mode_of;
using test_support::read_file;
using test_support::ScopedUmask;
using test_support::TempDir;
using test_support::write_file;

class ConnectorConfigTest : public ::testing::Test {
 protected:
  // Declared before file_, whose initializer uses its path; members are initialized in declaration
  // order. The etc directory is not made here, so the first write has to create it.
  TempDir dir_{"tavrin-connector"};
  fs::path file_ = dir_.path() / "etc" / "connector.config.json";
};

TEST_F(ConnectorConfigTest, UpsertCreatesTheFileAndTellsAddedFromUpdated) {
  const Json first = upsert_server(file_, "tundrik-onec", "http://127.0.0.1:8766", "tundrik");
  EXPECT_EQ(first.dump(), R"({"action":"added","name":"tundrik-onec","address":"http://127.0.0.1:8766"})");
  EXPECT_EQ(read_file(file_),
            "{\n"
            "  \"servers\": {\n"
            "    \"tundrik-onec\": \"http://127.0.0.1:8766\"\n"
            "  },\n"
            "  \"project\": \"tundrik\"\n"
            "}");

  // The project argument is left out this time, and the stored "tundrik" must survive. The
  // existing name makes the action "updated" and its address is replaced in place.
  const Json second = upsert_server(file_, "tundrik-onec", "http://192.168.137.5:8776");
  EXPECT_EQ(second.dump(), R"({"action":"updated","name":"tundrik-onec","address":"http://192.168.137.5:8776"})");
  EXPECT_EQ(load(file_).dump(), R"({"servers":{"tundrik-onec":"http://192.168.137.5:8776"},"project":"tundrik"})");
  // Counts the directory's entries: after two writes, the config itself must be the only one.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
}

TEST_F(ConnectorConfigTest, KeepsKeyOrderAndNonAsciiAndDropsTheByteOrderMark) {
  write_file(file_, "\xEF\xBB\xBF{\"token\": \"t0k\", \"note\": \"Склад\", \"relay_url\": \"wss://relay.example/tunnel\"}");
  upsert_server(file_, "syntax", "http://127.0.0.1:8770");
  EXPECT_EQ(read_file(file_),
            "{\n"
            "  \"token\": \"t0k\",\n"
            "  \"note\": \"Склад\",\n"
            "  \"relay_url\": \"wss://relay.example/tunnel\",\n"
            "  \"servers\": {\n"
            "    \"syntax\": \"http://127.0.0.1:8770\"\n"
            "  }\n"
            "}");
}

TEST_F(ConnectorConfigTest, DropAliasesRemovesOnlyOtherNamesOfTheSameServer) {
  write_file(file_, R"({"servers":{"onec":"a","tundrik-onec":"b","syntax":"c","old-onec":"d","tundrik-syntax":"e","onecx":"f"}})");
  // A name goes when it equals "onec" or ends in "-onec", unless it is the one to keep. So "onec"
  // and "old-onec" are dropped, while "onecx" has no such ending and "tundrik-syntax" belongs to
  // another server. The removed names come back in file order.
  EXPECT_EQ(drop_aliases(file_, "onec", "tundrik-onec"), (std::vector<std::string>{"onec", "old-onec"}));
  EXPECT_EQ(load(file_).at("servers").dump(), R"({"tundrik-onec":"b","syntax":"c","tundrik-syntax":"e","onecx":"f"})");

  // Nothing left to remove: the file is not rewritten (it stays in its compact form).
  write_file(file_, R"({"servers":{"tundrik-onec":"b"}})");
  // A rewrite would have produced the indented layout, so the unchanged compact text proves that
  // no write took place.
  EXPECT_TRUE(drop_aliases(file_, "onec", "tundrik-onec").empty());
  EXPECT_EQ(read_file(file_), R"({"servers":{"tundrik-onec":"b"}})");
}

TEST_F(ConnectorConfigTest, RemoveServerWritesOnlyWhenTheNameWasThere) {
  // A missing file counts as one without the name: the result is false and no file is created as a
  // side effect.
  EXPECT_FALSE(remove_server(file_, "onec"));
  EXPECT_FALSE(fs::exists(file_));

  write_file(file_, R"({"servers":{"onec":"a","syntax":"c"}})");
  EXPECT_TRUE(remove_server(file_, "onec"));
  EXPECT_EQ(read_file(file_), "{\n  \"servers\": {\n    \"syntax\": \"c\"\n  }\n}");
  EXPECT_FALSE(remove_server(file_, "onec"));
}

TEST_F(ConnectorConfigTest, SetRelaySetsOnlyWhatIsGivenAndAlwaysWrites) {
  // Even with nothing to set, a file with an empty servers object is written.
  set_relay(file_, std::nullopt, std::nullopt);
  EXPECT_EQ(read_file(file_), "{\n  \"servers\": {}\n}");

  set_relay(file_, "wss://relay.example/tunnel", "first");
  // Only the token is given, so the relay address from the call before stays.
  set_relay(file_, std::nullopt, "second");
  EXPECT_EQ(load(file_).dump(), R"({"servers":{},"relay_url":"wss://relay.example/tunnel","token":"second"})");

  write_file(file_, R"({"relay_url":"wss://r/tunnel","token":"t","servers":{}})");
  // Empty strings count as not given and do not erase stored values. The file is still rewritten,
  // which shows in the change from compact to indented layout.
  set_relay(file_, "", "");
  EXPECT_EQ(read_file(file_), "{\n  \"relay_url\": \"wss://r/tunnel\",\n  \"token\": \"t\",\n  \"servers\": {}\n}");
}

// The file holds the relay token: readable by its owner only from the first
// write on, and a rewrite never widens what the operator narrowed.
TEST_F(ConnectorConfigTest, TheFileIsOwnerOnlyFreshAndAfterEveryRewrite) {
  // Under this umask an ordinary new file would come out as 0644, so a result of 0600 must come
  // from the writing code itself.
  const ScopedUmask usual(022);
  set_relay(file_, "wss://relay.example/tunnel", "t0k");
  EXPECT_EQ(mode_of(file_), 0600u) << std::oct << mode_of(file_);
  upsert_server(file_, "tundrik-onec", "http://127.0.0.1:8766");
  EXPECT_EQ(mode_of(file_), 0600u) << std::oct << mode_of(file_);

  // One left readable by everyone (as earlier versions wrote it) is narrowed;
  // one the operator made read-only stays read-only.
  for (const auto& [before, after] : {std::pair<mode_t, mode_t>{0644, 0600}, {0400, 0400}}) {
    ASSERT_EQ(::chmod(file_.c_str(), before), 0);
    // Each pass makes two real rewrites: the name is present from the step before, so the removal
    // writes, and the upsert then puts it back for the next pass.
    remove_server(file_, "tundrik-onec");
    upsert_server(file_, "tundrik-onec", "http://127.0.0.1:8766");
    EXPECT_EQ(mode_of(file_), after) << std::oct << before << " became " << mode_of(file_);
  }
}

TEST_F(ConnectorConfigTest, RedactedShowsThatATokenIsSetButNeverTheToken) {
  write_file(file_, R"({"project":"tundrik","token":"s3cret-token","relay_url":"wss://r/tunnel","servers":{"tundrik-onec":"http://127.0.0.1:8766"}})");
  // The view is built from relay_url, servers and token only, so "project" does not appear, and
  // the order is the view's own, not the file's.
  const Json view = redacted(file_);
  EXPECT_EQ(view.dump(),
            R"({"relay_url":"wss://r/tunnel","servers":{"tundrik-onec":"http://127.0.0.1:8766"},"token":"***set***"})");

  // A token that is absent, empty or null counts as unset, and the view then has no token key at
  // all instead of an empty one.
  for (const char* stored : {R"({"servers":{}})", R"({"token":"","servers":{}})", R"({"token":null})"}) {
    write_file(file_, stored);
    EXPECT_EQ(redacted(file_).dump(), R"({"relay_url":"","servers":{}})") << stored;
  }
  EXPECT_EQ(redacted(dir_.path() / "missing.json").dump(), R"({"relay_url":"","servers":{}})");
}

TEST_F(ConnectorConfigTest, ABrokenFileFailsEveryOperationAndIsLeftAlone) {
  write_file(file_, "{\"servers\": {");
  EXPECT_THROW(upsert_server(file_, "onec", "http://127.0.0.1:8766"), ValueError);
  EXPECT_EQ(read_file(file_), "{\"servers\": {");
  // The parser would quote the token it stopped at.
  write_file(file_, "{\"token\": tok-SECRET-1}");
  // EXPECT_THROW cannot check the message, and here the whole text matters: it may name the file
  // and position but not the content. Byte 12 is the "o" of "tok", counting from one, where the
  // parser expected the "r" of "true".
  try {
    (void)load(file_);
    ADD_FAILURE() << "a broken file loaded";
  } catch (const ValueError& failure) {
    EXPECT_EQ(std::string(failure.what()), path_to_utf8(file_) + " is not valid JSON (at byte 12): fix or remove it");
  }

  // Valid JSON the parser cannot hold: it threw past every handler and
  // ended the process.
  write_file(file_, "{\"port\": 1e400}");
  // 1e400 exceeds the largest double, about 1.8e308. The JSON library reports that as
  // out_of_range, not parse_error, so catching parse errors alone would let it through.
  EXPECT_THROW(upsert_server(file_, "onec", "http://127.0.0.1:8766"), ValueError);
  EXPECT_EQ(read_file(file_), "{\"port\": 1e400}");

  write_file(file_, "[]");
  // An array is valid JSON but cannot hold the keys, so the top level must be an object.
  EXPECT_THROW(set_relay(file_, "wss://r/tunnel", std::nullopt), ValueError);
  EXPECT_EQ(read_file(file_), "[]");

  // Nested past any stack: its view would have copied it level by level.
  std::string deep = "{\"servers\": {\"onec\": ";
  for (int i = 0; i < 200000; ++i) deep += '[';
  write_file(file_, deep + "]}}");
  EXPECT_THROW(redacted(file_), ValueError);
  EXPECT_THROW(upsert_server(file_, "onec", "http://127.0.0.1:8766"), ValueError);

  // A name that is not UTF-8 cannot be written as it is: refused, nothing written.
  fs::remove(file_);
  // The byte 0xFF cannot occur in UTF-8. The file was removed just before, so its absence
  // afterwards shows the refusal came ahead of any write.
  EXPECT_THROW(upsert_server(file_, "relay\xFF", "http://127.0.0.1:8772"), ValueError);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ConnectorConfigTest, ServersThatAreNoMappingReadAsEmptyAndKeepTheRest) {
  for (const char* servers : {"null", R"(["onec"])", R"("onec")", "7"}) {
    // The doubled braces are fmt escapes for single ones; the inner {} takes the servers value
    // under test.
    write_file(file_, fmt::format(R"({{"relay_url":"wss://r/tunnel","token":"t0k3n","servers":{}}})", servers));
    // The bad value is replaced by an empty object at the same position, so the order of the keys
    // holds.
    EXPECT_EQ(load(file_).dump(), R"({"relay_url":"wss://r/tunnel","token":"t0k3n","servers":{}})") << servers;
    EXPECT_EQ(redacted(file_).dump(), R"({"relay_url":"wss://r/tunnel","servers":{},"token":"***set***"})")
        << servers;
    upsert_server(file_, "onec", "http://127.0.0.1:8766");
    EXPECT_EQ(load(file_).dump(), R"({"relay_url":"wss://r/tunnel","token":"t0k3n","servers":{"onec":"http://127.0.0.1:8766"}})")
        << servers;
  }
}

}  // namespace
}  // namespace tavrin::stack::connector_config
