// The QVP message records in memory: named offsets and sizes of every field the message
// catalogue (qvp_catalog.h) converts and that a client or server reads or writes, plus the
// record stream carried by object data.
//
// A record is a 532-byte block in host byte order (the catalogue turns it into wire order
// on the way out and back on the way in). Read and write records only through
// QVPRecordReader / QVPRecordWriter / QVPPatch below, which are bounds-checked byte
// cursors over the block; never cast a record to a struct.
//
// Each record is one struct, QVP<Message>Request (client to server, and object messages
// from the server to a client object) or QVP<Message>Reply / Event (from the server): the
// names of its fields, kSize its fixed length on the wire where it has one, and the
// conversions the catalogue makes on the wire (kConv, and a list of its own for each value
// of a selector the conversion depends on). The client session, the server's handlers and
// the catalogue all read the records here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/qvp_catalog.h"
#include "runtime/klbytes.h"

// ---- Cursors over a host-order record ----

inline constexpr KLByteOrder kQVPHostOrder =
    std::endian::native == std::endian::little ? KLByteOrder::kLittle : KLByteOrder::kBig;

// A reader over a whole 532-byte record in host order (use U16At / U32At with the offsets
// below; a field outside the record fails the cursor instead of reading past it).
inline KLByteReader QVPRecordReader(const uint8_t* record) {
  return KLByteReader(record, static_cast<size_t>(kQVPRecordSize), kQVPHostOrder);
}
// A writer that fills a record from offset `at` on, in host order, never past its end.
inline KLByteWriter QVPRecordWriter(uint8_t* record, int32_t at = 0) {
  const size_t start = at < 0 || at > kQVPRecordSize ? kQVPRecordSize : static_cast<size_t>(at);
  return KLByteWriter(record + start, kQVPRecordSize - start, kQVPHostOrder);
}
// Host-order field access at a named offset. Reads outside the record give 0; writes
// outside it do nothing (and report false).
inline uint16_t QVPRec16(const uint8_t* record, int32_t at) {
  KLByteReader r = QVPRecordReader(record);
  return at < 0 ? 0 : r.U16At(static_cast<size_t>(at));
}
inline uint32_t QVPRec32(const uint8_t* record, int32_t at) {
  KLByteReader r = QVPRecordReader(record);
  return at < 0 ? 0 : r.U32At(static_cast<size_t>(at));
}
inline bool QVPSet16(uint8_t* record, int32_t at, uint16_t value) {
  if (at < 0 || at + 2 > kQVPRecordSize) return false;
  return QVPRecordWriter(record, at).U16(value);
}
inline bool QVPSet32(uint8_t* record, int32_t at, uint32_t value) {
  if (at < 0 || at + 4 > kQVPRecordSize) return false;
  return QVPRecordWriter(record, at).U32(value);
}

// Whether a field of `size` bytes at `at` lies inside a record.
constexpr bool QVPFieldFits(int32_t at, int32_t size) { return at >= 0 && size >= 0 && at + size <= kQVPRecordSize; }

// ---- Conversions ----

// How the catalogue converts a field between host order and the wire.
enum class QVPConv : uint8_t {
  k16,        // 16-bit number, big-endian on the wire
  k32,        // 32-bit number, big-endian on the wire
  kText,      // length-prefixed text: only the text hook of the direction applies
  kFileInfo,  // a QVPFileInfo record at this offset
  kObjInfo,   // a QVPObjectInfo record at this offset
};
struct QVPConvField {
  int32_t at;
  QVPConv conv;
};
using QVPConvList = std::span<const QVPConvField>;

// The conversions of one message as the catalogue applies them: up to four lists, each
// moved by its own shift (the item open replies carry an open record eight bytes in).
struct QVPConversions {
  struct Part {
    QVPConvList list;
    int32_t shift;
  };
  Part parts[4] = {};
  int32_t count = 0;
  constexpr void Add(QVPConvList list, int32_t shift = 0) {
    if (count < 4 && !list.empty()) parts[count++] = {list, shift};
  }
};

// What the request table (server/dispatch/requesttable.cpp) says of a request's record: the
// struct that describes it and its fixed wire length (0: the length varies).
struct QVPRecord {
  const char* name;
  int32_t size;
};

// The conversions of a request, an event, and the extra request fields (written after the
// request's own, read before them), chosen by the selectors of `record` (host order: a field
// id, a sub-type, an object type). The extra fields leave out the selector itself
// (QVPRequestExtraSelector), which is read first and written last.
QVPConversions QVPRequestConversions(QVPEventCode code, const uint8_t* record);
QVPConversions QVPEventConversions(QVPEventCode code, const uint8_t* record);
QVPConversions QVPRequestExtraConversions(QVPEventCode code, const uint8_t* record);
// The 16-bit selector among the extra fields of `code` (9 and 10: the field id at 2; 53:
// the operation at 0), or -1.
int32_t QVPRequestExtraSelector(QVPEventCode code);
// Every field the conversions name, sub-records opened, at its place in the record.
size_t QVPExpandConversions(const QVPConversions& c, QVPConvField* out, size_t room);

// ---- Sub-records ----

// File information (ObjectTimesBlock): in upload requests, download replies and a file
// object's header.
struct QVPFileInfo {
  static constexpr int32_t kFileType = 0, kCreator = 4, kFinderFlags = 8, kName = 10, kDataLength = 42,
                           kRsrcLength = 46, kCreated = 50, kModified = 54, kSize = 58;
  static constexpr uint8_t kNameMax = 31;
  static constexpr QVPConvField kConv[] = {{kFileType, QVPConv::k32},    {kCreator, QVPConv::k32},
                                           {kFinderFlags, QVPConv::k16}, {kDataLength, QVPConv::k32},
                                           {kRsrcLength, QVPConv::k32},  {kCreated, QVPConv::k32},
                                           {kModified, QVPConv::k32}};
};
// Object information (ObjectInfoBlock): object data of data types 27 and 43.
struct QVPObjectInfo {
  static constexpr int32_t kId = 2, kWord8 = 8, kWord10 = 10, kWord12 = 12, kWord14 = 14, kName = 16, kText = 40,
                           kValue70 = 70, kValue74 = 74, kValue78 = 78, kValue82 = 82, kSize = 86;
  static constexpr QVPConvField kConv[] = {{kId, QVPConv::k32},      {kWord8, QVPConv::k16},   {kWord10, QVPConv::k16},
                                           {kWord12, QVPConv::k16},  {kWord14, QVPConv::k16},  {kName, QVPConv::kText},
                                           {kText, QVPConv::kText},  {kValue70, QVPConv::k32}, {kValue74, QVPConv::k32},
                                           {kValue78, QVPConv::k32}, {kValue82, QVPConv::k32}};
};

// ---- Every reply and event: the result word ----
struct QVPReply {
  static constexpr int32_t kResult = 0;  // 16-bit: 0 success, else an error code
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}};
};

