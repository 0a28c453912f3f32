/*
 * Keeps credential profiles as one encrypted JSON document on disk. Reads go through profiles(),
 * which takes the trimmed token from read_token(), decrypts it with cipher() and returns the
 * "profiles" mapping. set() and remove() fetch the key first, then take the file lock, load all
 * profiles afresh, edit one in memory and hand the full set to write_all(). The key and its cipher
 * are built together on first need under key_mutex_ and never replaced, so the references that
 * cipher() and key() return stay valid as long as the object.
 */
#include "secrets/secret_store.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/file_lock.h"
#include "core/text.h"
#include "core/crypto.h"
#include "secrets/redact.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Names the program, the purpose and a version; the same in every process.
constexpr std::string_view kFingerprintLabel = "mcp-tavrin/credential-fingerprint/v1";
// Half of the 64 hexadecimal digits of a SHA-256 digest, which leaves 128 bits.
constexpr std::size_t kFingerprintLength = 32;

std::string cannot_decrypt(const fs::path& path) {
  return fmt::format(
      "cannot decrypt {} - it was written with a different key ($MCP_TAVRIN_KEY rotated or replaced, or a keyring"
      " entry from another account). Either set the key that encrypted it and restart the process, or move the file"
      " aside and enter the profiles again with set_profile - what is inside cannot be recovered without that key.",
      path.string());
}

std::string invalid_key(const fs::path& path) {
  return fmt::format(
      "the secret store key is not a valid Fernet key (32 random bytes in URL-safe base64, 44 characters)."
      " Put the key that encrypted {} into $MCP_TAVRIN_KEY or the OS keyring (service {}, user {}) and restart"
      " the process.",
      path.string(), KEYRING_SERVICE, KEYRING_USER);
}

// Numbers are compared as double, so 0 and 0.0 both count as empty; the last return handles arrays
// and objects.
bool is_empty_value(const Json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  return value.empty();
}

// Narrower than is_empty_value: false, 0 and an empty list are values a caller can mean, so they
// are stored.
bool skipped_on_write(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Writers of one store, in this process or another, take turns: each reads
// the store afresh once it holds the lock on the lock file beside it and
// writes its change on top of what is there, so no writer's profile is lost
// and the server and `profile set` can change profiles at the same moment.
// Readers need no lock: the file is only ever replaced whole.
FileLock lock_for_writing(const fs::path& store) {
  try {
    // The lock file lies in the store's directory, so on first use that directory has to exist
    // before the lock can be taken.
    fs::create_directories(store.parent_path());
    fs::path lock_file = store;
    lock_file += ".lock";
    return FileLock(lock_file);
  } catch (const fs::filesystem_error& failure) {
    throw fs::filesystem_error("cannot write the secret store", failure.path1(), failure.code());
  }
}

}  // namespace

// A record that is not a mapping gives an empty one. For example {"user": "a", "password": "x",
// "token": ""} becomes {"user": "a", "password": "***set***", "token": ""}: the empty token shows
// that none is stored.
ProfileRecord describe(const ProfileRecord& record) {
  auto view = ProfileRecord::object();
  if (!record.is_object()) return view;
  for (const auto& [field, value] : record.items())
    view[field] = is_secret_name(field) && !is_empty_value(value) ? Json(SET_MARK) : value;
  return view;
}

SecretStore::SecretStore(fs::path path, SecretBackend backend, KeySources sources)
    : path_(std::move(path)), backend_(backend), sources_(std::move(sources)) {}

std::optional<std::string> SecretStore::loaded_key() const {
  // Another thread may be filling key_ inside cipher() right now; the caller gets a copy taken
  // under the mutex.
  std::lock_guard lock(key_mutex_);
  return key_;
}

const std::string& SecretStore::key() const {
  // Called for its effect: once it returns, key_ is set. Reading key_ without the mutex afterwards
  // works because it is not assigned again.
  cipher();
  return *key_;
}

const Fernet& SecretStore::cipher() const {
  std::lock_guard lock(key_mutex_);
  if (cipher_) return *cipher_;
  // A store that holds a token was encrypted under some key already: a new key
  // made now could never open it.
  std::error_code ignored;
  // On an error file_size returns the largest possible number, which is above 0, so the error code
  // must be tested too; a missing file thus gives false.
  const bool store_exists = fs::file_size(path_, ignored) > 0 && !ignored;
  std::string key(trim(fetch_key(backend_, store_exists, sources_)));
  try {
    // If the key is rejected, cipher_ stays empty and the next call fetches the key again.
    cipher_.emplace(key);
  } catch (const ValueError&) {
    throw SecretStoreError(invalid_key(path_));
  }
  // Set only after the cipher accepted the key, so loaded_key() never reports a rejected one.
  key_ = std::move(key);
  return *cipher_;
}

