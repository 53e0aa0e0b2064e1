#include "server/service/objupdate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/kloccurrence.h"
#include "server/service/dbhooks.h"
#include "server/service/contforms.h"
#include "server/service/itemattr.h"
#include "server/service/itemdelete.h"
#include "server/service/gatewayreads.h"
#include "server/service/loginfacts.h"
#include "server/service/namelinks.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/items/itemrec.h"
#include "server/store/items/holes.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"

namespace {

// The field of a permission list that carries one entry's rights.
constexpr uint16_t kAclEntryField = 29;
constexpr uint16_t kAclSettingsField = 18;

constexpr uint32_t kWholePart = 0xFFFFFFFE;  // a delete length above this runs to the part's end
constexpr uint16_t kReadOnlyField = 8009;
constexpr int16_t kPrivilegeGroupForm = 124;
constexpr uint16_t kAdminOnlyField = 1202;
constexpr uint16_t kFirstGroupOnlyField = 1300;
constexpr int32_t kFormsPart = 20;
constexpr int32_t kStylePart = 32;
constexpr int32_t kStyle42Part = 42;
constexpr int32_t kHistoryPart = 21;
constexpr uint8_t kSessionHistoryAction = 9;  // handled by the session layer, not written here
constexpr uint32_t kExtendedClient = 0x0002;  // login option: the client is an extended one
constexpr uint32_t kCommandLineClient = 11;   // client kind of the command-line client
constexpr uint16_t kFirstConvertingClient = 5301;  // clients from this version send text in the object's code page
constexpr int32_t kBodyPart = 6;

// Body text from a client before version 5301 comes in the server's default code page: it is
// converted into the object's code page (bytes one for one). Answers the bytes to write, in
// `converted` when a conversion took place; a conversion that would change the length keeps
// the bytes as sent.
const uint8_t* OldClientText(const uint8_t* bytes, uint32_t count, uint16_t objectCodePage,
                             std::vector<uint8_t>* converted) {
  const SessionRec* s = CurrentSession;
  if (s == nullptr || s->clientVersion >= kFirstConvertingClient || count == 0 || count > 0xFFFF) return bytes;
  const uint16_t from = ServerSysProfile().U16(SysProfile::kServerCodePage);
  const uint16_t to = objectCodePage != 0 ? objectCodePage : KLGetCodePage();
  if (from == 0 || from == to) return bytes;
  converted->assign(count, 0);
  uint16_t room = static_cast<uint16_t>(count);
  (void)KLConvertText(bytes, static_cast<uint16_t>(count), from, converted->data(), &room, to, kConvertBytes);
  return room == count ? converted->data() : bytes;
}

const uint8_t* OldClientBodyText(const uint8_t* bytes, uint32_t count, const DocHeader& h,
                                 std::vector<uint8_t>* converted) {
  return OldClientText(bytes, count, h.U16(DocHeader::kCodePage), converted);
}

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
SessionHistoryActionFn gSessionHistoryAction = nullptr;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
CalendarFieldHooks gCalendarHooks;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
FormFieldHookFn gUserFormHook = nullptr;
// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
FormFieldHookFn gGatewayFormHook = nullptr;
constexpr int16_t kGatewayForm = 126;

// The header field holding a part's length and whether it counts in 16 bits; 0 for parts
// whose length this code does not keep.
struct PartLength {
  size_t at;
  bool narrow;
};
PartLength LengthField(int32_t dataType) {
  switch (dataType) {
    case 6: return {DocHeader::kBodyLength, false};
    case 20: return {DocHeader::kFormLength, false};
    case 32: return {DocHeader::kPart32Length, true};
    case 35: return {DocHeader::kPart35Length, false};
    case 36: return {DocHeader::kPart36Length, false};
    case 42: return {DocHeader::kPart42Length, false};
    default: return {0, false};
  }
}

void SetPartLength(DocHeader* h, int32_t dataType, uint32_t length) {
  const PartLength f = LengthField(dataType);
  if (f.narrow) {
    h->SetU16(f.at, static_cast<uint16_t>(length));
  } else {
    h->SetU32(f.at, length);
  }
}

// Loads a document's data for a change (a memory form's data is always in memory): 0, 1017
// for objects without a DocHeader, smLoad's codes.
KLErr LoadDocument(OCB* block, DocHeader* h) {
  if (block == nullptr || block->ofr == nullptr) return kSrvErrInternal;
  const bool memForm = block->ofr->type == kObjMF && SMValid(&block->ofr->data);
  if (!HasDocHeader(block->ofr->type) && !memForm) return kSrvErrNotImplemented;
  const int32_t e = memForm ? KLErr(0) : smLoad(block);
  if (e != 0) return e;
  *h = OFRDocHeader(*block->ofr);
  return 0;
}

int16_t FormIdOf(const OCB* block) {
  if (block->ofr == nullptr || (!HasDocHeader(block->ofr->type) && block->ofr->type != kObjMF)) return 0;
  return static_cast<int16_t>(OFRDocHeader(*block->ofr).U16(DocHeader::kFormId));
}

void Commit(OCB* block, const DocHeader& h) {
  SetOFRDocHeader(*block->ofr, h);
  block->ofr->dataDirty = 1;
}


// A form field record (field id at +2, index at +4) with its typed value (`size` bytes at
// `valueAt`) checked and put into the forms data with `op`.
KLErr PutFieldRecord(const uint8_t* record, int32_t valueAt, uint32_t size, OCB* block, int32_t offset, int op) {
  const uint16_t fieldId = QVPRec16(record, QVPUpdateRequest::kFieldId);
  int32_t e = CheckFieldWrite(block, fieldId, TypedValueWireType(record + valueAt));
  if (e == 0 && gGatewayFormHook != nullptr && FormIdOf(block) == kGatewayForm) {
    e = gGatewayFormHook(block, fieldId, record + valueAt, size);
  }
  if (e != 0) return e;
  // A text from a client before 5301 is in the server's code page: into the object's.
  const uint8_t* value = record + valueAt;
  std::vector<uint8_t> text;
  if (TypedValueWireType(value) == 0 && size > 3 && value[2] <= size - 3) {
    std::vector<uint8_t> chars;
    const uint16_t objectCodePage =
        block->ofr != nullptr && HasDocHeader(block->ofr->type) ? OFRDocHeader(*block->ofr).U16(DocHeader::kCodePage) : 0;
    const uint8_t* converted = OldClientText(value + 3, value[2], objectCodePage, &chars);
    if (converted != value + 3) {
      text.assign(value, value + size);
      std::memcpy(text.data() + 3, converted, value[2]);
      value = text.data();
    }
  }
  e = PutDocField(block, fieldId, QVPRec16(record, QVPUpdateRequest::kIndex), size, offset, op, value);
  return e != 0 ? e : FieldWriteHook(block, fieldId, value, size).code();
}

// Data types 8 (the author's name, 39 characters) and 9 (the subject, stored cut to 41): the
// length-prefixed text at +6, as the request's wire length (byte at 6 + 7) carries it; 8010
// (the display name, 23 characters; only for an object opened from a container): the text of
// the typed value, at +12. Bounded by the bytes received.
KLErr UpdateHeaderText(const uint8_t* record, int32_t length, OCB* block, uint16_t dataType) {
  using L = QVPUpdateRequest;
  const int32_t at = dataType == 8010 ? L::kBytes : L::kText;
  if (length <= at || record[at] > length - at - 1) return kSrvErrOutsideFile;
  if (dataType == 8010 && block->parent == nullptr) return 0;
  DocHeader h;
  const int32_t e = LoadDocument(block, &h);
  if (e != 0) return e;
  unsigned char text[256] = {};
  text[0] = record[at];
  std::memcpy(text + 1, record + at + 1, text[0]);
  if (dataType == 8) {
    h.SetPStr(DocHeader::kAuthor, NameID::kNameField, text);
  } else if (dataType == 9) {
    h.SetSubject(text);
  } else {
    text[0] = static_cast<unsigned char>(std::min<int>(text[0], 23));
    h.SetPStr(DocHeader::kDisplayName, 32, text);
    block->flags |= kOCBDisplayNameChanged;
  }
  Commit(block, h);
  return 0;
}

// Data types 8008 (form id) and 8018 (new icon id): the typed value at +10 as a 16-bit
// number; a value that does not convert changes nothing.
KLErr UpdateHeaderWord(const uint8_t* record, int32_t length, OCB* block, uint16_t dataType) {
  using L = QVPUpdateRequest;
  uint32_t size = 0;
  int32_t e = UpdateFieldValue(record, length, &size);
  if (e != 0) return e;
  bool error = false;
  const int32_t n = FieldToLong(record + L::kCount, size, -32768, 32767, &error);
  if (error) return 0;
  DocHeader h;
  e = LoadDocument(block, &h);
  if (e != 0) return e;
  h.SetI16(dataType == 8008 ? DocHeader::kFormId : DocHeader::kNewIconId, static_cast<int16_t>(n));
  Commit(block, h);
  return 0;
}

// A history insert (data type 21): only extended clients and the command-line client may
// add history, and they name only the action (the byte at +6); who and when come from the
// session. Action 9 is the session layer's. 0; 1030 for another client; 1017 for an object
// without a DocHeader or action 9 without its handler; AddHistoryRec's codes.
KLErr InsertHistory(const uint8_t* record, int32_t length, OCB* block) {
  SessionRec* s = CurrentSession;
  if (s == nullptr || ((s->loginOptions & kExtendedClient) == 0 && s->clientKind != kCommandLineClient)) {
    return kSrvErrAccessDenied;
  }
  if (block->ofr == nullptr || !HasDocHeader(block->ofr->type)) return kSrvErrNotImplemented;
  const uint8_t action = record[QVPInsertRequest::kOffset];
  if (action == kSessionHistoryAction) {
    return gSessionHistoryAction != nullptr ? gSessionHistoryAction(s, block, record, length) : KLErr(kSrvErrNotImplemented);
  }
  const HistoryUser user{s->userName, s->userId};
  return AddHistoryRec(block, action, user, 0, static_cast<uint8_t>(s->clientKind & 0x1F)).code();
}

// Style data makes a Text object a Document (a reference count of 1) and marks a Document
// with the document magic.
void TakeStyleData(OCB* block, DocHeader* h) {
  if (block->ofr->type == kObjText) {
    block->type = kObjDocument;
    block->ofr->type = kObjDocument;
    block->ofr->id.type = kObjDocument;
    h->SetI16(DocHeader::kRefCount, 1);
  }
  if (block->ofr->type == kObjDocument) h->SetU32(DocHeader::kOriginSite, kDocumentMagic);
}

// Field 29 of a permission list: the rights of its entry `row`, the entry's other words kept.
// 1020 for a row outside the list; the editor's right is needed as for inserting names.
KLErr SetAclEntryRights(OCB* acl, int32_t row, uint32_t rights) {
  if (acl->ofr == nullptr) return kSrvErrNoCurrentObject;
  if ((acl->rights & kRightEditPermissions) == 0) return kSrvErrAccessDenied;
  if (row < 0) return kSrvErrOutsideFile;
  PermEntry entry;
  int32_t index = row;
  const KLErr read = IndexEntryOp(acl->ofr, &index, &entry, kEntryRead);
  if (!read.ok()) return read;
  entry.SetU32(PermEntry::kRights, rights);
  index = row;
  return IndexEntryOp(acl->ofr, &index, &entry, kEntryReplace);
}

// Field 18 of a permission list: its settings block from +6. The flag word comes as the
// editor wrote it (big-endian, the record's conversion leaves it); of it the conference keeps
// the bits it merges into privileges (messages and attachments need approval, the list view
// from the server). The expiry at +12 arrives in the record's order. 1020 for a record too
// short to hold them; the editor's right is needed as for the entries.
KLErr SetAclSettings(OCB* acl, const uint8_t* record, int32_t length) {
  using L = QVPUpdateRequest;
  if (acl->ofr == nullptr) return kSrvErrNoCurrentObject;
  if ((acl->rights & kRightEditPermissions) == 0) return kSrvErrAccessDenied;
  if (length < L::kACLValue + 4) return kSrvErrOutsideFile;
  const uint16_t flags = static_cast<uint16_t>(record[L::kWord] << 8 | record[L::kWord + 1]);
  DirHeader h = OFRDirHeader(*acl->ofr);
  const uint16_t kept = static_cast<uint16_t>(h.U16(DirHeader::kConfFlags) & ~kConfPrivilegeFlags);
  h.SetU16(DirHeader::kConfFlags, static_cast<uint16_t>(kept | (flags & kConfPrivilegeFlags)));
  h.SetU32(DirHeader::kItemExpiry, QVPRec32(record, L::kACLValue));
  SetOFRDirHeader(*acl->ofr, h);
  acl->ofr->dataDirty = 1;
  return 0;
}

}  // namespace

