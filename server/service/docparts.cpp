/*
 * Turns the parts of an open document into messages for its client: the envelope, the subject,
 * name lists and attachment records. Apart from the envelope, a part is sent by repeated calls,
 * each producing at most one message; the retrieval position kept with the object says where the
 * next call resumes. *done comes back true from a call that found nothing left to send, not from
 * the one that sent the last piece. The client's version decides which fields are present and how
 * long names may be, so the layouts must stay exact for each version range.
 */
#include "server/service/docparts.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "server/service/retrieval.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/session/session.h"
#include "server/store/sessions/sessionrec.h"

namespace {

// A message of `payload` bytes after the head.
KLErr SendPayload(Session* s, OCB* b, uint16_t dataType, uint16_t index, uint16_t second,
                  const uint8_t* payload, size_t length) {
  // The head names the object by the number the client knows it under (b->ref), followed by the
  // data type and two index words.
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, dataType);
  (void)QVPSet16(rec, QVPObjectData::kIndex, index);
  (void)QVPSet16(rec, QVPObjectData::kIndex + 2, second);
  // Anything beyond the room in one record is cut off, so callers have to keep their payload
  // within it. The message is sent at its real length, not padded.
  length = std::min(length, static_cast<size_t>(kQVPRecordSize - kQVPObjDataPayload));
  if (length != 0) std::memcpy(rec + kQVPObjDataPayload, payload, length);
  return ObjSvcSend(s, 8, rec, kQVPObjDataPayload + static_cast<int32_t>(length));
}

// Other types count as empty, which makes SendNameList finish at once.
uint16_t NameCount(const DocHeader& h, uint16_t dataType) {
  switch (dataType) {
    case kDataTo: return h.U16(DocHeader::kToCount);
    case kDataCc: return h.U16(DocHeader::kNames5Count);
    case kDataBcc: return h.U16(DocHeader::kNames14Count);
    case kDataFwd: return h.U16(DocHeader::kNames34Count);
    default: return 0;
  }
}

// The client kind of another server's gateway client.
constexpr uint32_t kGatewayPeerKind = 8;
// The name kind of a remote name (a directory name type).
constexpr uint8_t kRemoteNameKind = 8;

// The name's extended entry (part 28) before its name and a comma, when it has one and the
// whole fits a name text of 255 characters.
bool RemoteFormName(OCB* b, const DocHeader& h, const NameID& name, unsigned char* text) {
  // The index is 1-based and 0 means no entry: index 2 is read at offset 1 * kExtndNameSize. An
  // index above the count is treated like a missing entry.
  const uint8_t ext = name.U8(NameID::kExtIndex);
  if (ext == 0 || ext > h.U16(DocHeader::kExtCount)) return false;
  uint8_t entry[kExtndNameSize] = {};
  if (ReadObjPart(b->ofr, b->type, 28, static_cast<int32_t>((ext - 1) * kExtndNameSize), static_cast<int32_t>(kExtndNameSize),
                  entry) != 0)
    return false;
  const size_t a = std::min<size_t>(entry[0], kExtndNameSize - 1);
  // `text` is left alone on every false return, so the caller can still use the plain name. As an
  // example, the entry "a@b" and the name "Ann" give length 3 + 1 + 3 = 7 and the text "a@b,Ann".
  if (a == 0 || a + 1 + text[0] > 255) return false;
  unsigned char whole[256] = {};
  whole[0] = static_cast<unsigned char>(a + 1 + text[0]);
  std::memcpy(whole + 1, entry + 1, a);
  whole[1 + a] = ',';
  std::memcpy(whole + 2 + a, text + 1, text[0]);
  std::memcpy(text, whole, 1u + whole[0]);
  return true;
}

