// Routing of console output, the console log file with its rotation, and the console's
// text model.
#include "runtime/klconsole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/resource.h"
#include "runtime/klcodepage.h"
#include "runtime/kldate.h"
#include "runtime/klconwin.h"
#include "runtime/klprintf.h"
#include "runtime/klreset.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"

namespace {

std::unique_ptr<CKLConsoleText> gConsole;
FILE* gLog = nullptr;
std::string gLogPath;    // as the program sees it
std::string gLogHost;   // the same on this machine
bool gLogOpenedOnce = false;  // rotation at open happens only on the first open of a process
KLConsoleLogPolicy gPolicy;
uint64_t gLogBytes = 0;       // the file's size as written through gLog
uint32_t gLogDay = 0;         // the date clock's day of the file's last line
uint32_t gLastMoveCheck = 0;  // the date clock's second of the last look for a moved file
bool gLogAtLineStart = true;
bool gEcho = true;
bool gLogStopped = false;  // the log was closed by a failed write, not by the program
bool gLogBatched = false;  // KLBatchConsoleLog
DWORD gLogFlushedAt = 0;   // GetTickCount of the last flush; 0 for none yet
bool gLogOwed = false;     // lines wait in the buffer for the next flush
constexpr DWORD kLogFlushMillis = 50;
constexpr size_t kLogBufferBytes = 16384;
KLConsoleTap gTap = nullptr;
void* gTapContext = nullptr;

CKLConsoleText& EnsureConsole() {
  if (!gConsole) gConsole = std::make_unique<CKLConsoleText>(KLReadConsoleSettings());
  CKLConsoleText& console = *gConsole;
  KLConWinEnsure();  // the window shows the text; it may not be there yet
  return console;
}

void EchoToStandardError(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// "C:\dir\name.LOG" -> "C:\dir\name.OLD"; ".OLD" is appended when the name has no dot.
std::string OldLogPath(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".OLD";
  return path.substr(0, dot) + ".OLD";
}

// Opens (appending, creating with the program's file mode) the log at `host`.
FILE* OpenLogFile(const std::string& host) {
  unsigned file_mode = 0666, folder_mode = 0777;
  vell::platform::GetHostCreationModes(&file_mode, &folder_mode);
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, file_mode);
  FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "a");
  if (!file) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  (void)std::setvbuf(file, nullptr, _IOFBF, kLogBufferBytes);  // written whole when it fills
  struct stat st {};
  gLogBytes = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  gLogAtLineStart = true;
  return file;
}

// The log file is not the one under its name any more (renamed or removed).
bool LogFileMoved() {
  struct stat open_st {};
  struct stat named_st {};
  if (::fstat(::fileno(gLog), &open_st) != 0) return false;
  if (::stat(gLogHost.c_str(), &named_st) != 0) return true;
  return open_st.st_ino != named_st.st_ino || open_st.st_dev != named_st.st_dev;
}

// Swaps the open log for a fresh file under its name: the old one moved to ".OLD" first when
// `rotate`. Logging stops (said as a write failure) when the new file cannot be opened.
void SwapLogFile(bool rotate, const char* why) {
  std::fflush(gLog);
  std::fclose(gLog);
  gLog = nullptr;
  if (rotate) {
    const std::string old_host = vell::platform::HostPathFromWindows(OldLogPath(gLogPath));
    if (!old_host.empty()) ::rename(gLogHost.c_str(), old_host.c_str());
  }
  gLog = OpenLogFile(gLogHost);
  if (!gLog) {
    gLogStopped = true;
    const std::string line = "Console log file (" + gLogHost + ") stopped: " + std::strerror(errno) + ".\n";
    EchoToStandardError(line.data(), line.size());
    return;
  }
  KLConsolePrintf("Console log file (%s) %s.\n", gLogHost.c_str(), why);
}

