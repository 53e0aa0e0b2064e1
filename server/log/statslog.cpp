/*
 * Writes statistics lines about server events to a daily or monthly file and keeps the snapshot
 * that a server monitor shows. StatsLog builds a line from the settings and the session hook and
 * puts it into a ring in memory; FlushStatsLog later moves the ring's bytes to disk. Applying
 * settings, reopening and closing swap or drop the file under one task lock, and dropping it
 * drains the ring first. Until a file is open, StatsLog discards what it is given. LogSessionStart
 * serves both sides: it counts the login, updates the snapshot and then logs the line.
 */
#include "server/log/statslog.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/kernel/klsem.h"
#include "server/log/srvlog.h"

namespace {

constexpr uint32_t kRingStart = 1024;
constexpr size_t kTextMax = 299;
constexpr size_t kLineMax = 398;
constexpr size_t kDrainPiece = 511;

StatsSettings gSettings;
TaskLock gLock;
StatsHooks gHooks;
// What an open server monitor shows and whether it wants the session line: one per server,
// reached through ServerMonitorView() as the login throttle is.
struct MonitorView {
  MonitorSnapshot snapshot;
  bool wantsLine = false;  // a server monitor is open
};
MonitorView& ServerMonitorView() {
  static MonitorView one;
  return one;
}
QueuedLogFilePtr& StatsFile();

// Only the first character of the length-prefixed setting is used; an empty setting means a blank.
char Delimiter() { return gSettings.delimiter[0] > 0 ? static_cast<char>(gSettings.delimiter[1]) : ' '; }

// A format's commas as the delimiter (at most 79 characters of it). The delimiter comes from
// the settings: a '%' is written as "%%" so that it can never start a conversion.
std::string Delimit(const char* format) {
  // Only commas of the format are replaced, not those inside the arguments. With ';' as the
  // delimiter "%s,%u" becomes "%s;%u".
  const std::string f(format, std::min<size_t>(std::strlen(format), 79));
  const char delimiter = Delimiter();
  std::string out;
  for (const char c : f) {
    if (c != ',') out += c;
    else if (delimiter == '%') out += "%%";
    else out += delimiter;
  }
  return out;
}

}  // namespace

// ---- Ring ----

ByteRing::ByteRing(uint32_t capacity) {
  // When this allocation fails the object still exists but has no buffer, and Put then ignores
  // whatever it is given.
  buffer_.reset(new (std::nothrow) uint8_t[capacity]);
  if (!buffer_) {
    KLConsolePrintf("Error: Could not allocate memory for circular queue.\n");
    return;
  }
  capacity_ = capacity;
}

// Stores all n bytes or none: if the ring is too small and cannot grow, the bytes are dropped and
// the old content stays as it was.
void ByteRing::Put(const void* bytes, uint32_t n) {
  if (!buffer_ || n == 0) return;
  if (count_ + n > capacity_) {
    const uint32_t g = std::max<uint32_t>(1024, n);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity_ + g]);
    if (!grown) return;
    std::memcpy(grown.get(), buffer_.get(), capacity_);
    // Equal positions mean either empty or full, and count_ tells which. Content that wraps around
    // the old end must be rejoined in the larger buffer; content in one run can stay where it was
    // copied.
    if (count_ > 0 && write_ <= read_) {
      // The lower run fits behind the old end only when it is shorter than the g new bytes. If
      // not, the upper run moves: with capacity 4096, g 1024, write_ 2000 and read_ 2500, its 1596
      // bytes go to 3524 and end at the new capacity 5120. With capacity 1024, write_ 100 and
      // read_ 900, the 100 lower bytes are copied to 1024 instead and write_ becomes 1124.
      if (write_ >= g) {
        // Move the upper run up by g.
        std::memmove(grown.get() + read_ + g, grown.get() + read_, capacity_ - read_);
        read_ += g;
      } else {
        // Copy the lower run after the old end.
        std::memcpy(grown.get() + capacity_, grown.get(), write_);
        write_ += capacity_;
      }
    }
    buffer_ = std::move(grown);
    capacity_ += g;
    if (write_ == capacity_) write_ = 0;
  }
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  // Takes at most two rounds, one up to the end of the buffer and one from its start.
  for (uint32_t left = n; left > 0;) {
    const uint32_t run = std::min(left, capacity_ - write_);
    std::memcpy(buffer_.get() + write_, in, run);
    in += run;
    left -= run;
    write_ += run;
    if (write_ == capacity_) write_ = 0;
  }
  count_ += n;
}

