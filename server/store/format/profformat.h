// The user's profile file "ENProf", the unread-flag table inside it, the privilege record and
// the privilege-group table entry, as they lie on disk and in memory (little-endian).
//
//   "ENProf":  UserProfile (940) | unread-flag table pages (256 x pages)
//
// The unread-flag table in memory is a 252-byte head (i16 page count, i16 index of the folder
// found last or -1, the rest 0) followed by the pages exactly as the file holds them. A page
// is one folder's entry:
//
//   0 i16 volume | 2 i32 directory id | 6 u32 base item id | 10 56 x u32 unread bits | 234 zero
//
// Bit n of the unread words (word n / 32, bit n % 32) belongs to the item in flag slot n.
//
// UserProfile fields the server names (offset, width). Bytes not named here are carried
// unchanged from the file to the file.
//
//     0 f32 format version (5.802 for new profiles)
//     4 i16 mailboxVolume      6 u32 mailboxDir       10 u32 mailbox last item id
//    14 u32 disk use (kilobytes)
//    18 i16 calendarVolume    20 u32 calendarDir      24 u32 calendar last item id
//    28 u16 option word       30 9 x u8 answer bytes  40 u16 junk refusal word
//    42 i16 address book volume                       44 u32 address book directory id
//    48 80  telephone (length-prefixed, 79)           128 i16 set to 1 when the user is added
//   130 44  the user's own privilege record (UserPrivileges)
//   196 u32 effective disk quota (kilobytes)
//   200 250 address (length-prefixed, 249)           450 101 directory view (PGList)
//   578 13  password (length-prefixed, 12)           608 13  second password (12)
//   626 u32 last use                                  634 u32 connect time used today
//   640 u32 creation date                             644 i16 hasTable
//   646 80  fax (79)                                  726 80  fourth text (79): the page sender text
//   852 u32 kept for the audit walk                   854 u32, 874 u32: moved once (below)
//   892 u16 profileFlags                              938 i16 pages
//
// The two password fields never reach a log or trace line; the file is readable by its owner
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/store/format/objformat.h"

// Sizes and offsets a session record copies (server/store/sessions/sessionrec.h).
inline constexpr size_t kCRSize = 718;           // the user's directory record
inline constexpr size_t kPrivRecordSize = 44;    // the effective privilege record
inline constexpr size_t kPrivWord1At = 4;        // offsets in the privilege record
inline constexpr size_t kPrivWord2At = 6;
inline constexpr size_t kPrivDiskQuotaAt = 14;   // u32 kilobytes, 0x7FFFFFFF for none
inline constexpr uint32_t kNoDiskQuota = 0x7FFFFFFF;

// ---- Privilege record ----

inline constexpr size_t kUserPrivilegesSize = 44;

class UserPrivileges : public LeRecord<kUserPrivilegesSize> {
 public:
  enum : size_t { kRights = 0, kAllow = 4, kDailyTime = 10, kDiskQuota = 14, kIdleTimeout = 18, kDeny = 22,
                  kSearchLimit = 26, kReserved = 30 };
  uint32_t rights() const { return U32(kRights); }
  uint32_t allow() const { return U32(kAllow); }
  uint32_t deny() const { return U32(kDeny); }
  uint32_t dailyTime() const { return U32(kDailyTime); }
  uint32_t diskQuota() const { return U32(kDiskQuota); }
  uint32_t idleTimeout() const { return U32(kIdleTimeout); }
  uint32_t searchLimit() const { return U32(kSearchLimit); }
  void setRights(uint32_t v) { SetU32(kRights, v); }
  void setAllow(uint32_t v) { SetU32(kAllow, v); }
  void setDeny(uint32_t v) { SetU32(kDeny, v); }
  void setDailyTime(uint32_t v) { SetU32(kDailyTime, v); }
  void setDiskQuota(uint32_t v) { SetU32(kDiskQuota, v); }
  void setIdleTimeout(uint32_t v) { SetU32(kIdleTimeout, v); }
  void setSearchLimit(uint32_t v) { SetU32(kSearchLimit, v); }
  // The 16-bit privilege word at byte 6 (the upper half of allow), read by the store.
  uint16_t word6() const { return U16(6); }
  uint16_t word4() const { return U16(4); }
};

