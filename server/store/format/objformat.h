// The records of the post office's object files, as they lie on disk (little-endian).
//
// Each record keeps its bytes whole: fields the store names are read and written at their
// offsets, every other byte is carried unchanged from the file to the file. A record is
// filled from bytes that must be at least its size (FromBytes answers false otherwise),
// never cast from a buffer.
//
//   container file "ENInfo":  DirHeader (966) | forms area (preIndexBytes) |
//                             permission list (16 x indexCount) | item records from itemStart,
//                             stride 184 + itemExtra
//   document file:            DocHeader (668) | the 13 parts in kDocPartOrder
//   QVF attachment file:      FileHeader (1024) | data fork | resource fork
//
// The document header's sender (offset 68) is a NameID cut to its first 34 bytes (a name of
// at most 33 characters), because byte 102 is the header's own fieldMode.
// The document header's subject is a 42-byte field: a length byte and at most 41
// characters. Requests may carry subjects of up to 81 characters; they are cut to 41 when
// stored, and the bytes after the field (168-209) are kept as they were.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/klbytes.h"
#include "server/store/format/itemflags.h"
#include "server/store/format/objectid.h"

// Writes the `n` low-order bytes of `v` at `at` of a block of `size` bytes, lowest first; a
// field outside the block (a programming error) writes nothing. One routine for every record
// size, so that no record's writes are ever folded into another size's.
inline void PutLittleEndian(uint8_t* bytes, size_t size, size_t at, uint32_t v, size_t n) {
  if (at > size || n > size - at) return;
  for (size_t i = 0; i < n; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A fixed-size little-endian record held as its bytes.
template <size_t N>
class LeRecord {
 public:
  static constexpr size_t kSize = N;

  LeRecord() { std::memset(b_, 0, N); }
  // Copies the first N bytes; false (record left as it was) when fewer are given.
  bool FromBytes(const uint8_t* data, size_t size) {
    if (data == nullptr || size < N) return false;
    std::memcpy(b_, data, N);
    return true;
  }
  const uint8_t* bytes() const { return b_; }
  uint8_t* bytes() { return b_; }

  uint8_t U8(size_t at) const { return Reader().U8At(at); }
  uint16_t U16(size_t at) const { return Reader().U16At(at); }
  uint32_t U32(size_t at) const { return Reader().U32At(at); }
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  void SetU8(size_t at, uint8_t v) { Put(at, v, 1); }
  void SetU16(size_t at, uint16_t v) { Put(at, v, 2); }
  void SetU32(size_t at, uint32_t v) { Put(at, v, 4); }
  void SetI16(size_t at, int16_t v) { SetU16(at, static_cast<uint16_t>(v)); }
  void SetI32(size_t at, int32_t v) { SetU32(at, static_cast<uint32_t>(v)); }

  // A length-prefixed text in a field of `field` bytes: at most field - 1 characters are
  // stored; the rest of the field is zeroed. Reading gives at most field - 1 characters even
  // when the stored length byte says more.
  void SetPStr(size_t at, size_t field, const unsigned char* pstr) {
    size_t n = pstr == nullptr ? 0 : pstr[0];
    if (n > field - 1) n = field - 1;
    std::memset(b_ + at, 0, field);
    b_[at] = static_cast<uint8_t>(n);
    if (n != 0) std::memcpy(b_ + at + 1, pstr + 1, n);
  }
  void GetPStr(size_t at, size_t field, unsigned char* out) const {
    size_t n = b_[at];
    if (n > field - 1) n = field - 1;
    out[0] = static_cast<unsigned char>(n);
    if (n != 0) std::memcpy(out + 1, b_ + at + 1, n);
  }
  void SetSpec(size_t at, const ObjSpec& s) {
    SetI16(at, s.volume);
    SetI32(at + 2, s.dirId);
    SetPStr(at + 6, 32, s.name);
  }
  ObjSpec Spec(size_t at) const {
    ObjSpec s{};
    s.volume = I16(at);
    s.dirId = I32(at + 2);
    GetPStr(at + 6, 32, s.name);
    return s;
  }

 private:
  KLByteReader Reader() const { return KLByteReader(b_, N, KLByteOrder::kLittle); }
  void Put(size_t at, uint32_t v, size_t n) { PutLittleEndian(b_, N, at, v, n); }

  uint8_t b_[N];
};

inline constexpr uint32_t kObjMagic = 0x40B9A9FC;       // container and document files
inline constexpr uint32_t kDocumentMagic = 0xF0E903AC;  // originSite of Document objects
inline constexpr uint32_t kQVFMagic = 0x5E7D3C9A;

// ---- Container file ----

inline constexpr size_t kDirHeaderSize = 966;
inline constexpr size_t kPermEntrySize = 16;
inline constexpr size_t kItemFixedSize = 184;
inline constexpr size_t kItemRecMax = 512;
inline constexpr uint32_t kItemExtraLarge = 328;  // item records of 512 bytes
inline constexpr uint32_t kMaxItems = 32000;      // subCount + itemCount stays below
inline constexpr uint32_t kFlagSlots = 1792;      // 56 words of 32 bits

// The conference flags merged into privileges: messages need approval (0x80), attachments
// need approval (0x40), the list view comes from the server (0x02). A permission list's
// settings show and set them.
inline constexpr uint16_t kConfPrivilegeFlags = 0x00C2;

class DirHeader : public LeRecord<kDirHeaderSize> {
 public:
  enum : size_t {
    kRefCount = 0, kItemStart = 2, kMagic = 6, kType = 10, kSubCount = 12, kItemCount = 14,
    kSubHidden = 16, kItemHidden = 18, kIndexCount = 20, kSlotMap = 22, kFieldMode = 285,
    kItemExpiry = 534, kPriv538 = 538, kDirectoryCid = 542, kConfFlags = 548, kWindowRect = 550, kDirFlags = 558,
    kPriv560 = 560, kAccessFlags = 562, kItemLimit = 564, kPreIndexNew = 566, kPreIndexBytes = 570,
    kPGList = 574, kAreaFlags = 676, kItemExtra = 678,
  };
  static constexpr size_t kPGListSize = kAreaFlags - kPGList;  // 102

  int16_t refCount() const { return I16(kRefCount); }
  uint32_t itemStart() const { return U32(kItemStart); }
  uint32_t magic() const { return U32(kMagic); }
  uint16_t type() const { return U16(kType); }
  uint16_t subCount() const { return U16(kSubCount); }
  uint16_t itemCount() const { return U16(kItemCount); }
  uint16_t indexCount() const { return U16(kIndexCount); }
  uint32_t preIndexBytes() const { return U32(kPreIndexBytes); }
  uint32_t itemExtra() const { return U32(kItemExtra); }
  uint32_t stride() const { return static_cast<uint32_t>(kItemFixedSize) + itemExtra(); }
  uint32_t records() const { return static_cast<uint32_t>(subCount()) + itemCount(); }
  bool SlotUsed(uint32_t slot) const {
    return slot < kFlagSlots && (U32(kSlotMap + 4 * (slot / 32)) >> (slot % 32) & 1u) != 0;
  }
  void SetSlot(uint32_t slot, bool used) {
    if (slot >= kFlagSlots) return;
    const size_t at = kSlotMap + 4 * (slot / 32);
    const uint32_t bit = 1u << (slot % 32);
    SetU32(at, used ? (U32(at) | bit) : (U32(at) & ~bit));
  }

  // A new container's header: reference count 1, items from 966, the magic, dirFlags 0x0A00,
  // access bits 3-5 = 6, and the item extra for its children.
  static DirHeader New(uint16_t type, uint32_t itemExtra);
};

// Checks a container file's header against the file's length: the magic, item extra at most
// 328, items starting after the header, forms area and permission list, and every record
// inside the file. 0 when sound, else 1007 (kSrvErrObjectDamaged).
KLErr CheckDirHeader(const DirHeader& h, uint64_t fileLength);

class ItemRec : public LeRecord<kItemRecMax> {
 public:
  enum : size_t {
    kType = 0, kCreated = 2, kModified = 6, kExpiry = 10, kFlags = 14, kIconPos = 16, kIconId = 20,
    kSizeK = 22, kName = 24, kSubject = 56, kLocation = 98, kUid = 136, kFlagSlot = 140,
    kThreadUid = 142, kOwnerId = 146, kThreadSite = 150, kFlags2 = 154, kDocState = 158,
    kOriginSite = 160, kOriginUid = 164, kVar1Length = 168, kVar2Length = 172,
  };
  static constexpr size_t kNameField = 32;
  static constexpr size_t kSubjectField = 42;

  uint16_t type() const { return U16(kType); }
  uint16_t flags() const { return U16(kFlags); }
  uint32_t uid() const { return U32(kUid); }
  int16_t flagSlot() const { return I16(kFlagSlot); }
  ObjSpec location() const { return Spec(kLocation); }
};

// ---- Document file ----

inline constexpr size_t kDocHeaderSize = 668;
inline constexpr size_t kNameIDSize = 58;
inline constexpr size_t kExtndNameSize = 228;
inline constexpr size_t kAttachRecSize = 474;
inline constexpr size_t kHistorySize = 74;
inline constexpr size_t kDocSubjectField = 42;  // length byte + at most 41 characters
inline constexpr size_t kDocSenderSize = 34;    // the sender's NameID up to fieldMode

class DocHeader : public LeRecord<kDocHeaderSize> {
 public:
  enum : size_t {
    kRefCount = 0, kMagic = 2, kSendTime = 6, kAuthor = 10, kSender = 68, kFieldMode = 102,
    kSubject = 126, kUid = 210, kToCount = 214, kNames5Count = 216, kNames14Count = 218,
    kBodyLength = 220, kAttachCount = 224, kHistoryCount = 226, kFormId = 228, kFormLength = 230,
    kWindowRect = 234, kViewWord = 242, kOriginSite = 244, kThreadUid = 248, kThreadSite = 252,
    kAttachSizeK = 256, kExtCount = 258, kPart32Length = 260, kDocState = 262, kNames34Count = 264,
    kVoiceCount = 266, kPart35Length = 268, kCodePage = 272, kDisplayName = 274, kPart36Length = 306,
    kDataFlags = 310, kNewIconId = 312, kPart42Length = 314, kPartialCount = 318,
  };

  int16_t refCount() const { return I16(kRefCount); }
  uint32_t magic() const { return U32(kMagic); }
  // Stores a subject cut to 41 characters.
  void SetSubject(const unsigned char* pstr) { SetPStr(kSubject, kDocSubjectField, pstr); }
};

// The 13 parts of a document in file order, by data type.
inline constexpr int kDocPartOrder[13] = {4, 5, 34, 14, 28, 32, 42, 6, 7, 20, 35, 36, 21};

// The stored size of one part (0 for a type that is not a document part).
uint64_t DocPartSize(const DocHeader& h, int dataType);
// The offset of a part: the sizes of the parts before it, plus 668 with the header; -1 and
// the log line "Bad data type" for a type that is not one of the 13.
int64_t DataTypeOffset(const DocHeader& h, int dataType, bool withHeader);
// The stored length of parts 6, 20, 32, 35, 36 and 42; 0 for any other type.
uint32_t DataTypeLength(const DocHeader& h, int dataType);
// All 13 parts together.
uint64_t DocDataLength(const DocHeader& h);

class NameID : public LeRecord<kNameIDSize> {
 public:
  enum : size_t { kName = 0, kId = 40, kVolume = 44, kDirId = 46, kKind = 50, kFlags = 51, kExtIndex = 52 };
  static constexpr size_t kNameField = 40;
};

class History : public LeRecord<kHistorySize> {
 public:
  enum : size_t { kAction = 0, kDetail = 1, kTime = 2, kUserName = 6, kUserId = 30 };
  static constexpr size_t kUserNameField = 24;
};

class AttachRec : public LeRecord<kAttachRecSize> {
 public:
  enum : size_t { kAttachFlags = 184, kFileType = 186, kCreator = 190 };
};

// ---- File and QVF objects ----

inline constexpr size_t kFileHeaderSize = 1024;

class FileHeader : public LeRecord<kFileHeaderSize> {
 public:
  // A file that travels as mail (one from a gateway peer) names its sender and its recipient
  // in the header, each a NameID: the sender at kSender, the recipient at kRecipient. Both
  // are zero in an uploaded file.
  enum : size_t { kVersion = 0, kMagic = 2, kKind = 6, kDescription = 8, kDataLength = 132, kRsrcLength = 136,
                  kForkState = 148, kSender = 150, kRecipient = 208 };
  static constexpr size_t kDescriptionField = kDataLength - kDescription;  // 124
};

// The QVF header's description (up to 81 characters at 8) and its file information block
// (at 90, 58 bytes).
inline constexpr size_t kQVFDescriptionField = 82;
inline constexpr size_t kQVFInfoAt = 90;
enum : size_t {
  kQVFInfoType = 0, kQVFInfoCreator = 4, kQVFInfoFinderFlags = 8, kQVFInfoName = 10, kQVFInfoDataLength = 42,
  kQVFInfoRsrcLength = 46, kQVFInfoCreated = 50, kQVFInfoModified = 54, kQVFInfoSize = 58,
};
static_assert(kQVFInfoAt == FileHeader::kDescription + kQVFDescriptionField);
static_assert(kQVFInfoAt + kQVFInfoDataLength == FileHeader::kDataLength);
static_assert(kQVFInfoAt + kQVFInfoRsrcLength == FileHeader::kRsrcLength);
static_assert(kQVFInfoAt + kQVFInfoSize == FileHeader::kForkState);

// ---- Typed field values on the wire ----

// Converts one typed field record (a 16-bit kind, then its value) between the wire's
// big-endian order and the host's little-endian order, in place. Kinds 6 and 7 hold one
// 16-bit word, 14, 113 and 114 one 32-bit word, 117 seven 16-bit words, 124 two 32-bit
// words; other kinds' bytes stay. False, with nothing changed, when the record is shorter
// than its kind's value.
bool SwapFieldToHost(uint8_t* record, size_t size);
bool SwapFieldToWire(uint8_t* record, size_t size);

static_assert(DirHeader::kSize == 966 && DirHeader::kItemExtra + 4 <= DirHeader::kSize);
static_assert(DocHeader::kSize == 668 && DocHeader::kPartialCount + 2 <= DocHeader::kSize);
static_assert(DocHeader::kSubject + kDocSubjectField <= DocHeader::kUid);
static_assert(DocHeader::kSender + kDocSenderSize == DocHeader::kFieldMode);
static_assert(ItemRec::kVar2Length + 4 <= kItemFixedSize);
static_assert(NameID::kSize == 58 && History::kSize == 74 && AttachRec::kSize == 474);
static_assert(FileHeader::kForkState + 2 == FileHeader::kSender);
static_assert(FileHeader::kSender + kNameIDSize == FileHeader::kRecipient &&
              FileHeader::kRecipient + kNameIDSize <= FileHeader::kSize);
