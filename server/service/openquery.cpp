#include "server/service/openquery.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "server/log/srvlog.h"
#include "runtime/klrezfmt.h"
#include "runtime/klstring.h"
#include "server/fid/folderfile.h"
#include "server/service/derived.h"
#include "server/service/itemscan.h"
#include "server/service/retrieval.h"
#include "server/service/objopen.h"
#include "server/service/objquery.h"
#include "server/service/wellknown.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/items/attach.h"
#include "server/store/format/privileges.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint16_t kFlagOptionsUsed = 0x0040;
constexpr uint16_t kFlagBackward = 0x0020;

constexpr FieldMapEntry kQueryMap[] = {
    {1000, 2, kWireShort7, QVPQueryRecord::kContainer, 0},
    {1001, 2, kWireShort7, QVPQueryRecord::kIndex, 0},
    {1002, 2, kWireShort7, 4, 0},
    {40, 3, kWireLong, QVPQueryRecord::kUid, 0},
    {1003, 1, kWireText, QVPQueryRecord::kPath, 31},
    {1004, 3, kWireLong, QVPQueryRecord::kRezType, 0},
    {1005, 2, kWireShort7, QVPQueryRecord::kRezId, 0},
    {1006, 1, kWireText, QVPQueryRecord::kRezName, 31},
    {1007, 2, kWireShort7, 588, 0},
    {1008, 1, kWireText, QVPQueryRecord::kHomePageOwner, 41},
    // The two entries of field 1009 (the index and the name) sit together: the reader tries
    // the next entry of the same id only when the one before does not take the value.
    {1009, 2, kWireShort7, QVPQueryRecord::kAttachIndex, 0},
    {1009, 1, kWireText, QVPQueryRecord::kAttachName, 31},
    {1010, 8, 122, QVPQueryRecord::kFlags, 2},
    {1011, 8, 122, QVPQueryRecord::kOptions, 2},
    {1012, 2, kWireShort7, 638, 0},
    {0, 0, 0, 0, 0},
};

bool IsContainerType(uint32_t t) { return (TypeFlags(t) & tfContainer) != 0; }

// Scan options from the query's options word.
uint32_t ScanOptions(uint16_t flags, uint16_t options, bool* unsupported) {
  *unsupported = false;
  if ((flags & kFlagOptionsUsed) == 0) return 0;
  uint32_t scan = 0;
  if ((options & kQueryNextUnread) != 0) scan |= kScanNextUnread;
  if ((options & kQueryNoConfUnread) != 0) scan |= kScanNoConfUnread;
  if ((options & kQuerySameThread) != 0) scan |= kScanThread;
  // A query record carries no settings text to take a size limit from.
  if ((options & kQuerySizeLimit) != 0) *unsupported = true;
  return scan;
}

// Opens item `index` of `c` with its rights through `c`. 0 and *out.
KLErr OpenItemBlock(Session* s, OCB* c, int32_t index, const ItemRec& item, OCB** out) {
  *out = nullptr;
  const uint16_t type = item.type();
  ObjectId id;
  ObjSpecToObjectId(item.location(), type, &id);
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0) e = ObjOpen(id, &b, kAccessRead, false, 0);
  if (e != 0) return e;
  b->session = s;
  b->itemIndex = index;
  b->item = item;
  b->dirWord = static_cast<uint16_t>(item.U32(ItemRec::kThreadUid));
  e = GetObjRights(c, b, IsSessionUserDir(id.volume, static_cast<uint32_t>(id.dirId)));
  if (e != 0) {
    (void)ObjClose(b, kCloseFromNoList);
    return e;
  }
  *out = b;
  return 0;
}

// Opens item `index` of `c` as the next container of a walk. 0 and *out.
KLErr OpenItemAsContainer(Session* s, OCB* c, int32_t index, const ItemRec& item, OCB** out) {
  *out = nullptr;
  const uint16_t type = item.type();
  if ((TypeFlags(type) & tfDiskBilled) != 0 && (c->rights & kRightOpenItems) == 0) return kSrvErrAccessDenied;
  if (!IsContainerType(type)) return kSrvErrUnknownObjType;
  return OpenItemBlock(s, c, index, item, out);
}

