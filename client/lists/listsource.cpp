// The list source base and the message list's source.
#include "client/lists/listsource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/klconsole.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kColumnNameList = 210;
constexpr int32_t kKindNameList = 250;
constexpr int32_t kCellTextMax = 256;

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

void SetCellChars(CellValue* cell, const char* text, size_t n) {
  n = std::min(n, static_cast<size_t>(std::max(cell->length, 0)));
  if (n != 0 && cell->text != nullptr) std::memcpy(cell->text, text, n);
  cell->length = static_cast<int32_t>(cell->text != nullptr ? n : 0);
  cell->kind = kCellText;
}

template <class... A>
void SetCellFormatted(CellValue* cell, KLFormat<A...> format, A... args) {
  char text[64];
  const int n = KLsnprintf(text, sizeof text, format, args...);
  SetCellChars(cell, text, n < 0 ? 0 : static_cast<size_t>(n));
}

// A cell fetched for comparing: its kind, number and text.
struct CompareCell {
  bool ok;
  int32_t kind;
  int64_t number;
  unsigned char text[kCellTextMax + 1];
};

CompareCell FetchCell(CListDataSource* source, int32_t row, int32_t column) {
  CompareCell c{};
  char buffer[kCellTextMax];
  CellValue cell{kCellAny, kCellTextMax, 0, buffer};
  c.ok = source->GetCellData(row, column, &cell) == kNoErr;
  c.kind = cell.kind;
  if (cell.kind == kCellText) {
    const int32_t n = std::clamp(cell.length, 0, 255);
    c.text[0] = static_cast<unsigned char>(n);
    std::memcpy(c.text + 1, buffer, static_cast<size_t>(n));
  } else if (cell.kind == kCellDate) {
    c.number = cell.value;
  } else {
    c.number = static_cast<int32_t>(cell.value);
  }
  return c;
}

int32_t SizeInKilobytes(const MLItem* item) {
  const int32_t w = item->info.sizeWord;
  return w >= 0 ? w : -w * 1024;
}

// The thread position halves of field 38 and the subject without reply prefix.
int CompareSubjects(const MLItem* a, const MLItem* b) {
  unsigned char sa[256], sb[256], ta[256], tb[256];
  (void)GetMLItemPString(a, kMLFieldSubject, sa);
  (void)GetMLItemPString(b, kMLFieldSubject, sb);
  StripReplyPrefix(sa, ta);
  StripReplyPrefix(sb, tb);
  return KLCompareStrings(ta, tb);
}

}  // namespace

void SetCellText(CellValue* cell, const unsigned char* string) {
  SetCellChars(cell, reinterpret_cast<const char*>(string + 1), string[0]);
}

void SetCellNumber(CellValue* cell, int32_t n) {
  if (cell->kind == kCellText) {
    SetCellFormatted(cell, "%ld", n);
    return;
  }
  cell->kind = kCellNumber;
  cell->value = static_cast<uint32_t>(n);
}

void SetCellDate(CellValue* cell, KLSeconds t) {
  if (cell->kind == kCellText) {
    unsigned char text[256];
    KLDateTimeString(t, 0, 0, text, 255);
    SetCellText(cell, text);
    return;
  }
  cell->kind = kCellDate;
  cell->value = t;
}

void SetCellIndexedString(CellValue* cell, int32_t list, int32_t item) {
  if (cell->kind == kCellText) {
    unsigned char text[256];
    (void)KLGetIndString(text, list, item);
    SetCellText(cell, text);
    return;
  }
  cell->kind = kCellNumber;
  cell->value = static_cast<uint32_t>(list << 16 | item);
}

// ---- CListDataSource ----

void CListDataSource::GetColumnTitle(int32_t, unsigned char*, int32_t) {}

int32_t CListDataSource::SetCellData(int32_t, int32_t, CellValue*) { return -1; }

int32_t CListDataSource::CompareRows(int32_t rowA, int32_t rowB, int32_t column, int32_t) {
  const CompareCell a = FetchCell(this, rowA, column);
  const CompareCell b = FetchCell(this, rowB, column);
  if (!a.ok) return b.ok ? 1 : 0;
  if (!b.ok) return -1;
  if (a.kind != kCellText && b.kind != kCellText) return Sign(a.number - b.number);
  if (a.kind == kCellText && b.kind == kCellText) {
    if (a.text[0] == 0 && b.text[0] != 0) return 1;
    if (a.text[0] != 0 && b.text[0] == 0) return -1;
    return KLCompareStrings(a.text, b.text);
  }
  return a.kind == kCellText ? 1 : -1;  // a text against a number: numbers first
}

