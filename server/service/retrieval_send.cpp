/*
 * Builds object data messages and hands them to one replaceable send function. SendObjData and
 * SendDataEOF fill a zeroed record and pass it to ObjSvcSend, which calls whatever gSend holds.
 * That pointer is shared by all sessions, so an installed sender serves every one of them until it
 * is reset.
 */
#include "server/service/retrieval.h"

#include <cstring>

#include "protocol/qvp_link.h"
#include "server/session/session.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"

namespace {

KLErr SendToLink(Session* session, int32_t code, uint8_t* record, int32_t length) {
  if (session == nullptr) return kSrvErrLinkFailed;
  return SendReplyLen(session, code, length, record);
}

ObjSvcSendFn gSend = SendToLink;

}  // namespace

void ObjSvcSetSender(ObjSvcSendFn send) { gSend = send != nullptr ? send : SendToLink; }
void ResetObjSvcSender() { gSend = SendToLink; }

KLErr ObjSvcSend(Session* session, int32_t code, uint8_t* record, int32_t length) {
  return gSend(session, code, record, length);
}

uint32_t ObjSvcMaxData(Session* session) {
  uint32_t room = QVPObjectData::kMaxBytes;
  if (session != nullptr && session->link != nullptr) {
    const uint32_t link = LinkGetMaxData(session->link);
    // A link value of 0 sets no limit. With room for 522 bytes, a link value of 300 gives 300,
    // while 600 or 0 gives 522.
    if (link != 0 && link < room) room = link;
  }
  return room;
}

KLErr SendObjData(Session* session, uint16_t objectNumber, uint16_t dataType, uint16_t index,
                    const uint8_t* data, uint32_t length, bool last) {
  uint8_t record[kQVPRecordSize] = {};
  // Data past the maximum is dropped, not sent in a further message, so callers must split it
  // themselves. In the length word, 100 bytes in a last message become 0x8064.
  if (length > static_cast<uint32_t>(QVPObjectData::kMaxBytes)) length = QVPObjectData::kMaxBytes;
  (void)QVPSet16(record, QVPObjectData::kObjectNumber, objectNumber);
  (void)QVPSet16(record, QVPObjectData::kDataType, dataType);
  (void)QVPSet16(record, QVPObjectData::kIndex, index);
  (void)QVPSet16(record, QVPObjectData::kLength,
                 static_cast<uint16_t>((length & QVPObjectData::kLengthMask) | (last ? QVPObjectData::kLastChunk : 0)));
  if (length != 0 && data != nullptr) std::memcpy(record + QVPObjectData::kBytes, data, length);
  const KLErr e = ObjSvcSend(session, 8, record, QVPObjectData::kBytes + static_cast<int32_t>(length));
  if (e.ok() && data != nullptr) CountSessionStat(session, kStatBytesDownloaded, length);
  return e;
}

KLErr SendDataEOF(Session* session, OCB* block) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPObjectData::kObjectNumber, static_cast<uint16_t>(block->ref));
  (void)QVPSet16(record, QVPObjectData::kDataType, kDataEOF);
  // Eight bytes cover the head only and stop before the length word at +8.
  return ObjSvcSend(session, 8, record, 8);
}
