/*
 * Serves resources out of a Windows module, copying each block into a relocatable handle. Attach
 * borrows a module and Open loads a library that the source then owns; without a module, handle
 * lookups find nothing. GetResource and GetNamedResource go through Cached, which calls Load on a
 * miss and remembers the handle, while the copy requests call Load directly and give the handle
 * away. The cache belongs to the current module, so it is emptied before the module changes.
 * String items bypass both and come from the program instance's string table. Operations that
 * would alter resources are refused.
 */
#include "runtime/klresmodule.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/win32/module.h"
#include "platform/win32/resource.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"

namespace {

// Entries by which the cache array grows; the array starts with room for this many.
constexpr int32_t kCacheStep = 32;

// Four-character types for the Windows numeric resource types 0-16.
constexpr char kNumericTypes[17][5] = {"????", "CURS", "BMAP", "ICON", "MENU", "DLOG", "STRS", "FOND", "FONT",
                                       "ACCL", "RCDt", "ERRT", "OICN", "??13", "CICN", "NTAB", "VERS"};

// Windows matches resource type names without regard to case, so the enumeration compares
// upper-case forms. The cast to unsigned char is needed because toupper is undefined for negative
// values.
KLOSType UpperType(KLOSType type) {
  char c[4];
  KLOSTypeChars(type, c);
  for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return (static_cast<uint32_t>(static_cast<uint8_t>(c[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c[2])) << 8) | static_cast<uint8_t>(c[3]);
}

// A Windows type as the source reports it: the numeric table, else the first four
// characters of the name (a shorter name padded with blanks).
KLOSType TypeFromWindows(LPCSTR type) {
  if (IS_INTRESOURCE(type)) {
    auto n = static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(type));
    const char* t = kNumericTypes[n <= 16 ? n : 0];
    return KLFourCC({t[0], t[1], t[2], t[3], 0});
  }
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && type[i]; ++i) c[i] = type[i];
  return KLFourCC({c[0], c[1], c[2], c[3], 0});
}

// A length-prefixed name as the zero-terminated text (at most 79 characters) a module
// lookup uses.
std::string LookupName(const unsigned char* name) {
  // A null name is treated like a zero-length one. Names that agree in their first 79 characters
  // are the same request.
  size_t n = name ? name[0] : 0;
  if (n > 79) n = 79;
  return n ? std::string(reinterpret_cast<const char*>(name + 1), n) : std::string();
}

}  // namespace

// Module texts are taken as code page 1252, so StoreText converts them when a caller asks for a
// different page, unless that is kKLNoCodePage.
CModuleResources::CModuleResources() { code_page_ = 1252; }

CModuleResources::~CModuleResources() {
  // Must come first: the cached handles and names can be reached only through cache_.
  ClearCache();
  KLDispose(&cache_);
}

// Windows ids are unsigned, so a negative id is looked up by its absolute value under the type
// name with "NEG" in front: type ABCD, id -5 becomes "NEGABCD", 5. That name with its terminator
// fills the 8 bytes exactly.
void CModuleResources::WindowsTypeName(KLOSType type, int32_t id, char type_name[8], uint16_t* windows_id) {
  char c[4];
  KLOSTypeChars(type, c);
  const auto low = static_cast<int16_t>(id & 0xFFFF);
  int n = 0;
  if (low < 0) {
    std::memcpy(type_name, "NEG", 3);
    n = 3;
    for (char ch : c) type_name[n++] = ch;
    *windows_id = static_cast<uint16_t>(-static_cast<int32_t>(low));
  } else {
    for (int i = 0; i < 4; ++i) type_name[n++] = c[i];
    // A trailing blank is padding and is left out for ids from 0 up, so 'STR ' is looked up as
    // "STR".
    if (c[3] == ' ') --n;
    *windows_id = static_cast<uint16_t>(low);
  }
  type_name[n] = '\0';
}

// A null name means lookup by id. Each success makes a new handle that belongs to the caller.
KLHandle CModuleResources::Load(KLOSType type, int32_t id, const char* name) const {
  if (!module_) return 0;
  char type_name[8];
  uint16_t windows_id;
  // A named request passes id 0, which keeps the "NEG" prefix out of the type name.
  WindowsTypeName(type, name ? 0 : id, type_name, &windows_id);
  HRSRC r = FindResourceA(module_, name ? name : MAKEINTRESOURCEA(windows_id), type_name);
  if (!r) return 0;
  HGLOBAL g = LoadResource(module_, r);
  const void* bytes = g ? LockResource(g) : nullptr;
  if (!bytes) return 0;
  KLHandle h = 0;
  // The locked bytes are the module's own memory, so the caller gets a copy that does not depend
  // on the module staying loaded.
  KLErr err = KLPtrToHand(bytes, &h, SizeofResource(module_, r));
  (void)FreeResource(g);
  return err == 0 ? h : 0;
}

