// Request objects: life cycle, replies and the requests they send.
#include "protocol/session/qvp_sendreply.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_errors.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klerrtext.h"
#include "runtime/kltimer.h"

namespace {

// Texts here carry their length in the first byte, so a single 0 byte is a complete empty text.
const unsigned char kEmptyText[1] = {0};

// A zeroed record with `count` 16-bit words from the start.
void Words(uint8_t* record, std::initializer_list<int16_t> words) {
  // Callers pass uninitialised arrays, so clearing the whole record here is what keeps stray stack
  // bytes out of the parts they never set.
  std::memset(record, 0, kQVPRecordSize);
  KLByteWriter w = QVPRecordWriter(record);
  for (int16_t v : words) w.I16(v);
}

}  // namespace

// ---- CReplyTarget ----

CReplyTarget::~CReplyTarget() {
  // Pending entries in the session point back at their target, so they must be dropped before the
  // object goes away.
  if (pendingCount > 0 && session_ != nullptr) session_->ForgetReplyTarget(this);
}

// The code argument is ignored; the error reported is the result word of the record, which OnReply
// brings up to date just before it calls this.
void CReplyTarget::OnRequestFailed(int32_t, uint8_t* record) {
  ReportError(0, QVPRec16(record, QVPReply::kResult), kEmptyText);
  deleteWhenDone = 1;
}

// Unlike a failed request, a timeout leaves deleteWhenDone alone.
void CReplyTarget::OnTimeout() {
  // The leading byte is the length: 0x1D is 29, the number of characters that follow. The literal
  // is split because the hex escape would otherwise take in the C after it as another digit.
  static const unsigned char kText[] = "\x1D" "CQVSendReply Error or Timeout";
  ReportError(0, kTimeoutError, kText);
}

void CReplyTarget::ReportError(int32_t context, int32_t code, const unsigned char* text) {
  LogSessionError(context, code, text);
}

// ---- CQVSendReply life cycle ----

CQVSendReply::CQVSendReply(CSession* session) : CReplyTarget(session) {
  // The session is used here without a test, so it must not be null. The destructor undoes the
  // link.
  session_->LinkObject(this);
  InitDataBuffer();
  hostCodePage = static_cast<int16_t>(KLGetCodePage());
}

// DropFamily is called again because Close returns before reaching it when the session is not
// logged in. Unlinking comes last, after the steps that still work through the session.
CQVSendReply::~CQVSendReply() {
  Close();
  DropFamily();
  session_->UnlinkObject(this);
}

// Leaves the parent and deletes the owned child.
void CQVSendReply::DropFamily() {
  // The parent may hold another child by now, so its pointer is cleared only if it still refers to
  // this object.
  if (parent != nullptr && parent->child == this) parent->child = nullptr;
  if (child != nullptr) {
    // Both links are cut before the delete, because the child's destructor runs DropFamily too and
    // would otherwise reach back through its parent into this object.
    CQVSendReply* c = child;
    child = nullptr;
    c->parent = nullptr;
    delete c;  // owned
  }
}

// Nothing is freed here; the object is marked and the session told, so a method still running on
// the object may call this.
void CQVSendReply::ScheduleDelete() {
  deletePending_ = 1;
  session_->SetDeletesPending();
}

uint16_t CQVSendReply::WireCodePage() const {
  return wireCodePage == 0 ? kMacCodePage : static_cast<uint16_t>(wireCodePage);
}

// Returns the number of bytes written to the destination, which can differ from the source length.
int32_t CQVSendReply::ConvertText(const uint8_t* source, int32_t length, uint16_t from, uint8_t* destination,
                                  int32_t room, uint16_t to) {
  if (length <= 0 || room <= 0) return 0;
  // The converter takes 16-bit lengths. Capping first cuts a long text at 65535 bytes; a bare cast
  // would turn 70000 into 4464.
  const uint16_t srcLen = static_cast<uint16_t>(std::min(length, 65535));
  uint16_t dstLen = static_cast<uint16_t>(std::min(room, 65535));
  (void)KLConvertText(source, srcLen, from, destination, &dstLen, to, 5);
  // An empty result is taken as a conversion that did not work, and the source bytes are passed on
  // unconverted, as many as fit.
  if (dstLen == 0) {
    dstLen = static_cast<uint16_t>(std::min(length, room));
    std::memmove(destination, source, dstLen);
  }
  return dstLen;
}

