// The built-in IMAGEHLP.DLL: modules from the dynamic loader, function names from each
// object's ELF symbol table (read through a bounds-checked view of the file), source
// lines from libbacktrace when the program links it.

#include "platform/symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/modules.h"
#include "platform/win32/errors.h"
#include "platform/win32/kernel.h"
#include "platform/reset.h"

// libbacktrace (shipped with the compiler) gives source lines. It is referenced weakly:
// where the program is not linked with it, lines are simply not known.
extern "C" {
// These declarations stand in for the library's own header, so their signatures must agree with
// it: C linkage carries no types, and a mismatch would still link.
struct backtrace_state;
typedef void (*backtrace_error_callback)(void* data, const char* msg, int errnum);
typedef int (*backtrace_full_callback)(void* data, uintptr_t pc, const char* filename, int lineno,
                                       const char* function);
__attribute__((weak)) backtrace_state* backtrace_create_state(const char* filename, int threaded,
                                                              backtrace_error_callback error_callback, void* data);
__attribute__((weak)) int backtrace_pcinfo(backtrace_state* state, uintptr_t pc, backtrace_full_callback callback,
                                           backtrace_error_callback error_callback, void* data);
}

namespace {

// start is a run-time address, already shifted by the load bias, and size 0 means the table gives
// no size. name is not owned: it dies with the ElfSymbols object whose mapping it points into.
struct Symbol {
  uintptr_t start;
  uintptr_t size;
  const char* name;  // in the mapped string table
};

// One loaded object's symbol table, from a read-only mapping of its file.
class ElfSymbols {
 public:
  // Also releases the mapping after a failed Parse, since Load leaves map_ set in that case.
  // Unmapping invalidates the name of each Symbol read from this table.
  ~ElfSymbols() {
    if (map_) munmap(map_, size_);
  }
  // Reads the table of the file at `path` whose segments are offset by `bias`. False
  // when the file cannot be mapped or is not a well-formed 64-bit ELF file.
  bool Load(const std::string& path, uintptr_t bias) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Parse copies a whole Elf64_Ehdr before it checks anything else, so a shorter file has to be
    // turned away here.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      close(fd);
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    void* m = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid without the descriptor, so it can be closed before the result of
    // mmap is even checked.
    close(fd);
    if (m == MAP_FAILED) return false;
    map_ = static_cast<unsigned char*>(m);
    return Parse(bias);
  }

  // Counts the raw table entries, including those Parse skips, so it can be larger than
  // symbols().size().
  uint32_t count() const { return table_count_; }
  bool full_table() const { return full_table_; }