// Searches the entries in order and appends on a miss. Failed loads are not remembered, so an
// absent resource is looked for in the module each time.
KLHandle CModuleResources::Cached(KLOSType type, int32_t id, const char* name) {
  // Ids are compared as signed 16-bit values: 65531 and -5 are the same entry.
  const auto id16 = static_cast<int16_t>(id & 0xFFFF);
  if (cache_) {
    KLHandleLock lock(cache_);
    auto* e = reinterpret_cast<CacheEntry*>(lock.bytes());
    for (int32_t i = 0; lock && i < cache_count_; ++i) {
      if (e[i].type != type) continue;
      // A request by name finds only that name, a request by id only an unnamed entry.
      if (name ? (e[i].name && std::strcmp(e[i].name, name) == 0) : (!e[i].name && e[i].id == id16))
        return e[i].handle;
    }
  }
  KLHandle h = Load(type, id16, name);
  if (!h) return 0;
  if (!cache_) {
    cache_ = KLNewHandleClear(kCacheStep * sizeof(CacheEntry));
    if (!cache_) return h;
  }
  char* copy = nullptr;
  if (name) {
    // The entry needs its own copy, because the text passed in is a temporary string of
    // GetNamedResource.
    copy = static_cast<char*>(KLNewPtr(static_cast<uint32_t>(std::strlen(name) + 1)));
    if (!copy) return h;
    std::strcpy(copy, name);
  }
  {
    // The inner block ends the lock before the resize below, which may have to move the array.
    KLHandleLock lock(cache_);
    if (!lock) {
      KLDisposePtr(copy);
      return h;
    }
    reinterpret_cast<CacheEntry*>(lock.bytes())[cache_count_] = CacheEntry{type, id16, copy, h};
  }
  ++cache_count_;
  // There is always a free entry at cache_count_ when the next miss arrives. Storing the 32nd
  // entry therefore enlarges the array to 64 at once; if that fails the count returns to 31 and
  // that place is used again.
  if (cache_count_ % kCacheStep == 0 &&
      KLSetHandleSize(cache_, static_cast<uint32_t>((cache_count_ + kCacheStep) * sizeof(CacheEntry))) != 0) {
    // No room for the next entry: this one is dropped and the handle goes uncached.
    --cache_count_;
    KLDisposePtr(copy);
  }
  return h;
}

// Every handle handed out from the cache is invalid afterwards. The array itself is kept for reuse
// with a count of 0.
void CModuleResources::ClearCache() {
  if (cache_) {
    KLHandleLock lock(cache_);
    auto* e = reinterpret_cast<CacheEntry*>(lock.bytes());
    for (int32_t i = 0; lock && i < cache_count_; ++i) {
      KLDispose(&e[i].handle);
      KLDisposePtr(e[i].name);
      e[i].name = nullptr;
    }
  }
  cache_count_ = 0;
  // Only a library loaded by Open is freed; a module given to Attach stays loaded and stays in
  // module_.
  if (owns_library_) {
    (void)FreeLibrary(module_);
    module_ = nullptr;
    owns_library_ = 0;
  }
}

// The module is borrowed: ClearCache has left owns_library_ at 0, so it is not freed later.
KLErr CModuleResources::Attach(HMODULE module) {
  ClearCache();
  module_ = module;
  return 0;
}

KLErr CModuleResources::Open(CKLFile** file, int32_t /*read_only*/) {
  // Runs before the checks, so a failed Open has already dropped the cache and any library opened
  // earlier.
  ClearCache();
  if (!file || !*file || !(*file)->Exists()) return kKLErrFileNotFound;
  char path[256];
  if ((*file)->GetFullPath(path, sizeof path) != 0) return kKLErrCannotOpen;
  HMODULE library = LoadLibraryA(path);
  // Up to here the caller still owns the file object; it is deleted and its pointer cleared only
  // once the library has loaded.
  if (!library) return kKLErrCannotOpen;
  (*file)->Delete();
  *file = nullptr;
  module_ = library;
  owns_library_ = 1;
  return 0;
}

KLErr CModuleResources::Create(CKLFile**, KLOSType, KLOSType) { return kKLErrNotImplemented; }

KLHandle CModuleResources::GetResource(KLOSType type, int32_t id) { return Cached(type, id, nullptr); }

KLHandle CModuleResources::GetNamedResource(KLOSType type, const unsigned char* name) {
  std::string text = LookupName(name);
  return Cached(type, 0, text.c_str());
}

KLHandle CModuleResources::GetResourceCopy(KLOSType type, int32_t id) {
  return Load(type, static_cast<int16_t>(id & 0xFFFF), nullptr);
}

KLHandle CModuleResources::GetNamedResourceCopy(KLOSType type, const unsigned char* name) {
  std::string text = LookupName(name);
  return Load(type, 0, text.c_str());
}