// ---- Replies ----

void CQVSendReply::OnReply(int32_t code, uint8_t* record) {
  int32_t result = 0;
  // Object data is not tested for a result; it goes to the switch with 0.
  if (code != kQVPObjectData) {
    result = QVPRec16(record, QVPReply::kResult);
    // Only the local copy is cleared. The record keeps its word, and the last branch of
    // OnOpenReply reads it from there again.
    if (result == kSrvErrAlreadyInUse) result = 0;  // opened read-only: a warning
    if (result == kSrvErrNotLoggedIn) session_->SetState(kSessionOff);
  }
  if (result == 0) {
    switch (code) {
      case kQVPObjectData: {
        const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
        if (sub != kDataList && sub != kDataListStream) break;
        // The new mark has to go before OnObjectData gets the record below, so that the receiving
        // object sees the item without it.
        if (sub == kDataList)
          (void)QVPSet16(record, QVPItemData::kStatus, QVPRec16(record, QVPItemData::kStatus) & ~QVPItemData::kStatusNew);
        else
          ClearNewItemNotice(record);
        const int16_t id = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kObjectNumber));
        const int16_t index = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kIndex));
        // The data belongs to the object numbered in the record, which need not be this one. If
        // none is found the data is dropped, but this object still asks to open the item.
        CQVSendReply* object = session_->FindObject(id);
        if (object != nullptr) object->OnObjectData(record);
        OnWillOpen(id, index);
        SendOpenRequest(id, index, 0);
        break;
      }
      case kQVPCreateObject:
      case 24:
        // Object data follows: it is matched before every older entry.
        if (!session_->AddPendingReply(this, kQVPObjectData, 0, 0)) result = kQVPErrClientOutOfMemory;
        break;
      case 25: {
        const int16_t index = static_cast<int16_t>(QVPRec16(record, QVPObjectReply::kIndex));
        OnWillOpen(2, index);
        SendOpenRequest(2, index, 0);
        break;
      }
      case 30: {
        // Only the low four bits select the form: a word of 0x12 gives form 2. Forms above 2 are
        // ignored without an error.
        const int form = QVPRec16(record, QVPNameCheckReply::kForm) & 0xF;
        if (form == 0) {
          DeliverMadeUp(QVPRec32(record, QVPNameCheckReply::kValue), nullptr);
        } else if (form == 1 || form == 2) {
          // Form 2 always takes the object number from the reply, form 1 only when
          // SendNamedRequest stored a subId below 1. This must precede DeliverMadeUp, which copies
          // objectId into its record.
          if (form == 2 || subId < 1) objectId = static_cast<int16_t>(QVPRec16(record, QVPNameCheckReply::kList));
          DeliverMadeUp(QVPRec32(record, QVPNameCheckReply::kValue12), record + QVPNameCheckReply::kName);
        }
        break;
      }
      // This is the alternative reply that the open requests below name as their second code. This
      // object is then not needed, even if the open one cannot be found.
      case kQVPAlreadyOpen: {
        CQVSendReply* open = session_->FindObject(static_cast<int16_t>(QVPRec16(record, QVPOpenReply::kObjectNumber)));
        if (open != nullptr) open->BringToFront();
        deleteWhenDone = 1;
        break;
      }
      default:
        // The return value replaces the result, so a reply code that OnOpenReply does not know
        // becomes a failure even when the server reported none.
        result = OnOpenReply(code, record, 0);
        break;
    }
  }
  // The result is stored in the record first because OnRequestFailed reads it there; errors that
  // arose in the switch would otherwise be lost.
  if (result != 0) {
    (void)QVPSet16(record, QVPReply::kResult, static_cast<uint16_t>(result));
    OnRequestFailed(code, record);
  }
}

