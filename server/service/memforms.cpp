/*
 * Keeps forms that live in memory instead of in a stored file: it names and opens them, reads and
 * writes their fields, and sends them to a client. The form's bytes sit in the shared data of the
 * open file record, while their length is held in the document header there, so code that changes
 * the bytes must also write the header back. The session's pre-login form is one of these, found
 * again by a fixed reference number. Sending goes in a set order: the open reply, which gives the
 * form its client object number, then the data packets, then the end mark.
 */
#include "server/service/memforms.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/service/retrieval.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr int32_t kMemFormDataSize = 4096;
constexpr int kFormsPart = 20;
constexpr uint8_t kTypeFormReported = 12;

void Named(ObjectId* out, int32_t dirId, const char* name, uint16_t type) {
  *out = ObjectId{};
  out->volume = kMemoryVolume;
  out->dirId = dirId;
  out->name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(out->name + 1, name, out->name[0]);
  out->type = type;
}

// The running number becomes the directory id, which tells apart objects of the same name and
// type. When no number can be had, the id is cleared rather than left half filled.
KLErr RunningId(ObjectId* out, const char* name, uint16_t type) {
  uint32_t next = 0;
  const KLErr e = GetNextUID(&next);
  if (!e.ok()) {
    *out = ObjectId{};
    return e.code();
  }
  Named(out, static_cast<int32_t>(next), name, type);
  return 0;
}

// The data handle is checked too, because the callers go on to read or write through it.
bool IsMemForm(const OCB* b) { return b != nullptr && b->type == kObjMF && b->ofr != nullptr && SMValid(&b->ofr->data); }

// Where the forms part lies in the form's data and how long it is.
bool FormsPart(const OCB* b, uint32_t* base, uint32_t* length) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  const int64_t at = DataTypeOffset(h, kFormsPart, false);
  if (at < 0) return false;
  *base = static_cast<uint32_t>(at);
  *length = h.U32(DocHeader::kFormLength);
  return *base + *length <= b->ofr->data.length;
}

}  // namespace

KLErr NewChatID(ObjectId* out) { return RunningId(out, "PrivateChat", kObjChat); }
KLErr NewMemFormID(ObjectId* out) { return RunningId(out, "MemoryForm", kObjMF); }
// The directory id is fixed at 1, so repeated calls name the same object, unlike the two above.
void SysInfoID(ObjectId* out) { Named(out, 1, "SysInfo", kObjSysInfo); }

bool IsObjectOpen(const ObjectId& id) {
  OFR* r = nullptr;
  return FindOFR(id, 0, &r) != 0 && r != nullptr;
}

// On success the caller owns an open form that has a header and writable data but is on no open
// list yet; on failure *out stays null.
KLErr OpenMemForm(int16_t formId, OCB** out) {
  *out = nullptr;
  ObjectId id;
  int32_t e = NewMemFormID(&id);
  if (e != 0) return e;
  OCB* b = nullptr;
  e = ObjOpen(id, &b, kAccessRead, false, 0);
  if (e != 0) return e;
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU16(DocHeader::kFormId, static_cast<uint16_t>(formId));
  h.SetU16(DocHeader::kCodePage, gItemCodePage);
  SetOFRDocHeader(*b->ofr, h);
  int32_t status = 0;
  ClaimWriter(b, &status);
  e = status;
  // Data is allocated only once the writer claim has succeeded; a failure of either step closes
  // the form again.
  if (e == 0) e = smNew(0, kMemFormDataSize, &b->ofr->data, true);
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return e;
  }
  *out = b;
  return 0;
}

KLErr OpenMemFormWithBytes(int16_t formId, const uint8_t* form, uint32_t length, OCB** out) {
  *out = nullptr;
  // Checked before anything is opened, so malformed fields leave nothing to close.
  if (CheckTaggedFields(form, length) != 0) return kSrvErrDirectoryInconsistent;
  OCB* b = nullptr;
  int32_t e = OpenMemForm(formId, &b);
  if (e != 0) return e;
  e = smWrite(&b->ofr->data, 0, static_cast<int32_t>(length), 0, form);
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return e;
  }
  // FormsPart takes the length from the header, so the bytes just written count as the form's only
  // after this.
  DocHeader h = OFRDocHeader(*b->ofr);
  h.SetU32(DocHeader::kFormLength, length);
  SetOFRDocHeader(*b->ofr, h);
  *out = b;
  return 0;
}

