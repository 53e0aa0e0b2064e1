// The item list of a server-object window (the items its object lists, one list item
// record a slot) and the parts of an item sent back to the server.
#include <algorithm>
#include <cstring>

#include "client/app/appsession.h"
#include "client/app/itemcommands.h"
#include "client/app/msgdoc.h"
#include "client/app/serverobjwindow.h"
#include "client/lists/slotarray.h"
#include "protocol/qvp_records.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstrlist.h"

namespace {

// Flag word of an item (its two status bytes, the first the low byte).
uint16_t FlagWord(const MLItem& item) {
  // With flagsA 0x04 and flagsB 0x80 the word is 0x8004, so a mask above 0x00FF tests a bit of
  // flagsB.
  return static_cast<uint16_t>(item.info.flagsA | (static_cast<uint16_t>(item.info.flagsB) << 8));
}

constexpr uint16_t kFlagListed = 0x0004;
constexpr uint16_t kFlagListedHigh = 0x8000;
constexpr uint16_t kFlagLinked = 0x0400;

// Either bit is enough. An item with only the linked bit, 0x0400, does not count as listed.
bool IsListedEntry(const MLItem& item) { return (FlagWord(item) & (kFlagListed | kFlagListedHigh)) != 0; }

// Request 9 record of an item part.
constexpr int32_t kPartRecordSize = 412;
constexpr int32_t kPartName = 9;
constexpr int32_t kPartPosition = 1;
constexpr int32_t kPartPlace = 2;
constexpr int32_t kPartItemName = 8010;
// Below 3725 each part is sent as the position part; from 3725 up to 3796 only part 8010 falls
// back to it.
constexpr uint16_t kVersionItemParts = 3725;
constexpr uint16_t kVersionNamePart = 3797;
// This size includes the length byte, leaving 80 bytes of text, while the two limits below count
// text bytes alone.
constexpr int32_t kPartNameMax = 81;
constexpr int32_t kItemNameMax = 23;
constexpr int32_t kItemSubjectMax = 29;

// The record of slot `row` (a copy: slots hold whole records here).
bool ItemAt(CSlotArray* list, int32_t row, MLItem* out) {
  if (list == nullptr) return false;
  const uint8_t* slot = list->GetSlotPtr(row);
  if (slot == nullptr) return false;
  // Clearing first leaves zeros in the fields a shorter slot record does not reach; the smaller of
  // the two sizes keeps the copy inside both buffers.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, slot, std::min<size_t>(sizeof *out, static_cast<size_t>(list->recordSize())));
  return true;
}

}  // namespace

// Fills `out` from a copy of the slot. On false, for a missing list or slot, `out` is left as it
// was.
bool CServerObjWindow::ReadItemEntry(int32_t row, ItemEntry* out) {
  MLItem item;
  if (!ItemAt(itemList, row, &item)) return false;
  out->flags = FlagWord(item);
  out->listed = IsListedEntry(item);
  (void)GetMLItemPString(&item, kMLFieldName, out->name);
  out->value = static_cast<int32_t>(item.sizeBytes);
  out->type = item.info.kind;
  return true;
}

void CServerObjWindow::ItemMovedUp(int32_t row) {
  MLItem item;
  if (!ItemAt(itemList, row, &item)) return;
  // Only the local copy changes here, so the record has to be written back to its slot.
  --item.index;
  (void)itemList->SetSlot(row, &item);
}