// A made-up object-data record of sub-type 10 with a 32-bit value and, when given, a
// length-prefixed text of at most 200 characters.
void CQVSendReply::DeliverMadeUp(uint32_t value, const uint8_t* text) {
  uint8_t made[kQVPRecordSize] = {};
  (void)QVPSet16(made, QVPObjectData::kObjectNumber, static_cast<uint16_t>(objectId));
  (void)QVPSet16(made, QVPObjectData::kDataType, kDataNameMatch);
  uint8_t* payload = made + kQVPObjDataPayload;
  (void)QVPSet32(payload, QVPNameMatchData::kValue, value);
  if (text != nullptr) {
    // The length byte and the copy use the same capped count: a text declared as 230 long is
    // stored as 200 with 200 bytes behind it.
    const uint8_t n = std::min<uint8_t>(text[0], QVPNameMatchData::kTextMax);
    payload[QVPNameMatchData::kName] = n;
    std::memcpy(payload + QVPNameMatchData::kName + 1, text + 1, n);
  }
  // The record lives on this stack frame, so a handler must copy whatever it wants to keep.
  OnObjectData(made);
}

void CQVSendReply::OnRequestFailed(int32_t code, uint8_t* record) { CReplyTarget::OnRequestFailed(code, record); }
void CQVSendReply::OnTimeout() { CReplyTarget::OnTimeout(); }
void CQVSendReply::OnObjectMessage(int32_t, uint8_t*) {}
// Decoded fields end here unless a subclass takes them. The data pointer may refer to a temporary
// text buffer in DecodeField, so an override must copy what it keeps.
void CQVSendReply::SetFieldData(int32_t, int32_t, uint8_t*, int32_t, int32_t) {}
void CQVSendReply::SetListItemData(int32_t, int32_t, uint8_t*, int32_t, int32_t) {}

// Returns 0 once the open state is taken over, otherwise an error for OnReply to report.
int32_t CQVSendReply::OnOpenReply(int32_t code, uint8_t* record, int32_t) {
  int32_t idAt, typeAt, attrAt, pageAt;
  if (code == kQVPOpenObject) {
    idAt = QVPOpenReply::kObjectNumber, typeAt = QVPOpenReply::kType, attrAt = QVPOpenReply::kRights, pageAt = QVPOpenReply::kCodePage;
  } else if (code == kQVPOpenListItem || code == kQVPOpenListItem2) {
    // Item replies hold the same fields as a plain open reply, shifted by kItemRecord.
    idAt = (QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber), typeAt = (QVPOpenReply::kItemRecord + QVPOpenReply::kType), attrAt = (QVPOpenReply::kItemRecord + QVPOpenReply::kRights), pageAt = (QVPOpenReply::kItemRecord + QVPOpenReply::kCodePage);
  } else {
    // Insert and delete replies pass their result through, so 0 counts as success; for other codes
    // 0 is turned into an error.
    const int32_t result = QVPRec16(record, QVPReply::kResult);
    if (code == kQVPInsertFieldData || code == kQVPDeleteFieldData) return result;
    return result != 0 ? result : kQVPErrRequestNotHandled;
  }
  objectId = static_cast<int16_t>(QVPRec16(record, idAt));
  objectType = record[typeAt];
  attributes = QVPRec32(record, attrAt);
  // Older servers get 0 here without the record being read, and a newer server may send 0 itself.
  // The next step replaces both, so wireCodePage is never 0 after a successful open.
  wireCodePage = session_->GetServerVersion() >= kServerVersionObjectCodePage
                     ? static_cast<int16_t>(QVPRec16(record, pageAt))
                     : 0;
  if (wireCodePage == 0) wireCodePage = static_cast<int16_t>(kMacCodePage);
  return 0;
}

// ---- Requests ----

KLErr CQVSendReply::SendRequest(int32_t code, uint8_t* record, int32_t eventForm) {
  // No pending entry is made on this path; the return value tells only how the sending went.
  return session_->SendEvent(code, record, eventForm);
}

KLErr CQVSendReply::SendSizedEvent(int32_t code, uint8_t* record, int32_t length, int32_t eventForm) {
  return session_->SendSizedEvent(code, record, length, eventForm);
}

// Registers this object as the target of the reply. The second code names another reply that may
// come instead, as kQVPAlreadyOpen does for an open; 0 means none.
void CQVSendReply::SendAwaitedRequest(int32_t code, uint8_t* record, int32_t second, int32_t third) {
  session_->SendTrackedRequest(this, record, code, second, third);
}

void CQVSendReply::SendOpenRequest(int16_t id, int16_t index, int16_t third) {
  uint8_t record[kQVPRecordSize];
  Words(record, {id, index, third});
  SendAwaitedRequest(kQVPOpenObject, record, kQVPAlreadyOpen, 0);
}

