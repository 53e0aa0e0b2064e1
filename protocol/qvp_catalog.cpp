// The message catalogue: conversion tables, wire lengths and packed texts.
//
// Composing reads the selectors (field ids, sub-types, operations) in host order: the
// extra fields that hold them are converted after the main table when writing and before
// it when reading. Decoding works on a private copy of the bytes received, zero past
// their end, so no rule can read what the peer did not send.
#include "protocol/qvp_catalog.h"

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"

namespace {

constexpr bool kHostIsLittle = std::endian::native == std::endian::little;
// Where a name match's text (data type 10) stands in the whole object-data record.
constexpr int32_t kNameMatchText = kQVPObjDataPayload + QVPNameMatchData::kName;

struct MessageSizes {
  uint16_t request;
  uint16_t event;
};

constexpr MessageSizes kSizes[kQVPLastCode + 1] = {
    {0, 0},     {0, 0},     {0, 0},     {0, 0},     {40, 70},   {0, 14},    {0, 2},     {6, 36},
    {0, 250},   {412, 6},   {244, 6},   {14, 6},    {4, 4},     {50, 8},    {14, 6},    {24, 6},
    {24, 6},    {24, 6},    {2, 2},     {4, 235},   {233, 2},   {64, 10},   {12, 66},   {0, 2},
    {6, 6},     {6, 6},     {10, 6},    {64, 10},   {0, 2},     {20, 2},    {0, 34},    {0, 2},
    {0, 2},     {26, 2},    {8, 2},     {124, 2},   {124, 2},   {124, 2},   {0, 6},     {101, 101},
    {0, 2},     {48, 22},   {132, 66},  {132, 10},  {0, 2},     {0, 2},     {0, 2},     {0, 2},
    {0, 2},     {0, 2},     {225, 31},  {20, 22},   {50, 2},    {26, 2},    {0, 100},   {6, 2},
    {38, 2},    {6, 2},     {236, 2},   {0, 34},    {0, 36},    {28, 2},    {0, 36},    {0, 44},
    {36, 2},    {36, 4},    {20, 2},    {0, 100},   {236, 44},
};

typedef std::array<uint8_t, kQVPRecordSize> Block;

// In-place conversion between host order and big-endian. Every offset in the tables
// lies inside the record; the checks keep a wrong table entry from ever leaving it.
void S16(uint8_t* r, int32_t off) {
  if (off < 0 || off + 2 > kQVPRecordSize) return;
  if constexpr (kHostIsLittle) std::swap(r[off], r[off + 1]);
}

void S32(uint8_t* r, int32_t off) {
  if (off < 0 || off + 4 > kQVPRecordSize) return;
  if constexpr (kHostIsLittle) {
    std::swap(r[off], r[off + 3]);
    std::swap(r[off + 1], r[off + 2]);
  }
}

// A text at a fixed place: only the hook of the direction applies.
void Text(uint8_t* r, int32_t off, QVPSwapDirection direction) {
  if (off < 0 || off >= kQVPRecordSize) return;
  // A text may not reach past the record: one so placed would be cut by the hook's
  // caller anyway, and the hooks are given whole texts only.
  if (off + 1 + r[off] > kQVPRecordSize) return;
  if (direction == kQVPWriting)
    HostToWirePStr(r + off);
  else
    WireToHostPStr(r + off);
}

// Applies the conversions a record description lists.
void Apply(uint8_t* r, const QVPConvField* fields, size_t count, int32_t shift, QVPSwapDirection d) {
  for (size_t i = 0; i < count; ++i) {
    const int32_t at = fields[i].at + shift;
    switch (fields[i].conv) {
      case QVPConv::k16: S16(r, at); break;
      case QVPConv::k32: S32(r, at); break;
      case QVPConv::kText: Text(r, at, d); break;
      case QVPConv::kFileInfo: Apply(r, QVPFileInfo::kConv, std::size(QVPFileInfo::kConv), at, d); break;
      case QVPConv::kObjInfo: Apply(r, QVPObjectInfo::kConv, std::size(QVPObjectInfo::kConv), at, d); break;
    }
  }
}

void Apply(uint8_t* r, const QVPConversions& c, QVPSwapDirection d) {
  for (int32_t i = 0; i < c.count; ++i) Apply(r, c.parts[i].list.data(), c.parts[i].list.size(), c.parts[i].shift, d);
}

bool IsOneOf(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t s : set)
    if (v == s) return true;
  return false;
}

