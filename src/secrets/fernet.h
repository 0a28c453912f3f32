// The Fernet token format: AES-128-CBC with PKCS7 padding, authenticated by an
// HMAC-SHA256 tag over version, time stamp, IV and ciphertext, written as
// URL-safe base64. Tokens interoperate with every other Fernet implementation.
// Knows nothing about files or where keys come from; the cipher and the MAC
// themselves come from core/crypto.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// URL-safe base64 ("-" and "_"), padded with "=".
std::string base64url_encode(std::string_view bytes);
// The bytes of URL-safe base64 text (padding optional), or nothing when the
// text holds anything else.
std::optional<std::string> base64url_decode(std::string_view text);

class Fernet {
 public:
  using Iv = std::array<unsigned char, 16>;

  // Takes a key as its 44-character URL-safe base64 text; throws ValueError
  // when that text is not 32 bytes of URL-safe base64.
  explicit Fernet(std::string_view key);

  // A new token for the plaintext, with a fresh random IV and the current time.
  std::string encrypt(std::string_view plaintext) const;
  // The same with a given time stamp and IV: for known-answer checks only.
  std::string encrypt(std::string_view plaintext, std::uint64_t timestamp, const Iv& iv) const;

  // The plaintext, or nothing when the token is malformed, was made under
  // another key, or was altered. The token's age is not checked.
  std::optional<std::string> decrypt(std::string_view token) const;

  // A new key: 32 random bytes as URL-safe base64 text (44 characters).
  static std::string generate_key();

 private:
  std::array<unsigned char, 16> signing_key_{};
  std::array<unsigned char, 16> encryption_key_{};
};

}  // namespace tavrin