  // Relies on the ascending order Parse leaves. upper_bound finds the first symbol that starts
  // after the address, so the one before it is the only candidate. With symbols at 0x1000 (size
  // 0x20) and 0x1040 (size 0), 0x1010 gives the first, 0x1030 gives null because the first ends at
  // 0x1020, and 0x1050 gives the second.
  const Symbol* Find(uintptr_t address) const {
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                               [](uintptr_t a, const Symbol& s) { return a < s.start; });
    if (it == symbols_.begin()) return nullptr;
    --it;
    // A symbol without a size covers up to the next one.
    if (it->size && address >= it->start + it->size) return nullptr;
    return &*it;
  }

  // Compares the raw, still mangled names one by one. When several functions share a name, the one
  // at the lowest address wins, because the vector is sorted by start.
  const Symbol* FindName(const char* name) const {
    for (const Symbol& s : symbols_)
      if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
  }

  const std::vector<Symbol>& symbols() const { return symbols_; }

 private:
  // True when [offset, offset + length) lies inside the file.
  bool Fits(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  // Every offset and size comes from the file, so each range goes through Fits before it is read.
  // Records are copied out with memcpy because a file offset need not be aligned for the struct.
  bool Parse(uintptr_t bias) {
    Elf64_Ehdr eh;
    std::memcpy(&eh, map_, sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    // This one check covers every header index below e_shnum, which is what lets the section
    // lambda read without a check of its own. An index from elsewhere, such as sh_link, must be
    // compared with e_shnum first.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !Fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)))
      return false;
    auto section = [&](size_t i) {
      Elf64_Shdr sh;
      std::memcpy(&sh, map_ + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
      return sh;
    };
    int table = -1;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      const Elf64_Shdr sh = section(i);
      // The full table ends the search at once, while a dynamic table is only remembered, as a
      // full one may still follow. With SHT_DYNSYM at index 5 and SHT_SYMTAB at 30, table is first
      // 5 and then 30.
      if (sh.sh_type == SHT_SYMTAB) {
        table = static_cast<int>(i);
        full_table_ = true;
        break;
      }
      if (sh.sh_type == SHT_DYNSYM && table < 0) table = static_cast<int>(i);
    }
    if (table < 0) return true;  // no symbols: an empty table
    const Elf64_Shdr sym = section(static_cast<size_t>(table));
    // sh_link of a symbol table is the index of its string table section, so it is bounded here
    // before it is used as an index.
    if (sym.sh_entsize != sizeof(Elf64_Sym) || !Fits(sym.sh_offset, sym.sh_size) || sym.sh_link >= eh.e_shnum)
      return false;
    const Elf64_Shdr str = section(sym.sh_link);
    if (!Fits(str.sh_offset, str.sh_size) || str.sh_size == 0) return false;
    const char* strings = reinterpret_cast<const char*>(map_ + str.sh_offset);
    const size_t n = sym.sh_size / sizeof(Elf64_Sym);
    table_count_ = static_cast<uint32_t>(n);
    symbols_.reserve(n / 2);
    for (size_t i = 0; i < n; ++i) {
      Elf64_Sym s;
      std::memcpy(&s, map_ + sym.sh_offset + i * sizeof(Elf64_Sym), sizeof s);
      const int type = ELF64_ST_TYPE(s.st_info);
      // Keeps only functions defined in this object. An undefined entry is an import whose code
      // lives elsewhere, and it would otherwise claim an address at the load bias itself.
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF || s.st_value == 0) continue;
      // The name must begin inside the string table and also end there. FindName and Demangle read
      // up to the terminating zero and would otherwise run past the table.
      if (s.st_name >= str.sh_size || !std::memchr(strings + s.st_name, 0, str.sh_size - s.st_name)) continue;
      if (strings[s.st_name] == 0) continue;
      // st_value is relative to the object's link-time addresses. With a bias of 0x7f0000000000
      // and a value of 0x1139 the symbol starts at 0x7f0000001139.
      symbols_.push_back(Symbol{bias + s.st_value, s.st_size, strings + s.st_name});
    }
    // Find does a binary search over start, so nothing may be appended after this sort.
    std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
    return true;
  }

  unsigned char* map_ = nullptr;
  size_t size_ = 0;
  uint32_t table_count_ = 0;
  bool full_table_ = false;
  std::vector<Symbol> symbols_;
};

// One entry of gModules, covering the addresses from base up to but not including end. image_name
// is the text the caller loaded it by, while host_path is the file the symbols are read from.
struct Module {
  uintptr_t base = 0;
  uintptr_t end = 0;
  uintptr_t bias = 0;
  std::string image_name;
  std::string host_path;
  std::string module_name;
  uint32_t time_stamp = 0;
  // Set for each module in gModules, with an empty table when the file gave no symbols; the
  // look-ups use it without a null check.
  std::unique_ptr<ElfSymbols> symbols;
  // Runs parallel to symbols->symbols(): entry i is the readable form of symbol i.
  std::vector<std::string> demangled;  // made on the first look-up by name
};

// Guards all the state below. It is recursive because ImgSymEnumerateModules holds it while it
// runs the caller's callback, which may call another entry point on the same thread.
std::recursive_mutex gMutex;
bool gInitialised = false;
// Only stored and handed back; no module or symbol look-up here consults it.
std::string gSearchPath = ".";
std::vector<std::unique_ptr<Module>> gModules;
// Created by the first line look-up that needs it and then kept, even across ResetSymbolsForTest,
// as libbacktrace offers no way to free a state.
backtrace_state* gBacktrace = nullptr;

