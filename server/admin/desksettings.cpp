#include "server/admin/desksettings.h"

#include <cstring>
#include <vector>

#include "runtime/klstring.h"
#include "server/gateway/gatewayconfig.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homegateway.h"
#include "server/gateway/homelink.h"
#include "server/log/srvlog.h"
#include "server/service/formobject.h"
#include "server/service/itemscan.h"
#include "server/service/memforms.h"
#include "server/session/formfields.h"
#include "server/session/notices.h"
#include "server/session/session.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr uint32_t kSettingsFormFlags = 0x15660 | 0x20000;
constexpr uint32_t kMailboxExpiryAt = SysProfile::kMailboxExpiry, kSecondExpiryAt = 1116,
                   kKeptValueAt = SysProfile::kMinFreeSpace;

// The form's values in one little-endian record; the same offsets serve the form (its field
// ids) and the home gateway's document (the gateway's field ids).
struct Desk {
  enum : int16_t {
    kDocument = 0, kRetryDocument = 256, kSendAtOnce = 512, kAtStart = 514, kBeforeStop = 516, kThreshold = 518,
    kUnit = 520, kCount = 522, kSyncFolders = 526, kKeepRemote = 528, kScanMailbox = 530, kScanCalendar = 532,
    kScanOffline = 534, kExpiry1 = 536, kExpiry2 = 540, kKept = 544, kPassword = 548, kUserId = 561,
    kUnresolved = 577, kBound = 579, kSizeLimit = 581, kStatus = 585, kRetryLimit = 587, kRetryInterval = 589,
    kSize = 593,
  };
};

const FieldMapEntry kFormMap[] = {
    {1000, 1, kWireText, Desk::kDocument, 255},    {1004, 1, kWireText, Desk::kRetryDocument, 255},
    {1005, 2, kWireShort, Desk::kSendAtOnce, 0},  {1002, 2, kWireShort, Desk::kAtStart, 0},
    {1003, 2, kWireShort, Desk::kBeforeStop, 0},  {2001, 2, kWireShort, Desk::kThreshold, 0},
    {1006, 2, kWireShort, Desk::kUnit, 0},        {1007, 3, kWireLong, Desk::kCount, 0},
    {1008, 2, kWireShort, Desk::kSyncFolders, 0}, {1011, 2, kWireShort, Desk::kKeepRemote, 0},
    {1015, 2, kWireShort, Desk::kScanMailbox, 0}, {1020, 2, kWireShort, Desk::kScanCalendar, 0},
    {1009, 2, kWireShort, Desk::kScanOffline, 0}, {1012, 3, kWireLong, Desk::kExpiry1, 0},
    {1013, 3, kWireLong, Desk::kExpiry2, 0},      {1014, 3, kWireLong, Desk::kKept, 0},
    {1001, 1, kWireText, Desk::kPassword, 12},    {1010, 1, kWireText, Desk::kUserId, 15},
    {1017, 2, kWireShort, Desk::kUnresolved, 0},  {1016, 2, kWireShort, Desk::kBound, 0},
    {1018, 3, kWireLong, Desk::kSizeLimit, 0},    {1019, 2, kWireShort, Desk::kStatus, 0},
    {0, 0, 0, 0, 0},
};

// The home gateway document's fields, the password last so that a blank one can be left out.
const FieldMapEntry kGatewayMap[] = {
    {1205, 1, kWireText, Desk::kDocument, 255},  {1206, 1, kWireText, Desk::kRetryDocument, 255},
    {1201, 2, kWireShort, Desk::kAtStart, 0},    {1202, 2, kWireShort, Desk::kBeforeStop, 0},
    {1140, 2, kWireShort, Desk::kThreshold, 0},  {1203, 2, kWireShort, Desk::kUnit, 0},
    {1204, 3, kWireLong, Desk::kCount, 0},       {1200, 2, kWireShort, Desk::kSyncFolders, 0},
    {1199, 2, kWireShort, Desk::kKeepRemote, 0}, {1210, 2, kWireShort, Desk::kScanMailbox, 0},
    {1214, 2, kWireShort, Desk::kScanCalendar, 0}, {1207, 2, kWireShort, Desk::kScanOffline, 0},
    {1196, 1, kWireText, Desk::kUserId, 15},     {1211, 3, kWireLong, Desk::kSizeLimit, 0},
    {1212, 2, kWireShort, Desk::kStatus, 0},     {1185, 2, kWireShort, Desk::kRetryLimit, 0},
    {1186, 3, kWireLong, Desk::kRetryInterval, 0}, {1103, 1, kWireText, Desk::kPassword, 12},
    {0, 0, 0, 0, 0},
};
constexpr size_t kGatewayPasswordEntry = 17;