// Walks the path fields from *c (owned by the caller unless *owns). With openLast the last
// component is opened too and becomes the container; else *index is its index in *c.
KLErr ResolvePath(Session* s, const uint8_t* fields, size_t length, OCB** c, bool* owns, int32_t* index,
                  ItemRec* last, bool openLast) {
  *index = -1;
  // The components first: a refused one opens nothing.
  struct Component {
    unsigned char name[32];
  };
  Component components[64];
  int n = 0;
  for (size_t at = 0; at < length;) {
    uint16_t id = 0;
    uint32_t extra = 0, valueLength = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    if (NextFormField(fields, length, at, &id, &extra, &value, &valueLength, &next) != 0)
      return kSrvErrDirectoryInconsistent;
    at = next;
    if (id != kQueryPathField) continue;
    KLByteReader r(value, valueLength, KLByteOrder::kBig);
    const uint16_t wire = r.U16();
    unsigned char text[256] = {};
    if (!r.ok() || wire != kWireText || !r.PStr(text) || !PathComponentAllowed(text)) return kSrvErrAccessDenied;
    if (n == static_cast<int>(sizeof components / sizeof components[0])) return kSrvErrResourceLimit;
    std::memcpy(components[n++].name, text, text[0] + 1u);
  }
  if (n == 0) return 0;
  for (int i = 0; i < n; ++i) {
    const bool final = i == n - 1;
    if (((*c)->rights & kRightOpenConference) == 0) return kSrvErrAccessDenied;
    ItemRec tmpl;
    tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, components[i].name);
    int32_t at = 0;
    ItemRec found;
    int32_t e = ScanItemList(s, *c, true, &at, &tmpl, kScanName, &found);
    if (e != 0) return e;
    if (at < 0) return kSrvErrNotFound;
    *index = at;
    *last = found;
    if (final && !openLast) return 0;
    OCB* next = nullptr;
    e = OpenItemAsContainer(s, *c, at, found, &next);
    if (e != 0) return e;
    CloseFoundContainer(c, owns);
    *c = next;
    *owns = true;
    *index = -1;
  }
  return 0;
}

// The base container of a query as an open block.
KLErr QueryBase(Session* s, int16_t reference, int16_t* index, OCB** c, bool* owns) {
  *c = nullptr;
  *owns = false;
  if (reference > 1) {
    *c = FindOCB(s, static_cast<uint32_t>(reference), nullptr);
    return *c == nullptr ? kSrvErrInvalidObjID : 0;
  }
  ObjectId id = s->desktop;
  if (reference == 1) {
    UserItem item;
    const int32_t e = FindUserItem(s, nullptr, *index, false, &item);
    if (e != 0) return e;
    id = item.id;
    CloseFoundContainer(&item.container, &item.ownsContainer);
    *index = 0;
  }
  if (id.dirId == 0) return kSrvErrInvalidObjID;
  return OpenContainerFor(s, id, c, owns);
}

// The home page folder of the user `owner` as the query's base; for a session that may read
// résumés, the owner's "Resume" (*resume) when the owner has no such folder.
KLErr HomePageBase(Session* s, const unsigned char* owner, OCB** c, bool* owns, ObjectId* resume) {
  *c = nullptr;
  *owns = false;
  *resume = ObjectId{};
  ObjectId desktop;
  uint16_t word2 = 0;
  int32_t e = FindHomePageOwner(owner, &desktop, &word2);
  if (e != 0) return e;
  if ((word2 & kPriv2HomePage) == 0) return kSrvErrAccessDenied;
  UserItem item;
  e = FindUserItem(s, &desktop, kUserItemHomePage, false, &item);
  if (e == kSrvErrNotFound && (s->privileges[0] & kPrivResumes) != 0) {
    static const unsigned char kResume[] = "\x06" "Resume";
    resume->volume = desktop.volume;
    resume->dirId = desktop.dirId;
    std::memcpy(resume->name, kResume, sizeof kResume - 1);
    resume->type = kObjDocument;
    return 0;
  }
  if (e != 0) return e;
  const ObjectId folder = item.id;
  CloseFoundContainer(&item.container, &item.ownsContainer);
  return OpenContainerFor(s, folder, c, owns);
}

