/*
 * Turns the option bits of a request 63 query into a scan of an open container and fills a
 * ResolvedItem with the match. Without scan bits the object is itself the result, described
 * through its parent; otherwise ScanItemList picks the item. The size limit from the settings text
 * reaches the scan as a template record.
 */
#include "server/service/objquery.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klkeyword.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"

int32_t QuerySizeLimitK(const uint8_t* request, int32_t length) {
  const int32_t at = QVPOpenPathRequest::kSettings;
  if (request == nullptr || length <= at) return 0;
  // One byte goes to the length prefix: a 20-byte request with settings at 14 leaves room for 5
  // characters, so a prefix of 9 is cut to 5.
  const int32_t room = std::min(length, static_cast<int32_t>(kQVPRecordSize)) - at - 1;
  const int32_t n = std::clamp<int32_t>(request[at], 0, std::max(room, 0));
  // The one-byte prefix allows at most 255 characters, so a terminating zero remains.
  char text[256] = {};
  std::memcpy(text, request + at + 1, static_cast<size_t>(n));
  struct Record {
    int32_t sizeK;
  } record{0};
  static const SettingsKeyTable kTable[] = {{"SZ", kKLKeyLong, 0, 0, 0}, {"", 0, 0, 0, 0}};
  (void)KLParseKeyValueLine(text, kTable, &record, 0, nullptr);
  return record.sizeK;
}

KLErr OpenQuery63(Session* s, const uint8_t* request, int32_t length, ResolvedItem* out) {
  *out = ResolvedItem{};
  KLByteReader r(request, length < 0 ? 0 : static_cast<size_t>(length), kQVPHostOrder);
  const int16_t container = static_cast<int16_t>(r.U16At(QVPOpenRequest::kContainer));
  int32_t index = static_cast<int16_t>(r.U16At(QVPOpenRequest::kIndex));
  const uint16_t flags = r.U16At(QVPOpenRequest::kOpenFlags);
  const uint16_t options = r.U16At(QVPOpenRequest::kSecondFlags);
  // The number is signed here: 0 and values above 32767 find no object.
  OCB* c = container > 0 ? FindOCB(s, static_cast<uint16_t>(container), nullptr) : nullptr;
  if (c == nullptr) return kSrvErrInvalidObjID;

  uint32_t scan = 0;
  if ((options & kQueryNextUnread) != 0) {
    scan |= kScanNextUnread;
    if ((options & kQueryNoConfUnread) != 0) scan |= kScanNoConfUnread;
  }
  if ((options & kQuerySameThread) != 0) scan |= kScanThread;
  ItemRec tmpl;
  const ItemRec* useTemplate = nullptr;
  if ((options & kQuerySizeLimit) != 0) {
    tmpl.SetI16(ItemRec::kSizeK, EncodeSizeK(QuerySizeLimitK(request, length)));
    useTemplate = &tmpl;
  }
  if (scan == 0) {
    // The container itself.
    if (c->ofr == nullptr) return kSrvErrInvalidObjID;
    out->id = c->ofr->id;
    out->id.type = static_cast<uint16_t>(c->type);
    out->container = c->parent;
    out->index = c->itemIndex;
    out->item = c->item;
    return 0;
  }
  // Checked only now, since an object of another type may still be answered as itself above.
  if ((TypeFlags(c->type) & tfContainer) == 0) return kSrvErrUnknownObjType;
  ItemRec found;
  // index goes in as the starting position and comes back as the position found, negative when
  // nothing matched.
  const int32_t e = ScanItemList(s, c, (flags & kOpenReverse) == 0, &index, useTemplate, scan, &found);
  if (e != 0) return e;
  if (index < 0) return kSrvErrOutsideFile;
  out->container = c;
  out->index = index;
  out->item = found;
  ObjSpecToObjectId(found.location(), found.type(), &out->id);
  return 0;
}