// Returns the first matching row, or -1. The first pass takes listed entries only; with `anyItem`
// a second pass takes the rest, so a listed entry wins over an unlisted one of the same name even
// from a later row. `isLink` and `value` may be null and are written only on a match.
int32_t CServerObjWindow::FindItemByName(const unsigned char* name, bool anyItem, bool* isLink, int32_t* value) {
  if (itemList == nullptr) return -1;
  for (int32_t pass = 0; pass < (anyItem ? 2 : 1); ++pass) {
    for (int32_t row = 0; row < itemList->slotCount(); ++row) {
      ItemEntry entry;
      if (!ReadItemEntry(row, &entry)) continue;
      if (pass == 0 && !entry.listed) continue;
      // Comparing the length bytes first keeps memcmp within both names. The match is byte for
      // byte, so case counts.
      if (entry.name[0] != name[0] || std::memcmp(entry.name + 1, name + 1, name[0]) != 0) continue;
      if (isLink != nullptr) *isLink = (entry.flags & kFlagLinked) != 0;
      if (value != nullptr) *value = entry.value;
      return row;
    }
  }
  return -1;
}

void CServerObjWindow::RemoveItem(int32_t index) {
  if (itemList == nullptr || itemList->IsSlotUsed(index) == 0) return;
  // The order matters: ItemRemoving runs while the slot still holds the item, and the indexes are
  // corrected only after the gap is closed. Removing row 2 of five brings the items with index 3
  // and 4 to rows 2 and 3, and the loop lowers their indexes to match.
  ItemRemoving(index);
  itemList->FreeSlot(index);
  (void)itemList->CompactSlots();
  for (int32_t row = index; row < itemList->slotCount(); ++row) ItemMovedUp(row);
}

void CServerObjWindow::ReturnEntry(const unsigned char* name, int32_t listObjectId, int32_t index, int32_t mode,
                                   int32_t kind) {
  // A negative id means no window asked. The id is looked up at each call, so an asker that can no
  // longer be found is passed over.
  CServerObjWindow* asker = askingWindow >= 0 ? appSession_->FindObjectWindow(askingWindow) : nullptr;
  if (asker == nullptr || asker == this) return;
  asker->InviteFromList(name, listObjectId, index, mode, kind, 1);
}

void CServerObjWindow::RemoveLinkedItems() {
  if (itemList == nullptr) return;
  // Runs from the end because RemoveItem closes the gap. With linked rows 1 and 2, a forward loop
  // would remove row 1, see the other slide into its place and step past it.
  for (int32_t row = itemList->slotCount() - 1; row >= 0; --row) {
    ItemEntry entry;
    if (ReadItemEntry(row, &entry) && entry.listed && (entry.flags & kFlagLinked)) RemoveItem(row);
  }
}