// ---- CMessageListSource ----

CMessageListSource::CMessageListSource(int32_t capacity, const CSchema* schema)
    : CListDataSource(kColumns, static_cast<int32_t>(MLItemRecordSize(std::clamp<int32_t>(capacity, 0, kMLItemCapacity)))),
      capacity_(std::clamp<int32_t>(capacity, 0, kMLItemCapacity)),
      schema_(schema) {
  LoadReplyPrefixes();
}

void CMessageListSource::GetColumnTitle(int32_t column, unsigned char* text, int32_t max) {
  if (column < 0 || column > kColOptions) return;
  (void)KLGetIndStringMax(text, kColumnNameList, column + 2, max);
}

const MLItem* CMessageListSource::ItemAt(int32_t row) {
  const uint8_t* slot = GetSlotPtr(row);
  if (slot == nullptr) return nullptr;
  const MLItem* item = reinterpret_cast<const MLItem*>(slot);
  // The slot holds only capacity_ field bytes: a record that claims more is not used.
  if (item->hasFieldList != 0 && (item->capacity > capacity_ || item->used > item->capacity)) return nullptr;
  if (item->hasFieldList == 0 && recordSize() < static_cast<int32_t>(kMLItemFixedEnd)) return nullptr;
  return item;
}

KLErr CMessageListSource::StoreItem(const MLItem& item) {
  MLItem copy;
  std::memcpy(&copy, &item, sizeof copy);
  if (copy.hasFieldList != 0) {
    if (copy.used > capacity_) return kListErrNoRoom;
    copy.capacity = static_cast<int16_t>(std::min<int32_t>(copy.capacity, capacity_));
  }
  return SetSlot(item.index, &copy);
}

KLErr CMessageListSource::FieldCell(const MLItem* item, int32_t column, CellValue* cell) {
  const uint16_t id = static_cast<uint16_t>(column);
  uint16_t kind = 0;
  if (column < 0 || column > 0xFFFF || !GetMLItemFieldKind(item, id, &kind)) return kListErrNoRow;
  const bool isText = kind == 0;
  if (!isText && kind != 6 && kind != 7 && kind != 14) {
    KLConsolePrintf("GetCellData col kind <%ld> undefined\n", static_cast<int32_t>(cell->kind));
    return kListErrNoRow;
  }
  unsigned char text[256];
  if (isText) (void)GetMLItemPString(item, id, text);
  const int32_t number = isText ? 0 : GetMLItemLong(item, id);
  switch (cell->kind) {
    case kCellAny:
      if (isText) {
        SetCellText(cell, text);
      } else {
        SetCellNumber(cell, number);
      }
      return kNoErr;
    case kCellText: {
      if (isText) {
        SetCellText(cell, text);
        return kNoErr;
      }
      SchemaColumn def;
      if (schema_ != nullptr && schema_->GetSchemaColumn(id, &def) == kNoErr && def.displayKind == kDisplayListItem &&
          KLGetIndString(text, def.stringList, number + 1) != 0) {
        SetCellText(cell, text);
        return kNoErr;
      }
      SetCellNumber(cell, number);
      return kNoErr;
    }
    case kCellNumber:
    case kCellDate: {
      int32_t n = number;
      if (isText) KLStringToNum(text, &n);
      if (cell->kind == kCellNumber) {
        SetCellNumber(cell, n);
      } else {
        SetCellDate(cell, static_cast<KLSeconds>(n));
      }
      return kNoErr;
    }
    default:
      KLConsolePrintf("GetCellData col kind <%ld> undefined\n", static_cast<int32_t>(cell->kind));
      return kListErrNoRow;
  }
}