inline constexpr uint32_t kUnlimited = 0x7FFFFFFF;

// The privilege record that a larger record holds at `at`.
template <size_t N>
UserPrivileges PrivilegesAt(const LeRecord<N>& record, size_t at) {
  static_assert(N >= kUserPrivilegesSize);
  UserPrivileges p;
  if (at <= N - kUserPrivilegesSize) (void)p.FromBytes(record.bytes() + at, kUserPrivilegesSize);
  return p;
}
template <size_t N>
void SetPrivilegesAt(LeRecord<N>* record, size_t at, const UserPrivileges& p) {
  static_assert(N >= kUserPrivilegesSize);
  if (at <= N - kUserPrivilegesSize) std::memcpy(record->bytes() + at, p.bytes(), kUserPrivilegesSize);
}

// ---- User profile ----

inline constexpr size_t kUserProfileSize = 940;
inline constexpr size_t kUserProfileShortSize = 938;  // the record without its page count
inline constexpr size_t kPasswordField = 13;
inline constexpr size_t kPGListField = 101;

// Option word bit 13: the user has an address book (its place at kAddressBookVolume/Dir).
inline constexpr uint16_t kProfileHasAddressBook = 0x2000;

// The format version of a new profile: the float 5.802, as its bits.
inline constexpr uint32_t kNewProfileVersion = 0x40B9A9FC;

class UserProfile : public LeRecord<kUserProfileSize> {
 public:
  enum : size_t {
    kVersion = 0, kMailboxVolume = 4, kMailboxDir = 6, kMailboxLastId = 10, kDiskUse = 14, kCalendarVolume = 18,
    kCalendarDir = 20, kCalendarLastId = 24, kOptions = 28, kAnswerBytes = 30, kJunkRefusal = 40,
    kAddressBookVolume = 42, kAddressBookDir = 44, kTelephone = 48, kAddedMark = 128, kPrivileges = 130,
    kEffectiveQuota = 196, kAddress = 200, kDirView = 450, kPassword = 578, kSecondPassword = 608,
    kLastUse = 626, kUsedToday = 634, kCreated = 640, kHasTable = 644, kFax = 646, kFourthText = 726,
    kAuditWord = 852, kMovedFrom = 854, kMovedTo = 874, kProfileFlags = 892, kPages = 938,
  };
  static constexpr size_t kTextField = 80;
  static constexpr size_t kAddressField = 250;

  int16_t mailboxVolume() const { return I16(kMailboxVolume); }
  uint32_t mailboxDir() const { return U32(kMailboxDir); }
  int16_t calendarVolume() const { return I16(kCalendarVolume); }
  uint32_t calendarDir() const { return U32(kCalendarDir); }
  uint32_t diskUse() const { return U32(kDiskUse); }
  int16_t hasTable() const { return I16(kHasTable); }
  uint16_t profileFlags() const { return U16(kProfileFlags); }
  int16_t pages() const { return I16(kPages); }
  void setMailbox(int16_t volume, uint32_t dir) {
    SetI16(kMailboxVolume, volume);
    SetU32(kMailboxDir, dir);
  }
  void setCalendar(int16_t volume, uint32_t dir) {
    SetI16(kCalendarVolume, volume);
    SetU32(kCalendarDir, dir);
  }
  void setDiskUse(uint32_t k) { SetU32(kDiskUse, k); }
  void setHasTable(int16_t v) { SetI16(kHasTable, v); }
  void setProfileFlags(uint16_t v) { SetU16(kProfileFlags, v); }
  void setPages(int16_t v) { SetI16(kPages, v); }

