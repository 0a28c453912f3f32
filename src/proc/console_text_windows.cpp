// Console text on Windows: after UTF-8 come the code pages this host's
// consoles actually use (console output, OEM, ANSI), then 866 and 1251 for
// files made on a Russian host. Code pages are decoded by the system itself.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "proc/console_text.h"
#include "proc/process_detail.h"
#include "proc/wide_windows.h"

namespace tavrin::proc {
namespace {

constexpr UINT kUtf8CodePage = 65001;

std::string code_page_name(UINT code_page) {
  if (code_page == kUtf8CodePage) return "utf-8";
  return "cp" + std::to_string(code_page);
}

// "cp866" -> 866; nothing for a name that is not a numbered code page.
std::optional<UINT> code_page_number(std::string_view name) {
  if (name.size() > 2 && (name[0] == 'c' || name[0] == 'C') && (name[1] == 'p' || name[1] == 'P'))
    name.remove_prefix(2);
  UINT number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size() || number == 0) return std::nullopt;
  return number;
}

bool is_utf8_name(std::string_view name) {
  return name == "utf-8" || name == "utf8" || name == "UTF-8" || code_page_number(name) == kUtf8CodePage;
}

// Windows decodes a byte its code page leaves undefined (0x98 in 1251) to the
// C1 control of the same number instead of failing; no console text holds a
// C1 control, so one in the result means the bytes were not in this code page.
bool has_c1_control(std::wstring_view text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0x80 && c <= 0x9F; });
}

}  // namespace

std::vector<std::string> candidates() {
  std::vector<std::string> names{"utf-8"};
  const auto add = [&names](std::string name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  // A call that fails answers 0 (no console attached, for one): skipped.
  for (const UINT code_page : {GetConsoleOutputCP(), GetOEMCP(), GetACP()})
    if (code_page != 0) add(code_page_name(code_page));
  add("cp866");
  add("cp1251");
  return names;
}

std::optional<std::string> decode_strict(std::string_view bytes, const std::string& encoding) {
  if (is_utf8_name(encoding)) return detail::decode_utf8_strict(bytes);
  const auto code_page = code_page_number(encoding);
  if (!code_page) return std::nullopt;
  if (bytes.empty()) return std::string();
  const auto size = static_cast<int>(bytes.size());
  const int length =
      MultiByteToWideChar(*code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(*code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                          length) != length)
    return std::nullopt;
  if (has_c1_control(wide)) return std::nullopt;
  return win::narrow(wide);
}

}  // namespace tavrin::proc
