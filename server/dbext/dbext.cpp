/*
 * Keeps one static table of database extensions and makes every call into them through a single
 * guarded function. Loading empties the table, adds the built-in entries, then takes the folder's
 * files in sorted order; each entry is filled, counted and only then sent the init selector. The
 * setters for the built-in entry points and the site id write to the same table, so a load uses
 * only what was set before it.
 */
#include "server/dbext/dbext.h"

#include "platform/paths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/exceptions.h"
#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/dbext/dbcallbacks.h"
#include "server/dbext/dbtrans.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "runtime/klfile/klfile.h"

namespace {


// Slots below count are in use. The search and monitor entry points outlive an unload, so a reload
// installs them again; ResetDbExtensionTable clears them.
struct Table {
  DBExtensionRecord records[kMaxDbExtensions];
  int count = 0;
  DBEntryProc search = nullptr;
  DBEntryProc monitor = nullptr;
  DBCallbacks callbacks{};
  uint32_t siteId = 0;
  std::string folder;  // the host folder the libraries were loaded from
};

Table& TheTable() {
  static Table t;
  return t;
}

void NoSearch(DBParamBlock* block) { block->rc = kSrvErrNotImplemented; }

void SetName(DBExtensionRecord* r, const char* name) {
  const size_t n = std::min<size_t>(std::strlen(name), 31);
  r->name[0] = static_cast<unsigned char>(n);
  std::memcpy(r->name + 1, name, n);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Selector 0 for a new entry, its answer kept.
void InitExtension(DBExtensionRecord* r) {
  Table& t = TheTable();
  DBInitBlock b;
  std::memset(&b, 0, sizeof b);
  b.head.selector = kDBInit;
  // The extension gets a pointer into the static table, not a copy, so the callbacks have to be
  // filled before the first init call.
  b.callbacks = &t.callbacks;
  b.serverVersion = DB_SERVER_VERSION;
  b.siteId = DbExtensionSiteId();
  b.version = DB_API_VERSION;
  std::memcpy(b.name, r->name, sizeof b.name);
  b.one = 1;
  CallDbExtension(r, &b.head);
  // The block was zeroed, so rc stays 0 unless the extension or CallDbExtension sets it. After a
  // failure the entry stays in the table with context, version and flags at 0.
  if (b.head.rc != 0) {
    LogPrintf("DB Extension: '%#s' Init failed. ID=%d", r->name, static_cast<int32_t>(b.head.rc));
    return;
  }
  r->context = b.head.context;
  r->version = b.version;
  r->flags = b.flags;
  if (KLGetDebugLevel() > 0 && (r->flags & kDBFlagAPI2) != 0) KLConsolePrintf("  [DBAPI 2.0]\n");
  if ((r->flags & kDBFlagAuthenticator) != 0) LogPrintf("NOTE: %#s is a login security authenticator. ***", r->name);
  DbExtensionInitialised(r);
}

// Clears the slot after the last used one without counting it; the caller raises count once the
// entry is filled. There is no range check here, so count must be below kMaxDbExtensions.
DBExtensionRecord* NextRecord() {
  Table& t = TheTable();
  DBExtensionRecord* r = &t.records[t.count];
  *r = DBExtensionRecord{};
  return r;
}

// Whether the server's own user owns `st` and nobody else may write it; the reason when not.
const char* TrustProblem(const struct stat& st) {
  if (st.st_uid != geteuid()) return "not owned by the server's user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return nullptr;
}

// The kinds of exception that leave the server's memory in doubt.
bool IsMemoryFault(DWORD code) {
  return code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR || code == EXCEPTION_STACK_OVERFLOW ||
         code == EXCEPTION_DATATYPE_MISALIGNMENT;
}

struct GuardedEntry {
  DBEntryProc entry;
  DBParamBlock* block;
  bool threw;
};

}  // namespace

int DbExtensionCount() { return TheTable().count; }

DBExtensionRecord* DbExtensionAt(int n) {
  Table& t = TheTable();
  return n >= 0 && n < t.count ? &t.records[n] : nullptr;
}

void SetBuiltinSearchEntry(DBEntryProc entry) { TheTable().search = entry; }
void SetBuiltinMonitorEntry(DBEntryProc entry) { TheTable().monitor = entry; }
const DBCallbacks& DbCallbacks() { return TheTable().callbacks; }
void SetDbExtensionSiteId(uint32_t siteId) { TheTable().siteId = siteId; }
uint32_t DbExtensionSiteId() { return TheTable().siteId != 0 ? TheTable().siteId : ServerSiteId(); }
void ResetDbExtensionTable() {
  // Has to come first: the assignment below wipes the contexts, module handles and descriptors
  // that the unload works from.
  UnloadDbExtensions();
  TheTable() = Table{};
}

bool IsDbExtensionFileName(const std::string& name) {
  if (name.size() >= 32) return true;
  // Only the last dot counts: "a.dll.bak" gives ".BAK" and is skipped, "a.1.dbx" gives ".DBX" and
  // qualifies.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return true;
  const std::string ending = Upper(name.substr(dot));
  return ending == ".DLL" || ending == ".DBX";
}

int32_t LoadDbExtension(const std::string& folder, const std::string& fileName) {
  Table& t = TheTable();
  if (t.count >= kMaxDbExtensions) {
    LogMessage("QVS: Max DB extensions reached.");
    return 1;
  }
  if (!IsDbExtensionFileName(fileName)) return 1;
  unsigned char shown[256];
  shown[0] = static_cast<unsigned char>(std::min<size_t>(fileName.size(), 255));
  std::memcpy(shown + 1, fileName.data(), shown[0]);
  KLConsolePrintf("Loading DB extension: %#s", shown);
  const std::string path = folder + "/" + fileName;
  // Opened once, without following a link, and loaded through that descriptor: the file
  // checked is the file loaded.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // Testing fd first keeps fstat from being called after a failed open. A path whose last
  // component is a symbolic link also ends here, because O_NOFOLLOW makes open fail.
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    KLConsolePrintf(" Could not load %s\n", path.c_str());
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    KLConsolePrintf("\n");
    return 1;
  }
  if (const char* problem = TrustProblem(st)) {
    close(fd);
    KLConsolePrintf(" Refused\n");
    LogErrorPrintf(0, 0, 0, "DB: Extension %s refused: %s", path.c_str(), problem);
    return 1;
  }
  // The descriptor stays open while the library is loaded: the loader knows a library by
  // the name it was opened as, and a reused descriptor number would give another file the
  // library already loaded under that name.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW makes an unresolved symbol fail the load here instead of during a later call;
  // RTLD_LOCAL keeps each library's symbols, such as the DBEntry they all export, out of the
  // others' lookups.
  void* module = dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    close(fd);
    KLConsolePrintf(" Could not load %s\n", path.c_str());
    return 1;
  }
  auto entry = reinterpret_cast<DBEntryProc>(dlsym(module, "DBEntry"));
  if (entry == nullptr) {
    KLConsolePrintf(" No 'DBEntry' found\n");
    dlclose(module);
    close(fd);
    return 1;
  }
  DBExtensionRecord* r = NextRecord();
  r->entry = entry;
  r->module = module;
  r->fd = fd;
  SetName(r, fileName.c_str());
  KLConsolePrintf("\n");
  // Counted before init runs, so a library whose init fails keeps its slot and is still terminated
  // and closed by UnloadDbExtensions.
  ++t.count;
  InitExtension(r);
  return 0;
}