void PutText(uint8_t* r, int16_t at, const std::string& text, size_t maximum) {
  const size_t n = text.size() < maximum ? text.size() : maximum;
  r[at] = static_cast<uint8_t>(n);
  std::memcpy(r + at + 1, text.data(), n);
}
void PutShort(uint8_t* r, int16_t at, int32_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutLong(uint8_t* r, int16_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
int16_t Short(const uint8_t* r, int16_t at) { return static_cast<int16_t>(r[at] | (r[at + 1] << 8)); }
uint32_t Long(const uint8_t* r, int16_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | r[at + i];
  return v;
}

bool IsOwner(const Session* s) { return s != nullptr && s->userId != 0 && s->userId == ServerOwnerCid(); }

}  // namespace

KLErr SendDeskSettingsForm(Session* s) {
  if (!IsOwner(s)) return kSrvErrAccessDenied;
  const int32_t slot = FindDocGateway();
  const GatewayRec* home = slot >= 0 ? GatewayAt(slot) : nullptr;
  if (home == nullptr) return kSrvErrNotFound;
  const GatewayConfig& c = home->config;
  const SysProfile& profile = ServerSysProfile();
  uint8_t r[Desk::kSize] = {};
  PutText(r, Desk::kDocument, c.firstDocument, 255);
  PutText(r, Desk::kRetryDocument, c.retryDocument, 255);
  PutShort(r, Desk::kSendAtOnce, c.queuedThreshold == 1 ? 1 : 0);
  PutShort(r, Desk::kAtStart, c.connectAtStart);
  PutShort(r, Desk::kBeforeStop, c.connectBeforeStop);
  PutShort(r, Desk::kThreshold, c.queuedThreshold);
  PutShort(r, Desk::kUnit, c.periodicUnit);
  PutLong(r, Desk::kCount, static_cast<uint32_t>(c.periodicCount));
  PutShort(r, Desk::kSyncFolders, c.syncFolders);
  PutShort(r, Desk::kKeepRemote, (c.options & kGWOptKeepRemote) != 0 ? 1 : 0);
  PutShort(r, Desk::kScanMailbox, c.scanMailbox);
  PutShort(r, Desk::kScanCalendar, c.scanCalendar);
  PutShort(r, Desk::kScanOffline, c.scanOffline);
  PutLong(r, Desk::kExpiry1, profile.U32(kMailboxExpiryAt));
  PutLong(r, Desk::kExpiry2, profile.U32(kSecondExpiryAt));
  PutLong(r, Desk::kKept, profile.U32(kKeptValueAt));
  PutText(r, Desk::kUserId, c.userId, 15);  // the password stays blank
  PutShort(r, Desk::kUnresolved, RouteUnresolvedHome() ? 1 : 0);
  PutShort(r, Desk::kBound, RouteBoundThroughHome() ? 1 : 0);
  PutLong(r, Desk::kSizeLimit, static_cast<uint32_t>(c.sizeLimit));
  PutShort(r, Desk::kStatus, c.statusWindow);
  std::vector<uint8_t> fields(4096, 0);
  size_t used = 0;
  (void)PackFormFields(fields.data(), fields.size(), r, sizeof r, kFormMap, &used);
  OCB* form = nullptr;
  int32_t e = OpenMemFormWithBytes(kDeskSettingsForm, fields.data(), static_cast<uint32_t>(used), &form).code();
  if (e != 0) return e;
  form->rights = kSettingsFormFlags;
  e = SendMemFormOpen(s, form).code();
  if (e != 0) {
    (void)ObjClose(form, form->onList == kOCBOnOpenList ? kCloseFromOpenList : kCloseFromNoList);
    return e;
  }
  form->session = s;
  int32_t status = 0;
  ClaimWriter(form, &status);
  return 0;
}

KLErr SaveDeskSettings(OCB* form) {
  if (!IsOwner(static_cast<const Session*>(form->session))) return kSrvErrAccessDenied;
  uint32_t length = 0;
  const uint8_t* bytes = MemFormBytes(form, &length);
  if (bytes == nullptr) return kSrvErrObjectDamaged;
  uint8_t r[Desk::kSize] = {};
  if (ReadTaggedFields(bytes, length, r, sizeof r, kFormMap) != 0) return kSrvErrObjectDamaged;
  // The system values and the routing switches.
  SysProfile& profile = ServerSysProfile();
  profile.SetU32(kMailboxExpiryAt, Long(r, Desk::kExpiry1));
  profile.SetU32(kSecondExpiryAt, Long(r, Desk::kExpiry2));
  profile.SetU32(kKeptValueAt, Long(r, Desk::kKept));
  SetHomeRouting(Short(r, Desk::kUnresolved) != 0, Short(r, Desk::kBound) != 0);
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e == 0) e = SysProfileIO(ref, root, &profile, false);
  if (e != 0) LogError("Writing system profile", e);
  // The home gateway's values.
  if (Short(r, Desk::kThreshold) < 2) PutShort(r, Desk::kThreshold, Short(r, Desk::kSendAtOnce) != 0 ? 1 : 0);
  PutShort(r, Desk::kRetryLimit, r[Desk::kRetryDocument] != 0 ? 1 : 0);
  PutLong(r, Desk::kRetryInterval, 0);
  (void)NotifyAllSessions(0, nullptr, nullptr);
  ItemRec item;
  if (e == 0) e = UpdateHomeGateway(0, nullptr, &item).code();
  if (e == 0) {
    FieldMapEntry map[sizeof kGatewayMap / sizeof kGatewayMap[0]];
    std::memcpy(map, kGatewayMap, sizeof map);
    if (r[Desk::kPassword] == 0) map[kGatewayPasswordEntry] = FieldMapEntry{0, 0, 0, 0, 0};
    e = SaveGatewayFields(item, r, sizeof r, map).code();
  }
  std::memset(r + Desk::kPassword, 0, 13);
  if (e != 0) LogError("DSV: Saving settings", e);
  return e;
}
