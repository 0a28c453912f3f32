// The cryptographic primitives the program is built on: random bytes,
// AES-128-CBC with PKCS7 padding, HMAC-SHA256, SHA-256 and SHA-1 (SHA-1 only
// to name file contents, never for security). Each system answers
// through its own library (OpenSSL on POSIX, CNG on Windows); token formats,
// encodings and what a failed check means belong to the callers.
// Safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

using AesKey = std::array<unsigned char, 16>;
using AesIv = std::array<unsigned char, 16>;

// `count` bytes from the system's cryptographic random generator; throws
// CryptoError when it refuses.
std::string random_bytes(std::size_t count);

// The plaintext encrypted under AES-128 in CBC mode, padded with PKCS7 (so
// always a non-empty multiple of 16 bytes). Throws CryptoError when the
// library cannot run the cipher.
std::string aes128_cbc_encrypt(const AesKey& key, const AesIv& iv, std::string_view plaintext);
// The plaintext of such a ciphertext, or nothing when its length is not a
// non-empty multiple of 16 or its padding is not PKCS7 once decrypted. Throws
// CryptoError when the library cannot run the cipher at all.
std::optional<std::string> aes128_cbc_decrypt(const AesKey& key, const AesIv& iv, std::string_view ciphertext);

// HMAC-SHA256 of the data under the key: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);
enum class HashAlgorithm { sha1, sha256 };

// SHA-256 of the data: 32 raw bytes.
std::string sha256(std::string_view data);
// SHA-1 of the data: 20 raw bytes.
std::string sha1(std::string_view data);

// A digest of data that arrives in pieces (a file read in chunks). Throws
// CryptoError when the library cannot run the hash.
class Hasher {
 public:
  explicit Hasher(HashAlgorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(std::string_view data);
  // The raw bytes of the digest; the object is spent afterwards.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether two byte strings are equal, in a time that depends only on their
// lengths: for comparing authentication tags.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace tavrin
