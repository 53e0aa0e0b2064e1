/*
 * Answers the client requests that search the directory and that put resolved names into messages,
 * chats and other documents. Directory search and name check each create a list block first, let
 * the search fill its ListSearch, and then either hand the list's ref to the client or unlink and
 * close the list. A match list made for a document also records the target object, data type and
 * index. A later name check or item selection that gives the list's number finds the document
 * through that record, so the list must still be open then.
 */
#include "server/dispatch/listrequests.h"

#include <cstdlib>
#include <cstring>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/directory/odfind.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/runas.h"
#include "server/mail/nameresolve.h"
#include "server/service/driveret.h"
#include "server/service/listings.h"
#include "server/service/namecheck.h"
#include "server/service/namelists.h"
#include "server/service/objopen.h"
#include "server/service/putobjdata.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/log/srvlog.h"
#include "server/store/objects/objclose.h"
#include "server/store/trash/objdelete.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/srverrors.h"

namespace {

// The values are compared directly with the kind in the request. HandleDirSearch refuses anything
// above kByCid, so a kind added after it must also move that limit.
enum DirSearchKind : uint16_t { kAll = 0, kByName = 1, kByUserId = 2, kByGroup = 3, kGateways = 4, kByCid = 5 };
// Used in two ways by HandleNameCheck: with an earlier match list it stores one of its entries,
// and with an empty text on request 30 it withdraws an entry.
constexpr uint8_t kStoreGivenName = 2;


// A length-prefixed text at `at` of the request whose characters all lie inside it; false
// when its length runs past the bytes received.
bool RequestText(const uint8_t* request, int32_t length, int32_t at, uint8_t* out) {
  if (at >= length) return false;
  const uint8_t n = request[at];
  // The length byte itself takes one place. With length 70 and at 10, n may be 59 at most. The
  // caller's buffer needs 256 bytes to hold the longest text.
  if (n > length - at - 1) return false;
  out[0] = n;
  std::memcpy(out + 1, request + at + 1, n);
  return true;
}

// Result and list ref are cut to 16 bits, and only the first 6 bytes of the zeroed record are
// sent. Failures pass 0 as the list.
KLErr Reply41(Session* s, int32_t result, uint32_t list, uint16_t clientRef) {
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, 0, static_cast<uint16_t>(result));
  (void)QVPSet16(rec, 2, static_cast<uint16_t>(list));
  (void)QVPSet16(rec, 4, clientRef);
  return ObjSvcSend(s, 41, rec, 6);
}

// The first search of a user list. 0, 1017 for an unknown kind, 1081 for an unknown group,
// or the directory's error.
KLErr StartDirSearch(uint16_t kind, uint16_t filter, const uint8_t* text, ListSearch* search) {
  static const uint8_t kEverything[] = {1, '*'};
  RetrievalState& od = search->od;
  // Clearing comes before the switch because the user id case writes its key into od.tmpl.
  ODClearCR(&od);
  int32_t count = 0;
  CR first;
  int32_t e = 0;
  switch (kind) {
    case kAll:
    case kGateways:
      e = ODFindByName(kEverything, &count, &first, &od, DirSearchFlags(kind, filter, false));
      break;
    case kByName:
      e = ODFindByName(text, &count, &first, &od, DirSearchFlags(kind, filter, false));
      break;
    case kByGroup: {
      const int32_t group = FindPGByName(text);
      if (group < 0) return kSrvErrNotFound;
      // A group search is started elsewhere and returns from here, so it skips ListSearchBegun
      // below.
      return StartGroupSearch(group, DirSearchFlags(kind, filter, true), search);
    }
    case kByUserId:
      od.tmpl.setUserId(text);
      e = ODFindCR(&count, &first, &od, DirSearchFlags(kind, filter, false));
      break;
    case kByCid: {
      // The buffer is zeroed and a text has at most 255 characters, so strtoul finds a terminator.
      char digits[256] = {};
      std::memcpy(digits, text + 1, text[0]);
      char* end = nullptr;
      const unsigned long cid = std::strtoul(digits, &end, 10);
      // The whole text must be a number that fits 32 bits. An empty text leaves end at digits,
      // "12a" stops at the a, and both are answered as not found.
      if (end == digits || *end != 0 || cid > 0xFFFFFFFFul) return kSrvErrNotFound;
      e = ODFindByCID(static_cast<uint32_t>(cid), &count, &first);
      break;
    }
    default:
      return kSrvErrNotImplemented;
  }
  if (e != 0) return e;
  ListSearchBegun(search, count, first);
  return 0;
}

