#include "client/listwin/messagelist.h"

#include <algorithm>
#include <cstring>

#include "client/lists/mlitem_format.h"
#include "client/listwin/wirestring.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "protocol/qvp_errors.h"

namespace {

constexpr uint8_t kStatusUnread = 0x80;   // flags A
constexpr uint8_t kStatusDeleted = 0x10;  // flags A
constexpr uint8_t kStatusOpenNow = 0x80;  // flags B: open at once
constexpr int32_t kFixedRecOffset = 8;
constexpr int32_t kTitleOffset = 12;

bool IsUnreadKind(const MLItem& item) {
  switch (item.info.kind) {
    case 3: case 4: case 5: case 6: case 12: case 22: return true;
    case 17: return (item.info.flagsB & 0x02) != 0;
    default: return false;
  }
}

}  // namespace

uint32_t CServerObjHooks::Ticks() { return KLTickCount(); }

MLItem RowItem(const MLItem* slot) {
  MLItem item;
  InitMLItem(&item);
  if (slot != nullptr) CopyMLItem(&item, slot);
  return item;
}

CMessageList::CMessageList(CServerObjHooks* hooks) : hooks_(hooks), listAttributes_(new CPropertyRoot) {
  InitMLItem(&ownItem_);
  lastFlush_ = hooks_->Ticks() - 40;
}

CMessageList::~CMessageList() = default;

