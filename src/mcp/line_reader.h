// Lines of a byte stream under a bound that holds while reading: a line
// longer than the bound is never held whole, only skipped to its end.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace tavrin::mcp {

enum class LineRead {
  line,      // `line` holds the next line, without its line feed
  too_long,  // the next line was longer than the bound and was skipped
  end,       // the stream ended before any byte of another line
};

// Reads the next line from `in` into `line`, holding at most `limit` bytes
// of it. A last line without a line feed still counts.
LineRead read_bounded_line(std::streambuf& in, std::string& line, std::size_t limit);

}  // namespace tavrin::mcp
