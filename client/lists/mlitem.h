// MLItem: one entry of a server listing (an item of a folder, a search hit, a calendar
// entry, a directory user) as deskclient keeps it.
//
// The record is one contiguous block of plain bytes so that the slot array can store,
// copy and compare it without conversion: a 48-byte client header (with the item
// information block in native order) and a list of tagged fields with a fixed capacity
// (at most 400 bytes). The tagged fields keep their wire form: big-endian id, length and
// kind words followed by the data. An older fixed form without tagged fields holds only a
// name and a subject.
//
// Every walk of the field list stays inside the bytes in use and the capacity, whatever
// the length words say: a field whose length runs past the end is not there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/kldate.h"

inline constexpr int16_t kMLItemCapacity = 400;

// Field ids the lists interpret.
enum : uint16_t {
  kMLFieldInfo = 2,
  kMLFieldSubject = 9,
  kMLFieldOptions = 37,
  kMLFieldThread = 38,
  kMLFieldMessageID = 39,
  kMLFieldSysID = 40,
  kMLFieldExpiry = 46,
  kMLFieldFormValue1 = 52,
  kMLFieldFormValue2 = 53,
  kMLFieldCalStart = 1001,
  kMLFieldCalDuration = 1002,
  kMLFieldCalColour = 1003,  // also a path field of kind 0 in folder listings
  kMLFieldCalUntil = 1004,
  kMLFieldCalRepeat = 1007,
  kMLFieldCalClass = 1010,
  kMLFieldCalToDo = 1011,
  kMLFieldCalStatus = 1012,
  kMLFieldCalCompleted = 1018,
  kMLFieldName = 8010,
  kMLFieldPath = 8018,
  kMLFieldSchedEnabled = 8200,
  kMLFieldSchedOrder = 8202,
  kMLFieldSchedName = 8210,
  kMLFieldSchedNumber = 8211,
};

// clientFlags bits.
inline constexpr uint32_t kMLFlagIconTitleSubject = 4;
inline constexpr uint32_t kMLFlagIconResolved = 8;
inline constexpr uint32_t kMLFlagInProgress = 16;

// Status flag bits (first and second flag byte of the information block).
inline constexpr uint8_t kMLStatusAUnread = 0x80;
inline constexpr uint8_t kMLStatusA20 = 0x20;
inline constexpr uint8_t kMLStatusADeleted = 0x10;
inline constexpr uint8_t kMLStatusAFlagged = 0x08;
inline constexpr uint8_t kMLStatusA04 = 0x04;
inline constexpr uint8_t kMLStatusBOpenAtOnce = 0x80;
inline constexpr uint8_t kMLStatusB40 = 0x40;
inline constexpr uint8_t kMLStatusBAttachments = 0x20;
inline constexpr uint8_t kMLStatusB10 = 0x10;
inline constexpr uint8_t kMLStatusBNotCounted = 0x04;
inline constexpr uint8_t kMLStatusBLink = 0x02;
inline constexpr uint8_t kMLStatusB01 = 0x01;

#pragma pack(push, 2)
// The item information block in native order (the flag bytes as they arrived).
struct MLItemInfo {
  uint8_t kind;
  int8_t subtype;
  uint32_t date;  // KLSeconds, last modified
  uint8_t flagsA;
  uint8_t flagsB;
  int16_t posV;  // first coordinate
  int16_t posH;  // second coordinate
  int16_t iconId;
  int16_t sizeWord;  // >= 0 kilobytes, < 0 minus megabytes
};

struct MLItem {
  int16_t containerRef;
  int16_t index;
  int16_t iconSource;
  int16_t iconId;
  int16_t reserved[3];
  uint32_t clientFlags;
  uint32_t sizeBytes;
  uint16_t codePage;
  uint32_t hasFieldList;
  MLItemInfo info;
  // Tagged form: bytes in use and capacity of `fields`. In the fixed form these bytes and
  // the start of `fields` hold the name and the subject instead.
  int16_t used;
  int16_t capacity;
  uint8_t fields[kMLItemCapacity];
};
#pragma pack(pop)

