// The QVP message records in memory: named offsets and sizes of every field the message
// catalogue (qvp_catalog.h) converts and that a client or server reads or writes, plus the
// record stream carried by object data.
//
// A record is a 532-byte block in host byte order (the catalogue turns it into wire order
// on the way out and back on the way in). Read and write records only through
// QVPRecordReader / QVPRecordWriter / QVPPatch below, which are bounds-checked byte
// cursors over the block; never cast a record to a struct.
//
// Names: kRq<Code>... are request layouts (client to server, and object messages from the
// server to a client object), kEv<Code>... event layouts (replies and events from the
// server). <Name>Size is the fixed length of the record on the wire where it has one.
#pragma once

#include <bit>
#include <cstdint>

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

// ---- Record descriptions ----
//
// Each message record below is one struct: the named offsets of its fields (the names the
// client, the server and the tests use) and the conversions the message catalogue applies
// to it on the wire, built from those names. A record whose conversion depends on a
// selector (a field id, a sub-type, an object type) lists each variant as a set of its own.

// How the catalogue converts a field between host order and the wire.
enum class QVPConv : uint8_t {
  k16,    // 16-bit number, big-endian on the wire
  k32,    // 32-bit number, big-endian on the wire
  kText,  // length-prefixed text: only the text hook of the direction applies
};
struct QVPConvField {
  int32_t at;
  QVPConv conv;
};
// A record as the request table and the catalogue see it.
struct QVPRecord {
  const char* name;
  int32_t size;                             // the fixed wire length (0: computed by the catalogue)
  const QVPConvField* conv;                 // the conversions, in the catalogue's order
  int32_t convCount;
};

// ---- Every reply and event ----
inline constexpr int32_t kEvResult = 0;  // 16-bit result word: 0 success, else an error code

// ---- 5 logout (event; the request carries 532 zero bytes) ----
inline constexpr int32_t kEvLogoutSize = 14;

// ---- 7 open (request) ----
inline constexpr int32_t kRqOpenObjectId = 0;  // 16-bit: the object to open
inline constexpr int32_t kRqOpenIndex = 2;     // 16-bit
inline constexpr int32_t kRqOpenThird = 4;     // 16-bit
inline constexpr int32_t kRqOpenSize = 6;

// ---- 7 open reply, 60 unsolicited open, 62 already open (events) ----
inline constexpr int32_t kEvOpenType = 2;        // byte: object type
inline constexpr int32_t kEvOpenObjectId = 4;    // 16-bit
inline constexpr int32_t kEvOpenWord6 = 6;       // 16-bit
inline constexpr int32_t kEvOpenAttributes = 30; // 32-bit
inline constexpr int32_t kEvOpenCodePage = 34;   // 16-bit, server version 5312 on; 0 reads as 10000
inline constexpr int32_t kEvOpenSize = 36;

// ---- 63, 68 item open replies (events): as 7, eight bytes further in ----
inline constexpr int32_t kEvItemOpenShift = 8;
inline constexpr int32_t kEvItemOpenType = kEvOpenType + kEvItemOpenShift;              // 10
inline constexpr int32_t kEvItemOpenObjectId = 12;
inline constexpr int32_t kEvItemOpenAttributes = kEvOpenAttributes + kEvItemOpenShift;  // 38
inline constexpr int32_t kEvItemOpenCodePage = kEvOpenCodePage + kEvItemOpenShift;      // 42
inline constexpr int32_t kEvItemOpenSize = 44;

// ---- 63 item open (request): 116 bytes copied from the caller ----
inline constexpr int32_t kRqItemOpenCopy = 116;
// ---- 68 item open (request) ----
inline constexpr int32_t kRqItemOpen68Length = 0;  // 16-bit: wire length - 4
inline constexpr int32_t kRqItemOpen68Size = 236;

// ---- 8 object data (event) ----
inline constexpr int32_t kEvDataObjectId = 0;  // 16-bit
inline constexpr int32_t kEvDataSubType = 2;   // 16-bit
inline constexpr int32_t kEvDataIndex = 4;     // 16-bit: current index (chunks), index (fields)
inline constexpr int32_t kEvDataLength = 8;    // 16-bit: low 15 bits length, top bit last chunk
inline constexpr int32_t kEvDataBytes = 10;    // start of the chunk / field data
inline constexpr int32_t kEvDataSize = 250;
inline constexpr uint16_t kEvDataLengthMask = 0x7FFF;
inline constexpr uint16_t kEvDataLastChunk = 0x8000;
inline constexpr int32_t kEvDataMaxBytes = kQVPRecordSize - kEvDataBytes;  // 522
// Sub-types the protocol stack acts on.
inline constexpr uint16_t kDataSubItem = 1;         // an item; top bit of the word at 14 marks it new
inline constexpr uint16_t kDataSubMadeUp = 10;      // made up by the client from reply 30
inline constexpr uint16_t kDataSubStream = 20;      // record stream chunk
inline constexpr uint16_t kDataSubStreamEnd = 24;   // end of the record stream
inline constexpr uint16_t kDataSubListStream = 44;  // record stream chunk of a list
inline constexpr uint16_t kDataSubFirstField = 1000;
inline constexpr int32_t kEvDataItemFlags = 14;     // sub-type 1: 16-bit, top bit "new"
inline constexpr uint16_t kEvDataItemNew = 0x8000;
// Sub-type 10 (made up from reply 30).
inline constexpr int32_t kEvDataMadeUpValue = 8;  // 32-bit
inline constexpr int32_t kEvDataMadeUpText = 11;  // length-prefixed, at most 200 characters
inline constexpr int32_t kEvDataMadeUpTextMax = 200;

