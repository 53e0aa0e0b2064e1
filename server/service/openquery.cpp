#include "server/service/openquery.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "server/log/srvlog.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/service/objquery.h"
#include "server/service/wellknown.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/objclose.h"
#include "server/store/objformat.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/rights.h"
#include "server/store/srverrors.h"

namespace {

constexpr uint32_t kRightOpenItems = 0x0200;
constexpr uint32_t kRightSeeHidden = 0x1000;
constexpr uint16_t kFlagOptionsUsed = 0x0040;
constexpr uint16_t kFlagBackward = 0x0020;

constexpr FieldMapEntry kQueryMap[] = {
    {1000, 2, kWireShort7, QueryRecordLayout::kContainer, 0},
    {1001, 2, kWireShort7, QueryRecordLayout::kIndex, 0},
    {1002, 2, kWireShort7, 4, 0},
    {40, 3, kWireLong, QueryRecordLayout::kUid, 0},
    {1003, 1, kWireText, QueryRecordLayout::kPath, 31},
    {1004, 3, kWireLong, QueryRecordLayout::kRezType, 0},
    {1005, 2, kWireShort7, QueryRecordLayout::kRezId, 0},
    {1006, 1, kWireText, QueryRecordLayout::kRezName, 31},
    {1007, 2, kWireShort7, 588, 0},
    {1008, 1, kWireText, QueryRecordLayout::kHomePageOwner, 41},
    {1009, 2, kWireShort7, QueryRecordLayout::kAttachIndex, 0},
    {1010, 8, 122, QueryRecordLayout::kFlags, 2},
    {1011, 8, 122, QueryRecordLayout::kOptions, 2},
    {1012, 2, kWireShort7, 638, 0},
    {1009, 1, kWireText, QueryRecordLayout::kAttachName, 31},
    {0, 0, 0, 0, 0},
};

bool IsContainerType(uint32_t t) { return (TypeFlags(t) & tfContainer) != 0; }

// Scan options from the query's options word.
uint32_t ScanOptions(uint16_t flags, uint16_t options, bool* unsupported) {
  *unsupported = false;
  if ((flags & kFlagOptionsUsed) == 0) return 0;
  uint32_t scan = 0;
  if ((options & kQuerySameThread) != 0) scan |= kScanThread;
  if ((options & (kQueryNextUnread | kQuerySizeLimit)) != 0) *unsupported = true;
  return scan;
}

// Opens item `index` of `c` as the next container of a walk. 0 and *out.
int32_t OpenItemAsContainer(Session* s, OCB* c, int32_t index, const ItemRec& item, OCB** out) {
  *out = nullptr;
  const uint16_t type = item.type();
  if ((TypeFlags(type) & tfDiskBilled) != 0 && (c->rights & kRightSeeHidden) == 0) return kSrvErrAccessDenied;
  if (!IsContainerType(type)) return kSrvErrUnknownObjType;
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

// Walks the path fields from *c (owned by the caller unless *owns). With openLast the last
// component is opened too and becomes the container; else *index is its index in *c.
int32_t ResolvePath(Session* s, const uint8_t* fields, size_t length, OCB** c, bool* owns, int32_t* index,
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
    if (((*c)->rights & kRightOpenItems) == 0) return kSrvErrAccessDenied;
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
int32_t QueryBase(Session* s, int16_t reference, int16_t* index, OCB** c, bool* owns) {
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

}  // namespace

bool PathComponentAllowed(const unsigned char* p) {
  const size_t n = p[0];
  if (n == 0 || n > kObjNameMax) return false;
  if ((n == 1 && p[1] == '.') || (n == 2 && p[1] == '.' && p[2] == '.')) return false;
  for (size_t i = 1; i <= n; ++i)
    if (p[i] == '\\' || p[i] == '/' || p[i] == ':' || p[i] == 0) return false;
  return true;
}

int32_t OpenQuery68(Session* s, const uint8_t* request, int32_t length, ResolvedItem* out, bool* ownsContainer) {
  *out = ResolvedItem{};
  *ownsContainer = false;
  const size_t size = length < 0 ? 0 : static_cast<size_t>(length);
  if (size < QueryRequestHead::kFields) return kSrvErrOutsideFile;
  KLByteReader head(request, size, kQVPHostOrder);
  size_t fieldsLength = head.U16At(QueryRequestHead::kLength);
  if (head.U16At(QueryRequestHead::kEof) != 1) LogPrintf("OpenQuery: eof not 1\n");
  // The fields never run past the bytes received.
  if (fieldsLength > size - QueryRequestHead::kFields) fieldsLength = size - QueryRequestHead::kFields;
  const uint8_t* fields = request + QueryRequestHead::kFields;

  uint8_t q[QueryRecordLayout::kSize] = {};
  q[QueryRecordLayout::kAttachIndex] = 0xFF;
  q[QueryRecordLayout::kAttachIndex + 1] = 0xFF;
  if (ReadTaggedFields(fields, fieldsLength, q, sizeof q, kQueryMap) != 0) return kSrvErrDirectoryInconsistent;
  KLByteReader r(q, sizeof q, KLByteOrder::kLittle);
  const int16_t reference = static_cast<int16_t>(r.U16At(QueryRecordLayout::kContainer));
  int16_t index = static_cast<int16_t>(r.U16At(QueryRecordLayout::kIndex));
  const uint16_t flags = KLByteReader(q + QueryRecordLayout::kFlags, 2, KLByteOrder::kBig).U16();
  const uint16_t options = KLByteReader(q + QueryRecordLayout::kOptions, 2, KLByteOrder::kBig).U16();
  const uint32_t uid = r.U32At(QueryRecordLayout::kUid);
  const bool resource = r.U32At(QueryRecordLayout::kRezType) != 0 || r.U16At(QueryRecordLayout::kRezId) != 0 ||
                        q[QueryRecordLayout::kRezName] != 0;
  const bool attachment = static_cast<int16_t>(r.U16At(QueryRecordLayout::kAttachIndex)) >= 0 ||
                          q[QueryRecordLayout::kAttachName] != 0;
  // Resources of uploaded files, attachments and home pages are not served by this query.
  if (resource || attachment || q[QueryRecordLayout::kHomePageOwner] != 0) return kSrvErrNotImplemented;
  bool unsupported = false;
  uint32_t scan = ScanOptions(flags, options, &unsupported);
  if (unsupported) return kSrvErrNotImplemented;
  if (uid != 0) scan |= kScanUid;

  OCB* c = nullptr;
  bool owns = false;
  int32_t e = QueryBase(s, reference, &index, &c, &owns);
  if (e != 0) return e;
  ItemRec item;
  int32_t at = -1;
  bool hasPath = false;
  for (size_t p = 0; p + 4 <= fieldsLength && !hasPath;) {
    uint16_t id = 0;
    uint32_t extra = 0, valueLength = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    if (NextFormField(fields, fieldsLength, p, &id, &extra, &value, &valueLength, &next) != 0) break;
    hasPath = id == kQueryPathField;
    p = next;
  }
  if (hasPath) e = ResolvePath(s, fields, fieldsLength, &c, &owns, &at, &item, scan != 0);
  if (e == 0 && (scan != 0 || !hasPath)) {
    if (scan == 0) {
      // The container itself.
      if (c->ofr == nullptr) {
        e = kSrvErrInvalidObjID;
      } else {
        out->id = c->ofr->id;
        out->id.type = static_cast<uint16_t>(c->type);
        out->index = -1;
      }
    } else if (!IsContainerType(c->type)) {
      e = kSrvErrUnknownObjType;
    } else {
      ItemRec tmpl;
      tmpl.SetU32(ItemRec::kUid, uid);
      at = (flags & kFlagBackward) != 0 && !hasPath ? index : 0;
      e = ScanItemList(s, c, (flags & kFlagBackward) == 0, &at, &tmpl, scan, &item);
      if (e == 0 && at < 0) e = kSrvErrNotFound;
    }
  }
  if (e != 0) {
    CloseFoundContainer(&c, &owns);
    return e;
  }
  if (at >= 0) {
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