inline constexpr size_t kMLItemHeaderSize = 48;
// The fixed form's record ends here: a slot must hold this many bytes to keep it.
inline constexpr size_t kMLItemFixedEnd = 28 + 70;
static_assert(sizeof(MLItemInfo) == 16);
static_assert(offsetof(MLItem, hasFieldList) == 24);
static_assert(offsetof(MLItem, info) == 28);
static_assert(offsetof(MLItem, fields) == kMLItemHeaderSize);
static_assert(sizeof(MLItem) == 448);
// Bytes of a record whose field list has `capacity` bytes.
constexpr size_t MLItemRecordSize(int capacity) { return kMLItemHeaderSize + static_cast<size_t>(capacity); }

// The nineteen counters of CountMLItem, in this order.
struct MLItemCounts {
  uint32_t total;
  uint32_t containers;     // kinds 1 and 24
  uint32_t folders;        // kind 2
  uint32_t messages;       // kinds 3, 4, and 12 when not a to-do
  uint32_t documents;      // kind 22
  uint32_t texts;          // kind 5
  uint32_t files;          // kind 6 without B 0x04
  uint32_t attachments;    // B 0x20
  uint32_t unreadAlways;   // A 0x80, every call
  uint32_t unread;         // A 0x80, with countAll
  uint32_t plain;          // neither A 0x04 nor A 0x10
  uint32_t flaggedB40;     // B 0x40 and A 0x08 without A 0x20
  uint32_t flaggedB40A20;  // B 0x40, A 0x08 and A 0x20
  uint32_t openContainers; // kinds 1, 24, 2 with neither B 0x10 nor A 0x04
  uint32_t deletedAlways;  // A 0x10, every call
  uint32_t deleted;        // A 0x10, with countAll
  uint32_t toDos;          // field 1011 nonzero, with checkToDo
  uint32_t kind12ToDos;
  uint32_t notFlagged;     // without A 0x08
};
static_assert(sizeof(MLItemCounts) == 19 * 4);

// ---- Building ----

void InitMLItem(MLItem* item);
// Builds from a tagged item record of the object-data stream (`record`, `size` bytes as
// received). With `init` the record is first initialised. The record's first field must be
// the information block (id 2, length 18) and lie inside the bytes received; otherwise the
// answer is false and nothing past the header words is built. Field bytes that do not fit
// `capacity` (or that run past the bytes received) leave an empty field list and write
// "MakeMLItemFromFormData::Too much listinfo formsdata %d bytes on item %ld\n"; the build is
// still accepted (true). With `convert` the texts are converted from `codePage` to the
// current code page (ConvertMLItemText).
bool MakeMLItemFromFormData(MLItem* item, const uint8_t* record, size_t size, uint16_t codePage, int capacity,
                            bool init, bool convert);
// Builds the fixed form from a 70-byte fixed record as received (big-endian information
// block). False, with the item unchanged, when fewer than 70 bytes are given. Name and
// subject lengths are cut to their slots.
bool MakeMLItemFromFixedRec(MLItem* item, const uint8_t* fixedRec, size_t size, int16_t index, uint16_t codePage,
                            bool init);
// Converts every text field (kind 0: the characters behind the length byte; kind 100: the
// whole data) from `fromCodePage` to the current code page. The converted list is built in a
// buffer of its own; when it would not fit the capacity the texts stay as they were.
void ConvertMLItemText(MLItem* item, uint16_t fromCodePage);
// Copies the header and the used field bytes; nothing when that size is below 17 or above
// 448.
void CopyMLItem(MLItem* destination, const MLItem* item);

// ---- Fields ----

// A field found in the list: its offset in `fields`, id, kind and data.
struct MLFieldView {
  size_t offset;
  uint16_t id;
  uint16_t length;  // length word: 2 + data length
  uint16_t kind;    // 0 when the length word is below 2
  const uint8_t* data;
  size_t dataLength;
};

