// Comparing, counting and ordering MLItem records: the change test, the "In Folder" text,
// the status and schedule orders and the reply-prefix stripping of subject sorts.
#include <algorithm>
#include <cstring>

#include "client/lists/calendar.h"
#include "client/lists/mlitem.h"
#include "client/lists/mlitem_format.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kReplyPrefixList = 142;
constexpr int kPrefixMax = 9;

// Filled by LoadReplyPrefixes and read by StripReplyPrefix. Until the load, separator is empty and
// subjects come back whole.
struct ReplyPrefixes {
  bool loaded = false;
  unsigned char prefix[2][256] = {};
  unsigned char separator[256] = {};
};
ReplyPrefixes gPrefixes;

const uint8_t* Bytes(const MLItem* item) { return reinterpret_cast<const uint8_t*>(item); }

// Callers subtract in 64 bits, so the difference of two 32-bit values can't overflow before its
// sign is taken.
int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

bool HasField(const MLItem* item, uint16_t id) {
  MLFieldView f;
  return FindMLItemField(item, id, &f);
}

}  // namespace

// Rely only on zero against nonzero: memcmp over native-order words gives no meaningful order. The
// client words before info, such as index and clientFlags, do not count as a difference.
int CompareMLItem(const MLItem* a, const MLItem* b) {
  if (a->hasFieldList != b->hasFieldList) return a->hasFieldList != 0 ? 1 : -1;
  if (a->hasFieldList == 0) {
    if (int c = std::memcmp(&a->info, &b->info, sizeof a->info); c != 0) return c;
    unsigned char sa[256], sb[256];
    // Compared as strings, so bytes behind a string's end in its slot make no difference.
    for (uint16_t id : {kMLFieldName, kMLFieldSubject}) {
      (void)GetMLItemPString(a, id, sa);
      (void)GetMLItemPString(b, id, sb);
      if (int c = KLCompareStrings(sa, sb); c != 0) return c;
    }
    return 0;
  }
  if (a->used != b->used) return a->used - b->used;
  const size_t from = offsetof(MLItem, info);
  // Covers bytes 28 to 47: info, used and capacity. Past this point both counts agree, so the two
  // walk limits are equal.
  if (int c = std::memcmp(Bytes(a) + from, Bytes(b) + from, kMLItemHeaderSize - from); c != 0) return c;
  const size_t n = std::min(MLItemFieldLimit(a), MLItemFieldLimit(b));
  return n == 0 ? 0 : std::memcmp(a->fields, b->fields, n);
}

bool GetMLItemPath(const MLItem* item, unsigned char* out, int max) {
  out[0] = 0;
  max = std::clamp(max, 0, 255);
  // A single 8018 field, whatever its kind, rules out 1003 for the whole item. Id 1003 is also a
  // calendar field, which is why the loop insists on kind 0.
  const uint16_t id = HasField(item, kMLFieldPath) ? kMLFieldPath : kMLFieldCalColour;
  bool added = false;
  size_t pos = 0;
  MLFieldView f;
  while (NextMLItemField(item, &pos, &f)) {
    if (f.id != id || f.kind != mlformat::kKindPString || f.dataLength == 0) continue;
    const size_t n = std::min<size_t>(f.data[0], f.dataLength - 1);
    if (n == 0) continue;
    for (const auto& [text, length] : {std::pair<const uint8_t*, size_t>{reinterpret_cast<const uint8_t*>("/"), 1},
                                       std::pair<const uint8_t*, size_t>{f.data + 1, n}}) {
      // out[0] never passes max, so this can't wrap. Path strings A and Bc give /A/Bc, or /A/B
      // when max is 4.
      const size_t room = static_cast<size_t>(max) - out[0];
      const size_t take = std::min(length, room);
      std::memcpy(out + 1 + out[0], text, take);
      out[0] = static_cast<unsigned char>(out[0] + take);
    }
    added = true;
  }
  return added;
}

void CountMLItem(const MLItem* item, MLItemCounts* c, bool countAll, bool checkToDo) {
  const uint8_t a = item->info.flagsA;
  const uint8_t b = item->info.flagsB;
  const uint8_t kind = item->info.kind;
  const bool toDo = GetMLItemLong(item, kMLFieldCalToDo) != 0;
  if (a & kMLStatusAUnread) ++c->unreadAlways;
  if (a & kMLStatusADeleted) ++c->deletedAlways;
  if (checkToDo && toDo) ++c->toDos;
  if (!countAll) return;
  ++c->total;
  if (kind == 1 || kind == 24) ++c->containers;
  if (kind == 2) ++c->folders;
  if (kind == 3 || kind == 4 || (kind == 12 && !toDo)) ++c->messages;
  if (kind == 22) ++c->documents;
  if (kind == 5) ++c->texts;
  if (kind == 6 && !(b & kMLStatusBNotCounted)) ++c->files;
  if (b & kMLStatusBAttachments) ++c->attachments;
  if (a & kMLStatusAUnread) ++c->unread;
  if (!(a & (kMLStatusA04 | kMLStatusADeleted))) ++c->plain;
  if ((b & kMLStatusB40) && (a & kMLStatusAFlagged)) {
    if (a & kMLStatusA20) {
      ++c->flaggedB40A20;
    } else {
      ++c->flaggedB40;
    }
  }
  if ((kind == 1 || kind == 24 || kind == 2) && !(b & kMLStatusB10) && !(a & kMLStatusA04)) ++c->openContainers;
  if (a & kMLStatusADeleted) ++c->deleted;
  if (kind == 12 && toDo) ++c->kind12ToDos;
  if (!(a & kMLStatusAFlagged)) ++c->notFlagged;
}

