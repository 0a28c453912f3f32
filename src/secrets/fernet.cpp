#include "secrets/fernet.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/errors.h"

namespace tavrin {
namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, time stamp, IV
constexpr std::size_t kTagSize = 32;
constexpr std::size_t kBlockSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_cipher_context() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw CryptoError("OpenSSL: cannot allocate a cipher context");
  return context;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw CryptoError("OpenSSL: the random generator failed");
  return bytes;
}

std::string aes_cbc(bool encrypting, const std::array<unsigned char, 16>& key, const unsigned char* iv,
                    std::string_view input, bool& ok) {
  auto context = new_cipher_context();
  std::string output(input.size() + kBlockSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  int last = 0;
  ok = EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypting ? 1 : 0) == 1 &&
       EVP_CipherUpdate(context.get(), out, &written, bytes_of(input), static_cast<int>(input.size())) == 1 &&
       EVP_CipherFinal_ex(context.get(), out + written, &last) == 1;
  output.resize(ok ? static_cast<std::size_t>(written + last) : 0);
  return output;
}

// Base64 with "+" and "/" is what OpenSSL speaks; the URL-safe alphabet differs
// only in those two characters.
char to_standard(char c) { return c == '-' ? '+' : c == '_' ? '/' : c; }
char to_url_safe(char c) { return c == '+' ? '-' : c == '/' ? '_' : c; }

bool is_url_safe_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes_of(bytes),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  for (char& c : text) c = to_url_safe(c);
  return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;
  if (padding > 2 || symbols % 4 == 1) return std::nullopt;
  if (padding > 0 && text.size() % 4 != 0) return std::nullopt;

  std::string standard;
  standard.reserve(symbols + 3);
  for (std::size_t i = 0; i < symbols; ++i) {
    if (!is_url_safe_symbol(text[i])) return std::nullopt;
    standard += to_standard(text[i]);
  }
  const std::size_t pad = (4 - symbols % 4) % 4;
  standard.append(pad, '=');

  std::string bytes(standard.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), bytes_of(standard),
                                     static_cast<int>(standard.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the zero bytes that stand for the padding.
  bytes.resize(static_cast<std::size_t>(length) - pad);
  return bytes;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string tag(kTagSize, '\0');
  std::size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), bytes_of(data), data.size(),
                reinterpret_cast<unsigned char*>(tag.data()), tag.size(), &length) == nullptr ||
      length != kTagSize)
    throw CryptoError("OpenSSL: HMAC-SHA256 failed");
  return tag;
}

Fernet::Fernet(std::string_view key) {
  const auto raw = base64url_decode(key);
  if (!raw || raw->size() != 32) throw ValueError("Fernet key must be 32 url-safe base64-encoded bytes.");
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
  bool ok = false;
  const std::string ciphertext = aes_cbc(true, encryption_key_, iv.data(), plaintext, ok);
  if (!ok) throw CryptoError("OpenSSL: AES-128-CBC encryption failed");

  std::string token;
  token.reserve(kHeaderSize + ciphertext.size() + kTagSize);
  token += static_cast<char>(kVersion);
  for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((timestamp >> shift) & 0xff);
  token.append(reinterpret_cast<const char*>(iv.data()), iv.size());
  token += ciphertext;
  const std::string_view signing_key(reinterpret_cast<const char*>(signing_key_.data()), signing_key_.size());
  token += hmac_sha256(signing_key, token);
  return base64url_encode(token);
}

std::optional<std::string> Fernet::decrypt(std::string_view token) const {
  const auto raw = base64url_decode(token);
  if (!raw || raw->size() < kHeaderSize + kBlockSize + kTagSize) return std::nullopt;
  if (static_cast<unsigned char>((*raw)[0]) != kVersion) return std::nullopt;
  const std::size_t ciphertext_size = raw->size() - kHeaderSize - kTagSize;
  if (ciphertext_size % kBlockSize != 0) return std::nullopt;

  const std::string_view signed_part(raw->data(), raw->size() - kTagSize);
  const std::string_view signing_key(reinterpret_cast<const char*>(signing_key_.data()), signing_key_.size());
  const std::string expected = hmac_sha256(signing_key, signed_part);
  if (CRYPTO_memcmp(expected.data(), raw->data() + signed_part.size(), kTagSize) != 0) return std::nullopt;

  const auto* iv = bytes_of(*raw) + 9;
  bool ok = false;
  std::string plaintext =
      aes_cbc(false, encryption_key_, iv, std::string_view(*raw).substr(kHeaderSize, ciphertext_size), ok);
  if (!ok) return std::nullopt;
  return plaintext;
}

std::string Fernet::generate_key() { return base64url_encode(random_bytes(32)); }

}  // namespace tavrin
