// The receiving half of the session: the pending-reply ring, the event pump and the
// handling of each event by its code.
//
// Requests and replies are strictly ordered on a link, so only the ring's head is ever
// compared with an incoming reply. An entry leaves the ring by its reply, a link error,
// the end of the connection or its deadline; it is always popped before its target is
// called, so a target that sends or matches from inside the call sees a consistent ring.
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/win32/user.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_globals.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_sendreply.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klcodepage.h"
#include "runtime/klsys.h"

namespace {

bool IsOneOf(int32_t v, std::initializer_list<int32_t> set) {
  for (int32_t s : set)
    if (v == s) return true;
  return false;
}

// Request codes whose replies are matched through the ring.
bool IsTrackedCode(int32_t code) {
  return IsOneOf(code, {7, 8, 13, 16, 19, 21, 22, 24, 25, 26, 27, 30, 33, 41, 42, 43, 52, 55, 57, 59, 60, 61, 62, 63,
                        64, 65, 66, 68});
}

// Reply codes matched against the ring's head. 19 and 61 are tracked requests too: their
// replies are matched here, or their entries would block the head until the deadline.
bool IsReplyCode(int32_t code) {
  return IsOneOf(code, {7, 13, 16, 19, 21, 22, 24, 25, 26, 27, 30, 33, 41, 42, 43, 52, 55, 57, 59, 60, 61, 62, 63, 64,
                        65, 66, 68});
}

// Unmatched replies of these codes are dropped when they carry no error.
bool IsDroppedWhenClean(int32_t code) { return IsOneOf(code, {13, 16, 24, 25, 26, 30, 33, 66}); }

void FailedRecord(uint8_t* record, int32_t code) {
  std::memset(record, 0, kQVPRecordSize);
  (void)QVPSet16(record, QVPReply::kResult, static_cast<uint16_t>(code));
}

constexpr UINT kWakeMessage = 9912;  // posted by the transports while QVPEvents is on

void RemoveWakeMessages() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, kWakeMessage, kWakeMessage, PM_REMOVE)) {
  }
}

const unsigned char kEmptyText[1] = {0};


}  // namespace

// ---- Pending-reply ring ----

namespace {
// An entry for `target`, whose pending count it raises.
PendingReplyEntry NewEntry(CReplyTarget* target, int32_t code, int32_t second, int32_t third) {
  PendingReplyEntry e;
  e.target = target;
  e.deadline = KLTickCount() + kReplyDeadlineTicks;
  e.codes[0] = code;
  e.codes[1] = second;
  e.codes[2] = third;
  e.codeCount = static_cast<int16_t>(1 + (second != 0) + (third != 0));
  ++target->pendingCount;
  return e;
}
}  // namespace

int32_t CSession::PendingCount() const {
  const int32_t cap = RingCapacity();
  return cap == 0 ? 0 : (tail_ - head_ + cap) % cap;
}

const PendingReplyEntry* CSession::PendingAt(int32_t i) const {
  if (i < 0 || i >= PendingCount()) return nullptr;
  return &ring_[(head_ + i) % RingCapacity()];
}

