/*
 * Reads ';'-separated choice text in place, without building a table. The lookups and the count
 * each start a cursor at the first byte and a running value of -1, then call NextChoiceEntry until
 * it answers 0 or the wanted entry turns up. That running value carries the implicit numbering
 * from entry to entry, so a walk can't begin in the middle of a list. The last two functions
 * handle the text itself: one writes an entry the walk can read back, the other cuts the text out
 * of a sent field.
 */
#include "client/forms/choicelist.h"

#include <cstring>

#include "runtime/klprintf.h"
#include "runtime/klstring.h"

namespace {

// The number that follows '=': digits accumulate, blanks are skipped, a '-' anywhere
// makes it negative and any other character ends it. Kept within 32 bits.
int32_t ReadChoiceValue(const unsigned char* p, const unsigned char* end) {
  // Held at 2^31 after every digit, so the next multiplication by 10 can't overflow 64 bits
  // however many digits follow.
  int64_t magnitude = 0;
  bool negative = false;
  for (; p < end; ++p) {
    if (*p >= '0' && *p <= '9') {
      magnitude = magnitude * 10 + (*p - '0');
      if (magnitude > 0x80000000LL) magnitude = 0x80000000LL;  // past 32 bits: stays at the edge
    } else if (*p == '-') {
      negative = true;
    } else if (*p != ' ') {
      break;
    }
  }
  // 2^31 itself is kept up to here because its negative still fits; a positive one is lowered to
  // 2147483647 below.
  if (negative) return static_cast<int32_t>(-magnitude);
  return magnitude > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(magnitude);
}

// The unsigned addition makes the value after 2147483647 wrap to -2147483648 instead of
// overflowing a signed number.
int32_t NextAfter(int32_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u); }

const unsigned char* Bytes(const void* text) { return static_cast<const unsigned char*>(text); }

}  // namespace

int NextChoiceEntry(const unsigned char** cursor, const unsigned char* end, unsigned char* label, int32_t* value) {
  label[0] = 0;
  const unsigned char* start = *cursor;
  if (!start || start >= end) return 0;
  const unsigned char* stop = start;
  while (stop < end && *stop != ';' && stop - start < kChoiceEntryMax) ++stop;
  // An entry of exactly 255 characters that ends at ';' or at the end of the text doesn't come
  // here and is read normally.
  if (stop < end && *stop != ';') {
    // Longer than an entry may be: answered empty, the rest is the next entry.
    *cursor = stop;
    *value = NextAfter(*value);
    return 1;
  }
  const bool closedByEnd = stop == end;
  *cursor = closedByEnd ? end : stop + 1;
  const unsigned char* equals = static_cast<const unsigned char*>(std::memchr(start, '=', static_cast<size_t>(stop - start)));
  const unsigned char* labelEnd = equals ? equals : stop;
  label[0] = static_cast<unsigned char>(labelEnd - start);
  std::memcpy(label + 1, start, label[0]);
  *value = equals ? ReadChoiceValue(equals + 1, stop) : NextAfter(*value);
  // "Low;" gives one entry, while "Low;;High" gives three, the middle one with an empty label and
  // value 1.
  return closedByEnd && label[0] == 0 ? 0 : 1;
}

int ChoiceValueAt(int32_t n, const void* text, uint32_t length, int32_t* value, const unsigned char* separator) {
  if (!text) return 0;
  const unsigned char* p = Bytes(text);
  const unsigned char* end = p + length;
  KLStr255 label;
  int32_t v = -1;
  int32_t seen = 0;
  while (NextChoiceEntry(&p, end, label, &v)) {
    // The separator has already advanced v: in "A;-;B", n = 1 answers B with value 2.
    if (separator && KLPStrEqual(label, separator)) continue;
    if (seen++ == n) {
      *value = v;
      return 1;
    }
  }
  return 0;
}

int FindChoiceByValue(int32_t value, const void* text, uint32_t length, unsigned char* label, int32_t* position) {
  if (!text) return 0;
  const unsigned char* p = Bytes(text);
  const unsigned char* end = p + length;
  KLStr255 entry;
  int32_t v = -1;
  for (int32_t at = 0; NextChoiceEntry(&p, end, entry, &v); ++at) {
    if (v != value) continue;
    if (label) KLPStrCopy(label, entry);
    if (position) *position = at;
    return 1;
  }
  return 0;
}

int FindChoiceByLabel(const void* text, uint32_t length, const unsigned char* label, int32_t* position, int32_t* value) {
  if (!text) return 0;
  const unsigned char* p = Bytes(text);
  const unsigned char* end = p + length;
  KLStr255 entry;
  int32_t v = -1;
  for (int32_t at = 0; NextChoiceEntry(&p, end, entry, &v); ++at) {
    if (KLCompareStrings(entry, label) != 0) continue;
    if (position) *position = at;
    if (value) *value = v;
    return 1;
  }
  return 0;
}

int32_t CountChoices(const void* text, uint32_t length) {
  if (!text) return 0;
  const unsigned char* p = Bytes(text);
  const unsigned char* end = p + length;
  KLStr255 entry;
  int32_t v = -1;
  int32_t count = 0;
  while (NextChoiceEntry(&p, end, entry, &v)) {
    if (!KLPStrEqual(entry, kChoiceSeparatorLabel)) ++count;
  }
  return count;
}

void AppendNamedIdChoice(std::string* list, std::string_view name, int32_t id) {
  char tail[40];
  const int tailLength = KLsnprintf(tail, sizeof tail, " (%d)=%d", id, id);
  // The tail is made first because its length sets the cut: id 7 gives " (7)=7", 6 characters,
  // leaving 249 for the name.
  std::string label(name.substr(0, static_cast<size_t>(kChoiceEntryMax - tailLength)));
  for (char& c : label) {
    if (c == ';') c = ',';
    if (c == '=') c = '-';
  }
  // The tail goes on after the replacements, so its '=' is the one NextChoiceEntry finds.
  list->append(label).append(tail, static_cast<size_t>(tailLength)).push_back(';');
}

std::string_view ChoiceListText(const void* bytes, size_t length) {
  const auto* b = static_cast<const char*>(bytes);
  if (b == nullptr) return {};
  std::string_view text(b, length);
  if (text.find('\0') == std::string_view::npos) return text;
  // A counted list: its count is below 256 in any field it fits, so one of its bytes is 0.
  if (text.size() >= 2 && (text[0] == 0 || text[1] == 0)) text.remove_prefix(2);
  // The answer points into the caller's bytes, so it's valid only as long as they are.
  return text.substr(0, text.find('\0'));
}
