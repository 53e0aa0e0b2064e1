// The HotSync action chosen for each conduit of one handheld, kept in the handheld's folder
// ("HotSync.ini"): the default action, and the action of the next run only. A section per
// conduit, "default" and "next" keys with the sync type's number:
//
//   [memosync]
//   default=0
//   next=3
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct ConduitActions {
  int32_t defaultType = -1;  // -1: none chosen
  int32_t nextType = -1;
};

class HotSyncActions {
 public:
  explicit HotSyncActions(std::string folder);
  // Reads the file; a missing one holds no choices. False with the reason when it cannot be
  // read (lines that are not understood are passed over).
  bool Load(std::string* why);
  // Writes the file anew (a temporary file put in place with one rename). False with the reason.
  bool Save(std::string* why) const;

  ConduitActions& For(const std::string& conduit) { return actions_[conduit]; }
  // The type a run of `conduit` takes: its next-run choice, else its default, else two-way.
  int32_t TypeFor(const std::string& conduit) const;

 private:
  std::string path_;
  std::map<std::string, ConduitActions> actions_;
};
