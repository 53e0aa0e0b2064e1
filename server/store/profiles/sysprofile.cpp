/*
 * Reads, writes, checks and repairs the post office's system profile, and looks after the
 * statistics record and the administrator's name. Writing sets the profile's checksum, while
 * reading leaves the test to SysProfileValid. That test belongs before CheckPostOfficeKind and
 * ApplyProfileDefaults, because both change fields without renewing the checksum. Both also turn
 * server id 1 into this server's own, so a caller that needs DrawFreshIdBase for such a post
 * office must note the id beforehand.
 */
#include "server/store/profiles/sysprofile.h"

#include <cstring>

#include "runtime/klcrc.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/format/srverrors.h"
#include "server/store/sessions/sessionrec.h"

namespace {

// A Pascal string: a length byte, then up to 15 characters.
unsigned char gAdminName[16] = {};

constexpr float kVersionLow = 1.0f;
constexpr float kVersionHigh = 100.0f;
constexpr int32_t kAdminNameString = 2702;
constexpr uint16_t kDefaultCodePage = 10000;
// What a profile without its own values gets at the start (each logged when it is given).
constexpr int16_t kDefaultNoResponseSeconds = 45;
constexpr int16_t kDefaultNotifyUsers = 50;

}  // namespace

void CountSessionStat(const SessionRec* session, int counter, uint32_t amount) {
  if (session == nullptr || counter < 0 || counter >= kStatsCounters) return;
  // A class number past the last known one is counted as network, which keeps the offset inside
  // the record.
  const SessionClass c = session->statsClass <= kStatsCLUI ? static_cast<SessionClass>(session->statsClass) : kStatsNetwork;
  const size_t at = SessionStatOffset(c, counter);
  StatsRecord& stats = ServerStats();
  // The counter stops at its maximum instead of wrapping: 0xFFFFFFFA plus 10 would come out as 4,
  // but 0xFFFFFFFA is above 0xFFFFFFFF - 10, so 0xFFFFFFFF is stored.
  const uint32_t was = stats.U32(at);
  stats.SetU32(at, was > 0xFFFFFFFFu - amount ? 0xFFFFFFFFu : was + amount);
}
// The session must not be null here: CountSessionStat lets a null one pass, but the number is read
// from it.
uint32_t TakeClientObjectNumber(SessionRec* session) {
  CountSessionStat(session, kStatOpens);
  return session->nextObjectNumber++;
}

void ResetServerSysProfile() {
  ServerSysProfile() = SysProfile{};
  ServerStats() = StatsRecord{};
}

uint16_t SysProfileChecksum(const SysProfile& record) {
  // Works on a copy with the checksum field zeroed, so the result does not depend on the checksum
  // already stored and the caller's record stays as it is.
  SysProfile copy = record;
  copy.SetU16(SysProfile::kChecksum, 0);
  return KLCrc16(copy.bytes(), static_cast<uint32_t>(SysProfile::kSize), 0);
}

bool SysProfileValid(const SysProfile& record) {
  const float v = record.version();
  // Written so that a NaN fails too.
  const bool versionOk = v >= kVersionLow && v < kVersionHigh;
  return SysProfileChecksum(record) == record.U16(SysProfile::kChecksum) &&
         record.U32(SysProfile::kMustBeZero) == 0 && versionOk;
}

KLErr SysProfileIO(int16_t volRef, int32_t dirId, SysProfile* record, bool read) {
  if (read) {
    // Reads into a copy so that a failed read cannot leave the caller's record half changed. After
    // a short read of 1000 bytes, those from 1000 on keep the caller's values.
    SysProfile in = *record;
    uint32_t got = 0;
    KL_TRY(ReadServerFile(volRef, dirId, kSysProfileFileName, in.bytes(), static_cast<uint32_t>(SysProfile::kSize),
                          &got));
    std::memcpy(record->bytes(), in.bytes(), got);
    return kNoErr;
  }
  record->SetU16(SysProfile::kChecksum, SysProfileChecksum(*record));
  return WriteServerFile(volRef, dirId, kSysProfileFileName, record->bytes(), static_cast<uint32_t>(SysProfile::kSize),
                         true);
}

