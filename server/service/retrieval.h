// The retrieval state an open object keeps while its contents stream to the client, held in
// the words the store reserves in every OCB for the object service, and the object data
// message (code 8) the stream is made of.
//
// Object data message, as handed to the link (host order; the link turns the head and the
// length word into wire order):
//   +0 u16 client object number   +2 u16 data type   +4 u16 index   +6 u16 0
//   +8 u16 length of the data, bit 15 on the last message of the part   +10 the data
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "protocol/qvp_records.h"
#include "server/store/objects/openobj.h"

struct Session;

// Object data types: protocol/qvp_records.h.

// Open flags (request 63's word at +6).
inline constexpr uint16_t kOpenSubscribe = 0x0001;
inline constexpr uint16_t kOpenOrderGiven = 0x0002;
inline constexpr uint16_t kOpenNoReuse = 0x0004;
inline constexpr uint16_t kOpenFileInfoOnly = 0x0008;
inline constexpr uint16_t kOpenRetrieving = 0x0010;
inline constexpr uint16_t kOpenReverse = 0x0020;
inline constexpr uint16_t kOpenQuery = 0x0040;
inline constexpr uint16_t kOpenFull = 0x0080;
// Second flag word.
inline constexpr uint16_t kRetrieveDeleted = 0x0004;
// State flags.
inline constexpr uint32_t kStateForm = 0x0020;
inline constexpr uint32_t kStateWaiting = 0x0040;
inline constexpr uint32_t kStateCloseWhenDone = 0x0100;  // downloads: closed once streamed
inline constexpr uint32_t kStateLastFork = 0x4000;       // files: the fork streaming is the last one
inline constexpr uint32_t kStateRange = 0x0800;

// The retrieval words of an OCB (the service words the store reserves for this layer).
struct RetrievalWords {
  enum : int { kPosition = 0, kSent, kOpenFlags, kSecondFlags, kClientRef, kState, kEndType, kRangeEnd };
};
inline uint32_t& RetPosition(OCB* b) { return b->service[RetrievalWords::kPosition]; }
inline uint32_t& RetSent(OCB* b) { return b->service[RetrievalWords::kSent]; }
inline uint32_t& RetOpenFlags(OCB* b) { return b->service[RetrievalWords::kOpenFlags]; }
inline uint32_t& RetSecondFlags(OCB* b) { return b->service[RetrievalWords::kSecondFlags]; }
inline uint32_t& RetClientRef(OCB* b) { return b->service[RetrievalWords::kClientRef]; }
inline uint32_t& RetState(OCB* b) { return b->service[RetrievalWords::kState]; }
inline uint32_t& RetEndType(OCB* b) { return b->service[RetrievalWords::kEndType]; }
inline uint32_t& RetRangeEnd(OCB* b) { return b->service[RetrievalWords::kRangeEnd]; }
// State flag: lists are sent from the last item backwards.
inline constexpr uint32_t kStateReverse = 0x80000000;

static_assert(QVPItemData::kStatus == QVPItemData::kStatus && QVPItemData::kName + 1 + QVPItemData::kNameMax == QVPItemData::kSubject);

// ---- Sending ----

// Hands one message (a kQVPRecordSize-byte record in host order) to the session's client
// with its wire length. 0 or the link's error. Tests and the session layer install their
// own; without one, messages go out as the session's replies (SendReplyLen).
using ObjSvcSendFn = KLErr (*)(Session* session, int32_t code, uint8_t* record, int32_t length);
void ObjSvcSetSender(ObjSvcSendFn send);
void ResetObjSvcSender();
KLErr ObjSvcSend(Session* session, int32_t code, uint8_t* record, int32_t length);

// Bytes of data one object data message may carry on the session's link now (at most 522).
uint32_t ObjSvcMaxData(Session* session);

// Sends one object data message: the head, the length word (`last` sets bit 15) and
// `length` data bytes (cut to 522). 0 or the send's error.
KLErr SendObjData(Session* session, uint16_t objectNumber, uint16_t dataType, uint16_t index,
                    const uint8_t* data, uint32_t length, bool last);
// The end-of-data message (data type 24, index 0, no data). 0 or the send's error.
KLErr SendDataEOF(Session* session, OCB* block);
