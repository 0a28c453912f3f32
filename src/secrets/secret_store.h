// The encrypted store of credential profiles, `secrets/secrets.enc`: one Fernet
// token whose plaintext is {"version": 1, "profiles": {name: record}}. Every
// operation reads (and a change rewrites) the whole file; nothing is cached
// but the key, which is fetched on first need and kept for the object's life.
// A change holds a lock on `secrets.enc.lock` beside the store from its read
// to its write, so the server and the command line may change profiles at once.
// Creating the object touches neither the key nor the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/profile.h"
#include "core/settings.h"
#include "secrets/fernet.h"
#include "secrets/key_backends.h"

namespace tavrin {

// What the redacted view shows for a secret field that holds a value.
inline constexpr std::string_view SET_MARK = "***set***";

// The redacted view of a record: every field as it is, except that a secret
// field whose value is not empty (not "", false, 0, null or an empty
// collection) shows "***set***".
ProfileRecord describe(const ProfileRecord& record);

class SecretStore {
 public:
  // The key comes from where `backend` says (key_backends.h).
  SecretStore(std::filesystem::path path, SecretBackend backend, KeySources sources = system_key_sources());
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Fetches the key and decrypts the store; throws SecretStoreError when
  // either fails. Lets a caller learn that before asking a human for input.
  void check_access() const;

  std::vector<std::string> list_names() const;
  bool exists(const std::string& name) const;
  // The whole record, secrets included: for internal callers only.
  std::optional<ProfileRecord> get(const std::string& name) const;
  // Every stored profile, name to record, in one decryption.
  nlohmann::ordered_json profiles() const;

  // Creates or updates the profile from the given fields (a mapping) and
  // gives the redacted view of the record as stored. Absent (null) and empty
  // text values are skipped, so a partial update never wipes a stored value;
  // with `replace` the record starts empty instead of from the stored one.
  ProfileRecord set(const std::string& name, const nlohmann::ordered_json& fields, bool replace = false) const;

  // Removes the profile (the store's `delete`); false when there was none.
  bool remove(const std::string& name) const;

  // The redacted view of a stored profile; an empty mapping for an unknown name.
  ProfileRecord describe(const std::string& name) const;

  // A keyed digest of the text: 32 lower-case hexadecimal characters that
  // change with the store key, so it can be written to disk.
  std::string fingerprint(std::string_view text) const;

  const std::filesystem::path& path() const { return path_; }
  SecretBackend backend() const { return backend_; }

  // How many times this object has rewritten the file: lets the masking cache
  // see a rewrite that the file's time stamp is too coarse to show.
  std::uint64_t writes() const { return writes_.load(); }

  // The store key when this object has fetched it already (it never fetches
  // or creates one for the asking). Masked in every answer: a key kept in the
  // OS keyring is one `secret-tool lookup` away from a shell command's output.
  std::optional<std::string> loaded_key() const;

 private:
  // The cipher under the store key, fetching the key on first use.
  const Fernet& cipher() const;
  const std::string& key() const;
  std::optional<std::string> read_token() const;
  void write_all(const nlohmann::ordered_json& profiles) const;

  std::filesystem::path path_;
  SecretBackend backend_;
  KeySources sources_;

  mutable std::mutex key_mutex_;
  mutable std::optional<std::string> key_;
  mutable std::optional<Fernet> cipher_;
  mutable std::atomic<std::uint64_t> writes_{0};
};

}  // namespace tavrin
