// The conduit's server objects and its folder: the open of the folder, the listing read into
// the map table, and the row operations of the engine.
#include <algorithm>
#include <cstring>

#include "conduits/conduit.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/kltimer.h"

namespace {

constexpr int32_t kOpenWaitTicks = 600;
// The listing's row header (field 2): its kind word, then the information block.
constexpr int32_t kHeaderType = 2, kHeaderModified = 4, kHeaderStatus = 8, kHeaderForm = 14, kHeaderSize = 18;
constexpr uint16_t kStatusDeleted = 0x10;
constexpr uint16_t kStatusOwnDraft = 0x08;
constexpr uint16_t kStatusSent = 0x20;
constexpr uint32_t kClassEditable = 0x20;

// The folder's open parameter block (request 63).
constexpr int32_t kOpenBlockSize = 236;

// A number of a form field value as the record stream delivers it (kind word, then the value
// in host order): 0 for a value that is no number or too short.
int32_t FormLong(const uint8_t* data, int32_t length) {
  if (data == nullptr || length < 2) return 0;
  KLByteReader r(data, static_cast<size_t>(length) + kFieldKindSize, kQVPHostOrder);
  const uint16_t kind = r.U16At(0);
  switch (kind) {
    case kKindShort6:
    case kKindShort:
      return length >= 2 ? static_cast<int16_t>(r.U16At(2)) : 0;
    case kKindLong:
    case kKindLong113:
    case kKindLong114:
      return length >= 4 ? static_cast<int32_t>(r.U32At(2)) : 0;
    default:
      return 0;
  }
}

}  // namespace

// ---- ConduitServerObject ----

ConduitServerObject::ConduitServerObject(ConduitSession* session) : CQVSendReply(session) {
  idleHook = &ConduitObjectIdle;
}

int32_t ConduitServerObject::OnOpenReply(int32_t code, uint8_t* record, int32_t flag) {
  const int32_t result = QVPRec16(record, QVPReply::kResult);
  if (code == 9 || code == 10 || code == 11 || code == 66) {
    if (result != 0) state = kObjFailed;
    return 0;
  }
  if (result != 0) {
    state = kObjFailed;
    return result;
  }
  state = kObjOpen;
  const int32_t e = CQVSendReply::OnOpenReply(code, record, flag);
  hostCodePage = static_cast<int16_t>(HandheldCodePage());
  if (e != 0) state = kObjFailed;
  return e;
}

void ConduitServerObject::OnReply(int32_t code, uint8_t* record) {
  if (code == kQVPAlreadyOpen) {
    // Opened twice: the object waits no more, and stays the engine's to release.
    state = kObjFailed;
    return;
  }
  if (code == kQVPCreateObject && QVPRec16(record, QVPReply::kResult) == 0)
    createdRow = static_cast<int16_t>(QVPRec16(record, QVPCreateReply::kIndex));
  CQVSendReply::OnReply(code, record);
}

void ConduitServerObject::OnRequestFailed(int32_t, uint8_t* record) {
  // The object stays the engine's: it is released, never deleted by the session here.
  state = kObjFailed;
  ReportError(0, QVPRec16(record, QVPReply::kResult), nullptr);
}

void ConduitServerObject::OnTimeout() {
  state = kObjFailed;
  CQVSendReply::OnTimeout();
}

void ConduitServerObject::ReportError(int32_t context, int32_t code, const unsigned char* text) {
  session()->ReportError(context, code, text);
}

void ConduitServerObject::OnObjectData(uint8_t* record) {
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  CQVSendReply::OnObjectData(record);
  if (sub == kDataEOF && state == kObjOpen) state = kObjComplete;
}

void ConduitServerObject::ScheduleRelease() {
  if (released_) return;
  released_ = true;
  ++conduitSession()->pendingReleases;
  ScheduleDelete();
}

// ---- The map table ----

bool IsConduitItemType(int16_t kind, uint8_t type, uint16_t form) {
  switch (kind) {
    case 1: return type == 4 || type == 12;
    case 7: return type == 17 && form != 23013;
    case 21: return type == 12;
    case 26: return type == 22;
    default: return false;
  }
}

ConduitMapEntry* FindMapEntry(uint32_t id, std::vector<ConduitMapEntry>& table) {
  for (ConduitMapEntry& e : table)
    if (e.recordId == id || (e.recordId & ~kHandledMark) == id) return &e;
  return nullptr;
}

// ---- ConduitFolder ----

ConduitFolder::ConduitFolder(ConduitSession* session) : ConduitServerObject(session) {}

