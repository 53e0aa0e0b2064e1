/*
 * Locates a named folder on the administrator's desktop and reads the forms part out of an open
 * form document. Both clear their output first, so a failure before the data is read leaves no
 * stale result behind.
 */
#include "server/admin/adminforms.h"

#include <cstring>

#include "server/directory/odfind.h"
#include "server/service/itemscan.h"
#include "server/admin/pgload.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"

namespace {
constexpr int kFormsPart = 20;
constexpr uint32_t kMaxFormBytes = 1u << 20;  // settings forms are a few hundred bytes
}  // namespace

KLErr AdminFolder(const unsigned char* name, ObjectId* out) {
  *out = ObjectId{};
  ObjectId desktop{};
  int32_t e = AdminDesktopId(&desktop);
  if (e != 0) return e;
  ObjectId found{};
  const KLErr f = FindNamedItemIn(desktop, name, &found);
  if (!f.ok()) return f;
  // The name may also belong to a document; that counts as not found.
  if ((TypeFlags(found.type) & tfContainer) == 0) return kSrvErrNotFound;
  *out = found;
  return kNoErr;
}

KLErr ReadFormPart(OCB* b, std::vector<uint8_t>* out) {
  out->clear();
  const DocHeader h = OFRDocHeader(*b->ofr);
  const uint32_t length = h.U32(DocHeader::kFormLength);
  // The length comes from the stored header, so it is checked before that much memory is
  // allocated.
  if (length > kMaxFormBytes) return kSrvErrObjectDamaged;
  out->assign(length, 0);
  if (length == 0) return 0;
  return ReadObjPart(b->ofr, b->type, kFormsPart, 0, static_cast<int32_t>(length), out->data());
}
