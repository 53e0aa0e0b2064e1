// CModuleResources: the resource source over a module's own resources (the program, or a
// resource library it loads).
//
// A resource of type 'ABCD' is stored under the Windows type name "ABCD" (a blank fourth
// character dropped: 'STR ' is "STR"); a negative id -n is stored with id n under "NEG"
// followed by all four characters. Type names compare without regard to case.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"
#include "runtime/klres.h"

class CModuleResources : public CResSource {
 public:
  CModuleResources();  // code page 1252, no module, empty cache
  ~CModuleResources() override;

  // Clears the cache (unloading a library the source loaded) and adopts `module`. 0.
  KLErr Attach(HMODULE module);

  // Loads the file of *file as a resource library: 4105 when it does not exist, 4111 when
  // it cannot be loaded. On success the file object is deleted and *file set to null.
  KLErr Open(CKLFile** file, int32_t read_only) override;
  KLErr Create(CKLFile** file, KLOSType file_type, KLOSType creator) override;  // 4110
  // Cached: asking twice returns the same handle, which stays the source's.
  KLHandle GetResource(KLOSType type, int32_t id) override;
  KLHandle GetNamedResource(KLOSType type, const unsigned char* name) override;
  // Uncached: a new handle for the caller each time.
  KLHandle GetResourceCopy(KLOSType type, int32_t id) override;
  KLHandle GetNamedResourceCopy(KLOSType type, const unsigned char* name) override;
  int32_t GetResourceSize(KLOSType type, int32_t id) override;
  // Walks the module's resources of `type` (0: every type) and answers 4110 afterwards.
  KLErr EnumResources(KLOSType type, KLEnumResProc callback, void* context) override;
  // The writing and naming operations answer 4110.
  KLErr EnumTypes(KLEnumTypeProc callback, void* context) override;
  KLErr GetResourceName(KLOSType type, int32_t id, unsigned char* name) override;
  KLErr ReservedOp12(uint32_t a, uint32_t b, uint32_t c) override;
  KLErr SetResourceName(KLOSType type, int32_t id, const unsigned char* name) override;
  KLErr RemoveResource(KLOSType type, int32_t id) override;
  KLErr ChangedResource(KLOSType type, int32_t id) override;
  KLErr AddResource(KLHandle h, KLOSType type, int32_t id, const unsigned char* name) override;
  KLErr Compact() override;
  KLErr ReleaseResource(KLHandle* h) override;
  void PurgeResources() override;  // nothing
  KLErr ReloadResource(KLHandle h) override;
  // Item `index` of list `list`: program string-table id list * 16 - 1 + index, always
  // from the program instance whatever module the source holds.
  int32_t GetIndString(unsigned char* out, int32_t list, int32_t index, int32_t maximum,
                       uint16_t code_page) override;

  HMODULE GetModule() const { return module_; }

  // Windows type and name of a four-character type and id, as the module stores them:
  // type_name receives at most 8 bytes with the terminator; *windows_id the positive id.
  static void WindowsTypeName(KLOSType type, int32_t id, char type_name[8], uint16_t* windows_id);

 private:
  struct CacheEntry {
    KLOSType type;
    int32_t id;
    char* name;  // zero-terminated heap copy (KLNewPtr), or null when asked by id
    KLHandle handle;
  };

  KLHandle Cached(KLOSType type, int32_t id, const char* name);
  // Finds and copies a resource into a new handle; 0 when it is missing.
  KLHandle Load(KLOSType type, int32_t id, const char* name) const;
  void ClearCache();

  HMODULE module_ = nullptr;
  uint32_t owns_library_ = 0;
  KLHandle cache_ = 0;  // CacheEntry array, room for a multiple of 32 entries
  int32_t cache_count_ = 0;
};