std::string DbExtensionFolder() {
  const std::string& folder = TheTable().folder;
  return folder.empty() ? std::string() : vell::platform::WindowsPathFromHost(folder);
}

KLErr LoadDbExtensions(const std::string& folder) {
  Table& t = TheTable();
  UnloadDbExtensions();
  t.folder = folder;
  FillDbCallbacks(&t.callbacks);
  ResetDbTransactions();
  DBExtensionRecord* search = NextRecord();
  search->entry = t.search != nullptr ? t.search : &NoSearch;
  SetName(search, "_QV_DBSearch");
  ++t.count;
  InitExtension(search);
  if (t.monitor != nullptr) {
    DBExtensionRecord* monitor = NextRecord();
    monitor->entry = t.monitor;
    SetName(monitor, "_QV_DBMonitor");
    ++t.count;
    InitExtension(monitor);
  }

  struct stat st {};
  int32_t e = 0;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    e = kKLErrNotADirectory;  // folder not found
  } else if (const char* problem = TrustProblem(st)) {
    LogErrorPrintf(0, 0, 0, "DB: Extension folder %s refused: %s", folder.c_str(), problem);
    e = kSrvErrAccessDenied;
  }
  std::vector<std::string> names;
  if (e == 0) {
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) {
      e = kKLErrNotADirectory;
    } else {
      while (const dirent* ent = readdir(d)) {
        const std::string n = ent->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
  }
  // The built-in entries are already in the table, so a bad folder costs only the libraries.
  if (e != 0) {
    LogErrorPrintf(0, e, 0, "Error %d loading DB extensions", e);
    return e;
  }
  // readdir promises no order; sorting by byte value makes the entry numbers repeatable, with
  // "B.DLL" before "a.DLL".
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    struct stat entry {};
    // lstat does not follow links, so a link to a directory is not skipped here; the name test or
    // the open in LoadDbExtension turns it away.
    if (lstat((folder + "/" + n).c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) continue;
    (void)LoadDbExtension(folder, n);
  }
  return 0;
}

