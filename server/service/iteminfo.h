// The Info form of an item: a memory form the server fills from the item record, its object
// and its location, and reads back when the client closes it. Also the expiry arithmetic the
// form shows and request 19 that asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/klerr.h"
#include "server/store/format/objformat.h"

struct OCB;
struct Session;

// The Info record (968 bytes, little-endian) that the form's fields map to.
inline constexpr size_t kInfoRecordSize = 968;
struct InfoLayout {
  enum : size_t {
    kObjectNumber = 0, kIconId = 2, kName = 4, kSubject = 36, kShownType = 78, kType = 80, kContainerWord = 82,
    kSizeK = 84, kLocation = 88, kOwner = 289, kCreated = 313, kModified = 317, kExpiry = 321, kExpiryChoice = 325,
    kExpiryDays = 327, kUnread = 331, kNotSent = 333, kFlag8000 = 335, kLocked = 337, kFlag0040 = 339,
    kDiskPath = 341, kIconPos = 542, kUnused1306 = 544, kContainerKind = 546, kIsPermS = 548, kFormId = 550,
    kEditableFormId = 552, kCodePage = 554, kVersion = 556, kVolumeMode = 558, kMirrored = 560,
    kMirrorVolume = 562, kMirrorSync = 564, kVolumeList = 566,
  };
  static constexpr size_t kNameField = 32, kSubjectField = 42, kLocationField = 201, kOwnerField = 24,
                          kDiskPathField = 201, kVolumeListField = 80;
};
static_assert(InfoLayout::kVolumeList + InfoLayout::kVolumeListField <= kInfoRecordSize);
static_assert(InfoLayout::kSubject + InfoLayout::kSubjectField == InfoLayout::kShownType);
using InfoRecord = LeRecord<kInfoRecordSize>;

// Info form ids.
inline constexpr int16_t kInfoFormDocument = 111;
inline constexpr int16_t kInfoFormItem = 92;
inline constexpr int16_t kInfoFormHit = 93;
inline constexpr int16_t kInfoFormVolumeOld = 91;
inline constexpr int16_t kInfoFormVolume = 62;

// Expiry choices of field 1031.
inline constexpr uint16_t kExpiryChoiceOther = 0xFFFF;
inline constexpr uint16_t kExpiryChoiceDefault = 0xFFFE;

// The expiry time `days` whole days from now: 0 for 0 days, else the last second of that
// day (now + days x 86400 + 86399), summed in 64 bits and held within the 32-bit field: a
// sum past it is the field's last second, never a wrapped time; a time before the clock's
// start is 2 (0 and 1 mean "none" and "the container's default").
uint32_t ExpiryFromDays(int32_t days, uint32_t now);

// What the form shows of an item's expiry: the time (0 none), the whole days left (-1 past,
// 0 none) and the choice (0, 1, 7, 30, 365, other or the container's default). `period` is
// the container's default period in seconds for items whose expiry is 1 (0: none).
struct ExpiryView {
  uint32_t time;
  int32_t days;
  uint16_t choice;
};
ExpiryView ItemExpiryView(const ItemRec& item, uint32_t period, uint32_t now);

// The location text of item n of a container for the current session: its object's path
// (its container's for a document seen by a non-administrator), with the volume name for
// administrators. Zero-terminated, at most `maximum` characters.
void ItemLocationText(OCB* container, const ItemRec& item, char* out, size_t maximum);

// Fills the Info record of item n of the open container for the current session and gives
// the form id the client gets and the form's title (length-prefixed, at most 31).
// 0; 1030 for an item of a user's folder the session may not see; the read's code.
KLErr BuildItemInfo(Session* session, OCB* container, int32_t n, InfoRecord* out, int16_t* formId,
                      unsigned char* title);

// The forms data (part 20) of an Info record: one tagged field per entry of the form's
// field map (server/session/formfields.h).
std::vector<uint8_t> InfoFormData(const InfoRecord& record);
// Reads the fields of an Info form's data back into a record (fields not present, and
// values that do not convert, leave theirs). False for data whose fields run past its end.
bool InfoRecordFromForm(const uint8_t* data, size_t size, InfoRecord* record);

// Applies an edited Info record to item n of the container: flags, icon, name, subject,
// type and expiry, and announces the change. 0; 1005 without a container; 1030 without the
// rights to change another user's item; the read's and write's codes.
KLErr ApplyItemInfo(OCB* container, int32_t n, const InfoRecord& edited);

// Opens the Info form of item n for the client: a memory form (memforms.h) holding the
// record's forms data, attached to the container at n, on the session's open list; sends the
// open (reply 60, at index n), the forms data and its end. 0; the open's, SM's and send's
// codes (the form is closed again on failure).
KLErr OpenInfoForm(Session* session, OCB* container, int32_t n, const InfoRecord& info, int16_t formId,
                     const unsigned char* title);
// Whether a form id is one of an Info form's (62, 91, 92, 93, 111).
bool IsInfoFormId(int16_t formId);
// What closing an edited Info form does: reads the record back from the form's data and
// applies it to its item (ApplyItemInfo). 1005 for a form without its container; 1007 for
// damaged forms data; the codes of ApplyItemInfo.
KLErr ApplyInfoFormBlock(OCB* form);
// Makes the store's closing action apply an Info form the client changed (request 9 on its
// fields) when it is closed, ahead of the action installed before; other blocks are passed
// on to that one. Installing twice changes nothing.
void InstallInfoFormClose();
// Takes that closing action off again (the one installed before it comes back) and forgets it.
void ResetInfoFormClose();
bool InfoFormCloseInstalled();

// The volume fields of an Info record from volume `volume`'s table entry and mirror: full
// and limited use (an entry in full use is marked in limited use too), the mode (10, 5 or
// 0), the list of volumes a mirror may go to and the present mirror. Nothing for an invalid
// number.
void VolumeInfo(InfoRecord* record, int16_t volume);
// Applies an edited Info form of a volume: form 91 takes the mode from the use flags
// (fields 1016, 1014), form 62 the mode and the mirror (fields 1510, 1522, 1524).
// 0; 1030 for a mirror on a volume not in full use, for full use of a read-only volume, and
// for the file layer's read-only answers (4123, 4124); the mode's and the mirror's codes.
KLErr ApplyVolumeSettings(const InfoRecord& record, int16_t volume, int16_t formId);
// Gives the volume its new mirror (0: none) when it differs; with field 1533 a new mirror
// is synchronised at once. 0 or the mirror layer's code.
KLErr ApplyVolumeMirror(const InfoRecord& record, int16_t volume, uint16_t current, uint16_t next);

KLErr DoItemInfo(Session* session, const uint8_t* request, int32_t requestLength);