// A cached resource reports the present size of its handle. Otherwise the size comes from the
// module without loading or caching anything.
int32_t CModuleResources::GetResourceSize(KLOSType type, int32_t id) {
  const auto id16 = static_cast<int16_t>(id & 0xFFFF);
  if (cache_) {
    KLHandleLock lock(cache_);
    auto* e = reinterpret_cast<CacheEntry*>(lock.bytes());
    for (int32_t i = 0; lock && i < cache_count_; ++i)
      if (e[i].type == type && !e[i].name && e[i].id == id16) return static_cast<int32_t>(KLGetHandleSize(e[i].handle));
  }
  if (!module_) return -1;
  char type_name[8];
  uint16_t windows_id;
  WindowsTypeName(type, id16, type_name, &windows_id);
  HRSRC r = FindResourceA(module_, MAKEINTRESOURCEA(windows_id), type_name);
  return r ? static_cast<int32_t>(SizeofResource(module_, r)) : -1;
}

namespace {

// Lives on the stack of EnumResources and reaches both Windows callbacks as their LONG_PTR
// parameter, which works because the enumeration finishes before the call returns.
struct EnumWalk {
  KLOSType wanted;  // upper case; 0 for every type
  KLEnumResProc callback;
  void* context;
  KLOSType reported;  // the current type as mapped
  bool stopped;
};

// A resource with a numeric id is reported with an empty name, and a named one with id 0.
BOOL EnumName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  auto* w = reinterpret_cast<EnumWalk*>(param);
  unsigned char pname[256] = {0};
  int32_t id = 0;
  if (IS_INTRESOURCE(name))
    id = static_cast<int32_t>(reinterpret_cast<ULONG_PTR>(name));
  else
    KLCToPStr(pname, name);
  if (w->callback(w->reported, id, pname, w->context) == 1) {
    // Returning FALSE ends only the names of this type; the flag lets EnumType end the walk over
    // types as well.
    w->stopped = true;
    return FALSE;
  }
  return TRUE;
}

BOOL EnumType(HMODULE module, LPSTR type, LONG_PTR param) {
  auto* w = reinterpret_cast<EnumWalk*>(param);
  w->reported = TypeFromWindows(type);
  // TRUE here skips an unwanted type and goes on. The callback still gets the type in its original
  // case.
  if (w->wanted != 0 && UpperType(w->reported) != w->wanted) return TRUE;
  (void)EnumResourceNamesA(module, type, EnumName, param);
  return w->stopped ? FALSE : TRUE;
}

}  // namespace

KLErr CModuleResources::EnumResources(KLOSType type, KLEnumResProc callback, void* context) {
  if (module_ && callback) {
    EnumWalk walk{type ? UpperType(type) : 0, callback, context, 0, false};
    (void)EnumResourceTypesA(module_, EnumType, reinterpret_cast<LONG_PTR>(&walk));
  }
  return kKLErrNotImplemented;
}

KLErr CModuleResources::EnumTypes(KLEnumTypeProc, void*) { return kKLErrNotImplemented; }
KLErr CModuleResources::GetResourceName(KLOSType, int32_t, unsigned char*) { return kKLErrNotImplemented; }
KLErr CModuleResources::ReservedOp12(uint32_t, uint32_t, uint32_t) { return kKLErrNotImplemented; }
KLErr CModuleResources::SetResourceName(KLOSType, int32_t, const unsigned char*) { return kKLErrNotImplemented; }
KLErr CModuleResources::RemoveResource(KLOSType, int32_t) { return kKLErrNotImplemented; }
KLErr CModuleResources::ChangedResource(KLOSType, int32_t) { return kKLErrNotImplemented; }
KLErr CModuleResources::AddResource(KLHandle, KLOSType, int32_t, const unsigned char*) { return kKLErrNotImplemented; }
KLErr CModuleResources::Compact() { return kKLErrNotImplemented; }
// Cached handles stay with the source until ClearCache, so neither a release nor a purge takes
// them away.
KLErr CModuleResources::ReleaseResource(KLHandle*) { return kKLErrNotImplemented; }
void CModuleResources::PurgeResources() {}
KLErr CModuleResources::ReloadResource(KLHandle) { return kKLErrNotImplemented; }

int32_t CModuleResources::GetIndString(unsigned char* out, int32_t list, int32_t index, int32_t maximum,
                                       uint16_t code_page) {
  out[0] = 0;
  if (maximum < 0) maximum = 0;
  // Each list takes 16 consecutive string ids: list 161 item 1 is 2576 and item 7 is 2582. Item 17
  // would be 2592, the same string as item 1 of list 162.
  const int32_t id = list * 16 - 1 + index;
  if (id < 0 || id > 0xFFFF) return 0;
  char text[256];
  // LoadStringA counts the terminator in its buffer size, hence the + 1; the largest request, 256,
  // is exactly the size of text.
  int n = LoadStringA(KLGetProgramInstance(), static_cast<UINT>(id), text, (maximum < 255 ? maximum : 255) + 1);
  if (n <= 0) return 0;
  StoreText(out, text, static_cast<size_t>(n), maximum, code_page);
  return 1;
}