KLErr PutDocField(OCB* block, uint16_t fieldId, uint32_t index, uint32_t count, int32_t offset, int op,
                    const void* source) {
  if (block != nullptr && (TypeFlags(block->type) & tfContainer) != 0) {
    return PutContainerField(block, fieldId, index, count, offset, op, source);
  }
  if (block != nullptr && block->type == kObjACL) {
    // A permission list keeps its forms in a block of its own while it is edited.
    if (block->ofr == nullptr || !SMValid(&block->ofr->acl)) return kSrvErrNotImplemented;
    uint32_t aclLength = static_cast<uint32_t>(block->ofr->acl.length);
    const int32_t e = smPutField(&block->ofr->acl, 0, &aclLength, fieldId, index, count, offset, op, source);
    if (e == 0) block->ofr->dataDirty = 1;
    return e;
  }
  DocHeader h;
  int32_t e = LoadDocument(block, &h);
  if (e != 0) return e;
  const int64_t base = DataTypeOffset(h, kFormsPart, false);
  if (base < 0) return kSrvErrObjectDamaged;
  uint32_t formLength = h.U32(DocHeader::kFormLength);
  e = smPutField(&block->ofr->data, static_cast<uint32_t>(base), &formLength, fieldId, index, count, offset, op,
                 source);
  if (e != 0) return e;
  h.SetU32(DocHeader::kFormLength, formLength);
  Commit(block, h);
  return 0;
}

