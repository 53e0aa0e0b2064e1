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
  OCB* b = nullptr;
  e = ObjOpen(desktop, &b, kAccessRead, false, 0);
  if (e != 0) return e;
  ItemRec tmpl;
  tmpl.SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  int32_t at = 0;
  ItemRec found;
  e = ScanItemList(nullptr, b, true, &at, &tmpl, kScanName, &found);
  (void)ObjClose(b, kCloseFromNoList);
  if (e != 0) return e;
  if (at < 0 || (TypeFlags(found.type()) & tfContainer) == 0) return kSrvErrNotFound;
  ObjSpecToObjectId(found.location(), found.type(), out);
  return 0;
}

KLErr ReadFormPart(OCB* b, std::vector<uint8_t>* out) {
  out->clear();
  const DocHeader h = OFRDocHeader(*b->ofr);
  const uint32_t length = h.U32(DocHeader::kFormLength);
  if (length > kMaxFormBytes) return kSrvErrObjectDamaged;
  out->assign(length, 0);
  if (length == 0) return 0;
  return ReadObjPart(b->ofr, b->type, kFormsPart, 0, static_cast<int32_t>(length), out->data());
}