int32_t ConduitFolder::Open(int32_t mode) {
  mode_ = mode;
  const ConduitConstants& c = conduitSession()->constants;
  uint8_t block[kQVPRecordSize] = {};
  (void)QVPSet16(block, QVPOpenRequest::kContainer, 1);
  (void)QVPSet16(block, QVPOpenRequest::kIndex, static_cast<uint16_t>(c.folderKind));
  (void)QVPSet16(block, QVPOpenRequest::kOpenFlags, 0x40);
  const uint16_t second = c.folderKind == 26 ? 0x10 : 0xC0;
  (void)QVPSet16(block, QVPOpenRequest::kSecondFlags, second);
  static_assert(kOpenBlockSize <= kQVPRecordSize);
  listingPending_ = true;
  state = kObjOpening;
  SendAwaitedRequest(kQVPOpenListItem, block, kQVPOpenObject, kQVPAlreadyOpen);
  if (WaitForReply(kOpenWaitTicks) == 0 && state == kObjOpening) return kConduitErrFailed;
  while (state != kObjComplete) {
    if (state == kObjFailed) return kConduitErrFailed;
    const int32_t e = ConduitPoll();
    if (e != 0) return e;
    ConduitRest();
  }
  return 0;
}

void ConduitFolder::OnObjectData(uint8_t* record) {
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  if (sub == kDataListStream && state == kObjOpen) {
    // The row header (field 2) has a layout of its own: it is read as it came.
    const uint16_t lengthWord = QVPRec16(record, QVPObjectData::kLength);
    const int32_t length = std::min<int32_t>(lengthWord & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
    StartStreamChunk(record + QVPObjectData::kBytes, length, (lengthWord & QVPObjectData::kLastChunk) != 0,
                     static_cast<int16_t>(QVPRec16(record, QVPObjectData::kIndex)));
    int32_t last = 0;
    while (CopyRec(&last)) {
      if (recField() == kFieldListHeader) {
        OnListField(recField(), recIndex(), recData(), static_cast<int32_t>(recLength()), last);
      } else {
        (void)DecodeField(recData(), recField(), recIndex(), static_cast<int32_t>(recLength()), last, 1);
      }
    }
    return;
  }
  if (sub == kDataEOF && state == kObjOpen) {
    CQVSendReply::OnObjectData(record);
    if (listingPending_) {
      // The listing again, now with the rows marked deleted.
      listingPending_ = false;
      uint8_t block[kQVPRecordSize] = {};
      (void)QVPSet16(block, QVPRetrieveRequest::kObjectNumber, static_cast<uint16_t>(objectId));
      (void)QVPSet16(block, QVPRetrieveRequest::kOperation, 1);
      (void)QVPSet32(block, QVPRetrieveRequest::kStart, 0);
      (void)QVPSet16(block, QVPRetrieveRequest::kDataType, kDataList);
      (void)QVPSet32(block, QVPRetrieveRequest::kRangeEnd, 0);
      (void)QVPSet16(block, QVPRetrieveRequest::kEndType, kDataEOF);
      (void)QVPSet16(block, QVPRetrieveRequest::kRetrievalFlags, 4);
      (void)QVPSet16(block, QVPRetrieveRequest::kOrderFlags, 16);
      SendAwaitedRequest(kQVPRetrieve, block, 0, 0);
      return;
    }
    if (mode_ == 3) Purge();
    state = kObjComplete;
    return;
  }
  if (state != kObjOpen) {
    // A listed item after the listing (a new item's record): nothing for the table.
    if (sub != kDataList && sub != kDataListStream) CQVSendReply::OnObjectData(record);
    return;
  }
  ConduitServerObject::OnObjectData(record);
}

void ConduitFolder::SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) {
  if (state == kObjOpen) OnListField(fieldId, index, data, length, last);
}

void ConduitFolder::SetListItemData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) {
  if (state == kObjOpen) OnListField(fieldId, index, data, length, last);
}

