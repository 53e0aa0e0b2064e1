// System utilities and system information.
#include "runtime/klsys.h"

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/timezone.h"
#include "platform/win32/kernel.h"
#include "platform/win32/sysinfo.h"
#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klprintf.h"
#include "runtime/klstartup.h"

namespace {

// Changes only a to z; bytes above 127 stay as they are, whatever the locale.
unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

uint32_t Saturate32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

// Linux reports the process id of the tracer in this file, and 0 when there is none. The number
// starts after the 10 characters of "TracerPid:", and atoi skips the white space before it. If the
// file cannot be read the answer is false.
bool DebuggerAttached() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  }
  return false;
}

int gCursorNumber = 0;

KLConsoleCommandHookProc gCommandHook = nullptr;
KLConsoleHookProc gActivateHook = nullptr;
KLConsoleHookProc gWakeHook = nullptr;

std::unique_ptr<CKLSysInfo> gSysInfo;

}  // namespace

// The system millisecond count is 32 bits wide: cut the clock to that before dividing, so
// the tick falls back to 0 when the millisecond count wraps (every 2^32 ms).
uint32_t KLTickCount() { return static_cast<uint32_t>(vell::platform::Clock().MonotonicMillis()) / 16; }

int32_t KLGetGMTDelta() {
  vell::platform::TimeZoneConfig zone = vell::platform::CurrentTimeZone();
  // The bias counts minutes from local time to GMT, so its sign is turned: 300 gives -18000
  // seconds, or -14400 when has_daylight adds its hour.
  return -zone.bias_minutes * 60 + (zone.has_daylight ? 3600 : 0);
}

uint32_t KLFreeMem() {
  MEMORYSTATUS m;
  GlobalMemoryStatus(&m);
  uint64_t free_bytes = static_cast<uint64_t>(m.dwAvailPhys) + m.dwAvailPageFile;
  // The sum of free physical and page file memory is capped at the installed physical memory
  // before it is cut to 32 bits.
  if (free_bytes > m.dwTotalPhys) free_bytes = m.dwTotalPhys;
  return Saturate32(free_bytes);
}

void KLDebugStr(KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  char text[256];
  va_list args;
  va_start(args, runtime_format);
  KLvsnprintf(text, sizeof text, format, args);
  va_end(args);
  OutputDebugStringA(text);
  // Without a debugger a breakpoint would end the program; the text has been written.
  if (DebuggerAttached()) std::raise(SIGTRAP);
}

// The source comes first, the reverse of memmove. A count of 0 returns without touching the
// pointers, so they may then be null.
void KLBlockMove(const void* source, void* destination, size_t n) {
  if (n) std::memmove(destination, source, n);
}