// ---- 4 login ----
// The request (40 bytes on the wire).
struct QVPLoginRequest {
  static constexpr int32_t kUserId = 0;          // length-prefixed, at most 15 characters
  static constexpr int32_t kPassword = 16;       // at most 13 characters
  static constexpr int32_t kProtocol = 30;       // 13, filled in by ComposeRequest
  static constexpr int32_t kClientVersion = 32;
  static constexpr int32_t kClientFlags = 34;    // not converted; the client sets 0x20
  static constexpr int32_t kCodePage = 36;       // code page of the two texts
  static constexpr int32_t kConnectMode = 38;    // not converted; 0 normal
  static constexpr int32_t kUserIdMax = 15, kPasswordMax = 13, kSize = 40;
  // The login flags at +34.
  static constexpr uint16_t kFlagKindMask = 0x001F;    // the client kind, when not 0
  static constexpr uint16_t kFlagKind3 = 0x0020;       // client kind 3
  static constexpr uint16_t kFlagGateway = 0x0040;     // another server logging in as a gateway
  static constexpr uint16_t kFlagMarked = 0x0080;      // replies and events marked (link option 128)
  static constexpr uint16_t kFlagGuest = 0x2000;       // log in as the configured guest user
  static constexpr uint16_t kFlagOption0 = 0x4000;     // session option bit 0
  static constexpr uint16_t kFlagReplicating = 0x8000; // session option bit 1: a replicating client
  static constexpr QVPConvField kConv[] = {{kUserId, QVPConv::kText}, {kPassword, QVPConv::kText},
                                           {kClientVersion, QVPConv::k16}, {kCodePage, QVPConv::k16}};
  static constexpr QVPConvField kExtra[] = {{kProtocol, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPLoginRequest", kSize};
};
// The login record (reply 4; 70 bytes in memory, 47 + the text's length on the wire).
struct QVPLoginRecord {
  static constexpr int32_t kResult = 0, kZero2 = 2, kFlag = 4, kValue6 = 6, kValue10 = 10, kValue14 = 14, kZero18 = 18;
  static constexpr int32_t kProtocol = 20;
  static constexpr int32_t kServerVersion = 22;  // 5802 from this server
  static constexpr int32_t kServerOptions = 24;  // not converted
  static constexpr int32_t kQuarterHours = 26;   // byte: a server value in units of 900 seconds
  static constexpr int32_t kCodePage = 32;       // 0 reads as 10000
  static constexpr int32_t kServerClock = 34;    // seconds
  static constexpr int32_t kValue38 = 38, kValue42 = 42;
  static constexpr int32_t kText = 46;           // at most 23 characters
  static constexpr int32_t kTextMax = 23, kSize = 70;
  static constexpr QVPConvField kConv[] = {
      {kResult, QVPConv::k16},   {kZero2, QVPConv::k16},         {kFlag, QVPConv::k16},     {kValue6, QVPConv::k32},
      {kValue10, QVPConv::k32},  {kValue14, QVPConv::k32},       {kZero18, QVPConv::k16},   {kProtocol, QVPConv::k16},
      {kServerVersion, QVPConv::k16}, {kCodePage, QVPConv::k16}, {kServerClock, QVPConv::k32},
      {kValue38, QVPConv::k32},  {kValue42, QVPConv::k32},       {kText, QVPConv::kText}};
};

// ---- 5 logout: the request carries 532 zero bytes; the reply the connect time and totals ----
struct QVPLogoutReply {
  static constexpr int32_t kResult = 0, kSeconds = 2, kTotal6 = 6, kTotal10 = 10, kSize = 14;
  static constexpr QVPConvField kConv[] = {
      {kResult, QVPConv::k16}, {kSeconds, QVPConv::k32}, {kTotal6, QVPConv::k32}, {kTotal10, QVPConv::k32}};
};

// ---- 7 open, 63 open with flags (requests) ----
struct QVPOpenRequest {
  static constexpr int32_t kContainer = 0;   // client object number (or a selector)
  static constexpr int32_t kIndex = 2;       // item index
  static constexpr int32_t kClientRef = 4;
  static constexpr int32_t kOpenFlags = 6;   // 63: open flags (not converted)
  static constexpr int32_t kSecondFlags = 8; // 63: second flag word (not converted)
  static constexpr int32_t kPath = 14;       // 63: length-prefixed, the wire length follows it
  static constexpr int32_t kSize = 6;        // request 7
  static constexpr int32_t kItemOpenCopy = 116;  // 63: bytes a client object copies in
  static constexpr QVPConvField kConv[] = {
      {kContainer, QVPConv::k16}, {kIndex, QVPConv::k16}, {kClientRef, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPOpenRequest", 0};
};
// ---- 68 open by path or query (request) ----
struct QVPOpenPathRequest {
  static constexpr int32_t kLength = 0;    // 16-bit: the length of the fields (the wire length - 4)
  static constexpr int32_t kEof = 2;       // 16-bit, 1
  static constexpr int32_t kFields = 4;    // the tagged fields of a query
  static constexpr int32_t kSettings = 14; // length-prefixed settings lines
  static constexpr int32_t kSize = 236;
  static constexpr QVPConvField kConv[] = {{kEof, QVPConv::k16}};
  static constexpr QVPConvField kExtra[] = {{kLength, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPOpenPathRequest", kSize};
};
// The query record (672 bytes) a request 68's tagged fields are unpacked into.
struct QVPQueryRecord {
  static constexpr int32_t kContainer = 0, kIndex = 2, kTemplate = 6, kUid = 142, kPath = 518, kRezType = 550,
                           kRezId = 554, kRezName = 556, kHomePageOwner = 590, kAttachIndex = 632, kFlags = 634,
                           kOptions = 636, kAttachName = 640, kSize = 672;
};
static_assert(QVPQueryRecord::kAttachName + 32 == QVPQueryRecord::kSize && QVPQueryRecord::kRezName + 32 <= QVPQueryRecord::kSize);
// ---- 61 open a named user's information object (request) ----
struct QVPOpenUserInfoRequest {
  static constexpr int32_t kContainer = 0, kWord2 = 2, kUserId = 4;
  static constexpr QVPConvField kConv[] = {{kWord2, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPOpenUserInfoRequest", 28};
};
// ---- 52 open an object of a person (request) ----
struct QVPOpenPersonRequest {
  static constexpr int32_t kName = 0;       // the person's name or user id, length-prefixed
  static constexpr int32_t kSource = 42;    // 3 own user, 0 the directory by name, < 0 by user id, else a list
  static constexpr int32_t kIndex = 44;
  static constexpr int32_t kClientRef = 46; // not converted
  static constexpr int32_t kKind = 48;      // which of the person's objects
  static constexpr int32_t kSize = 50;
  static constexpr QVPConvField kConv[] = {{kSource, QVPConv::k16}, {kIndex, QVPConv::k16}, {kKind, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPOpenPersonRequest", kSize};
};

// ---- 7 open reply, 60 unsolicited open, 62 already open; 63 and 68 replies carry the same
// record eight bytes in ----
struct QVPOpenReply {
  static constexpr int32_t kResult = 0;
  static constexpr int32_t kType = 2;          // byte: object type
  static constexpr int32_t kView = 3;          // byte
  static constexpr int32_t kObjectNumber = 4;  // the client object number
  static constexpr int32_t kClientRef = 6;
  static constexpr int32_t kSpecific = 8;      // the type's own fields below
  static constexpr int32_t kRights = 30;       // 32-bit
  static constexpr int32_t kCodePage = 34;     // server version 5312 on; 0 reads as 10000
  static constexpr int32_t kSize = 36;
  // Containers (types 0, 1, 2, 10, 19, 24).
  static constexpr int32_t kSubCount = 8, kItemCount = 10, kViewRect = 12, kViewFlags = 20, kOptionWord = 22,
                           kHiddenCount = 24;
  // Documents (types 3, 4, 5, 12, 16, 17, 22, 29, 31, 32).
  static constexpr int32_t kNameCount = 8, kFormId = 10, kDocSize = 12, kAttachCount = 16, kDocRect = 18,
                           kDocView = 26;
  // Access lists (type 11) and type 13.
  static constexpr int32_t kACLWord10 = 10, kACLWord12 = 12, kACLValue = 14, kACLWord18 = 18, kType13Word = 8;
  // Replies 63 and 68: result, index, the container's number (-1 none), 0, then the record.
  static constexpr int32_t kItemResult = 0, kItemIndex = 2, kItemContainer = 4, kItemZero = 6, kItemRecord = 8;
  static constexpr int32_t kItemSize = kItemRecord + kSize;

  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16},
                                           {kObjectNumber, QVPConv::k16},
                                           {kClientRef, QVPConv::k16},
                                           {kCodePage, QVPConv::k16},
                                           {kRights, QVPConv::k32}};
  static constexpr QVPConvField kItemConv[] = {
      {kItemResult, QVPConv::k16},   {kItemIndex, QVPConv::k16},
      {kItemContainer, QVPConv::k16}, {kItemZero, QVPConv::k16},
      {kItemRecord + kResult, QVPConv::k16}, {kItemRecord + kObjectNumber, QVPConv::k16},
      {kItemRecord + kClientRef, QVPConv::k16}, {kItemRecord + kCodePage, QVPConv::k16},
      {kItemRecord + kRights, QVPConv::k32}};
  static constexpr QVPConvField kContainerConv[] = {
      {kSubCount, QVPConv::k16}, {kItemCount, QVPConv::k16}, {kViewRect, QVPConv::k16},     {kViewRect + 2, QVPConv::k16},
      {kViewRect + 4, QVPConv::k16}, {kViewRect + 6, QVPConv::k16}, {kHiddenCount, QVPConv::k16}};
  static constexpr QVPConvField kDocumentConv[] = {
      {kNameCount, QVPConv::k16}, {kFormId, QVPConv::k16},     {kDocSize, QVPConv::k32},     {kAttachCount, QVPConv::k16},
      {kDocRect, QVPConv::k16},   {kDocRect + 2, QVPConv::k16}, {kDocRect + 4, QVPConv::k16}, {kDocRect + 6, QVPConv::k16}};
  static constexpr QVPConvField kACLConv[] = {
      {kACLWord10, QVPConv::k16}, {kACLWord12, QVPConv::k16}, {kACLValue, QVPConv::k32}, {kACLWord18, QVPConv::k16}};
  static constexpr QVPConvField kType13Conv[] = {{kType13Word, QVPConv::k16}};
};

// ---- 8 object data (event): a head, then the data type's own record ----
struct QVPObjectData {
  static constexpr int32_t kObjectNumber = 0;
  static constexpr int32_t kDataType = 2;
  static constexpr int32_t kIndex = 4;       // item index, or packet number of a data part
  static constexpr int32_t kZero = 6;
  static constexpr int32_t kLength = 8;      // chunks: low 15 bits the length, top bit the last chunk
  static constexpr int32_t kBytes = 10;      // the chunk / field data
  static constexpr int32_t kSize = 250;
  static constexpr uint16_t kLengthMask = 0x7FFF;
  static constexpr uint16_t kLastChunk = 0x8000;
  static constexpr int32_t kMaxBytes = kQVPRecordSize - kBytes;  // 522
  static constexpr QVPConvField kConv[] = {{kObjectNumber, QVPConv::k16}, {kIndex, QVPConv::k16}};
};
// Data types of object data (and of the requests that change and delete parts).
inline constexpr uint16_t kDataList = 1;        // an item record (QVPItemData)
inline constexpr uint16_t kDataEnvelope = 3;
inline constexpr uint16_t kDataTo = 4;
inline constexpr uint16_t kDataCc = 5;
inline constexpr uint16_t kDataBody = 6;
inline constexpr uint16_t kDataAttach = 7;
inline constexpr uint16_t kDataSubject = 9;
inline constexpr uint16_t kDataNameMatch = 10;  // a name match (QVPNameMatchData); the client also makes
                                                // these up from reply 30
inline constexpr uint16_t kDataDirEntry = 11;   // a directory entry (QVPDirEntryData), its id
inline constexpr uint16_t kDataFork = 12;       // a chunk of a data fork
inline constexpr uint16_t kRsrcFork = 13;       // a chunk of a resource fork
inline constexpr uint16_t kDataBcc = 14;
inline constexpr uint16_t kDataForm = 20;       // record stream chunk of a form
inline constexpr uint16_t kDataHistory = 21;
inline constexpr uint16_t kDataChat = 22;       // a chat line: sender, kind and text
inline constexpr uint16_t kDataChatName = 23;   // a chat's name
inline constexpr uint16_t kDataEOF = 24;        // end of data (of the record stream)
inline constexpr uint16_t kDataInviteInfo = 25; // a chat invitation: inviter and chat
// A chat invitation's texts (data type 25), length-prefixed at fixed places of the record: the
// inviter's name at byte 8 (where other data carries its length word) and the chat's name at 32;
// the record is 56 bytes on the wire.
struct QVPInviteInfoData {
  static constexpr int32_t kInviterName = 8, kChatName = 32, kSize = 56;
  static constexpr int32_t kInviterMax = 23, kChatNameMax = 23;
};
static_assert(QVPInviteInfoData::kInviterName + 1 + QVPInviteInfoData::kInviterMax == QVPInviteInfoData::kChatName &&
              QVPInviteInfoData::kChatName + 1 + QVPInviteInfoData::kChatNameMax == QVPInviteInfoData::kSize);
inline constexpr uint16_t kDataSessionInfo = 26;  // one session of the monitor (QVPSessionInfoData)
inline constexpr uint16_t kDataFileInfo = 27;
inline constexpr uint16_t kDataStyle = 32;
inline constexpr uint16_t kDataDirEntry2 = 33;  // a directory entry with its four texts (QVPDirEntryData)
inline constexpr uint16_t kDataFwd = 34;
inline constexpr uint16_t kDataThread = 35;
inline constexpr uint16_t kDataISD = 36;
inline constexpr uint16_t kDataDocEd = 42;
inline constexpr uint16_t kDataFileInfoLong = 43;  // object information, file information, a text
inline constexpr uint16_t kDataListStream = 44; // record stream chunk of a list (extended items)
inline constexpr uint16_t kDataTruncate = 45;   // a text part cut: its data type (16) and new length (32)
inline constexpr uint16_t kDataFirstField = 1000;

// Data type 1: an item record as the client's list item: kind and icon byte, modification
// date, the status word (the item's flags; 0x0004 the user may not delete it; 0x8000 a new
// item the client opens at once), icon position, icon id, size, name and the start of the
// subject. Unpacked in the record; the catalogue packs the two texts.
struct QVPItemData {
  static constexpr int32_t kKind = 8, kIconByte = 9, kModified = 10, kStatus = 14, kIconV = 16, kIconH = 18,
                           kIconId = 20, kSizeK = 22, kName = 24, kSubject = 48;
  static constexpr unsigned char kNameMax = 23;
  static constexpr unsigned char kSubjectMax = 29;
  static constexpr uint16_t kStatusNew = 0x8000;
  static constexpr QVPConvField kConv[] = {{kModified, QVPConv::k32}, {kIconV, QVPConv::k16}, {kIconH, QVPConv::k16},
                                           {kIconId, QVPConv::k16},   {kSizeK, QVPConv::k16}};
};
// The records below start at kQVPObjDataPayload of an object data message (after its head:
// object number, data type, index, second index); their offsets count from there.
inline constexpr int32_t kQVPObjDataPayload = 8;

// Data type 3: a document's envelope (a Text object's is 40 bytes, with its code page).
struct QVPEnvelopeData {
  static constexpr int32_t kDate = 0, kToCount = 4, kNames5Count = 6, kAuthorFlags = 8;
  static constexpr int32_t kTextCodePage = 38;
  static constexpr int32_t kTextSize = 40;
};
// Data type 7: an attachment record, laid out as an item's list record with the file's type
// and creator after the name.
struct QVPAttachData {
  static constexpr int32_t kType = 0, kModified = 2, kFlags = 6, kIconPos = 8, kIconId = 12, kSizeK = 14,
                           kName = 16, kFileType = 56, kCreator = 60, kSize = 242;
};
// Data type 27 of an item a gateway peer opens (an object information block): the item's list
// record as data type 1 has it (its texts in place, not packed), then the item's creation
// date, the site it started at, its unique id and its unique id there.
struct QVPItemInfoData {
  static constexpr int32_t kKind = 0, kModified = 2, kStatus = 6, kName = 16, kSubject = 40, kCreated = 70,
                           kOriginSite = 74, kUid = 78, kOriginUid = 82, kSize = 86;
  static constexpr unsigned char kNameMax = 23;
};
// Data types 11 and 33: a directory entry (a user list). The link packs the texts.
struct QVPDirEntryData {
  static constexpr int32_t kKind = 0, kId = 2, kFirstText = 6, kName = 35, kSecondText = 56, kThirdText = 78,
                           kSize = 108;
  static constexpr uint8_t kFirstMax = 15, kNameMax = 20, kSecondMax = 20, kThirdMax = 3;
};
// Data type 10, a name match: a zero byte, the kind, the match flags, the name (length-
// prefixed); the bytes from kCleared on are zero. The server sends one per name of a name-match
// list (the formatted name, at most kNameMax characters); the client makes one up from reply 30,
// with the reply's 32-bit value over the first four bytes (kValue: zero, kind, flags and the
// name's length byte, which the name then overwrites) and its text (at most kTextMax).
struct QVPNameMatchData {
  static constexpr int32_t kZero = 0, kKind = 1, kFlags = 2, kName = 3, kCleared = 28;
  static constexpr int32_t kValue = 0;  // 32-bit, the client's made-up record
  static constexpr uint8_t kNameMax = 39;
  static constexpr uint8_t kTextMax = 200;
};
// Data type 26: one session of the server's session monitor. kWord4 is a word the catalogue
// converts that the server leaves zero.
struct QVPSessionInfoData {
  static constexpr int32_t kLineState = 0, kLinkStatus = 1, kNumber = 2, kWord4 = 4, kActivity = 6, kFlags = 8,
                           kUser = 10, kUserId = 34, kObject = 50, kObjectCount = 82, kObjects = 83, kSize = 108;
  static constexpr uint8_t kUserMax = 23, kUserIdMax = 15, kObjectMax = 31, kObjectsMax = 24;
};
static_assert(QVPEnvelopeData::kTextCodePage + 2 == QVPEnvelopeData::kTextSize);
static_assert(QVPFieldFits(kQVPObjDataPayload, QVPAttachData::kSize) &&
              QVPAttachData::kName == QVPItemData::kName - kQVPObjDataPayload &&
              QVPAttachData::kModified == QVPItemData::kModified - kQVPObjDataPayload &&
              QVPAttachData::kSizeK == QVPItemData::kSizeK - kQVPObjDataPayload);
static_assert(QVPItemInfoData::kName == QVPItemData::kName - kQVPObjDataPayload &&
              QVPItemInfoData::kSubject == QVPItemData::kSubject - kQVPObjDataPayload &&
              QVPItemInfoData::kModified == QVPItemData::kModified - kQVPObjDataPayload &&
              QVPItemInfoData::kCreated == QVPObjectInfo::kValue70 && QVPItemInfoData::kOriginUid == QVPObjectInfo::kValue82 &&
              QVPFieldFits(kQVPObjDataPayload, QVPItemInfoData::kSize));
static_assert(QVPDirEntryData::kThirdText + 1 + QVPDirEntryData::kThirdMax <= QVPDirEntryData::kSize &&
              QVPFieldFits(kQVPObjDataPayload, QVPDirEntryData::kSize));
static_assert(QVPNameMatchData::kName + 1 + QVPNameMatchData::kNameMax <= kQVPRecordSize - kQVPObjDataPayload);
static_assert(QVPSessionInfoData::kObjects + QVPSessionInfoData::kObjectsMax <= QVPSessionInfoData::kSize &&
              QVPFieldFits(kQVPObjDataPayload, QVPSessionInfoData::kSize));

// The object data records of the other data types, by the conversions the catalogue makes.
struct QVPObjectDataTypes {
  static constexpr int32_t kAt = kQVPObjDataPayload;
  // 3 (envelope): date, two counts.
  static constexpr QVPConvField kEnvelope[] = {{kAt + QVPEnvelopeData::kDate, QVPConv::k32},
                                               {kAt + QVPEnvelopeData::kToCount, QVPConv::k16},
                                               {kAt + QVPEnvelopeData::kNames5Count, QVPConv::k16}};
  // 4, 5, 14, 34 (name lists): one word.
  static constexpr QVPConvField kNames[] = {{8, QVPConv::k16}};
  // 7 (attachment): as an item, with two values and a text of its own.
  static constexpr QVPConvField kAttach[] = {{kAt + QVPAttachData::kFileType, QVPConv::k32},
                                             {kAt + QVPAttachData::kCreator, QVPConv::k32},
                                             {kAt + QVPAttachData::kName, QVPConv::kText}};
  // 11 (directory entry): its id.
  static constexpr QVPConvField kValue10[] = {{kAt + QVPDirEntryData::kId, QVPConv::k32}};
  // 19, 29, 30 (privilege groups, access-list entries, back links): a name and a value.
  static constexpr QVPConvField kNamedEntry[] = {{34, QVPConv::k32}, {10, QVPConv::kText}};
  // 21 (history): a value and a text.
  static constexpr QVPConvField kHistory[] = {{10, QVPConv::k32}, {14, QVPConv::kText}};
  // 22: two words and a text.
  static constexpr QVPConvField kWordsAndText[] = {{8, QVPConv::k16}, {10, QVPConv::k16}, {12, QVPConv::kText}};
  // 23: a text.
  static constexpr QVPConvField kText[] = {{8, QVPConv::kText}};
  // 25: two texts.
  static constexpr QVPConvField kTwoTexts[] = {{QVPInviteInfoData::kInviterName, QVPConv::kText},
                                              {QVPInviteInfoData::kChatName, QVPConv::kText}};
  // 26: two words.
  static constexpr QVPConvField kTwoWords[] = {{kAt + QVPSessionInfoData::kNumber, QVPConv::k16},
                                               {kAt + QVPSessionInfoData::kWord4, QVPConv::k16}};
  // 27 (file information, short form): object information.
  static constexpr QVPConvField kFileInfo[] = {{8, QVPConv::kObjInfo}};
  // 33 (directory entry): four texts and its id.
  static constexpr QVPConvField kFourTexts[] = {
      {kAt + QVPDirEntryData::kFirstText, QVPConv::kText},  {kAt + QVPDirEntryData::kName, QVPConv::kText},
      {kAt + QVPDirEntryData::kSecondText, QVPConv::kText}, {kAt + QVPDirEntryData::kThirdText, QVPConv::kText},
      {kAt + QVPDirEntryData::kId, QVPConv::k32}};
  // 43 (file information, long form): object information, file information, a text.
  static constexpr QVPConvField kFileInfoLong[] = {
      {8, QVPConv::kObjInfo}, {94, QVPConv::kFileInfo}, {104, QVPConv::kText}};
  // 45: a word and a value.
  static constexpr QVPConvField kWordAndValue[] = {{8, QVPConv::k16}, {10, QVPConv::k32}};
};

// ---- 9 field update (request): a union by the field id at 2 ----
struct QVPUpdateRequest {
  static constexpr int32_t kObject = 0;
  static constexpr int32_t kFieldId = 2;     // the data type or field id
  static constexpr int32_t kIndex = 4;       // field index
  // Data parts (6, 12, 20, 32, 36, 41, 42, 44): offset, sub-index, count and the bytes.
  static constexpr int32_t kOffset = 6, kSubIndex = 8, kCount = 10, kBytes = 12;
  // Form fields (1000 on): 0 at 6, the length of what follows kKind at 8, the value's kind
  // (big-endian from the sender) and the value.
  static constexpr int32_t kZero = 6, kLength = 8, kKind = 10, kValue = 12;
  static constexpr int32_t kTextRoom = 232;             // the length word never exceeds this for texts
  static constexpr int32_t kTextMax = kTextRoom - 3;    // 229 bytes of converted text
  // Item fields (1 and 2): the flag value, the expiry, flag bits, icon position and icon id.
  static constexpr int32_t kFlagValue = 6, kExpiry = 8, kFlagBits = 12, kIconPos = 14, kIconId = 18, kItemSize = 20;
  // Field 1: the item's name and subject, packed on the wire.
  static constexpr int32_t kItemName = 22, kItemSubject = 46;
  // Field 3: the state word and the code page.
  static constexpr int32_t kStateWord = 42, kCodePage = 44;
  // Field 8: a text; 15, 16, 48: one word; 17: four words; 18 (access list): two words and a
  // value; 29 (index entry): a value.
  static constexpr int32_t kText = 6, kWord = 6, kWords = 6, kACLWords = 8, kACLValue = 12, kEntryValue = 6;
  static constexpr int32_t kSize = 412;

  static constexpr QVPConvField kConv[] = {{kObject, QVPConv::k16}, {kIndex, QVPConv::k16}};
  static constexpr QVPConvField kItemConv[] = {{kExpiry, QVPConv::k32}, {kIconPos, QVPConv::k16},
                                               {kIconPos + 2, QVPConv::k16}, {kIconId, QVPConv::k16},
                                               {kIconId + 2, QVPConv::k16}};
  static constexpr QVPConvField kStateConv[] = {{kCodePage, QVPConv::k16}};
  static constexpr QVPConvField kTextConv[] = {{kText, QVPConv::kText}};
  static constexpr QVPConvField kWordConv[] = {{kWord, QVPConv::k16}};
  static constexpr QVPConvField kWordsConv[] = {
      {kWords, QVPConv::k16}, {kWords + 2, QVPConv::k16}, {kWords + 4, QVPConv::k16}, {kWords + 6, QVPConv::k16}};
  static constexpr QVPConvField kACLConv[] = {
      {kACLWords, QVPConv::k16}, {kACLWords + 2, QVPConv::k16}, {kACLValue, QVPConv::k32}};
  static constexpr QVPConvField kEntryConv[] = {{kEntryValue, QVPConv::k32}};
  // Extra fields: data parts, and form fields.
  static constexpr QVPConvField kPartExtra[] = {{kOffset, QVPConv::k32}, {kCount, QVPConv::k16}};
  static constexpr QVPConvField kFieldExtra[] = {{kZero, QVPConv::k16}, {kLength, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPUpdateRequest", kSize};
};
// Field ids of object -6 that carry the connect-mode texts before the login.
inline constexpr int16_t kModeTextObject = -6;
inline constexpr uint16_t kModeText1Field = 1001;
inline constexpr uint16_t kModeText2Field = 1002;

// ---- 10 insert field data (request) ----
struct QVPInsertRequest {
  static constexpr int32_t kObject = 0;
  static constexpr int32_t kDataType = 2;
  static constexpr int32_t kIndex = 4;
  static constexpr int32_t kOffset = 6;    // 32-bit
  static constexpr int32_t kLength = 10;   // bytes in the chunk
  static constexpr int32_t kBytes = 12;
  static constexpr int32_t kMaxBytes = kQVPRecordSize - kBytes;  // 520
  // A block of a file's fork (data types 12 and 13): the length with the last-block bit at
  // 6, the bytes from 8.
  static constexpr int32_t kBlockLength = 6, kBlockBytes = 8;
  // Data type 21: a value at 8.
  static constexpr int32_t kValue21 = 8;
  static constexpr int32_t kSize = 244;
  static constexpr QVPConvField kConv[] = {{kObject, QVPConv::k16}, {kIndex, QVPConv::k16}};
  static constexpr QVPConvField kPartExtra[] = {{kOffset, QVPConv::k32}, {kLength, QVPConv::k16}};
  static constexpr QVPConvField kBlockExtra[] = {{kBlockLength, QVPConv::k16}};
  static constexpr QVPConvField kValue21Extra[] = {{kValue21, QVPConv::k32}};
  static constexpr QVPRecord kRecord{"QVPInsertRequest", kSize};
};

// ---- 11 delete field data (request) ----
struct QVPDeleteRequest {
  static constexpr int32_t kObject = 0;
  static constexpr int32_t kDataType = 2;
  static constexpr int32_t kIndex = 4;      // data types 1 and 7
  static constexpr int32_t kOffset = 4;     // 32-bit: data parts 6, 12, 36
  static constexpr int32_t kSubIndex = 8;
  static constexpr int32_t kLength = 10;    // 32-bit
  static constexpr int32_t kSize = 14;
  static constexpr QVPConvField kConv[] = {{kObject, QVPConv::k16}};
  static constexpr QVPConvField kIndexConv[] = {{kIndex, QVPConv::k16}};
  static constexpr QVPConvField kRangeConv[] = {
      {kOffset, QVPConv::k32}, {kSubIndex, QVPConv::k16}, {kLength, QVPConv::k32}};
  static constexpr QVPConvField kExtra[] = {{kDataType, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPDeleteRequest", kSize};
};

// ---- Replies 9, 10, 11, 15, 16, 17, 24, 25, 26: the result, the object and the index ----
struct QVPObjectReply {
  static constexpr int32_t kResult = 0, kObject = 2, kIndex = 4, kSize = 6;
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}, {kObject, QVPConv::k16}, {kIndex, QVPConv::k16}};
};

// ---- 12 close (request and reply) ----
struct QVPCloseRequest {
  static constexpr int32_t kObject = 0;
  static constexpr int32_t kDiscard = 2;  // byte: 1 to discard the changes (clients from 1700)
  static constexpr int32_t kSize = 4;
  static constexpr QVPConvField kConv[] = {{kObject, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPCloseRequest", kSize};
};
struct QVPCloseReply {
  static constexpr int32_t kResult = 0, kObject = 2, kSize = 4;
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}, {kObject, QVPConv::k16}};
};

// ---- 13 create (request and reply) ----
struct QVPCreateRequest {
  static constexpr int32_t kType = 0;          // byte: object type
  static constexpr int32_t kName = 2;          // length-prefixed, at most 23 characters
  static constexpr int32_t kClientRef = 26;
  static constexpr int32_t kFormId = 28;
  static constexpr int32_t kSecondId = 30;
  static constexpr int32_t kOptions = 32;      // four words
  static constexpr int32_t kOptionsTail = 40;  // not converted
  static constexpr int32_t kObjectSize = 42;   // the object's size, converted as two words
  static constexpr int32_t kObjectSizeHigh = 44;
  static constexpr int32_t kContainer = 46;    // 0 none, 1 a special folder, else a client object number
  static constexpr int32_t kSpecialFolder = 48;
  static constexpr int32_t kNameMax = 23, kNameField = kClientRef - kName, kSize = 50;
  static constexpr QVPConvField kConv[] = {
      {kClientRef, QVPConv::k16},    {kFormId, QVPConv::k16},      {kSecondId, QVPConv::k16},
      {kOptions, QVPConv::k16},      {kOptions + 2, QVPConv::k16}, {kOptions + 4, QVPConv::k16},
      {kOptions + 6, QVPConv::k16},  {kObjectSize, QVPConv::k16},   {kObjectSizeHigh, QVPConv::k16},
      {kContainer, QVPConv::k16},    {kSpecialFolder, QVPConv::k16}, {kName, QVPConv::kText}};
  static constexpr QVPRecord kRecord{"QVPCreateRequest", kSize};
};
struct QVPCreateReply {
  static constexpr int32_t kResult = 0, kContainer = 2, kClientRef = 4, kIndex = 6, kSize = 8;
  static constexpr QVPConvField kConv[] = {
      {kResult, QVPConv::k16}, {kContainer, QVPConv::k16}, {kClientRef, QVPConv::k16}, {kIndex, QVPConv::k16}};
};

// ---- 15 move, 16 copy, 17 link (requests): twelve words ----
struct QVPItemMoveRequest {
  static constexpr int32_t kSource = 0, kIndex = 2, kTarget = 4, kTargetIndex = 6, kAutoPlace = 8, kLocation = 10;
  // Copy (16): the part, the attachment, the options and the mode.
  static constexpr int32_t kPart = 14, kAttachment = 16, kOptions = 18, kMode = 20;
  static constexpr int32_t kSize = 24;
  static constexpr QVPConvField kConv[] = {{0, QVPConv::k16},  {2, QVPConv::k16},  {4, QVPConv::k16},
                                           {6, QVPConv::k16},  {8, QVPConv::k16},  {10, QVPConv::k16},
                                           {12, QVPConv::k16}, {14, QVPConv::k16}, {16, QVPConv::k16},
                                           {18, QVPConv::k16}, {20, QVPConv::k16}, {22, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPItemMoveRequest", kSize};
};

// ---- Requests on an item of a container: 18 set current (the object only); 19 item
// information, 29 subscribe, 55 permissions, 57 history (object and index); 24 forward,
// 25 reply (and the reply kind) ----
struct QVPItemRequest {
  static constexpr int32_t kContainer = 0, kIndex = 2, kKind = 4;
  static constexpr int32_t kUserId = 4;  // 29: length-prefixed (empty: the session's user)
  static constexpr int32_t kSize = 6;
  static constexpr QVPConvField kObjectConv[] = {{kContainer, QVPConv::k16}};
  static constexpr QVPConvField kConv[] = {{kContainer, QVPConv::k16}, {kIndex, QVPConv::k16}};
  static constexpr QVPConvField kKindConv[] = {
      {kContainer, QVPConv::k16}, {kIndex, QVPConv::k16}, {kKind, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPItemRequest", 0};
};

// ---- 19 item information reply (older clients) ----
struct QVPItemInfoReply {
  static constexpr int32_t kResult = 0, kContainer = 2, kIndex = 4, kIconPos = 6, kExpiry = 10, kPath = 14;
  static constexpr size_t kPathMax = 255;
  // The catalogue turns the first four bytes at kPath as a number (both ends do, so the text
  // arrives whole) and takes the wire length from the byte at 34.
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}, {kContainer, QVPConv::k16},
                                           {kIndex, QVPConv::k16},  {kIconPos, QVPConv::k32},
                                           {kExpiry, QVPConv::k32}, {kPath, QVPConv::k32}};
};

// ---- 20 item expiry (request) ----
struct QVPItemExpiryRequest {
  static constexpr int32_t kContainer = 0, kIndex = 2, kValue4 = 4, kExpiry = 8, kValue12 = 12;
  static constexpr QVPConvField kConv[] = {{kContainer, QVPConv::k16}, {kIndex, QVPConv::k16},
                                           {kValue4, QVPConv::k32},    {kExpiry, QVPConv::k32},
                                           {kValue12, QVPConv::k32}};
  static constexpr QVPRecord kRecord{"QVPItemExpiryRequest", 233};
};

// ---- 21 upload, 27 attachment upload (requests and replies) ----
struct QVPUploadRequest {
  static constexpr int32_t kMode = 0;        // bit 0: restart
  static constexpr int32_t kContainer = 2;   // 27: the document's client object number
  static constexpr int32_t kClientRef = 4;
  static constexpr int32_t kInfo = 6;        // QVPFileInfo
  static constexpr int32_t kFileType = kInfo + QVPFileInfo::kFileType;
  static constexpr int32_t kCreator = kInfo + QVPFileInfo::kCreator;
  static constexpr int32_t kName = kInfo + QVPFileInfo::kName;
  static constexpr int32_t kDataSize = kInfo + QVPFileInfo::kDataLength;
  static constexpr int32_t kRsrcSize = kInfo + QVPFileInfo::kRsrcLength;
  static constexpr int32_t kEnd = kInfo + QVPFileInfo::kSize, kSize = kEnd;
  static constexpr QVPConvField kConv[] = {{kMode, QVPConv::k16},
                                           {kContainer, QVPConv::k16},
                                           {kClientRef, QVPConv::k16},
                                           {kInfo, QVPConv::kFileInfo},
                                           {kName, QVPConv::kText}};
  static constexpr QVPRecord kRecord{"QVPUploadRequest", kSize};
};
struct QVPUploadReply {
  static constexpr int32_t kResult = 0, kObjectNumber = 2, kFork = 4, kOffset = 6, kSize = 10;
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}, {kObjectNumber, QVPConv::k16},
                                           {kFork, QVPConv::k16},   {kOffset, QVPConv::k32}};
};

// ---- 22 download (request; the reply is also sent unsolicited) ----
struct QVPDownloadRequest {
  static constexpr int32_t kContainer = 0, kIndex = 2, kClientRef = 4, kFork = 6, kOffset = 8, kSize = 12;
  static constexpr QVPConvField kConv[] = {{kContainer, QVPConv::k16}, {kIndex, QVPConv::k16},
                                           {kFork, QVPConv::k16},      {kOffset, QVPConv::k32}};
  static constexpr QVPRecord kRecord{"QVPDownloadRequest", kSize};
};
struct QVPDownloadReply {
  static constexpr int32_t kResult = 0, kObjectNumber = 2, kClientRef = 4, kType = 6, kInfo = 8, kSize = 66;
  static constexpr int32_t kName = kInfo + QVPFileInfo::kName;
  static constexpr QVPConvField kConv[] = {
      {kResult, QVPConv::k16}, {kObjectNumber, QVPConv::k16}, {kInfo, QVPConv::kFileInfo}, {kName, QVPConv::kText}};
};

// ---- 26 send (request) ----
struct QVPSendRequest {
  static constexpr int32_t kContainer = 0, kIndex = 2, kFlags = 4, kDelay = 6, kSize = 10;
  static constexpr QVPConvField kConv[] = {{kContainer, QVPConv::k16}, {kIndex, QVPConv::k16},
                                           {kFlags, QVPConv::k16},     {kDelay, QVPConv::k32}};
  static constexpr QVPRecord kRecord{"QVPSendRequest", kSize};
};

// ---- 30 name check, 59 name lookup (requests and replies) ----
struct QVPNameCheckRequest {
  static constexpr int32_t kObject = 0;     // -1: none
  static constexpr int32_t kDataType = 2;
  static constexpr int32_t kIndex = 4;
  static constexpr int32_t kKind = 6;       // byte
  static constexpr int32_t kOptions = 7;    // byte: bit 6, a remote address follows at kText
  static constexpr int32_t kClientRef = 8;
  static constexpr int32_t kText = 10;      // length-prefixed; the wire length follows it
  static constexpr int32_t kCopy = 211;     // bytes a client object copies in
  static constexpr QVPConvField kConv[] = {{kObject, QVPConv::k16}, {kDataType, QVPConv::k16},
                                           {kIndex, QVPConv::k16},  {kText, QVPConv::kText}};
  static constexpr QVPRecord kRecord{"QVPNameCheckRequest", 0};
};
struct QVPNameCheckReply {
  static constexpr int32_t kResult = 0;
  static constexpr int32_t kList = 2;       // the match list's client object number (0: none)
  static constexpr int32_t kClientRef = 4;  // not converted
  static constexpr int32_t kValue = 6;      // 32-bit (form 0)
  static constexpr int32_t kKind = 7;       // byte
  static constexpr int32_t kForm = 8;       // low four bits select the form
  static constexpr int32_t kFlags = 8;      // byte
  static constexpr int32_t kValue12 = 8;    // 32-bit (forms 1 and 2), overlapping the form word
  static constexpr int32_t kName = 9;       // length-prefixed (forms 1 and 2)
  static constexpr int32_t kSize = 34;
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}, {kList, QVPConv::k16}, {kName, QVPConv::kText}};
};

// ---- 33 password change (request) ----
struct QVPPasswordRequest {
  static constexpr int32_t kOld = 0, kNew = 13, kEnd = 26, kSize = 26;  // length-prefixed, at most 12 each
  static constexpr QVPRecord kRecord{"QVPPasswordRequest", kSize};
};

// ---- 34 select an item of a list (request) ----
struct QVPSelectItemRequest {
  static constexpr int32_t kList = 0, kIndex = 2, kTarget = 4;  // 32-bit target index, as two words
  static constexpr int32_t kSize = 8;
  static constexpr QVPConvField kConv[] = {
      {kList, QVPConv::k16}, {kIndex, QVPConv::k16}, {kTarget, QVPConv::k16}, {kTarget + 2, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPSelectItemRequest", kSize};
};

// ---- 38 (event) ----
struct QVPEvent38 {
  static constexpr int32_t kResult = 0, kWord4 = 4;
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}, {kWord4, QVPConv::k16}};
};

// ---- 39 server text (request from an administrator; event to the user): one text ----
struct QVPServerText {
  static constexpr int32_t kText = 0, kSize = 101;
  static constexpr QVPConvField kConv[] = {{kText, QVPConv::kText}};
  static constexpr QVPRecord kRecord{"QVPServerText", kSize};
};

// ---- 41 directory search (request and reply) ----
struct QVPDirSearchRequest {
  static constexpr int32_t kClientRef = 0, kKind = 2, kFilter = 4, kText = 6, kSize = 48;
  static constexpr QVPConvField kConv[] = {{kText, QVPConv::kText}};
  static constexpr QVPRecord kRecord{"QVPDirSearchRequest", kSize};
};
struct QVPDirSearchReply {
  static constexpr int32_t kResult = 0, kList = 2, kClientRef = 4, kValue6 = 6, kValue10 = 10, kValue14 = 14,
                           kValue18 = 18, kSize = 22;
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16},  {kList, QVPConv::k16},
                                           {kValue6, QVPConv::k32},  {kValue10, QVPConv::k32},
                                           {kValue14, QVPConv::k32}, {kValue18, QVPConv::k32}};
};

// ---- 50 self-registration before the login (request and reply) ----
struct QVPSelfRegisterRequest {
  static constexpr int32_t kUserId = 0, kPassword = 16;
  static constexpr int32_t kProtocol = 29;  // 16-bit, written by the catalogue
  static constexpr int32_t kLastName = 31, kFirstName = 52, kInitials = 73, kSize = 225;
  static constexpr QVPConvField kExtra[] = {{kProtocol, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPSelfRegisterRequest", kSize};
};
// The password goes back because the client that registers reads what was registered from
// the reply; 31 bytes whatever the result.
struct QVPSelfRegisterReply {
  static constexpr int32_t kResult = 0, kUserId = 2, kPassword = 18, kSize = 31;
  static_assert(kPassword + 13 == kSize);
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}};
};

// ---- 51 link parameters (request and reply), host form: 16/32-bit fields in host order,
// byte 8 the flag byte. Request 20 bytes, reply 22 ----
inline constexpr int32_t kQVPParamCode = 51;
inline constexpr size_t kQVPParamRequestSize = 20;
inline constexpr size_t kQVPParamReplySize = 22;
inline constexpr size_t kQVPParamResult = 0;       // reply: 0 accepted, else an error code
inline constexpr size_t kQVPParamNamed = 2;        // reply: the answering socket's address (AppleTalk)
inline constexpr size_t kQVPParamNamedSize = 4;
inline constexpr size_t kQVPParamSession = 6;      // reply: datagram session number
inline constexpr size_t kQVPParamRequestId = 6;    // request: the requester's id, as it came
inline constexpr size_t kQVPParamFlags = 8;        // 0x40 protocol 2, 0x80 scrambled data
inline constexpr size_t kQVPParamPacket = 10;
inline constexpr size_t kQVPParamWindow = 12;
inline constexpr size_t kQVPParamRequestSeed = 14;  // request: 32-bit key seed
inline constexpr size_t kQVPParamRequestPreferred = 18;
inline constexpr size_t kQVPParamReplyVersion = 14;  // reply: answerer's software version
inline constexpr size_t kQVPParamReplySeed = 16;     // reply: 32-bit key seed
inline constexpr size_t kQVPParamReplyPreferred = 20;
inline constexpr uint8_t kQVPParamFlagProtocol2 = 0x40;
inline constexpr uint8_t kQVPParamFlagScrambled = 0x80;
struct QVPLinkParamsRequest {
  static constexpr QVPConvField kConv[] = {{kQVPParamPacket, QVPConv::k16},
                                           {kQVPParamWindow, QVPConv::k16},
                                           {kQVPParamRequestSeed, QVPConv::k32},
                                           {kQVPParamRequestPreferred, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPLinkParamsRequest", 20};
};
struct QVPLinkParamsReply {
  static constexpr QVPConvField kConv[] = {{kQVPParamResult, QVPConv::k16},        {kQVPParamPacket, QVPConv::k16},
                                           {kQVPParamWindow, QVPConv::k16},        {kQVPParamReplyVersion, QVPConv::k16},
                                           {kQVPParamReplyPreferred, QVPConv::k16}, {kQVPParamReplySeed, QVPConv::k32}};
};

// ---- 53 server control (request) ----
struct QVPControlRequest {
  static constexpr int32_t kOperation = 0;
  static constexpr int32_t kArgA = 2;   // operation 5 (forced log-off)
  static constexpr int32_t kArgB = 4;
  static constexpr int32_t kSize = 26;
  static constexpr uint16_t kForceLogoff = 5;
  static constexpr QVPConvField kForceLogoffExtra[] = {{kArgA, QVPConv::k16}, {kArgB, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPControlRequest", kSize};
};

// ---- 54 (event) ----
struct QVPEvent54 {
  static constexpr int32_t kResult = 0, kWord2 = 2, kValue30 = 30, kWord36 = 36, kWord38 = 38, kWord40 = 40,
                           kWord42 = 42, kWord98 = 98, kSize = 100;
  static constexpr QVPConvField kConv[] = {{kResult, QVPConv::k16}, {kWord2, QVPConv::k16},  {kWord36, QVPConv::k16},
                                           {kWord38, QVPConv::k16}, {kWord40, QVPConv::k16}, {kWord42, QVPConv::k16},
                                           {kWord98, QVPConv::k16}, {kValue30, QVPConv::k32}};
};

// ---- 56 (request) ----
struct QVPRequest56 {
  static constexpr int32_t kWord34 = 34, kSize = 38;
  static constexpr QVPConvField kConv[] = {{kWord34, QVPConv::k16}};
};

// ---- 58 chat control (request) ----
struct QVPChatControlRequest {
  static constexpr int32_t kObject = 0;
  static constexpr int32_t kControl = 2;
  static constexpr int32_t kText = 4;       // length-prefixed; the wire length follows it
  static constexpr int32_t kOperation = 4;  // control 0: the chat operation, then its data
  static constexpr int32_t kData = 6;
  static constexpr int32_t kSize = 236;
  static constexpr QVPConvField kConv[] = {{kObject, QVPConv::k16}, {kControl, QVPConv::k16}, {kText, QVPConv::kText}};
  static constexpr QVPRecord kRecord{"QVPChatControlRequest", kSize};
};

// A chat member's words as they travel between sessions (session event 9): the receiving
// member's block reference, the operation, the sender's member index, then the operation's
// data as request 58 gave it. Text: a length-prefixed text at data offset 4 (at most 231
// characters). Raw data: data type word at 2, 15-bit length at 10, bytes from 12.
struct QVPChatEvent {
  static constexpr int32_t kRef = 0, kOperation = 4, kSender = 6, kData = 8, kDataSize = 532;
  static constexpr int32_t kText = 4, kTextMax = 231;
  static constexpr int32_t kRawType = 2, kRawLength = 10, kRawBytes = 12;
};
// A chat invitation (session event 10): the chat's object id, the inviter's user id and name
// (length-prefixed, 23 characters), the chat name (length-prefixed, 31) and the chat's state.
struct QVPChatInvite {
  static constexpr int32_t kChat = 0, kInviter = 40, kInviterName = 44, kChatName = 68, kState = 100, kSize = 102;
};
static_assert(QVPChatInvite::kInviterName + 24 == QVPChatInvite::kChatName && QVPChatInvite::kChatName + 32 == QVPChatInvite::kState &&
              QVPChatInvite::kState + 2 == QVPChatInvite::kSize);

// ---- 64 user form, 65 user delete (requests and replies) ----
struct QVPUserRequest {
  static constexpr int32_t kType = 0;       // byte: object type (21: a user); the word is never converted
  static constexpr int32_t kWord2 = 2, kWord4 = 4;
  static constexpr int32_t kClientRef = 6;  // not converted
  static constexpr int32_t kCid = 8;        // 32-bit, converted for type 21
  static constexpr int32_t kUserId = 12;    // length-prefixed
  static constexpr int32_t kSize = 36;
  static constexpr uint8_t kTypeUser = 21;
  static constexpr QVPConvField kConv[] = {{kWord2, QVPConv::k16}, {kWord4, QVPConv::k16}};
  static constexpr QVPConvField kUserConv[] = {{kCid, QVPConv::k32}};
  static constexpr QVPRecord kRecord{"QVPUserRequest", kSize};
};
struct QVPUserReply {
  static constexpr int32_t kResult = 0, kClientRef = 2, kSize = 4;
};

// ---- 66 retrieve (request) ----
struct QVPRetrieveRequest {
  static constexpr int32_t kObjectNumber = 0;
  static constexpr int32_t kOperation = 2;      // 0 stop, 1 a range
  static constexpr int32_t kStart = 4;          // 32-bit
  static constexpr int32_t kDataType = 8;
  static constexpr int32_t kRangeEnd = 10;      // 32-bit
  static constexpr int32_t kEndType = 14;
  static constexpr int32_t kRetrievalFlags = 16;
  static constexpr int32_t kOrderFlags = 18;
  static constexpr int32_t kSize = 20;
  static constexpr QVPConvField kConv[] = {{kObjectNumber, QVPConv::k16}, {kOperation, QVPConv::k16},
                                           {kStart, QVPConv::k32},        {kDataType, QVPConv::k16},
                                           {kRangeEnd, QVPConv::k32},     {kEndType, QVPConv::k16}};
  static constexpr QVPRecord kRecord{"QVPRetrieveRequest", kSize};
};

// ---- Record stream (object data types 20 and 44), big-endian ----
inline constexpr int32_t kStreamShortHeader = 4;  // field id (not 0), data length
inline constexpr int32_t kStreamShortField = 0;
inline constexpr int32_t kStreamShortLength = 2;
inline constexpr int32_t kStreamLongHeader = 12;  // 0, field id, 32-bit index, 32-bit length
inline constexpr int32_t kStreamLongField = 2;
inline constexpr int32_t kStreamLongIndex = 4;
inline constexpr int32_t kStreamLongLength = 8;
inline constexpr uint16_t kStreamIndexField = 50;  // its 2 or 4 data bytes set the current index
// A field value starts with its big-endian 16-bit kind.
inline constexpr int32_t kFieldKindSize = 2;

static_assert(QVPFieldFits(QVPOpenReply::kCodePage, 2) && QVPOpenReply::kSize == QVPOpenReply::kCodePage + 2);
static_assert(QVPOpenReply::kItemSize == 44);
static_assert(QVPObjectData::kBytes == QVPObjectData::kLength + 2 && QVPObjectData::kMaxBytes == 522);
static_assert(QVPFieldFits(kQVPObjDataPayload + QVPNameMatchData::kName, 1 + QVPNameMatchData::kTextMax) &&
              QVPObjectData::kSize >= kQVPObjDataPayload + QVPNameMatchData::kName + 1);
static_assert(QVPUpdateRequest::kValue == QVPUpdateRequest::kKind + 2 &&
              QVPFieldFits(QVPUpdateRequest::kValue, QVPUpdateRequest::kTextRoom));
static_assert(QVPInsertRequest::kBytes == QVPInsertRequest::kLength + 2);
static_assert(QVPCreateRequest::kSize == QVPCreateRequest::kSpecialFolder + 2 &&
              QVPCreateRequest::kName + 1 + QVPCreateRequest::kNameMax <= QVPCreateRequest::kClientRef);
static_assert(QVPRetrieveRequest::kSize == QVPRetrieveRequest::kEndType + 2 + 4);
static_assert(QVPItemRequest::kSize == QVPItemRequest::kKind + 2 && QVPOpenRequest::kSize == QVPOpenRequest::kClientRef + 2);
static_assert(QVPCloseRequest::kSize == QVPCloseRequest::kDiscard + 2 && QVPCloseReply::kSize == QVPCloseReply::kObject + 2);
static_assert(QVPFieldFits(0, QVPNameCheckRequest::kCopy) && QVPFieldFits(0, QVPOpenRequest::kItemOpenCopy));
static_assert(kStreamLongHeader == kStreamLongLength + 4 && kStreamShortHeader == kStreamShortLength + 2);
static_assert(QVPLoginRequest::kSize == QVPLoginRequest::kConnectMode + 2 &&
              QVPLoginRecord::kSize == QVPLoginRecord::kText + 1 + QVPLoginRecord::kTextMax);
static_assert(QVPUploadRequest::kEnd == 64 && QVPDownloadReply::kSize == QVPDownloadReply::kInfo + QVPFileInfo::kSize);
static_assert(QVPPasswordRequest::kNew == QVPPasswordRequest::kOld + 13);