// ---- 9 field update (request) ----
inline constexpr int32_t kRqUpdateObjectId = 0;  // 16-bit
inline constexpr int32_t kRqUpdateFieldId = 2;   // 16-bit
inline constexpr int32_t kRqUpdateIndex = 4;     // 16-bit
inline constexpr int32_t kRqUpdateZero = 6;      // 16-bit, 0
inline constexpr int32_t kRqUpdateLength = 8;    // 16-bit: bytes from kRqUpdateKind on
inline constexpr int32_t kRqUpdateKind = 10;     // 16-bit, written big-endian by the sender
inline constexpr int32_t kRqUpdateValue = 12;
inline constexpr int32_t kRqUpdateSize = 412;
inline constexpr int32_t kRqUpdateTextRoom = 232;  // the length word never exceeds this for texts
inline constexpr int32_t kRqUpdateTextMax = kRqUpdateTextRoom - 3;  // 229 bytes of converted text
// Field ids of object -6 that carry the connect-mode texts before the login.
inline constexpr int16_t kModeTextObject = -6;
inline constexpr uint16_t kModeText1Field = 1001;
inline constexpr uint16_t kModeText2Field = 1002;

// ---- 10 insert field data (request) ----
inline constexpr int32_t kRqInsertObjectId = 0;  // 16-bit
inline constexpr int32_t kRqInsertFieldId = 2;   // 16-bit
inline constexpr int32_t kRqInsertIndex = 4;     // 16-bit
inline constexpr int32_t kRqInsertOffset = 6;    // 32-bit
inline constexpr int32_t kRqInsertLength = 10;   // 16-bit: bytes in the chunk
inline constexpr int32_t kRqInsertBytes = 12;
inline constexpr int32_t kRqInsertMaxBytes = kQVPRecordSize - kRqInsertBytes;  // 520

// ---- 10, 11, 14, 15 per-object replies (events) ----
inline constexpr int32_t kEvPerObjectId = 2;  // 16-bit

// ---- 12 close (request and reply) ----
inline constexpr int32_t kRqCloseObjectId = 0;  // 16-bit
inline constexpr int32_t kRqCloseFlag = 2;      // byte: 1 with the close flag set
inline constexpr int32_t kRqCloseSize = 4;
inline constexpr int32_t kEvCloseObjectId = 2;  // 16-bit
inline constexpr int32_t kEvCloseSize = 4;

// ---- 13 create (request) ----
inline constexpr int32_t kRqCreateKind = 0;       // byte
inline constexpr int32_t kRqCreateName = 2;       // length-prefixed, at most 23 characters
inline constexpr int32_t kRqCreateNameMax = 23;
inline constexpr int32_t kRqCreateA = 26;         // 16-bit
inline constexpr int32_t kRqCreateB = 28;         // 16-bit
inline constexpr int32_t kRqCreateC = 30;         // 16-bit
inline constexpr int32_t kRqCreateTriple = 32;    // four 16-bit words
inline constexpr int32_t kRqCreateTripleTail = 40;  // 16-bit
inline constexpr int32_t kRqCreatePairB = 42;     // 16-bit: the pair's word at 4
inline constexpr int32_t kRqCreatePairA = 44;     // 16-bit: the pair's first word
inline constexpr int32_t kRqCreateD = 46;         // 16-bit
inline constexpr int32_t kRqCreateE = 48;         // 16-bit
inline constexpr int32_t kRqCreateSize = 50;

// ---- 22 download (request; event also unsolicited) ----
inline constexpr int32_t kRqDownloadSize = 12;
inline constexpr int32_t kEvDownloadObjectId = 2;  // 16-bit
inline constexpr int32_t kEvDownloadTimes = 8;     // ObjectTimesBlock
inline constexpr int32_t kEvDownloadName = 18;     // length-prefixed
inline constexpr int32_t kEvDownloadSize = 66;