void KLBlockMoveBytes(const void* source, void* destination, size_t n) {
  const auto* s = static_cast<const volatile unsigned char*>(source);
  auto* d = static_cast<volatile unsigned char*>(destination);
  // When the destination lies above the source, copying runs from the last byte down, so
  // overlapping source bytes are read before they are overwritten. The volatile pointers keep the
  // copy to single byte accesses.
  if (d >= s) {
    while (n--) d[n] = s[n];
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

int32_t KLMulDiv(int32_t a, int32_t b, int32_t c) { return MulDiv(a, b, c); }

KLWide KLAdd64(KLWide a, KLWide b) {
  KLWide sum;
  sum.low = a.low + b.low;
  // An unsigned sum that wrapped is smaller than either operand, which shows the carry: low parts
  // FFFFFFFF and 2 give 1, so 1 is added to the high part.
  sum.high = a.high + b.high + (sum.low < a.low ? 1u : 0u);
  return sum;
}

void* KLNewPtrClear(uint32_t n) {
  void* p = KLNewPtr(n);
  if (p && n) std::memset(p, 0, n);
  return p;
}

// Reads a length-prefixed string: white space, one optional sign, then digits up to the first
// other character. " -42x" gives -42, and text without digits gives 0. The value is built
// unsigned, so overflow wraps modulo 2^32: "4294967295" gives -1.
void KLStringToNum(const unsigned char* text, int32_t* number) {
  int length = text[0];
  int i = 1;
  while (i <= length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i <= length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  while (i <= length && text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<uint32_t>(text[i++] - '0');
  *number = static_cast<int32_t>(negative ? 0u - value : value);
}

// Ignores ASCII case. When the common part matches, the shorter string sorts first: "ab" against
// "ABC" gives -1.
int KLPStrCompare(const unsigned char* a, const unsigned char* b) {
  int n = a[0] < b[0] ? a[0] : b[0];
  for (int i = 1; i <= n; ++i) {
    unsigned char x = UpperAscii(a[i]);
    unsigned char y = UpperAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a[0] == b[0]) return 0;
  return a[0] < b[0] ? -1 : 1;
}

const char* KLStrIStr(const char* text, const char* pattern) {
  if (!*pattern) return text;
  for (const char* t = text; *t; ++t) {
    const char* p = pattern;
    const char* s = t;
    while (*p && *s && UpperAscii(static_cast<unsigned char>(*s)) == UpperAscii(static_cast<unsigned char>(*p))) {
      ++p;
      ++s;
    }
    if (!*p) return t;
    // The text ran out before the pattern did, so a later start, with even fewer characters left,
    // cannot match either.
    if (!*s) return nullptr;
  }
  return nullptr;
}

// Up to n characters are copied and the terminator comes after them, so the destination needs n +
// 1 bytes.
void KLStrNCopy(char* destination, const char* source, size_t n) {
  size_t length = strnlen(source, n);
  std::memmove(destination, source, length);
  destination[length] = 0;
}

// The limit applies to the joined text, not to the part added: "abc" and "defg" with total 5 give
// "abcde". The destination needs total + 1 bytes for the terminator.
void KLStrNCat(char* destination, const char* source, size_t total) {
  size_t have = strnlen(destination, total);
  size_t add = strnlen(source, total - have);
  std::memmove(destination + have, source, add);
  destination[have + add] = 0;
}

DWORD KLGetProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                         DWORD size) {
  return GetPrivateProfileStringA(section, key, default_value, buffer, size, KLGetIniFileName());
}

int32_t KLGetProfileInt(const char* section, const char* key, int32_t default_value) {
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, default_value, KLGetIniFileName()));
}

BOOL KLWriteProfileString(const char* section, const char* key, const char* value) {
  return WritePrivateProfileStringA(section, key, value, KLGetIniFileName());
}

int KLFlushTimerMessage() { return 0; }

void KLSysBeep() { MessageBeep(MB_OK); }

// The high bit tells that the key is down now; the mask drops the low bit, which can be set by an
// earlier press.
int KLCancelKeyDown() { return (GetAsyncKeyState(VK_CANCEL) & 0x8000) ? 1 : 0; }

int KLKeyDown(int virtual_key) { return (GetAsyncKeyState(virtual_key) & 0x8000) ? 1 : 0; }

HCURSOR KLSetCursor(int number) {
  HCURSOR cursor;
  switch (number) {
    case 1: cursor = LoadCursorA(nullptr, IDC_IBEAM); break;
    case 2:
    case 3: cursor = LoadCursorA(nullptr, IDC_CROSS); break;
    case 4: cursor = LoadCursorA(nullptr, IDC_WAIT); break;
    case 137: cursor = LoadCursorA(nullptr, IDC_ARROW); break;
    default:
      // Other numbers are resource ids in the program itself, with a system cursor as the
      // fallback.
      cursor = LoadCursorA(KLGetProgramInstance(), MAKEINTRESOURCEA(number));
      if (!cursor) cursor = LoadCursorA(nullptr, IDC_ICON);
      break;
  }
  // Records the number asked for, even when the fallback cursor is shown.
  gCursorNumber = number;
  return SetCursor(cursor);
}

int KLCurrentCursorNumber() { return gCursorNumber; }

// Only the count is reset, and the entries keep their old content. This must run before the first
// KLClearPtrTable, which trusts the count to find blocks to free.
void KLInitPtrTable(KLPtrTable* table) { table->count = 0; }

void KLClearPtrTable(KLPtrTable* table) {
  int32_t n = table->count;
  // The count is capped so that the loop stays inside the entries array.
  if (n > kKLPtrTableMax) n = kKLPtrTableMax;
  for (int32_t i = 0; i < n; ++i) {
    if (table->entries[i].block) {
      KLDisposePtr(table->entries[i].block);
      table->entries[i].block = nullptr;
    }
  }
  table->count = 0;
}

void KLDestroyPtrTable(KLPtrTable* table) { KLClearPtrTable(table); }

void KLSysInit() {}

int KLConsoleCommandHook(int command, HWND window, const unsigned char* text) {
  return gCommandHook ? gCommandHook(command, window, text) : 0;
}

void KLConsoleActivateHook() {
  if (gActivateHook) gActivateHook();
}

void KLConsoleWakeHook() {
  if (gWakeHook) gWakeHook();
}

// Replaces all three hooks at once; a null pointer turns that hook off, and the command hook then
// answers 0.
void KLSetConsoleHooks(KLConsoleCommandHookProc command, KLConsoleHookProc activate, KLConsoleHookProc wake) {
  gCommandHook = command;
  gActivateHook = activate;
  gWakeHook = wake;
}

// ---- CKLSysInfo ----

CKLSysInfo::CKLSysInfo() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  processors_ = si.dwNumberOfProcessors;
  OSVERSIONINFOA v;
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return;  // kind 7, version 0
  uint32_t minor = v.dwMinorVersion;
  while (minor > 1000) minor /= 10;
  // The version becomes one comparable number: 5.1 gives 5001 and 4.10 gives 4010. Dividing a
  // minor number above 1000 first keeps it from spilling far into the thousands.
  version_ = minor + v.dwMajorVersion * 1000;
  switch (v.dwPlatformId) {
    case VER_PLATFORM_WIN32_NT:
      kind_ = kKLSysWinNT;
      flags_ |= kKLSysFlagKnown | kKLSysFlagNT;
      break;
    case VER_PLATFORM_WIN32_WINDOWS:
      kind_ = kKLSysWin95;
      flags_ |= kKLSysFlagKnown;
      break;
    case VER_PLATFORM_WIN32s:
      kind_ = kKLSysWin32s;
      flags_ |= kKLSysFlagKnown;
      break;
    default:
      kind_ = kKLSysUnknown;
      // An unrecognised platform also loses the version computed above.
      version_ = 0;
      break;
  }
}