// A remote name no gateway carries (an address kept in an address-book entry) is shown by
// its whole address, its extended entry, when it has one.
bool OwnAddressName(OCB* b, const DocHeader& h, const NameID& name, unsigned char* text) {
  // Unlike RemoteFormName this replaces the name altogether, and just for names of the remote
  // kind. When it returns false the name in `text` stands.
  const uint8_t ext = name.U8(NameID::kExtIndex);
  if (name.U8(NameID::kKind) != kRemoteNameKind || ext == 0 || ext > h.U16(DocHeader::kExtCount)) return false;
  uint8_t entry[kExtndNameSize] = {};
  if (ReadObjPart(b->ofr, b->type, 28, static_cast<int32_t>((ext - 1) * kExtndNameSize),
                  static_cast<int32_t>(kExtndNameSize), entry) != 0)
    return false;
  // The length byte comes from stored data, so it is held to the size of the entry before it is
  // used for copying.
  const size_t a = std::min<size_t>(entry[0], std::min<size_t>(kExtndNameSize - 1, 255));
  if (a == 0) return false;
  text[0] = static_cast<unsigned char>(a);
  std::memcpy(text + 1, entry + 1, a);
  return true;
}

bool IsConferenceKind(uint8_t kind) { return kind == 2 || kind == 17 || kind == 18 || kind == 20; }

// Blind copies are shown to the document's author, and otherwise only the names that are
// the reader's own mailbox or the conference holding the document.
bool BlindCopyVisible(const Session* s, const OCB* b, const DocHeader& h, const NameID& name) {
  // The order of the tests matters. A conference name is decided by the container alone, before
  // the author is considered, so being the author does not reveal one; without a parent it stays
  // hidden. Other names are shown to the author, or to the user whose directory they name.
  const uint8_t kind = name.U8(NameID::kKind);
  const int16_t pv = b->parentOfr != nullptr ? b->parentOfr->id.volume : 0;
  const int32_t pd = b->parentOfr != nullptr ? b->parentOfr->id.dirId : 0;
  if (IsConferenceKind(kind)) return b->parentOfr != nullptr && IsOwnMailboxName(name, pv, pd);
  if (s != nullptr && h.U32(static_cast<size_t>(DocHeader::kAuthor) + NameID::kId) == s->userId) return true;
  return IsSessionUserDir(name.I16(NameID::kVolume), name.U32(NameID::kDirId));
}

}  // namespace

// A document with code page 0, or a block without an open file, falls back to gItemCodePage.
uint16_t GetObjCodePage(const OCB* b) {
  if (b->ofr != nullptr) {
    const uint16_t own = OFRDocHeader(*b->ofr).U16(DocHeader::kCodePage);
    if (own != 0) return own;
  }
  return gItemCodePage;
}

KLErr SendEnvelope(Session* s, OCB* b) {
  uint8_t p[kQVPRecordSize] = {};
  // A text object has none of the envelope's fields, so its code page is all that is sent.
  if (b->type == kObjText) {
    KLByteWriter(p + QVPEnvelopeData::kTextCodePage, 2, KLByteOrder::kLittle).U16(GetObjCodePage(b));
    return SendPayload(s, b, kDataEnvelope, 0, 0, p, QVPEnvelopeData::kTextSize);
  }
  const DocHeader h = OFRDocHeader(*b->ofr);
  const bool extended = s->clientVersion >= 1670;
  KLByteWriter w(p, sizeof p - kQVPObjDataPayload, KLByteOrder::kLittle);
  (void)w.U32(h.U32(DocHeader::kSendTime));
  (void)w.U16(h.U16(DocHeader::kToCount));
  (void)w.U16(h.U16(DocHeader::kNames5Count));
  NameID author;
  (void)author.FromBytes(h.bytes() + DocHeader::kAuthor, kNameIDSize);
  if (extended) {
    // The kind sits in the low byte, and name flag 0x10 becomes bit 0x2000: kind 2 with the flag
    // gives 0x2002. Clients before 1670 do not get this word, so everything behind it moves up by
    // two bytes.
    uint16_t flags = author.U8(NameID::kKind);
    if ((author.U8(NameID::kFlags) & 0x10) != 0) flags |= 0x2000;
    (void)w.U16(flags);
  }
  unsigned char name[NameID::kNameField] = {};
  author.GetPStr(NameID::kName, NameID::kNameField, name);
  // Older clients get at most 23 characters; the length byte is cut first so that the count and
  // the bytes written agree.
  if (!extended && name[0] > 23) name[0] = 23;
  (void)w.U8(name[0]);
  (void)w.Bytes(name + 1, name[0]);
  // The byte order changes from field to field: uid big-endian, document state little-endian, code
  // page big-endian. Each switch has to stay next to its field. As the name before them varies in
  // length, these fields have no fixed offset.
  w.SetOrder(KLByteOrder::kBig);
  (void)w.U32(h.U32(DocHeader::kUid));
  w.SetOrder(KLByteOrder::kLittle);
  (void)w.U16(h.U16(DocHeader::kDocState));
  w.SetOrder(KLByteOrder::kBig);
  (void)w.U16(GetObjCodePage(b));
  return SendPayload(s, b, kDataEnvelope, 0, 0, p, w.pos());
}