void CQVSendReply::SendItemOpenRequest(const uint8_t* source) {
  uint8_t record[kQVPRecordSize] = {};
  // The source must hold at least kItemOpenCopy bytes; the rest of the record stays zero.
  std::memcpy(record, source, QVPOpenRequest::kItemOpenCopy);
  SendAwaitedRequest(kQVPOpenListItem, record, kQVPAlreadyOpen, 0);
}

void CQVSendReply::SendNamedRequest(const uint8_t* source) {
  uint8_t record[kQVPRecordSize] = {};
  std::memcpy(record, source, QVPNameCheckRequest::kCopy);
  // Kept for the reply, where OnReply uses it to decide whether a form 1 answer may replace
  // objectId.
  subId = static_cast<int16_t>(QVPRec16(record, QVPNameCheckRequest::kObject));
  SendAwaitedRequest(30, record, 0, 0);
}

void CQVSendReply::SendObjectRequest(uint8_t kind, int16_t a, int16_t b, const unsigned char* name, int16_t c,
                                     const uint8_t* pair, const uint8_t* triple, int16_t d, int16_t e) {
  uint8_t record[kQVPRecordSize] = {};
  record[QVPCreateRequest::kType] = kind;
  if (name != nullptr) {
    const uint8_t n = std::min<uint8_t>(name[0], QVPCreateRequest::kNameMax);
    record[QVPCreateRequest::kName] = n;
    std::memcpy(record + QVPCreateRequest::kName + 1, name + 1, n);
  }
  (void)QVPSet16(record, QVPCreateRequest::kClientRef, static_cast<uint16_t>(a));
  (void)QVPSet16(record, QVPCreateRequest::kFormId, static_cast<uint16_t>(b));
  (void)QVPSet16(record, QVPCreateRequest::kSecondId, static_cast<uint16_t>(c));
  // Ten bytes are read from here, and the last two go to a separate place in the record.
  if (triple != nullptr) {
    std::memcpy(record + QVPCreateRequest::kOptions, triple, 8);
    std::memcpy(record + QVPCreateRequest::kOptionsTail, triple + 8, 2);
  }
  // Bytes 4 and 5 become the low part and bytes 0 and 1 the high part; bytes 2 and 3 are not sent.
  // They are copied as they are, so the caller supplies them in the record's byte order.
  if (pair != nullptr) {
    std::memcpy(record + QVPCreateRequest::kObjectSize, pair + 4, 2);
    std::memcpy(record + QVPCreateRequest::kObjectSizeHigh, pair, 2);
  }
  (void)QVPSet16(record, QVPCreateRequest::kContainer, static_cast<uint16_t>(d));
  (void)QVPSet16(record, QVPCreateRequest::kSpecialFolder, static_cast<uint16_t>(e));
  SendAwaitedRequest(kQVPCreateObject, record, 0, 0);
}

void CQVSendReply::SendRequest24(int16_t a, int16_t b) {
  uint8_t record[kQVPRecordSize];
  Words(record, {a, b, 0});
  SendAwaitedRequest(24, record, 0, 0);
}

void CQVSendReply::SendRequest25(int16_t a, int16_t b, int16_t c) {
  uint8_t record[kQVPRecordSize];
  Words(record, {a, b, c});
  SendAwaitedRequest(25, record, 0, 0);
}

KLErr CQVSendReply::StopRetrieval() {
  uint8_t record[kQVPRecordSize];
  Words(record, {objectId, 0});
  return SendRequest(kQVPRetrieve, record, 0);
}

KLErr CQVSendReply::RequestRetrieval(int16_t a, int32_t b, int16_t c, int32_t d) {
  uint8_t record[kQVPRecordSize];
  // This has to come first, since it clears the whole record. The second word is 1 to start a
  // retrieval and 0 in StopRetrieval.
  Words(record, {objectId, 1});
  (void)QVPSet32(record, QVPRetrieveRequest::kStart, static_cast<uint32_t>(b));
  (void)QVPSet16(record, QVPRetrieveRequest::kDataType, static_cast<uint16_t>(a));
  (void)QVPSet32(record, QVPRetrieveRequest::kRangeEnd, static_cast<uint32_t>(d));
  (void)QVPSet16(record, QVPRetrieveRequest::kEndType, static_cast<uint16_t>(c));
  return SendRequest(kQVPRetrieve, record, 0);
}