KLErr HandleDirSearch(Session* s, uint8_t* request, int32_t) {
  RunAs as(s);
  const uint16_t clientRef = QVPRec16(request, QVPDirSearchRequest::kClientRef);
  const uint16_t kind = QVPRec16(request, QVPDirSearchRequest::kKind);
  const uint16_t filter = QVPRec16(request, QVPDirSearchRequest::kFilter);
  int32_t error = 0;
  if (CheckAdmin(&error) == 0) return Reply41(s, error, 0, clientRef);
  uint8_t text[256];
  if (!RequestText(request, kQVPRecordSize, QVPDirSearchRequest::kText, text)) {
    return Reply41(s, kSrvErrObjectDamaged, 0, clientRef);
  }
  // Checked before the list exists, so this refusal and those above have nothing to undo.
  if (kind > kByCid) return Reply41(s, kSrvErrNotImplemented, 0, clientRef);

  ListSearch* search = nullptr;
  OCB* list = nullptr;
  int32_t e = NewListBlock(s, kObjUL, &search, &list);
  if (e != 0) return Reply41(s, e, 0, clientRef);
  RetClientRef(list) = clientRef;
  e = StartDirSearch(kind, filter, text, search);
  if (e != 0) {
    // The search failed after the list was made, so it is taken off the queue and closed, and the
    // client gets list 0.
    UnlinkOCBQ(list);
    (void)ObjClose(list, kCloseFromNoList);
    return Reply41(s, e, 0, clientRef);
  }
  // The answer goes before any entry, since it gives the client the list's ref. If it can't be
  // sent, no entries follow.
  e = Reply41(s, 0, list->ref, clientRef);
  if (e != 0 || (kind != kByName && kind != kByUserId)) return e;
  // A search by name sends its first entry with the answer; one by user id the whole list.
  bool done = false;
  e = SendDirEntry(s, list, nullptr, &done, false);
  if (e == 0 && kind == kByUserId) e = FinishRetrieval(s, list, true);
  return e;
}

KLErr ReplyName(Session* s, int32_t code, int32_t result, uint32_t list, uint16_t clientRef, const NameMatch* match) {
  using L = QVPNameCheckReply;
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, L::kResult, static_cast<uint16_t>(result));
  (void)QVPSet16(rec, L::kList, static_cast<uint16_t>(list));
  (void)QVPSet16(rec, L::kClientRef, clientRef);
  // An empty name still sends its length byte. A three-character display name makes the length
  // kName + 4.
  int32_t length = L::kName + 1;
  // Kind, flags and name stay zero when the request failed, even if a match was passed.
  if (match != nullptr && result == 0) {
    rec[L::kKind] = match->record.nameType();
    rec[L::kFlags] = match->flags;
    std::memcpy(rec + L::kName, match->display, 1u + match->display[0]);
    length += match->display[0];
  }
  return ObjSvcSend(s, code, rec, length);
}

// Null is accepted here and in the three tests below, because a name check with object -1 has no
// target.
bool IsMessage(const OCB* b) { return b != nullptr && (TypeFlags(b->type) & 0x40) != 0 && b->ofr != nullptr; }
bool IsChat(const OCB* b) { return b != nullptr && b->type == kObjChat && b->ofr != nullptr; }
bool IsAnswer(const OCB* b) { return b != nullptr && b->type == kObjHit; }
bool IsPermissionList(const OCB* b) { return b != nullptr && b->type == kObjACL && b->ofr != nullptr; }
// What takes a resolved name: a message being addressed, a chat (its user is invited), a
// database extension's answer object (the name goes to the extension), or a permission list
// being edited (the name becomes an entry, with the editor's right).
bool TakesNames(const OCB* b) {
  return IsMessage(b) || IsChat(b) || IsAnswer(b) || IsAddressEntry(b) || IsPermissionList(b);
}
// The address listed with name `index` of a match list, as a length-prefixed text in
// `text` (201 bytes): `text`, or null when the name carries none.
const unsigned char* ListedAddress(const ListSearch& search, int32_t index, unsigned char* text) {
  const size_t at = static_cast<size_t>(index);
  // The address list may be shorter than the name list, so an index that is valid for names can
  // still give null here.
  if (index < 0 || at >= search.addresses.size() || search.addresses[at].empty()) return nullptr;
  const std::string& a = search.addresses[at];
  // A 250-character address is cut to 200, which with the length byte fills the 201-byte buffer.
  text[0] = static_cast<unsigned char>(std::min<size_t>(a.size(), 200));
  std::memcpy(text + 1, a.data(), text[0]);
  return text;
}
KLErr PutName(OCB* target, uint16_t dataType, int32_t index, const NameID& name,
              const unsigned char* address = nullptr) {
  // These three kinds take the bare name through PutObjData, and the address is dropped. Other
  // targets get the address too.
  if (!IsChat(target) && !IsAnswer(target) && !IsPermissionList(target))
    return PutNameInDocument(target, dataType, index, name, address);
  NameID copy = name;
  return PutObjData(target, dataType, index, copy.bytes(), kNameInsert, nullptr);
}

