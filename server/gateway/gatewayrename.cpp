#include "server/gateway/gatewayrename.h"

#include <string>

#include "runtime/klstring.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homegateway.h"
#include "server/service/confrename.h"
#include "server/service/namelinks.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"

namespace {

// Stays global: the rename hook this one stands in front of, wiring rather than state of a server.
NameLinkHooks gBefore{};
bool gInstalled = false;

bool IsGatewayDocument(const ItemRec& item) {
  return item.type() == kObjFormDoc && item.I16(ItemRec::kThreadUid) == kGatewayFormId;
}

}  // namespace

KLErr RenameGatewayDocument(const ItemRec& item, const unsigned char* newName) {
  if (!IsGatewayDocument(item)) {
    if (gBefore.renameDirectoryEntry != nullptr) return gBefore.renameDirectoryEntry(item, newName);
    return item.type() == kObjConference ? RenameConferenceEntry(item, newName) : KLErr(kSrvErrNotImplemented);
  }
  unsigned char old[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, old);
  const int32_t self = FindGatewayByName(KLPStrToString(old));
  const int32_t other = FindGatewayByName(KLPStrToString(newName));
  // A document no gateway came from yet still may not take an active gateway's name: it
  // would be installed over that gateway at the next start.
  if (other >= 0 && other != self) return kSrvErrNameInUse;
  KL_TRY(RenameGatewayEntry(item, newName));
  // The display name the rename saves next installs the document again: under the new name,
  // which the table entry has now.
  NameGatewayDocument(item, newName);
  return 0;
}

void InstallGatewayRenameHook() {
  if (gInstalled) return;
  gBefore = NameLinkGetHooks();
  NameLinkHooks hooks = gBefore;
  hooks.renameDirectoryEntry = &RenameGatewayDocument;
  NameLinkSetHooks(hooks);
  gInstalled = true;
}

void ResetGatewayRenameHook() {
  if (!gInstalled) return;
  NameLinkHooks hooks = NameLinkGetHooks();
  if (hooks.renameDirectoryEntry == &RenameGatewayDocument) hooks.renameDirectoryEntry = gBefore.renameDirectoryEntry;
  NameLinkSetHooks(hooks);
  gBefore = NameLinkHooks{};
  gInstalled = false;
}
