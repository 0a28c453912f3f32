/*
 * Checks the two ways of changing one key in a YAML settings file while leaving its other lines in
 * place. append_key adds a key only if it is absent and returns the value written or nullopt,
 * while set_key replaces the key's first line or appends one. The tests compare the file's exact
 * text, or load it again with load_settings to see that the value survived. Refused values must
 * leave the file as it was.
 */
#include "install/settings_edit.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/settings.h"
#include "temp_dir.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;

std::string edited_text(const fs::path& file) {
  // Binary mode keeps carriage returns visible to the comparisons.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SettingsEditTest : public ::testing::Test {
 protected:
  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  test_support::TempDir dir_;
  // Must stay below dir_: members are initialised in the order of declaration, and this path is
  // built from that directory.
  fs::path file_ = dir_.path() / "tavrin.yaml";
};

TEST_F(SettingsEditTest, AppendKeepsEveryLineAndAddsOnlyMissingKeys) {
  // The text has a byte-order mark and no final line end. The edit drops the mark and ends the
  // last line first; otherwise the new key would run into "port: 8765".
  write("\xEF\xBB\xBF# the operator's note\nstack_root: /srv/stack\nport: 8765");
  EXPECT_EQ(append_key(file_, "base_url", "https://releases.example"), "https://releases.example");
  EXPECT_EQ(append_key(file_, "port", "9000"), std::nullopt);
  // "port_offset" is not "port".
  EXPECT_EQ(append_key(file_, "port_offset", "10"), "10");
  EXPECT_EQ(edited_text(file_),
            "# the operator's note\nstack_root: /srv/stack\nport: 8765\nbase_url: https://releases.example\nport_offset: 10\n");
}

TEST_F(SettingsEditTest, SetReplacesTheFirstLineOfTheKeyOrAppendsIt) {
  // Line ends become plain \n on rewriting, and the second transport line stays untouched.
  write("# comment\r\ntransport: sse\r\nproject: old\r\ntransport: stdio\r\n");
  set_key(file_, "transport", "streamable-http");
  set_key(file_, "relay_name", "tavrin");
  EXPECT_EQ(edited_text(file_), "# comment\ntransport: streamable-http\nproject: old\ntransport: stdio\nrelay_name: tavrin\n");
  // Neither the file nor its etc directory exists yet; set_key creates both.
  set_key(dir_.path() / "etc" / "new.yaml", "project", "tundrik");
  EXPECT_EQ(edited_text(dir_.path() / "etc" / "new.yaml"), "project: tundrik\n");
}

TEST_F(SettingsEditTest, ALineBreakInAValueIsRefusedAndNothingWritten) {
  write("project: a\n");
  EXPECT_THROW(set_key(file_, "project", "b\nsecret_backend: file"), ValueError);
  EXPECT_THROW(append_key(file_, "base_url", "x\r\ny: z"), ValueError);
  EXPECT_EQ(edited_text(file_), "project: a\n");
}

// A value the writer takes reads back as that very text, however YAML would
// read it written plain: a release host's address comes from an agent.
TEST_F(SettingsEditTest, AWrittenValueReadsBackAsGiven) {
  // The explicit length keeps the final NUL, which a plain literal would lose.
  const std::string values[] = {"~", "null", "", " padded ", "[a, b]", "{x", "a: b", "x #comment", "#x", "'q'",
                                "\"", "back\\slash", "tab\there", "- item", "@at", "*alias", "&anchor", "!tag x",
                                "% directive", "line\xE2\x80\xA8separator", "C:\\Python\\python.exe", "plain text",
                                "del\x7F~", std::string("nul\0", 4)};
  for (const auto& value : values) {
    // load_settings fails without a stack_root, so each round starts from a file that has one.
    write("stack_root: /srv/stack\n");
    set_key(file_, "python_path", value);
    append_key(file_, "relay_name", value);
    const auto settings = load_settings(file_, {});
    EXPECT_EQ(settings.python_path, value) << edited_text(file_);
    EXPECT_EQ(settings.relay_name, value) << edited_text(file_);
  }
  // A value that needs no quoting is written without it.
  set_key(file_, "python_path", "plain text");
  EXPECT_NE(edited_text(file_).find("python_path: plain text\n"), std::string::npos);
}

TEST_F(SettingsEditTest, AValueThatIsNotUtf8IsRefusedAndNothingWritten) {
  write("project: a\n");
  EXPECT_THROW(set_key(file_, "base_url", "https://h/\xFF"), ValueError);
  // 0xC3 opens a two-byte character whose second byte is absent.
  EXPECT_THROW(append_key(file_, "base_url", "\xC3"), ValueError);
  EXPECT_EQ(edited_text(file_), "project: a\n");
}

}  // namespace
}  // namespace tavrin::install