// Removes the oldest bytes and returns how many there were, which is fewer than n when the ring
// holds less and 0 when it is empty.
uint32_t ByteRing::Get(void* out, uint32_t n) {
  const uint32_t take = std::min(n, count_);
  uint8_t* to = static_cast<uint8_t*>(out);
  for (uint32_t left = take; left > 0;) {
    const uint32_t run = std::min(left, capacity_ - read_);
    std::memcpy(to, buffer_.get() + read_, run);
    to += run;
    left -= run;
    read_ += run;
    if (read_ == capacity_) read_ = 0;
  }
  count_ -= take;
  return take;
}

// ---- Lock ----

int LockStatsFile(TaskLock* lock) {
  // The task that holds the lock may take it again and only raises the count, so each successful
  // call needs its own UnlockStatsFile. Other tasks wait at the semaphore.
  const uint32_t me = KLTaskCurrent();
  if (lock->count > 0 && lock->owner == me) {
    ++lock->count;
    return 1;
  }
  // The semaphore is made at the first use, also after ResetStatsLog has disposed of the previous
  // one. A result of 0 means the lock was not taken and must not be released.
  if (lock->semaphore == 0) lock->semaphore = KLTaskNewSemaphore(1);
  if (lock->semaphore == 0 || !KLTaskGetSemaphore(lock->semaphore, 1)) return 0;
  lock->owner = me;
  lock->count = 1;
  return 1;
}

void UnlockStatsFile(TaskLock* lock) {
  if (lock->count == 0) {
    LogMessage("UnlockStatsFile: Not locked");
    return;
  }
  if (lock->owner != KLTaskCurrent()) {
    LogMessage("UnlockStatsFile: Not locked by unlock task");
    return;
  }
  if (--lock->count == 0) {
    // The owner is cleared before the semaphore is released. The other way round, a task let in by
    // the release could have its own entry wiped.
    lock->owner = 0;
    (void)KLTaskRelSemaphore(lock->semaphore, 1);
  }
}

// ---- Queued log file ----

class QueuedLogFile {
 public:
  QueuedLogFile() : ring(kRingStart) {}
  std::string path;
  HANDLE file = INVALID_HANDLE_VALUE;
  ByteRing ring;
};