bool IsDocObjType(uint32_t type) {
  switch (type) {
    case kObjConfItem: case kObjMessage: case kObjForm: case kObjFormDoc: case kObjMF: case kObjDocument:
    case kObjPermS: case kObjTempS:
      return true;
    default:
      return false;
  }
}

void SetCalendarFieldHooks(const CalendarFieldHooks& hooks) { gCalendarHooks = hooks; }
const CalendarFieldHooks& GetCalendarFieldHooks() { return gCalendarHooks; }
void SetUserFormFieldHook(FormFieldHookFn hook) { gUserFormHook = hook; }
void SetGatewayFormFieldHook(FormFieldHookFn hook) { gGatewayFormHook = hook; }

KLErr CalendarFieldCheck(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length) {
  if (block == nullptr || !IsDocObjType(block->dirWord)) return 0;
  return gCalendarHooks.check != nullptr ? gCalendarHooks.check(block, fieldId, value, length) : KLErr(kSrvErrNotImplemented);
}

KLErr FieldWriteHook(OCB* block, uint16_t fieldId, const uint8_t* value, uint32_t length) {
  const int16_t form = FormIdOf(block);
  if ((form == 115 || form == 125) && gUserFormHook != nullptr) return gUserFormHook(block, fieldId, value, length);
  if (IsCalendarFormID(form) && gCalendarHooks.written != nullptr) {
    return gCalendarHooks.written(block, fieldId, value, length);
  }
  return 0;
}

