#include "tools/shell/output_readback.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "core/file_release.h"
#include "core/owner_only.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "proc/console_text.h"
#include "secrets/masking.h"
#include "tools/common.h"

namespace tavrin::tools::shell {

namespace {

namespace fs = std::filesystem;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool is_blank_byte(char byte) { return kBlanks.find(byte) != std::string_view::npos; }

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The bytes at the end of `data` that begin a UTF-8 sequence the next piece
// completes: a lead byte and fewer continuation bytes than it announces.
// Holding them back keeps every decision about them for when their whole
// context is there, so a piecewise decode equals the whole one.
std::size_t unfinished_sequence(std::string_view data) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, data.size()); ++back) {
    const auto byte = static_cast<unsigned char>(data[data.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Code pages where every byte is one character: only they decode piece by
// piece as they decode whole.
bool is_single_byte(std::string_view encoding) {
  static constexpr std::string_view kMultiByte[] = {"cp932",   "cp936",   "cp949",   "cp950",  "cp1361",
                                                    "cp20932", "cp20936", "cp20949", "cp51932", "cp51936",
                                                    "cp51949", "cp52936", "cp54936", "cp65000", "cp65001"};
  if (!encoding.starts_with("cp")) return false;
  if (encoding.starts_with("cp5022")) return false;  // the ISO-2022 family
  return std::find(std::begin(kMultiByte), std::end(kMultiByte), encoding) == std::end(kMultiByte);
}

bool is_utf8(std::string_view encoding) { return encoding == "utf-8" || encoding == "utf8"; }

class ChunkReader {
 public:
  ChunkReader(const fs::path& file, std::size_t chunk) : in_(file, std::ios::binary), buffer_(chunk, '\0') {}

  // The bytes of [from, to) piece by piece; false when the file fails.
  template <typename Each>
  bool each(std::uintmax_t from, std::uintmax_t to, Each&& each) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(from));
    while (from < to) {
      const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(buffer_.size(), to - from));
      in_.read(buffer_.data(), want);
      const auto got = in_.gcount();
      if (got <= 0) return false;
      from += static_cast<std::uintmax_t>(got);
      if (!each(std::string_view(buffer_.data(), static_cast<std::size_t>(got)), from >= to)) return false;
    }
    return true;
  }

  // The offset of the first byte in [from, to) that is no blank, or `to`.
  std::uintmax_t skip_blanks_forward(std::uintmax_t from, std::uintmax_t to) {
    std::uintmax_t at = from;
    bool found = false;
    each(from, to, [&](std::string_view piece, bool) {
      const auto hit = std::find_if_not(piece.begin(), piece.end(), is_blank_byte);
      at += static_cast<std::uintmax_t>(hit - piece.begin());
      found = hit != piece.end();
      return !found;
    });
    return found ? at : to;
  }

  // The offset just past the last byte before `to` that is no blank, or `from`.
  std::uintmax_t skip_blanks_backward(std::uintmax_t from, std::uintmax_t to) {
    while (to > from) {
      const std::uintmax_t start = to - std::min<std::uintmax_t>(buffer_.size(), to - from);
      std::uintmax_t end = to;
      bool found = false;
      each(start, to, [&](std::string_view piece, bool) {
        const auto hit = std::find_if_not(piece.rbegin(), piece.rend(), is_blank_byte);
        if (hit != piece.rend()) {
          end = start + static_cast<std::uintmax_t>(piece.rend() - hit);
          found = true;
        }
        return true;
      });
      if (found) return end;
      to = start;
    }
    return from;
  }

  bool starts_with(std::string_view prefix) {
    std::string head(prefix.size(), '\0');
    in_.clear();
    in_.seekg(0);
    in_.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in_.gcount() == static_cast<std::streamsize>(prefix.size()) && head == prefix;
  }

 private:
  std::ifstream in_;
  std::string buffer_;
};

// The encoding `decode` would name for the whole file, found piece by piece:
// strict UTF-8 across the piece boundaries, else the first single-byte
// candidate that takes every byte, else UTF-8 with replacement.
std::string detect_encoding(ChunkReader& reader, std::uintmax_t size) {
  std::string carry;
  const bool utf8_valid = reader.each(0, size, [&](std::string_view piece, bool last) {
    std::string data = carry + std::string(piece);
    const std::size_t held = last ? 0 : unfinished_sequence(data);
    carry = data.substr(data.size() - held);
    return !utf8::first_invalid(std::string_view(data).substr(0, data.size() - held));
  });
  if (utf8_valid) return "utf-8";
  for (const auto& encoding : proc::candidates()) {
    if (is_utf8(encoding) || !is_single_byte(encoding)) continue;
    if (reader.each(0, size, [&](std::string_view piece, bool) { return proc::decode_strict(piece, encoding).has_value(); }))
      return encoding;
  }
  return "utf-8/replace";
}

