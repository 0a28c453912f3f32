#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/file_lock.h"
#include "core/owner_only.h"
#include "windows_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using proc::testing::read_file;
using proc::testing::TempDir;
using proc::testing::test_bin_dir;

// The variable that turns the child test below into a writer killed at the hook.
constexpr wchar_t kKillTarget[] = L"TAVRIN_ATOMIC_KILL_TARGET";
constexpr UINT kKilledCode = 9;

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::wstring user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text);
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// The file's access list in the system's own text form, "D:P(A;;FA;;;SY)...".
std::wstring access_list(const fs::path& file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return L"(unreadable)";
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                       &text, nullptr);
  std::wstring result = text ? text : L"(none)";
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

bool set_access_list(const fs::path& file, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  const BOOL done = SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return done != 0;
}

// Whether the file system keeps an access list as set: Windows does, wine
// (8.0 here) only derives one from the Unix mode bits.
bool keeps_access_lists(const fs::path& dir) {
  const fs::path probe = dir / "probe";
  std::ofstream(probe) << "probe";
  const std::wstring list = L"D:P(A;;FA;;;" + user_sid() + L")(A;;FR;;;BU)";
  const bool kept = set_access_list(probe, list) && access_list(probe) == list;
  fs::remove(probe);
  return kept;
}

// The trustees the list grants anything to, in the order of its entries.
std::vector<std::wstring> granted(const std::wstring& list) {
  std::vector<std::wstring> trustees;
  for (std::size_t open = list.find(L'('); open != std::wstring::npos; open = list.find(L'(', open + 1)) {
    const std::size_t close = list.find(L')', open);
    const std::wstring entry = list.substr(open + 1, close - open - 1);
    if (entry.starts_with(L"A;")) trustees.push_back(entry.substr(entry.rfind(L';') + 1));
  }
  return trustees;
}