void UnloadDbExtensions() {
  Table& t = TheTable();
  if (t.count == 0) return;
  CloseExtensionTransactions(2);
  for (int i = 0; i < t.count; ++i) {
    DBExtensionRecord* r = &t.records[i];
    DBParamBlock b{};
    b.context = r->context;
    b.selector = kDBTerminate;
    CallDbExtension(r, &b);
    // Terminate runs code in the library, so unloading waits for it; the descriptor is closed last
    // to keep its number from being reused while the library is loaded.
    if (r->module != nullptr) dlclose(r->module);
    if (r->fd >= 0) close(r->fd);
    *r = DBExtensionRecord{};
  }
  t.count = 0;
}

void CallDbExtension(DBExtensionRecord* r, DBParamBlock* block) {
  // Terminate passes even at the fault limit, so a cut-off extension can still be told to end. A
  // call that is not made looks to the caller like an extension answering 1069.
  if (r == nullptr || r->entry == nullptr || (r->faults >= kDbExtensionFaultLimit && block->selector != kDBTerminate)) {
    block->rc = DB_RESULT_CUT_OFF;
    return;
  }
  GuardedEntry call{r->entry, block, false};
  DWORD code = 0;
  const bool returned = vell::platform::GuardedCall(
      [](void* a) {
        auto* c = static_cast<GuardedEntry*>(a);
        // Caught inside the lambda, a C++ exception does not unwind through GuardedCall, which
        // then returns normally; threw carries the news out.
        try {
          c->entry(c->block);
        } catch (...) {
          c->threw = true;
        }
      },
      &call,
      [](EXCEPTION_POINTERS* pointers, void*) -> LONG {
        (void)KLReportOnlyFilter(pointers);
        return EXCEPTION_EXECUTE_HANDLER;
      },
      nullptr, &code);
  if (returned && !call.threw) return;
  if (call.threw) KLConsolePrintf("  Database extension raised a C++ exception\n");
  // Printed before rc is overwritten below, so the report shows the value the call left there.
  DumpExtensionContext(*r, *block);
  if (!returned && IsMemoryFault(code)) {
    // Its memory and possibly the server's are in doubt: no further calls but terminate.
    r->faults = kDbExtensionFaultLimit;
    LogPrintf("DB: Extension %#s cut off after a memory fault", r->name);
  } else if (r->faults < kDbExtensionFaultLimit) {
    // A successful call does not lower the count, so faults add up while the extension is loaded:
    // the third ordinary one takes it from 2 to 3, and from then on only terminate gets through.
    ++r->faults;
  }
  block->rc = DB_RESULT_CUT_OFF;
}

DBExtensionRecord* FindExtensionByName(const unsigned char* name) {
  // Holds the length byte, up to 31 characters and an added ".DLL", 36 bytes at most.
  unsigned char want[40] = {};
  const size_t n = std::min<size_t>(name[0], 31);
  want[0] = static_cast<unsigned char>(n);
  std::memcpy(want + 1, name + 1, n);
  const std::string text = Upper(std::string(reinterpret_cast<const char*>(want + 1), n));
  // "Clock" becomes "Clock.DLL" and its length goes from 5 to 9. The test n > 4 also keeps n - 4
  // from wrapping for short names. As the wanted name ends in .DLL either way, the built-in
  // entries are not found here.
  if (!(n > 4 && text.compare(n - 4, 4, ".DLL") == 0)) {
    std::memcpy(want + 1 + n, ".DLL", 4);
    want[0] = static_cast<unsigned char>(n + 4);
  }
  Table& t = TheTable();
  for (int i = 0; i < t.count; ++i)
    if (KLPStrCompare(t.records[i].name, want) == 0) return &t.records[i];
  return nullptr;
}

void DumpExtensionContext(const DBExtensionRecord& r, const DBParamBlock& b) {
  KLConsolePrintf("  Database extension context:\n");
  KLConsolePrintf("    DBExtension='%#s', version=%hu\n", r.name, r.version);
  KLConsolePrintf("    DBSelector=%hu, transactionID=%lu, rc=%hu\n", b.selector, b.transaction, b.rc);
}