void MarkCalendarChange(OCB* block) {
  if (block == nullptr || (TypeFlags(block->type) & tfDiskBilled) == 0) return;
  if ((block->flags & kOCBReadOnlyMail) == 0 && !IsCalendarFormID(FormIdOf(block))) return;
  const SessionRec* s = CurrentSession;
  if (s != nullptr && (s->loginOptions & kExtendedClient) != 0) return;
  block->flags |= kOCBRecordHistory;
}

KLErr DeleteWholePart(OCB* block, uint16_t dataType) {
  uint8_t record[QVPDeleteRequest::kLength + 4] = {};
  (void)QVPSet16(record, QVPDeleteRequest::kDataType, dataType);
  (void)QVPSet32(record, QVPDeleteRequest::kLength, 0xFFFFFFFFu);
  return DeleteObjData(record, static_cast<int32_t>(sizeof record), block);
}

uint16_t TypedValueWireType(const uint8_t* value) { return static_cast<uint16_t>((value[0] << 8) | value[1]); }

KLErr UpdateFieldValue(const uint8_t* record, int32_t length, uint32_t* size) {
  using L = QVPUpdateRequest;
  *size = 0;
  if (length <= L::kCount) return kSrvErrOutsideFile;
  return TypedValueSize(record + L::kCount, static_cast<size_t>(length - L::kCount), size) ? 0 : kSrvErrOutsideFile;
}

