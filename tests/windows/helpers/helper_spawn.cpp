// Starts a child program and then either waits for ever or exits at once;
// the shell-like leader of a process tree in the tests.
//   helper_spawn wait|exit <program> [arguments...]
// Prints the child's process id on its standard output first.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    if (!line.empty()) line += L' ';
    line += L'"';
    line += argv[i];
    line += L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return 3;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  std::printf("%lu\n", info.dwProcessId);
  std::fflush(stdout);
  if (std::wstring(argv[1]) == L"wait") Sleep(INFINITE);
  return 0;
}
