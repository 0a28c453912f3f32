// What the Windows tests share: the helper programs built beside the test
// executable, a private temporary directory, and looking at processes
// directly through their handles (the layer's own probes use tasklist).
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "proc/process.h"

namespace tavrin::proc::testing {

inline std::filesystem::path test_bin_dir() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

// The UTF-8 path of a helper program built beside the tests.
inline std::string helper(const char* name) {
  const auto wide = (test_bin_dir() / (std::string(name) + ".exe")).native();
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// Waits up to `ms` for the process to end; true when it is gone (or never was).
inline bool gone_within(Pid pid, DWORD ms) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool gone = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
  CloseHandle(process);
  return gone;
}

// Wine marks itself with an export of its ntdll.
inline bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline bool running(Pid pid) { return !gone_within(pid, 0); }

inline void terminate(Pid pid) {
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("tavrin-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls until the condition holds or about ten seconds pass.
template <typename Condition>
bool eventually(Condition condition) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (condition()) return true;
    Sleep(50);
  }
  return condition();
}

}  // namespace tavrin::proc::testing
