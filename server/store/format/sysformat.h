// The post office's own records beside its objects, as they lie on disk (little-endian):
//
//   "ConfMap"  the system profile: one SysProfile record (1194 bytes)
//   "Stats"    the statistics record (268 bytes)
//   "VTMap"    the volume table: a signed 16-bit count c, then the first 40 bytes of
//              entries 1 to c (VolEntry), free entries stored with an empty name; the file
//              ends after the last entry
//
// All three lie in the post office's root folder and are rewritten whole (through a
// temporary file that replaces the old one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/store/format/objformat.h"

// ---- System profile ----

inline constexpr size_t kSysProfileSize = 1194;

class SysProfile : public LeRecord<kSysProfileSize> {
 public:
  enum : size_t {
    kVersion = 0,             // 32-bit float, valid from 1.0 up to (not including) 100.0
    kMailboxExpiry = 4,       // seconds
    kReserved8 = 8,           // 16 bytes, zeroed by the format-8 conversion; the desk server's:
    kOwnerCid = 8,            //   the server owner's client id (0: not registered)
    kRouteUnresolvedHome = 12,  //   16-bit: names that do not resolve here go to the home server
    kRouteBoundThroughHome = 14,  // 16-bit: names bound for a gateway go through the home server
    kReserved24 = 24,         // 58 bytes, the same
    kAdminName = 82,          // length-prefixed, at most 15 characters
    kSharedLoginName = 300,   // length-prefixed, at most 15 characters
    kFormSwitch1 = 316,
    kFormSwitch2 = 318,
    kDirectoryClientId = 320,
    kEmptyPasswords = 328,
    kOptions = 330,
    kTerminalLogins = 332,
    kMaintenanceHour = 334,
    kWord336 = 336,
    kUidReserve2 = 338,
    kLastMaintenance = 342,
    kUidReserve = 346,
    kRunning = 350,
    kNetSessions = 992,
    kPrivLimitDefault = 994,
    kTimeLimitSlack = 996,
    kMinFreeSpace = 998,      // bytes
    kPostOfficeName = 1002,   // length-prefixed, at most 23 characters
    kServerName = 1026,       // length-prefixed, at most 23 characters
    kNoResponseTimeout = 1050,
    kRemoteUsers = 1052,
    kRegularUsers = 1056,
    kSiteId = 1060,           // u32 in the reserved 1060-1067: the site id other servers know this
                              //   post office by; 0 (every post office made before it): unset
    kMustBeZero = 1068,
    kChecksum = 1072,
    kTerminalLogins2 = 1074,
    kServerId = 1078,
    kTimeLimitDefault = 1082,
    kNotifyUsers = 1086,
    kFormat = 1096,
    kFlags = 1100,
    kStartLimit = 1102,
    kUserDataVolume = 1106,
    kOtherEntries = 1108,
    kUserExpiryDays = 1112,
    kUserBucket = 1114,
    kConfExpiry = 1116,
    kFirstNetSession = 1120,
    kPriorityMode = 1122,
    kDebugWord = 1124,
    kConsoleFont = 1126,      // length-prefixed, at most 31 characters
    kConsoleFontSize = 1158,
    kConverted = 1168,
    kServerCodePage = 1172,
    kItemCodePage = 1174,
    kNextSiteSync = 1178,
  };
  static constexpr size_t kAdminNameField = 16;
  static constexpr size_t kPostOfficeNameField = 24;
  static constexpr size_t kServerNameField = 24;
  static constexpr size_t kConsoleFontField = 32;