KLErr PutMemFormValue(OCB* b, uint16_t fieldId, const uint8_t* value, uint32_t length) {
  if (!IsMemForm(b)) return kSrvErrUnknownObjType;
  uint32_t base = 0, formLength = 0;
  if (!FormsPart(b, &base, &formLength)) return kSrvErrObjectDamaged;
  // smPutField updates formLength when the field changes the form's size; the header must then
  // follow, or later reads would use the old end.
  const int32_t e = smPutField(&b->ofr->data, base, &formLength, fieldId, 0, length, 0, kFieldReplace, value);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*b->ofr);
  h.SetU32(DocHeader::kFormLength, formLength);
  SetOFRDocHeader(*b->ofr, h);
  return 0;
}

KLErr GetMemFormText(const OCB* b, uint16_t fieldId, char* out, uint32_t capacity) {
  if (capacity > 0) out[0] = 0;
  if (!IsMemForm(b)) return kSrvErrUnknownObjType;
  uint32_t base = 0, formLength = 0;
  if (!FormsPart(b, &base, &formLength)) return kSrvErrObjectDamaged;
  uint8_t value[kFieldValueMax + 4] = {};
  uint32_t copied = 0;
  const int32_t e = smGetField(&b->ofr->data, base, formLength, fieldId, 0, sizeof value, 0, value, sizeof value,
                               false, &copied);
  if (e != 0) return e;
  // With no room for even the NUL, the call only tells whether the field could be read. It also
  // keeps capacity - 1 below from wrapping.
  if (capacity == 0) return 0;
  // The value is the wire type, then for a text (0) its length byte and its characters, for
  // a zero-terminated text (122) its characters up to the NUL.
  copied = std::min<uint32_t>(copied, sizeof value);
  const bool terminated = copied >= 2 && value[0] == 0 && value[1] == kWireCString;
  const uint32_t at = terminated ? 2 : 3;
  // The length byte is not relied on beyond the bytes copied: with 8 copied and a length byte of
  // 5, the text is 5 long; with a length byte of 9 it is still 5. A value too short to hold text
  // gives 0.
  const uint32_t text = copied > at ? (terminated ? copied - at : std::min<uint32_t>(copied - at, value[2])) : 0;
  uint32_t n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value + at), text));
  // One byte is kept for the NUL: a capacity of 4 turns a five-character text into its first
  // three.
  if (n > capacity - 1) n = capacity - 1;
  std::memcpy(out, value + at, n);
  out[n] = 0;
  return 0;
}

// The number is converted just as UpdatePreLoginForm does when it sets ref, so the two compare
// equal.
OCB* PreLoginForm(Session* session) {
  return FindOCB(session, static_cast<uint32_t>(static_cast<int32_t>(kModeTextObject)), nullptr);
}

KLErr UpdatePreLoginForm(Session* session, const uint8_t* request, int32_t length) {
  OCB* form = PreLoginForm(session);
  // The first update creates the form and links it under its fixed reference, where later updates
  // find it. It stays open even if the update itself fails, until ClosePreLoginForm.
  if (form == nullptr) {
    const KLErr e = OpenMemForm(0, &form);
    if (!e.ok()) return e;
    form->ref = static_cast<uint32_t>(static_cast<int32_t>(kModeTextObject));
    LinkOpenOCB(form);
  }
  return UpdateObjData(request, length, form);
}

void ClosePreLoginForm(Session* session) {
  if (OCB* form = PreLoginForm(session)) (void)ObjClose(form, kCloseFromOpenList);
}

// The result points into the form's own data and the lock is released before returning, so a
// caller must copy the bytes before anything can change the form. Test the pointer for failure,
// not *length, which may already be set.
const uint8_t* MemFormBytes(const OCB* b, uint32_t* length) {
  *length = 0;
  uint32_t base = 0;
  if (!IsMemForm(b) || !FormsPart(b, &base, length)) return nullptr;
  const uint8_t* p = smLock(&b->ofr->data);
  smUnlock(&b->ofr->data);
  return p == nullptr ? nullptr : p + base;
}

