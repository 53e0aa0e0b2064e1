// The drive map: which host folder stands for each Windows drive letter, what kind of
// drive it is and what its volume reports.
//
// By default only C: exists: a fixed drive whose root is the program's data folder (it
// follows SetDataFolder, so a test's temporary data folder is C:). Tests and programs add
// or replace drives with SetDrive; ResetDriveMap goes back to the default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32/types.h"

namespace vell::platform {

// Drive types, with the numbers GetDriveTypeA answers.
enum class DriveType : UINT {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdRom = 5,
  kRamDisk = 6,
};

struct DriveConfig {
  // Host folder that is the drive's root. Empty for C: means "the data folder".
  std::string host_root;
  DriveType type = DriveType::kFixed;
  // Volume label (at most 32 characters are reported) and serial number. A serial of 0
  // is replaced by one derived from the host file system's id.
  std::string label;
  DWORD serial = 0;
  // File-system name reported by the volume query.
  std::string file_system = "NTFS";
  // For a remote drive: the name the network connection query reports ("\\server\share").
  std::string remote_name;
  // Sizes reported in place of the host file system's, in bytes (for tests); unset
  // means "ask statvfs".
  std::optional<uint64_t> total_bytes;
  std::optional<uint64_t> free_bytes;
};

// Adds or replaces drive `letter` (A-Z, either case). Returns false for another letter.
bool SetDrive(char letter, const DriveConfig& config);
// Removes a drive; removing C: leaves no C: until ResetDriveMap or SetDrive.
void RemoveDrive(char letter);
// Back to the default map (only C:, on the data folder).
void ResetDriveMap();

// The drive's configuration with host_root filled in (the data folder for a default C:),
// or nothing when the letter is not mapped.
std::optional<DriveConfig> FindDrive(char letter);

// Host folder of the drive's root without a trailing slash, or empty when not mapped.
std::string DriveHostRoot(char letter);

// The drive letter (upper case) whose root holds the host path, or 0 when none does.
// When roots nest, the longest root wins.
char DriveOfHostPath(const std::string& host_path);

// Test helper: installs `config` for `letter` for the life of the object and restores
// the previous mapping of that letter afterwards.
class ScopedDrive {
 public:
  ScopedDrive(char letter, const DriveConfig& config);
  ~ScopedDrive();
  ScopedDrive(const ScopedDrive&) = delete;
  ScopedDrive& operator=(const ScopedDrive&) = delete;

 private:
  char letter_;
  std::optional<DriveConfig> previous_;
};

}  // namespace vell::platform