namespace {

// Runs whenever a QueuedLogFilePtr lets go of its file. The ring is drained first, while the
// handle is still usable, then the file is synced and closed. Failures are logged and do not stop
// the object from being freed.
void DeleteQueued(QueuedLogFile* f) {
  if (f == nullptr) return;
  (void)StatsFileFlush(f);
  if (f->file != INVALID_HANDLE_VALUE) {
    if (!FlushFileBuffers(f->file)) LogError("Statistics file not synced", static_cast<int32_t>(GetLastError()));
    if (!CloseHandle(f->file)) LogError("Statistics file not closed", static_cast<int32_t>(GetLastError()));
  }
  delete f;
}

QueuedLogFilePtr& StatsFile() {
  static QueuedLogFilePtr file(nullptr, DeleteQueued);
  return file;
}

KLErr OpenAtEnd(QueuedLogFile* f) {
  // An existing file is opened and kept, a missing one is created. Other programs may read the log
  // while the server holds it open, but not write to it.
  f->file = CreateFileA(f->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0,
                        nullptr);
  if (f->file == INVALID_HANDLE_VALUE) return static_cast<int32_t>(KLMapFileError(GetLastError()));
  // INVALID_SET_FILE_POINTER can also be the low half of a valid position in a very large file, so
  // only a last error other than 0 makes it a failure.
  if (SetFilePointer(f->file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
    // The error is fetched before CloseHandle, which could change it.
    const int32_t e = static_cast<int32_t>(KLMapFileError(GetLastError()));
    CloseHandle(f->file);
    f->file = INVALID_HANDLE_VALUE;
    return e;
  }
  return 0;
}

}  // namespace

// Mode 0 turns the log off, mode 1 gives a daily file and any other mode a monthly one. A null
// result stands for both a log that is off and one that could not be opened.
QueuedLogFilePtr OpenStatsFile(const unsigned char* folder, int16_t mode, const unsigned char* suffix, KLSeconds now) {
  QueuedLogFilePtr none(nullptr, DeleteQueued);
  if (mode == 0) return none;
  if (folder == nullptr || folder[0] == 0) {
    KLConsolePrintf("Statistics logging disabled (no folder path specified).\n");
    LogMessage("Statistics logging disabled (no folder path specified).");
    return none;
  }
  unsigned char name[256];
  DatedLogFileName(name, mode == 1 ? 1 : 0, suffix, now);
  QueuedLogFilePtr f(new (std::nothrow) QueuedLogFile(), DeleteQueued);
  if (!f) return none;
  f->path = KLPStrToString(folder) + "\\" + KLPStrToString(name);
  // The file is opened here rather than at the first flush, so that an unusable folder is reported
  // when the settings are applied.
  if (OpenAtEnd(f.get()) != 0) {
    KLConsolePrintf("Statistics logging disabled (invalid folder path).\n");
    LogMessage("Statistics logging disabled (invalid folder path).");
    return none;
  }
  return f;
}

// Only adds to the memory ring, without the closing zero; disk errors therefore appear in
// StatsFileFlush and not here.
void StatsFileWrite(QueuedLogFile* file, const char* text) {
  if (file != nullptr) file->ring.Put(text, static_cast<uint32_t>(std::strlen(text)));
}

// Moves the ring to the file in pieces of at most 511 bytes until it is empty, and stops at the
// first error with the remaining pieces still queued. A file without a handle is opened again at
// its end first.
KLErr StatsFileFlush(QueuedLogFile* f) {
  char piece[kDrainPiece];
  while (f->ring.count() > 0) {
    if (f->file == INVALID_HANDLE_VALUE) {
      if (int32_t e = OpenAtEnd(f)) return e;
    }
    const uint32_t n = f->ring.Get(piece, kDrainPiece);
    DWORD done = 0;
    if (!WriteFile(f->file, piece, n, &done, nullptr) || done != n) {
      const int32_t e = static_cast<int32_t>(KLMapFileError(GetLastError()));
      LogError("Statistics file not written", e);
      // A short write may come without a system error; -1 keeps the result from looking like
      // success.
      return e != 0 ? e : -1;
    }
  }
  return 0;
}

bool StatsFilePending(const QueuedLogFile* file) { return file != nullptr && file->ring.count() > 0; }
const std::string& StatsFilePath(const QueuedLogFile* file) { return file->path; }

void CloseStatsFileObject(QueuedLogFilePtr* file) { file->reset(); }

// ---- The statistics log ----

const StatsSettings& CurrentStatsSettings() { return gSettings; }
// Switch numbers start at 1 while the array starts at 0; a number out of range counts as off.
bool StatsSwitch(int n) { return n >= 1 && n <= kStatsSwitches && gSettings.switches[n - 1] != 0; }

// Maps an event to the switch that governs it, or to 0 when it has none: event 7 gives switch 8,
// while 1005 and 1006 share switch 6.
int StatsEventSwitch(int16_t event) {
  switch (event) {
    // Each of these has the switch that follows its own number.
    case 7: case 9: case 10: case 11: case 12: case 13: case 16: case 17: case 18: case 21: case 25: case 26:
    case 27: case 28: case 31: case 33: case 34: case 35: case 36: case 39:
      return event + 1;
    case 1001: case 1002: case 1025: return 2;     // Login, Logout, LoginFail
    case 1005: case 1006: return 6;                // Upload, Attach
    case 1007: case 1008: return 7;                // Download, SaveAttach
    case 1016: case 1017: case 1018: case 1019: return 33;  // the user administration
    default: return 0;
  }
}

// An event without a switch cannot be turned off.
bool StatsEventOn(int16_t event) {
  const int n = StatsEventSwitch(event);
  return n == 0 || StatsSwitch(n);
}
void SetStatsHooks(StatsHooks hooks) { gHooks = std::move(hooks); }

const char* StatsEventName(int16_t event) {
  switch (event) {
    case 7: return "History";
    case 8: return "MsgCreate";
    case 9: return "MsgDelivery";
    case 10: return "MsgDelete";
    case 11: return "MsgReply";
    case 12: return "MsgForward";
    case 13: return "Resume";
    case 16: return "ConfDelivery";
    case 17: return "ConfItemDel";
    case 18: return "ConfSubscribe";
    case 19: return "ConfInfo";
    case 21: return "ConfPermissions";
    case 23: return "PrivateChat";
    case 24: return "PublicChat";
    case 25: return "WhosOnline";
    case 26: return "Directory";
    case 27: return "Approve";
    case 28: return "GetInfo";
    case 31: return "Password";
    case 33: return "OpenDeskTop";
    case 34: return "Control";
    case 35: return "Search";
    case 36: return "ApplyModel";
    case 37: return "Gateway";
    case 38: return "CarrierLoss";
    case 39: return "CommLinkFail";
    default: break;
  }
  // The position in the table is the event number less 1001, so 1025 finds entry 24, "LoginFail".
  // A name inserted in the middle would shift all those after it.
  static const char* const kSession[] = {
      "Login",      "Logout",     "Inactivity",    "TimeLimit",        "Upload",           "Attach",
      "Download",   "SaveAttach", "ConfCreate",    "ConfDelete",       "PermChange",       "PermAddAccess",
      "PermDelAccess", "PermAddSubscribe", "PermDelSubscribe", "AddUser", "DeleteUser", "ChangeUser",
      "AutoReg",    "Open",       "Create",        "Close",            "Web",              "Spam",
      "LoginFail",  "Call",
  };
  if (event >= 1001 && event <= 1026) return kSession[event - 1001];
  return "";
}

void ApplyStatsSettings(const StatsSettings& settings) {
  const int locked = LockStatsFile(&gLock);
  // The old file is drained and closed before the new settings replace those it was opened with.
  CloseStatsFileObject(&StatsFile());
  gSettings = settings;
  if (gSettings.delimiter[0] == 0) {
    gSettings.delimiter[0] = 1;
    gSettings.delimiter[1] = ' ';
  }
  // The length byte is held to 7, whatever length the given settings claim.
  if (gSettings.delimiter[0] > 7) gSettings.delimiter[0] = 7;
  KLSeconds now = 0;
  KLGetDateTime(&now);
  StatsFile() = OpenStatsFile(gSettings.folder, gSettings.mode, nullptr, now);
  if (locked) UnlockStatsFile(&gLock);
}

// Opens the file again under a name made from the present date, which is how the log moves on to a
// new day or month. Within the same period it continues the same file.
void ReopenStatsLog() {
  const int locked = LockStatsFile(&gLock);
  CloseStatsFileObject(&StatsFile());
  KLSeconds now = 0;
  KLGetDateTime(&now);
  StatsFile() = OpenStatsFile(gSettings.folder, gSettings.mode, nullptr, now);
  if (locked) UnlockStatsFile(&gLock);
}

void CloseStatsLog() {
  const int locked = LockStatsFile(&gLock);
  CloseStatsFileObject(&StatsFile());
  if (locked) UnlockStatsFile(&gLock);
}

void FlushStatsLog() {
  // This first look spares the lock when nothing is waiting. The file is checked again once the
  // lock is held, because another task may have closed it during the wait.
  if (!StatsFilePending(StatsFile().get())) return;
  const int locked = LockStatsFile(&gLock);
  if (StatsFile()) (void)StatsFileFlush(StatsFile().get());
  if (locked) UnlockStatsFile(&gLock);
}

bool StatsLogOpen() { return StatsFile() != nullptr; }

// Does not look at the event switches, so the caller has to ask StatsEventOn or StatsSwitch first.
void StatsLog(int16_t event, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  QueuedLogFile* file = StatsFile().get();
  if (file == nullptr) return;
  KLSeconds now = 0;
  KLGetDateTime(&now);
  unsigned char date[256], time[256];
  KLDateString(now, 0, date);
  KLTimeString(now, 1, time);
  std::string user;
  const StatsSession s = gHooks.session ? gHooks.session() : StatsSession();
  // Without a session the line is the server's own. A session that is not logged in leaves the
  // user column empty, except for event 1025, the failed login, where the name that was tried is
  // of interest.
  if (!s.present) {
    user = "Server";
  } else if (s.loggedIn || event == 1025) {
    user = s.user;
  }
  va_list args;
  va_start(args, runtime_format);
  std::string text = KLStringVPrintf(Delimit(format).c_str(), args);
  va_end(args);
  // An overlong text is cut to 299 characters and still logged; the console gets the full length
  // and the part that was kept.
  if (text.size() > kTextMax) {
    const size_t full = text.size();
    text.resize(kTextMax);
    KLConsolePrintf("StatsLog: Buffer overflow (%lu).\n  [%s]\n", static_cast<uint32_t>(full), text.c_str());
  }
  char line[kLineMax + 1];
  // The columns of the line are joined with the same delimiter as the caller's own fields, so the
  // whole line splits evenly.
  const std::string lineFormat = Delimit("%s,%s,%s,%s,%s");
  KLsnprintf(line, sizeof line, KLRuntimeFormat(lineFormat.c_str()), StatsEventName(event), user.c_str(), KLPStrToString(date).c_str(),
             KLPStrToString(time).c_str(), text.c_str());
  StatsFileWrite(file, line);
  StatsFileWrite(file, "\n");
  // The extensions receive the finished line without its line end, and only when a file is open,
  // since StatsLog returns early otherwise.
  if (gHooks.extensions) gHooks.extensions(event, line, static_cast<uint32_t>(std::strlen(line)), now);
}

// ---- Activity ----

const MonitorSnapshot& Monitor() { return ServerMonitorView().snapshot; }
void CountLogin() { ++ServerMonitorView().snapshot.logins; }
// Turning the line off also clears the last one, so a monitor opened later does not show an old
// session.
void SetMonitorSessionLine(bool wanted) {
  MonitorView& view = ServerMonitorView();
  view.wantsLine = wanted;
  if (!wanted) view.snapshot.lastSession.clear();
}

// A null text means that the session supplies it: the user name, or the session number in brackets
// such as "[12]" before login. With no session it is empty.
void SetActivityStatus(int16_t event, const char* text) {
  MonitorView& view = ServerMonitorView();
  std::string t;
  if (text != nullptr) {
    t = text;
  } else {
    const StatsSession s = gHooks.session ? gHooks.session() : StatsSession();
    if (!s.present) {
      t.clear();
    } else if (!s.loggedIn && event != 1025) {
      t = "[" + std::to_string(s.number) + "]";
    } else {
      t = s.user;
    }
  }
  // Events outside these ranges, for example 18 or 1009, do not leave the previous activity
  // standing but clear it.
  const bool kept = (event >= 1 && event <= 17) || (event >= 23 && event <= 39) || (event >= 1001 && event <= 1008) ||
                    (event >= 1020 && event <= 1022);
  switch (event) {
    // Login, logout and the two line failures also change the status and user; other events leave
    // both as they were.
    case 1001: {
      const StatsSession s = gHooks.session ? gHooks.session() : StatsSession();
      view.snapshot.status = s.registration ? 3 : 1;
      view.snapshot.user = t.substr(0, 23);
      break;
    }
    case 1002:
      view.snapshot.status = 2;
      view.snapshot.user = t.substr(0, 23);
      break;
    case 38:
    case 39:
      view.snapshot.status = 5;
      view.snapshot.user = t.substr(0, 23);
      break;
    default: break;
  }
  if (kept) {
    view.snapshot.lastEvent = event;
    view.snapshot.activity = t.substr(0, 79);
  } else {
    view.snapshot.lastEvent = 0;
    view.snapshot.activity.clear();
  }
}

// Reports a login attempt, where code 0 is a success and any other code the reason for the
// failure.
void LogSessionStart(int32_t code, const StatsLoginInfo& in) {
  MonitorView& view = ServerMonitorView();
  const int16_t event = code == 0 ? 1001 : 1025;
  // Counted before the early return, so the number of logins is right even when neither the log
  // nor a monitor wants the line.
  if (code == 0) CountLogin();
  const bool monitorLine = in.monitorWantsLine || view.wantsLine;
  if (!StatsSwitch(2) && !monitorLine) return;
  const int32_t k = in.clientKind;
  // The order of the tests matters: the command line comes first, then the client kind, and the
  // gateway flag only decides for what is left. Kind 14 is therefore class "Internet" with kind
  // "HTTP", even through a gateway.
  const char* cls = in.commandLine                            ? "CLUI"
                    : (k == 10 || (k >= 12 && k <= 19))         ? "Internet"
                    : k == 11                                   ? "Voice"
                    : !in.gateway                               ? "GUI"
                                                                : "Gateway";
  static const char* const kKinds[] = {"Mac",      "VT100", "Windows", "DOS",  "UNIX", "Gateway", "MAPI",
                                       "Vedivera", "PDA",   "Internet", "Voice", "SMTP", "NNTP",   "HTTP",
                                       "POP",      "IMAP",  "Finger",  "LDAP", "FTP"};
  const char* kind = k >= 1 && k <= 19 ? kKinds[k - 1] : "?";
  static const char* const kSpeeds[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400", "14400", "57600"};
  // An index outside the table falls back to "300"; a LAN link replaces the value with "0" below.
  std::string speed = in.speedIndex >= 0 && in.speedIndex < 9 ? kSpeeds[in.speedIndex] : kSpeeds[0];
  std::string linkKind, transport;
  switch (in.link) {
    case StatsLink::kSerial:
      linkKind = "Serial";
      transport = in.deviceKind == 16 ? "TAPI" : in.deviceKind == 18 ? "ISDN-CAPI" : "MDM";
      break;
    case StatsLink::kLan:
      linkKind = "LAN";
      speed = "0";
      switch (in.networkKind) {
        case 1: transport = "AppleTalk"; break;
        case 5: transport = "IPX"; break;
        case 8: case 9: case 10: transport = "TCP/IP"; break;
        case 15: transport = "Local"; break;
        case 19: transport = "UDP/IP"; break;
        default: transport = "?"; break;
      }
      break;
    case StatsLink::kCTB: linkKind = "CTB"; break;
    case StatsLink::kCTBSerial: linkKind = "CTBSerial"; break;
    case StatsLink::kNone: break;
  }
  // A failed login has its code in the speed column, so this must come after the link has set the
  // speed.
  if (code != 0) speed = std::to_string(code);
  if (monitorLine) {
    const std::string line = KLStringPrintf("%s %s %s %s %u %s %u %s %s", in.user.empty() ? "Unknown" : in.user.c_str(),
                                            cls, kind, linkKind.c_str(), in.sessionNumber + 1, speed.c_str(),
                                            in.clientVersion, transport.c_str(), in.remote.c_str());
    view.snapshot.lastSession = line.substr(0, 79);
  }
  // Runs whether or not the line is logged, so the snapshot also follows logins when only a
  // monitor wants them.
  SetActivityStatus(event, nullptr);
  if (StatsSwitch(2)) {
    StatsLog(event, "%s,%s,%s,%u,%s,%u,%s,%s", cls, kind, linkKind.c_str(), in.sessionNumber + 1, speed.c_str(),
             in.clientVersion, transport.c_str(), in.remote.c_str());
  }
}

// Converts the text in place, with its present length given as the room for the result.
void StatsConvertPStr(unsigned char* text, uint16_t from, uint16_t to) {
  uint16_t room = text[0];
  (void)KLConvertText(text + 1, text[0], from, text + 1, &room, to, 5);
}

TaskLock& StatsFileLock() { return gLock; }

void ResetStatsLog() {
  MonitorView& view = ServerMonitorView();
  // The file goes first, so that its remaining lines are written out before the settings and hooks
  // are cleared.
  StatsFile().reset();
  gSettings = StatsSettings();
  gHooks = StatsHooks();
  view.snapshot = MonitorSnapshot();
  view.wantsLine = false;
  // The semaphore is disposed of while gLock still holds its number; clearing the lock first would
  // lose it.
  if (gLock.semaphore != 0) (void)KLTaskDisposeSemaphore(&gLock.semaphore);
  gLock = TaskLock();
}