// Bytes of the field list that may be walked: the used count limited to the capacity and
// to 400 (0 in the fixed form).
size_t MLItemFieldLimit(const MLItem* item);
// The field at `*pos` (a walk starts at 0); advances *pos. False at the end or where a
// field's header or length runs past the limit.
bool NextMLItemField(const MLItem* item, size_t* pos, MLFieldView* out);
// The first field with that id; false when absent.
bool FindMLItemField(const MLItem* item, uint16_t id, MLFieldView* out);
// Replaces the first field with that id or appends one. False (record unchanged) when the
// result would pass the capacity, in the fixed form, or for data over 65533 bytes.
bool SetMLItemField(MLItem* item, uint16_t id, const void* data, size_t length, uint16_t kind);
// The field's data (behind the kind word) and its length; in the fixed form id 8010 is the
// name slot and id 9 the subject slot. An absent field gives a shared empty value (one zero
// byte, length 0), never null.
const uint8_t* GetMLItemField(const MLItem* item, uint16_t id, size_t* dataLength = nullptr);
// A text field as a KLStr255 (out holds 256 bytes): kind 0 the string (cut to the field's
// data), kind 100 the text (at most 255 bytes); empty for absent fields and other kinds.
// True when a text field was there.
bool GetMLItemPString(const MLItem* item, uint16_t id, unsigned char* out);
// Kinds 6 and 7: the sign-extended 16-bit value; kind 14: the 32-bit value; else 0.
int32_t GetMLItemLong(const MLItem* item, uint16_t id);
bool GetMLItemFieldKind(const MLItem* item, uint16_t id, uint16_t* kind);
// The kind and min(data length, max) bytes (count in *copied when given); false when the
// field is absent or its length word is below 2.
bool GetMLItemData(const MLItem* item, uint16_t id, uint16_t* kind, void* buffer, size_t max,
                   size_t* copied = nullptr);
// Kind 14, four bytes big-endian. False in the fixed form or when full.
bool SetMLItemLong(MLItem* item, uint16_t id, int32_t value);
// Kind 0, a length byte and n bytes (n clipped to 0..255). False in the fixed form or when
// full.
bool SetMLItemPString(MLItem* item, uint16_t id, const void* bytes, int n);
// The fixed form's name (8010) or subject (9) slot takes at most its 23 or 27 characters of
// the n bytes: false for other ids and for records with a field list.
bool SetMLItemFixedString(MLItem* item, uint16_t id, const void* bytes, int n);
// The two big-endian 32-bit halves of an 8-byte field (38, 39): 0 when absent or short.
uint32_t GetMLItemHalf(const MLItem* item, uint16_t id, int second);
// Sets one half, keeping the other (a missing field is created with 0 in the other half).
bool SetMLItemHalf(MLItem* item, uint16_t id, int second, uint32_t value);

// ---- Texts, orders and counts ----

// 0 when the two records hold the same entry data.
int CompareMLItem(const MLItem* a, const MLItem* b);
// The "In Folder" text into a KLStr255: "/" and each path string (8018 fields when any
// exists, else 1003), each append limited to `max` characters. True when anything was
// added.
bool GetMLItemPath(const MLItem* item, unsigned char* out, int max);
void CountMLItem(const MLItem* item, MLItemCounts* counts, bool countAll, bool checkToDo);
// 1 for the item kinds that hold other items (0, 1, 2, 14, 24-28, 30-32), else 0.
int32_t IsContainerLikeType(int32_t kind);
uint32_t MLItemStatusKey(const MLItem* item);
// Negative when a sorts first in the schedule order at `time`.
int CompareScheduleOrder(const MLItem* a, const MLItem* b, KLSeconds time);
// Reads the reply prefixes (string list 142 items 1-3, at most 9 characters) once.
void LoadReplyPrefixes();
// Forgets the prefixes so that the next LoadReplyPrefixes reads them again (tests).
void ResetReplyPrefixes();
// The subject without a leading reply or forward prefix, as a KLStr255.
void StripReplyPrefix(const unsigned char* subject, unsigned char* out);
// The size in bytes of a size word: kilobytes x 1024, or megabytes x 1048576 when negative.
uint32_t MLSizeWordToBytes(int16_t sizeWord);
