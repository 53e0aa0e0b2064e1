// The system profile ("ConfMap") and the statistics record ("Stats") of the post office,
// both in the post office's root folder and held in memory while the server runs.
//
// Records: server/store/format/sysformat.h.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "server/store/format/sysformat.h"
#include "server/store/volumes/serverrecords.h"

inline constexpr char kSysProfileFileName[] = "ConfMap";
inline constexpr char kStatsFileName[] = "Stats";

struct SessionRec;
// Adds `amount` to counter `counter` of the session's class in the statistics record; no
// session (a server task): nothing.
void CountSessionStat(const SessionRec* session, int counter, uint32_t amount = 1);
// The session's next client object number, for an object opened for the client (counted among
// the session class's opens).
uint32_t TakeClientObjectNumber(SessionRec* session);
// Both records back to their empty state (the store's reset).
void ResetServerSysProfile();

// Reads or writes "ConfMap" in folder [volRef:dirId] (volRef a file-layer reference).
//   Reading: up to 1194 bytes over the record (a shorter file fills what it holds; the
//   checksum is not tested here). A missing file: 4105, record untouched.
//   Writing: the checksum is set in the caller's record and the whole record replaces the
//   file (written aside, synced, renamed over it). A missing file is not created: 4105.
// 0 or the file layer's code; on a failed write the old file is kept.
KLErr SysProfileIO(int16_t volRef, int32_t dirId, SysProfile* record, bool read);
// Writes a new "ConfMap" whether or not one is there (a new post office). 0 or the code.
KLErr SysProfileCreate(int16_t volRef, int32_t dirId, SysProfile* record);

// The checksum of the record as stored at offset 1072: KLCrc16 over the 1194 bytes with
// that field taken as 0, from 0.
uint16_t SysProfileChecksum(const SysProfile& record);
// Whether the checksum matches, word 1068 is 0 and 1.0 <= version < 100.0.
bool SysProfileValid(const SysProfile& record);
// A fresh profile with the server's own defaults: version about 5.802, mailbox expiry 14
// days, option bit 0x8000, maintenance at 3, word 336 = 7, both reserve marks 1, word 994
// = 300, word 996 = 30, minimum free space 100000 bytes; and what a new post office needs:
// format 8, the volume table in use (flag 0x4000), this server's id 3. Every other byte 0.
void NewSysProfile(SysProfile* record);
// The repairs and fixed settings the start-up applies to a valid profile of format 8 (an
// empty administrator name becomes string 2702, server id 1 becomes 3, the console-logging
// bit of the debug word, code pages 0 become 10000, a no-response timeout below 15 seconds
// becomes 45 and a notification count of 0 becomes 50, each of these two logged, ...).
// Answers false when the server id
// is neither 1 nor 3 (such a post office is not this server's).
bool ApplyProfileDefaults(SysProfile* record);

// Items of string list 1220, the alerts that tell why the server could not start
// (StartupAlert, server/host/startsettings.h).
inline constexpr int32_t kStartupAlertNoMemory = 1;
inline constexpr int32_t kStartupAlertFilesInUse = 2;
inline constexpr int32_t kStartupAlertNotInstalled = 3;
inline constexpr int32_t kStartupAlertFileMissing = 4;
inline constexpr int32_t kStartupAlertCannotStart = 5;
inline constexpr int32_t kStartupAlertNoPorts = 6;
inline constexpr int32_t kStartupAlertTooNew = 7;
inline constexpr int32_t kStartupAlertNeedsUpgrade = 10;
inline constexpr int32_t kStartupAlertNoDirectory = 12;
inline constexpr int32_t kStartupAlertBadFormat = 13;

// Why a post office's profile is not this server's: the item of the start-up alerts (string
// list 1220) that tells the operator, and the log line.
struct PostOfficeRefusal {
  int32_t alert = 0;   // 0: taken
  const char* line = "";
  int32_t code = 0;    // the log line's code; 0 for none
};
// The post office's kind (word 1078) and format (word 1096) as this server takes them. Kinds
// 4 and 5, and formats above 8, are a newer product's (alert 7, "Server not compatible with %s
// Post Office"); formats below 4 cannot be brought up (alert 13); formats 4 to 7 are brought
// to 8 (the reserved bytes 8-81 cleared, word 1168 set to 1; *oldFormat keeps the format
// read); kind 1 becomes 3; any kind but 3 is refused (alert 3, "Not a valid Vedivera Post
// Office" with 1082). A refused profile is left as it was.
PostOfficeRefusal CheckPostOfficeKind(SysProfile* record, int16_t* oldFormat);
// A post office of kind 1 taken as this server's starts its item ids from a fresh base,
// (`tickCount` modulo 1024) x 10000, so that the ids it hands out under its new server id
// are spread apart from those of other post offices that made the same move. The UID
// reserve mark never moves back: a base below it keeps the mark.
void DrawFreshIdBase(SysProfile* record, uint32_t tickCount);

// Reads or writes "Stats" in folder [volRef:dirId].
//   Reading: the record is first cleared, stamped with now and version 1; a missing file
//   answers 4105 with that fresh record; else up to 268 bytes are read over it.
//   Writing: the whole record replaces the file (created when missing).
// 0 or the file layer's code; on a failed write the old file is kept.
KLErr StatsFileIO(int16_t volRef, int32_t dirId, StatsRecord* record, bool read);

// The administrator's name (at most 15 characters), copied from the system profile at
// start-up; AdminName is empty until then.
void SetAdminName(const unsigned char* name);
const unsigned char* AdminName();
// Forgets the administrator's name (the store's reset).
void ResetAdminName();
