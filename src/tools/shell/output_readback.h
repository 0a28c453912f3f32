// Reading back what a shell command wrote into its output file: decoded,
// trimmed, masked and fitted into the caller's limit, with the whole masked
// text kept in a full-output file when it had to be clipped. A command may
// write gigabytes; beyond a few MiB the file is streamed, and only a head, a
// rolling tail and the counts the clipping needs are held in memory, so the
// answer is the one the whole text would have given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::tools::shell {

struct ReadbackLimits {
  // Output files up to this size are read whole.
  std::uintmax_t in_memory_bytes = 4 * 1024 * 1024;
  std::size_t chunk_bytes = 1024 * 1024;
  // A streamed output comes back within this many characters (head and
  // tail) whatever the limit, "return all" (0 or less) included.
  long long return_all_cap = 1'000'000;
  // The file is the caller's scratch copy, deleted after the read: a
  // streamed read gives its disk space back piece by piece, so the file and
  // the masked full output are never both whole on the disk. Never set for
  // a file somebody else owns.
  bool consume_file = false;
};

struct Readback {
  std::string output{};  // masked, trimmed, clipped
  std::string encoding{};
  std::size_t secrets_found = 0;  // distinct secret values that occurred
  // truncated, output_chars, dropped_chars, dropped_lines and output_file
  // when the text was clipped; empty otherwise.
  nlohmann::ordered_json clip_fields = nlohmann::ordered_json::object();
};

// The output file read back with the secret values masked (longest first, as
// `scrub` does) and fitted into `max_output` characters (0 or less: all of
// it). `full_output` names the file for the whole masked text (UTF-8 with a
// byte-order mark); it is asked for only when the text is clipped, and a file
// that cannot be written leaves the answer without `output_file`.
Readback read_back(const std::filesystem::path& file, const std::vector<std::string>& secrets, long long max_output,
                   const std::function<std::filesystem::path()>& full_output, const ReadbackLimits& limits = {});

// Masking of a text that arrives in pieces, with the result of `scrub` on the
// whole: each secret value is a stage that holds back only as many bytes as
// could begin a match, so a value split across two pieces is still masked and
// a mask is never split.
class StreamMasker {
 public:
  StreamMasker(const std::vector<std::string>& secrets, std::function<void(std::string_view)> sink);
  void push(std::string_view text);
  void finish();
  std::size_t found() const;

 private:
  struct Stage {
    std::string value;
    std::string held{};
    bool found = false;
  };
  void feed(std::size_t stage, std::string_view text, bool masked);
  void release(std::size_t stage);
  std::vector<Stage> stages_;
  std::function<void(std::string_view)> sink_;
};

}  // namespace tavrin::tools::shell
