// The symbol helper library IMAGEHLP.DLL, built in: the runtime binds it by name
// (LoadLibraryA / GetProcAddress), function by function, and runs unchanged when a test
// hides it. Here it answers from the dynamic loader (dladdr, dl_iterate_phdr) and from
// the debugging information of the loaded objects (libbacktrace: function names, source
// files and lines). C++ names are given demangled, as the library's undecorate option
// would.
//
// Records keep the library's field order with native widths (addresses are 64-bit).
#pragma once

#include "platform/win32/types.h"

typedef void* PVOID;
typedef const char* PCSTR;
typedef char* PSTR;

enum SYM_TYPE {
  SymNone = 0,
  SymCoff = 1,
  SymCv = 2,
  SymPdb = 3,
  SymExport = 4,
  SymDeferred = 5,
  SymSym = 6,
};

// A module: BaseOfImage and ImageSize cover the object's loaded segments; TimeDateStamp
// is the file's modification time; CheckSum 0; NumSyms the entries of its symbol table
// (SymType SymNone) or, without one, of its dynamic symbols (SymExport). ModuleName is
// the file name without folder and extension; ImageName the name it was loaded by;
// LoadedImageName the host file the symbols come from.
struct IMAGEHLP_MODULE {
  DWORD SizeOfStruct;
  DWORD_PTR BaseOfImage;
  DWORD ImageSize;
  DWORD TimeDateStamp;
  DWORD CheckSum;
  DWORD NumSyms;
  SYM_TYPE SymType;
  CHAR ModuleName[32];
  CHAR ImageName[256];
  CHAR LoadedImageName[256];
};

// A symbol; Name holds at most MaxNameLength characters (the caller allocates the room
// after the record).
struct IMAGEHLP_SYMBOL {
  DWORD SizeOfStruct;
  DWORD_PTR Address;
  DWORD Size;
  DWORD Flags;
  DWORD MaxNameLength;
  CHAR Name[1];
};

// A source line; FileName points into the library's own storage.
struct IMAGEHLP_LINE {
  DWORD SizeOfStruct;
  PVOID Key;
  DWORD LineNumber;
  PSTR FileName;
  DWORD_PTR Address;
};

typedef BOOL (*PSYM_ENUMMODULES_CALLBACK)(PCSTR module_name, DWORD_PTR base, PVOID context);

// The eleven entry points, by the names the runtime looks up.
typedef BOOL (*PFN_SymInitialize)(HANDLE process, PCSTR search_path, BOOL invade_process);
typedef BOOL (*PFN_SymGetSearchPath)(HANDLE process, PSTR buffer, DWORD size);
typedef BOOL (*PFN_SymSetSearchPath)(HANDLE process, PCSTR search_path);
// Loads by image name (the program's Windows path or file name, a library's file name
// or host path) or, with a base, by the object mapped there. Returns the base, 0 on
// failure.
typedef DWORD_PTR (*PFN_SymLoadModule)(HANDLE process, HANDLE file, PCSTR image_name, PCSTR module_name,
                                       DWORD_PTR base, DWORD size);
typedef BOOL (*PFN_SymUnloadModule)(HANDLE process, DWORD_PTR base);
// Only modules loaded with SymLoadModule are known.
typedef BOOL (*PFN_SymGetModuleInfo)(HANDLE process, DWORD_PTR address, IMAGEHLP_MODULE* info);
typedef DWORD_PTR (*PFN_SymGetModuleBase)(HANDLE process, DWORD_PTR address);
typedef BOOL (*PFN_SymGetSymFromName)(HANDLE process, PCSTR name, IMAGEHLP_SYMBOL* symbol);
typedef BOOL (*PFN_SymGetSymFromAddr)(HANDLE process, DWORD_PTR address, DWORD_PTR* displacement,
                                      IMAGEHLP_SYMBOL* symbol);
typedef BOOL (*PFN_SymGetLineFromAddr)(HANDLE process, DWORD_PTR address, DWORD* displacement,
                                       IMAGEHLP_LINE* line);
typedef BOOL (*PFN_SymEnumerateModules)(HANDLE process, PSYM_ENUMMODULES_CALLBACK callback, PVOID context);

// The pseudo handle of the current process.
#define KL_CURRENT_PROCESS (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

namespace vell::platform {

inline constexpr char kImageHlpLibraryName[] = "IMAGEHLP.DLL";

// Makes "IMAGEHLP.DLL" a built-in library (platform/modules.h). Repeated calls do nothing.
void RegisterImageHlpLibrary();

}  // namespace vell::platform
