// The IMAGEHLP binding and the process-wide symbol loader.

#include "runtime/klsym.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/exceptions.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "runtime/klsys.h"
#include "runtime/kltraceback.h"

// ---- The binding: the library and each entry point are looked up on first use ----

namespace {

// Each value indexes both kSlotNames and ImageHlpBinding::procs, so a new entry point goes before
// kSlotCount and its name goes at the same position in the name table.
enum ImageHlpSlot {
  kSymInitialize,
  kSymGetSearchPath,
  kSymSetSearchPath,
  kSymLoadModule,
  kSymUnloadModule,
  kSymGetModuleInfo,
  kSymGetModuleBase,
  kSymGetSymFromName,
  kSymGetSymFromAddr,
  kSymGetLineFromAddr,
  kSymEnumerateModules,
  kSlotCount
};

// These are the strings handed to GetProcAddress, in enum order. A swapped pair would make Bound
// cast one function's address to another function's type, and a name left out would leave a null
// pointer here without a compile error.
constexpr const char* kSlotNames[kSlotCount] = {
    "SymInitialize",     "SymGetSearchPath",  "SymSetSearchPath",   "SymLoadModule",
    "SymUnloadModule",   "SymGetModuleInfo",  "SymGetModuleBase",   "SymGetSymFromName",
    "SymGetSymFromAddr", "SymGetLineFromAddr", "SymEnumerateModules",
};

// All null means nothing is bound yet. KLImageHlpRelease goes back to this state, and the next
// KLImageHlp call then binds again from the start.
struct ImageHlpBinding {
  HMODULE library = nullptr;
  FARPROC procs[kSlotCount] = {};
};
ImageHlpBinding gImageHlp;

// The entry point of a slot, or nullptr when the library or the function is missing.
template <class Fn>
Fn Bound(ImageHlpSlot slot) {
  // A failure is not remembered: while the handle is null each call registers and loads again, and
  // a null entry in procs is looked up again in the same way.
  if (!gImageHlp.library) {
    vell::platform::RegisterImageHlpLibrary();
    gImageHlp.library = LoadLibraryA(vell::platform::kImageHlpLibraryName);
    if (!gImageHlp.library) return nullptr;
  }
  if (!gImageHlp.procs[slot]) gImageHlp.procs[slot] = GetProcAddress(gImageHlp.library, kSlotNames[slot]);
  if (!gImageHlp.procs[slot]) return nullptr;
  // Through void (*)(), the type that converts to and from any function pointer.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(gImageHlp.procs[slot]));
}

}  // namespace

// The function type and the slot must name the same entry point, here and in the wrappers below,
// because the cast in Bound cannot check it. FALSE may mean either a missing entry point or a
// refusal by the library.
BOOL KLImageHlpSymInitialize(HANDLE process, PCSTR search_path, BOOL invade_process) {
  auto fn = Bound<PFN_SymInitialize>(kSymInitialize);
  return fn ? fn(process, search_path, invade_process) : FALSE;
}

BOOL KLImageHlpSymGetSearchPath(HANDLE process, PSTR buffer, DWORD size) {
  auto fn = Bound<PFN_SymGetSearchPath>(kSymGetSearchPath);
  return fn ? fn(process, buffer, size) : FALSE;
}

BOOL KLImageHlpSymSetSearchPath(HANDLE process, PCSTR search_path) {
  auto fn = Bound<PFN_SymSetSearchPath>(kSymSetSearchPath);
  return fn ? fn(process, search_path) : FALSE;
}

// The result is a base address and not a flag, so 0 covers both a missing entry point and a failed
// load.
DWORD_PTR KLImageHlpSymLoadModule(HANDLE process, HANDLE file, PCSTR image_name, PCSTR module_name, DWORD_PTR base,
                                  DWORD size) {
  auto fn = Bound<PFN_SymLoadModule>(kSymLoadModule);
  return fn ? fn(process, file, image_name, module_name, base, size) : 0;
}

