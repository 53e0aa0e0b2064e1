// System utilities and system information: thin wrappers over the operating system that
// the runtime and the programs use instead of calling it directly. Several keep the
// argument order of the Macintosh toolbox they replace (a block move takes the source
// first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"
#include "platform/win32/user_input.h"
#include "runtime/klformatcheck.h"

// ---- Ticks, time, memory ----

// The 32-bit system millisecond count divided by 16 (a tick is 16 ms): at most 0x0FFFFFFF,
// back to 0 when the millisecond count wraps.
uint32_t KLTickCount();
// Local time minus UTC in seconds: the negated zone offset, plus 3600 when the zone
// observes daylight saving time (whether or not it is in effect now). Read afresh.
int32_t KLGetGMTDelta();
// Available physical memory plus available page file, at most the total physical
// memory, in bytes (saturated at 0xFFFFFFFF).
uint32_t KLFreeMem();

// Formats into at most 255 characters, writes the text to the debugger output and breaks
// into the debugger when one is attached.
void KLDebugStr(KLRuntimeFormat format, ...);
template <class... Args>
void KLDebugStr(KLFormat<Args...> format, Args... args) {
  KLDebugStr(KLRuntimeFormat(format.text), args...);
}

// ---- Blocks and arithmetic ----

// Moves n bytes; the blocks may overlap. Source first.
void KLBlockMove(const void* source, void* destination, size_t n);
// The same byte by byte: backwards when the destination lies at or above the source.
void KLBlockMoveBytes(const void* source, void* destination, size_t n);
// a * b / c with a 64-bit intermediate, rounded to nearest; -1 when c is 0.
int32_t KLMulDiv(int32_t a, int32_t b, int32_t c);

struct KLWide {
  uint32_t low;
  uint32_t high;
};
// The 64-bit sum, with the carry from the low halves.
KLWide KLAdd64(KLWide a, KLWide b);

// A plain block of n zero bytes (KLNewPtr), or 0.
void* KLNewPtrClear(uint32_t n);

// ---- Texts ----

// Parses a signed decimal number from a KLStr255: leading white space and a sign allowed,
// stops at the first non-digit, no digits give 0. The text is not changed.
void KLStringToNum(const unsigned char* text, int32_t* number);
// -1, 0 or 1 comparing upper-cased characters; a prefix sorts first.
int KLPStrCompare(const unsigned char* a, const unsigned char* b);
// First occurrence of pattern ignoring letter case; the text for an empty pattern; null
// when absent.
const char* KLStrIStr(const char* text, const char* pattern);
// Copies at most n characters and terminates (n + 1 bytes at most).
void KLStrNCopy(char* destination, const char* source, size_t n);
// Appends until the destination holds `total` characters, then terminates.
void KLStrNCat(char* destination, const char* source, size_t total);

// ---- The program's INI file (bare name from start-up, through the system profile) ----

DWORD KLGetProfileString(const char* section, const char* key, const char* default_value, char* buffer,
                         DWORD size);
int32_t KLGetProfileInt(const char* section, const char* key, int32_t default_value);
BOOL KLWriteProfileString(const char* section, const char* key, const char* value);

// ---- User input stand-ins (the window system comes later) ----

// Removes one pending timer message of this thread's queue; nonzero if one was removed.
// There is no timer queue yet: always 0.
int KLFlushTimerMessage();
void KLSysBeep();
// Whether Ctrl+Break / the virtual key is down now.
int KLCancelKeyDown();
int KLKeyDown(int virtual_key);

// Sets the mouse cursor by number: 1 I-beam, 2 and 3 cross, 4 wait, 137 arrow, any other
// the program's cursor resource of that number (the system's icon cursor when there is
// none). Returns the previous cursor.
HCURSOR KLSetCursor(int number);
// The number last given to KLSetCursor (0 before the first call).
int KLCurrentCursorNumber();

// ---- Pointer tables (count and pairs of key and heap block) ----

inline constexpr int32_t kKLPtrTableMax = 100;
struct KLPtrTableEntry {
  uint32_t key;
  void* block;  // heap block owned by the table (KLNewPtr), or null
};
struct KLPtrTable {
  int32_t count;
  KLPtrTableEntry entries[kKLPtrTableMax];
};
void KLInitPtrTable(KLPtrTable* table);
// Frees every block (KLDisposePtr), clears the block fields and sets the count to 0.
void KLClearPtrTable(KLPtrTable* table);
void KLDestroyPtrTable(KLPtrTable* table);

// ---- Library initialisation and console hooks ----

// The system part of library initialisation; does nothing.
void KLSysInit();
// The client's hooks of the debug console window. deskserver registers its own.
int KLConsoleCommandHook(int command, HWND window, const unsigned char* text);
void KLConsoleActivateHook();
void KLConsoleWakeHook();
typedef int (*KLConsoleCommandHookProc)(int command, HWND window, const unsigned char* text);
typedef void (*KLConsoleHookProc)();
// Replaces the hooks (null restores the client's).
void KLSetConsoleHooks(KLConsoleCommandHookProc command, KLConsoleHookProc activate, KLConsoleHookProc wake);

// ---- System information ----

// Memory status: six byte counts, each saturated at 0xFFFFFFFF.
struct KLMemoryStatus {
  uint32_t total;           // the page file's total
  uint32_t available;       // the page file's available amount, at most total physical
  uint32_t total_physical;
  uint32_t available_physical;
  uint32_t total_page_file;
  uint32_t available_page_file;
};

// System kinds and flags of CKLSysInfo.
inline constexpr uint32_t kKLSysWin32s = 3;
inline constexpr uint32_t kKLSysWin95 = 4;
inline constexpr uint32_t kKLSysWinNT = 5;
inline constexpr uint32_t kKLSysUnknown = 7;
inline constexpr uint32_t kKLSysFlagKnown = 0x10;
inline constexpr uint32_t kKLSysFlagNT = 0x20;

// What the program runs on. One process-wide instance (KLSysInfo()), built at start-up.
class CKLSysInfo {
 public:
  CKLSysInfo();  // gathers the fields from the system

  // The operating-system description (cut to system_size - 1 characters) and, on Windows
  // NT and 2000, the processor line (cut likewise; empty otherwise).
  void Describe(char* system_text, size_t system_size, char* processor_text, size_t processor_size) const;
  // "Running %s" [" [%s]"] "\n" to the console.
  void LogSystem() const;

  uint32_t GetFormat() const { return format_; }
  uint32_t GetKind() const { return kind_; }
  uint32_t GetVersion() const { return version_; }
  uint32_t GetProcessors() const { return processors_; }
  uint32_t TestFlags(uint32_t mask) const { return flags_ & mask; }
  KLMemoryStatus* GetMemoryStatus(KLMemoryStatus* status) const;

 private:
  uint32_t format_ = 1;
  uint32_t kind_ = kKLSysUnknown;
  uint32_t version_ = 0;
  uint32_t processors_ = 0;
  uint32_t flags_ = 0;
};

// The process-wide instance; built on first use (start-up builds it before the program's
// main runs).
CKLSysInfo& KLSysInfo();
// Rebuilds it from the system (after a test changed what the platform reports).
void KLRebuildSysInfo();
