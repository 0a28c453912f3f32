// The credential store on Windows: the Credential Manager of the account the
// program runs under, through its Win32 API. Each secret is one generic
// credential whose target name is "<user>@<service>" (the store key's is
// "fernet-key@mcp-tavrin", listed by `cmdkey /list` as
// "LegacyGeneric:target=fernet-key@mcp-tavrin") and whose UserName is the
// user. The secret is written as its UTF-8 bytes. It persists on this machine
// only: the key belongs with the store file on this host and has no business
// roaming with a domain profile.
#include "secrets/keyring.h"

#include <windows.h>
#include <wincred.h>

#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "proc/wide_windows.h"

namespace tavrin {
namespace {

using proc::win::narrow;
using proc::win::widen;

struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredentialFree>;

std::wstring target_name(std::string_view service, std::string_view user) {
  return widen(fmt::format("{}@{}", user, service));
}

// Only the reason is logged, never a secret.
void log_failure(std::string_view what, DWORD code) {
  log::get(log::kSecrets)->debug("OS keyring {}: {}", what, windows_error_code(code).message());
}

// This program writes UTF-8, which never holds a NUL byte. A password typed
// into cmdkey or the Credential Manager's dialog is stored as UTF-16LE, and
// one of ASCII characters (as a Fernet key is) then carries NUL bytes: such a
// blob is read as UTF-16LE, so a key put there by hand is found as well.
std::string blob_text(const BYTE* blob, DWORD size) {
  const std::string_view bytes(reinterpret_cast<const char*>(blob), size);
  if (size % 2 != 0 || bytes.find('\0') == std::string_view::npos) return std::string(bytes);
  std::wstring wide(size / 2, L'\0');
  std::memcpy(wide.data(), blob, size);
  return narrow(wide);
}

}  // namespace

std::optional<std::string> keyring_get(std::string_view service, std::string_view user) {
  const std::wstring target = target_name(service, user);
  CREDENTIALW* found = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    const DWORD code = GetLastError();
    if (code != ERROR_NOT_FOUND) log_failure("lookup failed", code);
    return std::nullopt;
  }
  const CredentialPtr credential(found);
  return blob_text(credential->CredentialBlob, credential->CredentialBlobSize);
}

bool keyring_set(std::string_view service, std::string_view user, std::string_view secret) {
  std::wstring target = target_name(service, user);
  std::wstring user_name = widen(user);
  std::string blob(secret);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user_name.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) {
    log_failure("save failed", GetLastError());
    return false;
  }
  return true;
}

}  // namespace tavrin