void ConduitFolder::OnListField(int32_t fieldId, int32_t index, const uint8_t* data, int32_t length, int32_t last) {
  const ConduitConstants& c = conduitSession()->constants;
  // The folder's own fields come with index -1, as the 16-bit word of the record carries it.
  if (fieldId == c.syncField && static_cast<int16_t>(index) == -1) {
    lastSync_ = static_cast<uint32_t>(FormLong(data, length));
    return;  // the folder's own field ends no row
  }
  if (fieldId == kFieldName) {
    // A text arrives with kind 100 and its bytes.
    const int32_t n = std::clamp(length, 0, 31);
    scratch_.name[0] = static_cast<unsigned char>(n);
    if (n != 0) std::memcpy(scratch_.name + 1, data + kFieldKindSize, static_cast<size_t>(n));
  } else if (fieldId == kFieldRecordId) {
    scratch_.recordId = static_cast<uint32_t>(FormLong(data, length));
  } else if (fieldId == kFieldListHeader) {
    KLByteReader r(data, static_cast<size_t>(std::max(length, 0)), KLByteOrder::kBig);
    if (length >= kHeaderSize) {
      const uint8_t type = data[kHeaderType];
      // The status word travels low byte first.
      const uint16_t status = static_cast<uint16_t>(data[kHeaderStatus] | (data[kHeaderStatus + 1] << 8));
      const uint16_t form = r.U16At(kHeaderForm);
      if (IsConduitItemType(c.folderKind, type, form)) {
        scratch_.row = static_cast<int16_t>(index);
        scratch_.status = status;
        scratch_.modified = r.U32At(kHeaderModified);
        uint16_t flags = scratch_.flags & kMapTask;
        if ((status & kStatusDeleted) != 0) flags |= kMapDeleted;
        const bool editable = (attributes & kClassEditable) != 0;
        if (!editable || ((type == 4 || type == 12) &&
                          ((status & kStatusOwnDraft) == 0 || (status & kStatusSent) != 0)))
          flags |= kMapReadOnly;
        scratch_.flags = flags;
      } else {
        scratch_.row = -1;
      }
    }
  } else if (fieldId == kFieldTask) {
    if (FormLong(data, length) != 0)
      scratch_.flags |= kMapTask;
    else
      scratch_.flags &= static_cast<uint16_t>(~kMapTask);
  }
  if (last) EndOfRow();
}

void ConduitFolder::EndOfRow() {
  const ConduitConstants& c = conduitSession()->constants;
  if (scratch_.row >= 0 && ((scratch_.flags & kMapTask) != 0) == (c.taskFlag != 0)) {
    // A row listed twice (the listing is read again with the deleted rows) keeps its later
    // entry.
    auto same = std::find_if(table_.begin(), table_.end(),
                             [this](const ConduitMapEntry& e) { return e.row == scratch_.row; });
    if (same != table_.end()) {
      *same = scratch_;
    } else {
      try {
        table_.push_back(scratch_);
      } catch (const std::bad_alloc&) {
        state = kObjFailed;
      }
    }
  }
  scratch_ = ConduitMapEntry{};
}

void ConduitFolder::Purge() {
  for (const ConduitMapEntry& e : table_) {
    if ((e.flags & kMapReadOnly) != 0) continue;
    (void)SetRowMap(e.row, 0);
    if ((e.flags & kMapDeleted) == 0) (void)DeleteRow(e.row);
  }
  table_.clear();
}

int32_t ConduitFolder::SetRowMap(int16_t row, uint32_t recordId) {
  // Every change of an item ends with its pairing (a deletion starts with it).
  (void)KLGetDateTime(&conduitSession()->lastWrite);
  const int32_t value = static_cast<int32_t>(recordId);
  return SendFieldUpdate(kFieldRecordId, row, &value, 4, kKindLong).code();
}

int32_t ConduitFolder::DeleteRow(int16_t row) {
  const int32_t e = SetRowMap(row, 0);
  if (e != 0) return e;
  uint8_t block[kQVPRecordSize] = {};
  (void)QVPSet16(block, QVPDeleteRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(block, QVPDeleteRequest::kDataType, kDataList);
  (void)QVPSet16(block, QVPDeleteRequest::kIndex, static_cast<uint16_t>(row));
  const int32_t sent = SendRequest(kQVPDeleteFieldData, block, 0).code();
  if (sent == 0) ++conduitSession()->counts.serverDeleted;
  return sent;
}

int32_t ConduitFolder::ClearRowField48(int16_t row) {
  uint8_t block[kQVPRecordSize] = {};
  (void)QVPSet16(block, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(block, QVPUpdateRequest::kFieldId, 48);
  (void)QVPSet16(block, QVPUpdateRequest::kIndex, static_cast<uint16_t>(row));
  (void)QVPSet16(block, QVPUpdateRequest::kWord, 0);
  return SendRequest(kQVPUpdateField, block, 0).code();
}

int32_t ConduitFolder::StoreLastSync(uint32_t time) {
  lastSync_ = time;
  const int32_t value = static_cast<int32_t>(time);
  return SendFieldUpdate(conduitSession()->constants.syncField, -1, &value, 4, kKindLong).code();
}
