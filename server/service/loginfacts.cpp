/*
 * Turns the user's directory record and the session's privileges into the form a client gets at
 * login, and takes back the settings a client changes. Outbound, the facts are laid out in a fixed
 * record, packed into tagged fields through one field map and sent as a single data block marked
 * last. Inbound, an update record is first matched by object and field number, then a second map
 * places its value in the session's client settings.
 */
#include "server/service/loginfacts.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "server/directory/crrecord.h"
#include "server/service/objupdate.h"
#include "server/service/retrieval.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"

namespace {

constexpr uint8_t kGatewayMailbox = 4;
constexpr int32_t kGatewayFactsVersion = 3400;
constexpr size_t kPrivilegeWordAt = 18;
constexpr uint16_t kFirstSetting = 10000, kLastSetting = 10009;
constexpr int32_t kSettingValueAt = 10;

// The record the facts are packed from.
enum : int16_t { kFirst = 0, kInitials = 24, kLast = 28, kState = 52, kPrivilege = 256, kFactsSize = 260 };

// The last number of a text entry is one less than its room in the record, as the length byte
// takes one: 24 bytes from 0 hold 23 characters.
const FieldMapEntry kFactsMap[] = {
    {7001, 1, kWireText, kFirst, 23},  {7002, 1, kWireText, kInitials, 3}, {7003, 1, kWireText, kLast, 23},
    {7004, 1, kWireText, kState, 200}, {7005, 3, kWireLong, kPrivilege, 4}, {0, 0, 0, 0, 0},
};

const FieldMapEntry kSettingsMap[] = {
    {10000, 2, kWireLong, 0, 2},  {10001, 2, kWireLong, 2, 2},  {10002, 2, kWireLong, 4, 2},
    {10003, 2, kWireLong, 6, 2},  {10004, 2, kWireLong, 8, 2},  {10005, 2, kWireLong, 10, 2},
    {10006, 2, kWireLong, 12, 2}, {10007, 2, kWireLong, 14, 2}, {10008, 2, kWireLong, 16, 2},
    {10009, 2, kWireLong, 18, 2}, {0, 0, 0, 0, 0},
};

// Cuts text that does not fit: with a field of 24, a length of 30 is stored as 23. Bytes after the
// text are left alone, so the record must start zeroed.
void CopyText(uint8_t* record, int16_t at, const uint8_t* text, size_t field) {
  const size_t n = text[0] < field ? text[0] : field - 1;
  record[at] = static_cast<uint8_t>(n);
  std::memcpy(record + at + 1, text + 1, n);
}

}  // namespace

KLErr SendLoginFacts(Session* s) {
  if (s->mailboxKind == kGatewayMailbox && s->clientVersion < kGatewayFactsVersion) return 0;
  CR user;
  (void)user.FromBytes(s->user, sizeof s->user);
  uint8_t record[kFactsSize] = {};
  CopyText(record, kFirst, user.firstName(), 24);
  CopyText(record, kInitials, user.initials(), 4);
  CopyText(record, kLast, user.lastName(), 24);
  unsigned char offline[256] = {};
  LoadResString(offline, kOfflineString);
  // Without the resource string the English word is used; the 8 bytes are the length byte and
  // seven characters.
  if (offline[0] == 0) std::memcpy(offline, "\x07Offline", 8);
  CopyText(record, kState, offline, 201);
  std::memcpy(record + kPrivilege, s->effectivePrivileges + kPrivilegeWordAt, 4);
  uint8_t fields[kLoginFactsMax] = {};
  size_t count = 0;
  (void)PackFormFields(fields, sizeof fields, record, sizeof record, kFactsMap, &count);
  return SendObjData(s, kUserInfoObject, kDataForm, 0, fields, static_cast<uint32_t>(count), true);
}

bool IsClientSettingsUpdate(const uint8_t* record, int32_t length) {
  // The object and field numbers lie within the first 10 bytes, so this check must come before
  // they are read.
  if (record == nullptr || length < kSettingValueAt) return false;
  const uint16_t field = QVPRec16(record, 2);
  return QVPRec16(record, 0) == kUserInfoObject && field >= kFirstSetting && field <= kLastSetting;
}

KLErr StoreClientSettings(Session* s, const uint8_t* record, int32_t length) {
  if (!IsClientSettingsUpdate(record, length)) return kSrvErrNotImplemented;
  const uint16_t field = QVPRec16(record, 2);
  // The typed value's size comes from its wire type (+8 is the field's sub-index).
  uint32_t n = 0;
  // The size must be known before the value is read; an error here returns with the settings
  // untouched.
  const int32_t e = UpdateFieldValue(record, length, &n);
  if (e != 0) return e;
  // FTI reports success as 1, not 0. Field 10003, for instance, lands in bytes 6 and 7.
  return FTI(s->clientSettings, sizeof s->clientSettings, kSettingsMap, record + kSettingValueAt, n, field) == 1
             ? 0
             : kSrvErrNotImplemented;
}