void LogTooLarge(QVPEventCode code, int32_t length) {
  KLConsolePrintf("QVP: PACKET TOO LARGE [%d,%d]\n", code, length);
}

// Packs the texts at `from` (read from `source`) one after another into `wire` from `at`,
// each passing the writing hook. Returns the position after the last text; when that
// would pass the end of the record nothing is written and the position is still
// returned, so the caller's length shows the overflow.
int32_t PackTexts(uint8_t* wire, const Block& source, std::initializer_list<int32_t> from, int32_t at) {
  int32_t end = at;
  for (int32_t off : from) end += 1 + source[off];
  if (end > kQVPRecordSize) return end;
  int32_t pos = at;
  for (int32_t off : from) {
    const int32_t n = 1 + source[off];
    std::memcpy(wire + pos, source.data() + off, n);
    HostToWirePStr(wire + pos);
    pos += n;
  }
  return end;
}

// Reads packed texts from `received` (its first `length` bytes are real) starting at `at`
// and places them at `to` in `record`, from the first of them to the end cleared first.
// Each text is cut to the room of its field (up to the next field; the last may take
// 255 characters) and to the bytes received. The last text skips the hook when
// `last_raw` is set. Returns false when a text ran past the data received.
bool UnpackTexts(uint8_t* record, const Block& received, int32_t length, int32_t at,
                 std::initializer_list<int32_t> to, bool last_raw = false) {
  bool whole = true;
  std::memset(record + *to.begin(), 0, kQVPRecordSize - *to.begin());
  int32_t pos = at;
  const int32_t* places = to.begin();
  const size_t count = to.size();
  for (size_t i = 0; i < count; ++i) {
    const int32_t place = places[i];
    const int32_t room = i + 1 < count ? places[i + 1] - place - 1 : 255;
    int32_t n = 0;
    if (pos < length) {
      n = received[pos];
      if (pos + 1 + n > length) {
        n = length - pos - 1;
        whole = false;
      }
    } else {
      whole = false;
    }
    const int32_t kept = n < room ? n : room;
    record[place] = static_cast<uint8_t>(kept);
    if (kept > 0) std::memcpy(record + place + 1, received.data() + pos + 1, kept);
    if (!(last_raw && i + 1 == count)) WireToHostPStr(record + place);
    pos += 1 + n;
  }
  return whole;
}

// The wire length of a request; selectors and lengths are still in host order.
int32_t RequestLength(QVPEventCode code, uint8_t* w) {
  switch (code) {
    case 4:
      QVPPutHost16(w, QVPLoginRequest::kProtocol, kQVPProtocolVersion);
      return QVPLoginRequest::kSize;
    case 9: {
      const uint16_t field = QVPGetHost16(w, 2);
      if (field == 1) {
        Block source;
        std::memcpy(source.data(), w, kQVPRecordSize);
        return PackTexts(w, source, {QVPUpdateRequest::kItemName, QVPUpdateRequest::kItemSubject},
                         QVPUpdateRequest::kItemName);
      }
      if (field == 3) return 46;
      if (IsOneOf(field, {6, 12, 20, 32, 36, 41, 42, 44})) return QVPGetHost16(w, 10) + 12;
      if (field == 8 || field == 9) return w[6] + 7;
      if (IsOneOf(field, {15, 16, 48})) return 8;
      if (field == 17) return 16;
      if (field == 29) return 10;
      if (field >= 1000) return QVPGetHost16(w, 8) + 10;
      return QVPRequestSize(code);
    }
    case 10: {
      const uint16_t field = QVPGetHost16(w, 2);
      if (IsOneOf(field, {6, 32, 35, 36, 42})) return QVPGetHost16(w, 10) + 12;
      // A form field's chunk: the top bit of its length word marks the last one.
      if (field >= 1000) return (QVPGetHost16(w, 10) & 0x7FFF) + 12;
      if (field == 12 || field == 13) return (QVPGetHost16(w, 6) & 0x7FFF) + 8;
      return QVPRequestSize(code);
    }
    case 20:
      return 32;
    case 30:
    case 59:
      return w[QVPNameCheckRequest::kText] + QVPNameCheckRequest::kText + 1;
    case 50:
      QVPPutHost16(w, QVPSelfRegisterRequest::kProtocol, kQVPProtocolVersion);
      return QVPSelfRegisterRequest::kSize;
    case 58:
      return w[QVPChatControlRequest::kText] + QVPChatControlRequest::kText + 1;
    case 63:
      return w[QVPOpenRequest::kPath] + QVPOpenRequest::kPath + 1;
    case 68:
      return QVPGetHost16(w, QVPOpenPathRequest::kLength) + 4;
    default:
      return QVPRequestSize(code);
  }
}

