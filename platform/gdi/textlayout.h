// DrawText's layout of characters into lines: mnemonic prefixes, hard line breaks, word
// wrapping (whole words, or characters with the edit-control rule) and tab stops.
//
// Works on decoded characters and their advances (pixels, character extra included), so it
// is independent of fonts and devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vell::gdi {

struct PrefixedText {
  std::vector<char32_t> chars;     // what is drawn
  std::vector<size_t> source;      // index of each drawn character in the input
  std::vector<size_t> underlined;  // drawn characters that carried a "&" prefix
};

// "&x" draws x underlined, "&&" draws "&", a final lone "&" is dropped. With `no_prefix` the
// text is taken as it is.
PrefixedText StripPrefixes(const std::vector<char32_t>& chars, bool no_prefix);

struct TextLine {
  size_t first = 0;  // characters [first, end) are drawn
  size_t end = 0;
  int32_t width = 0;  // trailing spaces of wrapped lines not counted
};

struct LayoutOptions {
  bool single_line = false;
  bool word_break = false;
  bool edit_control = false;  // breaks words too long for a line between characters
  bool expand_tabs = false;
  int32_t tab_width = 64;     // pixels between tab stops
  int32_t max_width = 0;      // for word breaking
};

// Lays the characters out; `advances` (one per character) is updated for tabs, which
// advance to the next tab stop counted from the start of their line. A CR, LF or CR LF ends a
// line (not in single-line mode, where they are drawn as characters); a break at the very end
// leaves an empty last line. Spaces where a line was wrapped are not drawn.
std::vector<TextLine> LayoutText(const std::vector<char32_t>& chars, std::vector<int32_t>& advances,
                                 const LayoutOptions& options);

}  // namespace vell::gdi