KLErr SendSubjectRest(Session* s, OCB* b, bool* done) {
  *done = true;
  // The position serves as a mark that the subject was handled: 0 before the first call, 1
  // afterwards, even when there was nothing to send.
  if (RetPosition(b) != 0) return 0;
  RetPosition(b) = 1;
  unsigned char subject[kDocSubjectField] = {};
  OFRDocHeader(*b->ofr).GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  // Clients before 5340 get what follows the first 29 characters: a subject of 40 is sent as its
  // last 11, and one of 29 or fewer sends nothing. Later clients get the whole subject.
  const size_t skip = s->clientVersion < 5340 ? 29 : 0;
  if (subject[0] <= skip) return 0;
  uint8_t p[kDocSubjectField] = {};
  p[0] = static_cast<uint8_t>(subject[0] - skip);
  std::memcpy(p + 1, subject + 1 + skip, p[0]);
  *done = false;
  return SendPayload(s, b, kDataSubject, 0, 0, p, 1u + p[0]);
}

KLErr SendNameList(Session* s, OCB* b, uint16_t dataType, bool* done) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  const uint32_t count = NameCount(h, dataType);
  *done = RetPosition(b) >= count;
  if (*done) return 0;
  const bool bare = s->clientVersion < 1656;
  // The room for entries, after two bytes are set aside for the count word that is filled in last.
  const size_t room = std::min<size_t>(ObjSvcMaxData(s), kQVPRecordSize - kQVPObjDataPayload) - 2;
  uint8_t p[kQVPRecordSize] = {};
  size_t used = 2;
  uint16_t entries = 0;
  const uint32_t start = RetPosition(b);
  while (RetPosition(b) < count) {
    if (bare && entries == 10) break;
    uint8_t raw[kNameIDSize];
    const int32_t e = ReadObjPart(b->ofr, b->type, dataType, static_cast<int32_t>(RetPosition(b) * kNameIDSize),
                                  static_cast<int32_t>(kNameIDSize), raw);
    if (e != 0) return e;
    NameID name;
    (void)name.FromBytes(raw, sizeof raw);
    // A hidden name is passed over without a trace in the message, but the position still moves
    // on, or the loop would meet it again.
    if (dataType == kDataBcc && !BlindCopyVisible(s, b, h, name)) {
      ++RetPosition(b);
      continue;
    }
    unsigned char text[kExtndNameSize + NameID::kNameField] = {};
    name.GetPStr(NameID::kName, NameID::kNameField, text);
    // A gateway peer is given a remote address whole ("address,name", the remote-form bit):
    // it delivers to the address at the site the name stands for.
    const bool remoteForm = s->clientKind == kGatewayPeerKind && RemoteFormName(b, h, name, text);
    // Also tried for a gateway peer whose combined form could not be built, for example because it
    // would exceed 255 characters.
    if (!remoteForm) (void)OwnAddressName(b, h, name, text);
    const size_t size = (bare ? 1u : 3u) + text[0];
    // An entry that would fill the remaining space exactly also waits: with 22 bytes left, one of
    // 21 goes in and one of 22 does not. The position has not moved yet, so the next message
    // starts with this name. The first entry is exempt, which guarantees progress.
    if (entries != 0 && size >= room + 2 - used) break;
    if (!bare) {
      uint16_t flags = name.U8(NameID::kKind);
      if ((name.U8(NameID::kFlags) & 0x10) != 0) flags |= 0x2000;
      if (remoteForm) flags |= 0x8000;
      KLByteWriter(p + used, 2, KLByteOrder::kLittle).U16(flags);
      used += 2;
    }
    std::memcpy(p + used, text, 1u + text[0]);
    used += 1u + text[0];
    ++entries;
    ++RetPosition(b);
  }
  // All the names that remained were hidden, so the list ends here without an empty message.
  if (entries == 0) {
    *done = true;
    return 0;
  }
  uint16_t word = entries;
  // Tells newer clients that the list is complete: three entries in the last message give 0x8003.
  if (RetPosition(b) >= count && s->clientVersion >= 3751) word |= 0x8000;
  KLByteWriter(p, 2, KLByteOrder::kLittle).U16(word);
  // `start` is the place in the stored list, with hidden names counted, and not the number of
  // names sent so far.
  return SendPayload(s, b, dataType, static_cast<uint16_t>(start), static_cast<uint16_t>(b->index), p, used);
}