// A loaded object as the dynamic loader sees it.
struct ObjectInfo {
  uintptr_t base = 0;
  uintptr_t end = 0;
  uintptr_t bias = 0;
  std::string host_path;
};

// readlink does not terminate its result, so the string is built from the returned length. An
// empty string means the path is unknown.
std::string ProgramHostPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

// Finds the object that holds `address` (address != 0) or whose file name matches
// `name`; the first object (the program) when `program` is set.
bool FindObject(uintptr_t address, const std::string* name, bool program, ObjectInfo* out) {
  // A lambda without captures is needed to convert to the C callback type, so arguments and result
  // travel through this struct. program takes precedence over name, and name over address.
  struct Search {
    uintptr_t address;
    const std::string* name;
    bool program;
    ObjectInfo* out;
    bool found;
    bool first;
  } search{address, name, program, out, false, true};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        Search* s = static_cast<Search*>(data);
        const bool first = s->first;
        // Cleared before any return, so that only the very first object reported can count as the
        // program.
        s->first = false;
        // lo starts at the highest value and hi at 0, so an object without loadable segments ends
        // with hi <= lo and is passed over.
        uintptr_t lo = ~static_cast<uintptr_t>(0), hi = 0;
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const uintptr_t a = info->dlpi_addr + ph.p_vaddr;
          const uintptr_t e = a + ph.p_memsz;
          lo = std::min(lo, a);
          hi = std::max(hi, e);
          // Tested segment by segment, so an address in a gap between two segments does not select
          // the object, although base to end spans the gap.
          if (s->address >= a && s->address < e) holds = true;
        }
        if (hi <= lo) return 0;
        const std::string path = first ? ProgramHostPath() : std::string(info->dlpi_name ? info->dlpi_name : "");
        bool match = false;
        if (s->program) {
          match = first;
        } else if (s->name) {
          const std::string& want = *s->name;
          const size_t slash = path.rfind('/');
          const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
          // A full path must match exactly, a bare file name in any case: "LIBC.SO.6" finds
          // "/usr/lib/libc.so.6".
          match = !path.empty() && (want == path || strcasecmp(want.c_str(), base.c_str()) == 0);
        } else {
          match = holds;
        }
        if (!match) return 0;
        const uintptr_t page = static_cast<uintptr_t>(getpagesize());
        // Rounds the lowest segment address down to its page: with 4096-byte pages 0x401a30
        // becomes 0x401000. The end is left unrounded.
        s->out->base = lo & ~(page - 1);
        s->out->end = hi;
        s->out->bias = info->dlpi_addr;
        s->out->host_path = path;
        s->found = true;
        // A non-zero result stops dl_iterate_phdr, so the first match wins; the zero returns above
        // move on to the next object.
        return 1;
      },
      &search);
  return search.found;
}

// The pointer stays good when gModules grows, since the vector holds unique_ptrs, but not once the
// module is unloaded.
Module* ModuleAt(uintptr_t address) {
  for (auto& m : gModules)
    if (address >= m->base && address < m->end) return m.get();
  return nullptr;
}

// Accepts both Windows and host separators and drops only the last extension: "C:\Apps\Tool.exe"
// gives "Tool", "libc.so.6" gives "libc.so". A name whose only dot is its first character is kept
// whole.
std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// size must be at least 1, or size - 1 wraps around. Longer text is cut and still terminated: 40
// characters into a 32-byte field leave 31 and the zero.
void CopyText(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Names that are not mangled, such as those of C functions, make the call fail and come back
// unchanged. On success the buffer comes from malloc and has to be freed here.
std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string out = d;
  std::free(d);
  return out;
}

