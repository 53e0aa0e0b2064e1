// Modules: the program itself and the libraries it loads, their entry points and the
// resource tables the build links into each of them.
//
// The resource compiler (tools/rescomp) turns a module's manifest into one C++ source
// that defines the symbol kResourceTableSymbol as a ResourceTable. Every module (the
// program and each plug-in) defines its own, so a library loaded with dlopen answers with
// its own resources. The layout below is shared with the generated code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/module.h"

namespace vell::platform {

inline constexpr char kResourceTableSymbol[] = "VellModuleResourceTable";
inline constexpr uint32_t kResourceTableVersion = 1;

// One resource. The type is either a Windows type name (upper case) or a number; the
// resource is named either by a text (upper case) or by a number.
struct ResourceEntry {
  const char* type_name;  // nullptr: numeric type
  uint16_t type_id;
  const char* name;  // nullptr: numeric id
  uint16_t id;
  const unsigned char* data;  // never nullptr, also for 0 bytes
  uint32_t size;
};

// One string-table entry: code page 1252 bytes, zero-terminated, `length` without the zero.
struct StringEntry {
  uint16_t id;
  uint32_t length;
  const char* text;
};

// Entries are sorted as the system enumerates them: by type (names first, alphabetical,
// then numbers ascending), within a type by name the same way. Strings by id ascending.
struct ResourceTable {
  uint32_t version;
  uint32_t resource_count;
  const ResourceEntry* resources;
  uint32_t string_count;
  const StringEntry* strings;
};

// The resource table of a module: the program's (or the one a test installed), the one a
// loaded library defines, the one a built-in library was registered with; nullptr when
// the module has none or the handle names no module.
const ResourceTable* ModuleResourceTable(HMODULE module);

// Replaces the program module's resource table (tests); nullptr returns to the table
// linked into the program.
void SetProgramResourceTable(const ResourceTable* table);

// A shared library loaded with dlopen has no ordinals of its own: it may export a table
// under kOrdinalTableSymbol that names the entry point of each ordinal, and
// GetProcAddress by ordinal looks the name up there.
inline constexpr char kOrdinalTableSymbol[] = "VellModuleOrdinalTable";
struct OrdinalEntry {
  uint16_t ordinal;
  const char* name;
};
struct OrdinalTable {
  uint32_t count;
  const OrdinalEntry* entries;
};

// An entry point of a built-in library: found by name or by ordinal (0: none).
struct BuiltinProc {
  const char* name;
  uint16_t ordinal;
  FARPROC address;
};

// Makes `name` (e.g. "WSOCK32.DLL") a built-in library: LoadLibraryA of that name gives a
// module whose entry points are `procs`, without touching the disk. Registering a name
// again replaces its table for later loads. Called explicitly at start-up by the code that
// provides the library.
void RegisterBuiltinLibrary(std::string_view name, std::vector<BuiltinProc> procs,
                            const ResourceTable* resources = nullptr);
void UnregisterBuiltinLibrary(std::string_view name);

// Adds a folder in which LoadLibraryA looks for a library named without a folder, before
// the system's own search (which a sanitizer's interception of dlopen can narrow to the
// system folders). Folders are searched in the order added; adding one twice does nothing.
void AddLibraryFolder(std::string_view folder);

// Test switches: a hidden library cannot be loaded (ERROR_MOD_NOT_FOUND); a hidden entry
// point is not found (ERROR_PROC_NOT_FOUND). Both apply to built-in and dlopen libraries,
// matched by file name without folder, case ignored; an ordinal is hidden as "#n".
void HideLibrary(std::string_view name, bool hidden = true);
void HideProcedure(std::string_view library, std::string_view proc, bool hidden = true);
void ClearHiddenModules();

// The name a library is known by: the file name without its folder, upper case, with
// ".DLL" added when it has no extension ("c:\\x\\wsock32" -> "WSOCK32.DLL").
std::string NormalizedLibraryName(std::string_view name);

}  // namespace vell::platform
