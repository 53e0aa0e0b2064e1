// The resources a session fetched from its server and keeps in memory for the run: a
// resource source of the lookup chain, put into slot 1 while its session is the current
// one, so form templates, pictures and icons fetched once are found like built-in ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "runtime/klres.h"

// The chain slot a current session's fetched resources take.
inline constexpr int kSessionResSlot = 1;

class CSessionResources : public CResSource {
 public:
  CSessionResources() = default;
  ~CSessionResources() override;

  KLErr Open(CKLFile** file, int32_t read_only) override;
  KLErr Create(CKLFile** file, KLOSType file_type, KLOSType creator) override;
  KLHandle GetResource(KLOSType type, int32_t id) override;
  KLHandle GetNamedResource(KLOSType type, const unsigned char* name) override;
  KLHandle GetResourceCopy(KLOSType type, int32_t id) override;
  KLHandle GetNamedResourceCopy(KLOSType type, const unsigned char* name) override;
  int32_t GetResourceSize(KLOSType type, int32_t id) override;
  KLErr EnumResources(KLOSType type, KLEnumResProc callback, void* context) override;
  KLErr EnumTypes(KLEnumTypeProc callback, void* context) override;
  KLErr GetResourceName(KLOSType type, int32_t id, unsigned char* name) override;
  KLErr ReservedOp12(uint32_t a, uint32_t b, uint32_t c) override;
  KLErr SetResourceName(KLOSType type, int32_t id, const unsigned char* name) override;
  KLErr RemoveResource(KLOSType type, int32_t id) override;
  KLErr ChangedResource(KLOSType type, int32_t id) override;
  // Takes `h`; a resource of the same type and id is replaced.
  KLErr AddResource(KLHandle h, KLOSType type, int32_t id, const unsigned char* name) override;
  KLErr Compact() override;
  KLErr ReleaseResource(KLHandle* h) override;
  void PurgeResources() override {}
  KLErr ReloadResource(KLHandle h) override;
  int32_t Count() const { return static_cast<int32_t>(resources_.size()); }

 private:
  struct Entry {
    KLHandle data = 0;  // owned
    std::string name;
  };
  std::map<std::pair<KLOSType, int32_t>, Entry> resources_;
};