  float version() const {
    const uint32_t bits = U32(kVersion);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  void SetVersion(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    SetU32(kVersion, bits);
  }
  uint16_t flags() const { return U16(kFlags); }
};

// Server option bits (word 330).
inline constexpr uint16_t kSysOptSharedLogin = 0x0080;
inline constexpr uint16_t kSysOptUniqueNames = 0x0100;   // person names must be unique
inline constexpr uint16_t kSysOptNoConferenceReceipts = 0x0400;  // conferences send no receipts
inline constexpr uint16_t kSysOptNoDirectoryEntry = 0x4000;
inline constexpr uint16_t kSysOptDefault = 0x8000;

// Debug word bits (word 1124): the operator's trace switches, kept across restarts. Bit 6
// is always stored as 0.
inline constexpr uint16_t kDebugConsoleLog = 0x8000;      // console lines also go to the log file
inline constexpr uint16_t kDebugDLRCV = 0x2000;           // link trace of received frames
inline constexpr uint16_t kDebugDLSEND = 0x1000;          // link trace of sent frames
inline constexpr uint16_t kDebugDLERRS = 0x0800;          // link error trace
inline constexpr uint16_t kDebugMDMDBG = 0x0400;          // modem trace
inline constexpr uint16_t kDebugSessionTrace = 0x0200;
inline constexpr uint16_t kDebugSLDBG = 0x0100;           // serial link trace
inline constexpr uint16_t kDebugGatewayTrace = 0x0080;
inline constexpr uint16_t kDebugUnused6 = 0x0040;
inline constexpr uint16_t kDebugReplicationLog = 0x0020;
inline constexpr uint16_t kDebugExtensionTrace = 0x0010;
inline constexpr uint16_t kDebugMTATrace = 0x0008;
inline constexpr uint16_t kDebugAdminTrace = 0x0004;
inline constexpr uint16_t kDebugTrashDebug = 0x0002;
inline constexpr uint16_t kDebugFIDDebug = 0x0001;

// Priority modes (word 1122).
inline constexpr uint16_t kPriorityHigh = 0;    // High (Dedicated)
inline constexpr uint16_t kPriorityMedium = 1;  // Medium (Shared)
inline constexpr uint16_t kPriorityLow = 2;     // Low (Background)

// Post-office flags (word 1100).
inline constexpr uint16_t kPOFlagMaintained = 0x0400;
// The privilege groups a post office starts with have been made (server/admin/pgdefaults.h).
inline constexpr uint16_t kPOFlagDefaultGroups = 0x0800;
inline constexpr uint16_t kPOFlagAdminItems = 0x1000;
inline constexpr uint16_t kPOFlagVolTable = 0x4000;
inline constexpr uint16_t kPOFlagSubscriberLists = 0x8000;

inline constexpr int16_t kPostOfficeFormat = 8;
inline constexpr uint32_t kServerIdThis = 3;

// The site id this post office's items and messages carry: the one the operator set, else
// the server id (1078), as every post office without a site id has always stamped them.
inline uint32_t PostOfficeSiteId(const SysProfile& p) {
  const uint32_t site = p.U32(SysProfile::kSiteId);
  return site != 0 ? site : p.U32(SysProfile::kServerId);
}

static_assert(SysProfile::kSize == 1194);
static_assert(SysProfile::kAdminName + SysProfile::kAdminNameField <= SysProfile::kSharedLoginName);
static_assert(SysProfile::kPostOfficeName + SysProfile::kPostOfficeNameField == SysProfile::kServerName);
static_assert(SysProfile::kServerName + SysProfile::kServerNameField == SysProfile::kNoResponseTimeout);
static_assert(SysProfile::kConsoleFont + SysProfile::kConsoleFontField == SysProfile::kConsoleFontSize);
static_assert(SysProfile::kNextSiteSync + 4 <= SysProfile::kSize);

// ---- Statistics record ----

inline constexpr size_t kStatsSize = 268;

class StatsRecord : public LeRecord<kStatsSize> {
 public:
  enum : size_t {
    kStarted = 0,           // seconds since 1904
    kVersion = 4,           // 1
    kSessionStats1 = 6,
    kSessionStats2 = 82,
    kRecoveredStarts = 234,
    kDeliveryCounter = 248,
    kEntriesAdded = 252,
    kAutoRegistered = 256,
    kEntriesDeleted = 260,
    kAccepted = 264,
    kWriteProtected = 266,  // volumes write-protected for low disk space
  };
};
static_assert(StatsRecord::kSize == 268 && StatsRecord::kWriteProtected + 2 == StatsRecord::kSize);

// The session classes of the statistics record's three counter blocks, each 19 counters:
// [0] logins, [1] opens, [2] closes, [3] creates, [4] bytes uploaded, [5] bytes downloaded,
// [6] submits, [7] directory searches, [8] time-outs, [9] connect seconds, [10] failed user
// interfaces, the rest kept but not reported.
enum SessionClass { kStatsTelecom = 0, kStatsNetwork = 1, kStatsCLUI = 2 };
inline constexpr int kStatsCounters = 19;
inline constexpr int kStatLogins = 0;
inline constexpr int kStatOpens = 1;
inline constexpr int kStatCloses = 2;
inline constexpr int kStatCreates = 3;
inline constexpr int kStatBytesUploaded = 4;
inline constexpr int kStatBytesDownloaded = 5;
inline constexpr int kStatSubmits = 6;
inline constexpr int kStatDirectorySearches = 7;
inline constexpr int kStatTimeouts = 8;
inline constexpr int kStatConnectSeconds = 9;
inline constexpr int kStatFailedSessions = 10;  // ended by a link error
// Where counter `n` of class `c` lies in the statistics record.
constexpr size_t SessionStatOffset(SessionClass c, int n) {
  return StatsRecord::kSessionStats1 + static_cast<size_t>(c) * (StatsRecord::kSessionStats2 - StatsRecord::kSessionStats1) +
         4 * static_cast<size_t>(n);
}
static_assert(SessionStatOffset(kStatsCLUI, kStatsCounters) == StatsRecord::kRecoveredStarts,
              "three blocks of counters before the server's");

// ---- Volume table ----

inline constexpr size_t kVolEntrySize = 608;     // in memory
inline constexpr size_t kVolEntryStored = 40;    // its first bytes, as stored
inline constexpr int16_t kNoVolRef = -32768;     // no file-layer reference
inline constexpr int16_t kVolSpare = 20;         // entries added to the stored count on reading

class VolEntry : public LeRecord<kVolEntrySize> {
 public:
  enum : size_t {
    kName = 0, kVolRef = 32, kState = 34, kKept = 36, kTotalK = 40, kFreeK = 44, kKeep = 48,
    kRefKind = 50, kRefContainer = 54, kRefItem = 92, kRefClientId = 604,
  };
  static constexpr size_t kNameField = 32;