KLErr SendOpenReply(Session* s, OCB* b, uint8_t type, int32_t replyCode, uint16_t formId, uint32_t totalSize,
                      int32_t index) {
  for (uint32_t& w : b->service) w = 0;
  b->dataType = 0;
  b->ref = TakeClientObjectNumber(s);
  b->index = index;
  b->session = s;
  // A form already on a list is not linked twice. Linking comes before the send, so after a failed
  // send the form is still on the open list.
  if (b->onList == kOCBOnNoList) LinkOpenOCB(b);
  uint16_t codePage = gItemCodePage;
  if (b->ofr != nullptr && (HasDocHeader(b->ofr->type) || b->type == kObjMF)) {
    const uint16_t own = OFRDocHeader(*b->ofr).U16(DocHeader::kCodePage);
    // The form's own code page wins; 0 means it has none and the server's is sent.
    if (own != 0) codePage = own;
  }
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPRecordWriter(rec, QVPOpenReply::kType).U8(type);
  (void)QVPSet16(rec, QVPOpenReply::kObjectNumber, static_cast<uint16_t>(b->ref));
  (void)QVPSet16(rec, QVPOpenReply::kClientRef, static_cast<uint16_t>(index));
  (void)QVPSet16(rec, QVPOpenReply::kFormId, formId);
  (void)QVPSet32(rec, QVPOpenReply::kDocSize, totalSize);
  (void)QVPSet32(rec, QVPOpenReply::kRights, b->rights);
  (void)QVPSet16(rec, QVPOpenReply::kCodePage, codePage);
  return ObjSvcSend(s, replyCode, rec, QVPOpenReply::kSize);
}

KLErr SendFormData(Session* s, int16_t objectNumber, const uint8_t* form, uint32_t length) {
  const uint32_t room = ObjSvcMaxData(s);
  uint32_t at = 0;
  uint16_t packet = 0;
  // The loop body runs at least once, so an empty form still sends one packet marked last. With
  // 1000 bytes and room for 400, packets 0, 1 and 2 carry 400, 400 and 200, and only the third is
  // marked last.
  do {
    const uint32_t n = length - at < room ? length - at : room;
    const bool last = at + n >= length;
    const int32_t e = SendObjData(s, static_cast<uint16_t>(objectNumber), kDataForm, packet++, form + at, n, last);
    if (e != 0) return e;
    at += n;
  } while (at < length);
  return 0;
}

namespace {

KLErr OpenAndSend(Session* s, OCB* b, int32_t replyCode, int32_t index) {
  const DocHeader h = OFRDocHeader(*b->ofr);
  const uint32_t total = h.U32(DocHeader::kBodyLength) + h.U32(DocHeader::kFormLength) + h.U16(DocHeader::kPart32Length);
  // This must come first: it assigns b->ref, the object number the data packets below are sent
  // under.
  int32_t e = SendOpenReply(s, b, kTypeFormReported, replyCode, h.U16(DocHeader::kFormId), total, index);
  if (e != 0) return e;
  uint32_t length = 0;
  const uint8_t* form = MemFormBytes(b, &length);
  if (form == nullptr) return kSrvErrObjectDamaged;
  // The bytes are copied: a send may run other tasks that change the form.
  const std::vector<uint8_t> copy(form, form + length);
  e = SendFormData(s, static_cast<int16_t>(b->ref), copy.data(), length);
  if (e == 0) e = SendDataEOF(s, b);
  return e;
}

}  // namespace

KLErr SendMemFormOpen(Session* s, OCB* b, int32_t index) { return OpenAndSend(s, b, 60, index); }
KLErr SendFormOpenReply(Session* s, OCB* b, int32_t index) { return OpenAndSend(s, b, 7, index); }

// With a null `out` the form still stays open on the session's list after success.
KLErr ShowMemForm(Session* s, int16_t formId, const uint8_t* form, uint32_t length, OCB** out) {
  if (out != nullptr) *out = nullptr;
  OCB* b = nullptr;
  int32_t e = OpenMemFormWithBytes(formId, form, length, &b);
  if (e != 0) return e;
  e = SendMemFormOpen(s, b);
  // The failure may come before or after the form was linked, so the close has to go by the list
  // it is on now.
  if (e != 0) {
    (void)ObjClose(b, b->onList == kOCBOnOpenList ? kCloseFromOpenList : kCloseFromNoList);
    return e;
  }
  if (out != nullptr) *out = b;
  return 0;
}
