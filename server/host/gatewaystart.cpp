#include "server/host/gatewaystart.h"

#include <cstring>

#include "runtime/klstring.h"
#include "server/admin/adminsetup.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewaytable.h"
#include "server/store/format/profformat.h"

namespace {

int32_t CreateGatewayAccount(const std::string& name, const std::string& account, CR* out) {
  CR record;
  unsigned char text[64] = {};
  record.setNameType(kNTGateway);
  KLPStrSet(text, std::string_view(name).substr(0, 23));
  record.setLastName(text);
  KLPStrSet(text, std::string_view(account).substr(0, 15));
  record.setUserId(text);
  UserProfile profile;
  const KLErr e = AddUser(&record, &profile, 0);
  if (e.ok()) *out = record;
  return e.code();
}

int32_t RemoveGatewayAccount(const std::string& account) {
  unsigned char id[64] = {};
  KLPStrSet(id, std::string_view(account).substr(0, 15));
  return DeleteUser(0, id).code();
}

}  // namespace

void InstallGatewayHooks() {
  GatewayAccountHooks accounts;
  accounts.create = &CreateGatewayAccount;
  accounts.remove = &RemoveGatewayAccount;
  SetGatewayAccountHooks(accounts);
  SetConfigLoader(kConfigGateways, &ProcessGatewayItem);
  InstallGatewayDocumentHooks();
}
