#include "mcp/line_reader.h"

namespace tavrin::mcp {

LineRead read_bounded_line(std::streambuf& in, std::string& line, std::size_t limit) {
  using traits = std::streambuf::traits_type;
  line.clear();
  bool any = false;
  bool too_long = false;
  for (;;) {
    const auto c = in.sbumpc();
    if (traits::eq_int_type(c, traits::eof())) break;
    any = true;
    const char byte = traits::to_char_type(c);
    if (byte == '\n') break;
    if (too_long) continue;
    if (line.size() >= limit) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
      continue;
    }
    line.push_back(byte);
  }
  if (!any) return LineRead::end;
  return too_long ? LineRead::too_long : LineRead::line;
}

}  // namespace tavrin::mcp
