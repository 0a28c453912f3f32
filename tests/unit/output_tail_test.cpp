#include "proc/output_tail.h"

#include <gtest/gtest.h>

#include <string>

#include "proc/process_detail.h"

namespace tavrin::proc {
namespace {

std::string repeated_text(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Letters of several widths, so chunk and cut boundaries land inside characters.
std::string mixed_text(std::size_t characters) {
  const std::string_view pieces[] = {"a", "я", "€", "\xf0\x9f\x99\x82", " ", "\n", "7"};
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) text += pieces[(i * 5 + i / 7) % std::size(pieces)];
  return text;
}

OutputTail fed(std::string_view stream, std::size_t chunk) {
  OutputTail tail;
  for (std::size_t at = 0; at < stream.size(); at += chunk) tail.append(stream.substr(at, chunk));
  return tail;
}

// What the run record shows must not depend on how much of the stream was kept.
TEST(OutputTailTest, TheRecordShowsTheSameAsFromTheWholeStreams) {
  struct Case {
    const char* name;
    std::string out;
    std::string err;
  };
  const std::string blanks = repeated_text(" \n\t", 400'000);
  const Case cases[] = {
      {"short streams", "hello\n", "world\n"},
      {"long mixed output", mixed_text(200'000), "done\n"},
      {"long mixed error", "start\n", mixed_text(150'000)},
      {"4-byte characters", repeated_text("\xf0\x9f\x99\x82", 60'000), ""},
      {"blanks after the output, then an error", "result " + mixed_text(20'000) + blanks, "tail"},
      {"blanks after the output, blank error", mixed_text(20'000) + "END" + blanks, blanks},
      {"only blanks", blanks, blanks},
      {"output, then an error that starts with blanks", "x", blanks + "y"},
      {"blank output, then an error that starts with blanks", blanks, blanks + "y"},
      {"code page 1251", repeated_text("\xcf\xf0\xe8\xe2\xe5\xf2 ", 50'000), ""},
      {"blank runs inside the text", repeated_text(mixed_text(3'000) + repeated_text(" ", 40'000), 5) + "x", ""},
  };
  for (const auto& c : cases) {
    const auto expected = detail::run_output(c.out, c.err);
    for (const std::size_t chunk : {1ul, 7ul, 4093ul, 65536ul}) {
      if (chunk == 1 && c.out.size() + c.err.size() > 3'000'000) continue;
      const auto out = fed(c.out, chunk);
      const auto err = fed(c.err, chunk);
      EXPECT_EQ(detail::run_output(out, err), expected) << c.name << ", chunks of " << chunk;
      EXPECT_LE(out.bytes().size(), 4 * kRunTailBytes) << c.name;
    }
  }
}

TEST(OutputTailTest, KeepsEverythingOfAShortStreamAndSaysWhenItCut) {
  OutputTail tail;
  tail.append("  first\n");
  tail.append("second  \n\n");
  EXPECT_EQ(tail.bytes(), "  first\nsecond  \n\n");
  EXPECT_FALSE(tail.cut());

  tail.append(repeated_text("x", 3 * kRunTailBytes));
  EXPECT_TRUE(tail.cut());
  EXPECT_EQ(tail.bytes(), repeated_text("x", kRunTailBytes));
}

TEST(OutputTailTest, ACutInsideAUtf8SequenceDropsItsRemainder) {
  // "я" is D1 8F: a cut that keeps an odd number of bytes starts at 8F.
  OutputTail tail(5);
  tail.append("яяяяяя");
  EXPECT_TRUE(tail.cut());
  EXPECT_EQ(tail.bytes(), "яя");
}

}  // namespace
}  // namespace tavrin::proc