// Before a line goes to the log: rotation by size or day, and a file moved away.
void KeepLogFile() {
  if (!gLog || !gLogAtLineStart) return;
  if (!gPolicy.daily && gPolicy.maxBytes == 0 && !gPolicy.reopenMoved) return;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  const uint32_t day = now / 86400u;
  if (gLogDay == 0) gLogDay = day;
  if (gPolicy.maxBytes != 0 && gLogBytes >= gPolicy.maxBytes) {
    gLogDay = day;
    SwapLogFile(true, "started afresh: the previous one reached its size");
  } else if (gPolicy.daily && day != gLogDay) {
    gLogDay = day;
    SwapLogFile(true, "started afresh for a new day");
  } else if (gPolicy.reopenMoved && now - gLastMoveCheck >= 60u) {
    gLastMoveCheck = now;
    if (LogFileMoved()) SwapLogFile(false, "opened again: the previous one was moved away");
  }
}

// "[date time] " of now, as the server's own log lines carry it.
std::string LineTime() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  char date[256];
  char time[256];
  (void)KLDateStringC(now, 0, date);
  unsigned char ptime[256];
  (void)KLTimeString(now, 1, ptime);
  std::memcpy(time, ptime + 1, ptime[0]);
  time[ptime[0]] = '\0';
  return std::string("[") + date + " " + time + "] ";
}

// Writes `line` to the log, each of its lines with its time when the policy asks; answers
// the characters written or a negative count on failure.
int WriteLogText(const char* line, size_t length) {
  if (!gPolicy.lineTimes) {
    if (std::fwrite(line, 1, length, gLog) != length) return -1;
    gLogBytes += length;
    if (length > 0) gLogAtLineStart = line[length - 1] == '\n';
    return static_cast<int>(length);
  }
  int total = 0;
  const char* p = line;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const size_t n = end ? static_cast<size_t>(end - p) + 1 : std::strlen(p);
    if (gLogAtLineStart && *p != '[' && *p != '\n') {
      const std::string stamp = LineTime();
      if (std::fwrite(stamp.data(), 1, stamp.size(), gLog) != stamp.size()) return -1;
      gLogBytes += stamp.size();
    }
    if (std::fwrite(p, 1, n, gLog) != n) return -1;
    gLogBytes += n;
    total += static_cast<int>(n);
    gLogAtLineStart = p[n - 1] == '\n';
    p += n;
  }
  return total;
}

// A finished line goes to the file now when the last flush is 50 ms old, else it waits for
// the next flush (KLConsoleCatchUp). False when a flush failed.
bool FlushLineWhenDue() {
  const DWORD now = GetTickCount();
  if (gLogBatched && gLogFlushedAt != 0 && now - gLogFlushedAt < kLogFlushMillis) {
    gLogOwed = true;
    return true;
  }
  gLogFlushedAt = now == 0 ? 1 : now;
  gLogOwed = false;
  return std::fflush(gLog) == 0;
}

// A character the console text places as it is (not a control it acts on, nor the blank 0xFF).
bool IsPlainChar(unsigned char c) { return c != 0xFF && c != 7 && c != 8 && c != 9 && c != 10 && c != 13; }

int Clamp(int value, int low, int high, int fallback) { return value < low || value > high ? fallback : value; }

// A write or flush of the log failed (a full disk, a lost device): the log is closed and
// said to have stopped, once, on standard error and as a console line (which the tap, and
// so the server log, sees). Later output goes on to the console as before.
// Set while a stopped log is tried again: a disk that still refuses it leaves it stopped
// without saying so once more.
bool gLogResuming = false;

void LogStopped(int error) {
  if (!gLog) return;
  std::fclose(gLog);  // what is still buffered cannot be written either
  gLog = nullptr;
  gLogStopped = true;
  if (gLogResuming) return;
  const std::string line = "Console log file (" + gLogHost + ") stopped: " +
                           (error != 0 ? std::strerror(error) : "write failed") + ".\n";
  const bool echoed = KLGetDebugLevel() != 0 && gEcho;
  if (!echoed) EchoToStandardError(line.data(), line.size());
  KLConsolePrintf("%s", line.c_str());
}

}  // namespace