int32_t ObjectDataLength(uint8_t* w, uint32_t peer_revision) {
  const uint16_t sub = QVPGetHost16(w, 2);
  if (IsChunkedObjectData(sub)) {
    const uint16_t word = QVPGetHost16(w, 8);
    if (peer_revision < kQVPOldLengthWriteBelow) {
      // Flag byte then length byte once the word is converted to big-endian.
      QVPPutHost16(w, 8, static_cast<uint16_t>(((word & 0x8000) ? 0x0100 : 0) | (word & 0xFF)));
    }
    return (word & 0x7FFF) + 10;
  }
  Block source;
  switch (sub) {
    case kDataList:
      std::memcpy(source.data(), w, kQVPRecordSize);
      return PackTexts(w, source, {QVPItemData::kName, QVPItemData::kSubject}, QVPItemData::kName);
    case 7:
      return 132;
    case 9:
      return w[8] + 9;
    case kDataNameMatch:
      std::memcpy(source.data(), w, kQVPRecordSize);
      return PackTexts(w, source, {kNameMatchText}, kNameMatchText) + 1;
    case 11:
      std::memcpy(source.data(), w, kQVPRecordSize);
      return PackTexts(w, source, {14, 43, 64, 86}, 14);
    case 19: case 29: case 30:
      return 38;
    case 21:
      return w[14] + 15;
    case 22:
      return w[12] + 13;
    case 23:
      return w[8] + 9;
    case 24:
      return 8;
    case kDataInviteInfo:
      return QVPInviteInfoData::kSize;
    case 26:
      std::memcpy(source.data(), w, kQVPRecordSize);
      return PackTexts(w, source, {18, 42, 58, 90}, 18);
    case 27:
      return 94;
    case 43:
      return 152;
    default:
      return QVPEventSize(kQVPObjectData);
  }
}

int32_t EventLength(QVPEventCode code, uint8_t* w, uint32_t peer_revision) {
  switch (code) {
    case 4:
      return w[QVPLoginRecord::kText] + QVPLoginRecord::kText + 1;
    case 8:
      return ObjectDataLength(w, peer_revision);
    case 19:
      return w[34] + 35;
    case 30:
    case 59:
      return w[QVPNameCheckReply::kName] + QVPNameCheckReply::kName + 1;
    default:
      return QVPEventSize(code);
  }
}

// Copies the first `length` bytes received (cut to 0..532) into a zeroed block.
int32_t TakeReceived(Block* out, const uint8_t* wire, int32_t length) {
  if (length < 0) length = 0;
  if (length > kQVPRecordSize) length = kQVPRecordSize;
  out->fill(0);
  if (length > 0) std::memcpy(out->data(), wire, length);
  return length;
}

KLErr ShortPacket(QVPEventCode code, int32_t length) {
  KLConsolePrintf("QVP: SHORT PACKET [%d,%d]\n", code, length);
  return 1004;
}

}  // namespace

uint16_t QVPRequestSize(QVPEventCode code) {
  return code >= 0 && code <= kQVPLastCode ? kSizes[code].request : 0;
}

uint16_t QVPEventSize(QVPEventCode code) {
  return code >= 0 && code <= kQVPLastCode ? kSizes[code].event : 0;
}

uint16_t QVPGetHost16(const uint8_t* record, int32_t offset) {
  uint16_t v;
  std::memcpy(&v, record + offset, 2);
  return v;
}