BOOL KLImageHlpSymUnloadModule(HANDLE process, DWORD_PTR base) {
  auto fn = Bound<PFN_SymUnloadModule>(kSymUnloadModule);
  return fn ? fn(process, base) : FALSE;
}

BOOL KLImageHlpSymGetModuleInfo(HANDLE process, DWORD_PTR address, IMAGEHLP_MODULE* info) {
  auto fn = Bound<PFN_SymGetModuleInfo>(kSymGetModuleInfo);
  return fn ? fn(process, address, info) : FALSE;
}

DWORD_PTR KLImageHlpSymGetModuleBase(HANDLE process, DWORD_PTR address) {
  auto fn = Bound<PFN_SymGetModuleBase>(kSymGetModuleBase);
  return fn ? fn(process, address) : 0;
}

BOOL KLImageHlpSymGetSymFromName(HANDLE process, PCSTR name, IMAGEHLP_SYMBOL* symbol) {
  auto fn = Bound<PFN_SymGetSymFromName>(kSymGetSymFromName);
  return fn ? fn(process, name, symbol) : FALSE;
}

BOOL KLImageHlpSymGetSymFromAddr(HANDLE process, DWORD_PTR address, DWORD_PTR* displacement,
                                 IMAGEHLP_SYMBOL* symbol) {
  auto fn = Bound<PFN_SymGetSymFromAddr>(kSymGetSymFromAddr);
  return fn ? fn(process, address, displacement, symbol) : FALSE;
}

BOOL KLImageHlpSymGetLineFromAddr(HANDLE process, DWORD_PTR address, DWORD* displacement, IMAGEHLP_LINE* line) {
  auto fn = Bound<PFN_SymGetLineFromAddr>(kSymGetLineFromAddr);
  return fn ? fn(process, address, displacement, line) : FALSE;
}

BOOL KLImageHlpSymEnumerateModules(HANDLE process, PSYM_ENUMMODULES_CALLBACK callback, PVOID context) {
  auto fn = Bound<PFN_SymEnumerateModules>(kSymEnumerateModules);
  return fn ? fn(process, callback, context) : FALSE;
}

// The entry points are forgotten together with the handle because their addresses are no longer
// valid once the library is freed. With the handle cleared, a second call frees nothing.
void KLImageHlpRelease() {
  if (gImageHlp.library) (void)FreeLibrary(gImageHlp.library);
  gImageHlp = ImageHlpBinding{};
}

// ---- The loader ----

