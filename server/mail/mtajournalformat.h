// The mail queue's journal "MTAJrnl" in the server's system folder ("Server" in the post
// office), little-endian:
//
//   header, 16 bytes:  u32 magic 'MTAJ', u16 version 1, u16 header size 16, u32 0,
//                      u32 CRC-32 of bytes 0-11
//   records:           u16 kind, u16 payload length, u32 serial of the queued item,
//                      the payload, u32 CRC-32 of the head (8 bytes) and the payload
//
// A record names one queued item by its serial. Submit carries the whole item (below);
// Release moves a held or delayed item to its priority queue; Withdraw takes an item back
// before delivery (an unsend); Begin marks the start of its delivery with the message's link
// count before it; Hold puts it back, its delivery held by disk trouble, until a wake time;
// Done ends it. An item is live from its Submit to its Withdraw or Done.
//
// Mark (serial 0) names no queued item: it says that the sent mark of a sender's item is
// owed (the disk refused it when its send or unsend was answered), or that it was written.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kMTAJournalName[] = "MTAJrnl";
inline constexpr char kMTAJournalTempName[] = "MTAJrnl.NEW";
inline constexpr char kMTAJournalBadName[] = "MTAJrnl.BAD";

inline constexpr uint32_t kMTAJournalMagic = 0x4A41544D;  // "MTAJ" as stored
inline constexpr uint16_t kMTAJournalVersion = 1;
inline constexpr size_t kMTAJournalHeaderSize = 16;
inline constexpr size_t kMTAJournalHeaderCrcAt = 12;

inline constexpr size_t kMTARecordHeadSize = 8;  // kind, length, serial
inline constexpr size_t kMTARecordCrcSize = 4;

enum MTAJournalKind : uint16_t {
  kJournalSubmit = 1,
  kJournalRelease = 2,
  kJournalWithdraw = 3,
  kJournalBegin = 4,
  kJournalDone = 5,
  kJournalHold = 6,
  kJournalMark = 7,
};

// The Submit payload: the queued item's fields.
enum : size_t {
  kJSubAction = 0,       // i32
  kJSubVolume = 4,       // i16  the object id: volume,
  kJSubDirId = 6,        // i32  directory id,
  kJSubObjName = 10,     // 32   length-prefixed name,
  kJSubObjType = 42,     // u16  object type
  kJSubSubmitTime = 44,  // u32
  kJSubFlags = 48,       // u32
  kJSubWakeTime = 52,    // u32
  kJSubIconId = 56,      // i32
  kJSubOwnerId = 60,     // u32
  kJSubName = 64,        // 24   length-prefixed
  kJSubItemWord = 88,    // u32
  kJSubHeldMarker = 92,  // u32
  kJSubTargetId = 96,    // u32
  kJSubPriority = 100,   // i32
  kJSubSenderId = 104,   // u32  client id of the submitting user (0: the server)
  kJSubAttempts = 108,   // u32  deliveries that found no object before this one
  kJSubSize = 112,
};
inline constexpr size_t kJBeginSize = 4;  // u32 the message's link count before delivery

// The Hold payload: when the item is tried again, since when the disk holds it back, and how
// often it did.
enum : size_t {
  kJHoldWake = 0,   // u32 seconds
  kJHoldSince = 4,  // u32 seconds
  kJHoldCount = 8,  // u32
  kJHoldSize = 12,
};

// The Mark payload: the item's container and the item's object (each an object id: i16
// volume, i32 directory id, 32-byte length-prefixed name, u16 type), then what is owed.
enum : size_t {
  kJMarkContainer = 0,
  kJMarkObject = 40,
  kJMarkState = 80,  // u32: 0 written (nothing owed), 1 owed "sent", 2 owed "not sent"
  kJMarkSize = 84,
};

static_assert(kJSubObjType == kJSubObjName + 32 && kJSubSubmitTime == kJSubObjType + 2);
static_assert(kJSubItemWord == kJSubName + 24);
static_assert(kMTAJournalHeaderCrcAt + 4 == kMTAJournalHeaderSize);
