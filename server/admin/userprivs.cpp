/*
 * Turns the privilege fields of a user form into profile and display data and reacts to edits made
 * in the form. A constant table pairs each privilege bit with two field ids, and the field maps
 * built from it at compile time drive the packing. A field change enters through the installed
 * hook, is sorted by field id and ends in SpitPrivs, which reads the form into local records,
 * completes them from the stored entry, then sends the computed privileges or validates the entry.
 * Nothing here saves the edited entry.
 */
#include "server/admin/userprivs.h"

#include <cstring>
#include <vector>

#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/log/srvlog.h"
#include "server/service/memforms.h"
#include "server/service/objupdate.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"

namespace {

constexpr int16_t kShort = static_cast<int16_t>(kWireShort);
constexpr int16_t kLong = static_cast<int16_t>(kWireLong);
constexpr size_t kDisplayRoom = 512;  // the effective display goes out as one part
constexpr int32_t kCheckUserId = 2, kCheckName = 1, kCheckAliases = 8;

// Each privilege bit with its field on the user form and in the effective display. Bits 24 to
// 27 have neither.
struct PrivilegeField {
  int bit;
  int16_t own;
  int16_t effective;
};
constexpr PrivilegeField kPrivilegeFields[] = {
    {0, 1216, 1316},  {1, 1215, 1315},  {2, 1212, 1312},  {3, 1211, 1311},  {4, 1210, 1310},
    {5, 1214, 1314},  {6, 1233, 1330},  {7, 1225, 1325},  {8, 1238, 1338},  {9, 1237, 1337},
    {10, 1234, 1334}, {11, 1232, 1332}, {12, 1231, 1331}, {13, 1228, 1328}, {14, 1229, 1329},
    {15, 1213, 1313}, {16, 1246, 1346}, {17, 1241, 1341}, {18, 1245, 1345}, {19, 1244, 1344},
    {20, 1243, 1343}, {21, 1240, 1340}, {22, 1242, 1342}, {23, 1239, 1339}, {28, 1261, 1361},
    {29, 1260, 1360}, {30, 1254, 1354}, {31, 1251, 1351},
};
// 28 rows: bits 0 to 23 and 28 to 31. Both maps take their size from this count, so a new row
// needs no other change here.
constexpr size_t kPrivilegeCount = sizeof kPrivilegeFields / sizeof kPrivilegeFields[0];

constexpr int16_t kOwn = static_cast<int16_t>(UserProfile::kPrivileges);
// A tri-state reads the allow word's half and the deny word's, 18 bytes further.
constexpr int16_t kAllowToDeny = static_cast<int16_t>(UserPrivileges::kDeny - UserPrivileges::kAllow);

// Each array has one element more than MakeMaps fills. It stays zero and ends the map, as the zero
// row of kFlagDisplays does, because PackFormFields is given no count.
struct Maps {
  FieldMapEntry own[kPrivilegeCount + 1]{};
  FieldMapEntry effective[kPrivilegeCount + 5]{};
};

constexpr Maps MakeMaps() {
  Maps m{};
  for (size_t i = 0; i < kPrivilegeCount; ++i) {
    const PrivilegeField& f = kPrivilegeFields[i];
    // The own map addresses a 16-bit half of the privilege word, so bits 16 and up start 2 bytes
    // further. Bit 28 becomes bit 12 of the half at offset 2, with the distance to the deny word
    // in the high byte of the last value.
    const int16_t half = static_cast<int16_t>(f.bit < 16 ? 0 : 2);
    m.own[i] = FieldMapEntry{f.own, 9, kShort, static_cast<int16_t>(kOwn + UserPrivileges::kAllow + half),
                             static_cast<int16_t>((f.bit % 16) | (kAllowToDeny << 8))};
    // Unlike the own map, this entry keeps the offset of the whole word and the full bit number,
    // so bit 28 stays 28.
    m.effective[i] = FieldMapEntry{f.effective, 6, kShort, static_cast<int16_t>(UserPrivileges::kAllow),
                                   static_cast<int16_t>(f.bit)};
  }
  m.effective[kPrivilegeCount] = {1320, 3, kLong, static_cast<int16_t>(UserPrivileges::kDailyTime), 0};
  m.effective[kPrivilegeCount + 1] = {1357, 3, kLong, static_cast<int16_t>(UserPrivileges::kDiskQuota), 0};
  m.effective[kPrivilegeCount + 2] = {1322, 3, kLong, static_cast<int16_t>(UserPrivileges::kIdleTimeout), 0};
  m.effective[kPrivilegeCount + 3] = {1319, 3, kLong, static_cast<int16_t>(UserPrivileges::kSearchLimit), 0};
  return m;
}
constexpr Maps kMaps = MakeMaps();

// The flag displays, over the directory record: unlisted (bit 8) and hidden (bit 11).
constexpr FieldMapEntry kFlagDisplays[] = {
    {1327, 4, kShort, static_cast<int16_t>(CR::kFlags), 8},
    {1350, 4, kShort, static_cast<int16_t>(CR::kFlags), 11},
    {0, 0, 0, 0, 0},
};

// Matches the own column only: 1216 is a switch, while its effective counterpart 1316 is not.
bool IsOwnSwitch(uint16_t fieldId) {
  for (const PrivilegeField& f : kPrivilegeFields)
    if (f.own == fieldId) return true;
  return false;
}

// The own limits of the user form (32-bit fields of its profile part).
bool IsOwnLimit(uint16_t fieldId) { return fieldId == 1220 || fieldId == 1257 || fieldId == 1222 || fieldId == 1219; }

// The extra text (field 1252, 200 characters), length-prefixed; empty when absent.
void FormExtraText(const OCB* form, uint8_t* text) {
  char value[kCRExtraTextMax + 1] = {};
  text[0] = 0;
  if (GetMemFormText(form, 1252, value, sizeof value) != 0) return;
  const size_t n = std::strlen(value);
  text[0] = static_cast<uint8_t>(n);
  std::memcpy(text + 1, value, n);
}

}  // namespace

