// The primitives through the system's own CNG (bcrypt.dll): no third-party
// cryptography travels with the Windows executable. Algorithm providers are
// opened per call and closed on return, so no handle outlives its use and
// nothing is shared between threads.
#include "core/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <memory>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/errors.h"

namespace tavrin {
namespace {

constexpr std::size_t kBlockSize = 16;

void check(NTSTATUS status, const char* call) {
  if (!BCRYPT_SUCCESS(status))
    throw CryptoError(fmt::format("CNG: {} failed (status 0x{:08X})", call, static_cast<unsigned long>(status)));
}

// CNG takes its inputs through pointers to non-const bytes but only reads them.
PUCHAR input_bytes(std::string_view bytes) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
}
PUCHAR output_bytes(std::string& bytes) { return reinterpret_cast<PUCHAR>(bytes.data()); }

ULONG length_of(std::string_view bytes) {
  if (bytes.size() > ULONG_MAX) throw CryptoError("CNG: input larger than 4 GB");
  return static_cast<ULONG>(bytes.size());
}

struct AlgorithmCloser {
  void operator()(void* handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
using Algorithm = std::unique_ptr<std::remove_pointer_t<BCRYPT_ALG_HANDLE>, AlgorithmCloser>;

struct KeyDestroyer {
  void operator()(void* handle) const { BCryptDestroyKey(handle); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<BCRYPT_KEY_HANDLE>, KeyDestroyer>;

struct HashDestroyer {
  void operator()(void* handle) const { BCryptDestroyHash(handle); }
};
using HashHandle = std::unique_ptr<std::remove_pointer_t<BCRYPT_HASH_HANDLE>, HashDestroyer>;

Algorithm open_algorithm(const wchar_t* id, ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  check(BCryptOpenAlgorithmProvider(&handle, id, nullptr, flags), "BCryptOpenAlgorithmProvider");
  return Algorithm(handle);
}

// An AES-128 key in CBC mode with the key object it lives in; the object is
// released only after the key handle is destroyed.
struct AesCbcKey {
  Algorithm algorithm;
  std::vector<UCHAR> object;
  KeyHandle handle;
};

AesCbcKey aes_cbc_key(const AesKey& key) {
  AesCbcKey result{open_algorithm(BCRYPT_AES_ALGORITHM, 0), {}, nullptr};
  check(BCryptSetProperty(result.algorithm.get(), BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                          sizeof(BCRYPT_CHAIN_MODE_CBC), 0),
        "BCryptSetProperty(ChainingModeCBC)");
  DWORD object_size = 0;
  ULONG written = 0;
  check(BCryptGetProperty(result.algorithm.get(), BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                          sizeof(object_size), &written, 0),
        "BCryptGetProperty(ObjectLength)");
  result.object.resize(object_size);
  BCRYPT_KEY_HANDLE handle = nullptr;
  check(BCryptGenerateSymmetricKey(result.algorithm.get(), &handle, result.object.data(), object_size,
                                   const_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()), 0),
        "BCryptGenerateSymmetricKey");
  result.handle.reset(handle);
  return result;
}

// The plaintext without its PKCS7 padding, every byte of which is checked.
// Not in constant time: Fernet decrypts only what its tag has vouched for, so
// no caller turns this into a padding oracle.
std::optional<std::string> without_padding(std::string plaintext) {
  const std::size_t padding = plaintext.empty() ? 0 : static_cast<unsigned char>(plaintext.back());
  if (padding == 0 || padding > kBlockSize || padding > plaintext.size()) return std::nullopt;
  for (std::size_t i = plaintext.size() - padding; i < plaintext.size(); ++i)
    if (static_cast<unsigned char>(plaintext[i]) != padding) return std::nullopt;
  plaintext.resize(plaintext.size() - padding);
  return plaintext;
}

// A hash or HMAC object with the provider it was opened from; the provider
// is closed only after the hash is destroyed.
struct HashObject {
  Algorithm algorithm;
  HashHandle hash;
};

HashObject open_hash(const wchar_t* algorithm, ULONG flags, std::string_view key) {
  HashObject result{open_algorithm(algorithm, flags), nullptr};
  BCRYPT_HASH_HANDLE handle = nullptr;
  check(BCryptCreateHash(result.algorithm.get(), &handle, nullptr, 0, key.empty() ? nullptr : input_bytes(key),
                         length_of(key), 0),
        "BCryptCreateHash");
  result.hash.reset(handle);
  return result;
}

void hash_data(const HashObject& object, std::string_view data) {
  check(BCryptHashData(object.hash.get(), input_bytes(data), length_of(data), 0), "BCryptHashData");
}

std::string finish_hash(const HashObject& object) {
  DWORD length = 0;
  ULONG written = 0;
  check(BCryptGetProperty(object.hash.get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof(length),
                          &written, 0),
        "BCryptGetProperty(HashDigestLength)");
  std::string result(length, '\0');
  check(BCryptFinishHash(object.hash.get(), output_bytes(result), length, 0), "BCryptFinishHash");
  return result;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  check(BCryptGenRandom(nullptr, output_bytes(bytes), length_of(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG),
        "BCryptGenRandom");
  return bytes;
}

std::string aes128_cbc_encrypt(const AesKey& key, const AesIv& iv, std::string_view plaintext) {
  const AesCbcKey aes = aes_cbc_key(key);
  AesIv chain = iv;  // CNG leaves the last cipher block in the IV buffer
  std::string ciphertext(plaintext.size() + kBlockSize, '\0');
  ULONG written = 0;
  check(BCryptEncrypt(aes.handle.get(), input_bytes(plaintext), length_of(plaintext), nullptr, chain.data(),
                      static_cast<ULONG>(chain.size()), output_bytes(ciphertext), length_of(ciphertext), &written,
                      BCRYPT_BLOCK_PADDING),
        "BCryptEncrypt");
  ciphertext.resize(written);
  return ciphertext;
}

std::optional<std::string> aes128_cbc_decrypt(const AesKey& key, const AesIv& iv, std::string_view ciphertext) {
  if (ciphertext.empty() || ciphertext.size() % kBlockSize != 0) return std::nullopt;
  const AesCbcKey aes = aes_cbc_key(key);
  AesIv chain = iv;
  std::string plaintext(ciphertext.size(), '\0');
  ULONG written = 0;
  // Decrypted without BCRYPT_BLOCK_PADDING and unpadded here: what CNG checks
  // of the padding differs between implementations (wine's accepts a last
  // byte of 0, or padding bytes that disagree), and a wrong padding must be
  // refused the same everywhere.
  check(BCryptDecrypt(aes.handle.get(), input_bytes(ciphertext), length_of(ciphertext), nullptr, chain.data(),
                      static_cast<ULONG>(chain.size()), output_bytes(plaintext), length_of(plaintext), &written, 0),
        "BCryptDecrypt");
  plaintext.resize(written);
  return without_padding(std::move(plaintext));
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  const HashObject hmac = open_hash(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, key);
  hash_data(hmac, data);
  return finish_hash(hmac);
}

struct Hasher::State {
  HashObject object;
};

Hasher::Hasher(HashAlgorithm algorithm)
    : state_(std::make_unique<State>(
          State{open_hash(algorithm == HashAlgorithm::sha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM, 0, {})})) {}

Hasher::~Hasher() = default;

void Hasher::update(std::string_view data) { hash_data(state_->object, data); }

std::string Hasher::finish() { return finish_hash(state_->object); }

}  // namespace tavrin