  UserPrivileges privileges() const { return PrivilegesAt(*this, kPrivileges); }
  void setPrivileges(const UserPrivileges& p) { SetPrivilegesAt(this, kPrivileges, p); }
};

// profileFlags bits.
inline constexpr uint16_t kProfileHomeMade = 0x0001;
inline constexpr uint16_t kProfileConverted = 0x0002;
inline constexpr uint16_t kProfileSavedBits = 0x000C;  // set on every save
inline constexpr uint16_t kProfileMailboxIconFixed = 0x0010;  // the desktop's mailbox icon was put right

// ---- Unread-flag table ----

inline constexpr size_t kUnreadHeadSize = 252;
inline constexpr size_t kUnreadPageSize = 256;
inline constexpr size_t kUnreadWords = 56;
inline constexpr size_t kUnreadEntryVolume = 0;
inline constexpr size_t kUnreadEntryDir = 2;
inline constexpr size_t kUnreadEntryBase = 6;
inline constexpr size_t kUnreadEntryBits = 10;
// The most pages a table may have: the page count is an i16.
inline constexpr size_t kUnreadMaxPages = 32767;

// ---- Privilege-group table entry ----

inline constexpr size_t kPGEntrySize = 230;
inline constexpr size_t kPGListMax = 102;  // the view list of an entry, and a container's list

// state u32 | name 32 (length-prefixed, 31) | kind u32 | privileges 44 | model ObjectId 40 |
// view PGList 102 | model OCB id u32 (a table id in place of the pointer)
class PGEntry : public LeRecord<kPGEntrySize> {
 public:
  enum : size_t { kState = 0, kName = 4, kKind = 36, kPrivileges = 40, kModel = 84, kView = 124, kModelOCB = 226 };
  static constexpr size_t kNameField = 32;
  uint32_t state() const { return U32(kState); }
  void setState(uint32_t s) { SetU32(kState, s); }
  uint32_t kind() const { return U32(kKind); }
  void setKind(uint32_t k) { SetU32(kKind, k); }
  UserPrivileges privileges() const { return PrivilegesAt(*this, kPrivileges); }
  void setPrivileges(const UserPrivileges& p) { SetPrivilegesAt(this, kPrivileges, p); }
  const uint8_t* view() const { return bytes() + kView; }
  uint8_t* view() { return bytes() + kView; }
};

inline constexpr uint32_t kPGFree = 0;
inline constexpr uint32_t kPGInUse = 1;
inline constexpr uint32_t kPGDeleted = 2;

static_assert(UserPrivileges::kReserved + 14 == kUserPrivilegesSize && kUserPrivilegesSize == kPrivRecordSize);
static_assert(UserPrivileges::kDiskQuota == kPrivDiskQuotaAt);
static_assert(UserProfile::kPrivileges + kUserPrivilegesSize <= UserProfile::kEffectiveQuota);
static_assert(UserProfile::kAddress + UserProfile::kAddressField == UserProfile::kDirView);
static_assert(UserProfile::kDirView + kPGListField <= UserProfile::kPassword);
static_assert(UserProfile::kPassword + kPasswordField <= UserProfile::kSecondPassword);
static_assert(UserProfile::kSecondPassword + kPasswordField <= UserProfile::kLastUse);
static_assert(UserProfile::kFourthText + UserProfile::kTextField <= UserProfile::kAuditWord);
static_assert(UserProfile::kPages + 2 == kUserProfileSize && kUserProfileShortSize == UserProfile::kPages);
static_assert(kUnreadEntryBits + 4 * kUnreadWords == 234 && 234 <= kUnreadPageSize);
static_assert(PGEntry::kModel + sizeof(ObjectId) == PGEntry::kView);
static_assert(PGEntry::kView + kPGListMax == PGEntry::kModelOCB && PGEntry::kModelOCB + 4 == kPGEntrySize);

// ---- Directory record ----

