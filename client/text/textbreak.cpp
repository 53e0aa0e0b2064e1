// Text break scanner and text utilities.
#include "client/text/textbreak.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"

namespace {

// Cuts raw 8-bit text into tokens, finds where an overflowing line can break, converts and edits
// text bytes, and compares rectangles. The break search reads two-byte code pages through CharAt
// and CharStarts, which step by whole characters from the start of the text. The functions share
// no state. Those that edit a handle lock it for the copying and resize it while it is unlocked.
constexpr uint8_t kTab = 9;
constexpr uint8_t kLF = 10;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCR = 13;

void FormFeedSeen() { KLConsolePrintf("Unconverted Form Feed encountered.\n"); }

bool IsBlank(uint8_t c) { return c == ' ' || c == kTab; }

// The character starting at `at` copied into a terminated buffer, so the runtime's
// character tests never look past the text.
struct CharCopy {
  // The third byte stays 0, so a two-byte character is terminated as well.
  char bytes[3] = {0, 0, 0};
  int32_t length = 1;
};
CharCopy CharAt(const uint8_t* text, int32_t textLength, int32_t at, uint16_t codePage) {
  CharCopy c;
  c.bytes[0] = static_cast<char>(text[at]);
  // The second byte is looked at when it lies in the text; a lead byte at the very end therefore
  // counts as one byte.
  if (at + 1 < textLength) {
    c.bytes[1] = static_cast<char>(text[at + 1]);
    if (KLIsDoubleByteAt(c.bytes, codePage)) {
      c.length = 2;
      return c;
    }
    // Cleared again, or later tests on the buffer would see the neighbour as part of this
    // character.
    c.bytes[1] = 0;
  }
  return c;
}

// Character starts from the text's beginning up to `end`.
std::vector<int32_t> CharStarts(const uint8_t* text, int32_t textLength, int32_t end, uint16_t codePage) {
  // A trail byte can look like a letter or a lead byte, so starts are found by walking forward,
  // never by stepping back.
  std::vector<int32_t> starts;
  for (int32_t at = 0; at < end;) {
    starts.push_back(at);
    at += CharAt(text, textLength, at, codePage).length;
  }
  return starts;
}

// A forced break takes at least one character of non-empty text, so the caller moves on. In a
// one-byte code page "abcdef" overflowing at 4 breaks at 3; overflowing at 1 leaves `before` at 0,
// and the first character's length, 1, is used.
int32_t NoBreakFound(int32_t* position, bool forceBreak, int32_t before, int32_t firstLength) {
  if (!forceBreak) {
    *position = 0;
    return kBreakNone;
  }
  *position = before > 0 ? before : firstLength;
  return kBreakForced;
}

}  // namespace

// "ab<tab>c" with length 4 gives kTokenTextBeforeBreak and length 2; a call starting at the tab
// then gives kTokenTab and length 1.
int32_t NextBreakToken(const uint8_t* text, int32_t* length) {
  if (text == nullptr || length == nullptr || *length < 1) return kTokenTextToEnd;
  if (text[0] == kTab) {
    *length = 1;
    return kTokenTab;
  }
  if (text[0] == kCR) {
    *length = 1;
    return kTokenLineEnd;
  }
  if (text[0] == kFormFeed) FormFeedSeen();
  // Starts at 1, because a first byte that is neither tab nor CR belongs to the token even when it
  // is a form feed. A token is thus never empty.
  for (int32_t i = 1; i < *length; ++i) {
    const uint8_t c = text[i];
    if (c == kFormFeed) FormFeedSeen();
    if (c == kTab || c == kCR || c == kFormFeed) {
      *length = i;
      return kTokenTextBeforeBreak;
    }
  }
  return kTokenTextToEnd;
}

