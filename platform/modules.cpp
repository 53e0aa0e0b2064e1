// Module registry behind the module and resource calls of platform/win32.
//
// A module handle is the address of a record owned by the registry; a handle is checked
// against the registry before use, so a freed or invented one answers an error instead
// of being followed.
#include "platform/modules.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/host.h"
#include "platform/paths.h"
#include "platform/win32/kernel.h"
#include "platform/win32/resource.h"

namespace vell::platform {
namespace {

// A record's address is the HMODULE handed out, so a record must never move or be copied while its
// handle is in use. `kind` decides where GetProcAddress looks: the copied `procs`, the `dl`
// handle, or the running program itself.
struct Module {
  enum class Kind { kProgram, kBuiltin, kShared } kind;
  std::string normalized;  // library name as matched (empty for the program)
  std::string file_name;   // as GetModuleFileNameA reports it
  // Starts at 1 for the load that creates the record. LoadLibraryA adds one for each repeat load,
  // and FreeLibrary drops the record at zero. The program's record is not counted.
  int references = 1;
  void* dl = nullptr;  // dlopen handle of a shared library
  std::vector<BuiltinProc> procs;
  // Borrowed, not owned: it points into the shared library's own data or at the table given at
  // registration.
  const ResourceTable* resources = nullptr;
};

struct Builtin {
  std::vector<BuiltinProc> procs;
  const ResourceTable* resources = nullptr;
};

// Holds the state shared by the module and resource calls. Each of them takes `mutex` before
// touching a member, and Find may only be called with it held.
class Registry {
 public:
  // Recursive because dlopen and dlclose run a library's initialisers and finalisers while
  // LoadLibraryA or FreeLibrary holds the lock, and that code may call back into these functions
  // on the same thread.
  std::recursive_mutex mutex;
  Module program{Module::Kind::kProgram};
  // Separate from the pointer so that a lookup that found no table is remembered too and not
  // repeated.
  bool program_table_looked_up = false;
  const ResourceTable* program_table = nullptr;
  const ResourceTable* program_override = nullptr;
  // Held through unique_ptr so that growing the vector leaves the records, and with them the
  // handles already given out, where they are.
  std::vector<std::unique_ptr<Module>> loaded;
  std::map<std::string, Builtin> builtins;
  std::set<std::string> hidden_libraries;
  std::set<std::pair<std::string, std::string>> hidden_procs;  // (library, upper-case proc)
  std::vector<std::string> folders;  // searched for libraries named without a folder