KLErr CheckFieldWrite(OCB* block, uint16_t fieldId, uint16_t valueKind) {
  switch (valueKind) {
    case 110: case 112: case 113: case 115: case 117: return kSrvErrUnknownObjType;
    default: break;
  }
  if (fieldId == kReadOnlyField) return kSrvErrUnknownObjType;
  if (FormIdOf(block) == kPrivilegeGroupForm) {
    if (fieldId == kAdminOnlyField) {
      int32_t error = 0;
      if (CheckAdmin(&error) == 0) return kSrvErrNotAdministrator;
    }
    if (fieldId >= kFirstGroupOnlyField) return kSrvErrVersionMismatch;
  }
  return 0;
}

KLErr UpdateObjData(const uint8_t* record, int32_t length, OCB* block) {
  using L = QVPUpdateRequest;
  if (length < L::kBytes) return kSrvErrOutsideFile;
  if (block->type == kObjACL && QVPRec16(record, L::kFieldId) == kAclEntryField) {
    return SetAclEntryRights(block, static_cast<int16_t>(QVPRec16(record, L::kIndex)), QVPRec32(record, L::kEntryValue));
  }
  if (block->type == kObjACL && QVPRec16(record, L::kFieldId) == kAclSettingsField) {
    return SetAclSettings(block, record, length);
  }
  MarkCalendarChange(block);
  const uint16_t dataType = QVPRec16(record, L::kFieldId);
  if (dataType == 8010) return UpdateHeaderText(record, length, block, dataType);
  if (dataType == 8008 || dataType == 8018) return UpdateHeaderWord(record, length, block, dataType);
  if (dataType >= kDataFirstField) {
    uint32_t size = 0;
    const int32_t e = UpdateFieldValue(record, length, &size);
    return e != 0 ? KLErr(e) : PutFieldRecord(record, L::kCount, size, block, 0, kFieldReplace);
  }
  DocHeader h;
  if (dataType == 3) {
    if (length < L::kCodePage + 2) return kSrvErrOutsideFile;
    int32_t e = LoadDocument(block, &h);
    if (e != 0) return e;
    uint16_t state = QVPRec16(record, L::kStateWord);
    const SessionRec* s = CurrentSession;
    const uint16_t priv2 = s != nullptr ? s->privileges[1] : 0;
    // In the user's own calendar the 3-bit state is a to-do's priority, not an approval.
    const OCB* parent = block->parent;
    const bool ownCalendar = parent != nullptr && parent->ofr != nullptr &&
                             IsCurrentSessionObject(parent->ofr->id.volume, static_cast<uint32_t>(parent->ofr->id.dirId));
    if ((priv2 & 0x0080) == 0 && ((state >> 5) & 7) == 1 && !ownCalendar) state = static_cast<uint16_t>(state & ~0x00E0);
    if ((priv2 & 0x0010) == 0) state = static_cast<uint16_t>(state & ~0x8003);
    h.SetU16(DocHeader::kDocState, state);
    if (s != nullptr && s->clientVersion >= 5305) h.SetU16(DocHeader::kCodePage, QVPRec16(record, L::kCodePage));
    Commit(block, h);
    return 0;
  }
  if (dataType == 17) {
    // The window record (four words of rectangle, then the view bits) follows at +6, where
    // the request's byte order puts it; without the right to save the view nothing changes.
    if ((block->rights & kRightSaveWindowAndView) != 0) SetWindowInfo(block, record + L::kWords, length - L::kWords);
    return 0;
  }
  if (dataType == 8 || dataType == 9) return UpdateHeaderText(record, length, block, dataType);
  if (dataType != 6 && dataType != 36) return kSrvErrNotImplemented;
  const uint32_t offset = QVPRec32(record, L::kOffset);
  const uint32_t count = QVPRec16(record, L::kCount);
  if (count > static_cast<uint32_t>(length - L::kBytes)) return kSrvErrOutsideFile;
  int32_t e = LoadDocument(block, &h);
  if (e != 0) return e;
  const uint64_t partLength = DataTypeLength(h, dataType);
  if (static_cast<uint64_t>(offset) + count > partLength) return kSrvErrOutsideFile;
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  std::vector<uint8_t> converted;
  const uint8_t* bytes = dataType == kBodyPart ? OldClientBodyText(record + L::kBytes, count, h, &converted)
                                               : record + L::kBytes;
  e = smWrite(&block->ofr->data, static_cast<int32_t>(base + offset), static_cast<int32_t>(count),
              static_cast<int32_t>(count), bytes);
  if (e != 0) return e;
  Commit(block, h);
  return 0;
}

