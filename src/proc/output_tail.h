// The end of one output stream of a program, kept within a fixed size however
// much the program writes. It keeps enough of the end for what the run record
// shows (the last characters of the trimmed text), not the stream itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::proc {

// What `run` keeps of each stream. The record shows the last 4000 characters
// of the trimmed text; a character is at most 4 bytes in UTF-8 (1 in a code
// page, 1 per invalid byte in the lossy decode), so 16000 bytes ending at the
// stream's last non-blank byte hold them, and the 3 bytes the cut may leave of
// a split UTF-8 sequence are dropped in the margin. Trailing blanks are kept
// apart (their last 16 KiB), because they count only when the other stream
// follows them; a stream that ends in gigabytes of blanks therefore still
// shows the text before them. The encoding is chosen from what was kept.
inline constexpr std::size_t kRunTailBytes = 16 * 1024;

class OutputTail {
 public:
  // Keeps at least the last `keep` bytes up to the last non-blank byte, and at
  // least the last `keep` blank bytes after it; at most twice each.
  explicit OutputTail(std::size_t keep = kRunTailBytes) : keep_(keep) {}

  void append(std::string_view chunk);

  // The kept bytes in order. When the front was cut, the leading bytes of a
  // split UTF-8 sequence are dropped so the cut cannot spoil the decoding.
  std::string bytes() const;

  // Whether anything of the stream's start was dropped.
  bool cut() const { return body_cut_ || blanks_cut_; }

  // Whether text (not only blanks) was dropped before the kept bytes: then
  // their leading blanks are inside the text and no trim may take them.
  bool after_text() const { return after_text_; }

 private:
  void keep_body_end(std::string_view data);
  void keep_blanks_end(std::string_view data);
  void note_dropped(std::string_view dropped);

  std::size_t keep_;
  std::string body_;    // the stream up to its last non-blank byte (its end)
  std::string blanks_;  // the blank bytes after that (their end)
  bool body_cut_ = false;
  bool blanks_cut_ = false;
  bool after_text_ = false;
};

}  // namespace tavrin::proc
