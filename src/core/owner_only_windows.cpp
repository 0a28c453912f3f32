#include "core/owner_only.h"

#include <sddl.h>

#include <string>

#include "core/access_list_windows.h"
#include "core/errors.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_to_read_user(DWORD error) {
  throw_file_error("cannot read the process's user", fs::path(), windows_error_code(error));
}

}  // namespace

LocalMemory owner_only_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail_to_read_user(GetLastError());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
  const BOOL got = GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) fail_to_read_user(error);

  wchar_t* user_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &user_text))
    fail_to_read_user(GetLastError());
  const LocalMemory user_holder(user_text);
  const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(user_text) + L")(A;;FA;;;SY)(A;;FA;;;BA)";

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    throw_file_error("cannot build an owner-only access list", fs::path(), windows_error_code(GetLastError()));
  return LocalMemory(descriptor);
}

// Made with its own access list at creation, so there is no moment in which
// the inherited one lets another user open it.
void create_owner_only(const fs::path& file) {
  LocalMemory descriptor;
  try {
    descriptor = owner_only_descriptor();
  } catch (const std::exception&) {
    return;  // the caller's own open reports what is wrong
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace tavrin