KLErr InsertObjData(const uint8_t* record, int32_t length, OCB* block) {
  using L = QVPInsertRequest;
  if (length < L::kBytes) return kSrvErrOutsideFile;
  const uint16_t dataType = QVPRec16(record, L::kDataType);
  const uint32_t offset = QVPRec32(record, L::kOffset);
  if (dataType != kHistoryPart) MarkCalendarChange(block);
  if (dataType >= kDataFirstField) {
    // The typed value is the length's bytes at +12: its wire type and data. The length
    // word's top bit marks a value's last chunk.
    const uint32_t size = QVPRec16(record, L::kLength) & 0x7FFFu;
    if (size < 2 || size > static_cast<uint32_t>(length - L::kBytes)) return kSrvErrOutsideFile;
    return PutFieldRecord(record, L::kBytes, size, block, static_cast<int32_t>(offset), kFieldInsert);
  }
  // The bytes follow at +12, so only the low half of the length field can count them.
  const uint32_t count = QVPRec16(record, L::kLength);
  if (count > static_cast<uint32_t>(length - L::kBytes)) return kSrvErrOutsideFile;
  if (dataType == kHistoryPart) return InsertHistory(record, length, block);
  if (dataType != 6 && dataType != kStylePart && dataType != 36 && dataType != kStyle42Part) {
    return kSrvErrNotImplemented;
  }
  const bool style = dataType == kStylePart || dataType == kStyle42Part;
  const bool fromText = style && block->ofr != nullptr && block->ofr->type == kObjText;
  // A Text object kept in a host folder keeps no style data.
  if (fromText && block->parent != nullptr && block->parent->type == kObjMacFolder) return 0;
  DocHeader h;
  // A Text object's data is its body under a header made up at its open; it is loaded as
  // Text and becomes a Document below.
  int32_t e = fromText ? smLoad(block) : LoadDocument(block, &h);
  if (e != 0) return e;
  if (fromText) h = OFRDocHeader(*block->ofr);
  const uint32_t partLength = DataTypeLength(h, dataType);
  if (offset > partLength) return kSrvErrOutsideFile;
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  // Style data sent from offset 0 is a new style part, not an addition to the old one.
  const bool restart = offset == 0 && (dataType == kStylePart || dataType == kStyle42Part);
  const uint32_t replaced = restart ? partLength : 0;
  const uint64_t newLength = static_cast<uint64_t>(partLength) - replaced + count;
  if (LengthField(dataType).narrow && newLength > 0xFFFF) return kSrvErrResourceLimit;
  std::vector<uint8_t> converted;
  const uint8_t* bytes = dataType == kBodyPart ? OldClientBodyText(record + L::kBytes, count, h, &converted)
                                               : record + L::kBytes;
  e = smWrite(&block->ofr->data, static_cast<int32_t>(base + offset), static_cast<int32_t>(count),
              static_cast<int32_t>(replaced), bytes);
  if (e != 0) return e;
  SetPartLength(&h, dataType, static_cast<uint32_t>(newLength));
  if (style) TakeStyleData(block, &h);
  Commit(block, h);
  return 0;
}

