#include "proc/output_tail.h"

#include "core/text.h"

namespace tavrin::proc {
namespace {

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void OutputTail::note_dropped(std::string_view dropped) {
  if (!dropped.empty()) body_cut_ = true;
  after_text_ = after_text_ || dropped.find_first_not_of(kBlanks) != std::string_view::npos;
}

// Both buffers take new bytes at the end and drop their front only once they
// hold twice what they must keep, so a long stream costs one copy of each
// byte, not one per chunk.
void OutputTail::keep_body_end(std::string_view data) {
  if (data.size() >= keep_) {
    note_dropped(body_);
    note_dropped(data.substr(0, data.size() - keep_));
    body_.assign(data.substr(data.size() - keep_));
    return;
  }
  body_.append(data);
  if (body_.size() <= 2 * keep_) return;
  const auto excess = body_.size() - keep_;
  note_dropped(std::string_view(body_).substr(0, excess));
  body_.erase(0, excess);
}

void OutputTail::keep_blanks_end(std::string_view data) {
  if (data.size() >= keep_) {
    blanks_cut_ = blanks_cut_ || !blanks_.empty() || data.size() > keep_;
    blanks_.assign(data.substr(data.size() - keep_));
    return;
  }
  blanks_.append(data);
  if (blanks_.size() <= 2 * keep_) return;
  blanks_.erase(0, blanks_.size() - keep_);
  blanks_cut_ = true;
}

void OutputTail::append(std::string_view chunk) {
  const auto last = chunk.find_last_not_of(kBlanks);
  if (last == std::string_view::npos) {
    keep_blanks_end(chunk);
    return;
  }
  // The blanks seen so far are inside the text now. When their own front was
  // cut they are at least `keep_` bytes, so everything before them is out of reach.
  if (blanks_cut_) {
    note_dropped(body_);
    body_cut_ = true;
    body_.clear();
  }
  keep_body_end(blanks_);
  keep_body_end(chunk.substr(0, last + 1));
  blanks_.clear();
  blanks_cut_ = false;
  keep_blanks_end(chunk.substr(last + 1));
}

std::string OutputTail::bytes() const {
  std::string_view body = body_;
  for (int dropped = 0; body_cut_ && dropped < 3 && !body.empty() && is_utf8_continuation(body.front());
       ++dropped)
    body.remove_prefix(1);
  std::string kept;
  kept.reserve(body.size() + blanks_.size());
  kept.append(body);
  kept.append(blanks_);
  return kept;
}

}  // namespace tavrin::proc