// ---- Output ----

int KLConsolePrintf(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  va_list args;
  va_start(args, runtime_format);
  int n = KLConsoleVPrintf(0, format, args);
  va_end(args);
  return n;
}

int KLConsoleShowf(KLRuntimeFormat runtime_format, ...) {
  va_list args;
  va_start(args, runtime_format);
  int n = KLConsoleVPrintf(1, runtime_format.text, args);
  va_end(args);
  return n;
}

int KLConsoleVPrintf(int no_file, const char* format, va_list args) {
  if (!format) return 0;
  size_t format_length = std::strlen(format);
  bool ends_line = format_length > 0 && format[format_length - 1] == '\n';
  bool to_log = gLog && !no_file;
  bool to_console = KLGetDebugLevel() != 0;
  if (!to_log && !to_console && !gTap) return 0;

  // One formatting serves both: the console's line is the log's cut to its buffer.
  char line[kKLLogLineMax];
  KLvsnprintf(line, sizeof line, format, args);
  size_t length = std::strlen(line);
  if (gTap) gTap(gTapContext, line, length);

  // The console shows the text as formatted; the log may convert its copy in place.
  char console_line[kKLConsoleLineMax];
  size_t console_length = 0;
  if (to_console) {
    console_length = length < kKLConsoleLineMax - 1 ? length : kKLConsoleLineMax - 1;
    std::memcpy(console_line, line, console_length);
  }

  int result = 0;
  if (to_log) {
    // Once the program's main runs, the log is kept in code page 1252.
    if (KLIsMainRunning()) KLConvertCString(line, KLGetCodePage(), 1252);
    KeepLogFile();
    errno = 0;
    result = gLog ? WriteLogText(line, std::strlen(line)) : -1;
    if (!gLog) {
      result = 0;
    } else if (result < 0 || (ends_line && !FlushLineWhenDue()) || std::ferror(gLog)) {
      LogStopped(errno);
      result = 0;
    }
  }
  if (to_console) {
    KLConsoleAppendText(console_line, static_cast<int32_t>(console_length));
    result = static_cast<int>(console_length);
  }
  return result;
}

int KLLogFilePrintf(FILE* file, const char* format, va_list args) {
  if (!file) return -1;
  return KLvfprintf(file, format, args);
}

// ---- Console ----

void KLOpenConsole() {
  EnsureConsole();
  if (KLGetDebugLevel() < 1) KLSetDebugLevel(1);
}

void KLCreateConsole() { EnsureConsole(); }

CKLConsoleText* KLConsoleText() { return gConsole.get(); }

void KLConsoleAppendText(const char* text, int32_t length) {
  if (!text || length <= 0) return;
  CKLConsoleText& console = EnsureConsole();
  const int from_line = console.cursor_y();
  console.Append(text, static_cast<size_t>(length));
  KLConWinShowAppended(from_line);
  if (gEcho) EchoToStandardError(text, static_cast<size_t>(length));
}

void KLConsoleWriteChar(char c) { KLConsoleAppendText(&c, 1); }

void KLConsoleGotoXY(int x, int y) { EnsureConsole().GotoXY(x, y); }

int KLConsoleWhereX() { return EnsureConsole().WhereX(); }

int KLConsoleWhereY() { return EnsureConsole().WhereY(); }

void KLConsoleClear() {
  EnsureConsole().Clear();
  KLConWinShowText(-1);
}

void KLConsoleClearEol() {
  CKLConsoleText& console = EnsureConsole();
  console.ClearEol();
  KLConWinShowText(console.cursor_y());
}

void KLSetConsoleEcho(bool on) { gEcho = on; }

void KLSetConsoleTap(KLConsoleTap tap, void* context) {
  gTap = tap;
  gTapContext = context;
}