KLErr HandleNameCheck(Session* s, uint8_t* request, int32_t code) {
  using L = QVPNameCheckRequest;
  RunAs as(s);
  // Read as signed so that 0xFFFF becomes -1, meaning no target object.
  const int16_t object = static_cast<int16_t>(QVPRec16(request, L::kObject));
  uint16_t dataType = QVPRec16(request, L::kDataType);
  int32_t index = static_cast<int16_t>(QVPRec16(request, L::kIndex));
  const uint8_t kind = request[L::kKind];
  const uint8_t options = request[L::kOptions];
  const uint16_t clientRef = QVPRec16(request, L::kClientRef);
  uint8_t text[256];
  if (!RequestText(request, kQVPRecordSize, L::kText, text)) {
    return ReplyName(s, code, kSrvErrObjectDamaged, 0, clientRef, nullptr);
  }
  OCB* target = nullptr;
  if (object != -1) {
    target = FindOCB(s, static_cast<uint16_t>(object), nullptr);
    if (target == nullptr) return ReplyName(s, code, kSrvErrInvalidObjID, 0, clientRef, nullptr);
  }
  if (ListSearch* earlier = target != nullptr && target->type == kObjDL ? ListSearchOf(target) : nullptr) {
    // A request naming an earlier match list works on the message that list addresses.
    OCB* message = earlier->targetObject != 0 ? FindOCB(s, earlier->targetObject, nullptr) : nullptr;
    if (kind == kStoreGivenName) {
      // The chosen entry goes into the message; no answer.
      unsigned char address[201];
      // The request's index picks the entry, while the place in the message comes from the list. A
      // vanished message or an index out of range is passed over without an answer.
      if (message != nullptr && index >= 0 && static_cast<size_t>(index) < earlier->names.size())
        (void)PutName(message, earlier->targetDataType, earlier->targetIndex,
                      earlier->names[static_cast<size_t>(index)], ListedAddress(*earlier, index, address));
      return 0;
    }
    // Copied out before the close below, because earlier belongs to the list being closed. They
    // replace the request's own values.
    dataType = earlier->targetDataType;
    index = earlier->targetIndex;
    bool queued = false;
    (void)FindOCB(s, target->ref, &queued);
    // The list is unlinked according to where FindOCB found it, queued or open, before it is
    // closed.
    if (queued) UnlinkOCBQ(target); else UnlinkOpenOCB(target);
    (void)ObjClose(target, kCloseFromNoList);
    // May be null when the message is no longer found; the name is then resolved without a target.
    target = message;
  }

  if (code == 30 && kind == kStoreGivenName && text[0] == 0 && (IsMessage(target) || IsAddressEntry(target))) {
    // An empty name given to an entry of an open document withdraws that entry: the address
    // form's deleted rows and a handheld's rewritten addresses leave the item this way.
    NameID none;
    const KLErr withdrawn = StuffName(target, dataType, index, none.bytes(), kNameDelete);
    return ReplyName(s, code, withdrawn.code(), 0, clientRef, nullptr);
  }

  ListSearch* search = nullptr;
  OCB* list = nullptr;
  int32_t e = NewListBlock(s, kObjDL, &search, &list);
  if (e != 0) return ReplyName(s, code, e, 0, clientRef, nullptr);
  NameMatch match;
  // Request 59 asks who is logged in (Who's Online, a chat's invitation list): the users of
  // the sessions, not the directory's names.
  e = MTAResolveName(s, text, options, target, dataType, code == kQVPNameLookup, search, &match);
  // Only request 30 with exactly one match writes straight into the target. Three matches, or one
  // match on request 59, leave a list for the client.
  const bool intoMessage = e == 0 && match.count == 1 && code == 30 && TakesNames(target);
  if (intoMessage) e = PutName(target, dataType, index, match.name, match.hasAddress ? match.address : nullptr);
  // An unused list is closed here. With no match and no error the client gets result 0 and list 0;
  // a failed PutName is reported through e.
  if (e != 0 || match.count == 0 || intoMessage) {
    UnlinkOCBQ(list);
    (void)ObjClose(list, kCloseFromNoList);
    return ReplyName(s, code, e, 0, clientRef, &match);
  }
  RetClientRef(list) = clientRef;
  // Remembers where the name belongs, so a later request needs only this list's number and an
  // entry.
  if (TakesNames(target)) {
    search->targetObject = target->ref;
    search->targetDataType = dataType;
    search->targetIndex = index;
  }
  return ReplyName(s, code, 0, list->ref, clientRef, &match);
}