KLErr SysProfileCreate(int16_t volRef, int32_t dirId, SysProfile* record) {
  record->SetU16(SysProfile::kChecksum, SysProfileChecksum(*record));
  // The false is what differs from the write in SysProfileIO: it lets the file be created.
  return WriteServerFile(volRef, dirId, kSysProfileFileName, record->bytes(), static_cast<uint32_t>(SysProfile::kSize),
                         false);
}

void NewSysProfile(SysProfile* record) {
  *record = SysProfile();
  record->SetU32(SysProfile::kVersion, kObjMagic);  // the float whose bits are the object magic, about 5.802
  record->SetU32(SysProfile::kMailboxExpiry, 14 * 86400);
  record->SetU16(SysProfile::kOptions, kSysOptDefault);
  record->SetU16(SysProfile::kMaintenanceHour, 3);
  record->SetU16(SysProfile::kWord336, 7);
  record->SetU32(SysProfile::kUidReserve2, 1);
  record->SetU32(SysProfile::kUidReserve, 1);
  record->SetI16(SysProfile::kPrivLimitDefault, 300);
  record->SetI16(SysProfile::kTimeLimitSlack, 30);
  record->SetU32(SysProfile::kMinFreeSpace, 100000);
  record->SetI16(SysProfile::kFormat, kPostOfficeFormat);
  record->SetU16(SysProfile::kFlags, kPOFlagVolTable);
  record->SetU32(SysProfile::kServerId, kServerIdThis);
  // Must stay last: a field set after this would make the checksum wrong.
  record->SetU16(SysProfile::kChecksum, SysProfileChecksum(*record));
}

PostOfficeRefusal CheckPostOfficeKind(SysProfile* p, int16_t* oldFormat) {
  constexpr int16_t kOldestFormat = 4;
  const uint32_t kind = p->U32(SysProfile::kServerId);
  const int16_t format = p->I16(SysProfile::kFormat);
  *oldFormat = format;
  // Tested before the lower limit, so kind 4 with format 3 is reported as too new and not as a bad
  // format. Each refusal returns before the record is changed.
  if (kind == 4 || kind == 5 || format > kPostOfficeFormat) {
    return {kStartupAlertTooNew, "Server not compatible with %s Post Office", 0};
  }
  if (format < kOldestFormat) return {kStartupAlertBadFormat, "Incompatible Post Office format", 0};
  if (kind != 1 && kind != kServerIdThis) return {kStartupAlertNotInstalled, "Not a valid Vedivera Post Office", kSrvErrSetupIncomplete};
  // A profile of kind 1 and format 6 leaves with *oldFormat 6, the reserved bytes cleared, format
  // 8 and kind 3.
  if (format < kPostOfficeFormat) {
    // The older formats' reserved bytes meant something else there: they start empty.
    for (size_t i = SysProfile::kReserved8; i < SysProfile::kAdminName; ++i) p->SetU8(i, 0);
    p->SetU16(SysProfile::kConverted, 1);
    p->SetI16(SysProfile::kFormat, kPostOfficeFormat);
  }
  p->SetU32(SysProfile::kServerId, kServerIdThis);
  return {};
}

void DrawFreshIdBase(SysProfile* p, uint32_t tickCount) {
  // A tick count of 5000 leaves 904, so the base is 9040000. The largest, 1023 x 10000, fits
  // easily in 32 bits; a multiple of 1024 gives 0 and the mark stays.
  const uint32_t base = (tickCount % 1024u) * 10000u;
  if (base > p->U32(SysProfile::kUidReserve)) p->SetU32(SysProfile::kUidReserve, base);
}