void SetSessionHistoryAction(SessionHistoryActionFn handler) { gSessionHistoryAction = handler; }

KLErr DeleteObjData(const uint8_t* record, int32_t length, OCB* block) {
  using L = QVPDeleteRequest;
  if (length < L::kLength + 4) return kSrvErrOutsideFile;
  MarkCalendarChange(block);
  const uint16_t dataType = QVPRec16(record, L::kDataType);
  const uint32_t offset = QVPRec32(record, L::kOffset);
  if (dataType >= kDataFirstField) {
    int32_t e = CheckFieldWrite(block, dataType, 0);
    if (e != 0) return e;
    const uint32_t index = static_cast<uint32_t>(static_cast<int16_t>(QVPRec16(record, L::kOffset)));
    return PutDocField(block, dataType, index, 0, 0, kFieldDelete, nullptr);
  }
  if ((TypeFlags(block->type) & tfContainer) != 0) {
    return ClearContainerForms(dataType, offset, QVPRec32(record, L::kLength), block);
  }
  if (LengthField(dataType).at == 0) return kSrvErrNotImplemented;
  DocHeader h;
  int32_t e = LoadDocument(block, &h);
  if (e != 0) return e;
  const uint32_t partLength = DataTypeLength(h, dataType);
  if (offset > partLength) return kSrvErrOutsideFile;
  uint32_t count = QVPRec32(record, L::kLength);
  if (count > kWholePart) count = partLength - offset;
  if (static_cast<uint64_t>(offset) + count > partLength) return kSrvErrOutsideFile;
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  e = smWrite(&block->ofr->data, static_cast<int32_t>(base + offset), 0, static_cast<int32_t>(count), nullptr);
  if (e != 0) return e;
  SetPartLength(&h, dataType, partLength - count);
  Commit(block, h);
  return 0;
}

// Fields a list window keeps with its container, not with an item: the list state (1101),
// the panes' saved views (13000-13199) and the list's schema (13200-13299).
namespace {
bool IsListingField(uint16_t field) { return field == 1101 || (field >= 13000 && field <= 13299); }
}  // namespace