void KLGetConsoleTap(KLConsoleTap* tap, void** context) {
  *tap = gTap;
  *context = gTapContext;
}

void KLDestroyConsoleText() {
  KLConWinDestroy();
  gConsole.reset();
}

void KLResetConsoleForTest() {
  if (gLog) std::fclose(gLog);
  gLog = nullptr;
  gLogPath.clear();
  gLogHost.clear();
  gLogOpenedOnce = false;
  gPolicy = KLConsoleLogPolicy();
  gLogDay = 0;
  gLastMoveCheck = 0;
  gLogAtLineStart = true;
  gLogBatched = false;
  gLogFlushedAt = 0;
  gLogOwed = false;
  gEcho = true;
  gTap = nullptr;
  gTapContext = nullptr;
  KLDestroyConsoleText();
}

// ---- Log file ----

void KLOpenConsoleLog(HINSTANCE instance) {
  if (gLog) return;
  char module_path[MAX_PATH + 1] = {0};
  DWORD n = GetModuleFileNameA(instance, module_path, sizeof module_path);
  if (n == 0 || n >= sizeof module_path) return;
  std::string folder(module_path);
  size_t slash = folder.find_last_of("\\:");
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  char name[256] = {0};
  LoadStringA(instance, kKLStrLogFileName, name, sizeof name);
  std::string path = folder + name;
  if (path.size() > 255) return;
  std::string host = vell::platform::HostPathFromWindows(path);
  if (name[0] == 0 || host.empty()) return;

  if (!gLogOpenedOnce) {
    gLogOpenedOnce = true;
    if (::access(host.c_str(), F_OK) == 0) {
      std::string old_host = vell::platform::HostPathFromWindows(OldLogPath(path));
      if (!old_host.empty()) {
        ::unlink(old_host.c_str());
        ::rename(host.c_str(), old_host.c_str());
      }
    }
  }
  // Created with the program's file mode (a server's log is its own), appended to.
  gLog = OpenLogFile(host);
  if (!gLog) return;
  gLogStopped = false;
  gLogPath = path;
  gLogHost = host;
  // The operator reads the file's name as it is on this machine.
  KLConsolePrintf("Logging console messages to %s.\n", gLogHost.c_str());
}

void KLCloseConsoleLog() {
  if (!gLog) return;
  KLConsolePrintf("Console log file (%s) closed.\n", gLogHost.c_str());
  if (!gLog) return;  // the closing line could not be written: the log said it stopped
  errno = 0;
  if (std::fflush(gLog) != 0 || std::ferror(gLog)) {
    LogStopped(errno);
    return;
  }
  std::fclose(gLog);
  gLog = nullptr;
}

void KLSetConsoleLogging(int on) {
  if (on) {
    if (!gLog) KLOpenConsoleLog(KLGetProgramInstance());
    return;
  }
  // The program's debug level (DEBUG of [ZUDarid], or the program's own default) keeps it on.
  if (KLGetDebugLevel() != 0) {
    KLConsolePrintf("Console logging enabled in %s.\n", KLGetIniFileName());
    return;
  }
  KLCloseConsoleLog();
}

bool KLConsoleLogIsOpen() { return gLog != nullptr; }

std::string KLConsoleLogPath() { return gLog ? gLogPath : std::string(); }

void KLSetConsoleLogPolicy(const KLConsoleLogPolicy& policy) { gPolicy = policy; }

void KLReopenConsoleLog() {
  if (gLog) SwapLogFile(false, "opened again");
}

bool KLResumeStoppedConsoleLog() {
  if (gLog || !gLogStopped || gLogHost.empty()) return false;
  gLog = OpenLogFile(gLogHost);
  if (!gLog) return false;
  // A full disk lets the file open but not grow: the log runs again only once its first
  // line has reached the file, and until then it neither starts nor stops on the console.
  const std::string line = "Console log file (" + gLogHost + ") opened again after it stopped.\n";
  if (WriteLogText(line.c_str(), line.size()) < 0 || std::fflush(gLog) != 0) {
    gLogResuming = true;
    LogStopped(errno);
    gLogResuming = false;
    return false;
  }
  gLogStopped = false;
  KLConsoleShowf("%s", line.c_str());
  return true;
}

