// Writes what the run tests need to see, byte for byte (no text-mode line
// ending translation):
//   helper_output print <stdout hex> <stderr hex> <exit code>
//   helper_output flood <bytes>     that many bytes on stdout, then "END\n"
//   helper_output args              each argument on its own line, in UTF-8
//   helper_output cwd               the working directory, in UTF-8
//   helper_output env <name>        the variable's value, in UTF-8
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void write(DWORD stream, const std::string& bytes) {
  const HANDLE handle = GetStdHandle(stream);
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
    if (!WriteFile(handle, bytes.data() + at, chunk, &written, nullptr)) std::exit(4);
    at += written;
  }
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string from_hex(const std::wstring& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"print" && argc == 5) {
    write(STD_OUTPUT_HANDLE, from_hex(argv[2]));
    write(STD_ERROR_HANDLE, from_hex(argv[3]));
    return std::wcstol(argv[4], nullptr, 10);
  }
  if (mode == L"flood" && argc == 3) {
    const std::string block(1 << 20, 'x');
    for (auto left = std::wcstoull(argv[2], nullptr, 10); left > 0;) {
      const auto size = std::min<unsigned long long>(left, block.size());
      write(STD_OUTPUT_HANDLE, block.substr(0, size));
      left -= size;
    }
    write(STD_OUTPUT_HANDLE, "END\n");
    return 0;
  }
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) write(STD_OUTPUT_HANDLE, utf8(argv[i]) + "\n");
    return 0;
  }
  if (mode == L"cwd") {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
    write(STD_OUTPUT_HANDLE, utf8(std::wstring(buffer, length)) + "\n");
    return 0;
  }
  if (mode == L"env" && argc == 3) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(argv[2], buffer, 4096);
    write(STD_OUTPUT_HANDLE, utf8(std::wstring(buffer, length)) + "\n");
    return 0;
  }
  return 2;
}