int32_t IsContainerLikeType(int32_t kind) {
  switch (kind) {
    case 0: case 1: case 2: case 14: case 24: case 25: case 26: case 27: case 28: case 30: case 31: case 32:
      return 1;
    default:
      return 0;
  }
}

// Each flag's weight exceeds the sum of all smaller terms, so keys compare by deleted first, then
// unread, then A 0x20 being clear, then flagged, and the options byte last. Example: options 0x25
// gives 7 + 112 + 256 = 375; unread with A 0x20 clear adds 2048 + 1024, making 3447. A missing
// options field adds 0, but an options byte of 0 adds 4 + 96.
uint32_t MLItemStatusKey(const MLItem* item) {
  static const uint32_t kT1[8] = {4, 7, 6, 5, 3, 2, 1, 0};
  static const uint32_t kT2[8] = {96, 112, 32, 16, 80, 64, 48, 0};
  uint32_t key = 0;
  uint8_t options[2];
  uint16_t kind = 0;
  size_t n = 0;
  if (GetMLItemData(item, kMLFieldOptions, &kind, options, sizeof options, &n) && n >= 1) {
    const uint8_t o = options[0];
    key += kT1[(o >> 2) & 7] + kT2[(o >> 5) & 7];
    if (o & 1) key += 256;
  }
  const uint8_t a = item->info.flagsA;
  if (a & kMLStatusAFlagged) key += 512;
  if (!(a & kMLStatusA20)) key += 1024;
  if (a & kMLStatusAUnread) key += 2048;
  if (a & kMLStatusADeleted) key += 4096;
  return key;
}

void LoadReplyPrefixes() {
  if (gPrefixes.loaded) return;
  (void)KLGetIndStringMax(gPrefixes.prefix[0], kReplyPrefixList, 1, kPrefixMax);
  (void)KLGetIndStringMax(gPrefixes.prefix[1], kReplyPrefixList, 2, kPrefixMax);
  (void)KLGetIndStringMax(gPrefixes.separator, kReplyPrefixList, 3, kPrefixMax);
  gPrefixes.loaded = true;
}

void ResetReplyPrefixes() { gPrefixes = ReplyPrefixes(); }

// Needs LoadReplyPrefixes first. With prefix Re and a space as second separator character, "Re(2):
// Hello" has its colon at 5 and the space at 6, so the result starts at 7: "Hello". Text between
// prefix and colon goes too. The match is exact in case, and one prefix at most is removed.
void StripReplyPrefix(const unsigned char* subject, unsigned char* out) {
  const size_t length = subject[0];
  const unsigned char* text = subject + 1;
  size_t from = 0;
  if (gPrefixes.separator[0] >= 2) {
    const unsigned char space = gPrefixes.separator[2];
    for (const unsigned char* prefix : gPrefixes.prefix) {
      const size_t p = prefix[0];
      if (p == 0 || length <= p || std::memcmp(text, prefix + 1, p) != 0) continue;
      const void* colon = std::memchr(text + p, ':', length - p);
      // The first matching prefix settles the matter: without a colon and the space behind it the
      // subject stays whole, and the other prefix is not tried.
      if (colon == nullptr) break;
      const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(colon) - text);
      if (at + 1 < length && text[at + 1] == space) from = at + 2;
      break;
    }
  }
  out[0] = static_cast<unsigned char>(length - from);
  // The length was saved at the start and memmove allows overlap, so out may be the same buffer as
  // subject.
  std::memmove(out + 1, text + from, length - from);
}

// The first key that differs decides. Items in progress come first, then the larger enabled value,
// then name and number texts in descending order, then the smaller order value. Absent fields
// compare as 0 or as an empty string.
int CompareScheduleOrder(const MLItem* a, const MLItem* b, KLSeconds time) {
  const bool pa = (a->clientFlags & kMLFlagInProgress) != 0;
  const bool pb = (b->clientFlags & kMLFlagInProgress) != 0;
  if (pa != pb) return pa ? -1 : 1;
  if (int c = Sign(int64_t{GetMLItemLong(b, kMLFieldSchedEnabled)} - GetMLItemLong(a, kMLFieldSchedEnabled)); c != 0) {
    return c;
  }
  unsigned char sa[256], sb[256];
  for (uint16_t id : {kMLFieldSchedName, kMLFieldSchedNumber}) {
    (void)GetMLItemPString(a, id, sa);
    (void)GetMLItemPString(b, id, sb);
    if (int c = KLCompareStrings(sb, sa); c != 0) return c;
  }
  if (int c = Sign(int64_t{GetMLItemLong(a, kMLFieldSchedOrder)} - GetMLItemLong(b, kMLFieldSchedOrder)); c != 0) {
    return c;
  }
  // Reached only when all earlier keys tie. An item with an occurrence covering the time goes
  // before one without; if both have one, the larger value handed back by OccurrenceCovering goes
  // first.
  CalendarRec ra, rb;
  (void)FillCalendarRec(a, &ra);
  (void)FillCalendarRec(b, &rb);
  KLSeconds oa = 0, ob = 0;
  const int ca = OccurrenceCovering(ra, time, &oa);
  const int cb = OccurrenceCovering(rb, time, &ob);
  if (ca != cb) return ca ? -1 : 1;
  if (ca && oa != ob) return oa > ob ? -1 : 1;
  (void)GetMLItemPString(a, kMLFieldName, sa);
  (void)GetMLItemPString(b, kMLFieldName, sb);
  if (int c = KLCompareStrings(sa, sb); c != 0) return c;
  // The index is the last tie-break, so 0 comes back only for items that also share their index.
  return Sign(int64_t{a->index} - b->index);
}