void write_plain(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(WindowsAtomicFile, ReplacesTheWholeFileAndAFailedWriteKeepsTheOld) {
  TempDir dir;
  const fs::path file = dir.path() / L"настройки.json";
  write_plain(file, "a much longer old content");
  write_file_atomically(file, std::string("new\0bytes", 9));
  EXPECT_EQ(read_file(file), std::string("new\0bytes", 9));
  EXPECT_EQ(entries(dir.path()), 1u);

  const AtomicWriteOptions throwing{.before_rename = [] { throw std::runtime_error("stop"); }};
  EXPECT_THROW(write_file_atomically(file, "other", throwing), std::runtime_error);
  EXPECT_EQ(read_file(file), std::string("new\0bytes", 9));
  EXPECT_EQ(entries(dir.path()), 1u);

  try {
    write_file_atomically(dir.path() / "missing" / "file", "x");
    FAIL() << "no error for a missing directory";
  } catch (const fs::filesystem_error& failure) {
    EXPECT_EQ(failure.code().value(), ERROR_PATH_NOT_FOUND);
  }
}

TEST(WindowsAtomicFile, OwnerOnlyGrantsTheOwnerSystemAndAdministratorsAlone) {
  TempDir dir;
  const fs::path file = dir.path() / "connector.config.json";
  const std::wstring owner_only = L"D:P(A;;FA;;;" + user_sid() + L")(A;;FA;;;SY)(A;;FA;;;BA)";

  write_file_atomically(file, "{}", {.access = FileAccess::owner_only});
  EXPECT_EQ(read_file(file), "{}");
  // What wine can show too: no one else is granted anything.
  for (const auto& trustee : granted(access_list(file)))
    EXPECT_TRUE(trustee == user_sid() || trustee == L"SY" || trustee == L"BA") << access_list(file);
  if (!keeps_access_lists(dir.path())) GTEST_SKIP() << "this file system keeps no access lists";
  EXPECT_EQ(access_list(file), owner_only);

  // A rewrite of a file that others could read takes that away.
  ASSERT_TRUE(set_access_list(file, L"D:P(A;;FA;;;" + user_sid() + L")(A;;FR;;;WD)"));
  write_file_atomically(file, "{\"token\": \"t\"}", {.access = FileAccess::owner_only});
  EXPECT_EQ(access_list(file), owner_only);
  EXPECT_EQ(read_file(file), "{\"token\": \"t\"}");
}

// A log that can hold what a command printed is made with the owner-only
// list from its first moment, whatever its directory hands down.
TEST(WindowsAtomicFile, OwnerOnlyFileIsCreatedClosedToOthers) {
  TempDir dir;
  ASSERT_TRUE(set_access_list(dir.path(), L"D:(A;OICI;FA;;;" + user_sid() + L")(A;OICI;FR;;;WD)"));
  const fs::path log = dir.path() / "run_shell.log";
  create_owner_only(log);
  ASSERT_TRUE(fs::exists(log));
  for (const auto& trustee : granted(access_list(log)))
    EXPECT_TRUE(trustee == user_sid() || trustee == L"SY" || trustee == L"BA") << access_list(log);

  // An existing file is left as it is.
  write_file_atomically(log, "kept");
  create_owner_only(log);
  EXPECT_EQ(read_file(log), "kept");
}

// MoveFileEx carries the temporary file's access list over the target: the
// writer must give it the replaced file's own first.
TEST(WindowsAtomicFile, ARewriteKeepsTheReplacedFilesAccessList) {
  TempDir dir;
  const fs::path file = dir.path() / ".env";
  write_plain(file, "A='1'\n");
  const std::wstring narrowed = L"D:P(A;;FA;;;" + user_sid() + L")(A;;FR;;;BU)";
  ASSERT_TRUE(set_access_list(file, narrowed));

  write_file_atomically(file, "A='2'\n");
  EXPECT_EQ(read_file(file), "A='2'\n");
  if (!keeps_access_lists(dir.path())) GTEST_SKIP() << "this file system keeps no access lists";
  EXPECT_EQ(access_list(file), narrowed);
}

// Run only as the child of the test below, which names the file to write.
TEST(WindowsAtomicFile, ChildKilledAtTheHook) {
  wchar_t target[MAX_PATH];
  if (GetEnvironmentVariableW(kKillTarget, target, MAX_PATH) == 0) GTEST_SKIP() << "runs as a child only";
  const AtomicWriteOptions killed{.before_rename = [] { TerminateProcess(GetCurrentProcess(), kKilledCode); }};
  write_file_atomically(fs::path(target), std::string(4 << 20, 'n'), killed);
  FAIL() << "the hook did not end the process";
}

TEST(WindowsAtomicFile, AWriterKilledBeforeTheRenameLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "secrets.enc";
  const std::string old_content(100000, 'o');
  write_plain(file, old_content);

  ASSERT_TRUE(SetEnvironmentVariableW(kKillTarget, file.c_str()));
  std::wstring command = L"\"" + (test_bin_dir() / L"windows_tests.exe").native() +
                         L"\" --gtest_filter=WindowsAtomicFile.ChildKilledAtTheHook";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableW(kKillTarget, nullptr);
  ASSERT_TRUE(started);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_EQ(code, kKilledCode) << "the child was not killed at the hook";

  EXPECT_EQ(read_file(file), old_content);
  write_file_atomically(file, "next");
  EXPECT_EQ(read_file(file), "next");
}

TEST(WindowsFileLock, ASecondHolderWaitsForTheFirst) {
  TempDir dir;
  const fs::path lock_file = dir.path() / "secrets.enc.lock";
  auto first = std::make_unique<FileLock>(lock_file);
  std::atomic<bool> second_held{false};
  std::thread second([&] {
    const FileLock lock(lock_file);
    second_held = true;
  });
  Sleep(200);
  EXPECT_FALSE(second_held.load()) << "both held the lock at once";
  first.reset();
  second.join();
  EXPECT_TRUE(second_held.load());
}

}  // namespace
}  // namespace tavrin
