/*
 * Builds the system profile form from two records and reads it back into them: the stored
 * SysProfile, and a SecondRecord for values that are kept elsewhere or shown beside it. One field
 * map per record serves both directions, so a row added to a map is both shown and read back.
 * ShowSysProfileForm builds and opens the form. WriteSysProfileForm edits a copy of the profile,
 * makes it the live one, applies the other settings and saves last, so a failed save leaves the
 * new settings in force in memory.
 */
#include "server/admin/sysprofform.h"

#include <cstring>

#include "server/admin/desksettings.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/login.h"
#include "server/gateway/homelink.h"
#include "server/log/srvlog.h"
#include "server/service/driveret.h"
#include "server/service/login.h"
#include "server/service/memforms.h"
#include "server/session/formfields.h"
#include "server/session/serverstate.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/access/rights.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/postoffice/volchoice.h"

namespace {

constexpr int16_t kText = static_cast<int16_t>(kWireText);
constexpr int16_t kShort = static_cast<int16_t>(kWireShort);
constexpr int16_t kLong = static_cast<int16_t>(kWireLong);
// Field 1225 in the map below is this same bit. The two must change together, or the write-back
// would guard a different option.
constexpr uint16_t kOptAdminOnly = 0x0200;  // option bit 9
constexpr int32_t kOptions = SysProfile::kOptions;

// The stored system profile's fields (kind 1 text, 2 16-bit, 3 32-bit, 4 a bit of a word).
constexpr FieldMapEntry kProfileFields[] = {
    {1200, 1, kText, SysProfile::kServerName, 23},
    {1201, 1, kText, SysProfile::kPostOfficeName, 23},
    {1203, 2, kShort, SysProfile::kMaintenanceHour, 0},
    {1204, 3, kLong, SysProfile::kLastMaintenance, 0},
    {1207, 2, kShort, SysProfile::kEmptyPasswords, 0},
    {1235, 4, kShort, kOptions, 7},
    {1227, 4, kShort, kOptions, 8},
    {1225, 4, kShort, kOptions, 9},
    {1222, 4, kShort, kOptions, 10},
    {1218, 4, kShort, kOptions, 12},
    {1216, 4, kShort, kOptions, 13},
    {1215, 4, kShort, kOptions, 14},
    {1205, 4, kShort, kOptions, 15},
    {1206, 2, kShort, SysProfile::kTerminalLogins, 0},
    {1208, 3, kLong, SysProfile::kMailboxExpiry, 0},
    {1221, 3, kLong, 1116, 0},
    {1209, 3, kLong, SysProfile::kTimeLimitDefault, 0},
    {1210, 2, kShort, SysProfile::kPrivLimitDefault, 0},
    {1211, 2, kShort, SysProfile::kTimeLimitSlack, 0},
    {1212, 3, kLong, SysProfile::kMinFreeSpace, 0},
    {1213, 2, kShort, SysProfile::kNotifyUsers, 0},
    {1214, 2, kShort, SysProfile::kNoResponseTimeout, 0},
    {1220, 2, kShort, 1112, 0},
    {1226, 2, kShort, 1122, 0},
    {1236, 1, kText, SysProfile::kSharedLoginName, 15},
    {1237, 2, kShort, 1170, 0},
    {1238, 2, kShort, 1172, 0},
    {1239, 2, kShort, 1174, 0},
    {1009, 1, kText, 98, 200},
    {0, 0, 0, 0, 0},
};
// The offset of field 1239 is repeated here by hand, so a field mapped beyond it needs this check
// moved along with it.
static_assert(1174 + 2 <= kSysProfileSize, "the last field lies inside the profile");

// The second record: what the form shows beside the stored profile. The default volume's
// choices are the list of volumes in full use (a count word and "name=number;" texts).
struct Second {
  // The blocks follow one another without a gap from kRunShorts on: two shorts take 30 to 33, four
  // longs 34 to 49, and the volume list starts at 50, for 450 bytes in all. The version's 10 bytes
  // are a length and up to 9 characters.
  enum : int16_t { kVersion = 0, kVolume = 10, kLogonsOff = 12, kRegular = 14, kRemote = 18, kServerId = 22,
                   kRetrieval = 26, kDispatch = 28, kRunShorts = 30, kRunLongs = 34, kVolumeList = 50,
                   kVolumeListField = 400, kSize = kVolumeList + kVolumeListField };
};
// Field 1224 has two rows: kind 2 carries the number of the chosen volume and kind 7 the list to
// choose from. Fields 1901 and 1902 are the two run-time shorts, 1903 to 1906 the four longs.
constexpr FieldMapEntry kSecondFields[] = {
    {1202, 1, kText, Second::kVersion, 9},      {1224, 2, kShort, Second::kVolume, 0},
    {1224, 7, static_cast<int16_t>(kWireCounted), Second::kVolumeList, 0},
    {1223, 2, kShort, Second::kLogonsOff, 0},   {1229, 3, kLong, Second::kRegular, 0},
    {1232, 3, kLong, Second::kRemote, 0},       {1217, 3, kLong, Second::kServerId, 0},
    {1075, 2, kShort, Second::kRetrieval, 0},   {1079, 2, kShort, Second::kDispatch, 0},
    {1901, 2, kShort, Second::kRunShorts, 0},   {1902, 2, kShort, Second::kRunShorts + 2, 0},
    {1903, 3, kLong, Second::kRunLongs, 0},     {1904, 3, kLong, Second::kRunLongs + 4, 0},
    {1905, 3, kLong, Second::kRunLongs + 8, 0}, {1906, 3, kLong, Second::kRunLongs + 12, 0},
    {0, 0, 0, 0, 0},
};

using SecondRecord = LeRecord<Second::kSize>;

// The values the second record carries from the running server (the counts and the server
// id are the profile's, filled by the builder).
void FillLiveValues(SecondRecord* second) {
  // Used in both directions: when the form is built these are the values shown, and when it is
  // written back they are the starting values that the form's fields are read over.
  second->SetU16(Second::kVolume, static_cast<uint16_t>(GetDefaultVolume(nullptr)));
  second->SetU16(Second::kLogonsOff, ServerLoginSettings().logonsDisabled ? 1 : 0);
  second->SetU16(Second::kRetrieval, static_cast<uint16_t>(gItemsPerStep));
  second->SetU16(Second::kDispatch, static_cast<uint16_t>(DispatchBudget()));
  const ServerRunSettings& run = ServerSettingsBlock();
  for (int i = 0; i < 2; ++i) second->SetU16(Second::kRunShorts + 2 * i, run.shorts[i]);
  // The cast keeps the bits, so a long of -1 travels as 0xFFFFFFFF and becomes -1 again when it is
  // written back.
  for (int i = 0; i < 4; ++i) second->SetU32(Second::kRunLongs + 4 * i, static_cast<uint32_t>(run.longs[i]));
}

// Null until the host sets it; the write-back then skips the priority step.
void (*gPriorityApplier)(uint16_t mode) = nullptr;

// CheckAdmin is not told which session to check, so the session is made current for the call. The
// previous one must be put back on every path, or later work would run under the wrong session.
bool IsAdministrator(Session* s) {
  int32_t e = 0;
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  const bool admin = CheckAdmin(&e) != 0;
  CurrentSession = saved;
  return admin;
}

}  // namespace