  bool named() const { return U8(kName) != 0; }
  int16_t volRef() const { return I16(kVolRef); }
  uint16_t state() const { return U16(kState); }
  uint16_t keep() const { return U16(kKeep); }
  void SetState(uint16_t v) { SetU16(kState, v); }
  void SetKeep(uint16_t v) { SetU16(kKeep, v); }
  void SetStateBits(uint16_t bits, bool on) { SetState(on ? state() | bits : state() & ~bits); }
  void SetKeepBits(uint16_t bits, bool on) { SetKeep(on ? keep() | bits : keep() & ~bits); }
  void Clear() { std::memset(bytes(), 0, kSize); }
};
static_assert(VolEntry::kRefContainer + sizeof(ObjSpec) == VolEntry::kRefItem);
static_assert(VolEntry::kRefItem + kItemRecMax == VolEntry::kRefClientId);
static_assert(VolEntry::kRefClientId + 4 == kVolEntrySize);
static_assert(VolEntry::kTotalK == kVolEntryStored);

// State bits.
inline constexpr uint16_t kVolNew = 0x0001;
inline constexpr uint16_t kVolReadOnly = 0x0002;
inline constexpr uint16_t kVolFullUse = 0x0004;
inline constexpr uint16_t kVolWriteProtected = 0x0008;
inline constexpr uint16_t kVolNeedsFlush = 0x0010;
inline constexpr uint16_t kVolLimitedUse = 0x0020;
inline constexpr uint16_t kVolMounted = 0x0040;
inline constexpr uint16_t kVolSeen = 0x0080;

// Keep bits.
inline constexpr uint16_t kVolListed = 0x0001;
inline constexpr uint16_t kVolMirrorReported = 0x0002;
inline constexpr uint16_t kVolReferenced = 0x0004;

// Reference kinds.
inline constexpr uint32_t kVolRefUnknown = 0;
inline constexpr uint32_t kVolRefItemLink = 1;
inline constexpr uint32_t kVolRefAccount = 2;

// The stored file's size for c entries.
inline constexpr uint64_t VolTableFileSize(uint32_t count) { return 2 + uint64_t{kVolEntryStored} * count; }