// Where the masked text goes: the full-output file as it is written, and a
// head, a rolling tail and the counts for the clipping.
class KeptText {
 public:
  KeptText(std::size_t head_chars, std::size_t tail_chars, std::ofstream* full)
      : head_chars_(head_chars), tail_chars_(tail_chars), tail_budget_(4 * tail_chars + 4), full_(full) {}

  void add(std::string_view text) {
    if (full_ && *full_) full_->write(text.data(), static_cast<std::streamsize>(text.size()));
    lines_ += static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
    for (std::size_t i = 0; !head_done_ && i < text.size(); ++i) {
      if (!is_continuation(text[i])) {
        if (head_taken_ == head_chars_) {
          head_done_ = true;
          break;
        }
        ++head_taken_;
      }
      head_.push_back(text[i]);
    }
    chars_ += static_cast<long long>(characters(text));
    tail_.append(text);
    if (tail_.size() > 2 * tail_budget_) {
      std::size_t cut = tail_.size() - tail_budget_;
      while (cut < tail_.size() && is_continuation(tail_[cut])) ++cut;
      tail_.erase(0, cut);
    }
  }

  long long chars() const { return chars_; }

  // The whole text, when it was short enough to be held by head and tail.
  std::string whole() const {
    const auto rest = static_cast<std::size_t>(chars_) - std::min(static_cast<std::size_t>(chars_), head_chars_);
    return head_ + std::string(last_characters(tail_, rest));
  }

  KeptEnds ends() const { return {head_, std::string(last_characters(tail_, tail_chars_)), chars_, lines_}; }

 private:
  std::size_t head_chars_;
  std::size_t tail_chars_;
  std::size_t tail_budget_;
  std::ofstream* full_;
  std::string head_;
  std::size_t head_taken_ = 0;
  bool head_done_ = false;
  std::string tail_;
  long long chars_ = 0;
  long long lines_ = 0;
};