// Accepts the full Windows path in any case, or a bare name with or without extension. For
// C:\Apps\Tool.exe both "tool" and "TOOL.EXE" match, but "D:\Tool.exe" does not, as a folder or
// drive demands the full path.
bool SameProgramName(const std::string& name) {
  if (strcasecmp(name.c_str(), vell::platform::ProgramWindowsPath().c_str()) == 0) return true;
  const std::string program = vell::platform::ProgramWindowsPath();
  return strcasecmp(BaseName(name).c_str(), BaseName(program).c_str()) == 0 &&
         name.find_first_of("/\\:") == std::string::npos;
}

// ---- The entry points ----

// The library is set up once per process; a later call keeps its search path and modules.
BOOL ImgSymInitialize(HANDLE, PCSTR search_path, BOOL) {
  std::lock_guard lock(gMutex);
  if (gInitialised) return TRUE;
  gInitialised = true;
  gSearchPath = search_path ? search_path : ".";
  return TRUE;
}

// A path too long for the buffer is cut and the call still returns TRUE.
BOOL ImgSymGetSearchPath(HANDLE, PSTR buffer, DWORD size) {
  std::lock_guard lock(gMutex);
  if (!gInitialised || !buffer || size == 0) return FALSE;
  CopyText(buffer, size, gSearchPath);
  return TRUE;
}

BOOL ImgSymSetSearchPath(HANDLE, PCSTR search_path) {
  std::lock_guard lock(gMutex);
  if (!gInitialised) return FALSE;
  gSearchPath = search_path ? search_path : ".";
  return TRUE;
}

// A non-zero base alone decides which object is meant; image_name then only labels the module. The
// process and file handles, the module name and the size are ignored.
DWORD_PTR ImgSymLoadModule(HANDLE, HANDLE, PCSTR image_name, PCSTR, DWORD_PTR base, DWORD) {
  std::lock_guard lock(gMutex);
  if (!gInitialised) return 0;
  ObjectInfo obj;
  bool found = false;
  if (base) {
    found = FindObject(base, nullptr, false, &obj);
  } else if (image_name && *image_name) {
    const std::string name = image_name;
    // The program is known to callers by its Windows path, which no host file name would match, so
    // it is picked as the first loaded object instead.
    found = SameProgramName(name) ? FindObject(0, nullptr, true, &obj) : FindObject(0, &name, false, &obj);
  }
  if (!found) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Loading an object again returns the existing entry with its first image name. Loads are not
  // counted, so a single unload removes it.
  if (Module* m = ModuleAt(obj.base)) return m->base;
  auto m = std::make_unique<Module>();
  m->base = obj.base;
  m->end = obj.end;
  m->bias = obj.bias;
  m->host_path = obj.host_path;
  m->image_name = (image_name && *image_name) ? image_name : obj.host_path;
  m->module_name = BaseName(m->image_name);
  struct stat st {};
  if (!obj.host_path.empty() && stat(obj.host_path.c_str(), &st) == 0)
    m->time_stamp = static_cast<uint32_t>(st.st_mtime);
  m->symbols = std::make_unique<ElfSymbols>();
  // A failed Load can leave a count or the full-table flag behind, so a fresh, empty table
  // replaces it. The module is still registered, and address look-ups in it can fall back to
  // dladdr.
  if (obj.host_path.empty() || !m->symbols->Load(obj.host_path, obj.bias)) m->symbols = std::make_unique<ElfSymbols>();
  // Read before the move, which leaves m null.
  const DWORD_PTR loaded = m->base;
  gModules.push_back(std::move(m));
  return loaded;
}

