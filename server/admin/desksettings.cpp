/*
 * Moves the desk server's settings between the owner's form and the places that keep them: the
 * home gateway's document, the system profile and the routing switches. One record layout serves
 * both directions, with one field map for the form and another for the gateway document. Sending
 * fills the record from the installed gateway and the live profile, packs it into a memory form
 * and ties that form to the session. Saving checks the same session again, unpacks the form,
 * writes the system values first and only then updates the gateway document.
 */
#include "server/admin/desksettings.h"

#include <cstring>
#include <string>
#include <string_view>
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
#include "server/store/format/objformat.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr uint32_t kSettingsFormFlags = 0x15660 | 0x20000;
constexpr uint32_t kMailboxExpiryAt = SysProfile::kMailboxExpiry, kSecondExpiryAt = 1116,
                   kKeptValueAt = SysProfile::kMinFreeSpace;

// The form's values in one little-endian record; the same offsets serve the form (its field
// ids) and the home gateway's document (the gateway's field ids).
struct Desk {
  // Texts take their maximum plus a length byte: kPassword (12) fills 548 to 560, so kUserId
  // starts at 561, and its 16 bytes end before kUnresolved at 577. The fields follow each other
  // without padding, so some numbers lie at odd offsets and are reached through the record's
  // accessors.
  enum : int16_t {
    kDocument = 0, kRetryDocument = 256, kSendAtOnce = 512, kAtStart = 514, kBeforeStop = 516, kThreshold = 518,
    kUnit = 520, kCount = 522, kSyncFolders = 526, kKeepRemote = 528, kScanMailbox = 530, kScanCalendar = 532,
    kScanOffline = 534, kExpiry1 = 536, kExpiry2 = 540, kKept = 544, kPassword = 548, kUserId = 561,
    kUnresolved = 577, kBound = 579, kSizeLimit = 581, kStatus = 585, kRetryLimit = 587, kRetryInterval = 589,
    kSize = 593,
  };
};

// kRetryLimit and kRetryInterval have no form field; SaveDeskSettings works them out before the
// gateway map is used.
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
// Index of field 1103 in kGatewayMap, counted from 0, directly before the closing zero entry. It
// must change when an entry is added to or removed from the map.
constexpr size_t kGatewayPasswordEntry = 17;

// The form's record, little-endian as the field maps read and write it.
class DeskRecord : public LeRecord<Desk::kSize> {
 public:
  // Stores a length-prefixed text cut to maximum characters in a field of maximum + 1 bytes. The
  // local buffer allows a maximum of 255.
  void Text(size_t at, const std::string& text, size_t maximum) {
    unsigned char p[256] = {};
    KLPStrSet(p, std::string_view(text).substr(0, maximum));
    SetPStr(at, maximum + 1, p);
  }
};

// The test for 0 matters: without an owner ServerOwnerCid() is 0, and a registration session,
// whose user id is also 0, would otherwise pass as the owner.
bool IsOwner(const Session* s) { return s != nullptr && s->userId != 0 && s->userId == ServerOwnerCid(); }

}  // namespace