KLErr SendAttachRec(Session* s, OCB* b, bool* done) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  *done = RetPosition(b) >= h.U16(DocHeader::kAttachCount);
  if (*done) return 0;
  // The position moves on before the read, so a record that fails is not tried again by a later
  // call. CopyAttachmentOp sets the position itself to send one chosen record.
  const uint32_t position = RetPosition(b)++;
  uint8_t raw[kAttachRecSize];
  const int32_t e = ReadObjPart(b->ofr, b->type, kDataAttach, static_cast<int32_t>(position * kAttachRecSize),
                                static_cast<int32_t>(kAttachRecSize), raw);
  if (e != 0) return e;
  AttachRec a;
  (void)a.FromBytes(raw, sizeof raw);
  uint8_t p[QVPAttachData::kSize] = {};
  KLByteWriter w(p, sizeof p, KLByteOrder::kLittle);
  (void)w.Zeros(sizeof p);  // the writer writes in place only over bytes it holds
  (void)w.U16At(QVPAttachData::kType, a.U16(ItemRec::kType));
  (void)w.U32At(QVPAttachData::kModified, a.U32(ItemRec::kModified));
  (void)w.U16At(QVPAttachData::kFlags, a.U16(AttachRec::kAttachFlags));
  (void)w.U32At(QVPAttachData::kIconPos, a.U32(ItemRec::kIconPos));
  (void)w.U16At(QVPAttachData::kIconId, a.U16(ItemRec::kIconId));
  (void)w.U16At(QVPAttachData::kSizeK, a.U16(ItemRec::kSizeK));
  unsigned char name[32] = {};
  a.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  // Clients before 2463 get names of at most 23 characters, and their file type and creator fields
  // stay zero.
  const bool longNames = s->clientVersion >= 2463;
  if (!longNames && name[0] > 23) name[0] = 23;
  std::memcpy(p + QVPAttachData::kName, name, 1u + name[0]);
  if (longNames) {
    (void)w.U32At(QVPAttachData::kFileType, a.U32(AttachRec::kFileType));
    (void)w.U32At(QVPAttachData::kCreator, a.U32(AttachRec::kCreator));
  }
  // The link sends the attachment record at the length the protocol fixes for it.
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, QVPObjectData::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPObjectData::kDataType, kDataAttach);
  (void)QVPSet16(rec, QVPObjectData::kIndex, static_cast<uint16_t>(position));
  std::memcpy(rec + kQVPObjDataPayload, p, sizeof p);
  return ObjSvcSend(s, 8, rec, kQVPRecordSize);
}