// Sends the value in pieces and returns the bytes put on the wire, counted after conversion. A
// lost link or a failed send ends the loop early, so the count may cover only part of the value.
int32_t CQVSendReply::SendFieldData(const uint8_t* data, int32_t length, int32_t offset, int32_t fieldId,
                                    int32_t index, int32_t convert) {
  int32_t sent = 0;
  int32_t consumed = 0;
  while (consumed < length && session_->GetLink() != nullptr) {
    if (WaitForQVPBuffer(session_).code() != 0) break;
    // The link is tested again because it may have gone during the wait, and the next line needs
    // it.
    if (session_->GetLink() == nullptr) break;
    int32_t room = static_cast<int32_t>(LinkGetMaxData(session_->GetLink())) - QVPInsertRequest::kBytes;
    // The lower bound of 1 makes each pass consume something, so the loop ends; the upper bound
    // keeps the bytes inside the record.
    room = std::clamp(room, 1, QVPInsertRequest::kMaxBytes);
    uint8_t record[kQVPRecordSize] = {};
    int32_t take = std::min(room, length - consumed);
    int32_t chunk = take;
    if (convert) {
      chunk = ConvertText(data + consumed, take, static_cast<uint16_t>(hostCodePage), record + QVPInsertRequest::kBytes, room,
                          WireCodePage());
      if (chunk > room) chunk = room;
    } else {
      std::memcpy(record + QVPInsertRequest::kBytes, data + consumed, take);
    }
    KLByteWriter w = QVPRecordWriter(record);
    w.I16(objectId);
    w.U16(static_cast<uint16_t>(fieldId));
    w.U16(static_cast<uint16_t>(index));
    w.U32(static_cast<uint32_t>(offset));
    w.U16(static_cast<uint16_t>(chunk));
    if (SendRequest(kQVPInsertFieldData, record, 0).code() != 0) break;
    // Offset and sent advance by wire bytes, consumed by source bytes; the two differ when
    // conversion changes the length. For 500 unconverted bytes from offset 3 with room for 200,
    // the chunks start at 3, 203 and 403 and the last holds 100.
    offset += chunk;
    sent += chunk;
    consumed += take;
    (void)PollQVP(session_);
    if (idleHook) idleHook();
  }
  return sent;
}

