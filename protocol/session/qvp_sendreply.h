// Request objects: client objects bound to one CSession that send requests, receive the
// replies through the session's pending-reply ring and, once the server has opened an
// object for them, stand for that object: its 16-bit server id, its data arriving as a
// record stream of fields, and field updates going back.
//
// CReplyTarget is anything that waits for a reply; CQVSendReply adds the server object,
// the session's object list membership, the record stream and the request operations.
// The client application derives its windows, lists and forms from CQVSendReply.
//
// Ownership: a CQVSendReply is created with new and belongs to its session's object list
// from construction on; it is deleted by the session (reconnect, destruction, a confirmed
// close, delete-when-done after a reply, the delete-pending flag at the next tick) or
// directly by its owner, which unlinks it.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klerr.h"

class CSession;
typedef void (*SessionIdleHook)();

// The largest record a record stream may announce; a longer one stops the stream with
// 1018 instead of growing the buffer to what the wire says.
inline constexpr uint32_t kRecordStreamMaxRecord = 1u << 20;
inline constexpr uint32_t kRecordStreamInitialBuffer = 532;
// Raw-byte fields above this size need server version 5533.
inline constexpr int32_t kOldServerBlobMax = 65000;
inline constexpr uint16_t kServerVersionBigBlobs = 5533;
inline constexpr uint16_t kServerVersionObjectCodePage = 5312;
inline constexpr uint16_t kMacCodePage = 10000;

// Field kinds of field updates and record-stream values.
inline constexpr uint16_t kKindText = 0;       // length-prefixed text
inline constexpr uint16_t kKindShort6 = 6;
inline constexpr uint16_t kKindShort = 7;
inline constexpr uint16_t kKindLong = 14;
inline constexpr uint16_t kKindPlain80 = 80;   // plain text
inline constexpr uint16_t kKindPlain = 100;    // plain text
inline constexpr uint16_t kKindRaw = 101;
inline constexpr uint16_t kKindNone = 110;
inline constexpr uint16_t kKindLong113 = 113;
inline constexpr uint16_t kKindLong114 = 114;
inline constexpr uint16_t kKindRaw118 = 118;
inline constexpr uint16_t kKindDate = 121;
inline constexpr uint16_t kKindRaw122 = 122;
inline constexpr uint16_t kKindPair = 124;
inline constexpr int32_t kLocalTextBuffer = 528;
inline constexpr int32_t kTimeoutError = 4041;

class CReplyTarget {
 public:
  explicit CReplyTarget(CSession* session) : session_(session) {}
  virtual ~CReplyTarget();
  CReplyTarget(const CReplyTarget&) = delete;
  CReplyTarget& operator=(const CReplyTarget&) = delete;

  virtual void OnReply(int32_t code, uint8_t* record) = 0;
  virtual void OnRequestFailed(int32_t code, uint8_t* record);
  virtual void OnTimeout();
  // Hands code, context and text (a KLStr255, may be null) to the error log.
  virtual void ReportError(int32_t context, int32_t code, const unsigned char* text);
  // A request failed before it was queued and the target asked to be deleted: the caller
  // may still be inside one of the target's own operations, so it must not be deleted now.
  // CQVSendReply schedules its deletion for the next tick; the base does nothing.
  virtual void DeleteSoon() {}

  CSession* session() const { return session_; }
  int32_t pendingCount = 0;      // ring entries naming this target
  int32_t deleteWhenDone = 0;    // the session deletes it after the reply or failure
  SessionIdleHook idleHook = nullptr;
  int16_t subId = 0;

 protected:
  CSession* session_;
};

class CQVSendReply : public CReplyTarget {
 public:
  explicit CQVSendReply(CSession* session);
  ~CQVSendReply() override;

  void OnReply(int32_t code, uint8_t* record) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  void OnTimeout() override;

