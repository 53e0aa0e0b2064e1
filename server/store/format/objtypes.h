// The 37 object types of the post office, their names, the per-type flag table TypeFlags
// that the store consults, and the 16-bit kilobyte sizes of item and attachment records.
#pragma once

#include <cstdint>

enum ObjType : uint16_t {
  kObjDeskTop = 0,
  kObjConference = 1,
  kObjFolder = 2,
  kObjConfItem = 3,
  kObjMessage = 4,
  kObjText = 5,
  kObjFile = 6,
  kObjDL = 7,
  kObjPr = 8,
  kObjUL = 9,
  kObjMacFolder = 10,
  kObjACL = 11,
  kObjForm = 12,
  kObjHist = 13,
  kObjChat = 14,
  kObjCI = 15,
  kObjSysInfo = 16,
  kObjFormDoc = 17,
  kObjBL = 18,
  kObjHit = 19,
  kObjMF = 20,
  kObjUser = 21,
  kObjDocument = 22,
  kObjWF = 23,
  kObjMailBox = 24,
  kObjPGF = 25,
  kObjGWF = 26,
  kObjMLF = 27,
  kObjDTF = 28,
  kObjArchive = 29,
  kObjModF = 30,
  kObjPermS = 31,
  kObjTempS = 32,
  kObjDirSync = 33,
  kObjSiteSync = 34,
  kObjQVF = 35,
  kObjRA = 36,
};
inline constexpr uint32_t kObjTypeCount = 37;

// TypeFlags bits.
inline constexpr uint32_t tfHasFile = 0x01;           // items own a document file in their container's folder
inline constexpr uint32_t tfContainer = 0x02;         // the file is a container (DirHeader, index, items)
inline constexpr uint32_t tfHoldsAttachments = 0x04;  // children are attachments (AttachRec)
inline constexpr uint32_t tfFolderEntry = 0x08;       // counted as a sub-container, no unique id
inline constexpr uint32_t tfForm = 0x10;              // carries forms data
inline constexpr uint32_t tfDiskBilled = 0x20;        // data in an SM block, size billed to the owner
inline constexpr uint32_t tfMailLike = 0x40;          // created in the creator's mailbox outside conferences
inline constexpr uint32_t tfForkFile = 0x80;          // uploaded file with data and resource fork

// Fills the table: every entry 0, then each type's flags. Called once at server start,
// before any object is opened.
void InitTypeFlags();
// Empties the table again (server stop, tests).
void ResetTypeFlags();
// The flags of a type; 0 for a type of 37 or more (and for every type before InitTypeFlags).
uint32_t TypeFlags(uint32_t type);

// Item flag bit that marks an item whose file is a two-fork file.
inline constexpr uint16_t kItemForkFileFlag = 0x0008;
// Whether an item of `type` with item flag word `itemFlags` owns a file: tfForkFile of the
// type when the flags have 0x0008, else tfHasFile. False for a type of 37 or more.
bool ItemHasFile(uint16_t itemFlags, uint32_t type);

// The type keyword of the administration language ("DeskTop" ... "RA"); "" for a type of 37
// or more.
const char* ObjTypeShortName(uint32_t type);
// The session dump's longer names of types 0-23 ("DeskTop" ... "WorkForm"); "" otherwise.
const char* ObjTypeDumpName(uint32_t type);
// The display name of a type, string list 1130 item type + 1 (string id 18080 + type), as a
// KLStr255; empty, and 0 returned, for a type without one.
int32_t ObjTypeDisplayName(uint32_t type, unsigned char* out);

// SizeK16, the 16-bit kilobyte size of item and attachment records: 0..32767 are
// kilobytes, a negative value -v stands for v megabytes.
int32_t DecodeSizeLimit(int16_t field);
// Sizes below 32767 K are stored as they are; larger ones as -(size / 1024), truncated
// toward zero (40000 K is stored as -39). A negative size is stored as 0, and a size past
// what 16 bits hold in megabytes as -32768.
int16_t EncodeSizeK(int32_t kilobytes);

