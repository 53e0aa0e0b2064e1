#include "server/admin/gatewaybuttons.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/qvp_accessrights.h"
#include "runtime/klstring.h"
#include "server/admin/adminsetup.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"
#include "server/service/adminaction.h"
#include "server/service/formobject.h"
#include "server/service/itemscan.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"

namespace {

constexpr uint16_t kFieldGatewayName = 1003;
constexpr size_t kGatewayNameMax = 23;

// The item of that name in the gateway folder: 0 with its object id; 1081 when the folder
// or the item is not there; the open's or the scan's code.
KLErr FindInGatewayFolder(const unsigned char* name, ObjectId* out) {
  const ObjectId& folderId = AdminFolders().gatewayFolder;
  if (folderId.dirId == 0) return kSrvErrNotFound;
  return FindNamedItemIn(folderId, name, out);
}

// The form's name, cut to 31 characters, as the button's object name.
void NameOf(const OCB* form, AdminFormTarget* out) {
  std::memcpy(out->name, form->name, 1u + std::min<size_t>(form->name[0], 31));
  out->name[0] = std::min<unsigned char>(form->name[0], 31);
}

// Form 80, button 1: the document of the gateway named by field 1003 (1081 when empty).
KLErr InternetGatewayButton(OCB* form, int32_t index, AdminFormTarget* out) {
  if (index != 1) return kSrvErrNotImplemented;
  if ((form->rights & kRightEditItems) == 0) return kSrvErrAccessDenied;
  char text[kGatewayNameMax + 1] = {};
  const int32_t read = ReadFormField(form, kFieldGatewayName, text, kGatewayNameMax).code();
  if (read != 0 && read != kSrvErrNotFound) return read;
  if (text[0] == 0) return kSrvErrNotFound;
  unsigned char name[kGatewayNameMax + 2] = {};
  KLPStrSet(name, text);
  const int32_t e = FindInGatewayFolder(name, &out->id).code();
  if (e != 0) return e;
  out->writable = true;
  NameOf(form, out);
  return 0;
}

// Form 126: button 0 the gateway's mailbox (1082 when no gateway has the form's name),
// button 1 a connection now (1068: done, nothing to open).
KLErr GatewayFormButton(OCB* form, int32_t index, AdminFormTarget* out) {
  const std::string name = KLPStrToString(form->name);
  if (name.empty()) return kSrvErrSetupIncomplete;  // an empty name would force every gateway
  switch (index) {
    case 0: {
      if ((form->rights & kRightEditItems) == 0) return kSrvErrAccessDenied;
      GatewayRec gateway;
      if (!CopyGatewayByName(name, &gateway)) return kSrvErrSetupIncomplete;
      if (gateway.entry.volume() == 0 || gateway.entry.dirId() == 0) return kSrvErrSetupIncomplete;
      out->id.volume = gateway.entry.volume();
      out->id.dirId = static_cast<int32_t>(gateway.entry.dirId());
      KLPStrSet(out->id.name, "ENInfo");
      out->id.type = kObjFolder;
      out->writable = true;
      NameOf(form, out);
      return 0;
    }
    case 1: {
      const int32_t e = ForceGateways(name, false).code();
      return e != 0 ? e : kSrvErrNothingToOpen;
    }
    default:
      return kSrvErrNotImplemented;
  }
}

KLErr GatewayButton(Session*, OCB* form, int16_t formId, int32_t index, AdminFormTarget* out) {
  return formId == kInternetSettingsForm ? InternetGatewayButton(form, index, out) : GatewayFormButton(form, index, out);
}

}  // namespace

void ProvideGatewayButtons() { SetGatewayButtonAction(&GatewayButton); }