namespace {

KLSym* gLoader = nullptr;
// Kept apart from gLoader so that a failed allocation (made, but null) can be told from a loader
// that was not yet asked for.
bool gLoaderMade = false;
// Set by the first KLSym that initialises; later loaders leave the search path as it is.
bool gSearchPathSet = false;
char gExtraPath[512] = "";
char gDescription[1024];

// Cuts to size - 1 characters and turns a null text into an empty one. The text must not overlap
// out, since snprintf does not allow that.
void CopyCut(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

const char* SymbolTypeWord(SYM_TYPE type) {
  switch (type) {
    case SymNone: return "symbol(s)";
    case SymCoff: return "COFF symbol(s)";
    case SymCv: return "CV symbol(s)";
    case SymPdb: return "PDB symbol(s)";
    case SymExport: return "export symbol(s)";
    case SymDeferred: return "deferred symbol(s)";
    case SymSym: return "SYM symbol(s)";
  }
  return "unknown symbol(s)";
}

// Calls fn(name) for each name of the module list; returns how many there are.
template <class Fn>
uint32_t ForEachListedName(Fn fn) {
  // The names are cut apart in this local copy, so the pointer given to fn is good only during the
  // call.
  char list[2048];
  KLSymModuleList(list, sizeof list);
  uint32_t count = 0;
  char* cursor = list;
  while (*cursor) {
    char* end = std::strchr(cursor, ';');
    if (end) *end = 0;
    // Empty pieces are neither counted nor passed on: "A.DLL;;B.DLL;" makes two calls and returns
    // 2.
    if (*cursor) {
      ++count;
      fn(cursor);
    }
    // With no semicolon left this was the last name, and there is no end to step past.
    if (!end) break;
    cursor = end + 1;
  }
  return count;
}

// The folder of a Windows path: up to its last backslash, "C:\" for the root.
void FolderOf(const char* path, char* out, size_t size) {
  CopyCut(out, size, path);
  char* slash = std::strrchr(out, '\\');
  if (!slash) {
    // A bare file name has no folder, so the result is empty.
    out[0] = 0;
  } else if (slash > out && slash[-1] == ':') {
    // The backslash stays because "C:" alone means the current folder of that drive. "C:\APP.EXE"
    // gives "C:\", while "C:\BIN\APP.EXE" gives "C:\BIN".
    slash[1] = 0;
  } else {
    *slash = 0;
  }
}

}  // namespace

void KLSymModuleList(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return;
  char value[1024];
  (void)KLGetProfileString("ZUDarid", "DLL", "", value, sizeof value);
  if (value[0] == 0) {
    CopyCut(buffer, size, kKLSymStandardModules);
  } else if (value[0] == '+') {
    // For "+A.DLL", value + 1 drops the plus sign, giving the eleven standard names and then
    // A.DLL. A lone "+" only leaves a semicolon at the end, which ForEachListedName ignores.
    std::snprintf(buffer, size, "%s;%s", kKLSymStandardModules, value + 1);
  } else {
    CopyCut(buffer, size, value);
  }
}

// The text is read once, when the first initialised loader builds the search path. Set it before
// that loader is made; a later text is stored but not passed to the library.
void KLSymSetExtraPath(const char* text) { CopyCut(gExtraPath, sizeof gExtraPath, text); }
const char* KLSymGetExtraPath() { return gExtraPath; }

void KLSymDebugLog(const char* format, ...) {
  char line[1025];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

// The steps build on each other: the closing LoadModuleSymbols call needs initialised_, the module
// array and program_file_ to be set, and it should come after the search path so that the
// program's symbols are looked for there.
KLSym::KLSym(uint32_t flags, int32_t capacity) : flags_(flags) {
  initialised_ = KLImageHlpSymInitialize(KL_CURRENT_PROCESS, nullptr, FALSE) ? 1 : 0;
  // With the standard list, -1 gives 11 + 8 = 19 entries. The spare ones take modules outside the
  // list, such as the program itself, which the constructor loads.
  const uint32_t wanted = capacity < 0 ? CountListedModules() + 8 : static_cast<uint32_t>(capacity);
  // At least one element is allocated, yet a wanted capacity of 0 stays 0. A failed allocation
  // also gives capacity 0, so LoadModuleSymbols refuses to add anything instead of writing through
  // a null pointer.
  modules_ = new (std::nothrow) uintptr_t[wanted ? wanted : 1];
  module_capacity_ = modules_ ? wanted : 0;
  if (GetModuleFileNameA(nullptr, program_file_, sizeof program_file_) == 0) program_file_[0] = 0;
  // The mark is set only by an initialised loader, so one that failed to initialise leaves the job
  // to the next.
  if (initialised_ && !gSearchPathSet) {
    gSearchPathSet = true;
    char folder[256];
    FolderOf(program_file_, folder, sizeof folder);
    // Starts out empty so that there is still a string to append when the entry point is missing
    // and nothing is written.
    char current[1024] = "";
    (void)KLImageHlpSymGetSearchPath(KL_CURRENT_PROCESS, current, sizeof current);
    char path[2048];
    if (gExtraPath[0])
      std::snprintf(path, sizeof path, "%s;%s;%s", folder, gExtraPath, current);
    else
      std::snprintf(path, sizeof path, "%s;%s", folder, current);
    (void)KLImageHlpSymSetSearchPath(KL_CURRENT_PROCESS, path);
  }
  (void)LoadModuleSymbols(nullptr, 0);
}

KLSym::~KLSym() {
  (void)UnloadAll();
  // Freed last, because UnloadAll reads the bases from this array.
  delete[] modules_;
}

// The list is checked twice. A given base is looked up before the library is asked, and the base
// that the library returns is looked up afterwards, because with base 0 the real address is known
// only then.
int KLSym::LoadModuleSymbols(const char* image_name, uintptr_t base) {
  if (!initialised_) return 0;
  const char* name = image_name ? image_name : program_file_;
  if (!name[0] && !base) return 0;  // nothing to ask the library about
  if (base && IsModuleLoaded(base)) return 1;
  const DWORD_PTR loaded = KLImageHlpSymLoadModule(KL_CURRENT_PROCESS, nullptr, name[0] ? name : nullptr, nullptr,
                                                   base, 0);
  if (!loaded) return 0;
  if (IsModuleLoaded(loaded)) return 1;
  // A module that cannot be listed is unloaded again, since UnloadAll goes by the list and would
  // not find it. The load then counts as failed.
  if (module_count_ >= module_capacity_) {
    (void)KLImageHlpSymUnloadModule(KL_CURRENT_PROCESS, loaded);
    return 0;
  }
  modules_[module_count_++] = loaded;
  // module_info_ is a work area shared with GetModuleInfo, so its earlier content is lost here.
  // SizeOfStruct has to be set before the query. If the query fails only the log line is dropped;
  // the module stays listed and the result is still 1.
  module_info_ = IMAGEHLP_MODULE{};
  module_info_.SizeOfStruct = sizeof module_info_;
  if (KLImageHlpSymGetModuleInfo(KL_CURRENT_PROCESS, loaded, &module_info_)) {
    const unsigned long first = module_info_.BaseOfImage;
    // The logged range includes its last byte: base 10000000 and size 5000 (hexadecimal) appear as
    // 10000000 - 10004fff.
    const unsigned long last = module_info_.BaseOfImage + module_info_.ImageSize - 1;
    // A PDB module with a count of 0 is logged without the number, as "Loaded 0 PDB symbol(s)"
    // would read as if nothing had been loaded.
    if (module_info_.SymType == SymPdb && module_info_.NumSyms == 0)
      KLSymDebugLog("KLSym: Loaded %s for %s (%08lx - %08lx) from %s\n", SymbolTypeWord(module_info_.SymType),
                    module_info_.ModuleName, first, last, module_info_.LoadedImageName);
    else
      KLSymDebugLog("KLSym: Loaded %lu %s for %s (%08lx - %08lx) from %s\n",
                    static_cast<unsigned long>(module_info_.NumSyms), SymbolTypeWord(module_info_.SymType),
                    module_info_.ModuleName, first, last, module_info_.LoadedImageName);
  }
  return 1;
}

int KLSym::LoadSymbolsForAddress(uintptr_t address) {
  Dl_info info{};
  // dladdr finds the mapped object that holds the address. An address outside every object ends
  // here with 0.
  if (!initialised_ || !dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) return 0;
  const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  // The module may be listed under the base the host reports or under the one the symbol library
  // reports, so both are tried. A base of 0 from GetModuleBase does no harm, because
  // IsModuleLoaded rejects it.
  if (IsModuleLoaded(base) || IsModuleLoaded(GetModuleBase(address))) return 1;
  // The program is known by its own (Windows) file name, a library by its host path.
  const char* name = vell::platform::IsProgramImageAddress(address) ? program_file_ : info.dli_fname;
  return LoadModuleSymbols(name && name[0] ? name : nullptr, base);
}

bool KLSym::IsModuleLoaded(uintptr_t base) const {
  if (!base) return false;
  for (uint32_t i = 0; i < module_count_; ++i)
    if (modules_[i] == base) return true;
  return false;
}

uint32_t KLSym::CountListedModules() const {
  return ForEachListedName([](const char*) {});
}

int KLSym::LoadListedModules() {
  int all = 1;
  // The walk goes on after a failure, so one bad name does not keep the rest from loading.
  ForEachListedName([&](const char* name) {
    if (!LoadModuleSymbols(name, 0)) {
      KLSymDebugLog("KLSym: Could not load symbols for '%s'.\n", name);
      all = 0;
    }
  });
  return all;
}

int KLSym::GetModuleInfo(uintptr_t address, KLModuleRec* module) {
  if (!initialised_) return 0;
  module_info_ = IMAGEHLP_MODULE{};
  module_info_.SizeOfStruct = sizeof module_info_;
  if (!KLImageHlpSymGetModuleInfo(KL_CURRENT_PROCESS, address, &module_info_)) return 0;
  // With a null module the call still tells whether the address is known.
  if (module) {
    module->base = module_info_.BaseOfImage;
    module->size = module_info_.ImageSize;
    module->time_stamp = module_info_.TimeDateStamp;
    module->checksum = module_info_.CheckSum;
    module->symbol_count = module_info_.NumSyms;
    module->symbol_type = module_info_.SymType;
    CopyCut(module->module_name, sizeof module->module_name, module_info_.ModuleName);
    CopyCut(module->image_name, sizeof module->image_name, module_info_.ImageName);
    CopyCut(module->loaded_image_name, sizeof module->loaded_image_name, module_info_.LoadedImageName);
  }
  return 1;
}

uintptr_t KLSym::GetModuleBase(uintptr_t address) {
  return initialised_ ? KLImageHlpSymGetModuleBase(KL_CURRENT_PROCESS, address) : 0;
}

int KLSym::UnloadModuleAt(uintptr_t address) {
  const uintptr_t base = GetModuleBase(address);
  if (!base) return 0;
  const BOOL ok = KLImageHlpSymUnloadModule(KL_CURRENT_PROCESS, base);
  // The entry is dropped even when the library reports a failed unload. The last entry fills the
  // gap, so the list does not keep load order. A module that was never listed is unloaded without
  // changing the list.
  for (uint32_t i = 0; i < module_count_; ++i) {
    if (modules_[i] == base) {
      modules_[i] = modules_[--module_count_];
      break;
    }
  }
  return ok ? 1 : 0;
}

int KLSym::UnloadAll() {
  int all = 1;
  for (uint32_t i = 0; i < module_count_; ++i)
    if (!KLImageHlpSymUnloadModule(KL_CURRENT_PROCESS, modules_[i])) all = 0;
  // The list is emptied even after failures, so those modules are not tried again.
  module_count_ = 0;
  return all;
}

namespace {

// An IMAGEHLP_SYMBOL with room for 1023 name characters.
struct SymbolBuffer {
  // IMAGEHLP_SYMBOL ends in a one-character Name array and the library writes longer names past
  // it, so room must directly follow symbol.
  IMAGEHLP_SYMBOL symbol;
  char room[1024];
};

// Line and file are cleared here; GetSymbolFromAddr fills them in afterwards, while a lookup by
// name leaves them empty. The name is cut to 255 characters.
void CopySymbol(const IMAGEHLP_SYMBOL& from, KLSymbolRec* to) {
  to->address = from.Address;
  to->size = from.Size;
  CopyCut(to->name, sizeof to->name, from.Name);
  to->line = 0;
  to->file[0] = 0;
}

}  // namespace

int KLSym::GetSymbolFromAddr(uintptr_t address, KLSymbolRec* symbol, uintptr_t* displacement) {
  if (!initialised_) return 0;
  SymbolBuffer buffer{};
  buffer.symbol.SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
  buffer.symbol.MaxNameLength = sizeof buffer.room - 1;
  DWORD_PTR offset = 0;
  if (!KLImageHlpSymGetSymFromAddr(KL_CURRENT_PROCESS, address, &offset, &buffer.symbol)) return 0;
  if (displacement) *displacement = offset;
  if (symbol) {
    CopySymbol(buffer.symbol, symbol);
    IMAGEHLP_LINE line{};
    line.SizeOfStruct = sizeof line;
    DWORD line_offset = 0;
    if (KLImageHlpSymGetLineFromAddr(KL_CURRENT_PROCESS, address, &line_offset, &line) && line.FileName) {
      symbol->line = line.LineNumber;
      CopyCut(symbol->file, sizeof symbol->file, line.FileName);
    }
  }
  return 1;
}

int KLSym::GetSymbolFromName(const char* name, KLSymbolRec* symbol) {
  if (!initialised_ || !name) return 0;
  SymbolBuffer buffer{};
  buffer.symbol.SizeOfStruct = sizeof(IMAGEHLP_SYMBOL);
  buffer.symbol.MaxNameLength = sizeof buffer.room - 1;
  if (!KLImageHlpSymGetSymFromName(KL_CURRENT_PROCESS, name, &buffer.symbol)) return 0;
  if (symbol) CopySymbol(buffer.symbol, symbol);
  return 1;
}

// Loads the module's symbols on demand, then looks up the symbol. A failed load is ignored,
// because the lookup that follows decides between the full and the plain text.
const char* KLSym::DescribeAddress(uintptr_t address, BOOL hex_offsets) {
  if (!initialised_) return nullptr;
  (void)LoadSymbolsForAddress(address);
  KLSymbolRec symbol;
  uintptr_t offset = 0;
  if (!GetSymbolFromAddr(address, &symbol, &offset)) return KLDescribeAddressPlain(address, hex_offsets);
  // Stays empty when the module is unknown, so the text then starts with the symbol name. At most
  // 31 name characters, "!" and the terminator make 33 bytes, which fit.
  char prefix[40] = "";
  KLModuleRec module;
  if (GetModuleInfo(address, &module)) std::snprintf(prefix, sizeof prefix, "%.31s!", module.module_name);
  const unsigned long a = address;
  const unsigned long off = offset;
  int n;
  // An offset of 0 is left out. An offset of 26 appears as "+0000001A" with hex_offsets and as
  // "+26" without.
  if (offset == 0)
    n = std::snprintf(gDescription, sizeof gDescription, "%s%s (%08lX)", prefix, symbol.name, a);
  else if (hex_offsets)
    n = std::snprintf(gDescription, sizeof gDescription, "%s%s+%08lX (%08lX)", prefix, symbol.name, off, a);
  else
    n = std::snprintf(gDescription, sizeof gDescription, "%s%s+%lu (%08lX)", prefix, symbol.name, off, a);
  // snprintf returns the length the full text would have had, so n is checked against the buffer
  // before it is used as the place to append.
  if (symbol.line && symbol.file[0] && n > 0 && static_cast<size_t>(n) < sizeof gDescription)
    std::snprintf(gDescription + n, sizeof gDescription - static_cast<size_t>(n), " [%s, line %lu]", symbol.file,
                  static_cast<unsigned long>(symbol.line));
  return gDescription;
}

KLSym* KLSymGetLoader() {
  if (!gLoaderMade) {
    // Marked before the attempt, so a failed allocation is not repeated and later calls return
    // nullptr.
    gLoaderMade = true;
    gLoader = new (std::nothrow) KLSym(0, -1);
  }
  return gLoader;
}

KLSym* KLSymUsableLoader() {
  KLSym* loader = KLSymGetLoader();
  return loader && loader->IsInitialised() ? loader : nullptr;
}

void KLSymResetForTest() {
  // The loader goes first: its destructor unloads modules through the binding, which would load
  // the library again if it had already been released.
  delete gLoader;
  gLoader = nullptr;
  gLoaderMade = false;
  gSearchPathSet = false;
  gExtraPath[0] = 0;
  KLImageHlpRelease();
}