void CKLSysInfo::Describe(char* system_text, size_t system_size, char* processor_text,
                          size_t processor_size) const {
  // Emptied first because only the NT branch writes it; LogSystem uses the empty text to leave out
  // the brackets.
  if (processor_text && processor_size) processor_text[0] = 0;
  OSVERSIONINFOA v;
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) {
    KLsnprintf(system_text, system_size, "unknown operating system");
    return;
  }
  switch (v.dwPlatformId) {
    case VER_PLATFORM_WIN32_NT:
      KLsnprintf(system_text, system_size, "Windows %s %lu.%lu (Build %lu) %s",
                 v.dwMajorVersion < 5 ? "NT" : "2000 Version", v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber,
                 v.szCSDVersion);
      if (processor_text) {
        KLsnprintf(processor_text, processor_size, "%lu processor%s installed", processors_,
                   processors_ == 1 ? "" : "s");
      }
      break;
    case VER_PLATFORM_WIN32_WINDOWS: {
      // Version 4.0 and below count as 95, so 4.10 is reported as 98.
      bool is95 = v.dwMajorVersion < 4 || (v.dwMajorVersion == 4 && v.dwMinorVersion == 0);
      // On this platform the high word of the build number repeats the version, so only the low
      // word is shown: 040A08AE gives build 2222.
      KLsnprintf(system_text, system_size, "Windows %lu (Version %lu.%02lu, Build %lu) %s", is95 ? 95u : 98u,
                 v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber & 0xFFFFu, v.szCSDVersion);
      break;
    }
    case VER_PLATFORM_WIN32s:
      KLsnprintf(system_text, system_size, "Windows %lu.%lu (with Win32s)", v.dwMajorVersion, v.dwMinorVersion);
      break;
    default:
      KLsnprintf(system_text, system_size, "unrecognized operating system");
      break;
  }
}

void CKLSysInfo::LogSystem() const {
  char system_text[128];
  char processor_text[32];
  Describe(system_text, sizeof system_text, processor_text, sizeof processor_text);
  KLConsolePrintf("Running %s", system_text);
  if (processor_text[0]) {
    KLConsolePrintf(" [%s]\n", processor_text);
  } else {
    KLConsolePrintf("\n");
  }
}

KLMemoryStatus* CKLSysInfo::GetMemoryStatus(KLMemoryStatus* status) const {
  MEMORYSTATUS m;
  GlobalMemoryStatus(&m);
  status->total = Saturate32(m.dwTotalPageFile);
  // Available memory is the free page file space, capped at the physical memory installed.
  status->available = Saturate32(m.dwAvailPageFile < m.dwTotalPhys ? m.dwAvailPageFile : m.dwTotalPhys);
  status->total_physical = Saturate32(m.dwTotalPhys);
  status->available_physical = Saturate32(m.dwAvailPhys);
  status->total_page_file = Saturate32(m.dwTotalPageFile);
  status->available_page_file = Saturate32(m.dwAvailPageFile);
  return status;
}

CKLSysInfo& KLSysInfo() {
  if (!gSysInfo) gSysInfo = std::make_unique<CKLSysInfo>();
  return *gSysInfo;
}

// Replaces the object, so a reference obtained from KLSysInfo earlier must not be used after this
// call.
void KLRebuildSysInfo() { gSysInfo = std::make_unique<CKLSysInfo>(); }
