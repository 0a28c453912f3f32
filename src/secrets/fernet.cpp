/*
 * Builds and opens Fernet tokens with one 32-byte key, split into a signing half and an encryption
 * half. The one-argument encrypt takes the clock's time and a random IV and passes them to the
 * overload that lays out the bytes; decrypt takes the same layout apart, so both depend on the
 * size constants below. A bad key throws on construction, while a token that fails a check comes
 * back as nothing.
 */
#include "secrets/fernet.h"

#include <algorithm>
#include <chrono>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/errors.h"

namespace tavrin {
namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, time stamp, IV
constexpr std::size_t kIvOffset = 1 + 8;
constexpr std::size_t kTagSize = 32;
constexpr std::size_t kBlockSize = 16;

std::string_view view_of(const std::array<unsigned char, 16>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string base64url_encode(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::url_safe); }

std::optional<std::string> base64url_decode(std::string_view text) {
  auto decoded = base64_decode(text, Base64Alphabet::url_safe, /*padding_required=*/false);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded.bytes);
}

Fernet::Fernet(std::string_view key) {
  const auto raw = base64url_decode(key);
  if (!raw || raw->size() != 32) throw ValueError("Fernet key must be 32 url-safe base64-encoded bytes.");
  // The format fixes the order of the halves: bytes 0 to 15 sign, bytes 16 to 31 encrypt. Swapped,
  // they could not open tokens made elsewhere with the same key.
  std::copy_n(raw->begin(), 16, signing_key_.begin());
  std::copy_n(raw->begin() + 16, 16, encryption_key_.begin());
}

std::string Fernet::encrypt(std::string_view plaintext) const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  Iv iv{};
  const std::string random = random_bytes(iv.size());
  std::copy(random.begin(), random.end(), iv.begin());
  return encrypt(plaintext, static_cast<std::uint64_t>(seconds), iv);
}

std::string Fernet::encrypt(std::string_view plaintext, std::uint64_t timestamp, const Iv& iv) const {
  const std::string ciphertext = aes128_cbc_encrypt(encryption_key_, iv, plaintext);

  std::string token;
  token.reserve(kHeaderSize + ciphertext.size() + kTagSize);
  token += static_cast<char>(kVersion);
  // Big-endian: the shift runs from 56 down to 0, so a time stamp of 258 ends in the bytes 1 and
  // 2.
  for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((timestamp >> shift) & 0xff);
  token.append(reinterpret_cast<const char*>(iv.data()), iv.size());
  token += ciphertext;
  // The tag is computed over the token as it stands before the append, the same bytes decrypt
  // signs again.
  token += hmac_sha256(view_of(signing_key_), token);
  return base64url_encode(token);
}

std::optional<std::string> Fernet::decrypt(std::string_view token) const {
  const auto raw = base64url_decode(token);
  // The least is 25 + 16 + 32 = 73 bytes, since padding gives even an empty plaintext one whole
  // block. The check also keeps the unsigned subtraction below from wrapping.
  if (!raw || raw->size() < kHeaderSize + kBlockSize + kTagSize) return std::nullopt;
  if (static_cast<unsigned char>((*raw)[0]) != kVersion) return std::nullopt;
  const std::size_t ciphertext_size = raw->size() - kHeaderSize - kTagSize;
  if (ciphertext_size % kBlockSize != 0) return std::nullopt;

  // The tag is checked before anything of the ciphertext is decrypted.
  const std::string_view signed_part(raw->data(), raw->size() - kTagSize);
  const std::string expected = hmac_sha256(view_of(signing_key_), signed_part);
  if (!equal_in_constant_time(expected, std::string_view(*raw).substr(signed_part.size()))) return std::nullopt;

  Iv iv{};
  std::copy_n(raw->begin() + kIvOffset, iv.size(), iv.begin());
  return aes128_cbc_decrypt(encryption_key_, iv, std::string_view(*raw).substr(kHeaderSize, ciphertext_size));
}

std::string Fernet::generate_key() { return base64url_encode(random_bytes(32)); }

}  // namespace tavrin
