// The process-wide symbol loader over the symbol helper library IMAGEHLP.DLL, which is
// bound at run time function by function (KLImageHlp...): where the library is missing
// every operation fails quietly, the loader exists but stays uninitialised, and
// tracebacks show plain hexadecimal addresses.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/symbols.h"
#include "platform/win32/types.h"

// ---- The IMAGEHLP binding: each loads the library and the entry point on first use;
// 0 (failure) without calling anything when either is missing. ----
BOOL KLImageHlpSymInitialize(HANDLE process, PCSTR search_path, BOOL invade_process);
BOOL KLImageHlpSymGetSearchPath(HANDLE process, PSTR buffer, DWORD size);
BOOL KLImageHlpSymSetSearchPath(HANDLE process, PCSTR search_path);
DWORD_PTR KLImageHlpSymLoadModule(HANDLE process, HANDLE file, PCSTR image_name, PCSTR module_name, DWORD_PTR base,
                                  DWORD size);
BOOL KLImageHlpSymUnloadModule(HANDLE process, DWORD_PTR base);
BOOL KLImageHlpSymGetModuleInfo(HANDLE process, DWORD_PTR address, IMAGEHLP_MODULE* info);
DWORD_PTR KLImageHlpSymGetModuleBase(HANDLE process, DWORD_PTR address);
BOOL KLImageHlpSymGetSymFromName(HANDLE process, PCSTR name, IMAGEHLP_SYMBOL* symbol);
BOOL KLImageHlpSymGetSymFromAddr(HANDLE process, DWORD_PTR address, DWORD_PTR* displacement,
                                 IMAGEHLP_SYMBOL* symbol);
BOOL KLImageHlpSymGetLineFromAddr(HANDLE process, DWORD_PTR address, DWORD* displacement, IMAGEHLP_LINE* line);
BOOL KLImageHlpSymEnumerateModules(HANDLE process, PSYM_ENUMMODULES_CALLBACK callback, PVOID context);
// Frees the library and forgets every entry point (at process exit; tests).
void KLImageHlpRelease();

// A symbol for callers.
struct KLSymbolRec {
  uintptr_t address;
  uint32_t size;
  char name[256];
  uint32_t line;
  char file[256];
};

// A module for callers.
struct KLModuleRec {
  uintptr_t base;
  uint32_t size;
  uint32_t time_stamp;
  uint32_t checksum;
  uint32_t symbol_count;
  uint32_t symbol_type;
  char module_name[32];
  char image_name[256];
  char loaded_image_name[256];
};

// The standard module list, used when [ZUDarid] DLL is missing or empty; a value that
// begins with "+" is appended to it, any other value replaces it.
inline constexpr char kKLSymStandardModules[] =
    "NTDLL.DLL;KERNEL32.DLL;USER32.DLL;GDI32.DLL;MPR.DLL;WSOCK32.DLL;WS2_32.DLL;ADVAPI32.DLL;SHELL32.DLL;"
    "MSWSOCK.DLL;WSHTCPIP.DLL";

class KLSym {
 public:
  // Initialises the library for the process (no search path, no automatic module
  // loading), allocates the module list (capacity -1: the module list's names + 8),
  // remembers the program's file name, sets the search path on the first loader of the
  // process and loads the program's own symbols.
  KLSym(uint32_t flags, int32_t capacity);
  // Unloads every listed module.
  ~KLSym();
  KLSym(const KLSym&) = delete;
  KLSym& operator=(const KLSym&) = delete;

  bool IsInitialised() const { return initialised_ != 0; }
  const char* ProgramFileName() const { return program_file_; }
  uint32_t ListedCount() const { return module_count_; }
  uint32_t Capacity() const { return module_capacity_; }

  // 1 on success or when already listed; 0 when not initialised, the list is full or the
  // library fails. image_name nullptr: the program's file.
  int LoadModuleSymbols(const char* image_name, uintptr_t base);
  // Loads the module holding the address (1 when already listed).
  int LoadSymbolsForAddress(uintptr_t address);
  bool IsModuleLoaded(uintptr_t base) const;
  // The names of the module list / loads each one ("KLSym: Could not load symbols for
  // '%s'.\n" for each failure); 1 when all loaded.
  uint32_t CountListedModules() const;
  int LoadListedModules();
  // The module holding the address; 0 when unknown.
  int GetModuleInfo(uintptr_t address, KLModuleRec* module);
  uintptr_t GetModuleBase(uintptr_t address);
  int UnloadModuleAt(uintptr_t address);
  // Unloads every listed module and empties the list; 1 when all unloaded.
  int UnloadAll();
  // The nearest symbol at or below the address, with its source file and line when
  // known; 0 when none.
  int GetSymbolFromAddr(uintptr_t address, KLSymbolRec* symbol, uintptr_t* displacement);
  int GetSymbolFromName(const char* name, KLSymbolRec* symbol);
  // "module!symbol+offset (address)" [" [file, line n]"]; the plain description when no
  // symbol is known; nullptr when the loader is not initialised. The text lives in a
  // process-wide buffer valid until the next call.
  const char* DescribeAddress(uintptr_t address, BOOL hex_offsets);

 private:
  char program_file_[256] = {};
  IMAGEHLP_MODULE module_info_ = {};
  uintptr_t* modules_ = nullptr;
  uint32_t module_count_ = 0;
  uint32_t module_capacity_ = 0;
  uint32_t initialised_ = 0;
  uint32_t flags_ = 0;
};

// The process-wide loader, made on first call and kept to the end; nullptr when memory
// fails.
KLSym* KLSymGetLoader();
// The loader when it exists and is initialised, else nullptr (made on first call).
KLSym* KLSymUsableLoader();

// The module list of [ZUDarid] DLL as it applies (standard list, "+" appended, or the
// value), written into buffer (cut to size - 1 characters).
void KLSymModuleList(char* buffer, uint32_t size);

// The extra search path (at most 511 characters kept); empty at start.
void KLSymSetExtraPath(const char* text);
const char* KLSymGetExtraPath();

// Formats at most 1024 characters (C library printf rules) to the debugger output only.
void KLSymDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Drops the process-wide loader and the first-loader mark (tests).
void KLSymResetForTest();