KLErr CMessageListSource::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  const MLItem* item = ItemAt(row);
  if (item == nullptr) return kListErrNoRow;
  const MLItemInfo& info = item->info;
  unsigned char text[256];
  switch (column) {
    case kColKind:
      SetCellIndexedString(cell, kKindNameList, info.kind + 1);
      break;
    case kColSubType:
      SetCellNumber(cell, info.subtype);
      break;
    case kColLastModified:
      SetCellDate(cell, info.date);
      break;
    case kColStatus:
      SetCellNumber(cell, static_cast<int16_t>(info.flagsA | (info.flagsB << 8)));
      break;
    case kColPosition:
      SetCellFormatted(cell, "(%5ld,%5ld)", info.posH, info.posV);
      break;
    case kColIcon:
      SetCellNumber(cell, item->iconId);
      break;
    case kColSize:
      KLSizeToString(static_cast<uint32_t>(SizeInKilobytes(item)), 1, text);
      SetCellText(cell, text);
      break;
    case kColName:
    case kColSubject:
      (void)GetMLItemPString(item, column == kColName ? kMLFieldName : kMLFieldSubject, text);
      SetCellText(cell, text);
      break;
    case kColFlag: {
      int32_t icon = 0;
      if (info.flagsA & kMLStatusADeleted) {
        icon = 7015;
      } else if (info.flagsA & kMLStatusAFlagged) {
        icon = (info.flagsA & kMLStatusA20) ? 0 : 7017;
      } else if (info.flagsA & kMLStatusAUnread) {
        icon = info.kind == 14 ? 7019 : 7016;
      }
      SetCellNumber(cell, icon);
      break;
    }
    case kColAttachments:
      SetCellNumber(cell, (info.flagsB & kMLStatusBAttachments) ? ((info.flagsB & kMLStatusB01) ? 1054 : 11128) : 0);
      break;
    case kColThread:
    case kColMessageID: {
      const uint16_t id = column == kColThread ? kMLFieldThread : kMLFieldMessageID;
      SetCellFormatted(cell, "[%ld:%ld]", static_cast<int32_t>(GetMLItemHalf(item, id, 0)),
                       static_cast<int32_t>(GetMLItemHalf(item, id, 1)));
      break;
    }
    case kColSysID:
      SetCellNumber(cell, GetMLItemLong(item, kMLFieldSysID));
      break;
    case kColIconTitle:
      (void)GetMLItemPString(item, (item->clientFlags & kMLFlagIconTitleSubject) ? kMLFieldSubject : kMLFieldName,
                             text);
      SetCellText(cell, text);
      break;
    case kColInFolder:
      (void)GetMLItemPath(item, text, 255);
      SetCellText(cell, text);
      break;
    case kColExpiry:
      SetCellDate(cell, static_cast<KLSeconds>(GetMLItemLong(item, kMLFieldExpiry)));
      break;
    case kColOptions:
      SetCellNumber(cell, GetMLItemLong(item, kMLFieldOptions));
      break;
    case kColEndTime: {
      const uint64_t start = static_cast<uint32_t>(GetMLItemLong(item, kMLFieldCalStart));
      const uint64_t sum = start + static_cast<uint32_t>(GetMLItemLong(item, kMLFieldCalDuration));
      KLSeconds end = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<KLSeconds>(sum);
      if (start == 0 && sum < 315360000u) end = 0;
      SetCellDate(cell, end);
      break;
    }
    default:
      return FieldCell(item, column, cell);
  }
  return kNoErr;
}

int32_t CMessageListSource::SetCellData(int32_t row, int32_t column, CellValue* cell) {
  if (column < 0 || column >= kColumns) return kListErrNoRow;
  if ((column != kColName && column != kColSubject) || cell->kind != kCellText) return -1;
  const MLItem* stored = ItemAt(row);
  if (stored == nullptr) return kListErrNoRow;
  MLItem item;
  std::memcpy(&item, stored, MLItemRecordSize(capacity_));
  const int n = cell->text == nullptr ? 0 : std::clamp(cell->length, 0, 255);
  const uint16_t id = column == kColName ? kMLFieldName : kMLFieldSubject;
  // Listings from the server come in the fixed form: its slots take the text as far as it
  // fits, so an item renamed in place keeps the new name rather than refusing it.
  const bool set = item.hasFieldList == 0 ? SetMLItemFixedString(&item, id, cell->text, n)
                                          : SetMLItemPString(&item, id, cell->text, n);
  if (!set) {
    KLConsolePrintf("error on SetMLStr\n");
    return -1;
  }
  return SetSlot(row, &item);
}

int32_t CMessageListSource::CompareSchemaColumn(int32_t rowA, int32_t rowB, const MLItem* a, const MLItem* b,
                                                int32_t column, int32_t mode) {
  int32_t kind = 0;
  const uint16_t id = static_cast<uint16_t>(column);
  if (schema_ == nullptr || column > 0xFFFF || !schema_->GetColumnCompareKind(id, &kind)) {
    return CListDataSource::CompareRows(rowA, rowB, column, mode);
  }
  switch (kind) {
    case kCompareText: {
      unsigned char sa[256], sb[256];
      (void)GetMLItemPString(a, id, sa);
      (void)GetMLItemPString(b, id, sb);
      return KLCompareStrings(sa, sb);
    }
    case kCompareNumber:
      return Sign(int64_t{GetMLItemLong(a, id)} - GetMLItemLong(b, id));
    default: {
      const KLSeconds ta = static_cast<KLSeconds>(GetMLItemLong(a, id));
      const KLSeconds tb = static_cast<KLSeconds>(GetMLItemLong(b, id));
      if (mode == 1) return KLCompareDays(ta, tb);
      return Sign(int64_t{ta} - int64_t{tb});
    }
  }
}

