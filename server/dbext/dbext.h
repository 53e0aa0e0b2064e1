// Database extensions: the table of loaded extensions, their loading from the DBEXT folder,
// the one guarded way the server calls them, and their unloading.
//
// Entry 0 is always the built-in search extension; the monitor extension takes entry 1
// when it is installed, ahead of the libraries; the libraries of DBEXT follow in the
// folder's order. At most 26 entries.
//
// A library runs with the server's rights, so only files the server's own user owns and
// nobody else may write, in a folder alike, are loaded; every refusal is logged.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <string>

#include "server/dbext/dbext_abi.h"

inline constexpr int kMaxDbExtensions = 26;
inline constexpr int kDbExtensionFaultLimit = 3;

struct DBTransObject;

struct DBExtensionRecord {
  uint32_t context = 0;
  DBEntryProc entry = nullptr;
  unsigned char name[32] = {};  // length-prefixed, at most 31 characters
  uint16_t version = 0;
  uint16_t faults = 0;          // kDbExtensionFaultLimit or more: cut off (1069)
  uint32_t flags = 0;
  DBTransObject* persistent = nullptr;  // the head of its persistent transaction objects
  void* module = nullptr;       // the dlopen handle; null for the built-in ones
  int fd = -1;                  // the file it was loaded through, open while it is loaded
};

// The number of entries in the table and entry n (null past the count).
int DbExtensionCount();
DBExtensionRecord* DbExtensionAt(int n);

// The built-in extensions' entry points: the search extension (entry 0) and the monitor
// (entry 1 when set). Without a search entry, entry 0 answers every selector with 1017.
void SetBuiltinSearchEntry(DBEntryProc entry);
void SetBuiltinMonitorEntry(DBEntryProc entry);

// The callbacks handed to every extension at initialisation (filled by LoadDbExtensions).
const DBCallbacks& DbCallbacks();

// What an extension's initialisation needs of the host: the post office's site id.
void SetDbExtensionSiteId(uint32_t siteId);
uint32_t DbExtensionSiteId();

// Fills the table: the built-in entries, then every qualifying library of `folder` (a host
// path). 0; when the folder is missing or cannot be read, "Error %d loading DB extensions"
// is logged and the code returned (the built-in entries stay).
KLErr LoadDbExtensions(const std::string& folder);
// The folder LoadDbExtensions loaded from, as a Windows path; empty before (or when it lies
// in no mapped drive).
std::string DbExtensionFolder();
// One file of the DBEXT folder (a host path): loaded, looked up and initialised when its
// name qualifies, its ownership and permissions allow it and a slot is free. 0 when loaded
// (even when its initialisation failed: it stays); 1 when skipped.
int32_t LoadDbExtension(const std::string& folder, const std::string& fileName);
// Every extension's terminate call, then its library unloaded; the table empties.
void UnloadDbExtensions();
// Unloads them, then forgets the built-in search and monitor entries, the callbacks and the
// site id.
void ResetDbExtensionTable();

// The only way the server calls an extension: under a guard, unless the extension has been
// cut off (then rc 1069 without a call; the terminate call always goes through). An
// exception inside the call is reported, counted and answered with 1069; a memory fault
// cuts the extension off at once.
void CallDbExtension(DBExtensionRecord* record, DBParamBlock* block);

// The first record whose name equals `name` (length-prefixed) with ".DLL" appended unless it
// ends so already, case ignored; null when none.
DBExtensionRecord* FindExtensionByName(const unsigned char* name);

// Whether a name in DBEXT names a library: 32 characters or longer, no dot, or ending ".DLL"
// or ".DBX" (case ignored).
bool IsDbExtensionFileName(const std::string& name);

// The fault report of a call: the extension's name and version, the block's selector,
// transaction id and rc.
void DumpExtensionContext(const DBExtensionRecord& record, const DBParamBlock& block);