KLErr HandleSelectItem(Session* s, uint8_t* request, int32_t) {
  RunAs as(s);
  const uint16_t number = QVPRec16(request, QVPSelectItemRequest::kList);
  const int32_t index = static_cast<int16_t>(QVPRec16(request, QVPSelectItemRequest::kIndex));
  // The position in the message comes from the request, not from the list's targetIndex. The list
  // stays open, so further entries can be selected into other positions.
  const int32_t target = static_cast<int32_t>(QVPRec32(request, QVPSelectItemRequest::kTarget));
  if (gStoreDebugLevel >= 4) LogPrintf("Select item %d.%d\n", static_cast<int>(number), static_cast<int>(index));
  int32_t result = 0;
  OCB* list = FindOCB(s, number, nullptr);
  ListSearch* search = list != nullptr ? ListSearchOf(list) : nullptr;
  if (list == nullptr) {
    result = kSrvErrInvalidObjID;
  } else if (search == nullptr || search->targetObject == 0) {
    result = kSrvErrUnknownObjType;
  } else if (index < 0 || static_cast<size_t>(index) >= search->names.size()) {
    result = kSrvErrOutsideFile;
  } else {
    OCB* message = FindOCB(s, search->targetObject, nullptr);
    unsigned char address[201];
    result = message == nullptr ? KLErr(kSrvErrInvalidObjID)
                                : PutName(message, search->targetDataType, target,
                                          search->names[static_cast<size_t>(index)],
                                          ListedAddress(*search, index, address));
  }
  uint8_t rec[kQVPRecordSize] = {};
  (void)QVPSet16(rec, 0, static_cast<uint16_t>(result));
  return ObjSvcSend(s, 34, rec, 2);
}

}  // namespace

uint32_t DirSearchFlags(uint16_t kind, uint16_t filter, bool groupLimit) {
  // Flags are combined by OR, so overlapping values do no harm. A search by name with filter bits
  // 3 and 4 gives 4 + 64 + 4096 = 4164.
  uint32_t flags = 4;
  if (groupLimit) flags |= 2048;
  if ((filter & (1u << 3)) != 0) flags |= 64;
  if ((filter & (1u << 4)) != 0) flags |= 4096;
  if ((filter & (1u << 6)) != 0) flags |= 8;
  if ((filter & (1u << 5)) != 0) flags |= 1056;
  if ((filter & (1u << 1)) != 0) flags |= 512;
  if ((filter & (1u << 7)) != 0) flags |= 467088;
  // 472828 is exactly the starting 4 joined with the flags of all six filter bits tested above, so
  // the filter changes nothing for kAll. A new filter flag outside that value would.
  if (kind == kAll) flags |= 472828;
  if (kind == kGateways) flags |= 49152;
  return flags;
}

// Of the three handlers only the name check uses code, to tell 30 from 59 and to send its reply
// under the same number.
KLErr HandleDirSearchRequest(Session* s, uint8_t* request, int32_t code) { return HandleDirSearch(s, request, code); }
KLErr HandleNameCheckRequest(Session* s, uint8_t* request, int32_t code) { return HandleNameCheck(s, request, code); }
KLErr HandleSelectItemRequest(Session* s, uint8_t* request, int32_t code) { return HandleSelectItem(s, request, code); }
