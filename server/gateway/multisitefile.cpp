/*
 * Connects the route code to the gateway table and loads the multi-site setup from its form
 * documents. InstallGatewayLookups hands four small adapters to the route code, which then reaches
 * gateways and the hop limit through them. Separately, ProcessMultiSiteItem picks setup documents
 * out of a folder and ProcessMultiSiteFile reads, decodes and applies each one.
 */
#include <cstring>
#include <vector>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/multisite.h"
#include "server/log/srvlog.h"
#include "server/mail/routes.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"

namespace {

constexpr int16_t kMultiSiteFormId = 104;

// On false the outputs are left untouched. The name is cut to 23 characters, so one of 30 loses
// its last 7.
bool BySite(uint32_t siteId, unsigned char* name, int16_t* volume, int32_t* dirId) {
  GatewayRec g;
  if (FindGatewayBySiteID(siteId, &g) < 0) return false;
  KLPStrSet(name, std::string_view(g.name).substr(0, 23));
  *volume = g.entry.volume();
  *dirId = static_cast<int32_t>(g.entry.dirId());
  return true;
}

bool ByName(const unsigned char* name, CR* out, uint32_t* siteId) {
  GatewayRec g;
  if (!CopyGatewayByName(KLPStrToString(name), &g)) return false;
  *out = g.entry;
  *siteId = g.siteId;
  return true;
}

KLErr LoadRemoteInfo(const CR& record) { return SetGatewayRemoteInfo(record); }
// Read at each call, so a newly applied setup counts without installing the hooks again.
int32_t MaxRouteMetric() { return CurrentMultiSiteSetup().hopLimit; }

}  // namespace

void InstallGatewayLookups() {
  GatewayLookupHooks hooks{};
  hooks.bySite = &BySite;
  hooks.byName = &ByName;
  hooks.loadRemoteInfo = &LoadRemoteInfo;
  hooks.maxRouteMetric = &MaxRouteMetric;
  SetGatewayLookupHooks(hooks);
}

// Fields are decoded into a local setup, so a form damaged halfway is logged and its partial
// values never replace the current setup.
KLErr ProcessMultiSiteFile(const ItemRec& item, bool plan) {
  MultiSiteSetup setup;
  std::vector<uint8_t> form;
  int16_t formId = 0;
  int32_t e = ReadItemForm(item, &form, &formId).code();
  if (e == 0) e = ReadMultiSiteFields(form.data(), form.size(), &setup).code();
  if (e != 0) {
    LogError("Loading MultiSite Setup", e);
    return e;
  }
  ApplyMultiSiteSetup(setup, plan);
  if (!setup.batchPassword.empty()) std::memset(setup.batchPassword.data(), 0, setup.batchPassword.size());
  return 0;
}

void ProcessMultiSiteItem(OCB*, int32_t, const ItemRec& item, bool deleted) {
  // For a form document the thread uid field holds the form id.
  if (deleted || item.type() != kObjFormDoc || static_cast<int32_t>(item.U32(ItemRec::kThreadUid)) != kMultiSiteFormId)
    return;
  (void)ProcessMultiSiteFile(item, true);
}
