/*
 * Keeps a table of 26 optional drive entries, indexed by letter and guarded by one mutex, and
 * translates between letters and host folders. Setters change a slot under the lock; lookups copy
 * it out and fill an empty root with the current data folder, so the stored entry stays empty and
 * follows that folder. The reverse lookup tries the letters in turn through the same path.
 * ScopedDrive saves a raw slot and puts it back.
 */
#include "platform/drives.h"

#include <array>
#include <cctype>
#include <mutex>

#include "platform/host.h"

namespace vell::platform {
namespace {

std::mutex gMutex;

std::array<std::optional<DriveConfig>, 26> DefaultMap() {
  std::array<std::optional<DriveConfig>, 26> map;
  map['C' - 'A'] = DriveConfig{};
  return map;
}

std::array<std::optional<DriveConfig>, 26>& Map() {
  static std::array<std::optional<DriveConfig>, 26> map = DefaultMap();
  return map;
}

// Gives 0 to 25 for a letter in either case ('d' gives 3), else -1, which callers must check
// before indexing.
int SlotOf(char letter) {
  int c = std::toupper(static_cast<unsigned char>(letter));
  return (c >= 'A' && c <= 'Z') ? c - 'A' : -1;
}

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

bool SetDrive(char letter, const DriveConfig& config) {
  int slot = SlotOf(letter);
  if (slot < 0) return false;
  std::lock_guard lock(gMutex);
  Map()[slot] = config;
  Map()[slot]->host_root = StripTrailingSlash(config.host_root);
  return true;
}

void RemoveDrive(char letter) {
  int slot = SlotOf(letter);
  if (slot < 0) return;
  std::lock_guard lock(gMutex);
  Map()[slot].reset();
}

void ResetDriveMap() {
  std::lock_guard lock(gMutex);
  Map() = DefaultMap();
}

std::optional<DriveConfig> FindDrive(char letter) {
  int slot = SlotOf(letter);
  if (slot < 0) return std::nullopt;
  std::optional<DriveConfig> found;
  {
    std::lock_guard lock(gMutex);
    found = Map()[slot];
  }
  if (found && found->host_root.empty()) found->host_root = DataFolder();
  return found;
}

std::string DriveHostRoot(char letter) {
  auto drive = FindDrive(letter);
  return drive ? drive->host_root : std::string();
}

char DriveOfHostPath(const std::string& host_path) {
  char best = 0;
  size_t best_len = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = DriveHostRoot(letter);
    if (root.empty()) continue;
    // The character after the root must be a slash: "/srv/a" holds "/srv/a/x" but not "/srv/ab".
    bool inside = host_path == root ||
                  (host_path.size() > root.size() && host_path.compare(0, root.size(), root) == 0 &&
                   (root == "/" || host_path[root.size()] == '/'));
    // Roots of equal length keep the earlier letter.
    if (inside && (!best || root.size() > best_len)) {
      best = letter;
      best_len = root.size();
    }
  }
  return best;
}

ScopedDrive::ScopedDrive(char letter, const DriveConfig& config) : letter_(letter) {
  int slot = SlotOf(letter);
  if (slot >= 0) {
    std::lock_guard lock(gMutex);
    // Copied from the slot, not through FindDrive, which would freeze an empty root to today's
    // data folder. The lock must end before SetDrive takes it again.
    previous_ = Map()[slot];
  }
  SetDrive(letter, config);
}

ScopedDrive::~ScopedDrive() {
  int slot = SlotOf(letter_);
  if (slot < 0) return;
  std::lock_guard lock(gMutex);
  Map()[slot] = previous_;
}

}  // namespace vell::platform
