// The statistics log: one delimited text line per countable event, queued in memory by the
// writers and written to a dated text file by the SysUI task, and handed to the database
// extensions. Also the latest-activity values the monitor extension shows, the queued log
// file and the recursive task lock that the gateway log uses as well.
//
// Writers never touch the disk: a line is two appends to a growable ring. The file is opened
// (and, past midnight or the month's end, a new one started) by ReopenStatsLog, drained by
// FlushStatsLog and closed by CloseStatsLog; those take the statistics lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/kldate.h"
#include "runtime/klerr.h"
#include "runtime/klformatcheck.h"

// ---- Settings ----

inline constexpr int kStatsSwitches = 40;

struct StatsSettings {
  unsigned char folder[256] = {};    // length-prefixed Windows path of the statistics folder
  int16_t mode = 0;                  // 0 off, 1 a file a day, other: a file a month
  unsigned char delimiter[8] = {};   // its first character separates the fields
  uint8_t switches[kStatsSwitches] = {};
};
// The settings in force (zero at start).
const StatsSettings& CurrentStatsSettings();
// Whether event-class switch n (1-40) is on.
bool StatsSwitch(int n);
// The switch (1-40) that gates the line of statistics event `event`; 0 for an event no switch
// gates (the gateways' lines) and for Open and Create, whose switch the object's type picks.
int StatsEventSwitch(int16_t event);
// Whether a caller writes the line of `event`: its switch is on, or none gates it.
bool StatsEventOn(int16_t event);

// ---- Growable ring ----

class ByteRing {
 public:
  explicit ByteRing(uint32_t capacity);
  // Appends n bytes, growing by the larger of 1024 and n when full; the bytes are dropped when
  // the ring cannot grow.
  void Put(const void* bytes, uint32_t n);
  // Takes up to n bytes in order; the number taken.
  uint32_t Get(void* out, uint32_t n);
  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t read_ = 0, write_ = 0, count_ = 0, capacity_ = 0;
};

// ---- Task lock ----

struct TaskLock {
  uint32_t count = 0;
  uint32_t owner = 0;
  uint32_t semaphore = 0;  // made on first use
};
// Takes the lock (again, for its owner): 1, or 0 when the semaphore cannot be made or taken.
int LockStatsFile(TaskLock* lock);
// Gives one hold back. A free lock logs "UnlockStatsFile: Not locked", another task's
// "UnlockStatsFile: Not locked by unlock task"; both leave the lock as it is.
void UnlockStatsFile(TaskLock* lock);
// The statistics log's own lock (the gateway log shares it).
TaskLock& StatsFileLock();

// ---- Queued log file ----

class QueuedLogFile;
using QueuedLogFilePtr = std::unique_ptr<QueuedLogFile, void (*)(QueuedLogFile*)>;
// Opens (creating it when missing) the dated file of `folder` (length-prefixed Windows path):
// "%02u%3.3s%02u%#s.TXT" a day (mode 1), else "%02u%3.3s%#s.TXT" a month, at its end. Null
// for mode 0; for an empty folder or a file that cannot be opened, null with the console and
// log line "Statistics logging disabled (...)".
QueuedLogFilePtr OpenStatsFile(const unsigned char* folder, int16_t mode, const unsigned char* suffix, KLSeconds now);
void StatsFileWrite(QueuedLogFile* file, const char* text);
// Writes what is queued in pieces of at most 511 bytes: 0, or the file layer's code (logged;
// the rest stays queued).
KLErr StatsFileFlush(QueuedLogFile* file);
bool StatsFilePending(const QueuedLogFile* file);
const std::string& StatsFilePath(const QueuedLogFile* file);
// Drains the queue, closes the file and clears the variable.
void CloseStatsFileObject(QueuedLogFilePtr* file);

// ---- The statistics log ----

// What the log needs of the current session; set by the session layer.
struct StatsSession {
  bool present = false;     // a session is current
  bool loggedIn = false;
  bool registration = false;
  uint32_t number = 0;
  std::string user;
};
struct StatsHooks {
  std::function<StatsSession()> session;
  // The database extensions: event code, line, stored length, date-time.
  std::function<void(int16_t event, const char* line, uint32_t length, KLSeconds when)> extensions;
};
void SetStatsHooks(StatsHooks hooks);

// The event's name ("Login", "MsgDelivery", ...; empty for codes without one).
const char* StatsEventName(int16_t event);

// Under the lock: closes the log, takes the settings (an empty delimiter becomes a blank) and
// reopens it.
void ApplyStatsSettings(const StatsSettings& settings);
void ReopenStatsLog();
void CloseStatsLog();
void FlushStatsLog();
bool StatsLogOpen();

// Queues one line "name,user,date,time,text" (commas of the formats become the delimiter)
// when a statistics file is open, and hands it to the extensions. The text is cut to 299
// characters ("StatsLog: Buffer overflow (%lu)." on the console), the line to 398.
void StatsLog(int16_t event, KLRuntimeFormat format, ...);
template <class... Args>
void StatsLog(int16_t event, KLFormat<Args...> format, Args... args) {
  StatsLog(event, KLRuntimeFormat(format.text), args...);
}

// ---- Activity ----

struct MonitorSnapshot {
  int16_t status = 0;  // 1 logged in, 3 registration session, 2 logged out, 5 link lost
  std::string user;    // at most 23
  int16_t lastEvent = 0;
  std::string activity;     // at most 79
  std::string lastSession;  // at most 79
  uint32_t logins = 0;
};
const MonitorSnapshot& Monitor();
void SetActivityStatus(int16_t event, const char* text);
// Counts a login (code 0) for the monitor.
void CountLogin();
// While a server monitor is open every login keeps its last-session line; false (the last
// monitor closed) also clears the line.
void SetMonitorSessionLine(bool wanted);

// What a login line says of its session; the session layer fills it.
enum class StatsLink { kNone, kSerial, kLan, kCTB, kCTBSerial };
struct StatsLoginInfo {
  bool commandLine = false;
  bool gateway = false;
  int32_t clientKind = 0;   // 1 Mac ... 19 FTP
  int32_t speedIndex = 0;   // into "300 1200 2400 4800 9600 19200 38400 14400 57600"
  StatsLink link = StatsLink::kNone;
  int32_t deviceKind = 0;   // serial: 16 TAPI, 18 ISDN-CAPI, other modem
  int32_t networkKind = 0;  // LAN: 1 AppleTalk, 5 IPX, 8-10 TCP/IP, 15 Local, 19 UDP/IP
  uint32_t sessionNumber = 0;
  uint32_t clientVersion = 0;
  std::string remote;       // the link's remote address; empty without a link
  bool monitorWantsLine = false;
  std::string user;         // empty before login
};
// A login (code 0: event 1001, counted) or a failed one (event 1025, the code in the speed
// field): the monitor's last-session line when it asks, the activity values, and with switch
// 2 on the statistics line "class,kind,link,session,speed,version,transport,remote".
void LogSessionStart(int32_t code, const StatsLoginInfo& info);

// Converts the characters of a length-prefixed string in place between two code pages; the
// length byte is kept.
void StatsConvertPStr(unsigned char* text, uint16_t from, uint16_t to);

// Returns the log to its start (tests).
void ResetStatsLog();
