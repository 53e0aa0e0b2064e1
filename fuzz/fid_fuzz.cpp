// Feeds arbitrary MASTER.FID, VOLUME.FID and MIRROR.FID files to the FID loader (one
// volume, or several with the mirror table), then walks and saves what it accepted and
// loads that again. The first byte chooses the mode; two little-endian 16-bit lengths
// then split the rest into the master file, the volume file and the mirror file. Nothing
// may be read out of bounds, and a system that loaded and was saved must load again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host.h"
#include "platform/win32/module.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/mirror.h"
#include "server/fid/mirrorformat.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& PostOffice() {
  static const std::string folder = [] {
    char templ[] = "/tmp/vell-fid-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (!made) std::abort();
    vell::platform::SetDataFolder(made);
    KLSetConsoleEcho(false);
    KLLibraryInit(GetModuleHandleA(nullptr));
    std::filesystem::create_directories(std::string(made) + "/PostOffice");
    return std::string(made) + "/PostOffice/";
  }();
  return folder;
}

void Put(const std::string& name, const uint8_t* data, size_t size, bool present) {
  const std::string path = PostOffice() + name;
  std::remove(path.c_str());
  if (!present) return;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Counts the records under `record`, checking that each child names its parent.
size_t Walk(FIDRecord* record, int depth) {
  if (record == nullptr || depth > 64) return 0;
  size_t n = 1;
  for (FIDRecord* child = record->child; child != nullptr; child = child->nextSibling) {
    Check(child->parent == record);
    Check(child->name[kFIDNameMax] == 0);
    n += Walk(child, depth + 1);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  PostOffice();
  const uint8_t mode = data[0];
  const size_t master = data[1] | data[2] << 8;
  const size_t volume = data[3] | data[4] << 8;
  data += 5;
  size -= 5;
  const size_t m = master < size ? master : size;
  const size_t v = volume < size - m ? volume : size - m;
  Put(kMasterFileName, data, m, true);
  Put(kVolumeFileName, data + m, v, true);
  Put(kMirrorFileName, data + m + v, size - m - v, (mode & 2) != 0);

  // Each decoder on its own, on exactly the bytes it is given.
  if (m >= kMasterHeaderSize) {
    FIDMasterHeader h;
    DecodeMasterHeader(data, &h);
  }
  if (v >= kVolumeHeaderSize) {
    FIDVolumeHeader h;
    DecodeVolumeHeader(data + m, &h);
  }
  MirrorFileHeader mh;
  (void)DecodeMirrorHeader(data + m + v, size - m - v, &mh);

  const int32_t multi = mode & 1;
  MirrorInstallHooks();
  if (LoadMasterFID(multi) == 0) {
    FIDRecord* root = nullptr;
    const size_t before = FIDGetRoot(&root, kFIDPrimaryVolume) == 0 ? Walk(root, 0) : 0;
    if ((mode & 4) != 0 && FIDSaveAll() == 0) {
      FIDShutdown();
      MirrorShutdown();
      MirrorInstallHooks();
      Check(LoadMasterFID(multi) == 0);
      root = nullptr;
      Check(FIDGetRoot(&root, kFIDPrimaryVolume) != 0 || Walk(root, 0) == before);
    }
  }
  FIDShutdown();
  MirrorShutdown();
  return 0;
}
