// Test support for the mirror layer: a post office with multiple volumes on drive C: (the
// data folder), a drive D: on the host folder "disk2" registered as volume 0x8002, and
// mirroring switched on. The mirror of volume 0x8001 then lies in disk2/PostOffice8001.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/drives.h"
#include "runtime/klerr.h"
#include "server/fid/tests/fid_fixture.h"

namespace vell::testing {

inline constexpr uint16_t kMirrorVolume = 0x8002;

class MirrorEnv {
 public:
  MirrorEnv();
  // Forgets the mirror layer and the FID system.
  ~MirrorEnv();
  MirrorEnv(const MirrorEnv&) = delete;
  MirrorEnv& operator=(const MirrorEnv&) = delete;

  // A new post office, drive D:, the mirror layer's hooks, mirroring on (depth 100), the FID
  // system loaded with multiple volumes and D: registered as volume 0x8002.
  KLErr Start();
  // Forgets the FID system and the mirror table and loads both again from the files, with
  // mirroring switched on or off.
  KLErr Reload(bool mirroring = true);
  // Gives the primary volume its mirror on 0x8002 and steps until the mirror is active.
  KLErr MirrorPrimary();
  // Runs RunMirrorSync until no work is left (at most `steps` times); the first error.
  KLErr SyncAll(int steps = 1000);

  // A folder file on the primary post-office folder, or on a file in it ("a.txt") or in a
  // subfolder path of it ("A\\B", name).
  static FolderFilePtr AtPostOffice(const char* name = nullptr);
  static FolderFilePtr InFolder(const char* subfolders, const char* name);

  FidEnv& fid() { return fid_; }
  ConsoleCapture& console() { return fid_.console(); }
  // Contents of a file under the primary post-office folder, and under its mirror root.
  std::string Primary(const std::string& relative);
  std::string Mirror(const std::string& relative);
  bool PrimaryExists(const std::string& relative);
  bool MirrorExists(const std::string& relative);
  // Writes a file under the primary post-office folder directly on the host.
  bool WritePrimary(const std::string& relative, const std::string& bytes);

 private:
  FidEnv fid_;
  std::unique_ptr<platform::ScopedDrive> drive_;
};

}  // namespace vell::testing