bool write_full_output(const fs::path& path, std::string_view text) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  create_owner_only(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(kUtf8Bom.data(), static_cast<std::streamsize>(kUtf8Bom.size()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (out) return true;
  fs::remove(path, ignored);
  return false;
}

void fit(Readback& answer, std::string masked, long long max_output, const std::function<fs::path()>& full_output) {
  if (max_output <= 0 || static_cast<long long>(characters(masked)) <= max_output) {
    answer.output = std::move(masked);
    return;
  }
  const fs::path path = full_output();
  const bool written = write_full_output(path, masked);
  auto [clipped, fields] = clip(masked, max_output, written ? std::optional(path_to_utf8(path)) : std::nullopt);
  if (written) fields["output_file"] = path_to_utf8(path);
  answer.output = std::move(clipped);
  answer.clip_fields = std::move(fields);
}

// The first `size` bytes of the file: what it held when the reading began. A
// process the command left behind may still be writing to it.
std::string read_prefix(const fs::path& file, std::uintmax_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

Readback read_whole(const fs::path& file, std::uintmax_t size, const std::vector<std::string>& secrets,
                    long long max_output, const std::function<fs::path()>& full_output) {
  const auto decoded = proc::decode(read_prefix(file, size));
  auto masked = scrub(trim(decoded.text), secrets);
  Readback answer{.encoding = decoded.encoding, .secrets_found = masked.found};
  fit(answer, std::move(masked.text), max_output, full_output);
  return answer;
}

Readback read_streamed(const fs::path& file, std::uintmax_t size, const std::vector<std::string>& secrets,
                       long long max_output, const std::function<fs::path()>& full_output,
                       const ReadbackLimits& limits) {
  ChunkReader reader(file, limits.chunk_bytes);
  Readback answer{.encoding = detect_encoding(reader, size)};
  // What `decode` drops and `trim` takes, found in the bytes: a blank byte is
  // the same blank in every candidate and never part of a longer character.
  std::uintmax_t begin = answer.encoding == "utf-8" && reader.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  const std::uintmax_t end = reader.skip_blanks_backward(begin, size);
  begin = reader.skip_blanks_forward(begin, end);

  // The head and the tail are held in memory, so no limit may make them grow
  // beyond the cap.
  const long long limit = max_output > 0 ? std::min(max_output, limits.return_all_cap) : limits.return_all_cap;
  const auto half = static_cast<std::size_t>(limit / 2);
  const fs::path full_path = full_output();
  std::error_code ignored;
  fs::create_directories(full_path.parent_path(), ignored);
  create_owner_only(full_path);
  std::ofstream full(full_path, std::ios::binary | std::ios::trunc);
  full.write(kUtf8Bom.data(), static_cast<std::streamsize>(kUtf8Bom.size()));
  KeptText kept(half, static_cast<std::size_t>(limit) - half, &full);
  StreamMasker masker(secrets, [&kept](std::string_view text) { kept.add(text); });

  // A scratch output gives each piece read back to the disk, so it and its
  // masked copy together never take much more than the output alone.
  std::string carry;
  std::uintmax_t consumed = begin;
  reader.each(begin, end, [&](std::string_view piece, bool last) {
    consumed += piece.size();
    if (limits.consume_file) release_file_prefix(file, consumed);
    if (!is_utf8(answer.encoding) && answer.encoding != "utf-8/replace") {
      masker.push(proc::decode_strict(piece, answer.encoding).value_or(utf8_replaced(piece)));
      return true;
    }
    std::string data = carry + std::string(piece);
    const std::size_t held = last ? 0 : unfinished_sequence(data);
    carry = data.substr(data.size() - held);
    data.resize(data.size() - held);
    masker.push(answer.encoding == "utf-8" ? data : utf8_replaced(data));
    return true;
  });
  masker.finish();
  answer.secrets_found = masker.found();
  full.close();
  const bool written = static_cast<bool>(full);

  if (kept.chars() <= limit) {
    fs::remove(full_path, ignored);
    answer.output = kept.whole();
    return answer;
  }
  if (!written) fs::remove(full_path, ignored);
  const auto where = written ? std::optional(path_to_utf8(full_path)) : std::nullopt;
  auto [clipped, fields] = clip_kept(kept.ends(), limit, where);
  if (written) fields["output_file"] = *where;
  answer.output = std::move(clipped);
  answer.clip_fields = std::move(fields);
  return answer;
}

}  // namespace

StreamMasker::StreamMasker(const std::vector<std::string>& secrets, std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)) {
  for (const auto& value : secrets)
    if (!value.empty()) stages_.push_back({value});
}

void StreamMasker::push(std::string_view text) {
  if (!text.empty()) feed(0, text, false);
}

void StreamMasker::finish() {
  for (std::size_t stage = 0; stage < stages_.size(); ++stage) release(stage);
}

std::size_t StreamMasker::found() const {
  return static_cast<std::size_t>(std::count_if(stages_.begin(), stages_.end(), [](const Stage& s) { return s.found; }));
}

// Passes on everything the stage holds: no match can begin there any more.
void StreamMasker::release(std::size_t stage) {
  auto& held = stages_[stage].held;
  if (held.empty()) return;
  const std::string text = std::move(held);
  held.clear();
  feed(stage + 1, text, false);
}

void StreamMasker::feed(std::size_t stage, std::string_view text, bool masked) {
  if (stage == stages_.size()) {
    sink_(text);
    return;
  }
  if (masked) {
    // A mask is never searched, and no match runs across it.
    release(stage);
    feed(stage + 1, text, true);
    return;
  }
  Stage& current = stages_[stage];
  current.held.append(text);
  const std::string& value = current.value;
  std::string held = std::move(current.held);
  current.held.clear();
  std::size_t start = 0;
  for (auto at = held.find(value); at != std::string::npos; at = held.find(value, start)) {
    current.found = true;
    if (at > start) feed(stage + 1, std::string_view(held).substr(start, at - start), false);
    feed(stage + 1, MASK, true);
    start = at + value.size();
  }
  // The last bytes that could still begin a match stay for the next piece.
  const std::size_t keep_from = std::max(start, held.size() - std::min(held.size(), value.size() - 1));
  if (keep_from > start) feed(stage + 1, std::string_view(held).substr(start, keep_from - start), false);
  stages_[stage].held = held.substr(keep_from);
}

Readback read_back(const fs::path& file, const std::vector<std::string>& secrets, long long max_output,
                   const std::function<fs::path()>& full_output, const ReadbackLimits& limits) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return read_whole(file, 0, secrets, max_output, full_output);
  if (size <= limits.in_memory_bytes) return read_whole(file, size, secrets, max_output, full_output);
  return read_streamed(file, size, secrets, max_output, full_output, limits);
}

}  // namespace tavrin::tools::shell