int32_t CMessageListSource::CompareRows(int32_t rowA, int32_t rowB, int32_t column, int32_t mode) {
  const MLItem* a = ItemAt(rowA);
  if (a == nullptr) return -1;
  const MLItem* b = ItemAt(rowB);
  if (b == nullptr) return 1;
  switch (column) {
    case kColLastModified:
      if (mode == 1) return KLCompareDays(a->info.date, b->info.date);
      return Sign(int64_t{a->info.date} - int64_t{b->info.date});
    case kColSize:
      return Sign(int64_t{SizeInKilobytes(a)} - SizeInKilobytes(b));
    case kColSubject: {
      if (mode != 1 && mode != 2) return CompareSubjects(a, b);
      const uint32_t a1 = GetMLItemHalf(a, kMLFieldThread, 0), b1 = GetMLItemHalf(b, kMLFieldThread, 0);
      if (a1 != b1) return a1 < b1 ? -1 : 1;
      const uint32_t a2 = GetMLItemHalf(a, kMLFieldThread, 1), b2 = GetMLItemHalf(b, kMLFieldThread, 1);
      if (a2 != b2) return a2 < b2 ? -1 : 1;
      if (a1 != 0) return 0;
      if (const int c = CompareSubjects(a, b); c != 0) return c;
      return Sign(int64_t{rowA} - rowB);
    }
    case kColFlag:
      return Sign(int64_t{MLItemStatusKey(a)} - MLItemStatusKey(b));
    case kMLFieldSchedEnabled:
      return CompareScheduleOrder(a, b, currentTime_);
    default:
      if (column > 19) return CompareSchemaColumn(rowA, rowB, a, b, column, mode);
      return CListDataSource::CompareRows(rowA, rowB, column, mode);
  }
}

void CMessageListSource::CountItems(MLItemCounts* counts, bool checkToDo) {
  *counts = MLItemCounts{};
  for (int32_t row = 0; row < slotCount(); ++row) {
    if (const MLItem* item = ItemAt(row)) CountMLItem(item, counts, true, checkToDo);
  }
}

void CMessageListSource::GetStatistics(ListStatistics* stats, bool calendar) {
  *stats = ListStatistics{};
  for (int32_t row = 0; row < slotCount(); ++row) {
    const MLItem* item = ItemAt(row);
    if (item == nullptr) continue;
    ++stats->total;
    const bool folderLike = IsContainerLikeType(item->info.kind) != 0;
    if (folderLike) ++stats->folderLike;
    if (item->info.flagsA & kMLStatusADeleted) ++stats->deleted;
    if (!calendar) continue;
    if (GetMLItemLong(item, kMLFieldCalToDo) != 0) {
      ++stats->tasks;
    } else if (!folderLike) {
      ++stats->events;
    }
  }
}

int32_t CMessageListSource::CountUnread() {
  int32_t n = 0;
  for (int32_t row = 0; row < slotCount(); ++row) {
    const MLItem* item = ItemAt(row);
    if (item == nullptr || !(item->info.flagsA & kMLStatusAUnread)) continue;
    const uint8_t k = item->info.kind;
    if (k == 3 || k == 4 || k == 5 || k == 6 || k == 12 || k == 22 || (k == 17 && (item->info.flagsB & kMLStatusBLink))) {
      ++n;
    }
  }
  return n;
}

bool CMessageListSource::IsRowUnchanged(int32_t row, const MLItem* item) {
  const MLItem* stored = ItemAt(row);
  return stored != nullptr && CompareMLItem(stored, item) == 0;
}

bool CMessageListSource::MarkInProgress(KLSeconds t) {
  bool changed = false;
  for (int32_t row = 0; row < slotCount(); ++row) {
    uint8_t* slot = GetSlotPtr(row);
    if (slot == nullptr || ItemAt(row) == nullptr) continue;
    MLItem* item = reinterpret_cast<MLItem*>(slot);
    CalendarRec rec;
    (void)FillCalendarRec(item, &rec);
    KLSeconds occurrence = 0;
    const bool inProgress = OccurrenceCovering(rec, t, &occurrence) != 0;
    const uint32_t flags = inProgress ? (item->clientFlags | kMLFlagInProgress) : (item->clientFlags & ~kMLFlagInProgress);
    if (flags != item->clientFlags) {
      item->clientFlags = flags;
      changed = true;
    }
  }
  return changed;
}
