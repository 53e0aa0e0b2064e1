// The directory's functions on its record (CR, in server/store/format/profformat.h): name types and
// their predicates, the extra data, initials, formatted names and visibility.
//
// `extra` is a length byte L, a fixed part whose size depends on the name type (14 for remote
// names, 12 for routes, otherwise 2 and only with a text), then optionally a length-prefixed
// text of at most 200 characters: the entry's alias list.
#pragma once

#include <cstdint>

#include "server/store/format/profformat.h"

inline constexpr size_t kFixedCRSize = 18;
inline constexpr int32_t kCRExtraTextMax = 200;

// Name types (the low byte of nameType).
enum CRNameType : uint8_t {
    kNTUnknown = 0, kNTPerson = 1, kNTConference = 2, kNTFax = 3, kNTGateway = 4, kNTTelecom = 5,
    kNTDeleted = 6, kNTRemoteName = 8, kNTSystem = 9, kNTRoute = 10, kNTPrivGroup = 11, kNTMailList = 12,
    kNTMailAlias = 13, kNTDbExtension = 14, kNTServerProcess = 15, kNTConfGroup = 16,
    kNTCalendar = 17, kNTResourceCalendar = 18, kNTCalendarGroup = 19, kNTLocationCalendar = 20,
};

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

// Whether a record is visible to a viewer who belongs to the groups of viewerList (a list
// field of viewerField bytes): the built-in groups (found in the group table) see the name
// types they stand for, any other group the records whose own list holds it.
bool PGListVisible(const CR& record, const uint8_t* viewerList, size_t viewerField);
