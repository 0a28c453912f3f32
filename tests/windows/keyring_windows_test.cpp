#include <windows.h>
#include <wincred.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "proc/wide_windows.h"
#include "secrets/keyring.h"

namespace tavrin {
namespace {

using proc::win::widen;

// A service of the test's own, so a run on a real host never touches the
// store key under "mcp-tavrin"; its entries are deleted at the end.
class WindowsKeyring : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* user : {"fernet-key", "other-user"})
      CredDeleteW(widen(std::string(user) + "@" + service_).c_str(), CRED_TYPE_GENERIC, 0);
  }

  const std::string service_ = "tavrin-test-" + std::to_string(std::random_device{}());
};

TEST_F(WindowsKeyring, SavedSecretsComeBackUnchanged) {
  const std::string cases[] = {
      "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmE=",
      "пароль администратора кластера",
      "ключ with ASCII, = signs and emoji \xF0\x9F\x94\x91",
  };
  for (const auto& secret : cases) {
    ASSERT_TRUE(keyring_set(service_, "fernet-key", secret)) << secret;
    EXPECT_EQ(keyring_get(service_, "fernet-key"), secret);
  }
}

TEST_F(WindowsKeyring, MissingEntriesGiveNothing) {
  EXPECT_EQ(keyring_get(service_, "fernet-key"), std::nullopt);
  ASSERT_TRUE(keyring_set(service_, "other-user", "secret"));
  EXPECT_EQ(keyring_get(service_, "fernet-key"), std::nullopt);
  EXPECT_EQ(keyring_get(service_ + "-elsewhere", "other-user"), std::nullopt);
  EXPECT_EQ(keyring_get(service_, "other-user"), "secret");
}

// What an operator sees in the Credential Manager and what cmdkey addresses:
// one generic credential "<user>@<service>", kept on this machine, holding the
// secret's UTF-8 bytes.
TEST_F(WindowsKeyring, EntryIsAGenericCredentialNamedUserAtService) {
  ASSERT_TRUE(keyring_set(service_, "fernet-key", "ключ"));
  CREDENTIALW* credential = nullptr;
  ASSERT_TRUE(CredReadW(widen("fernet-key@" + service_).c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(std::wstring(credential->UserName), L"fernet-key");
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
            "ключ");
  CredFree(credential);
}

// cmdkey and the Credential Manager's dialog store a typed password as UTF-16LE.
TEST_F(WindowsKeyring, ReadsAKeyEnteredByHandAsUtf16) {
  const std::string key = "Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9vYmFyYmE=";
  std::wstring target = widen("fernet-key@" + service_);
  std::wstring user = L"fernet-key";
  std::wstring password = widen(key);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<BYTE*>(password.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&credential, 0));
  EXPECT_EQ(keyring_get(service_, "fernet-key"), key);
}

}  // namespace
}  // namespace tavrin