namespace {

// An update (9) or insert (10) on an answer object goes to its extension as a part: the field
// id or data type is the part id; a form field's typed value, or the bytes the request holds.
KLErr PartToAnswer(int32_t code, const uint8_t* request, int32_t length, OCB* answer, int32_t index) {
  const auto send = GetDbDocumentHooks().sendPart;
  if (send == nullptr) return kSrvErrUnknownObjType;
  if (code == 9) {
    using L = QVPUpdateRequest;
    if (length < L::kKind) return kSrvErrOutsideFile;
    const uint16_t part = QVPRec16(request, L::kFieldId);
    if (part < kDataFirstField) {
      return send(answer, part, request + L::kZero, static_cast<size_t>(length - L::kZero),
                  static_cast<uint32_t>(index), true);
    }
    uint32_t size = 0;
    const int32_t e = UpdateFieldValue(request, length, &size);
    if (e != 0) return e;
    return send(answer, part, request + L::kCount, size, static_cast<uint32_t>(index), true);
  }
  using L = QVPInsertRequest;
  if (length < L::kBytes) return kSrvErrOutsideFile;
  const uint16_t word = QVPRec16(request, L::kLength);
  const size_t count = std::min<size_t>(word & 0x7FFF, static_cast<size_t>(length - L::kBytes));
  return send(answer, QVPRec16(request, L::kDataType), request + L::kBytes, count, static_cast<uint32_t>(index),
              (word & 0x8000) != 0);
}

}  // namespace

KLErr DoObjDataChange(Session* s, const uint8_t* request, int32_t requestLength, int32_t code) {
  int32_t result = kSrvErrInvalidObjID;
  const uint16_t number = requestLength >= 2 ? QVPRec16(request, 0) : 0;
  OCB* block = FindOCB(s, static_cast<int16_t>(number), nullptr);
  const bool container = block != nullptr && (TypeFlags(block->type) & tfContainer) != 0;
  int32_t index = requestLength >= 6 ? static_cast<int16_t>(QVPRec16(request, 4)) : 0;
  const uint16_t field = requestLength >= 4 ? QVPRec16(request, 2) : 0;
  if (code == 9 && IsClientSettingsUpdate(request, requestLength)) {
    result = StoreClientSettings(s, request, requestLength);
  } else if (block != nullptr && block->type == kObjHit && (code == 9 || code == 10)) {
    result = PartToAnswer(code, request, requestLength, block, index);
  } else if (container && code == 9 && (IsListingField(field) || (index == -1 && field >= kDataFirstField))) {
    // A field of the listing itself, or one the request gives to the container itself (index
    // -1), goes with the container, which sends it back at the next open before its items;
    // written into an item it would change that item's forms.
    result = UpdateObjData(request, requestLength, block);
  } else if (container && code == 9 && field >= kDataFirstField && field != 8010 && field != 8020) {
    // A form field of the item: kept in the item record's own forms area (8010 renames the
    // item and 8020 sets a word of its record: attributes, below).
    result = SetItemFormField(block, index, request, requestLength);
  } else if (container && code == 9 && field == 17) {
    result = UpdateObjData(request, requestLength, block);
  } else if (container && code == 9) {
    // On a container the record names an item (index at +4; the attribute's value begins
    // at +6) and one of its attributes.
    if (field == kFieldRename) {
      result = RenameItem(s, block, index, request, requestLength);
    } else if (field == kFieldDeleteState) {
      result = SetItemDeleteState(s, block, index, request, requestLength);
    } else {
      result = SetItemLocation(index, request, requestLength, block, kItemAttrByField, field, false);
      // A gateway peer setting the read mark of an item it opened has confirmed it (or handed
      // it back unread).
      if (result == 0 && field == 15) NoteGatewayItemConfirmed(s, block);
    }
  } else if (block != nullptr && block->type == kObjMF && (block->ofr == nullptr || block->ofr->writer != block)) {
    // A memory form this session only reads: its open did not make it the form's writer.
    result = kSrvErrNotWritable;
  } else if (block != nullptr) {
    if (code == 9) {
      result = UpdateObjData(request, requestLength, block);
    } else if (code == 10) {
      result = InsertObjData(request, requestLength, block);
    } else {
      result = DeleteObjData(request, requestLength, block);
    }
  }
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  (void)QVPSet16(reply, 2, number);
  (void)QVPSet16(reply, 4, static_cast<uint16_t>(index));
  return ObjSvcSend(s, code, reply, 6);
}