  // ---- Operations subclasses override ----
  virtual void OnObjectData(uint8_t* record);
  virtual void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last);
  virtual void SetListItemData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last);
  virtual int32_t OnOpenReply(int32_t code, uint8_t* record, int32_t flag);
  virtual void OnObjectMessage(int32_t code, uint8_t* record);
  virtual void BringToFront() {}
  virtual void OnCloseNotice(int32_t /*reason*/) {}
  virtual void OnWillOpen(int32_t /*objectId*/, int32_t /*index*/) {}
  virtual void Idle() {}
  virtual void StopIdle() {}
  virtual int32_t WantsIdle() { return 0; }
  // A four-character tag naming the object's family (0 here): the client application
  // marks its server-object windows with one, so a session object found by id can be told
  // apart from a plain request object.
  virtual uint32_t ObjectSignature() const { return 0; }
  // Converts text between code pages (mode 5); copies (cut to the room) when the
  // conversion gives nothing. Returns the destination length.
  virtual int32_t ConvertText(const uint8_t* source, int32_t length, uint16_t from, uint8_t* destination,
                              int32_t room, uint16_t to);

  // ---- Requests ----
  KLErr SendRequest(int32_t code, uint8_t* record, int32_t eventForm);
  KLErr SendSizedEvent(int32_t code, uint8_t* record, int32_t length, int32_t eventForm);
  void SendAwaitedRequest(int32_t code, uint8_t* record, int32_t second, int32_t third);
  void SendOpenRequest(int16_t objectId, int16_t index, int16_t third);
  void SendItemOpenRequest(const uint8_t* record);
  void SendNamedRequest(const uint8_t* record);
  // `pair` (6 bytes) and `triple` (10 bytes) may be null.
  virtual void SendObjectRequest(uint8_t kind, int16_t a, int16_t b, const unsigned char* name, int16_t c,
                                 const uint8_t* pair, const uint8_t* triple, int16_t d, int16_t e);
  void SendRequest24(int16_t a, int16_t b);
  void SendRequest25(int16_t a, int16_t b, int16_t c);
  KLErr StopRetrieval();
  KLErr RequestRetrieval(int16_t a, int32_t b, int16_t c, int32_t d);
  // Sends `length` bytes as code-10 chunks at `offset` on: the total sent (0 without a
  // link; short when a send or the wait for a buffer failed).
  virtual int32_t SendFieldData(const uint8_t* data, int32_t length, int32_t offset, int32_t fieldId, int32_t index,
                                int32_t convert);
  // A code-9 update of one field. 1213 for a blob over 65,000 bytes to a server older than
  // 5533, 1011 for a kind it cannot send, else the send's result.
  virtual KLErr SendFieldUpdate(int32_t fieldId, int32_t index, const void* data, int32_t length, uint16_t kind);

  void Close();
  KLErr CloseAwaited();
  void MarkClosed();
  // 1 when the pending count changed within `ticks`, 0 on time-out, when the entry added
  // last is not this object's, or without an idle hook to drive the session.
  int32_t WaitForReply(uint32_t ticks);
  void ScheduleDelete();
  void DeleteSoon() override { ScheduleDelete(); }
  bool IsDeletePending() const { return deletePending_ != 0; }

  // ---- Record stream ----
  void InitDataBuffer();
  // Makes the record buffer at least `size` bytes: 0, or 1018 above the cap.
  KLErr GrowDataBuffer(uint32_t size);
  // Starts reading a chunk of `length` bytes.
  void StartStreamChunk(const uint8_t* data, int32_t length, int32_t last, int32_t index);
  // True when a whole record is in the buffer (its id, index and length in recField(),
  // recIndex(), recLength()); *last when the chunk was the last and is used up.
  bool CopyRec(int32_t* last);
  // Decodes one field value (kind word first) and hands it to SetFieldData or
  // SetListItemData. 0, or 1004 when the value is too short for its kind.
  KLErr DecodeField(uint8_t* data, int32_t fieldId, int32_t index, int32_t length, int32_t last, int32_t list);
  int32_t recField() const { return recField_; }
  int32_t recIndex() const { return recIndex_; }
  uint32_t recLength() const { return recLength_; }
  // The bytes of the record CopyRec completed (recLength() of them), as they came: an object
  // that reads a field of its own layout takes them here instead of through DecodeField.
  uint8_t* recData() { return buffer_.data(); }
  // The error that stopped the current stream (0 while it is sound); reset when the
  // stream ends. lastStreamError keeps the last one seen.
  int32_t streamError() const { return streamError_; }
  int32_t lastStreamError() const { return lastStreamError_; }
  // A stream stopped: its record was over the cap, a chunk was longer than its record,
  // or the stream ended inside a record. The base reports the code.
  virtual void OnStreamError(int32_t code);
  int32_t currentIndex() const { return currentIndex_; }
  size_t dataBufferSize() const { return buffer_.size(); }

  int16_t objectId = -1;  // -1 not open, -2 deleted by the object idle pass
  int16_t objectType = -1;
  uint32_t attributes = 0;
  int32_t ownedBySession = 1;
  CQVSendReply* child = nullptr;   // owned
  CQVSendReply* parent = nullptr;  // not owned
  int32_t closeFlag = 0;
  int16_t wireCodePage = 0;
  int16_t hostCodePage = 0;
  std::vector<uint8_t> extraBlock;

  CQVSendReply* nextObject = nullptr;
  CQVSendReply* previousObject = nullptr;

 private:
  void Deliver(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last, int32_t list);
  void DeliverMadeUp(uint32_t value, const uint8_t* text);
  void FailStream(int32_t code);
  void DropFamily();
  uint16_t WireCodePage() const;

  int32_t deletePending_ = 0;
  // Record stream state.
  const uint8_t* chunk_ = nullptr;
  int32_t chunkLeft_ = 0;
  int32_t chunkLast_ = 0;
  uint8_t header_[kStreamLongHeader] = {};
  int32_t currentIndex_ = 0;
  std::vector<uint8_t> buffer_;
  uint32_t collected_ = 0;  // of the current record, header included
  int32_t recField_ = 0;
  int32_t recIndex_ = 0;
  uint32_t recLength_ = 0;
  uint32_t headerSize_ = 0;  // 0 until the header is complete
  int32_t streamError_ = 0;
  int32_t lastStreamError_ = 0;
};