// ---- 24, 25 (requests): three 16-bit words ----
inline constexpr int32_t kRqWordA = 0;
inline constexpr int32_t kRqWordB = 2;
inline constexpr int32_t kRqWordC = 4;
inline constexpr int32_t kRqThreeWordsSize = 6;
// Replies 24 and 25: the 16-bit word at 4.
inline constexpr int32_t kEvWordIndex = 4;

// ---- 30 named request and reply, 59 ----
inline constexpr int32_t kRqNamedSubId = 0;    // 16-bit: also the object's sub-id
inline constexpr int32_t kRqNamedCopy = 211;   // bytes copied from the caller
inline constexpr int32_t kRqNamedText = 10;    // length-prefixed
inline constexpr int32_t kEvNamedObjectId = 2; // 16-bit
inline constexpr int32_t kEvNamedValue = 6;    // 32-bit (form 0)
inline constexpr int32_t kEvNamedValue12 = 8;  // 32-bit (forms 1 and 2), overlapping the form word
inline constexpr int32_t kEvNamedForm = 8;     // 16-bit: low four bits select the form
inline constexpr int32_t kEvNamedText = 9;     // length-prefixed (forms 1 and 2)
inline constexpr int32_t kEvNamedSize = 34;

// ---- 39 server text (event): the whole record is one length-prefixed text ----
inline constexpr int32_t kEvServerText = 0;
inline constexpr int32_t kEvServerTextSize = 101;

// ---- 50 pre-login request ----
inline constexpr int32_t kRqPreLoginProtocol = 29;  // 16-bit, written by the catalogue
inline constexpr int32_t kRqPreLoginSize = 225;

// ---- 53 server control (request) ----
inline constexpr int32_t kRqControlOperation = 0;  // 16-bit
inline constexpr int32_t kRqControlArgA = 2;       // 16-bit (operation 5)
inline constexpr int32_t kRqControlArgB = 4;       // 16-bit (operation 5)
inline constexpr int32_t kRqControlSize = 26;

// ---- 60 unsolicited open: object id at kEvOpenObjectId; 22 unsolicited download: object
// id at kEvDownloadObjectId ----

// ---- 62 already open: the open object's id ----
inline constexpr int32_t kEvAlreadyOpenObjectId = kEvOpenObjectId;

// ---- 66 retrieve (request) ----
inline constexpr int32_t kRqRetrieveObjectId = 0;  // 16-bit
inline constexpr int32_t kRqRetrieveOperation = 2; // 16-bit: 0 stop, 1 range
inline constexpr int32_t kRqRetrieveFromB = 4;     // 32-bit
inline constexpr int32_t kRqRetrieveFromA = 8;     // 16-bit
inline constexpr int32_t kRqRetrieveToD = 10;      // 32-bit
inline constexpr int32_t kRqRetrieveToC = 14;      // 16-bit
inline constexpr int32_t kRqRetrieveSize = 20;

// ---- 4 login: the offsets live with the catalogue (kLoginReq*, kLoginRec*) ----
inline constexpr int32_t kLoginRequestSize = 40;

// ---- Record stream (object data sub-types 20 and 44), big-endian ----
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

static_assert(QVPFieldFits(kEvOpenCodePage, 2) && kEvOpenSize == kEvOpenCodePage + 2);
static_assert(QVPFieldFits(kEvItemOpenCodePage, 2) && kEvItemOpenSize == kEvItemOpenCodePage + 2);
static_assert(kEvItemOpenObjectId == kEvOpenObjectId + kEvItemOpenShift);
static_assert(kEvDataBytes == kEvDataLength + 2 && kEvDataMaxBytes == 522);
static_assert(QVPFieldFits(kEvDataMadeUpText, 1 + kEvDataMadeUpTextMax) && kEvDataSize >= kEvDataMadeUpText + 1);
static_assert(kRqUpdateValue == kRqUpdateKind + 2 && QVPFieldFits(kRqUpdateValue, kRqUpdateTextRoom));
static_assert(kRqInsertBytes == kRqInsertLength + 2);
static_assert(kRqCreateSize == kRqCreateE + 2 && kRqCreateName + 1 + kRqCreateNameMax <= kRqCreateA);
static_assert(kRqRetrieveSize == kRqRetrieveToC + 2 + 4);
static_assert(kRqThreeWordsSize == kRqWordC + 2 && kRqOpenSize == kRqOpenThird + 2);
static_assert(kRqCloseSize == kRqCloseFlag + 2 && kEvCloseSize == kEvCloseObjectId + 2);
static_assert(QVPFieldFits(0, kRqNamedCopy) && QVPFieldFits(0, kRqItemOpenCopy));
static_assert(kStreamLongHeader == kStreamLongLength + 4 && kStreamShortHeader == kStreamShortLength + 2);
static_assert(kLoginRequestSize == kLoginReqConnectMode + 2 && kLoginRecordSize == kLoginRecText + 1 + kLoginRecTextMax);
