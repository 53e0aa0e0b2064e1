// Test support for the server host's tests: a fresh data folder (drive C:) with the
// program's resources, console capture, and post offices made, loaded and damaged there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/klerr.h"
#include "runtime/klobject.h"
#include "testing/console_capture.h"
#include "testing/temp_folder.h"

class CFolderFile;
class CKLFile;
struct FIDRecord;
struct FIDVolume;

namespace vell::testing {

using FolderFilePtr = std::unique_ptr<CFolderFile, KLObjectDeleter>;

// A length-prefixed copy of a text.
std::string PString(const char* text);
inline const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class FidEnv {
 public:
  FidEnv();
  // Forgets the FID system's state.
  ~FidEnv();
  FidEnv(const FidEnv&) = delete;
  FidEnv& operator=(const FidEnv&) = delete;

  TempDataFolder& folder() { return folder_; }
  ConsoleCapture& console() { return console_; }

  // The program's INI file ("fidtest.INI" in the data folder).
  void WriteIni(const std::string& text);
  // Runs `body` as the program's main (so the INI file is read), then returns.
  static void RunAsProgram(const std::function<void()>& body);

  // Host-relative paths of the post office's files ("PostOffice/MASTER.FID").
  static std::string Po(const std::string& name) { return "PostOffice/" + name; }
  std::string Read(const std::string& name) const { return folder_.ReadFile(Po(name)); }
  bool Write(const std::string& name, const std::string& bytes) const { return folder_.WriteFile(Po(name), bytes); }
  // Makes the host folder PostOffice/<relative> (and its parents).
  void MakeFolder(const std::string& relative) const;

  // CreatePostOffice, then LoadMasterFID(0); the codes of each.
  KLErr CreateAndLoad();
  // Forgets the FID system and loads it again from the files.
  KLErr Reload();

 private:
  TempDataFolder folder_;
  ConsoleCapture console_;
};

// The primary volume and the post-office folder's record of a loaded system.
FIDVolume* Primary();
FIDRecord* PoRecord();

// Bytes of a whole volume file: the header and 64-byte "VDir" records.
struct DirSpec {
  uint32_t fid;
  uint32_t parent;
  std::string name;
  uint32_t flags = 0;
};
std::string VolumeFileBytes(uint32_t refId, uint32_t lastFID, uint32_t count, const std::vector<DirSpec>& records,
                            bool sorted = true, uint16_t volId = 0x8001);

// Every live record of a volume as "parent-fid/fid:name" lines, sorted: the tree's shape
// for comparisons across a reload.
std::vector<std::string> TreeShape(FIDVolume* vol);

}  // namespace vell::testing