uint32_t QVPGetHost32(const uint8_t* record, int32_t offset) {
  uint32_t v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

void QVPPutHost16(uint8_t* record, int32_t offset, uint16_t value) { std::memcpy(record + offset, &value, 2); }

void QVPPutHost32(uint8_t* record, int32_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }

void HostToWirePStr(unsigned char*) {}

void WireToHostPStr(unsigned char*) {}

bool IsChunkedObjectData(uint16_t sub_type) {
  return sub_type >= 1000 || IsOneOf(sub_type, {6, 12, 13, 20, 32, 35, 36, 41, 42, 44, 47});
}

int32_t GetFixedSize(int32_t kind) {
  if (kind == 8) return 8;
  KLConsolePrintf("GetFixedSize error\n");
  return 0;
}

void SwapMessageFields(uint8_t* r, QVPEventCode code, QVPSwapDirection d) {
  Apply(r, QVPEventConversions(code, r), d);
}

void SwapRequestFields(uint8_t* r, QVPEventCode code, QVPSwapDirection d) {
  Apply(r, QVPRequestConversions(code, r), d);
}

void SwapRequestExtras(uint8_t* r, QVPEventCode code, QVPSwapDirection d) {
  // A selector (a field id, an operation) picks the rest: read first when reading,
  // converted last when writing.
  const int32_t selector = QVPRequestExtraSelector(code);
  if (selector >= 0 && d == kQVPReading) S16(r, selector);
  Apply(r, QVPRequestExtraConversions(code, r), d);
  if (selector >= 0 && d == kQVPWriting) S16(r, selector);
}

void FixObjectDataHeader(uint8_t* r, QVPEventCode code, QVPSwapDirection d, uint32_t peer_revision) {
  if (code != kQVPObjectData) return;
  if (d == kQVPReading) S16(r, 2);
  if (IsChunkedObjectData(QVPGetHost16(r, 2))) {
    if (peer_revision > kQVPOldLengthRevision) {
      S16(r, 8);
    } else if (d == kQVPReading) {
      const uint16_t word = static_cast<uint16_t>((r[8] ? 0x8000 : 0) | r[9]);
      QVPPutHost16(r, 8, word);
    }
  }
  if (d == kQVPWriting) S16(r, 2);
}

void ComposeRequest(QVPEventCode code, uint8_t* record, uint8_t* wire, int32_t* length) {
  SwapRequestFields(record, code, kQVPWriting);
  if (wire != record) std::memmove(wire, record, kQVPRecordSize);
  int32_t n = RequestLength(code, wire);
  if (n > kQVPRecordSize) {
    LogTooLarge(code, n);
    n = 0;
  }
  SwapRequestExtras(wire, code, kQVPWriting);
  *length = n;
}

KLErr DecomposeObjectMessage(QVPEventCode code, const uint8_t* wire, uint8_t* record, int32_t length) {
  Block received;
  const int32_t n = TakeReceived(&received, wire, length);
  if (code == kQVPLinkParams && length == 22) {
    std::memcpy(record, received.data(), kQVPRecordSize);
    return 0;
  }
  Block host = received;
  SwapRequestExtras(host.data(), code, kQVPReading);
  SwapRequestFields(host.data(), code, kQVPReading);
  bool whole = true;
  if (code == kQVPUpdateField && QVPGetHost16(host.data(), 2) == 1)
    whole = UnpackTexts(host.data(), received, n, QVPUpdateRequest::kItemName,
                        {QVPUpdateRequest::kItemName, QVPUpdateRequest::kItemSubject});
  std::memcpy(record, host.data(), kQVPRecordSize);
  return whole ? KLErr(0) : ShortPacket(code, n);
}

void ComposeEvent(QVPEventCode code, uint8_t* record, uint8_t* wire, int32_t length, int32_t* length_out,
                  uint32_t peer_revision) {
  SwapMessageFields(record, code, kQVPWriting);
  if (wire != record) std::memmove(wire, record, kQVPRecordSize);
  int32_t n = length >= 0 ? length : EventLength(code, wire, peer_revision);
  if (n > kQVPRecordSize) {
    LogTooLarge(code, n);
    n = 0;
  }
  FixObjectDataHeader(wire, code, kQVPWriting, kQVPComposeRevision);
  *length_out = n;
}

KLErr DecomposeEvent(QVPEventCode code, const uint8_t* wire, int32_t length, uint8_t* record,
                     uint32_t peer_revision) {
  Block received;
  const int32_t n = TakeReceived(&received, wire, length);
  Block host = received;
  FixObjectDataHeader(host.data(), code, kQVPReading, peer_revision);
  bool whole = true;
  if (code == kQVPObjectData) {
    switch (QVPGetHost16(host.data(), 2)) {
      case kDataList:
        whole = UnpackTexts(host.data(), received, n, QVPItemData::kName, {QVPItemData::kName, QVPItemData::kSubject});
        break;
      case kDataNameMatch:
        whole = UnpackTexts(host.data(), received, n, kNameMatchText, {kNameMatchText});
        break;
      case 11:
        whole = UnpackTexts(host.data(), received, n, 14, {14, 43, 64, 86});
        break;
      case 26:
        whole = UnpackTexts(host.data(), received, n, 18, {18, 42, 58, 90}, true);
        break;
      default:
        break;
    }
  }
  SwapMessageFields(host.data(), code, kQVPReading);
  std::memcpy(record, host.data(), kQVPRecordSize);
  return whole ? KLErr(0) : ShortPacket(code, n);
}