void KLFlushConsoleLog() {
  errno = 0;
  gLogOwed = false;
  if (gLog && std::fflush(gLog) != 0) LogStopped(errno);
}

void KLBatchConsoleLog(bool on) {
  gLogBatched = on;
  if (!on && gLogOwed) KLFlushConsoleLog();
}

void KLConsoleCatchUp() {
  if (gLogOwed && GetTickCount() - gLogFlushedAt >= kLogFlushMillis) {
    gLogFlushedAt = GetTickCount() == 0 ? 1 : GetTickCount();
    KLFlushConsoleLog();
  }
  KLConWinShowOwed();
}

// ---- Text model ----

KLConsoleSettings KLReadConsoleSettings() {
  KLConsoleSettings defaults;
  KLConsoleSettings s;
  s.lines = Clamp(KLGetProfileInt("Console", "Buffer", defaults.lines), 25, 10000, defaults.lines);
  s.columns = Clamp(KLGetProfileInt("Console", "Width", defaults.columns), 40, 256, defaults.columns);
  s.height = Clamp(KLGetProfileInt("Console", "Height", defaults.height), 10, 256, defaults.height);
  return s;
}

CKLConsoleText::CKLConsoleText(const KLConsoleSettings& settings) {
  KLConsoleSettings defaults;
  lines_ = Clamp(settings.lines, 25, 10000, defaults.lines);
  columns_ = Clamp(settings.columns, 40, 256, defaults.columns);
  window_lines_ = Clamp(settings.height, 10, 256, defaults.height);
  if (window_lines_ > lines_) window_lines_ = lines_;
  window_columns_ = columns_;
  buffer_.assign(static_cast<size_t>(lines_) * columns_, ' ');
  continued_.assign(static_cast<size_t>(lines_), 0);
}

void CKLConsoleText::Append(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsPlainChar(c)) {
      // A run of plain characters is copied a line's rest at a time, as Put would place them.
      size_t run = 1;
      while (i + run < length && IsPlainChar(static_cast<unsigned char>(text[i + run]))) ++run;
      while (run > 0) {
        const size_t room = static_cast<size_t>(columns_ - cursor_x_);
        const size_t n = run < room ? run : room;
        std::memcpy(Cell(cursor_x_, cursor_y_), text + i, n);
        cursor_x_ += static_cast<int>(n);
        i += n;
        run -= n;
        if (cursor_x_ >= columns_) WrapLine();
      }
      --i;
      continue;
    }
    switch (c) {
      case 0xFF: Put(' '); break;
      case 7: KLSysBeep(); break;
      case 8:
        if (cursor_x_ > 0) *Cell(--cursor_x_, cursor_y_) = ' ';
        break;
      case 9:
        do {
          *Cell(cursor_x_, cursor_y_) = ' ';
          if (++cursor_x_ >= columns_) {
            WrapLine();
            break;
          }
        } while (cursor_x_ % 8 != 0);
        break;
      case 10:
        continued_[static_cast<size_t>(Physical(cursor_y_))] = 0;
        NewLine();
        break;
      case 13: cursor_x_ = 0; break;
      default: Put(static_cast<char>(c)); break;
    }
  }
  if (auto_tracking_) Track();
}

void CKLConsoleText::Put(char c) {
  *Cell(cursor_x_, cursor_y_) = c;
  if (++cursor_x_ >= columns_) WrapLine();
}