// Makes room for one more entry: the ring never holds `capacity` entries, so it grows
// while it is one short of full. False when it may not grow (the limit) or no memory is
// left; the entries already waiting stay as they are.
bool CSession::GrowRingIfFull(bool) {
  const int32_t cap = RingCapacity();
  if (PendingCount() < cap - 1) return true;
  const int32_t grown = cap + kRingGrowth;
  if (grown > ringLimit_) return false;
  std::vector<PendingReplyEntry> bigger;
  try {
    bigger.resize(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int32_t count = PendingCount();
  for (int32_t i = 0; i < count; ++i) bigger[i] = ring_[(head_ + i) % cap];
  ring_.swap(bigger);
  head_ = 0;
  tail_ = count;
  return true;
}

// kind 0: OnReply, 1: OnRequestFailed, 2: OnTimeout. The count is lowered before the call
// and the target deleted after it when it asked to be.
void CSession::HandOff(PendingReplyEntry entry, int kind, int32_t code, uint8_t* record) {
  CReplyTarget* target = entry.target;
  if (target == nullptr) return;
  --target->pendingCount;
  if (kind == 0)
    target->OnReply(code, record);
  else if (kind == 1)
    target->OnRequestFailed(code, record);
  else
    target->OnTimeout();
  if (target->deleteWhenDone) delete target;  // a target that asked to go is the ring's to delete
}

void CSession::SendTrackedRequest(CReplyTarget* target, uint8_t* record, int32_t code, int32_t second,
                                  int32_t third) {
  uint8_t failed[kQVPRecordSize];
  int32_t error = 0;
  if (state_ != kSessionLoggedIn || link_ == nullptr)
    error = kSrvErrNotLoggedIn;
  else if (!IsTrackedCode(code))
    error = kQVPErrRequestNotHandled;
  else if (!GrowRingIfFull(false))
    error = kQVPErrClientOutOfMemory;  // refused before sending: its reply could not be matched
  else
    error = SendEvent(code, record, 0).code();
  if (error != 0) {
    FailedRecord(failed, error);
    target->OnRequestFailed(code, failed);
    if (target->deleteWhenDone) target->DeleteSoon();
    return;
  }
  ring_[tail_] = NewEntry(target, code, second, third);
  tail_ = (tail_ + 1) % RingCapacity();
}

bool CSession::AddPendingReply(CReplyTarget* target, int32_t code, int32_t second, int32_t third) {
  if (!GrowRingIfFull(true)) return false;
  head_ = (head_ - 1 + RingCapacity()) % RingCapacity();
  ring_[head_] = NewEntry(target, code, second, third);
  return true;
}

int32_t CSession::MatchPendingReply(int32_t code, uint8_t* record) {
  if (head_ == tail_ || code == 0) return 0;
  const PendingReplyEntry entry = ring_[head_];
  if (entry.codes[0] != code && entry.codes[1] != code && entry.codes[2] != code) return 0;
  PopPendingReply();
  HandOff(entry, 0, code, record);
  return 1;
}

void CSession::PopPendingReply() {
  if (head_ == tail_) return;
  ring_[head_] = PendingReplyEntry{};
  head_ = (head_ + 1) % RingCapacity();
}

void CSession::ForgetReplyTarget(const CReplyTarget* target) {
  for (PendingReplyEntry& e : ring_)
    if (e.target == target) e.target = nullptr;
}

const PendingReplyEntry* CSession::LastPendingReply() const {
  if (head_ == tail_) return nullptr;
  return &ring_[(tail_ - 1 + RingCapacity()) % RingCapacity()];
}

void CSession::FailAllPending() {
  while (head_ != tail_) {
    const PendingReplyEntry entry = ring_[head_];
    PopPendingReply();
    HandOff(entry, 2, 0, nullptr);
  }
}

void CSession::CheckReplyTimeout() {
  const uint32_t now = KLTickCount();
  while (head_ != tail_ && static_cast<int32_t>(now - ring_[head_].deadline) > 0) {
    const PendingReplyEntry entry = ring_[head_];
    PopPendingReply();
    HandOff(entry, 2, 0, nullptr);
  }
}

// Every waiting entry fails with the link's error, whether or not its target is still
// there; then the application hears of the failure.
void CSession::DrainOnLinkError(int32_t error) {
  state_ = error == kSrvErrNotLoggedIn ? kSessionOff : kSessionLinkFailed;
  while (head_ != tail_) {
    const PendingReplyEntry entry = ring_[head_];
    PopPendingReply();
    uint8_t record[kQVPRecordSize];
    FailedRecord(record, error);
    HandOff(entry, 1, entry.codes[0], record);
  }
  OnLinkFailed(error);
}

// ---- Event pump ----

KLErr PollQVP(CSession* session) {
  if (session->pollSuspend != 0) return kNoErr;
  int32_t result = 0;
  switch (session->state_) {
    case kSessionOff:
      result = kSrvErrNotLoggedIn;
      break;
    case kSessionLinkFailed:
      result = kSrvErrLinkFailed;
      break;
    case kSessionLoggedIn:
    case kSessionLoginSent:
      for (int32_t i = 0; i < session->eventsPerPoll; ++i) {
        if (session->link_ == nullptr) {
          result = -1;
          break;
        }
        int32_t code = 0, eventFlag = 0;
        uint8_t record[kQVPRecordSize] = {};
        const KLErr err = LinkGetEvent(session->link_, &code, record, &eventFlag);
        if (err.code() == 0 && code == 0) break;
        ++MessagesReceived;
        if (session->keptAlive_) {
          if (err.code() == 0 && (code == kQVPCloseObject || code == 48)) continue;
          if (err.code() == 0 && code == kQVPLogout && session->disconnecting_) {
            session->state_ = kSessionOff;
            (void)QVPSet16(session->loginRecord_, QVPLoginRecord::kServerVersion, 0);
            return 1;
          }
          session->deleteSession_ = 1;
          return 1;
        }
        if (err.code() == 0 && eventFlag == 0) {
          session->DispatchObjectMessage(code, record);
          return kNoErr;
        }
        if (err.code() != 0) {
          session->DrainOnLinkError(err.code());
          result = err.code();
          break;
        }
        IdleCredit = kIdleCreditRefill;
        result = session->HandleEvent(code, record);
        if (result != 0 || code == kQVPLogout) break;
      }
      break;
    default:
      break;
  }
  RemoveWakeMessages();
  return result;
}

int32_t CSession::ErrorPath(const uint8_t* record) {
  const int32_t result = QVPRec16(record, QVPReply::kResult);
  if (result == kSrvErrNotLoggedIn) state_ = kSessionOff;
  ReportError(0, result, kEmptyText);
  return result;
}

int32_t CSession::HandleEvent(int32_t code, uint8_t* record) {
  const int32_t result = QVPRec16(record, QVPReply::kResult);
  if (code == kQVPLogin) {
    loggedInAt_ = KLTickCount();
    std::memcpy(loginRecord_, record, QVPLoginRecord::kSize);
    if (QVPRec16(loginRecord_, QVPLoginRecord::kCodePage) == 0) (void)QVPSet16(loginRecord_, QVPLoginRecord::kCodePage, kMacCodePage);
    // The application hears every login reply (a refusal may ask for new credentials, 7),
    // but a login the server refused is never taken for a session, whatever it answers.
    int32_t accepted = OnLoggedIn(loginRecord_);
    if (result != 0 && accepted == 0) accepted = result;
    if (accepted == 0) {
      state_ = kSessionLoggedIn;
      return 0;
    }
    if (accepted == 7) return 7;
    if (result == 0) (void)QVPSet16(record, QVPReply::kResult, static_cast<uint16_t>(accepted));
    Disconnect();
    return ErrorPath(record);
  }
  if (code == kQVPLogout) {
    if (state_ == kSessionLoggedIn) {
      state_ = kSessionOff;
      (void)QVPSet16(loginRecord_, QVPLoginRecord::kServerVersion, 0);
      OnLoggedOff(record);
      Disconnect();
    }
    return 0;
  }
  if (IsReplyCode(code)) {
    if (MatchPendingReply(code, record)) return 0;
    if (code == kQVPDownload) {
      OnUnsolicitedDownload(record);
      return 0;
    }
    if (code == kQVPUnsolicitedOpen) {
      OnUnsolicitedOpen(record);
      return 0;
    }
    if (IsDroppedWhenClean(code) && result == 0) return 0;
    if (result == 0) (void)QVPSet16(record, QVPReply::kResult, kQVPErrQueueOutOfSync);
    return ErrorPath(record);
  }
  switch (code) {
    case kQVPObjectData: {
      if (MatchPendingReply(code, record)) {
        OnUnmatchedObjectData(record);
        return 0;
      }
      CQVSendReply* object = FindObject(static_cast<int16_t>(QVPRec16(record, QVPObjectData::kObjectNumber)));
      if (object != nullptr) {
        object->OnObjectData(record);
        return 0;
      }
      const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
      if ((sub == kDataListStream && IsNewItemNotice(record)) ||
          (sub == kDataList && (QVPRec16(record, QVPItemData::kStatus) & QVPItemData::kStatusNew)))
        OnUnsolicitedObjectData(record);
      else
        OnUnmatchedObjectData(record);
      return 0;
    }
    case kQVPInsertFieldData:
    case kQVPDeleteFieldData:
    case 14:
    case 15: {
      CQVSendReply* object = FindObject(static_cast<int16_t>(QVPRec16(record, QVPObjectReply::kObject)));
      if (object != nullptr) {
        object->OnReply(code, record);
        return 0;
      }
      return result != 0 ? ErrorPath(record) : 0;
    }
    case kQVPCloseObject: {
      const int16_t id = static_cast<int16_t>(QVPRec16(record, QVPCloseReply::kObject));
      if (awaitedClose_ != -1 && id == awaitedClose_) {
        awaitedClose_ = -1;
        OnAwaitedClose(id, result);
      }
      if (result == kSrvErrInvalidObjID) return 0;
      if (result == 0 && id > 0) {
        CQVSendReply* object = FindObject(id);
        if (object != nullptr) {
          object->objectId = -1;
          if (object->ownedBySession) delete object;  // the server confirmed the close
        }
      }
      return result != 0 ? ErrorPath(record) : 0;
    }
    case kQVPRaisePriority:
      return 0;
    case 38:
      OnEvent38(record);
      return 0;
    case kQVPServerText: {
      unsigned char text[256];
      std::memcpy(text, record + QVPServerText::kText, 256);
      FromWireText(text, QVPRec16(loginRecord_, QVPLoginRecord::kCodePage), KLGetCodePage());
      ReportError(0, 0, text);
      return 0;
    }
    case 54:
      OnEvent54(record);
      return 0;
    default:
      return result != 0 ? ErrorPath(record) : 0;
  }
}

void CSession::DispatchObjectMessage(int32_t code, uint8_t* record) {
  if (IsOneOf(code, {7, 11, 12, 22, 63})) {
    const int16_t id = static_cast<int16_t>(QVPRec16(record, 0));
    CQVSendReply* object = id >= 0 ? FindObject(id) : nullptr;
    if (object != nullptr) {
      object->OnObjectMessage(code, record);
      return;
    }
  }
  OnObjectMessage(code, record);
}

// ---- New-item notices ----

namespace {
// The offset of the tested byte in `record` when the chunk starts with field 2 of 18 data
// bytes, else -1.
int32_t NewItemByte(const uint8_t* record) {
  if (QVPRec16(record, QVPObjectData::kDataType) != kDataListStream) return -1;
  KLByteReader r(record + QVPObjectData::kBytes, QVPObjectData::kMaxBytes, KLByteOrder::kBig);
  const uint16_t first = r.U16At(0);
  if (first != 0) {
    if (first == 2 && r.U16At(2) == 18) return QVPObjectData::kBytes + 4 + 9;  // record offset 23
    return -1;
  }
  if (r.U16At(2) == 2 && r.U32At(8) == 18) return QVPObjectData::kBytes + 12 + 9;  // record offset 31
  return -1;
}
}  // namespace

bool IsNewItemNotice(const uint8_t* record) {
  const int32_t at = NewItemByte(record);
  return at >= 0 && (record[at] & 0x80) != 0;
}

void ClearNewItemNotice(uint8_t* record) {
  const int32_t at = NewItemByte(record);
  if (at >= 0) record[at] &= 0x7F;
}
