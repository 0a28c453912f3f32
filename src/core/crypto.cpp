#include "core/crypto.h"

namespace tavrin {
namespace {

std::string digest_of(HashAlgorithm algorithm, std::string_view data) {
  Hasher hash(algorithm);
  hash.update(data);
  return hash.finish();
}

}  // namespace

std::string sha256(std::string_view data) { return digest_of(HashAlgorithm::sha256, data); }
std::string sha1(std::string_view data) { return digest_of(HashAlgorithm::sha1, data); }

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones held: the time says
  // nothing about where a forged tag first differs.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace tavrin
