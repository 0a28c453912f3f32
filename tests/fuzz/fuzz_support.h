// What the fuzz targets share: ending the run on a broken promise, a scratch
// directory for readers that take a file, cutting one input into fields, an
// amplifier that lets a short input stand for a deeply nested one, and an
// independent check of UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace tavrin::fuzz {

// Ends the run with what broke and the input that broke it (cut, for a
// readable report); libFuzzer keeps the input as the reproducer.
[[noreturn]] inline void broken(std::string_view what, std::string_view input) {
  const std::string_view shown = input.substr(0, 400);
  std::fprintf(stderr, "BROKEN: %.*s for input '%.*s'\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(shown.size()), shown.data());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The fields of an input separated by a byte that seldom occurs in text, so
// one input can carry a value and the document it is read with.
inline std::string_view next_field(std::string_view& rest, char separator = '\x1f') {
  const std::size_t at = rest.find(separator);
  const std::string_view field = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return field;
}

// An input that begins with "\x00DEEP" and a count byte n stands for what
// follows up to a NUL (at most 8 bytes) repeated n * 1000 times, then the
// rest once: the fuzzer reaches nesting tens of thousands of levels deep
// (where a recursive walk exhausts the stack) without inputs of that size.
inline std::string amplified(std::string_view input) {
  constexpr std::string_view kMark{"\0DEEP", 5};
  if (!input.starts_with(kMark) || input.size() < kMark.size() + 1) return std::string(input);
  const std::size_t times = static_cast<unsigned char>(input[kMark.size()]) * std::size_t{1000};
  std::string_view rest = input.substr(kMark.size() + 1);
  const std::string_view unit = next_field(rest, '\0');
  if (unit.size() > 8) return std::string(input);
  std::string out;
  out.reserve(unit.size() * times + rest.size());
  for (std::size_t i = 0; i < times; ++i) out.append(unit);
  out.append(rest);
  return out;
}

// UTF-8 as the standard defines it (no overlong forms, no surrogates,
// nothing past U+10FFFF), checked here without the program's own decoder.
inline bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// A directory of the target's own for readers that take a file, on a memory
// file system when there is one; removed at exit.
class Scratch {
 public:
  explicit Scratch(std::string_view target) {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    root_ = base / (std::string("tavrin-fuzz-") + std::string(target) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes the bytes as the file `name` under the root and gives its path.
  std::filesystem::path file(const std::string& name, std::string_view bytes) const {
    const auto path = root_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // An empty directory `name` under the root.
  std::filesystem::path fresh_directory(const std::string& name) const {
    const auto path = root_ / name;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tavrin::fuzz