bool ApplyProfileDefaults(SysProfile* p) {
  // Checked before anything is set, so a refused profile is unchanged.
  const uint32_t id = p->U32(SysProfile::kServerId);
  if (id != 1 && id != kServerIdThis) return false;
  p->SetU32(SysProfile::kServerId, kServerIdThis);
  if (p->U32(SysProfile::kDirectoryClientId) == 0) {
    p->SetU16(SysProfile::kOptions, p->U16(SysProfile::kOptions) | kSysOptNoDirectoryEntry);
  }
  // Set whatever the profile holds, unlike the values below that are replaced only when they are
  // zero or out of range.
  p->SetI16(SysProfile::kNetSessions, 2);
  if (p->I16(SysProfile::kTimeLimitSlack) == 270) p->SetI16(SysProfile::kTimeLimitSlack, 30);
  // The comparison is signed, so a negative timeout is replaced as well.
  if (p->I16(SysProfile::kNoResponseTimeout) < 15) {
    p->SetI16(SysProfile::kNoResponseTimeout, kDefaultNoResponseSeconds);
    LogPrintf("Server: No response timeout set to %d seconds", static_cast<int32_t>(kDefaultNoResponseSeconds));
  }
  if (p->I16(SysProfile::kNotifyUsers) == 0) {
    p->SetI16(SysProfile::kNotifyUsers, kDefaultNotifyUsers);
    LogPrintf("Server: Network notification for %d users", static_cast<int32_t>(kDefaultNotifyUsers));
  }
  if (p->U32(SysProfile::kStartLimit) == 0) p->SetU32(SysProfile::kStartLimit, 30000);
  // Takes over the mailbox expiry, so it stays 0 when that is 0 too.
  if (p->U32(SysProfile::kConfExpiry) == 0) p->SetU32(SysProfile::kConfExpiry, p->U32(SysProfile::kMailboxExpiry));
  p->SetU16(SysProfile::kDebugWord, p->U16(SysProfile::kDebugWord) | 0x8000);
  if (p->U16(SysProfile::kServerCodePage) == 0) p->SetU16(SysProfile::kServerCodePage, kDefaultCodePage);
  if (p->U16(SysProfile::kItemCodePage) == 0) p->SetU16(SysProfile::kItemCodePage, kDefaultCodePage);
  if (p->U8(SysProfile::kAdminName) == 0) {
    // Room for the longest Pascal string, a length byte and 255 characters; SetPStr is given the
    // field's size for the copy.
    unsigned char name[256];
    LoadResString(name, kAdminNameString);
    p->SetPStr(SysProfile::kAdminName, SysProfile::kAdminNameField, name);
  }
  return true;
}

KLErr StatsFileIO(int16_t volRef, int32_t dirId, StatsRecord* record, bool read) {
  if (read) {
    *record = StatsRecord();
    // Set in the caller's record before the read, so these values stand when the read fails. A
    // file that covers these fields replaces them with its own.
    record->SetU32(StatsRecord::kStarted, KLTaskGetDateTime(nullptr));
    record->SetU16(StatsRecord::kVersion, 1);
    StatsRecord in = *record;
    uint32_t got = 0;
    KL_TRY(ReadServerFile(volRef, dirId, kStatsFileName, in.bytes(), static_cast<uint32_t>(StatsRecord::kSize), &got));
    std::memcpy(record->bytes(), in.bytes(), got);
    return kNoErr;
  }
  return WriteServerFile(volRef, dirId, kStatsFileName, record->bytes(), static_cast<uint32_t>(StatsRecord::kSize),
                         false);
}

void ResetAdminName() { std::memset(gAdminName, 0, sizeof gAdminName); }

void SetAdminName(const unsigned char* name) {
  // A name of 20 characters is cut to 15, and null counts as empty. With length 0 the copy is
  // skipped, so a null pointer is not used.
  const size_t n = name == nullptr ? 0 : (name[0] > 15 ? 15 : name[0]);
  gAdminName[0] = static_cast<unsigned char>(n);
  if (n != 0) std::memcpy(gAdminName + 1, name + 1, n);
}

// Points at the one static buffer, so a later SetAdminName or ResetAdminName changes what an
// earlier caller sees.
const unsigned char* AdminName() { return gAdminName; }