const FieldMapEntry* UserPrivilegeFieldMap() { return kMaps.own; }

bool HasUserPrivilegeFields(const uint8_t* fields, size_t size) {
  size_t at = 0;
  while (at < size) {
    uint16_t id = 0;
    uint32_t extra = 0, length = 0;
    const uint8_t* value = nullptr;
    size_t next = 0;
    // A field that cannot be parsed ends the scan with false, so a damaged form counts as having
    // no switches unless one was found earlier.
    if (NextFormField(fields, size, at, &id, &extra, &value, &length, &next) != 0) return false;
    if (IsOwnSwitch(id)) return true;
    at = next;
  }
  return false;
}

void PackEffectivePrivileges(const CR& record, const UserProfile* profile, uint8_t* buffer, size_t capacity,
                             size_t* used) {
  const uint16_t flags = record.flags();
  UserPrivileges effective;
  // The profile may be null, as SpitPrivs passes it for entries without a mailbox. Both packing
  // calls below advance the same `used`, which puts the flag fields right after the privileges and
  // limits.
  GetUserPrivs(&effective, profile, record, 0, AdminLevelOf(record.userId(), &flags) != 0,
               IsPublicName(record.userId()) != 0, nullptr, nullptr);
  (void)PackFormFields(buffer, capacity, effective.bytes(), kUserPrivilegesSize, kMaps.effective, used);
  (void)PackFormFields(buffer, capacity, record.bytes(), kCRSize, kFlagDisplays, used);
}

KLErr SpitPrivs(OCB* form, bool send, int32_t checks) {
  auto* s = static_cast<Session*>(form->session != nullptr ? form->session : CurrentSession);
  if (s == nullptr) return 0;
  CR edited;
  UserProfile values;
  int32_t e = ReadUserCfgForm(form, &edited, &values, nullptr).code();
  // Neither the display nor the checks need the passwords, so they are wiped from the local copy
  // even when the read failed.
  std::memset(values.bytes() + UserProfile::kPassword, 0, kPasswordField);
  std::memset(values.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
  // The form carries no group list: the groups, name type and home are the stored entry's.
  CR stored;
  int32_t count = 0;
  // An entry with cid 0 is not looked up. A failed lookup is not an error either: the record then
  // goes on with what the form gave.
  if (e == 0 && edited.cid() != 0 && ODFindByCID(edited.cid(), &count, &stored) == 0 && count > 0) {
    std::memcpy(edited.pgList(), stored.pgList(), kCRPGListField);
    // The form's name type wins; the stored one only fills a zero.
    if (edited.nameType() == 0) edited.setNameType(stored.nameType());
    edited.setVolume(stored.volume());
    edited.setDirId(stored.dirId());
  }
  if (e == 0 && send) {
    std::vector<uint8_t> display(kDisplayRoom, 0);
    size_t used = 0;
    PackEffectivePrivileges(edited, IsMailboxNameType(edited.nameType()) ? &values : nullptr, display.data(),
                            display.size(), &used);
    e = SendFormData(s, static_cast<int16_t>(form->ref), display.data(), static_cast<uint32_t>(used)).code();
  }
  // Skipped when the read or the send failed, so ValidateCR only sees a record that was read
  // completely.
  if (e == 0 && checks != 0) {
    uint8_t text[kCRExtraTextMax + 1] = {};
    FormExtraText(form, text);
    // The aliases are normalized before they go into the record, and the names tidied after, so
    // that ValidateCR judges the cleaned values and not the raw typing.
    ODNormalizeAliases(text, true);
    uint8_t fixed[16] = {};
    SetCRExtra(edited, fixed, text);
    TidyCRNames(&edited);
    e = ValidateCR(edited, checks).code();
    if (e != 0) return e;  // a refusal is the answer, not a fault
  }
  if (e != 0) LogError("SpitPrivs", e);
  return e;
}

// Identity fields run one check each and send nothing; fields that affect privileges send the
// display and check nothing. A change of 1201 validates with checks 2, a change of 1222 reaches
// the limit test below and sends.
KLErr DoUserFormFieldChange(OCB* form, uint16_t fieldId) {
  switch (fieldId) {
    case 1201: return SpitPrivs(form, false, kCheckUserId);
    case 1204: return SpitPrivs(form, false, kCheckName);
    case 1252: return SpitPrivs(form, false, kCheckAliases);
    case 1227: case 1250: return SpitPrivs(form, true, 0);
    default: break;
  }
  if (IsOwnSwitch(fieldId) || IsOwnLimit(fieldId)) return SpitPrivs(form, true, 0);
  return 0;
}

namespace {
// Drops the changed value and its length, since SpitPrivs reads the whole form again.
KLErr FieldChanged(OCB* block, uint16_t fieldId, const uint8_t*, uint32_t) {
  return DoUserFormFieldChange(block, fieldId);
}
}  // namespace

void InstallUserFormFieldHook() { SetUserFormFieldHook(&FieldChanged); }