  // Compares addresses only and never reads through `h`, so an invented value is harmless here. A
  // null handle matches nothing; callers that let null mean the program must map it first.
  Module* Find(HMODULE h) {
    if (h == ToHandle(&program)) return &program;
    for (auto& m : loaded)
      if (ToHandle(m.get()) == h) return m.get();
    return nullptr;
  }
  static HMODULE ToHandle(Module* m) { return reinterpret_cast<HMODULE>(m); }
};

Registry& Modules() {
  static Registry* registry = new Registry;  // lives to the end of the process
  return *registry;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// True for any backslash or a leading drive letter: "C:/x/a.dll" and "lib\a" count, "/opt/a.so"
// and "a.dll" do not.
bool IsWindowsPath(std::string_view name) {
  return name.find('\\') != std::string_view::npos ||
         (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
}

// A missing symbol and a table of another version both come back as nullptr, so a layout this code
// cannot read is treated as no table at all.
const ResourceTable* CheckedTable(const void* symbol) {
  auto* table = static_cast<const ResourceTable*>(symbol);
  if (table && table->version != kResourceTableVersion) return nullptr;
  return table;
}

// The table linked into the program, found through its exported symbol.
const ResourceTable* LinkedProgramTable() {
  void* self = ::dlopen(nullptr, RTLD_LAZY);
  if (!self) return nullptr;
  // The table stays valid after the dlclose below, because closing this handle does not unload the
  // running program.
  const ResourceTable* table = CheckedTable(::dlsym(self, kResourceTableSymbol));
  ::dlclose(self);
  return table;
}

// Integer resource-style argument: a pointer value below 65536, or a text "#123".
bool IntegerArgument(LPCSTR s, uint16_t* value) {
  // Must come first: a small integer posing as a pointer cannot be read as text. A null pointer
  // also lands here and gives 0.
  if (IS_INTRESOURCE(s)) {
    *value = static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(s));
    return true;
  }
  if (s[0] != '#') return false;
  uint32_t v = 0;
  const char* p = s + 1;
  if (!*p) return false;
  for (; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    // Checked after each digit, so `v` cannot wrap: it is at most 65535 before the next step.
    // "#65535" is accepted; "#65536" reaches 65536 on its last digit and is rejected, after which
    // Matches compares it as plain text.
    if (v > 0xFFFF) return false;
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

bool SameText(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// A bare library name is looked for first in the folders of VELL_PROVIDER_PATH (where our
// own provider libraries are built or installed), then where dlopen looks.
void* OpenShared(const std::string& host, const std::vector<std::string>& added) {
  // A name with a slash skips both folder searches and goes straight to dlopen.
  if (host.find('/') == std::string::npos) {
    for (const std::string& folder : added) {
      // RTLD_NOW makes a library with unresolved functions fail here and not at a later call.
      // RTLD_LOCAL keeps its symbols out of the global scope, which matters because each module
      // defines the same resource table symbol.
      if (void* dl = ::dlopen((folder + "/" + host).c_str(), RTLD_NOW | RTLD_LOCAL)) return dl;
    }
  }
  const char* path = std::getenv("VELL_PROVIDER_PATH");
  if (path && *path && host.find('/') == std::string::npos) {
    std::string folders = path;
    size_t start = 0;
    // The last folder has no colon after it, so `end` becomes the size and `start` then passes it,
    // ending the loop. Empty parts are skipped: "/a::/b" tries /a and /b.
    while (start <= folders.size()) {
      size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      if (end > start) {
        const std::string candidate = folders.substr(start, end - start) + "/" + host;
        if (void* dl = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return dl;
      }
      start = end + 1;
    }
  }
  return ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Does the (type or name) argument `arg` select the entry's text/number pair?
bool Matches(LPCSTR arg, const char* entry_text, uint16_t entry_number) {
  uint16_t number;
  // A numeric argument selects only entries without a text, so "#5" finds number 5 but not an
  // entry whose text is "#5".
  if (IntegerArgument(arg, &number)) return entry_text == nullptr && entry_number == number;
  return entry_text != nullptr && SameText(arg, entry_text);
}

}  // namespace

// The colon counts as a separator too, so "c:wsock32" also gives "WSOCK32.DLL". Any dot stops the
// suffix from being added: "/opt/libx.so" gives "LIBX.SO".
std::string NormalizedLibraryName(std::string_view name) {
  size_t slash = name.find_last_of("\\/:");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out = Upper(name);
  if (out.find('.') == std::string::npos) out += ".DLL";
  return out;
}

// A table installed by SetProgramResourceTable wins over the linked one, which is looked up once,
// on first need. No last error is set here; that is left to the callers.
const ResourceTable* ModuleResourceTable(HMODULE module) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  Module* m = r.Find(module);
  if (!m) return nullptr;
  if (m->kind == Module::Kind::kProgram) {
    if (r.program_override) return r.program_override;
    if (!r.program_table_looked_up) {
      r.program_table = LinkedProgramTable();
      r.program_table_looked_up = true;
    }
    return r.program_table;
  }
  return m->resources;
}

// Only the pointer is kept, so the table must outlive its use here. Resource handles found in the
// previous table are refused by EntryFor once the tables differ.
void SetProgramResourceTable(const ResourceTable* table) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  r.program_override = table;
}

void RegisterBuiltinLibrary(std::string_view name, std::vector<BuiltinProc> procs, const ResourceTable* resources) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  // LoadLibraryA copies the entry into the module it creates, so replacing or erasing it here
  // leaves modules already loaded as they were.
  r.builtins[NormalizedLibraryName(name)] = Builtin{std::move(procs), resources};
}

void UnregisterBuiltinLibrary(std::string_view name) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  r.builtins.erase(NormalizedLibraryName(name));
}

void AddLibraryFolder(std::string_view folder) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  // Folders are compared as text, so "/a" and "/a/" count as two.
  if (std::find(r.folders.begin(), r.folders.end(), folder) == r.folders.end()) r.folders.emplace_back(folder);
}

void HideLibrary(std::string_view name, bool hidden) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  if (hidden)
    r.hidden_libraries.insert(NormalizedLibraryName(name));
  else
    r.hidden_libraries.erase(NormalizedLibraryName(name));
}

void HideProcedure(std::string_view library, std::string_view proc, bool hidden) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  // Keys are built as GetProcAddress builds them, with the name in upper case. Hiding therefore
  // ignores case even though the real lookup does not.
  auto key = std::make_pair(NormalizedLibraryName(library), Upper(proc));
  if (hidden)
    r.hidden_procs.insert(key);
  else
    r.hidden_procs.erase(key);
}

