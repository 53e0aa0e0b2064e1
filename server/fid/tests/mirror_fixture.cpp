/*
 * Builds and drives a mirrored post office for tests. Start prepares the drive, the hooks and the
 * volumes, MirrorPrimary then assigns the mirror and steps the sync, and the helpers open folder
 * files through the FID system. The content checks read the host files directly instead, so they
 * see what really reached the disk. The mirror options and the loaded FID system are shared by the
 * whole process, so Start must run first and the destructor undoes both.
 */
#include "server/fid/tests/mirror_fixture.h"

#include <filesystem>

#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/mirror.h"
#include "server/fid/postoffice.h"

namespace vell::testing {

MirrorEnv::MirrorEnv() = default;

MirrorEnv::~MirrorEnv() {
  MirrorShutdown();
  FIDShutdown();
  SetMirrorOptions(0, 40);
}

// The order matters: D: must exist before it can be registered as drive 3, and the FID system must
// be loaded before FIDNewVolume. Any id but 0x8002 is an error, since the other methods rely on
// it.
KLErr MirrorEnv::Start() {
  KL_TRY(CreatePostOffice());
  std::error_code ec;
  std::filesystem::create_directories(fid_.folder().Host("disk2"), ec);
  platform::DriveConfig d;
  d.host_root = fid_.folder().Host("disk2");
  d.label = "MIRROR";
  d.serial = 0x2468;
  drive_ = std::make_unique<platform::ScopedDrive>('D', d);
  MirrorInstallHooks();
  SetMirrorOptions(1, 100);
  KL_TRY(LoadMasterFID(1));
  FIDVolume* vol = nullptr;
  KL_TRY(FIDNewVolume(3, 0, 0, nullptr, &vol));
  return vol->volId == kMirrorVolume ? KLErr(kNoErr) : KLErr(kKLErrProgram);
}

KLErr MirrorEnv::Reload(bool mirroring) {
  MirrorShutdown();
  FIDShutdown();
  SetMirrorOptions(mirroring ? 1 : 0, 100);
  return LoadMasterFID(1);
}

KLErr MirrorEnv::MirrorPrimary() {
  KL_TRY(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume));
  return SyncAll();
}

// Stepping goes on after an error, so later work still runs and the first error is what comes
// back.
KLErr MirrorEnv::SyncAll(int steps) {
  KLErr first = kNoErr;
  for (int i = 0; i < steps; ++i) {
    bool more = false;
    const KLErr e = RunMirrorSync(&more);
    if (first.ok()) first = e;
    if (!more) break;
  }
  return first;
}

FolderFilePtr MirrorEnv::AtPostOffice(const char* name) {
  FolderFilePtr f(NewFolderFile());
  const std::string p = name != nullptr ? PString(name) : std::string();
  if (!f->IByFID(kFIDPrimaryVolume, kFIDPostOffice, name != nullptr ? U(p) : nullptr).ok()) return nullptr;
  return f;
}

FolderFilePtr MirrorEnv::InFolder(const char* subfolders, const char* name) {
  FolderFilePtr f = AtPostOffice();
  if (!f) return nullptr;
  std::string rest = subfolders;
  // EnterSubfolder takes single names, so the path is cut at each backslash: "A\\B" enters A,
  // leaves "B", enters it and ends with an empty rest.
  while (!rest.empty()) {
    const size_t cut = rest.find('\\');
    const std::string part = rest.substr(0, cut);
    if (!f->EnterSubfolder(part.c_str()).ok()) return nullptr;
    rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  }
  if (name != nullptr && !f->SetName(name, 0).ok()) return nullptr;
  return f;
}

std::string MirrorEnv::Primary(const std::string& relative) {
  return fid_.folder().ReadFile("PostOffice/" + relative);
}

std::string MirrorEnv::Mirror(const std::string& relative) {
  return fid_.folder().ReadFile("disk2/PostOffice8001/" + relative);
}

bool MirrorEnv::PrimaryExists(const std::string& relative) {
  return fid_.folder().Exists("PostOffice/" + relative);
}

// An empty name asks for the mirror's root folder itself, without a trailing slash.
bool MirrorEnv::MirrorExists(const std::string& relative) {
  return fid_.folder().Exists("disk2/PostOffice8001" + (relative.empty() ? std::string() : "/" + relative));
}

bool MirrorEnv::WritePrimary(const std::string& relative, const std::string& bytes) {
  return fid_.folder().WriteFile("PostOffice/" + relative, bytes);
}

}  // namespace vell::testing
