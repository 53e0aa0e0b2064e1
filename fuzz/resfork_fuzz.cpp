// Feeds arbitrary bytes to the resource-fork reader as a fork file, then walks what it
// accepted: every type, every resource (loaded, sized, named, located), a removal, an
// addition and a write. Nothing may be read or written out of bounds, and whatever a write
// produced must open again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klrezfmt.h"

namespace {

const std::string& FuzzFolder() {
  static const std::string folder = [] {
    char templ[] = "/tmp/vell-resfork-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (!made) std::abort();
    vell::platform::SetDataFolder(made);
    KLSetConsoleEcho(false);
    return std::string(made);
  }();
  return folder;
}

CKLFile* ForkFile() {
  CDiskFile* f = KLNewDiskFile();
  if (f->SetPathC("C:\\fuzz.rsrc") != 0) std::abort();
  return f;
}

struct Walk {
  std::vector<KLOSType> types;
  std::vector<std::pair<KLOSType, int32_t>> resources;
};

void Exercise(CRezFmt& r) {
  Walk walk;
  (void)r.EnumTypes(
      [](KLOSType t, void* c) -> int32_t {
        static_cast<Walk*>(c)->types.push_back(t);
        return 0;
      },
      &walk);
  for (KLOSType t : walk.types) {
    (void)r.EnumResources(
        t,
        [](KLOSType type, int32_t id, const unsigned char*, void* c) -> int32_t {
          static_cast<Walk*>(c)->resources.emplace_back(type, id);
          return 0;
        },
        &walk);
  }
  for (const auto& [type, id] : walk.resources) {
    KLHandle h = r.GetResource(type, id);
    if (h) (void)KLGetHandleSize(h);
    (void)r.GetResourceSize(type, id);
    unsigned char name[256];
    (void)r.GetResourceName(type, id, name);
    uint32_t position, size;
    (void)r.GetResourceDataInfo(type, id, nullptr, &position, &size);
  }
  (void)r.ValidateMap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzFolder() + "/fuzz.rsrc";
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
  }

  CRezFmt r;
  CKLFile* file = ForkFile();
  if (r.Open(&file, 0) != 0) {
    file->Delete();
    return 0;
  }
  Exercise(r);

  // Edits and a write of whatever was accepted; the result must read back.
  if (!r.IsChanged()) {
    KLHandle h = 0;
    (void)KLPtrToHand(data, &h, static_cast<uint32_t>(size < 64 ? size : 64));
    if (r.AddResource(h, KLFourCC("FUZZ"), 1, nullptr) != 0) KLDispose(&h);
  }
  std::vector<std::pair<KLOSType, int32_t>> first;
  (void)r.EnumTypes(
      [](KLOSType t, void* c) -> int32_t {
        static_cast<std::vector<std::pair<KLOSType, int32_t>>*>(c)->emplace_back(t, 0);
        return 1;
      },
      &first);
  if (!first.empty()) {
    (void)r.EnumResources(
        first[0].first,
        [](KLOSType, int32_t id, const unsigned char*, void* c) -> int32_t {
          static_cast<std::vector<std::pair<KLOSType, int32_t>>*>(c)->at(0).second = id;
          return 1;
        },
        &first);
    (void)r.RemoveResource(first[0].first, first[0].second);
  }
  if (r.Compact() == 0) {
    r.CloseResFile();
    CRezFmt again;
    file = ForkFile();
    if (again.Open(&file, 1) != 0) std::abort();  // a fork this program wrote must open
    Exercise(again);
  } else if (file) {
    file->Delete();
  }
  return 0;
}