void ClearHiddenModules() {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  r.hidden_libraries.clear();
  r.hidden_procs.clear();
}

}  // namespace vell::platform

using vell::platform::BuiltinProc;
using vell::platform::Module;
using vell::platform::Modules;
using vell::platform::Registry;
using vell::platform::ResourceEntry;
using vell::platform::ResourceTable;

// Adds no reference, so the caller must not balance this call with FreeLibrary. Only the program
// and libraries already loaded are found; nothing is loaded.
HMODULE GetModuleHandleA(LPCSTR module_name) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  if (!module_name) return Registry::ToHandle(&r.program);
  std::string wanted = vell::platform::NormalizedLibraryName(module_name);
  if (wanted == vell::platform::NormalizedLibraryName(vell::platform::ProgramWindowsPath()))
    return Registry::ToHandle(&r.program);
  for (auto& m : r.loaded)
    if (m->normalized == wanted) return Registry::ToHandle(m.get());
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  std::string name;
  {
    Registry& r = Modules();
    std::lock_guard lock(r.mutex);
    Module* m = module ? r.Find(module) : &r.program;
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    // The name is copied out under the lock, because a FreeLibrary on another thread could destroy
    // the record afterwards.
    name = m->kind == Module::Kind::kProgram ? vell::platform::ProgramWindowsPath() : m->file_name;
  }
  if (!file_name || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equality counts as too small, since the closing zero needs a byte. An 8-character name with
  // size 5 yields 4 characters and a zero, and returns 5; with size 9 it fits and returns 8.
  if (name.size() >= size) {
    std::memcpy(file_name, name.data(), size - 1);
    file_name[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(file_name, name.c_str(), name.size() + 1);
  return static_cast<DWORD>(name.size());
}

HMODULE LoadLibraryA(LPCSTR file_name) {
  if (!file_name || !*file_name) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  std::string normalized = vell::platform::NormalizedLibraryName(file_name);
  // Comes before the search of loaded modules, so hiding a library also refuses a repeat load,
  // while handles already held keep working.
  if (r.hidden_libraries.count(normalized)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Matching ignores the folder: loading "c:\a\x.dll" and then "d:\b\x" returns the first module
  // with one more reference, and `file_name` stays that of the first load.
  for (auto& m : r.loaded) {
    if (m->normalized == normalized) {
      ++m->references;
      return Registry::ToHandle(m.get());
    }
  }
  // The record joins `loaded` only at the end, so a failed load just drops it and leaves no trace
  // in the registry.
  auto m = std::make_unique<Module>(Module{Module::Kind::kBuiltin});
  m->normalized = normalized;
  m->file_name = file_name;
  if (auto b = r.builtins.find(normalized); b != r.builtins.end()) {
    m->procs = b->second.procs;
    m->resources = b->second.resources;
  } else {
    // The host name comes from the caller's spelling, not from `normalized`, whose upper case and
    // added ".DLL" serve only for matching.
    std::string host = vell::platform::IsWindowsPath(file_name) ? vell::platform::HostPathFromWindows(file_name)
                                                                 : std::string(file_name);
    void* dl = host.empty() ? nullptr : vell::platform::OpenShared(host, r.folders);
    if (!dl) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    m->kind = Module::Kind::kShared;
    m->dl = dl;
    m->resources = vell::platform::CheckedTable(::dlsym(dl, vell::platform::kResourceTableSymbol));
  }
  r.loaded.push_back(std::move(m));
  return Registry::ToHandle(r.loaded.back().get());
}

BOOL FreeLibrary(HMODULE module) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  Module* m = r.Find(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The program is never unloaded, and the kind test stops before the count is touched. With two
  // references the first call leaves 1 and returns here; the second reaches 0 and goes on.
  if (m->kind == Module::Kind::kProgram || --m->references > 0) return TRUE;
  // Saved first because erasing destroys the record. The record goes before dlclose, so finalisers
  // that call back in no longer find this handle. Entry points and resource data obtained from a
  // shared library end with it.
  void* dl = m->dl;
  r.loaded.erase(std::find_if(r.loaded.begin(), r.loaded.end(), [m](const auto& p) { return p.get() == m; }));
  if (dl) ::dlclose(dl);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  Registry& r = Modules();
  std::lock_guard lock(r.mutex);
  Module* m = r.Find(module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!proc_name) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const bool by_ordinal = IS_INTRESOURCE(proc_name);
  const uint16_t ordinal = by_ordinal ? static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(proc_name)) : 0;
  // An ordinal is a number in pointer form and must not be read as text, so it becomes "#n", the
  // form in which HideProcedure is given it.
  std::string proc_key = by_ordinal ? "#" + std::to_string(ordinal) : vell::platform::Upper(proc_name);
  // The program's `normalized` is empty, and NormalizedLibraryName never returns an empty text, so
  // its own entry points cannot be hidden.
  if (r.hidden_procs.count({m->normalized, proc_key})) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* address = nullptr;
  switch (m->kind) {
    case Module::Kind::kBuiltin:
      for (const BuiltinProc& p : m->procs) {
        // Ordinal 0 marks an entry without an ordinal and so never matches. Names are compared
        // with case.
        if (by_ordinal ? (p.ordinal != 0 && p.ordinal == ordinal) : (p.name && std::strcmp(p.name, proc_name) == 0)) {
          address = reinterpret_cast<void*>(p.address);
          break;
        }
      }
      break;
    case Module::Kind::kShared:
      if (!by_ordinal) {
        // An ordinal has no direct counterpart in dlsym, so the branch below turns it into a name
        // through the library's exported table. Without that table the address stays null and the
        // call reports ERROR_PROC_NOT_FOUND.
        address = ::dlsym(m->dl, proc_name);
      } else if (auto* table = static_cast<const vell::platform::OrdinalTable*>(
                     ::dlsym(m->dl, vell::platform::kOrdinalTableSymbol))) {
        for (uint32_t i = 0; i < table->count; ++i)
          if (table->entries[i].ordinal == ordinal && table->entries[i].name)
            address = ::dlsym(m->dl, table->entries[i].name);
      }
      break;
    case Module::Kind::kProgram:
      // The program offers no ordinals, so a request by number falls through to the error below.
      if (!by_ordinal) {
        if (void* self = ::dlopen(nullptr, RTLD_LAZY)) {
          address = ::dlsym(self, proc_name);
          ::dlclose(self);
        }
      }
      break;
  }
  if (!address) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

namespace {

// The table of a module for the resource calls; sets the last error when there is none.
const ResourceTable* TableFor(HMODULE module) {
  HMODULE h = module ? module : GetModuleHandleA(nullptr);
  const ResourceTable* table = vell::platform::ModuleResourceTable(h);
  if (!table) {
    Registry& r = Modules();
    std::lock_guard lock(r.mutex);
    // ModuleResourceTable answers nullptr both for an unknown handle and for a module without
    // resources; the second lookup tells the two apart for the caller.
    SetLastError(r.Find(h) ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_MOD_NOT_FOUND);
  }
  return table;
}

// A resource handle is the address of its entry; it is checked against the module's table.
const ResourceEntry* EntryFor(HMODULE module, HRSRC resource) {
  if (!resource) return nullptr;
  const ResourceTable* table = vell::platform::ModuleResourceTable(module ? module : GetModuleHandleA(nullptr));
  auto* entry = reinterpret_cast<const ResourceEntry*>(resource);
  // The range test accepts only addresses within this module's entries, so a handle found in one
  // module is refused with another. It is made before the entry is read.
  if (!table || entry < table->resources || entry >= table->resources + table->resource_count) return nullptr;
  return entry;
}

// Copies `text` into a buffer handed to an enumeration callback (it may write to it).
LPSTR CallbackText(std::string& holder, const char* text, uint16_t number) {
  // Numeric entries travel as a small integer in pointer form. Texts are copied into `holder`,
  // which the caller reuses, so a callback must copy a text it wants to keep beyond its return.
  if (!text) return MAKEINTRESOURCEA(number);
  holder = text;
  return holder.data();
}

}  // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  const ResourceTable* table = TableFor(module);
  if (!table) return nullptr;
  bool type_seen = false;
  for (uint32_t i = 0; i < table->resource_count; ++i) {
    const ResourceEntry& e = table->resources[i];
    if (!vell::platform::Matches(type, e.type_name, e.type_id)) continue;
    type_seen = true;
    if (vell::platform::Matches(name, e.name, e.id)) return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(&e));
  }
  // The error shows how far the search got: the type exists but not the name, or no entry has the
  // type.
  SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const ResourceEntry* e = EntryFor(module, resource);
  if (!e) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Returns the address inside the module's table, with no copy made. A resource of 0 bytes still
  // gives a non-null address, so nullptr means failure only.
  return const_cast<unsigned char*>(e->data);
}

// The value from LoadResource is already the address of the bytes, so there is nothing to lock.
LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const ResourceEntry* e = EntryFor(module, resource);
  if (!e) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return e->size;
}