// Attachment `n` (or, with a name, the first of that name) of the document the query reached:
// item `at` of *c, opened here (it then becomes *c, owned), or *c itself when at < 0.
KLErr QueryAttachment(Session* s, OCB** c, bool* owns, int32_t at, const ItemRec& item, int16_t n,
                      const unsigned char* name, ResolvedItem* out) {
  if (at >= 0) {
    if ((TypeFlags(item.type()) & tfDiskBilled) == 0) return kSrvErrUnknownObjType;
    OCB* doc = nullptr;
    const int32_t e = OpenItemBlock(s, *c, at, item, &doc);
    if (e != 0) return e;
    CloseFoundContainer(c, owns);
    *c = doc;
    *owns = true;
  } else if ((*c)->ofr == nullptr || (TypeFlags((*c)->type) & tfDiskBilled) == 0) {
    return kSrvErrUnknownObjType;
  }
  FoundAttachment a;
  const int32_t e = FindAttachment(*c, n, name[0] != 0 ? name : nullptr, &a);
  if (e != 0) return e;
  out->id = a.id;
  out->container = *c;
  out->index = a.index;
  out->item = ItemRec{};
  out->item.SetPStr(ItemRec::kName, ItemRec::kNameField, a.name);
  out->attachment = true;
  return 0;
}

}  // namespace

KLErr FindHomePageOwner(const unsigned char* name, ObjectId* desktop, uint16_t* privilegeWord2) {
  *privilegeWord2 = 0;
  CR entry;
  int32_t e = UserDesktopEntry(name, desktop, &entry);
  if (e != 0) return e;
  UserProfileRef* profile = nullptr;
  e = GetUserProfile(desktop->volume, static_cast<uint32_t>(desktop->dirId), &profile);
  if (e != 0) return e;
  const unsigned char* admin = AdminName();
  const bool isAdmin = admin != nullptr && admin[0] != 0 && KLCompareStrings(admin, entry.userId()) == 0;
  UserPrivileges privileges;
  GetUserPrivs(&privileges, &profile->profile, entry, 0, isAdmin, false, nullptr, nullptr);
  *privilegeWord2 = privileges.U16(kPrivWord2At);
  (void)ReleaseUserProfile(&profile);
  return 0;
}

KLErr OpenResourceOfFile(OCB* b, uint32_t type, int16_t id1, int16_t id2, const unsigned char* name) {
  if (b == nullptr || b->ofr == nullptr || (TypeFlags(b->type) & tfForkFile) == 0) return kSrvErrUnknownObjType;
  const bool qvf = b->type == kObjQVF;
  if (!qvf) {
    // A host file's resource fork is a file of its own, which moving to it would make: a
    // file without one has no resource to give.
    OCB* fork = nullptr;
    const int32_t found = OpenForkFile(kRsrcFork, &fork, b->ofr->id, kAccessRead).code();
    if (found == kKLErrFileNotFound) return kKLErrResNotFound;
    if (found != 0) return found;
    (void)ObjClose(fork, kCloseFromNoList);
  }
  int32_t e = OpenObjFork(b, kRsrcFork, false).code();
  if (e != 0) return e;
  if (b->ofr->file == nullptr) return kSrvErrObjectDamaged;
  const FileHeader h = OFRFileHeader(*b->ofr);
  const uint64_t base = qvf ? ForkDiskOffset(h, kRsrcFork) : 0;
  if (base > 0xFFFFFFFFu) return kSrvErrObjectDamaged;
  CRezFmt fork;
  fork.SetForkRange(static_cast<uint32_t>(base), ForkLengthField(h, kRsrcFork));
  e = fork.OpenResFile(b->ofr->file).code();
  uint32_t offset = 0, length = 0;
  const unsigned char* byName = name != nullptr && name[0] != 0 ? name : nullptr;
  if (e == 0) e = fork.FindResource(type, id1, byName, &offset, &length).code();
  if (e == kKLErrResNotFound && id2 != 0) e = fork.FindResource(type, id2, byName, &offset, &length).code();
  fork.CloseResFile();
  if (e != 0) return e;
  // The stream runs over the resource's bytes of the fork only.
  b->dataType = kRsrcFork;
  RetSent(b) = offset - static_cast<uint32_t>(base);
  RetPosition(b) = 0;
  RetRangeEnd(b) = RetSent(b) + length;
  RetState(b) |= kStateRange | kStateLastFork;
  return 0;
}

