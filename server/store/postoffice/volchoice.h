// Which volume new user data goes to, the volume list of administration forms, a volume's
// mode and standard folders, the file-type map of host files, and where new users' homes
// are placed.
//
// Volumes are post-office volume numbers (server/store/volumes/voltable.h); the home volume is the
// post office's own.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "runtime/klrestypes.h"

// The system profile's volume for new user data when it is valid, mounted and in full
// use, else the home volume; its name (at most 31 characters, length-prefixed) into name
// when given. The number.
int16_t GetDefaultVolume(unsigned char* name);
// A volume valid, mounted and in full use becomes the default (unless testOnly): 0. -1
// otherwise.
KLErr SetDefaultVolume(int16_t volume, bool testOnly);

// ListVolumes options.
inline constexpr uint32_t kListNoHome = 0x01;        // leave out the home volume
inline constexpr uint32_t kListVolRefs = 0x02;       // the file-layer reference instead of the number
inline constexpr uint32_t kListNoneEntry = 0x04;     // append " -=0;"
inline constexpr uint32_t kListUnreadable = 0x08;    // also volumes whose name cannot be read
inline constexpr uint32_t kListFullUse = 0x10;       // only volumes in full use ...
inline constexpr uint32_t kListLimitedUse = 0x20;    // ... or (with 0x10) in limited use
inline constexpr uint32_t kListMirrors = 0x40;       // volumes serving as mirrors pass the read-only and name tests
inline constexpr uint32_t kListNoReadOnly = 0x80;    // leave out read-only volumes

// The list text of form pop-ups: a 16-bit count word (the text's length less one, 0 for
// an empty text), then "name=number;" for each named, mounted volume that is `include` or
// passes the options, in table order, stopping before an entry that does not fit in
// `size` bytes; zero-terminated when room is left. Answers the bytes used.
size_t ListVolumes(uint8_t* out, size_t size, int16_t include, uint32_t options);
// "Warning: Volume '%#s' is not mounted." for every named volume neither mounted nor new.
void WarnUnmountedVolumes();

// A volume's mode: 10 and up full use (users and conferences may live there, and the
// folders "U" and "C" are made), 5 and up limited use, below 5 neither. 0 (also for an
// invalid number: nothing done); 1030 for a mode other than 10 on the home volume or a
// mode below 5 on a volume that is another's mirror; the FID system's code when the
// volume's FID file cannot be placed, or the file layer's code of making the folders.
KLErr SetVolumeMode(int16_t volume, int32_t mode);

// The number of entries (files and folders) of host folder [volume:dirId]. 0 or the file
// layer's code (*count 0).
KLErr FolderItemCount(int16_t volume, int32_t dirId, uint32_t* count);

// The file-type map entry for a host file: without a name the first whose type and
// creator match (either may be "????" in the map); with a name the first whose extension
// equals the name's (from the last '.', at most 4 characters, padded with blanks). Answers
// the icon id and sets *objType; 17044 and File (6) when nothing matches.
uint16_t IconForFile(KLOSType type, KLOSType creator, uint16_t* objType, const unsigned char* name);
// Type and creator of the map entry found by the name's extension; false (outputs 0) when
// none.
bool FileTypeFromName(const unsigned char* name, KLOSType* type, KLOSType* creator);

// How many users' homes a bucket folder takes: 70 while regular plus remote users are
// below 4901, else the square root of that number.
uint32_t UserBucketLimit(uint32_t users);

class ItemRec;
struct OCB;

// Fills a volume's item from its volume information: the subject "<free> free <n> files"
// (or "<free> free" without a file count; at most 40 characters) with a suffix by state
// (" [primary]", " [full use]", " [limited use]", or a mirror's state), the icon by state
// (9464 always for the home volume), the size. A volume whose information cannot be read
// gets "<Offline>" and icon 9460.
void VolumeItemInfo(int16_t volume, ItemRec* item);
// Item n of an External Folder listing: on the volume list (pseudo-volumes 32000, 32001) the
// n-th named volume; in a host folder entry n of the block's listing (files typed through
// the file-type map, folders as MacFolder items at their directory id). 0, or 1020 for an n
// outside the listing, or the code of a folder lookup.
KLErr MacFolderItem(OCB* block, int32_t n, ItemRec* out);
