// The directory record (CR) of the organisation directory as the store touches it: 718
// bytes, little-endian, length-prefixed strings. The directory's own code owns the record;
// these are the fields the admin checks tidy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/store/objformat.h"
#include "server/store/sessionrec.h"

class CRRecord : public LeRecord<kCRSize> {
 public:
  enum : size_t {
    kFlags = 0, kNameType = 2, kVolume = 4, kDirId = 6, kCid = 10, kVarLen = 14, kSpare = 16, kLastName = 18,
    kFirstName = 42, kInitials = 66, kUserId = 70, kPGList = 96, kExtra = 352, kVarData = 608, kWork = 708,
  };
  static constexpr size_t kNameField = 24;      // last and first name: at most 23 characters
  static constexpr size_t kInitialsField = 4;   // at most 3
  static constexpr size_t kUserIdField = 26;    // at most 23 (15 for persons)
  uint8_t nameType() const { return U8(kNameType); }
};
static_assert(CRRecord::kSize == 718 && CRRecord::kWork + 10 == CRRecord::kSize);
static_assert(CRRecord::kUserId + CRRecord::kUserIdField == CRRecord::kPGList);

// Name types of conferences and their sub-types (calendars).
inline bool IsConferenceType(uint8_t nameType) {
  return nameType == 2 || nameType == 17 || nameType == 18 || nameType == 20;
}