void CKLConsoleText::WrapLine() {
  // The word in progress starts after the last blank of the line; one that fills the whole
  // line is cut where the line ends.
  int start = columns_;
  while (start > 0 && *Cell(start - 1, cursor_y_) != ' ') --start;
  if (start == 0) start = columns_;
  const std::string word(Cell(start, cursor_y_), static_cast<size_t>(columns_ - start));
  std::memset(Cell(start, cursor_y_), ' ', word.size());
  continued_[static_cast<size_t>(Physical(cursor_y_))] = static_cast<int16_t>(start);
  NewLine();
  std::memcpy(Cell(0, cursor_y_), word.data(), word.size());
  cursor_x_ = static_cast<int>(word.size());
}

void CKLConsoleText::NewLine() {
  cursor_x_ = 0;
  if (cursor_y_ + 1 < lines_) {
    ++cursor_y_;
    if (cursor_y_ > last_used_) last_used_ = cursor_y_;
    int beyond = last_used_ + 1 - window_lines_;
    if (beyond > scroll_lines_) scroll_lines_ = beyond;
  } else {
    // The ring is full: drop the oldest line by moving the ring start.
    first_line_ = (first_line_ + 1) % lines_;
    std::memset(Cell(0, cursor_y_), ' ', static_cast<size_t>(columns_));
  }
  continued_[static_cast<size_t>(Physical(cursor_y_))] = 0;
}

void CKLConsoleText::Track() {
  if (cursor_y_ < origin_y_) origin_y_ = cursor_y_;
  if (cursor_y_ >= origin_y_ + window_lines_) origin_y_ = cursor_y_ - window_lines_ + 1;
  if (cursor_x_ < origin_x_) origin_x_ = cursor_x_;
  if (cursor_x_ >= origin_x_ + window_columns_) origin_x_ = cursor_x_ - window_columns_ + 1;
}

void CKLConsoleText::SetOrigin(int x, int y) {
  const int max_x = columns_ > window_columns_ ? columns_ - window_columns_ : 0;
  origin_x_ = x < 0 ? 0 : (x > max_x ? max_x : x);
  origin_y_ = y < 0 ? 0 : (y > scroll_lines_ ? scroll_lines_ : y);
}

void CKLConsoleText::GotoXY(int x, int y) {
  int cx = origin_x_ + x - 1;
  int cy = origin_y_ + y - 1;
  cursor_x_ = cx < 0 ? 0 : (cx >= columns_ ? columns_ - 1 : cx);
  cursor_y_ = cy < 0 ? 0 : (cy >= lines_ ? lines_ - 1 : cy);
  if (cursor_y_ > last_used_) last_used_ = cursor_y_;
}

void CKLConsoleText::Clear() {
  std::fill(buffer_.begin(), buffer_.end(), ' ');
  std::fill(continued_.begin(), continued_.end(), 0);
  first_line_ = 0;
  cursor_x_ = cursor_y_ = 0;
  origin_x_ = origin_y_ = 0;
  last_used_ = 0;
  scroll_lines_ = 0;
}

void CKLConsoleText::ClearEol() {
  std::memset(Cell(cursor_x_, cursor_y_), ' ', static_cast<size_t>(columns_ - cursor_x_));
}

std::string CKLConsoleText::Line(int y) const {
  if (y < 0 || y >= lines_) return std::string();
  const char* p = &buffer_[static_cast<size_t>(Physical(y)) * columns_];
  return std::string(p, static_cast<size_t>(columns_));
}

int CKLConsoleText::ContinuedAt(int y) const {
  if (y < 0 || y >= lines_) return 0;
  return continued_[static_cast<size_t>(Physical(y))];
}

std::vector<std::string> CKLConsoleText::UsedLines() const {
  std::vector<std::string> out;
  std::string joined;
  for (int y = 0; y <= last_used_; ++y) {
    std::string line = Line(y);
    const int at = ContinuedAt(y);
    if (at > 0 && y < last_used_) {
      joined.append(line, 0, static_cast<size_t>(at));
      continue;
    }
    joined += line;
    size_t end = joined.find_last_not_of(' ');
    joined.resize(end == std::string::npos ? 0 : end + 1);
    out.push_back(std::move(joined));
    joined.clear();
  }
  return out;
}