KLErr BuildSysProfileForm(Session* s, std::vector<uint8_t>* fields) {
  fields->clear();
  // The list is already empty here, so a refused caller is left with no old fields. A null session
  // skips the check.
  if (s != nullptr && !IsAdministrator(s)) return kSrvErrNotAdministrator;
  const SysProfile& profile = ServerSysProfile();
  SecondRecord second;
  static const unsigned char kVersion[] = "\x05" "5.802";
  // The first byte is the length of the five characters after it.
  second.SetPStr(Second::kVersion, 10, kVersion);
  FillLiveValues(&second);
  (void)ListVolumes(second.bytes() + Second::kVolumeList, Second::kVolumeListField, 0, kListFullUse);
  second.SetU32(Second::kRegular, profile.U32(SysProfile::kRegularUsers));
  second.SetU32(Second::kRemote, profile.U32(SysProfile::kRemoteUsers));
  // The server id field shows, and sets, the site id other servers know this one by.
  second.SetU32(Second::kServerId, PostOfficeSiteId(profile));
  // Both packing calls share `used`, so the second record's fields follow the first's. The work
  // buffer is then cut to what was filled.
  fields->assign(4096, 0);
  size_t used = 0;
  (void)PackFormFields(fields->data(), fields->size(), profile.bytes(), kSysProfileSize, kProfileFields, &used);
  (void)PackFormFields(fields->data(), fields->size(), second.bytes(), Second::kSize, kSecondFields, &used);
  fields->resize(used);
  return 0;
}

