#include "mcp/line_reader.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::mcp {
namespace {

TEST(LineReader, LinesWithinTheBoundComeWholeLongerOnesAreSkippedToTheirEnd) {
  std::stringbuf in("short\n" + std::string(100, 'x') + "\n\nexactly10!\nlast without end");
  std::string line;
  std::vector<std::pair<LineRead, std::string>> got;
  for (LineRead read; (read = read_bounded_line(in, line, 10)) != LineRead::end;) got.emplace_back(read, line);
  const std::vector<std::pair<LineRead, std::string>> expected = {
      {LineRead::line, "short"},      {LineRead::too_long, ""},
      {LineRead::line, ""},           {LineRead::line, "exactly10!"},
      {LineRead::too_long, ""},
  };
  EXPECT_EQ(got, expected);
}

TEST(LineReader, TheEndBeforeAnyByteIsTheEnd) {
  std::stringbuf empty("");
  std::string line = "left over";
  EXPECT_EQ(read_bounded_line(empty, line, 10), LineRead::end);
  std::stringbuf one("a");
  EXPECT_EQ(read_bounded_line(one, line, 10), LineRead::line);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(read_bounded_line(one, line, 10), LineRead::end);
}

}  // namespace
}  // namespace tavrin::mcp
