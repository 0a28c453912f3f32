/*
 * Checks the AES-128-CBC, hash, HMAC, random and comparison helpers against fixed answers. Inputs
 * and results are raw bytes held in strings, so from_hex and to_hex translate between them and the
 * readable vectors. The AES tests share one constant key and IV, which makes their ciphertexts
 * reproducible. Decryption reports bad input as an empty optional, not an exception.
 */
#include "core/crypto.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

// Built into both the Linux unit tests and the Windows tests: the same known
// answers hold for OpenSSL and for CNG.

namespace tavrin {
namespace {

// Takes two digits at a time, so "7649" gives the bytes 0x76 and 0x49. The i + 1 bound ignores an
// unpaired last digit, and std::stoi throws if a pair does not start with a hex digit.
std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xe3 is negative and would give a negative index; the
    // cast makes it 227, which yields digits 14 and 3, "e3".
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  return hex;
}

// The hex must not encode more bytes than Array holds, because the copy is bounded by the source
// alone. Shorter input leaves the remaining elements zero.
template <typename Array>
Array array_from_hex(std::string_view hex) {
  const std::string bytes = from_hex(hex);
  Array array{};
  std::copy(bytes.begin(), bytes.end(), array.begin());
  return array;
}

// The AES key and IV of NIST SP 800-38A's CBC example (F.2.1).
const AesKey kKey = array_from_hex<AesKey>("2b3f4c92420bce57e3989dce43c2c7c5");
const AesIv kIv = array_from_hex<AesIv>("000102030405060708090a0b0c0d0e0f");

TEST(CryptoTest, AesCbcMatchesKnownCiphertextsWithPkcs7Padding) {
  const struct {
    const char* plaintext_hex;
    const char* ciphertext_hex;
  } cases[] = {
      // NIST's first block, then the whole block of padding it earns.
      {"6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d8964e0b149c10b7b682e6e39aaeb731c"},
      {"", "c84af0b613435d5d9182801a9bd9320b"},
      {"68656c6c6f", "d8666ea8aad65cc08354b4bc43d4ff56"},
  };
  // Padding always adds 1 to 16 bytes. Empty input becomes a block of sixteen 0x10 bytes, and the
  // five bytes of "hello" gain eleven 0x0b bytes, so both encrypt to 16 bytes.
  for (const auto& c : cases) {
    const std::string plaintext = from_hex(c.plaintext_hex);
    EXPECT_EQ(to_hex(aes128_cbc_encrypt(kKey, kIv, plaintext)), c.ciphertext_hex) << c.plaintext_hex;
    EXPECT_EQ(aes128_cbc_decrypt(kKey, kIv, from_hex(c.ciphertext_hex)), plaintext) << c.plaintext_hex;
  }
}

// Valid padding ends in a byte n from 1 to 16, with the last n bytes all equal to n; hence 0 and
// 17 are refused. Empty input is refused too, since even an empty plaintext encrypts to one block.
// The last case is 15 bytes long.
TEST(CryptoTest, AesCbcDecryptRefusesWhatIsNotPaddedCiphertext) {
  const struct {
    const char* what;
    std::string ciphertext;
  } cases[] = {
      // Each decrypts to fifteen "A"s and a last byte that is no PKCS7 padding.
      {"last byte zero", from_hex("eb593b41c96ffe158076a92d64c0c365")},
      {"last byte 17", from_hex("cf7827403708b0b521a0a8b5b1dc2ba7")},
      {"padding bytes that disagree (03 02)", from_hex("1d32e73ed751219edca9e4ec134fdaca")},
      {"empty", ""},
      {"not whole blocks", from_hex("c84af0b613435d5d9182801a9bd932")},
  };
  for (const auto& c : cases) EXPECT_EQ(aes128_cbc_decrypt(kKey, kIv, c.ciphertext), std::nullopt) << c.what;
}

TEST(CryptoTest, DigestsMatchTheirPublishedVectors) {
  EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // FIPS 180-2's two-block message, fed in uneven pieces.
  Hasher pieces(HashAlgorithm::sha256);
  // The pieces are 25, 31 and 0 bytes, 56 in total. That leaves no room for SHA-256's padding and
  // length in the first 64-byte block, so a second is needed. The empty piece must not change the
  // state.
  for (std::string_view piece : {"abcdbcdecdefdefgefghfghig", "hijhijkijkljklmklmnlmnomnopnopq", ""}) pieces.update(piece);
  EXPECT_EQ(to_hex(pieces.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(to_hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(to_hex(sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  // RFC 4231, test cases 1, 2 and 6 (a key longer than the hash's block).
  const struct {
    std::string key;
    std::string data;
    const char* tag_hex;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  // The 131-byte key is longer than the 64-byte block, so HMAC hashes it first; the shorter keys
  // are padded with zeros instead.
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.tag_hex) << c.data;
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDiffer) {
  EXPECT_EQ(random_bytes(0), "");
  const std::string first = random_bytes(32);
  const std::string second = random_bytes(32);
  EXPECT_EQ(first.size(), 32u);
  // Two 32-byte draws match by chance once in 2^256, so equality would mean the generator repeats
  // itself.
  EXPECT_NE(first, second);
}

TEST(CryptoTest, ConstantTimeEqualityComparesEveryByte) {
  const std::string tag = from_hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  std::string last_differs = tag;
  // Flips the lowest bit of the last byte, 0xf7 to 0xf6, so a comparison that stopped early would
  // miss it.
  last_differs.back() ^= 1;
  EXPECT_TRUE(equal_in_constant_time(tag, tag));
  EXPECT_TRUE(equal_in_constant_time("", ""));
  EXPECT_FALSE(equal_in_constant_time(tag, last_differs));
  // A matching 31-byte prefix is not enough; the lengths must agree as well.
  EXPECT_FALSE(equal_in_constant_time(tag, tag.substr(0, 31)));
  // The explicit length keeps the zero bytes in the string. A comparison that ended at the first
  // zero, as C string functions do, would call these two equal.
  EXPECT_FALSE(equal_in_constant_time(std::string(3, '\0'), std::string("\0\0\1", 3)));
}

}  // namespace
}  // namespace tavrin
