// Prints its own raw command line (GetCommandLineW) in UTF-8 on standard
// output and exits 0: it stands in for a program that parses its command
// line itself, as the 1C platform does.
#include <windows.h>

#include <string>

int main() {
  const std::wstring line = GetCommandLineW();
  const int size = static_cast<int>(line.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, line.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), size, text.data(), length, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return 0;
}
