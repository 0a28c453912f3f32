// The primitives through OpenSSL 3's EVP interface.
#include "core/crypto.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/errors.h"

namespace tavrin {
namespace {

constexpr std::size_t kBlockSize = 16;
// The length of a SHA-256 digest, and so of the HMAC tag.
constexpr std::size_t kDigestSize = 32;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The deleter frees the context on every path out, including a throw from a caller.
CipherContext new_cipher_context() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw CryptoError("OpenSSL: cannot allocate a cipher context");
  return context;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// One pass of the cipher in either direction; nothing when OpenSSL refuses
// the input (on decryption: padding that is not PKCS7).
std::optional<std::string> aes128_cbc(bool encrypting, const AesKey& key, const AesIv& iv, std::string_view input) {
  auto context = new_cipher_context();
  // Padding adds 1 to 16 bytes, so one extra block is enough: 5 bytes encrypt to 16, and 16 bytes
  // to 32.
  std::string output(input.size() + kBlockSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  int last = 0;
  // The steps must run in this order, and the first failure skips the rest. Final writes after
  // what Update produced, because Update holds back data until the end is known: when decrypting
  // 32 bytes, it releases 16 and Final checks the padding of the last block before writing what
  // remains of it.
  const bool ok =
      EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypting ? 1 : 0) == 1 &&
      EVP_CipherUpdate(context.get(), out, &written, bytes_of(input), static_cast<int>(input.size())) == 1 &&
      EVP_CipherFinal_ex(context.get(), out + written, &last) == 1;
  if (!ok) return std::nullopt;
  // Shrinks the buffer to the bytes both steps really wrote.
  output.resize(static_cast<std::size_t>(written + last));
  return output;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw CryptoError("OpenSSL: the random generator failed");
  return bytes;
}

std::string aes128_cbc_encrypt(const AesKey& key, const AesIv& iv, std::string_view plaintext) {
  auto ciphertext = aes128_cbc(true, key, iv, plaintext);
  // Any plaintext length can be padded, so an empty result here means the library failed, not that
  // the input was bad.
  if (!ciphertext) throw CryptoError("OpenSSL: AES-128-CBC encryption failed");
  // Moved out explicitly, since returning the dereferenced optional would copy the string.
  return std::move(*ciphertext);
}

std::optional<std::string> aes128_cbc_decrypt(const AesKey& key, const AesIv& iv, std::string_view ciphertext) {
  // CBC ciphertext with padding is at least one whole block, so other lengths are refused before a
  // context is allocated.
  if (ciphertext.empty() || ciphertext.size() % kBlockSize != 0) return std::nullopt;
  return aes128_cbc(false, key, iv, ciphertext);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string tag(kDigestSize, '\0');
  std::size_t length = 0;
  // The one-shot call returns null on failure. The length is compared as well, so a tag that is
  // not exactly 32 bytes is never returned.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), bytes_of(data), data.size(),
                reinterpret_cast<unsigned char*>(tag.data()), tag.size(), &length) == nullptr ||
      length != kDigestSize)
    throw CryptoError("OpenSSL: HMAC-SHA256 failed");
  return tag;
}

struct Hasher::State {
  // Allocation may yield null here; the Hasher constructor checks for it.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// If this throws, state_ is already built and releases the context, although ~Hasher does not run.
Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
  const EVP_MD* digest = algorithm == HashAlgorithm::sha1 ? EVP_sha1() : EVP_sha256();
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), digest, nullptr) != 1)
    throw CryptoError("OpenSSL: the hash is not available");
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Hasher::~Hasher() = default;

void Hasher::update(std::string_view data) {
  if (EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) != 1) throw CryptoError("OpenSSL: hashing failed");
}

std::string Hasher::finish() {
  // Starts at the largest digest size OpenSSL has, then is cut to the reported length: 20 bytes
  // for SHA-1, 32 for SHA-256.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
    throw CryptoError("OpenSSL: hashing failed");
  digest.resize(length);
  return digest;
}

}  // namespace tavrin
