// The record stream of a request object: object data of sub-types 20 and 44 carries a
// byte stream of field records across as many chunks as it needs; each record has a
// short header (field id, length) or a long one (0, field id, 32-bit index, 32-bit
// length), big-endian. Field 50 is not delivered: its value becomes the index of the
// following short records. Every length from the wire is checked against what arrived
// and against kRecordStreamMaxRecord before anything is copied or allocated.
#include <algorithm>
#include <cstring>
#include <new>

#include "protocol/qvp_errors.h"
#include "protocol/session/qvp_sendreply.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"

void CQVSendReply::InitDataBuffer() {
  chunk_ = nullptr;
  chunkLeft_ = 0;
  chunkLast_ = 0;
  std::memset(header_, 0, sizeof header_);
  currentIndex_ = 0;
  collected_ = 0;
  headerSize_ = 0;
  recField_ = recIndex_ = 0;
  recLength_ = 0;
  streamError_ = 0;
  buffer_.assign(kRecordStreamInitialBuffer, 0);
}

KLErr CQVSendReply::GrowDataBuffer(uint32_t size) {
  if (size <= buffer_.size()) return kNoErr;
  if (size > kRecordStreamMaxRecord) return kSrvErrResourceLimit;
  try {
    buffer_.resize(size);
  } catch (const std::bad_alloc&) {
    return kQVPErrClientOutOfMemory;
  }
  return kNoErr;
}

void CQVSendReply::FailStream(int32_t code) {
  if (streamError_ != 0) return;
  streamError_ = code;
  lastStreamError_ = code;
  OnStreamError(code);
}

void CQVSendReply::OnStreamError(int32_t code) {
  static const unsigned char kText[] = "\x13" "Object data damaged";
  ReportError(0, code, kText);
}

void CQVSendReply::StartStreamChunk(const uint8_t* data, int32_t length, int32_t last, int32_t index) {
  chunk_ = data;
  chunkLeft_ = std::max(length, 0);
  chunkLast_ = last;
  currentIndex_ = index;
}

bool CQVSendReply::CopyRec(int32_t* last) {
  *last = 0;
  while (streamError_ == 0) {
    if (chunkLeft_ == 0) return false;
    // The header: 4 bytes, or 12 when the first word is 0.
    if (headerSize_ == 0) {
      uint32_t want = collected_ < 4 ? 4 : kStreamLongHeader;
      if (collected_ >= 2 && header_[0] == 0 && header_[1] == 0) want = kStreamLongHeader;
      const uint32_t take = std::min<uint32_t>(want - collected_, static_cast<uint32_t>(chunkLeft_));
      std::memcpy(header_ + collected_, chunk_, take);
      chunk_ += take;
      chunkLeft_ -= static_cast<int32_t>(take);
      collected_ += take;
      if (collected_ < 4) return false;
      KLByteReader h(header_, collected_, KLByteOrder::kBig);
      if (h.U16At(0) != 0) {
        recField_ = h.U16At(kStreamShortField);
        recLength_ = h.U16At(kStreamShortLength);
        recIndex_ = currentIndex_;
        headerSize_ = kStreamShortHeader;
      } else {
        if (collected_ < kStreamLongHeader) continue;
        recField_ = h.U16At(kStreamLongField);
        recIndex_ = static_cast<int32_t>(h.U32At(kStreamLongIndex));
        recLength_ = h.U32At(kStreamLongLength);
        headerSize_ = kStreamLongHeader;
      }
      const KLErr grown = GrowDataBuffer(recLength_);
      if (grown.code() != 0) {
        KLConsolePrintf("CopyRec KLSetHandleSize rc = %d\n", grown.code());
        FailStream(grown.code());
        return false;
      }
    }
    // The data.
    const uint32_t have = collected_ - headerSize_;
    const uint32_t take = std::min<uint32_t>(recLength_ - have, static_cast<uint32_t>(chunkLeft_));
    if (take != 0) std::memcpy(buffer_.data() + have, chunk_, take);
    chunk_ += take;
    chunkLeft_ -= static_cast<int32_t>(take);
    collected_ += take;
    if (collected_ - headerSize_ < recLength_) return false;
    // A whole record.
    collected_ = 0;
    headerSize_ = 0;
    if (recField_ == kStreamIndexField) {
      KLByteReader v(buffer_.data(), recLength_, KLByteOrder::kBig);
      if (recLength_ == 2)
        currentIndex_ = v.I16();
      else if (recLength_ == 4)
        currentIndex_ = v.I32();
      continue;
    }
    *last = chunkLast_ && chunkLeft_ == 0;
    return true;
  }
  return false;
}