std::optional<std::string> SecretStore::read_token() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    if (!fs::exists(path_)) return std::nullopt;
    throw_file_error("cannot read the secret store", path_, errno);
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw_file_error("cannot read the secret store", path_, errno);
  std::string token(trim(text));
  // A file that is empty or holds only white space counts as no store, just like a missing one.
  if (token.empty()) return std::nullopt;
  return token;
}

Json SecretStore::profiles() const {
  const auto token = read_token();
  // Returning before cipher() means that reading an absent store needs no key.
  if (!token) return Json::object();
  const auto plaintext = cipher().decrypt(*token);
  if (!plaintext) throw SecretStoreError(cannot_decrypt(path_));
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
  // and so ends in the same error as a wrong top level.
  const Json document = Json::parse(*plaintext, nullptr, false);
  if (!document.is_object())
    throw SecretStoreError(fmt::format("{} decrypts but holds no profile document; move it aside and enter the"
                                       " profiles again with set_profile.",
                                       path_.string()));
  const auto found = document.find("profiles");
  if (found == document.end() || !found->is_object()) return Json::object();
  return *found;
}

void SecretStore::write_all(const Json& profiles) const {
  Json document = Json::object();
  document["version"] = 1;
  document["profiles"] = profiles;
  // Compact and ASCII-only output. A string that is not valid UTF-8 makes dump throw here, before
  // the file is touched.
  const std::string token = cipher().encrypt(document.dump(-1, ' ', true));
  try {
    write_file_atomically(path_, token, {.access = FileAccess::owner_only});
  } catch (const fs::filesystem_error& failure) {
    throw fs::filesystem_error("cannot write the secret store", failure.path1(), failure.path2(), failure.code());
  }
  // Reached only when the write succeeded, so a failed write does not count.
  ++writes_;
}

void SecretStore::check_access() const {
  // Needed on its own, since profiles() never asks for the key while there is no store.
  cipher();
  profiles();
}

std::vector<std::string> SecretStore::list_names() const {
  const Json all = profiles();
  std::vector<std::string> names;
  for (const auto& [name, record] : all.items()) names.push_back(name);
  // The JSON type keeps insertion order, so the names are sorted here.
  std::sort(names.begin(), names.end());
  return names;
}

bool SecretStore::exists(const std::string& name) const { return profiles().contains(name); }

std::optional<ProfileRecord> SecretStore::get(const std::string& name) const {
  const Json all = profiles();
  const auto found = all.find(name);
  if (found == all.end()) return std::nullopt;
  return *found;
}

ProfileRecord SecretStore::set(const std::string& name, const Json& fields, bool replace) const {
  if (!fields.is_object()) throw ValueError("profile fields must be a mapping");
  cipher();  // without a key, fail before anything is created
  const FileLock lock = lock_for_writing(path_);
  // Must come after the lock: a copy read earlier could miss another writer's change and undo it
  // on writing.
  Json all = profiles();
  Json record = Json::object();
  // With {"user": "a", "pass": "b"} stored, the fields {"user": "c", "pass": ""} give {"user":
  // "c", "pass": "b"}, or just {"user": "c"} with `replace`. A stored record that is not a mapping
  // is started over.
  if (!replace && all.contains(name) && all[name].is_object()) record = all[name];
  for (const auto& [field, value] : fields.items()) {
    if (skipped_on_write(value)) continue;
    record[field] = value;
  }
  all[name] = record;
  write_all(all);
  return tavrin::describe(record);
}

bool SecretStore::remove(const std::string& name) const {
  if (!read_token()) return false;  // no store, nothing to remove: no key needed
  // Fetched before locking, so a key failure leaves no lock file behind.
  cipher();
  const FileLock lock = lock_for_writing(path_);
  Json all = profiles();
  // Judged on the fresh read, because another writer may have removed the profile in the meantime;
  // nothing is rewritten then.
  if (!all.contains(name)) return false;
  all.erase(name);
  write_all(all);
  return true;
}

ProfileRecord SecretStore::describe(const std::string& name) const {
  const auto record = get(name);
  if (!record) return ProfileRecord::object();
  return tavrin::describe(*record);
}

std::string SecretStore::fingerprint(std::string_view text) const {
  // The store key is never applied to the text directly: the label derives a subkey for this one
  // purpose. Changing the label would change every fingerprint, and those already written would no
  // longer match.
  const std::string subkey = hmac_sha256(key(), kFingerprintLabel);
  return to_hex(hmac_sha256(subkey, text)).substr(0, kFingerprintLength);
}

}  // namespace tavrin
