// The directory record (CR): one for every name the post office knows. A packed little-endian
// record of 718 bytes; its first 18 bytes (FixedCR) are stored verbatim in every index entry.
//
//   0 flags u16 | 2 nameType u16 (low byte the name type) | 4 volume i16 | 6 dirId u32 |
//   10 cid u32 | 14 varLen i16 (0-100) | 16 spare u16 | 18 lastName 24 | 42 firstName 24 |
//   66 initials 4 | 70 userId 26 | 96 pgList 256 | 352 extra 256 | 608 varData 100 |
//   708 work 10 (never stored)
//
// Strings are length-prefixed. `extra` is a length byte L, a fixed part whose size depends on
// the name type (14 for remote names, 12 for routes, otherwise 2 and only with a text), then
// optionally a length-prefixed text of at most 200 characters: the entry's alias list.
#pragma once

#include <cstdint>

#include "server/store/objformat.h"

inline constexpr size_t kCRSize = 718;
inline constexpr size_t kFixedCRSize = 18;
inline constexpr int32_t kCRExtraTextMax = 200;

// Name types (the low byte of nameType).
enum CRNameType : uint8_t {
    kNTUnknown = 0, kNTPerson = 1, kNTConference = 2, kNTFax = 3, kNTGateway = 4, kNTTelecom = 5,
    kNTRemoteName = 8, kNTSystem = 9, kNTRoute = 10, kNTPrivGroup = 11, kNTMailList = 12,
    kNTMailAlias = 13, kNTDbExtension = 14, kNTServerProcess = 15, kNTConfGroup = 16,
    kNTCalendar = 17, kNTResourceCalendar = 18, kNTCalendarGroup = 19, kNTLocationCalendar = 20,
};

class CR : public LeRecord<kCRSize> {
 public:
    enum : size_t {
        kFlags = 0, kNameType = 2, kVolume = 4, kDirId = 6, kCid = 10, kVarLen = 14, kSpare = 16,
        kLastName = 18, kFirstName = 42, kInitials = 66, kUserId = 70, kPGList = 96, kExtra = 352,
        kVarData = 608, kWork = 708,
    };
    static constexpr size_t kNameField = 24, kInitialsField = 4, kUserIdField = 26, kListField = 256,
                            kExtraField = 256, kVarDataField = 100;

    uint16_t flags() const { return U16(kFlags); }
    void set_flags(uint16_t v) { SetU16(kFlags, v); }
    uint8_t nameType() const { return U8(kNameType); }
    void set_nameType(uint8_t t) { SetU16(kNameType, static_cast<uint16_t>((U16(kNameType) & 0xFF00) | t)); }
    int16_t volume() const { return I16(kVolume); }
    void set_volume(int16_t v) { SetI16(kVolume, v); }
    uint32_t dirId() const { return U32(kDirId); }
    void set_dirId(uint32_t v) { SetU32(kDirId, v); }
    uint32_t cid() const { return U32(kCid); }
    void set_cid(uint32_t v) { SetU32(kCid, v); }
    int16_t varLen() const { return I16(kVarLen); }
    void set_varLen(int16_t v) { SetI16(kVarLen, v); }

    const uint8_t* lastName() const { return bytes() + kLastName; }
    const uint8_t* firstName() const { return bytes() + kFirstName; }
    const uint8_t* initials() const { return bytes() + kInitials; }
    const uint8_t* userId() const { return bytes() + kUserId; }
    uint8_t* pgList() { return bytes() + kPGList; }
    const uint8_t* pgList() const { return bytes() + kPGList; }
    void SetLastName(const uint8_t* p) { SetPStr(kLastName, kNameField, p); }
    void SetFirstName(const uint8_t* p) { SetPStr(kFirstName, kNameField, p); }
    void SetInitials(const uint8_t* p) { SetPStr(kInitials, kInitialsField, p); }
    void SetUserId(const uint8_t* p) { SetPStr(kUserId, kUserIdField, p); }
};
static_assert(CR::kWork + 10 == kCRSize);
static_assert(CR::kExtra + CR::kExtraField == CR::kVarData);

// Name-type predicates.
bool IsMailboxNameType(uint8_t type);   // 1, 4, 5
bool IsConfSubType(uint8_t type);       // 17, 18, 20
bool IsConferenceType(uint8_t type);    // 2 or a conference sub-type
bool IsGatewayNameType(uint8_t type);   // 4
bool IsListNameType(uint8_t type);      // 11, 16, 19

// The fixed size of the extra data's leading part for a name type and text.
int32_t CRExtraFixedSize(uint8_t type);

// Copies the fixed part (cleared to its size first) and, when text is given, the text (a
// length-prefixed buffer of 201 bytes; empty when there is none).
void GetCRExtra(const CR& record, uint8_t* fixed, uint8_t* text);
// Stores the fixed part and the text (cut to 200 characters).
void SetCRExtra(CR& record, const uint8_t* fixed, const uint8_t* text);
// The alias text (length-prefixed, inside the record), or an empty text.
const uint8_t* GetCRExtraText(const CR& record);

// Keeps the first three characters of a length-prefixed text that are neither white space nor
// punctuation.
void ODCleanInitials(uint8_t* initials);

// The person's name fitted to `maximum` characters: "first I. Last", "F. Last", "F.I.L." or the
// last name alone, by how much room there is. out is length-prefixed (room for maximum + 1).
void ODFormatName(const CR& record, uint8_t* out, int32_t maximum);

// The indexes of the six built-in privilege groups, set at start-up by the privilege-group
// table; -1 while unknown.
struct PGBuiltinGroups {
    int32_t allUsers = -1, allConferences = -1, regularUsers = -1, remoteUsers = -1, allCalendars = -1,
            otherSites = -1;
};
PGBuiltinGroups& BuiltinGroups();

// Whether a record is visible to a viewer who belongs to the groups of viewerList.
bool PGListVisible(const CR& record, const uint8_t* viewerList);
