/*
 * Strips mnemonic prefixes and splits text into lines given as index ranges. LayoutText sizes the
 * advances and runs a Layout over them: Run cuts at hard breaks, then passes each piece to Emit,
 * directly or through Wrap. Emit alone appends lines, and it writes tab advances back into the
 * caller's vector.
 */
#include "platform/gdi/textlayout.h"

namespace vell::gdi {

// For "a&&b&c" the drawn characters are "a&bc", source is 0, 2, 3, 5 and underlined holds 3, an
// index into the drawn text.
PrefixedText StripPrefixes(const std::vector<char32_t>& chars, bool no_prefix) {
  PrefixedText out;
  out.chars.reserve(chars.size());
  out.source.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    if (!no_prefix && chars[i] == U'&') {
      if (i + 1 >= chars.size()) break;  // a lone prefix at the end
      ++i;
      if (chars[i] != U'&') out.underlined.push_back(out.chars.size());
    }
    out.chars.push_back(chars[i]);
    out.source.push_back(i);
  }
  return out;
}

namespace {

class Layout {
 public:
  Layout(const std::vector<char32_t>& chars, std::vector<int32_t>& adv, const LayoutOptions& o)
      : c_(chars), adv_(adv), o_(o) {}

  std::vector<TextLine> Run() {
    const size_t n = c_.size();
    size_t start = 0;
    while (true) {
      size_t end = n;
      if (!o_.single_line) {
        end = start;
        while (end < n && c_[end] != U'\r' && c_[end] != U'\n') ++end;
      }
      if (o_.word_break && !o_.single_line) Wrap(start, end);
      else Emit(start, end, false);
      if (end >= n) break;
      size_t next = end + 1;
      if (c_[end] == U'\r' && next < n && c_[next] == U'\n') ++next;
      start = next;
      if (start >= n) {
        Emit(n, n, false);
        break;
      }
    }
    // The lines are moved out, so a Layout is good for one run.
    return std::move(lines_);
  }

 private:
  // Advance of character k at line position x (tabs go to the next stop).
  int32_t Advance(size_t k, int32_t x) const {
    if (o_.expand_tabs && c_[k] == U'\t') {
      const int32_t tab = o_.tab_width > 0 ? o_.tab_width : 1;
      // With stops every 64 pixels, a tab at 70 advances 58, and one exactly at 64 advances a full
      // 64.
      return (x / tab + 1) * tab - x;
    }
    return adv_[k];
  }

  void Emit(size_t first, size_t end, bool trim) {
    int32_t x = 0;
    for (size_t k = first; k < end; ++k) {
      adv_[k] = Advance(k, x);
      x += adv_[k];
    }
    if (trim)
      while (end > first && c_[end - 1] == U' ') x -= adv_[--end];
    lines_.push_back(TextLine{first, end, x});
  }

  void Wrap(size_t first, size_t end) {
    if (first == end) {
      Emit(first, end, false);
      return;
    }
    size_t start = first;
    while (start < end) {
      int32_t x = 0;
      size_t k = start;
      size_t candidate = 0;
      bool seen_word = false;
      for (; k < end; ++k) {
        const int32_t w = Advance(k, x);
        if (c_[k] == U' ') {
          x += w;
          continue;
        }
        // Set before the width test, so an overflowing word can itself move down. With advances of
        // 10 and a limit of 50, "aaa bbb" overflows at index 5 and breaks at 4.
        if (seen_word && c_[k - 1] == U' ') candidate = k;
        // Requiring k > start puts at least one character on each line, so the loop advances even
        // when nothing fits.
        if (x + w > o_.max_width && k > start) break;
        seen_word = true;
        x += w;
      }
      if (k >= end) {
        Emit(start, end, true);
        return;
      }
      size_t line_end;
      if (candidate > start) {
        line_end = candidate;
      } else if (o_.edit_control) {
        line_end = k;
      } else {
        // Without the edit-control rule a long word stays whole and runs past the limit.
        line_end = k;
        while (line_end < end && c_[line_end] != U' ') ++line_end;
      }
      Emit(start, line_end, true);
      size_t next = line_end;
      while (next < end && c_[next] == U' ') ++next;
      start = next;
    }
  }

  const std::vector<char32_t>& c_;
  std::vector<int32_t>& adv_;
  const LayoutOptions& o_;
  std::vector<TextLine> lines_;
};

}  // namespace

std::vector<TextLine> LayoutText(const std::vector<char32_t>& chars, std::vector<int32_t>& advances,
                                 const LayoutOptions& options) {
  advances.resize(chars.size(), 0);
  return Layout(chars, advances, options).Run();
}

}  // namespace vell::gdi
