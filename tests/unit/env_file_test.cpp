#include "stack/env_file.h"

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/paths.h"
#include "posix_modes.h"
#include "temp_dir.h"

namespace tavrin::stack::env_file {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;
using test_support::mode_of;
using test_support::read_file;
using test_support::ScopedUmask;
using test_support::TempDir;
using test_support::write_file;

class EnvFileTest : public ::testing::Test {
 protected:
  TempDir dir_{"tavrin-env"};
  fs::path file_ = dir_.path() / "onec" / ".env";
};

TEST_F(EnvFileTest, ReadTrimsSkipsCommentsAndUnquotesOnePair) {
  write_file(file_,
             "\xEF\xBB\xBF"
             "A = 'x y'\r\n"
             "# B=commented\r\n"
             "   # C=indented comment\n"
             "no equals sign\n"
             "\n"
             "D=\"C:\\new\\table\"\r"
             "E='\n"
             "F='a\"\n"
             "G = a=b \n"
             "H=''\n"
             "I=1\n"
             "I=2\n"
             "J=\n");
  EXPECT_EQ(read(file_), (Values{{"A", "x y"}, {"D", "C:\\new\\table"}, {"E", "'"}, {"F", "'a\""}, {"G", "a=b"},
                                 {"H", ""}, {"I", "2"}, {"J", ""}}));
  EXPECT_TRUE(read(dir_.path() / "missing" / ".env").empty());
}

TEST_F(EnvFileTest, UpsertReplacesTheFirstSettingLineDropsLaterOnesAndKeepsTheRest) {
  write_file(file_,
             "\xEF\xBB\xBF# staged model\r\n"
             "# MCP_EMBEDDING_MODEL=commented\r\n"
             "OTHER=1\r\n"
             " MCP_EMBEDDING_MODEL = \"C:\\old\"\r\n"
             "MCP_EMBEDDING_MODEL=later\r\n");
  const auto result = upsert(file_, "MCP_EMBEDDING_MODEL", "C:\\stack\\models\\e5-large");
  EXPECT_EQ(result.dump(), nlohmann::ordered_json({{"action", "updated"},
                                                   {"key", "MCP_EMBEDDING_MODEL"},
                                                   {"file", path_to_utf8(file_)}})
                               .dump());
  EXPECT_EQ(read_file(file_),
            "# staged model\n"
            "# MCP_EMBEDDING_MODEL=commented\n"
            "OTHER=1\n"
            "MCP_EMBEDDING_MODEL='C:\\stack\\models\\e5-large'\n");
  // The value written is the one in force: no later line overrides it.
  EXPECT_EQ(read(file_).at("MCP_EMBEDDING_MODEL"), "C:\\stack\\models\\e5-large");

  // Behind the file's mark, a second one is part of the first key: it stays so.
  const std::string marked_key = "\xEF\xBB\xBF" "A";
  write_file(file_, "\xEF\xBB\xBF" + marked_key + "=1\n");
  upsert(file_, "B", "2");
  EXPECT_EQ(read(file_), (Values{{marked_key, "1"}, {"B", "2"}}));
}

TEST_F(EnvFileTest, UpsertIntoAMissingFileWritesOneLineThatReadsBackLiterally) {
  const std::string model = "C:\\stack\\models\\e5-large\\new tab";
  fs::create_directories(file_.parent_path());
  EXPECT_EQ(upsert(file_, "MCP_EMBEDDING_MODEL", model).at("action"), "added");
  EXPECT_EQ(read_file(file_), "MCP_EMBEDDING_MODEL='C:\\stack\\models\\e5-large\\new tab'\n");
  EXPECT_EQ(read(file_).at("MCP_EMBEDDING_MODEL"), model);

  EXPECT_EQ(upsert(file_, "SECOND", "").at("action"), "added");
  EXPECT_EQ(read_file(file_), "MCP_EMBEDDING_MODEL='C:\\stack\\models\\e5-large\\new tab'\nSECOND=''\n");
}

// A server's .env may hold what its owner wants kept from others: a rewrite
// keeps the mode the file had, and a new file gets the usual one.
TEST_F(EnvFileTest, UpsertKeepsTheFilesModeAndGivesANewOneTheUsualMode) {
  const ScopedUmask usual(022);
  fs::create_directories(file_.parent_path());
  upsert(file_, "A", "1");
  EXPECT_EQ(mode_of(file_), 0644u) << std::oct << mode_of(file_);
  for (const mode_t mode : {0640, 0600}) {
    ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
    upsert(file_, "B", std::to_string(mode));
    EXPECT_EQ(mode_of(file_), mode) << std::oct << mode_of(file_);
  }
  EXPECT_EQ(read(file_), (Values{{"A", "1"}, {"B", "384"}}));
}

// Everything under servers/ counts as an installed server, so setting a key
// must not bring a server directory into being.
TEST_F(EnvFileTest, UpsertIntoAMissingServerDirectoryFailsAndCreatesNothing) {
  EXPECT_THROW(upsert(file_, "MCP_EMBEDDING_MODEL", "x"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(file_.parent_path()));
}

TEST_F(EnvFileTest, UpsertRefusesAValueThatWouldBreakOutOfItsLine) {
  write_file(file_, "KEEP=1\r\n");
  for (const std::string value : {"a\nINJECTED=1", "a\rb", "it's", "'"}) {
    try {
      upsert(file_, "MCP_EMBEDDING_MODEL", value);
      ADD_FAILURE() << "no error for a value with " << value.size() << " bytes";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot write 'MCP_EMBEDDING_MODEL' to '" + path_to_utf8(file_) +
                    "': the value holds a line break or a single quote, which the .env format cannot carry");
    }
  }
  EXPECT_EQ(read_file(file_), "KEEP=1\r\n");
}

TEST_F(EnvFileTest, UpsertRefusesAKeyThatIsNoKey) {
  // A byte-order mark as the key of the file's first line would be dropped
  // on reading.
  for (const std::string key : {"", "A=B", "A B", "A\tB", "A\nB", "#A", " A", "\xEF\xBB\xBF", "1A", "A-B"}) {
    try {
      upsert(file_, key, "value");
      ADD_FAILURE() << "no error for key '" << key << "'";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write to '" + path_to_utf8(file_) + "': the key '" + key +
                                           "' is no variable name (letters, digits and '_', not starting "
                                           "with a digit)");
    }
  }
  EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
}  // namespace tavrin::stack::env_file