// The directory record (CR): one for every name the post office knows; the session keeps a
// copy of its user's. A packed little-endian record of kCRSize (718) bytes; its first 18 bytes
// are stored verbatim in every directory index entry.
//
//   0 flags u16 | 2 nameType u16 (low byte the name type) | 4 volume i16 | 6 dirId u32 |
//   10 cid u32 | 14 varLen i16 (0-100) | 16 spare u16 | 18 lastName 24 | 42 firstName 24 |
//   66 initials 4 | 70 userId 26 | 96 pgList 256 | 352 extra 256 | 608 varData 100 |
//   708 work 10 (never stored)
//
// Strings are length-prefixed. The directory's own functions on the record are in
// server/directory/crrecord.h.
inline constexpr size_t kCRPGListField = 256;  // a length byte and at most 255 list bytes

class CR : public LeRecord<kCRSize> {
 public:
  enum : size_t {
    kFlags = 0, kNameType = 2, kVolume = 4, kDirId = 6, kCid = 10, kVarLen = 14, kSpare = 16,
    kLastName = 18, kFirstName = 42, kInitials = 66, kUserId = 70, kPGList = 96, kExtra = 352,
    kVarData = 608, kWork = 708,
  };
  static constexpr size_t kNameField = 24, kInitialsField = 4, kUserIdField = 26, kExtraField = 256,
                          kVarDataField = 100;

  uint16_t flags() const { return U16(kFlags); }
  void setFlags(uint16_t v) { SetU16(kFlags, v); }
  uint8_t nameType() const { return U8(kNameType); }
  // Only the low byte is the name type; the high byte is kept.
  void setNameType(uint8_t t) { SetU16(kNameType, static_cast<uint16_t>((U16(kNameType) & 0xFF00) | t)); }
  int16_t volume() const { return I16(kVolume); }
  void setVolume(int16_t v) { SetI16(kVolume, v); }
  uint32_t dirId() const { return U32(kDirId); }
  void setDirId(uint32_t v) { SetU32(kDirId, v); }
  uint32_t cid() const { return U32(kCid); }
  void setCid(uint32_t c) { SetU32(kCid, c); }
  int16_t varLen() const { return I16(kVarLen); }
  void setVarLen(int16_t v) { SetI16(kVarLen, v); }

  const uint8_t* lastName() const { return bytes() + kLastName; }
  const uint8_t* firstName() const { return bytes() + kFirstName; }
  const uint8_t* initials() const { return bytes() + kInitials; }
  const uint8_t* userId() const { return bytes() + kUserId; }
  void setLastName(const uint8_t* p) { SetPStr(kLastName, kNameField, p); }
  void setFirstName(const uint8_t* p) { SetPStr(kFirstName, kNameField, p); }
  void setInitials(const uint8_t* p) { SetPStr(kInitials, kInitialsField, p); }
  void setUserId(const uint8_t* p) { SetPStr(kUserId, kUserIdField, p); }
  const uint8_t* pgList() const { return bytes() + kPGList; }
  uint8_t* pgList() { return bytes() + kPGList; }
};

static_assert(CR::kPGList + kCRPGListField == CR::kExtra && CR::kExtra + CR::kExtraField == CR::kVarData);

// Name-type predicates of directory records (the low byte of nameType).
inline bool IsConfSubType(uint8_t type) { return type == 17 || type == 18 || type == 20; }  // calendars
inline bool IsConferenceType(uint8_t type) { return type == 2 || IsConfSubType(type); }
inline bool IsMailboxNameType(uint8_t type) { return type == 1 || type == 4 || type == 5; }
inline bool IsGatewayNameType(uint8_t type) { return type == 4; }
inline bool IsListNameType(uint8_t type) { return type == 11 || type == 16 || type == 19; }
static_assert(CR::kVarData + CR::kVarDataField == CR::kWork && CR::kWork + 10 == kCRSize);
static_assert(CR::kUserId + CR::kUserIdField == CR::kPGList);