void CMessageList::RemoveListener(CListRowsListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

int32_t CMessageList::FormIdFor(int32_t objectType, int32_t sub, int32_t loginKind, uint8_t sessionFlags) {
  switch (objectType) {
    case 0:
      if (loginKind == 3) return 662;
      return (sessionFlags & 0x80) ? 672 : 661;
    case 1:
      return sub >= 21 && sub <= 23 ? 675 : 659;
    case 2:
      switch (sub) {
        case 6: return 663;
        case 7: return 664;
        case 9: return 665;
        case 10: return 666;
        case 16: return 667;
        case 20: return 673;
        case 21: case 22: case 23: return 675;
        default: return 659;
      }
    case 24:
      return 660;
    default:
      return 0;
  }
}

KLErr CMessageList::OnOpenReply(int32_t code, const ListOpenInfo& info, const MLItem* titleItem) {
  if (code == 66) return kNoErr;
  KL_TRY(hooks_->BaseOpenReply(code));
  objectType = info.objectType;
  subtype = info.subtype;
  rights = info.rights;
  viewWord = info.viewWord;
  attributeByte = info.attributeByte;
  std::memcpy(statusText, info.statusText, sizeof statusText);
  if (info.attributeByte & 0x40) openFlags |= 0x2;
  serverCodePage = hooks_->ServerCodePage();
  // New mail in a mailbox is heard through the session's new-mail notice, as the user chose
  // it: the window plays nothing of its own, or each delivery would sound twice.
  if (objectType == 24) newItemSound = kNoSound;
  unsigned char name[256] = {};
  if (titleItem != nullptr && GetMLItemPString(titleItem, kMLFieldName, name) && name[0] != 0) {
    unsigned char own[256] = {};
    if (!GetMLItemPString(&ownItem_, kMLFieldName, own) || own[0] == 0) {
      (void)SetMLItemPString(&ownItem_, kMLFieldName, name + 1, name[0]);
    }
  } else {
    (void)GetMLItemPString(&ownItem_, kMLFieldName, name);
  }
  KL_TRY(hooks_->CreateListWindow(FormIdFor(objectType, subtype, info.loginKind, info.sessionFlags), name));
  itemTotal = std::max(0, info.count1) + std::max(0, info.count2);
  hiddenTotal = std::max(0, info.hidden);
  if (itemTotal > 0) loading = 1;
  if (subtype == 20) {
    schema_.reset(new (std::nothrow) CScheduleSchema);
  } else if (subtype >= 21 && subtype <= 23) {
    schema_.reset(new (std::nothrow) CCalendarSchema);
  } else {
    schema_.reset(new (std::nothrow) CSchema);
  }
  if (schema_ == nullptr) return KLErr(kSrvErrNoMemory);
  const bool large = objectType == 19 || subtype == 7 || (subtype >= 20 && subtype <= 23);
  source_.reset(new (std::nothrow) CMessageListSource(large ? 400 : 160, schema_.get()));
  if (source_ == nullptr) return KLErr(kSrvErrNoMemory);
  if (objectType == 19) ShowList();
  return kNoErr;
}

// The places a record may name: the announced entries and the hidden ones between them, a
// margin, and one more for every entry that arrived after the listing. The bound grows by
// one a new row, never by the index a record names, so a listing that steps its indexes
// cannot make the list hold empty rows beyond what it sent.
int32_t CMessageList::RowBound() const {
  return itemTotal + hiddenTotal + kRowMargin + itemsAddedLive;
}

void CMessageList::CopyRec(const uint8_t* record, size_t length, size_t remaining) {
  KLByteReader in(record, length);
  (void)in.U16();  // the listing reference
  const uint16_t code = in.U16();
  const int16_t index = in.I16();
  if (!in.ok()) {
    KLConsolePrintf("CopyRec: short record of %ld bytes\n", static_cast<int32_t>(length));
    return;
  }
  switch (code) {
    case kRecFixedItem: {
      if (source_ == nullptr) return;
      if (index < 0 || index >= RowBound()) {
        KLConsolePrintf("CopyRec: item index %ld out of range, dropped\n", static_cast<int32_t>(index));
        ++recordsDropped;
        return;
      }
      MLItem item;
      if (length < kFixedRecOffset ||
          !MakeMLItemFromFixedRec(&item, record + kFixedRecOffset, length - kFixedRecOffset, index, serverCodePage, true)) {
        ++recordsDropped;
        return;
      }
      AddOrUpdateItem(item);
      if (item.info.flagsB & kStatusOpenNow) (void)hooks_->OpenItem(item);
      return;
    }
    case kRecTaggedItem: {
      if (source_ == nullptr) return;
      if (index < 0) {
        // The container itself: its own entry, no row.
        MLItem own;
        if (MakeMLItemFromFormData(&own, record, length, serverCodePage, kMLItemCapacity, true, true)) ownItem_ = own;
        return;
      }
      if (index >= RowBound()) {
        KLConsolePrintf("CopyRec: item index %ld out of range, dropped\n", static_cast<int32_t>(index));
        ++recordsDropped;
        return;
      }
      MLItem item;
      const MLItem* current = source_->ItemAt(index);
      if (current != nullptr) {
        item = RowItem(current);
      } else {
        InitMLItem(&item);
      }
      if (!MakeMLItemFromFormData(&item, record, length, serverCodePage, source_->capacity(), current == nullptr, true)) {
        ++recordsDropped;
        return;
      }
      AddOrUpdateItem(item);
      if (item.info.flagsB & kStatusOpenNow) (void)hooks_->OpenItem(item);
      return;
    }
    case kRecTitle: {
      if (length <= kTitleOffset) return;
      // The first title received names the folder; later ones only count.
      if (title_[0] == 0) (void)StoreWireString(record, length, kTitleOffset, title_, sizeof title_ - 1, serverCodePage);
      ++titleProgress;
      return;
    }
    case kRecEndOfListing:
      EndOfListing(remaining);
      return;
    default:
      hooks_->BaseObjectData(record, length);
      return;
  }
}

void CMessageList::EndOfListing(size_t remaining) {
  ShowList();
  if (loading) hooks_->ShowProgress(0, 0);
  loading = 0;
  titleProgress = 0;
  FlushChangedRows();
  for (CListRowsListener* l : listeners_) l->LoadingEnded();
  if (objectType == 19) hooks_->PlaySound(kSoundSearchDone);
  if (remaining > 0) KLConsolePrintf("CopyRec At EOF still has %ld bytes left\n", static_cast<int32_t>(remaining));
}

void CMessageList::HandleFieldData(int32_t fieldId, int32_t instance, const uint8_t* value, size_t length, int32_t last) {
  if (fieldId == kFieldListState) {
    KLByteReader in(value, length);
    (void)in.U16();  // the kind
    const uint32_t state = in.U32();
    if (in.ok()) listState = state;
  } else if (fieldId >= kFieldViewFirst && fieldId <= kFieldViewLast) {
    (void)StoreViewField(listAttributes_.get(), fieldId, value, length);
  } else if (fieldId >= kFieldSchemaFirst && fieldId <= kFieldSchemaLast) {
    if (schema_ != nullptr) (void)schema_->StoreElement(fieldId - kFieldSchemaFirst, instance, value, length);
  } else {
    KLConsolePrintf("Ignoring %ld bytes of fieldID %ld data\n", static_cast<int32_t>(length), static_cast<int32_t>(fieldId));
    hooks_->BaseFieldData(fieldId, instance, value, length, last);
  }
  if (last) ShowList();
}

void CMessageList::ShowList() {
  if (panesBuilt || source_ == nullptr) return;
  panesBuilt = 1;
  if (schema_->columnCount() == 0) (void)schema_->CreateDefaultColumns(objectType, subtype);
  int32_t mode = 0, percent = 0;
  if (listState != 0xFFFFFFFFu) {
    mode = static_cast<int32_t>(listState & 0xFFFF);
    percent = static_cast<int32_t>(listState >> 16);
  }
  const int32_t byte = viewWord & 0xFF;
  if (mode == 0 && byte >= 1 && byte <= 100) {
    mode = 1;
    percent = byte - 1;
  }
  splitMode = static_cast<int16_t>(mode);
  if (buildPanes != nullptr) buildPanes(this, mode, percent, buildContext);
}

void CMessageList::TellRow(int32_t row, int32_t how, const MLItem* old) {
  for (CListRowsListener* l : listeners_) l->RowChanged(row, how, old);
}

void CMessageList::AddOrUpdateItem(const MLItem& item) {
  ShowList();
  const int32_t row = item.index;
  const MLItem* current = source_->ItemAt(row);
  MLItem old;
  const bool existed = current != nullptr;
  if (existed) {
    if (CompareMLItem(current, &item) == 0) return;
    old = RowItem(current);
  }
  if (source_->StoreItem(item) != kNoErr) {
    ++recordsDropped;
    return;
  }
  const bool unread = (item.info.flagsA & kStatusUnread) != 0;
  if (!existed) {
    if (!loading && unread && !(item.info.flagsA & 0x08) && newItemSound != kNoSound) hooks_->PlaySound(newItemSound);
    if (!loading) ++itemsAddedLive;
    QueueChangedRow(row);
    ++itemsReceived;
  } else {
    TellRow(row, 1, &old);
  }
  if (loading) {
    hooks_->ShowProgress(itemsReceived, itemTotal);
    if (itemsReceived >= itemTotal) {
      loading = 0;
      hooks_->ShowProgress(0, 0);
      FlushChangedRows();
    }
  } else if (unread && CountUnreadEntries() > 0) {
    Broadcast(1);
  }
}

void CMessageList::QueueChangedRow(int32_t row) {
  if (changedCount_ >= kChangedRowQueue) FlushChangedRows();
  changed_[changedCount_++] = row;
  if (!loading || hooks_->Ticks() - lastFlush_ >= kChangedRowFlushTicks) FlushChangedRows();
}

void CMessageList::FlushChangedRows() {
  if (changedCount_ > 0) {
    for (CListRowsListener* l : listeners_) l->RowsChanged(changed_, changedCount_);
    ++flushes;
  }
  changedCount_ = 0;
  lastFlush_ = hooks_->Ticks();
}

bool CMessageList::GetItemRecord(int32_t row, MLItem* out) {
  const MLItem* item = source_ != nullptr ? source_->ItemAt(row) : nullptr;
  if (item == nullptr) return false;
  *out = RowItem(item);
  return true;
}

int32_t CMessageList::CountUnreadEntries() {
  int32_t n = 0;
  if (source_ == nullptr) return 0;
  for (int32_t row = 0; row < source_->slotCount(); ++row) {
    const MLItem* item = source_->ItemAt(row);
    if (item != nullptr && (item->info.flagsA & kStatusUnread) && IsUnreadKind(*item)) ++n;
  }
  return n;
}

void CMessageList::Broadcast(int32_t mode) {
  if (siblings == nullptr || source_ == nullptr) return;
  unsigned char name[256] = {};
  (void)GetMLItemPString(&ownItem_, kMLFieldName, name);
  for (CMessageList* other : *siblings) {
    if (other != this) other->SetItemMark(-1, name, -3, mode, 0);
  }
}

void CMessageList::OnRowReply(int32_t code, int32_t row) {
  if (source_ == nullptr || (code != 11 && code != 14 && code != 15)) return;
  const MLItem* item = source_->ItemAt(row);
  if (item == nullptr) return;  // a reply naming an unused row changes nothing
  if (code == 11 && showDeleted) {
    MLItem changed = RowItem(item);
    const MLItem old = RowItem(item);
    changed.info.flagsA |= kStatusDeleted;
    (void)source_->StoreItem(changed);
    TellRow(row, 1, &old);
    return;
  }
  const MLItem old = RowItem(item);
  source_->FreeSlot(row);
  TellRow(row, 2, &old);
  if (CountUnreadEntries() == 0) Broadcast(2);
}

void CMessageList::SetItemMark(int32_t row, const unsigned char* name, int32_t iconSource, int32_t mode,
                               int32_t redraw) {
  if (source_ == nullptr) return;
  if (name != nullptr) {
    row = -1;
    // The mailbox goes by its kind, whatever its entry is called ("MailBox" on the desktop).
    static const unsigned char kMailbox[] = "\x07" "Mailbox";
    const bool mailbox = KLCompareStrings(name, kMailbox) == 0;
    for (int32_t r = 0; r < source_->slotCount() && row < 0; ++r) {
      const MLItem* item = source_->ItemAt(r);
      if (item == nullptr) continue;
      unsigned char itemName[256] = {};
      if (mailbox ? item->info.kind == 24
                  : (GetMLItemPString(item, kMLFieldName, itemName) && itemName[0] == name[0] &&
                     std::memcmp(itemName + 1, name + 1, name[0]) == 0)) {
        row = r;
      }
    }
    if (row < 0) return;
  }
  const MLItem* current = source_->ItemAt(row);
  if (current == nullptr) return;
  const int32_t unreadBefore = name == nullptr ? CountUnreadEntries() : 0;
  MLItem item = RowItem(current);
  const MLItem old = RowItem(current);
  if (iconSource >= -2) item.iconSource = static_cast<int16_t>(iconSource);
  const bool isUnread = (item.info.flagsA & kStatusUnread) != 0;
  if ((mode == 1 && !isUnread) || (mode == 2 && isUnread) || mode == 3) item.info.flagsA ^= kStatusUnread;
  if (std::memcmp(&item, &old, sizeof item) != 0) {
    (void)source_->StoreItem(item);
    TellRow(row, 1, &old);
    if (name == nullptr) {
      const int32_t unreadAfter = CountUnreadEntries();
      if (unreadBefore == 0 && unreadAfter > 0) Broadcast(1);
      if (unreadBefore > 0 && unreadAfter == 0) Broadcast(2);
    }
  }
  if (redraw) TellRow(row, 0, nullptr);
}

KLErr StoreViewField(CPropertyRoot* attributes, int32_t fieldId, const uint8_t* value, size_t length) {
  KLByteReader in(value, length);
  const uint16_t kind = in.U16();
  if (!in.ok()) return KLErr(kPropErrTypeNotHandled);
  const uint8_t* data = value + 2;
  const int32_t n = static_cast<int32_t>(length - 2);
  switch (kind) {
    case 0:
    case 100:
    case 122:
      return attributes->SetProperty(fieldId, data, n, kPropTypeText);
    case 6:
    case 7: {
      const int16_t v = in.I16();
      if (!in.ok()) return KLErr(kPropErrTypeNotHandled);
      return attributes->SetProperty(fieldId, &v, 2, kPropTypeShort);
    }
    case 14: {
      const int32_t v = static_cast<int32_t>(in.U32());
      if (!in.ok()) return KLErr(kPropErrTypeNotHandled);
      return attributes->SetProperty(fieldId, &v, 4, kPropTypeLong);
    }
    default:
      KLConsolePrintf("CMessageListTable::StoreFieldData: Bad fdType: %ld\n", static_cast<int32_t>(kind));
      return KLErr(kPropErrTypeNotHandled);
  }
}

bool PropertyEquals(CPropertyRoot* object, int32_t id, const void* data, int32_t length, int32_t type) {
  int32_t size = 0, stored = 0;
  if (object->GetPropertyInfo(id, &size, &stored) != kNoErr) return false;
  if (stored != type && !(stored == kPropTypeShort && type == kPropTypeLong && length == 4)) return false;
  if (stored == kPropTypeShort && type == kPropTypeLong) {
    int32_t value = 0;
    if (!object->GetPropLong(id, 0, &value)) return false;
    return std::memcmp(&value, data, 4) == 0;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(size, 1)));
  int32_t room = size;
  if (size != length || object->GetProperty(id, buffer.data(), &room, type) != kNoErr) return false;
  return std::memcmp(buffer.data(), data, static_cast<size_t>(length)) == 0;
}