bool PathComponentAllowed(const unsigned char* p) {
  const size_t n = p[0];
  if (n == 0 || n > kObjNameMax) return false;
  if ((n == 1 && p[1] == '.') || (n == 2 && p[1] == '.' && p[2] == '.')) return false;
  for (size_t i = 1; i <= n; ++i)
    if (p[i] == '\\' || p[i] == '/' || p[i] == ':' || p[i] == 0) return false;
  return true;
}

namespace {

// The resource the query asks for (type, id, name cut to its field), if any.
void TakeQueryResource(const uint8_t* q, QueryResource* resource) {
  KLByteReader r(q, QVPQueryRecord::kSize, KLByteOrder::kLittle);
  resource->type = r.U32At(QVPQueryRecord::kRezType);
  resource->id = static_cast<int16_t>(r.U16At(QVPQueryRecord::kRezId));
  std::memcpy(resource->name, q + QVPQueryRecord::kRezName, sizeof resource->name);
  resource->name[0] = std::min<unsigned char>(resource->name[0], sizeof resource->name - 1);
  resource->asked = resource->type != 0 || resource->id != 0 || resource->name[0] != 0;
}

// Whether the query's fields hold a path (field kQueryPathField), read as far as they parse.
bool HasPathField(const uint8_t* fields, size_t fieldsLength) {
  for (size_t p = 0; p + 4 <= fieldsLength;) {
    uint16_t id = 0;
    uint32_t extra = 0, valueLength = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    if (NextFormField(fields, fieldsLength, p, &id, &extra, &value, &valueLength, &next) != 0) return false;
    if (id == kQueryPathField) return true;
    p = next;
  }
  return false;
}

// The query's base container itself is what it asks for: 0, or 1005 without its record.
KLErr TakeQueryContainer(const OCB* c, ResolvedItem* out) {
  if (c->ofr == nullptr) return kSrvErrInvalidObjID;
  out->id = c->ofr->id;
  out->id.type = static_cast<uint16_t>(c->type);
  out->index = -1;
  return 0;
}

// The item of the container the scan options find from *at (forward or backward; `uid`
// when the scan asks for one). 0 with *at and *item set; 1081 when none; 1014 for a
// container of no container type; the scan's code.
KLErr ScanQueryContainer(Session* s, OCB* c, bool forward, uint32_t uid, uint32_t scan, int32_t* at, ItemRec* item) {
  if (!IsContainerType(c->type)) return kSrvErrUnknownObjType;
  ItemRec tmpl;
  tmpl.SetU32(ItemRec::kUid, uid);
  const int32_t e = ScanItemList(s, c, forward, at, &tmpl, scan, item).code();
  if (e == 0 && *at < 0) return kSrvErrNotFound;
  return e;
}

}  // namespace

