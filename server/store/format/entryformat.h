// The two record lists kept inside object files by opening and closing gaps in place: the
// permission list of a container (16-byte entries after the forms area) and the back-link
// list object "BackLink" (a 64-byte header whose first u32 is the count, then 12-byte
// entries). Little-endian, as on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/store/format/objformat.h"

// One user or privilege group that a container names, with the rights it grants.
class PermEntry : public LeRecord<16> {
 public:
  enum : size_t { kClientId = 0, kRights = 4, kGroupIndex = 10, kFlags = 12 };
};
inline constexpr uint16_t kPermIsGroup = 0x0001;
inline constexpr uint16_t kPermWithdrawn = 0x0002;
inline constexpr uint16_t kPermGroupInField = 0x0004;  // else the group is the flags' high byte

// One container that holds a link item to the object.
class BackLinkEntry : public LeRecord<12> {
 public:
  enum : size_t { kDirId = 0, kVolume = 4, kLinkId = 6, kZero = 10 };
};

inline constexpr size_t kBLHeaderSize = 64;
class BLHeader : public LeRecord<kBLHeaderSize> {
 public:
  enum : size_t { kCount = 0 };
  uint32_t count() const { return U32(kCount); }
};

inline constexpr char kBackLinkName[] = "BackLink";

static_assert(PermEntry::kSize == kPermEntrySize && PermEntry::kFlags + 2 <= PermEntry::kSize);
static_assert(BackLinkEntry::kSize == 12 && BackLinkEntry::kZero + 2 == BackLinkEntry::kSize);
static_assert(BLHeader::kSize == 64);