// Sends one part of an item as an update request. An object without the kAttrItemParts attribute
// sends nothing and still returns kNoErr.
KLErr CServerObjWindow::SendItemPart(const MLItem& item, int32_t part) {
  if (!(attributes & kAttrItemParts)) return kNoErr;
  const uint16_t version = appSession_->GetServerVersion();
  if (version < kVersionItemParts) part = kPartPosition;
  if (part == kPartItemName && version < kVersionNamePart) part = kPartPosition;
  uint8_t record[kQVPRecordSize] = {};
  static_assert(kPartRecordSize <= kQVPRecordSize);
  (void)QVPSet16(record, 0, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, 2, static_cast<uint16_t>(part));
  (void)QVPSet16(record, 4, static_cast<uint16_t>(item.index));
  switch (part) {
    case kPartName: {
      // The server stores the text of part 9 as the item's subject, and the list sends
      // part 9 when a subject was edited in place: the subject goes (the item's name there
      // would overwrite the subject with it).
      unsigned char name[256];
      (void)GetMLItemPString(&item, kMLFieldSubject, name);
      // The converted text goes behind the length byte, at most 80 bytes of it. The length is
      // stored afterwards because conversion can change the byte count.
      const int32_t n = ConvertText(name + 1, name[0], static_cast<uint16_t>(hostCodePage), record + QVPUpdateRequest::kText + 1, kPartNameMax - 1,
                                    static_cast<uint16_t>(wireCodePage));
      record[QVPUpdateRequest::kText] = static_cast<uint8_t>(n);
      return SendRequest(kQVPUpdateField, record, 0);
    }
    case kPartPosition:
    case kPartPlace: {
      std::memcpy(record + QVPUpdateRequest::kFlagValue, &item.info, sizeof item.info);
      unsigned char text[256];
      (void)GetMLItemPString(&item, kMLFieldName, text);
      // The name is cut to 23 bytes and the stored length is the cut one, so the copy below takes
      // no more than that.
      record[QVPUpdateRequest::kItemName] = static_cast<uint8_t>(std::min<int32_t>(text[0], kItemNameMax));
      std::memcpy(record + QVPUpdateRequest::kItemName + 1, text + 1, record[QVPUpdateRequest::kItemName]);
      (void)GetMLItemPString(&item, kMLFieldSubject, text);
      record[QVPUpdateRequest::kItemSubject] = static_cast<uint8_t>(std::min<int32_t>(text[0], kItemSubjectMax));
      std::memcpy(record + QVPUpdateRequest::kItemSubject + 1, text + 1, record[QVPUpdateRequest::kItemSubject]);
      // Positions travel in points: the screen's pixels scaled by 72 over its resolution.
      HDC screen = GetDC(nullptr);
      // Zero means the resolution is not known; the position then goes unscaled, which also avoids
      // a division by zero.
      const int32_t h = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
      const int32_t v = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
      if (screen != nullptr) ReleaseDC(nullptr, screen);
      (void)QVPSet16(record, QVPUpdateRequest::kIconPos, static_cast<uint16_t>(h > 0 ? item.info.posV * 72 / h : item.info.posV));
      (void)QVPSet16(record, QVPUpdateRequest::kIconPos + 2,
                     static_cast<uint16_t>(v > 0 ? item.info.posH * 72 / v : item.info.posH));
      return SendRequest(kQVPUpdateField, record, 0);
    }
    case kPartItemName: {
      unsigned char name[256];
      (void)GetMLItemPString(&item, kMLFieldName, name);
      return UpdateField(kPartItemName, item.index, name + 1, name[0], kKindText);
    }
    default:
      // An unknown part sends nothing and is not reported as an error. Servers below 3725 never
      // get here, since the part was already replaced.
      KLConsolePrintf("SendItemPartToServer part:%d not handled.\n", static_cast<int>(part));
      return kNoErr;
  }
}

int32_t CServerObjWindow::DownloadItemByName(const unsigned char* name, bool launch) {
  bool isLink = false;
  // Listed entries only: a name found just on an unlisted item gives kItemNotListed.
  const int32_t row = FindItemByName(name, false, &isLink, nullptr);
  ItemEntry entry;
  if (row < 0 || !ReadItemEntry(row, &entry)) return kItemNotListed;
  if (isLink) return kItemLinkedEntry;
  // Both are locals passed by address, so whatever the download writes to them does not carry over
  // to the next call.
  bool replace = false, ask = true;
  return DownloadItemFile(appSession_, static_cast<int16_t>(objectId), static_cast<int16_t>(row), name, &replace, &ask,
                          launch, entry.type);
}

bool IsTextFile(CKLFile* file) {
  if (file == nullptr) return false;
  const KLOSType text = KLFourCC("TEXT");
  char path[kKLPathMax + 1];
  KLOSType type = 0, creator = 0;
  // A stored type other than TEXT does not settle the answer; the file's name is tried next.
  if (file->GetFullPath(path, sizeof path).ok() && KLGetAFPInfo(path, nullptr, &type, &creator).ok() && type == text)
    return true;
  unsigned char name[256] = {};
  if (!file->GetName(name).ok()) return false;
  // Cleared so that the type read from the file cannot pass for one derived from the name.
  type = 0;
  (void)KLFileNameToCreatorType(name, &creator, &type);
  return type == text;
}

void ResetSplit(CServerObjWindow* window) {
  if (window != nullptr && window->splitBar != nullptr) window->splitBar->MoveSplit(0);
}
