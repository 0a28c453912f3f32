/*
 * Joins the collected lines into one text and writes it in a single call, replacing the old log.
 */
#include "common/run_log.h"

#include "common/encoding.h"
#include "common/files.h"

namespace fake {

bool write_log(const std::filesystem::path& path, const std::vector<std::string>& lines, LogEncoding encoding) {
  std::string text;
  if (encoding == LogEncoding::Utf8Bom) text = "\xEF\xBB\xBF";
  const char* line_end = encoding == LogEncoding::Utf8 ? "\n" : "\r\n";
  for (const auto& line : lines) text += line + line_end;
  // Converted after joining; the line breaks are ASCII and pass through unchanged.
  if (encoding == LogEncoding::Cp1251) text = to_cp1251(text);
  return write_file(path, text);
}

}  // namespace fake