int32_t FindWordBreak(const uint8_t* text, int32_t textLength, int32_t* position, bool forceBreak,
                      uint16_t codePage) {
  if (text == nullptr || position == nullptr || textLength < 0 || *position < 0) return kBreakBadArguments;
  if (*position > textLength) return kBreakBeyondText;
  const int32_t pos = *position;
  if (!KLIsMultiByteCodePage(codePage)) {
    // The byte at the overflow counts too, so a blank there stays on the line: "ab cd" breaks at 3
    // whether it overflows at 2 or at 4. The minimum keeps the index in the text when position
    // equals its length.
    for (int32_t i = std::min(pos, textLength - 1); i >= 0; --i) {
      if (IsBlank(text[i])) {
        *position = i + 1;
        return kBreakAfterSpace;
      }
    }
    return NoBreakFound(position, forceBreak, pos - 1, std::min(textLength, 1));
  }
  const std::vector<int32_t> starts = CharStarts(text, textLength, pos, codePage);
  for (size_t k = starts.size(); k-- > 0;) {
    const int32_t at = starts[k];
    const CharCopy c = CharAt(text, textLength, at, codePage);
    const int32_t next = at + c.length;
    if (c.length == 1 && IsBlank(text[at])) {
      *position = next;
      return kBreakAfterSpace;
    }
    if (next >= textLength) continue;  // nothing follows: no break here
    const CharCopy following = CharAt(text, textLength, next, codePage);
    // A break between two characters needs both sides to agree: the left one may end a line and
    // the right one may start one.
    if (!KLIsNoLineEndChar(c.bytes, codePage) && !KLIsNoLineStartChar(following.bytes, codePage)) {
      *position = next;
      return kBreakAfterSpace;
    }
  }
  const int32_t before = starts.empty() ? 0 : starts.back();
  const int32_t first = textLength > 0 ? CharAt(text, textLength, 0, codePage).length : 0;
  return NoBreakFound(position, forceBreak, before, first);
}

int32_t CleanImportedText(const uint8_t* source, int32_t length, uint8_t* destination) {
  int32_t out = 0;
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t c = source[i];
    if (c >= 31 || c == kTab || c == kCR) {
      destination[out++] = c;
    } else if (c == kLF) {
      // Both neighbours are read from the source, so CR LF and LF CR each leave one CR, while two
      // LFs alone become two CRs.
      const bool paired = (i > 0 && source[i - 1] == kCR) || (i + 1 < length && source[i + 1] == kCR);
      if (!paired) destination[out++] = kCR;
    }
  }
  return out;
}

KLHandle AddLineFeeds(KLHandle text) {
  const uint32_t size = KLGetHandleSize(text);
  uint8_t saved = 0;
  const uint8_t* src = size == 0 ? nullptr : static_cast<const uint8_t*>(KLHLock(text, &saved));
  if (size != 0 && src == nullptr) return 0;
  std::vector<uint8_t> out;
  out.reserve(size + size / 16);
  for (uint32_t i = 0; i < size; ++i) {
    out.push_back(src[i]);
    if (src[i] == kCR) out.push_back(kLF);
  }
  if (src != nullptr) KLHUnlock(text, saved);
  if (out.size() > UINT32_MAX) return 0;
  KLHandle result = 0;
  if (KLPtrToHand(out.data(), &result, static_cast<uint32_t>(out.size())) != kNoErr) return 0;
  return result;
}

int32_t InsertBytes(KLHandle h, uint32_t offset, const void* bytes, uint32_t count) {
  const uint32_t size = KLGetHandleSize(h);
  // Tested by subtraction, since size + count could wrap past 32 bits.
  if (h == 0 || offset > size || count > UINT32_MAX - size) return 0;
  if (count == 0) return 1;
  if (KLSetHandleSize(h, size + count) != kNoErr) return 0;
  uint8_t saved = 0;
  // Locked after the resize, because growing can move the block.
  uint8_t* p = static_cast<uint8_t*>(KLHLock(h, &saved));
  if (p == nullptr) return 0;
  // The ranges overlap when the tail is longer than count: with size 5, offset 2 and count 1,
  // three bytes move from 2 to 3.
  std::memmove(p + offset + count, p + offset, size - offset);
  std::memcpy(p + offset, bytes, count);
  KLHUnlock(h, saved);
  return 1;
}

int32_t DeleteBytes(KLHandle h, uint32_t offset, uint32_t count) {
  const uint32_t size = KLGetHandleSize(h);
  if (h == 0 || offset > size || count > size - offset) return 0;
  if (count == 0) return 1;
  uint8_t saved = 0;
  uint8_t* p = static_cast<uint8_t*>(KLHLock(h, &saved));
  if (p == nullptr) return 0;
  // The tail moves down before the handle shrinks; shrinking first would cut it off.
  std::memmove(p + offset, p + offset + count, size - offset - count);
  KLHUnlock(h, saved);
  return KLSetHandleSize(h, size - count) == kNoErr ? 1 : 0;
}

int32_t RectsEqual(const TextRect* a, const TextRect* b) {
  if (a == nullptr || b == nullptr) return 0;
  return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right ? 1 : 0;
}

int32_t IntersectRects(const TextRect* a, const TextRect* b, TextRect* out) {
  if (a == nullptr || b == nullptr) return 0;
  const TextRect r{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
                   std::min(a->right, b->right)};
  // Edges that merely touch do not overlap: bottom 10 against top 10 gives 0, and `out` is left as
  // it was.
  if (r.top >= r.bottom || r.left >= r.right) return 0;
  if (out != nullptr) *out = r;
  return 1;
}