KLErr CQVSendReply::SendFieldUpdate(int32_t fieldId, int32_t index, const void* data, int32_t length, uint16_t kind) {
  uint8_t record[kQVPRecordSize] = {};
  KLByteWriter w = QVPRecordWriter(record);
  w.I16(objectId);
  w.U16(static_cast<uint16_t>(fieldId));
  w.U16(static_cast<uint16_t>(index));
  w.U16(0);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Values of the numeric kinds, by the caller's length.
  auto number = [&]() -> int32_t {
    // Values are read in host order and widened with their sign. A length other than 1, 2 or 4 is
    // logged and yields 0, which is still sent.
    KLByteReader r(bytes, static_cast<size_t>(std::max(length, 0)), kQVPHostOrder);
    switch (length) {
      case 1: return r.I8();
      case 2: return r.I16();
      case 4: return r.I32();
      default:
        KLConsolePrintf("FormLong invalid datalength %ld\n", static_cast<int32_t>(length));
        return 0;
    }
  };
  // The length word counts the two bytes of the kind as well as the value, so a 16-bit number
  // gives 4 and a 32-bit one 6.
  auto put = [&](uint16_t lengthWord, uint16_t k) {
    (void)QVPSet16(record, QVPUpdateRequest::kLength, lengthWord);
    KLByteWriter kw(record + QVPUpdateRequest::kKind, 2, KLByteOrder::kBig);
    kw.U16(k);
  };
  KLByteWriter value(record + QVPUpdateRequest::kValue, kQVPRecordSize - QVPUpdateRequest::kValue, KLByteOrder::kBig);
  switch (kind) {
    case kKindText: {
      // The 3 stands for the kind word and the length byte: a text of 10 converted bytes is sent
      // with length 13.
      if (length + 3 < QVPUpdateRequest::kTextRoom) {
        const int32_t n = ConvertText(bytes, length, static_cast<uint16_t>(hostCodePage),
                                      record + QVPUpdateRequest::kValue + 1, QVPUpdateRequest::kTextMax, WireCodePage());
        record[QVPUpdateRequest::kValue] = static_cast<uint8_t>(std::min(n, 255));
        put(static_cast<uint16_t>(n + 3), kKindText);
        return SendRequest(kQVPUpdateField, record, 0);
      }
      // A longer text goes in two steps: an update holding just the kind and the length byte, then
      // the characters as inserts from offset 3, right behind them. The length byte stops at 255.
      record[QVPUpdateRequest::kValue] = static_cast<uint8_t>(std::min(length, 255));
      put(3, kKindText);
      KL_TRY(SendRequest(kQVPUpdateField, record, 0));
      (void)SendFieldData(bytes, length, 3, fieldId, index, 1);
      return kNoErr;
    }
    case kKindShort6:
    case kKindShort:
      put(4, kind);
      value.I16(static_cast<int16_t>(number()));
      return SendRequest(kQVPUpdateField, record, 0);
    case kKindLong: {
      const int32_t v = number();
      // A value that fits 16 bits is sent as the short kind whatever the caller asked for: 1200
      // goes as a short of length 4, 40000 as a long of length 6.
      if (v < -32768 || v > 32767) {
        put(6, kKindLong);
        value.I32(v);
      } else {
        put(4, kKindShort);
        value.I16(static_cast<int16_t>(v));
      }
      return SendRequest(kQVPUpdateField, record, 0);
    }
    case kKindRaw:
    case kKindRaw118:
    case kKindRaw122:
      // Checked before anything is sent, so the field on an older server is not left holding a
      // bare kind.
      if (length > kOldServerBlobMax && session_->GetServerVersion() < kServerVersionBigBlobs) {
        ReportError(0, kQVPErrFieldTooLarge, kEmptyText);
        return kQVPErrFieldTooLarge;
      }
      // The update carries the kind alone; the bytes follow from offset 2, unconverted.
      put(2, kind);
      KL_TRY(SendRequest(kQVPUpdateField, record, 0));
      (void)SendFieldData(bytes, length, 2, fieldId, index, 0);
      return kNoErr;
    case kKindNone:
      put(2, kind);
      return SendRequest(kQVPUpdateField, record, 0);
    default:
      KLConsolePrintf("unimplemented field type\n");
      return kSrvErrUnknownRequest;
  }
}

// ---- Closing and waiting ----

void CQVSendReply::Close() {
  // Without a login nothing changes here, not even objectId or the family.
  if (session_->GetState() != kSessionLoggedIn) return;
  DropFamily();
  if (objectId <= 0) return;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPCloseRequest::kObject, static_cast<uint16_t>(objectId));
  record[QVPCloseRequest::kDiscard] = closeFlag ? 1 : 0;
  // Cleared once the number is in the record and before the wait, so a further Close, such as the
  // destructor's, stops at the test above and sends no second request.
  objectId = -1;
  if (pendingCount > 0) session_->ForgetReplyTarget(this);
  if (WaitForQVPBuffer(session_).code() == 0) (void)session_->SendEvent(kQVPCloseObject, record, 0);
}

KLErr CQVSendReply::CloseAwaited() { return session_->CloseAwaited(this); }

// Closes on this side only: no request is sent, and a later Close finds no object number to send.
void CQVSendReply::MarkClosed() {
  objectId = -1;
  attributes = 0;
  if (pendingCount > 0) session_->ForgetReplyTarget(this);
}

int32_t CQVSendReply::WaitForReply(uint32_t ticks) {
  const PendingReplyEntry* last = session_->LastPendingReply();
  // Waits only when the newest pending entry is this object's own, and needs the idle hook, since
  // the loop does nothing else that could bring a reply in.
  if (last == nullptr || last->target != this || pendingCount <= 0 || idleHook == nullptr) return 0;
  const int32_t before = pendingCount;
  CKLTimer timer(ticks, 0);
  while (!timer.Expired()) {
    idleHook();
    // A count that differs in either direction ends the wait with 1. The hook must not delete this
    // object, because the count is read right after it.
    if (pendingCount != before) return 1;
  }
  return 0;
}