KLErr SendDeskSettingsForm(Session* s) {
  if (!IsOwner(s)) return kSrvErrAccessDenied;
  const int32_t slot = FindDocGateway();
  // A negative slot means that there is no home gateway, and it must not be used as an index.
  const GatewayRec* home = slot >= 0 ? GatewayAt(slot) : nullptr;
  if (home == nullptr) return kSrvErrNotFound;
  const GatewayConfig& c = home->config;
  const SysProfile& profile = ServerSysProfile();
  DeskRecord r;
  r.Text(Desk::kDocument, c.firstDocument, 255);
  r.Text(Desk::kRetryDocument, c.retryDocument, 255);
  // The form shows the threshold twice: as this switch, on only for exactly 1, and as the number
  // itself. SaveDeskSettings joins the two again.
  r.SetI16(Desk::kSendAtOnce, c.queuedThreshold == 1 ? 1 : 0);
  r.SetI16(Desk::kAtStart, c.connectAtStart);
  r.SetI16(Desk::kBeforeStop, c.connectBeforeStop);
  r.SetI16(Desk::kThreshold, c.queuedThreshold);
  r.SetI16(Desk::kUnit, c.periodicUnit);
  r.SetU32(Desk::kCount, static_cast<uint32_t>(c.periodicCount));
  r.SetI16(Desk::kSyncFolders, c.syncFolders);
  // Reduces the option bit to 0 or 1, the form in which the field is kept.
  r.SetI16(Desk::kKeepRemote, (c.options & kGWOptKeepRemote) != 0 ? 1 : 0);
  r.SetI16(Desk::kScanMailbox, c.scanMailbox);
  r.SetI16(Desk::kScanCalendar, c.scanCalendar);
  r.SetI16(Desk::kScanOffline, c.scanOffline);
  r.SetU32(Desk::kExpiry1, profile.U32(kMailboxExpiryAt));
  r.SetU32(Desk::kExpiry2, profile.U32(kSecondExpiryAt));
  r.SetU32(Desk::kKept, profile.U32(kKeptValueAt));
  r.Text(Desk::kUserId, c.userId, 15);  // the password stays blank
  r.SetI16(Desk::kUnresolved, RouteUnresolvedHome() ? 1 : 0);
  r.SetI16(Desk::kBound, RouteBoundThroughHome() ? 1 : 0);
  r.SetU32(Desk::kSizeLimit, static_cast<uint32_t>(c.sizeLimit));
  r.SetI16(Desk::kStatus, c.statusWindow);
  std::vector<uint8_t> fields(4096, 0);
  size_t used = 0;
  (void)PackFormFields(fields.data(), fields.size(), r.bytes(), Desk::kSize, kFormMap, &used);
  OCB* form = nullptr;
  int32_t e = OpenMemFormWithBytes(kDeskSettingsForm, fields.data(), static_cast<uint32_t>(used), &form).code();
  if (e != 0) return e;
  form->rights = kSettingsFormFlags;
  e = SendMemFormOpen(s, form).code();
  // The form may or may not have reached the open list when the send failed; the close mode has to
  // match.
  if (e != 0) {
    (void)ObjClose(form, form->onList == kOCBOnOpenList ? kCloseFromOpenList : kCloseFromNoList);
    return e;
  }
  // SaveDeskSettings takes the session from here for its owner check, so a form without it would
  // be refused on closing.
  form->session = s;
  int32_t status = 0;
  ClaimWriter(form, &status);
  return 0;
}

KLErr SaveDeskSettings(OCB* form) {
  // Checked again on closing, because the owner or the session's user may have changed since the
  // form was sent.
  if (!IsOwner(static_cast<const Session*>(form->session))) return kSrvErrAccessDenied;
  uint32_t length = 0;
  const uint8_t* bytes = MemFormBytes(form, &length);
  if (bytes == nullptr) return kSrvErrObjectDamaged;
  DeskRecord r;
  if (ReadTaggedFields(bytes, length, r.bytes(), Desk::kSize, kFormMap) != 0) return kSrvErrObjectDamaged;
  // The system values and the routing switches.
  SysProfile& profile = ServerSysProfile();
  // The profile is a reference to the server's own record, so the new values are in force in
  // memory before SysProfileIO writes them.
  profile.SetU32(kMailboxExpiryAt, r.U32(Desk::kExpiry1));
  profile.SetU32(kSecondExpiryAt, r.U32(Desk::kExpiry2));
  profile.SetU32(kKeptValueAt, r.U32(Desk::kKept));
  SetHomeRouting(r.I16(Desk::kUnresolved) != 0, r.I16(Desk::kBound) != 0);
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  // If the root lookup or this write fails, e stays set and the gateway document is left alone.
  if (e == 0) e = SysProfileIO(ref, root, &profile, false);
  if (e != 0) LogError("Writing system profile", e);
  // The home gateway's values.
  if (r.I16(Desk::kThreshold) < 2) r.SetI16(Desk::kThreshold, r.I16(Desk::kSendAtOnce) != 0 ? 1 : 0);
  // Looks at the length byte of the retry document's name: any name allows one retry, an empty one
  // none.
  r.SetI16(Desk::kRetryLimit, r.bytes()[Desk::kRetryDocument] != 0 ? 1 : 0);
  r.SetU32(Desk::kRetryInterval, 0);
  (void)NotifyAllSessions(0, nullptr, nullptr);
  ItemRec item;
  // Supplies the item of the gateway document that SaveGatewayFields writes to below.
  if (e == 0) e = UpdateHomeGateway(0, nullptr, &item).code();
  if (e == 0) {
    // A copy, because the shared table is constant and the password entry may have to go for this
    // one save.
    FieldMapEntry map[sizeof kGatewayMap / sizeof kGatewayMap[0]];
    std::memcpy(map, kGatewayMap, sizeof map);
    // The zero entry ends the map one field early, so field 1103 is not written and the stored
    // password stays. This works only while the password is the last real entry.
    if (r.bytes()[Desk::kPassword] == 0) map[kGatewayPasswordEntry] = FieldMapEntry{0, 0, 0, 0, 0};
    e = SaveGatewayFields(item, r.bytes(), Desk::kSize, map).code();
  }
  // Clears the length byte and all 12 characters, on the error path as well.
  std::memset(r.bytes() + Desk::kPassword, 0, 13);
  if (e != 0) LogError("DSV: Saving settings", e);
  return e;
}
