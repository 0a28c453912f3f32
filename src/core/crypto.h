// The cryptographic primitives the program is built on: random bytes,
// AES-128-CBC with PKCS7 padding, HMAC-SHA256 and SHA-256. Each system answers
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
// SHA-256 of the data: 32 raw bytes.
std::string sha256(std::string_view data);

// SHA-256 of data that arrives in pieces (a file read in chunks). Throws
// CryptoError when the library cannot run the hash.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The 32 raw bytes of the digest; the object is spent afterwards.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether two byte strings are equal, in a time that depends only on their
// lengths: for comparing authentication tags.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace tavrin