KLErr OpenQuery68(Session* s, const uint8_t* request, int32_t length, ResolvedItem* out, bool* ownsContainer,
                    QueryResource* resource) {
  *out = ResolvedItem{};
  *ownsContainer = false;
  if (resource != nullptr) *resource = QueryResource{};
  const size_t size = length < 0 ? 0 : static_cast<size_t>(length);
  if (size < QVPOpenPathRequest::kFields) return kSrvErrOutsideFile;
  KLByteReader head(request, size, kQVPHostOrder);
  size_t fieldsLength = head.U16At(QVPOpenPathRequest::kLength);
  if (head.U16At(QVPOpenPathRequest::kEof) != 1) LogPrintf("OpenQuery: eof not 1\n");
  // The fields never run past the bytes received.
  if (fieldsLength > size - QVPOpenPathRequest::kFields) fieldsLength = size - QVPOpenPathRequest::kFields;
  const uint8_t* fields = request + QVPOpenPathRequest::kFields;

  uint8_t q[QVPQueryRecord::kSize] = {};
  q[QVPQueryRecord::kAttachIndex] = 0xFF;
  q[QVPQueryRecord::kAttachIndex + 1] = 0xFF;
  if (ReadTaggedFields(fields, fieldsLength, q, sizeof q, kQueryMap) != 0) return kSrvErrDirectoryInconsistent;
  KLByteReader r(q, sizeof q, KLByteOrder::kLittle);
  const int16_t reference = static_cast<int16_t>(r.U16At(QVPQueryRecord::kContainer));
  int16_t index = static_cast<int16_t>(r.U16At(QVPQueryRecord::kIndex));
  const uint16_t flags = KLByteReader(q + QVPQueryRecord::kFlags, 2, KLByteOrder::kBig).U16();
  const uint16_t options = KLByteReader(q + QVPQueryRecord::kOptions, 2, KLByteOrder::kBig).U16();
  const uint32_t uid = r.U32At(QVPQueryRecord::kUid);
  const unsigned char* owner = q + QVPQueryRecord::kHomePageOwner;
  const unsigned char* attachName = q + QVPQueryRecord::kAttachName;
  const int16_t attachIndex = static_cast<int16_t>(r.U16At(QVPQueryRecord::kAttachIndex));
  const bool attachment = attachIndex >= 0 || attachName[0] != 0;
  if (attachName[0] != 0 && !PathComponentAllowed(attachName)) return kSrvErrAccessDenied;
  if (resource != nullptr) TakeQueryResource(q, resource);
  bool unsupported = false;
  uint32_t scan = ScanOptions(flags, options, &unsupported);
  if (unsupported) return kSrvErrNotImplemented;
  if (uid != 0) scan |= kScanUid;
  const bool hasPath = HasPathField(fields, fieldsLength);

  OCB* c = nullptr;
  bool owns = false;
  ObjectId resume{};
  int32_t e = owner[0] != 0 ? HomePageBase(s, owner, &c, &owns, &resume) : QueryBase(s, reference, &index, &c, &owns);
  if (e != 0) return e;
  if (resume.dirId != 0) {
    // The résumé shown in place of a home page is a document: nothing lies below it.
    if (hasPath || scan != 0 || attachment) return kSrvErrUnknownObjType;
    out->id = resume;
    return 0;
  }
  ItemRec item;
  int32_t at = -1;
  if (hasPath) e = ResolvePath(s, fields, fieldsLength, &c, &owns, &at, &item, scan != 0);
  if (e == 0 && scan == 0 && !hasPath) e = TakeQueryContainer(c, out);
  if (e == 0 && scan != 0) {
    // Backward without a path starts at the index the request gives.
    at = (flags & kFlagBackward) != 0 && !hasPath ? index : 0;
    e = ScanQueryContainer(s, c, (flags & kFlagBackward) == 0, uid, scan, &at, &item);
  }
  if (e == 0 && attachment) e = QueryAttachment(s, &c, &owns, at, item, attachIndex, attachName, out);
  if (e != 0) {
    CloseFoundContainer(&c, &owns);
    return e;
  }
  if (attachment) {
    *ownsContainer = owns;
  } else if (at >= 0) {
    ObjSpecToObjectId(item.location(), item.type(), &out->id);
    out->container = c;
    out->index = at;
    out->item = item;
    *ownsContainer = owns;
  } else {
    // The container itself is opened afresh by the caller; the query's block is let go.
    CloseFoundContainer(&c, &owns);
  }
  return 0;
}