void CQVSendReply::OnObjectData(uint8_t* record) {
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  const uint16_t lengthWord = QVPRec16(record, QVPObjectData::kLength);
  const int32_t index = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kIndex));
  const int32_t length = lengthWord & QVPObjectData::kLengthMask;
  if (sub == kDataForm || sub == kDataListStream) {
    if (length > QVPObjectData::kMaxBytes) {
      // More than a record can carry: the chunk is damaged, and so is the stream.
      KLConsolePrintf("CopyRec chunk length %ld beyond the record\n", static_cast<int32_t>(length));
      FailStream(kSrvErrNullPacket);
      return;
    }
    StartStreamChunk(record + QVPObjectData::kBytes, length, (lengthWord & QVPObjectData::kLastChunk) != 0, index);
    int32_t last = 0;
    while (CopyRec(&last)) {
      // DecodeField may call out to a subclass; the buffer stays ours while it runs.
      (void)DecodeField(buffer_.data(), recField_, recIndex_, static_cast<int32_t>(recLength_), last,
                        sub == kDataListStream);
    }
  } else if (sub == kDataEOF) {
    if (collected_ != 0) {
      KLConsolePrintf("CopyRec At EOF still has %ld bytes left\n", static_cast<int32_t>(collected_));
      KLConsolePrintf("  RecID %ld RecLen %ld\n", static_cast<int32_t>(recField_), static_cast<int32_t>(recLength_));
      FailStream(kSrvErrNullPacket);
    }
    // The next stream starts clean, whatever this one left behind.
    collected_ = 0;
    headerSize_ = 0;
    chunkLeft_ = 0;
    streamError_ = 0;
  } else if (sub >= kDataFirstField) {
    const int32_t n = std::min(length, QVPObjectData::kMaxBytes);
    (void)DecodeField(record + QVPObjectData::kBytes, sub, index, n, 1, 0);
  }
}

void CQVSendReply::Deliver(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last, int32_t list) {
  if (list)
    SetListItemData(fieldId, index, data, length, last);
  else
    SetFieldData(fieldId, index, data, length, last);
}

KLErr CQVSendReply::DecodeField(uint8_t* data, int32_t fieldId, int32_t index, int32_t length, int32_t last,
                                int32_t list) {
  if (data == nullptr || length < kFieldKindSize) {
    KLConsolePrintf("Form data field %ld without a type\n", static_cast<int32_t>(fieldId));
    return kSrvErrNullPacket;
  }
  KLByteReader in(data, static_cast<size_t>(length), KLByteOrder::kBig);
  const uint16_t kind = in.U16();
  KLByteWriter host(data, kFieldKindSize, kQVPHostOrder);
  host.U16(kind);
  // Converts the big-endian numbers at `offsets` (widths 2 or 4) to host order in place;
  // false when one lies past the value.
  auto swap = [&](std::initializer_list<std::pair<int32_t, int32_t>> fields) {
    for (auto [at, width] : fields)
      if (at + width > length) return false;
    for (auto [at, width] : fields) {
      KLByteWriter w(data + at, static_cast<size_t>(width), kQVPHostOrder);
      if (width == 2)
        w.U16(in.U16At(static_cast<size_t>(at)));
      else
        w.U32(in.U32At(static_cast<size_t>(at)));
    }
    return true;
  };
  bool whole = true;
  switch (kind) {
    case kKindText:
    case kKindPlain80:
    case kKindPlain: {
      // Texts are converted into a buffer of their own that starts with the kind word
      // (100 for a length-prefixed text, else the record's own).
      const uint8_t* text = data + kFieldKindSize;
      int32_t n = length - kFieldKindSize;
      if (kind == kKindText) {
        if (n < 1) {
          whole = false;
          break;
        }
        const int32_t declared = text[0];
        ++text;
        --n;
        if (declared > n) whole = false;
        n = std::min(declared, n);
      }
      const int32_t room = std::max(2 * length - 2, 2);
      uint8_t local[kLocalTextBuffer];
      std::vector<uint8_t> heap;
      uint8_t* out = local;
      if (room > kLocalTextBuffer) {
        heap.resize(static_cast<size_t>(room));
        out = heap.data();
      }
      KLByteWriter k(out, kFieldKindSize, kQVPHostOrder);
      k.U16(kind == kKindText ? kKindPlain : kind);
      const int32_t converted = ConvertText(text, n, WireCodePage(), out + kFieldKindSize, room - kFieldKindSize,
                                            static_cast<uint16_t>(hostCodePage));
      if (!whole) break;
      Deliver(fieldId, index, out, converted, last, list);
      return kNoErr;
    }
    case kKindShort6:
    case kKindShort:
      whole = swap({{2, 2}});
      break;
    case kKindLong:
    case kKindLong113:
    case kKindLong114:
      whole = swap({{2, 4}});
      break;
    case kKindDate:
      whole = swap({{4, 4}, {10, 2}, {12, 2}, {14, 2}, {16, 2}});
      break;
    case kKindPair:
      whole = swap({{2, 4}, {6, 4}});
      break;
    case kKindRaw:
    case kKindRaw118:
    case kKindRaw122:
      break;
    default:
      KLConsolePrintf("Form data type %d not handled\n", static_cast<int>(kind));
      break;
  }
  if (!whole) {
    KLConsolePrintf("Form data type %d of field %ld: %ld bytes too short\n", static_cast<int>(kind),
                    static_cast<int32_t>(fieldId), static_cast<int32_t>(length));
    return kSrvErrNullPacket;
  }
  Deliver(fieldId, index, data, length - kFieldKindSize, last, list);
  return kNoErr;
}