// Nothing was allocated by LoadResource, so nothing is released; for this call FALSE is the value
// that means success.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_max) {
  if (!buffer || buffer_max < 1) return 0;
  // Emptied before any lookup, so the caller has a terminated text even when the call returns 0.
  buffer[0] = '\0';
  const ResourceTable* table = TableFor(instance);
  if (!table) return 0;
  const vell::platform::StringEntry* first = table->strings;
  const vell::platform::StringEntry* last = table->strings + table->string_count;
  // The binary search depends on the strings being sorted by ascending id. It yields the first
  // entry not below `id`, which may be the end or a different id, hence the checks that follow.
  auto it = std::lower_bound(first, last, id, [](const auto& e, UINT v) { return e.id < v; });
  // The end test must precede the reads through `it`. An entry of length 0 is reported the same
  // way as a missing one.
  if (id > 0xFFFF || it == last || it->id != id || it->length == 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Leaves room for the zero: a 10-byte string with `buffer_max` 5 copies 4 bytes and returns 4.
  // Truncation sets no error.
  size_t n = std::min<size_t>(it->length, static_cast<size_t>(buffer_max - 1));
  std::memcpy(buffer, it->text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA proc, LONG_PTR param) {
  const ResourceTable* table = TableFor(module);
  if (!table || !proc) return FALSE;
  HMODULE h = module ? module : GetModuleHandleA(nullptr);
  std::string holder;
  for (uint32_t i = 0; i < table->resource_count; ++i) {
    const ResourceEntry& e = table->resources[i];
    if (i > 0) {
      const ResourceEntry& p = table->resources[i - 1];
      // Relies on entries of one type being adjacent, so comparing with the previous entry is
      // enough: types 3, 3, 5 give two calls. A text type and a numeric type always differ.
      bool same = (e.type_name && p.type_name) ? std::strcmp(e.type_name, p.type_name) == 0
                                               : (!e.type_name && !p.type_name && e.type_id == p.type_id);
      if (same) continue;
    }
    // The callback runs without the registry lock and receives the real program handle when the
    // caller passed null.
    if (!proc(h, CallbackText(holder, e.type_name, e.type_id), param)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param) {
  const ResourceTable* table = TableFor(module);
  if (!table || !proc || !type) return FALSE;
  HMODULE h = module ? module : GetModuleHandleA(nullptr);
  std::string holder;
  bool any = false;
  for (uint32_t i = 0; i < table->resource_count; ++i) {
    const ResourceEntry& e = table->resources[i];
    if (!vell::platform::Matches(type, e.type_name, e.type_id)) continue;
    any = true;
    // The callback gets the caller's own `type` pointer back, not the table's spelling, so "#10"
    // arrives as that text.
    if (!proc(h, type, CallbackText(holder, e.name, e.id), param)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  // Unlike EnumResourceTypesA, which returns TRUE for an empty table, finding nothing is a failure
  // here.
  if (!any) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