KLErr WriteSysProfileForm(OCB* form) {
  uint32_t length = 0;
  const uint8_t* bytes = MemFormBytes(form, &length);
  if (bytes == nullptr) return kSrvErrObjectDamaged;
  SysProfile& profile = ServerSysProfile();
  // Noted from the live profile before the form is read, so that the bit can be put back for a
  // session that may not change it.
  const uint16_t noted = profile.U16(kOptions) & kOptAdminOnly;
  // The form is read into a copy: if either record turns out damaged, the return below leaves the
  // live profile and the running settings untouched.
  SysProfile edited = profile;
  SecondRecord second;
  FillLiveValues(&second);
  if (ReadTaggedFields(bytes, length, edited.bytes(), kSysProfileSize, kProfileFields) != 0 ||
      ReadTaggedFields(bytes, length, second.bytes(), Second::kSize, kSecondFields) != 0)
    return kSrvErrObjectDamaged;
  // ShowSysProfileForm stores the session in the form for this check. A form without a session
  // counts as an administrator's.
  const bool admin = form->session == nullptr || IsAdministrator(static_cast<Session*>(form->session));
  if (!admin) {
    // With the bit set in the live profile and 0x0081 coming from the form, the result is 0x0081 |
    // 0x0200 = 0x0281. With the bit clear before, a form that sets it has it removed.
    edited.SetU16(kOptions, static_cast<uint16_t>((edited.U16(kOptions) & ~kOptAdminOnly) | noted));
  } else {
    // A new site id (0 clears it: the server id serves again).
    const uint32_t site = second.U32(Second::kServerId);
    // The comparison is with the id now in use, not with the stored field. A server that has no
    // site id of its own shows its server id, and handing that back unchanged stores nothing.
    if (site != PostOfficeSiteId(profile)) {
      edited.SetU32(SysProfile::kSiteId, site);
      // Asks for the id again instead of printing `site`, so that clearing it with 0 logs the id
      // that serves from now on.
      LogPrintf("Site ID set to %lu", PostOfficeSiteId(edited));
    }
    const uint16_t budget = second.U16(Second::kRetrieval);
    // A retrieval budget of 0 is ignored and the current one stays; the dispatch budget is handed
    // on as it comes.
    if (budget > 0) gItemsPerStep = budget;
    SetDispatchBudget(static_cast<int16_t>(second.U16(Second::kDispatch)));
  }
  // Exactly 270 is changed; 269 and 271 are stored as they are.
  if (edited.U16(SysProfile::kTimeLimitSlack) == 270) edited.SetU16(SysProfile::kTimeLimitSlack, 271);
  // From here on the changes are live. LoadServerIdentity follows the assignment, so that whatever
  // it takes from the shared profile is already new.
  profile = edited;
  LoadServerIdentity();
  const int16_t volume = static_cast<int16_t>(second.U16(Second::kVolume));
  // The second call, with false, is made only if the first, with true, returns 0. A refused volume
  // is not reported, and the rest of the form still takes effect.
  if (volume != GetDefaultVolume(nullptr) && SetDefaultVolume(volume, true) == 0) (void)SetDefaultVolume(volume, false);
  ServerLoginSettings().logonsDisabled = second.U16(Second::kLogonsOff) != 0;
  // The run-time settings block: a switched-off second long stays off, and the form cannot
  // switch it off.
  ServerRunSettings& run = ServerSettingsBlock();
  // Must be read before the loop below overwrites the longs. If the value was -1 it stays -1
  // whatever the form says; if it was 50 and the form sends -1, it becomes 0.
  const bool off = run.longs[1] == -1;
  for (int i = 0; i < 2; ++i) run.shorts[i] = second.U16(Second::kRunShorts + 2 * i);
  for (int i = 0; i < 4; ++i) run.longs[i] = static_cast<int32_t>(second.U32(Second::kRunLongs + 4 * i));
  if (off) run.longs[1] = -1;
  else if (run.longs[1] == -1) run.longs[1] = 0;
  if (gPriorityApplier != nullptr) gPriorityApplier(profile.U16(SysProfile::kPriorityMode));
  int16_t ref = 0;
  int32_t root = 0;
  // If the post office's root cannot be found, nothing is written and that code is logged and
  // returned.
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e == 0) e = SysProfileIO(ref, root, &profile, false);
  if (e != 0) LogError("Writing system profile", e);
  return e;
}

void SetPriorityModeApplier(void (*apply)(uint16_t mode)) { gPriorityApplier = apply; }

// The owner is sent elsewhere before the build, which would refuse a session that is not an
// administrator's. An administrator who is also the owner gets the system profile. A user id of 0
// is ruled out so that it cannot match an owner id of 0.
KLErr ShowSysProfileForm(Session* s) {
  // A desk server's owner sees the desk server's settings instead.
  if (s != nullptr && !IsAdministrator(s) && s->userId != 0 && s->userId == ServerOwnerCid()) return SendDeskSettingsForm(s);
  std::vector<uint8_t> fields;
  if (const KLErr e = BuildSysProfileForm(s, &fields); !e.ok()) return e;
  OCB* form = nullptr;
  const KLErr e = ShowMemForm(s, kSysProfileFormId, fields.data(), static_cast<uint32_t>(fields.size()), &form);
  if (e.ok() && form != nullptr) {
    // WriteSysProfileForm takes its administrator check from this field; left null, the form would
    // pass as an administrator's.
    form->session = s;
    int32_t status = 0;
    // The claim's status is dropped, so a failed claim does not change the result of opening the
    // form.
    ClaimWriter(form, &status);
  }
  return e;
}
