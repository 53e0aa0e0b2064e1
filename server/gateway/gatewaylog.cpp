/*
 * Sends gateway log lines to the statistics log, a file of their own or the server log, as the
 * current settings choose. Reloading the settings closes the open file, replaces the settings and
 * reopens under them; writes then go through the shared file pointer, and are dropped when the
 * file destination has none open. Monitor messages are unpacked here too and routed by their code,
 * one of them into the same gateway log.
 */
#include "server/gateway/gatewaylog.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "runtime/klstring.h"
#include "server/gateway/gatewayconfig.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/msgcb.h"
#include "server/session/formfields.h"

namespace {

// Stays global: a log switch of the process, set from the INI file or the console like the log's own.
GatewayLogSettings gSettings;
QueuedLogFilePtr gFile{nullptr, [](QueuedLogFile*) {}};

constexpr size_t kLogTextMax = 300;
constexpr uint32_t kMonitorTextMax = 401;
constexpr int16_t kGatewayLogEvent = 1023, kMonitorStatsEvent = 1024, kMonitorStatsEvent2 = 1026;

// Holds the statistics lock for a scope (when it could be taken).
class StatsLockHold {
 public:
  StatsLockHold() : held_(LockStatsFile(&StatsFileLock()) != 0) {}
  ~StatsLockHold() {
    if (held_) UnlockStatsFile(&StatsFileLock());
  }
  // A copy would release the lock a second time.
  StatsLockHold(const StatsLockHold&) = delete;
  StatsLockHold& operator=(const StatsLockHold&) = delete;

 private:
  // False when the lock was not obtained: the scope still runs, and the destructor releases
  // nothing.
  bool held_;
};

void CloseFile() {
  if (gFile) CloseStatsFileObject(&gFile);
}

}  // namespace

const GatewayLogSettings& CurrentGatewayLogSettings() { return gSettings; }

// Starts from defaults, so a field that is absent or out of the 16-bit range falls back to its
// default rather than keeping the old value. The new settings take effect even when the form walk
// returns an error.
KLErr ReloadGatewayLogSettings(const uint8_t* form, size_t length) {
  GatewayLogSettings next;
  const KLErr e = ForEachFormField(form, length, [&](uint16_t id, const uint8_t* v, uint32_t n) {
    if (id == 2009) {
      (void)FormTextValue(v, n, 255, &next.folder);
      return;
    }
    bool bad = false;
    const int32_t x = FieldToLong(v, n, INT16_MIN, INT16_MAX, &bad);
    if (bad) return;
    if (id == 2004) next.destination = static_cast<int16_t>(x);
    if (id == 2010) next.mode = static_cast<int16_t>(x);
  });
  StatsLockHold hold;
  CloseFile();
  gSettings = next;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  OpenGatewayLog(now);
  return e;
}

void OpenGatewayLog(KLSeconds now) {
  StatsLockHold hold;
  CloseFile();
  if (gSettings.destination != kGWLogFile || gSettings.folder.empty()) return;
  unsigned char folder[256] = {};
  KLPStrSet(folder, std::string_view(gSettings.folder).substr(0, 255));
  // A file a day (mode 1) or a month (any other mode), as the statistics log names its own.
  const int16_t mode = gSettings.mode == 1 ? 1 : 2;
  gFile = OpenStatsFile(folder, mode, reinterpret_cast<const unsigned char*>("\x02GW"), now);
}

void WriteGatewayLog(const char* text) {
  // Reads at most 300 characters, so a longer text is cut; the file's line ending is added after
  // the cut.
  std::string line(text, strnlen(text, kLogTextMax));
  switch (gSettings.destination) {
    case kGWLogStats:
      StatsLog(kGatewayLogEvent, "%s", line.c_str());
      break;
    case kGWLogFile:
      if (gFile) {
        line += "\r\n";
        StatsFileWrite(gFile.get(), line.c_str());
      }
      break;
    case kGWLogServer:
      LogPrintf("%s", line.c_str());
      break;
    default:
      break;
  }
}

void FlushGatewayLog() {
  // Checked before locking so an idle flush takes no lock, then the pointer is tested again once
  // the lock is held.
  if (!gFile || !StatsFilePending(gFile.get())) return;
  StatsLockHold hold;
  if (gFile) (void)StatsFileFlush(gFile.get());
}

void CloseGatewayLog() {
  StatsLockHold hold;
  CloseFile();
}

std::string GatewayLogPath() { return gFile ? StatsFilePath(gFile.get()) : std::string(); }

void HandleMonitorLog(uint16_t code, const uint8_t* data, uint32_t length) {
  if (data == nullptr || length < 2) return;
  uint16_t type = 0;
  std::memcpy(&type, data, 2);
  std::string text;
  if (type == 0) {
    if (length < 3) return;
    // Counted text: the count is at offset 2, the characters follow. With length 10 and a count of
    // 20, only the 7 bytes present are copied.
    text.assign(reinterpret_cast<const char*>(data + 3), std::min<uint32_t>(data[2], length - 3));
  } else if (type == 100 || type == 107) {
    const auto* t = reinterpret_cast<const char*>(data + 2);
    text.assign(t, strnlen(t, std::min<uint32_t>(length - 2, kMonitorTextMax)));
  } else {
    return;
  }
  // A text never carries a terminator into a line.
  text.resize(strnlen(text.c_str(), text.size()));
  // Only the log destinations get the 300-character cut; code 3003 sends the whole text, up to 401
  // characters.
  const std::string cut = text.substr(0, kLogTextMax);
  switch (code) {
    case 3000:
      WriteGatewayLog(cut.c_str());
      break;
    case 3001:
      LogPrintf("%s", cut.c_str());
      break;
    case 3002:
      StatsLog(kMonitorStatsEvent, "%s", cut.c_str());
      break;
    case 3003:
      (void)SendServerMessage(1293, nullptr, nullptr, 2034, "%s", text.c_str());
      break;
    case 3004:
      StatsLog(kMonitorStatsEvent2, "%s", cut.c_str());
      break;
    default:
      break;
  }
}

void ResetGatewayLog() {
  gFile.reset();
  gSettings = GatewayLogSettings{};
}
