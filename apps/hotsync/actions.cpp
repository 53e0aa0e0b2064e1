/*
 * Keeps one handheld's sync choices in memory as a map from conduit name to its two sync types,
 * and moves that map to and from an ini file in the handheld's folder. Load fills the map, For
 * hands out entries to change, TypeFor resolves them and Save writes them back. Save writes from
 * the map alone, so saving without a Load first drops the choices already in the file, and lines
 * Load passed over are not written again.
 */
#include "apps/hotsync/actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/sync20/conduitblocks.h"

namespace {

constexpr char kFileName[] = "HotSync.ini";

bool KnownType(long type) {
  return type == kSyncTypeTwoWay || type == kSyncTypeTwoWayAll || type == kSyncTypeHandheldOverwrites ||
         type == kSyncTypeServerOverwrites || type == kSyncTypeNothing;
}

// The carriage return is trimmed too, so a file with CRLF line ends reads the same. Blank text
// must return early, because substr throws when its start is npos.
std::string Trimmed(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t\r");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_last_not_of(" \t\r") + 1 - from);
}

}  // namespace

HotSyncActions::HotSyncActions(std::string folder) : path_(std::move(folder) + "/" + kFileName) {}

bool HotSyncActions::Load(std::string* why) {
  actions_.clear();
  std::ifstream in(path_);
  if (!in) {
    if (errno == ENOENT) return true;
    *why = path_ + " cannot be read: " + std::strerror(errno);
    return false;
  }
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    // A bare "[]" is not taken as a heading, so the section before it stays in force.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t equals = line.find('=');
    if (section.empty() || equals == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    char* end = nullptr;
    const long type = std::strtol(value.c_str(), &end, 10);
    // The empty test matters: strtol turns "" into 0 with *end at the terminator, which would pass
    // as two-way. "3x" is refused because end stops at the x.
    if (value.empty() || *end != 0 || !KnownType(type)) continue;
    if (key == "default") For(section).defaultType = static_cast<int32_t>(type);
    else if (key == "next") For(section).nextType = static_cast<int32_t>(type);
  }
  return true;
}

bool HotSyncActions::Save(std::string* why) const {
  const std::string temporary = path_ + ".new";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) {
    *why = temporary + " cannot be written: " + std::strerror(errno);
    return false;
  }
  for (const auto& [conduit, a] : actions_) {
    // For creates an entry merely by being asked, so entries without a choice are left out here.
    if (a.defaultType < 0 && a.nextType < 0) continue;
    std::fprintf(out, "[%s]\n", conduit.c_str());
    if (a.defaultType >= 0) std::fprintf(out, "default=%d\n", a.defaultType);
    if (a.nextType >= 0) std::fprintf(out, "next=%d\n", a.nextType);
  }
  // The data is forced to disk before the rename, so the old file is not replaced by one whose
  // contents are still unwritten.
  const bool written = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
  // Taken now because fclose may change errno before the message is built.
  const int error = errno;
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path_.c_str()) != 0) {
    *why = path_ + " cannot be written: " + std::strerror(written ? errno : error);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

int32_t HotSyncActions::TypeFor(const std::string& conduit) const {
  const auto it = actions_.find(conduit);
  if (it == actions_.end()) return kSyncTypeTwoWay;
  // Zero is a real choice, so only negative values mean none: default=0 with next=3 gives 3. The
  // next-run choice is not used up here; the caller clears it.
  if (it->second.nextType >= 0) return it->second.nextType;
  return it->second.defaultType >= 0 ? it->second.defaultType : kSyncTypeTwoWay;
}
