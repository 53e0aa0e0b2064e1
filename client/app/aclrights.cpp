// The rights table, the presets and the entry records of the permissions form.
#include <cstring>

#include "client/app/aclform.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"

namespace {

// The rights word of a 30-byte record (host order) and its kind word (as the server wrote it).
uint32_t RecordRights(const uint8_t* record) {
  // The rights are read in host order, unlike the kind word: the session has already converted
  // them in a received message, and PackAclEntry writes them the same way.
  KLByteReader r(record, AclEntryWire::kSize, kQVPHostOrder);
  return r.U32At(AclEntryWire::kRights);
}
uint16_t RecordKind(const uint8_t* record) {
  // Big-endian is fixed here, so the kind keeps the server's byte order on any host and must be
  // written back the same way.
  KLByteReader r(record, AclEntryWire::kSize, KLByteOrder::kBig);
  return r.U16At(AclEntryWire::kKind);
}

}  // namespace

const AclPreset kAclPresets[kAclPresetCount] = {
    {"Disallowed", static_cast<int32_t>(kRightsDisallowed)},
    {"Summary", static_cast<int32_t>(kRightsSummary)},
    {"Browser", static_cast<int32_t>(kRightsBrowser)},
    {"Reader", static_cast<int32_t>(kRightsReader)},
    {"Contributor", static_cast<int32_t>(kRightsContributor)},
    {"Approver", static_cast<int32_t>(kRightsApprover)},
    {"Moderator", static_cast<int32_t>(kRightsModerator)},
    {"Creator", static_cast<int32_t>(kRightsCreator)},
    {"Controller", static_cast<int32_t>(kRightsController)},
    {"Custom", kAclCustom},
};

int32_t AclPresetFor(uint32_t rights) {
  // The mask keeps bits 0 to 25, so a word that differs from a preset only in bits 26 to 31 still
  // shows that preset. The masked value is at least 0 and so cannot match the table's "Custom"
  // entry of -1; that answer comes from the return after the loop.
  const int32_t masked = static_cast<int32_t>(rights & kAclPresetMask);
  for (const AclPreset& p : kAclPresets)
    if (p.rights == masked) return p.rights;
  return kAclCustom;
}

const char* AclPresetLabel(int32_t preset) {
  for (const AclPreset& p : kAclPresets)
    if (p.rights == preset) return p.label;
  return "Custom";
}

std::string AclPresetChoices() {
  std::string list;
  for (const AclPreset& p : kAclPresets) {
    // The separator goes in front of every choice but the first, so the list neither starts nor
    // ends with one.
    if (!list.empty()) list += ';';
    list += p.label;
    list += '=';
    list += std::to_string(p.rights);
  }
  return list;
}

bool IsCalendarObjectClass(int32_t objectClass) { return objectClass == 63 || objectClass == 64; }

int32_t RightsCellCount(bool calendar) { return calendar ? kRightsCellsCalendar : kRightsCells; }

int32_t RightsCellBit(int32_t cell, bool calendar) {
  constexpr int32_t kCalendarBit = 21;
  constexpr int32_t kCalendarDeadCell = 13;
  // The bounds depend on the kind of bar: cell 17 is refused on a plain bar of 17 cells and passes
  // on a calendar's bar of 18, where the last line turns it into bit 21.
  if (cell < 0 || cell >= RightsCellCount(calendar)) return -1;
  if (calendar && cell == kCalendarDeadCell) return -1;
  return cell == kRightsCells ? kCalendarBit : cell;
}

int32_t ReadAclEntry(const uint8_t* message, int32_t length, int32_t row, int32_t rowCount, AclEntry* out) {
  *out = AclEntry{};
  // The smallest message that passes is 38 bytes: 8 before the entry and 30 for the entry itself.
  if (message == nullptr || length < kAclEntryInMessage + AclEntryWire::kSize) return kErrAclRowOutOfRange;
  // A row may replace one the table holds or add the next one, never leave a gap.
  if (row < 0 || row > rowCount || row >= kAclMaxRows) return kErrAclRowOutOfRange;
  const uint8_t* e = message + kAclEntryInMessage;
  // A length of 23 plus the length byte fills the 24-byte name field exactly; one more would run
  // into the rights at 26.
  if (e[AclEntryWire::kName] > AclEntryWire::kNameMax) return kErrAclRowOutOfRange;
  // The kind word stays as the server wrote it; the session converted the rights.
  out->kind = RecordKind(e);
  std::memcpy(out->name, e + AclEntryWire::kName, 1u + e[AclEntryWire::kName]);
  out->rights = RecordRights(e);
  return 0;
}

int32_t ReadAclGroupName(const uint8_t* message, int32_t length, unsigned char* name) {
  name[0] = 0;
  if (message == nullptr || length <= kAclGroupNameInMessage) return kErrAclRowOutOfRange;
  const uint8_t n = message[kAclGroupNameInMessage];
  // The length byte counts too: a name of 5 characters needs a message of at least 16 bytes. The
  // caller's buffer must take up to 256 bytes, since the length is not limited further.
  if (kAclGroupNameInMessage + 1 + n > length) return kErrAclRowOutOfRange;
  std::memcpy(name, message + kAclGroupNameInMessage, 1u + n);
  return 0;
}

void PackAclEntry(const AclEntry& entry, uint8_t* record) {
  // Clearing first leaves zeros behind a short name instead of whatever the buffer held.
  std::memset(record, 0, AclEntryWire::kSize);
  KLByteWriter kind(record, 2, KLByteOrder::kBig);
  (void)kind.U16(entry.kind);
  const uint8_t n = entry.name[0] > AclEntryWire::kNameMax ? AclEntryWire::kNameMax : entry.name[0];
  record[AclEntryWire::kName] = n;
  std::memcpy(record + AclEntryWire::kName + 1, entry.name + 1, n);
  KLByteWriter rights(record + AclEntryWire::kRights, 4, kQVPHostOrder);
  (void)rights.U32(entry.rights);
}

void UnpackAclEntry(const uint8_t* record, AclEntry* entry) {
  *entry = AclEntry{};
  entry->kind = RecordKind(record);
  // A length byte above 23 is cut rather than refused, because this function has no error to
  // return.
  const uint8_t n = record[AclEntryWire::kName] > AclEntryWire::kNameMax ? AclEntryWire::kNameMax
                                                                           : record[AclEntryWire::kName];
  entry->name[0] = n;
  std::memcpy(entry->name + 1, record + AclEntryWire::kName + 1, n);
  entry->rights = RecordRights(record);
}

void MakeAclRightsRequest(int16_t objectId, int32_t row, uint32_t rights, uint8_t* record) {
  // The whole record is cleared, so the caller must pass a buffer of kQVPRecordSize bytes.
  std::memset(record, 0, kQVPRecordSize);
  (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPUpdateRequest::kFieldId, static_cast<uint16_t>(kAclFieldEntry));
  (void)QVPSet16(record, QVPUpdateRequest::kIndex, static_cast<uint16_t>(row));
  (void)QVPSet32(record, QVPUpdateRequest::kEntryValue, rights);
}