// Takes the exact base that loading returned, not just an address inside the module. Erasing the
// entry also unmaps its file.
BOOL ImgSymUnloadModule(HANDLE, DWORD_PTR base) {
  std::lock_guard lock(gMutex);
  for (auto it = gModules.begin(); it != gModules.end(); ++it) {
    if ((*it)->base == base) {
      gModules.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}

BOOL ImgSymGetModuleInfo(HANDLE, DWORD_PTR address, IMAGEHLP_MODULE* info) {
  std::lock_guard lock(gMutex);
  Module* m = gInitialised ? ModuleAt(address) : nullptr;
  if (!m || !info) return FALSE;
  info->BaseOfImage = m->base;
  // The field has 32 bits, so a larger span is reported as 0xFFFFFFFF rather than wrapped to a
  // small number.
  info->ImageSize = static_cast<DWORD>(std::min<uintptr_t>(m->end - m->base, 0xFFFFFFFFu));
  info->TimeDateStamp = m->time_stamp;
  info->CheckSum = 0;
  info->NumSyms = m->symbols->count();
  // A module without any symbol table also reports SymExport, with NumSyms 0.
  info->SymType = m->symbols->full_table() ? SymNone : SymExport;
  CopyText(info->ModuleName, sizeof info->ModuleName, m->module_name);
  CopyText(info->ImageName, sizeof info->ImageName, m->image_name);
  CopyText(info->LoadedImageName, sizeof info->LoadedImageName, m->host_path);
  return TRUE;
}

DWORD_PTR ImgSymGetModuleBase(HANDLE, DWORD_PTR address) {
  std::lock_guard lock(gMutex);
  Module* m = gInitialised ? ModuleAt(address) : nullptr;
  return m ? m->base : 0;
}

// MaxNameLength does not count the terminator, so the caller must provide MaxNameLength + 1 bytes
// from Name on. With MaxNameLength 4, "main_loop" is stored as "main" with the zero at Name[4].
void FillSymbol(IMAGEHLP_SYMBOL* symbol, uintptr_t start, uintptr_t size, const std::string& name) {
  symbol->Address = start;
  symbol->Size = static_cast<DWORD>(std::min<uintptr_t>(size, 0xFFFFFFFFu));
  symbol->Flags = 0;
  const size_t room = symbol->MaxNameLength;
  const size_t n = std::min(room, name.size());
  std::memcpy(symbol->Name, name.data(), n);
  symbol->Name[n] = 0;
}

// The address must lie in a module loaded through ImgSymLoadModule, even though dladdr could
// answer for others.
BOOL ImgSymGetSymFromAddr(HANDLE, DWORD_PTR address, DWORD_PTR* displacement, IMAGEHLP_SYMBOL* symbol) {
  std::lock_guard lock(gMutex);
  Module* m = gInitialised ? ModuleAt(address) : nullptr;
  if (!m || !symbol) return FALSE;
  uintptr_t start = 0, size = 0;
  std::string name;
  if (const Symbol* s = m->symbols->Find(address)) {
    start = s->start;
    size = s->size;
    name = Demangle(s->name);
  } else {
    // Reached when the table is empty or no symbol covers the address. dladdr knows only the
    // dynamic symbols and their starts, so size stays 0.
    Dl_info dl{};
    if (!dladdr(reinterpret_cast<void*>(address), &dl) || !dl.dli_sname || !dl.dli_saddr) return FALSE;
    start = reinterpret_cast<uintptr_t>(dl.dli_saddr);
    // Drops a symbol from outside the module and keeps the unsigned subtraction for the
    // displacement from wrapping.
    if (start < m->base || start > address) return FALSE;
    name = Demangle(dl.dli_sname);
  }
  FillSymbol(symbol, start, size, name);
  if (displacement) *displacement = address - start;
  return TRUE;
}

// Tries the raw names of all modules before any demangled one, so an exact raw match in a later
// module beats a demangled match in an earlier one.
BOOL ImgSymGetSymFromName(HANDLE, PCSTR name, IMAGEHLP_SYMBOL* symbol) {
  std::lock_guard lock(gMutex);
  if (!gInitialised || !name || !symbol) return FALSE;
  for (auto& m : gModules) {
    if (const Symbol* s = m->symbols->FindName(name)) {
      FillSymbol(symbol, s->start, s->size, Demangle(s->name));
      return TRUE;
    }
  }
  // By the name a look-up by address gives (demangled).
  for (auto& m : gModules) {
    const auto& all = m->symbols->symbols();
    // Demangling a whole table is costly, so it waits for the first name that no raw symbol
    // matches and is then kept with the module.
    if (m->demangled.empty()) {
      m->demangled.reserve(all.size());
      for (const Symbol& s : all) m->demangled.push_back(Demangle(s.name));
    }
    for (size_t i = 0; i < all.size(); ++i) {
      // The whole demangled text must match, including the parameter list, as in "ns::run(int)".
      if (m->demangled[i] == name) {
        FillSymbol(symbol, all[i].start, all[i].size, m->demangled[i]);
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL ImgSymGetLineFromAddr(HANDLE, DWORD_PTR address, DWORD* displacement, IMAGEHLP_LINE* line) {
  std::lock_guard lock(gMutex);
  if (!gInitialised || !line || !ModuleAt(address)) return FALSE;
  // An unresolved weak function has a null address, and calling it would crash.
  if (!backtrace_create_state || !backtrace_pcinfo) return FALSE;
  // The error callback does nothing, so failure shows only as a null state, and the next call
  // tries again. The 1 asks for a state that several threads may use.
  if (!gBacktrace) gBacktrace = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
  if (!gBacktrace) return FALSE;
  struct Found {
    const char* file = nullptr;
    int line = 0;
  } found;
  backtrace_pcinfo(
      gBacktrace, address,
      [](void* data, uintptr_t, const char* file, int lineno, const char*) -> int {
        Found* f = static_cast<Found*>(data);
        // Returning 0 lets libbacktrace go on to the next frame when this one has no source file.
        if (!file) return 0;
        f->file = file;
        f->line = lineno;
        return 1;  // the innermost (inlined) frame is enough
      },
      [](void*, const char*, int) {}, &found);
  if (!found.file) return FALSE;
  line->Key = nullptr;
  line->LineNumber = static_cast<DWORD>(found.line);
  line->FileName = const_cast<PSTR>(found.file);  // libbacktrace keeps it for the process
  // Reports the queried address itself rather than the start of the line, which is why the
  // displacement is 0.
  line->Address = address;
  if (displacement) *displacement = 0;
  return TRUE;
}

// A callback that returns FALSE ends the walk early, and the result is still TRUE.
BOOL ImgSymEnumerateModules(HANDLE, PSYM_ENUMMODULES_CALLBACK callback, PVOID context) {
  std::lock_guard lock(gMutex);
  if (!gInitialised || !callback) return FALSE;
  for (auto& m : gModules)
    if (!callback(m->module_name.c_str(), m->base, context)) break;
  return TRUE;
}

}  // namespace

// Entry points that check gInitialised fail again until the next SymInitialize. Clearing the
// modules also unmaps their files.
void vell::platform::ResetSymbolsForTest() {
  std::lock_guard lock(gMutex);
  gInitialised = false;
  gSearchPath = ".";
  gModules.clear();
}

namespace vell::platform {

void RegisterImageHlpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Through void (*)(), the type that converts to and from any function pointer.
    auto proc = [](auto fn) { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn)); };
    // The casts erase each function's signature, so the compiler cannot check these entries
    // against the PFN_ types in the header; both have to be changed together.
    RegisterBuiltinLibrary(kImageHlpLibraryName,
                           {
                               {"SymInitialize", 0, proc(&ImgSymInitialize)},
                               {"SymGetSearchPath", 0, proc(&ImgSymGetSearchPath)},
                               {"SymSetSearchPath", 0, proc(&ImgSymSetSearchPath)},
                               {"SymLoadModule", 0, proc(&ImgSymLoadModule)},
                               {"SymUnloadModule", 0, proc(&ImgSymUnloadModule)},
                               {"SymGetModuleInfo", 0, proc(&ImgSymGetModuleInfo)},
                               {"SymGetModuleBase", 0, proc(&ImgSymGetModuleBase)},
                               {"SymGetSymFromName", 0, proc(&ImgSymGetSymFromName)},
                               {"SymGetSymFromAddr", 0, proc(&ImgSymGetSymFromAddr)},
                               {"SymGetLineFromAddr", 0, proc(&ImgSymGetLineFromAddr)},
                               {"SymEnumerateModules", 0, proc(&ImgSymEnumerateModules)},
                           });
  });
}

}  // namespace vell::platform
