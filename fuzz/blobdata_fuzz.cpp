// Feeds arbitrary bytes to the blob data readers: as a blob that may begin with a blob
// header, as a pasted device-independent bitmap and as a dropped picture; and each result
// to a blob field through its setters, with an extension host that takes every blob and a
// viewer that keeps what it is sent. The first byte chooses how the field is given the data
// (bits 0-1: as its text, as a whole blob, as extra data, as a picture); the rest is the
// data. A header that is read lies inside the bytes (length 74 up to the bytes given, a
// name of at most 31 characters); a whole blob keeps at most what it was given; a bitmap's
// file header points inside the bitmap; what a field gives out it was given.
// Seeds: the build writes them (seeds/blobdata).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "client/forms/blobdata.h"
#include "client/forms/blobfield.h"
#include "runtime/klbytes.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class KeepingViewer : public CBlobViewer {
 public:
  int32_t ComponentId() const override { return 1; }
  uint32_t Capabilities() const override { return 0; }
  int32_t SendData(const uint8_t* bytes, size_t length) override {
    sent.assign(bytes, bytes + length);
    return 0;
  }
  int32_t Draw(const RECT&, const RECT&) override { return 0; }
  int32_t GetExtent(int32_t* height, int32_t* width) override {
    *height = 10;
    *width = 10;
    return 0;
  }
  int32_t Click(int32_t, int32_t, int32_t) override { return 5003; }
  int32_t Key(int32_t, int32_t) override { return 5003; }
  int32_t Command(int32_t) override { return 5003; }
  std::vector<uint8_t> sent;
};

// Takes blobs whose first data byte is odd, so that fields with and without a viewer run.
class OddHost : public CBlobViewerHost {
 public:
  int32_t FindComponentForData(KLOSType, const unsigned char* name, const uint8_t* bytes, size_t length) override {
    if (name != nullptr) Check(name[0] <= 31);
    if (length > 0) {
      // Both ends of what the host is shown are readable.
      Check(bytes != nullptr);
      volatile uint8_t ends = bytes[0] ^ bytes[length - 1];
      (void)ends;
    }
    return length > 0 && (bytes[0] & 1) != 0 ? 1 : 0;
  }
  std::unique_ptr<CBlobViewer> NewViewer(int32_t, CBlobField*) override { return std::make_unique<KeepingViewer>(); }
};

void CheckBlob(const uint8_t* bytes, size_t length) {
  BlobHeader h;
  const int64_t whole = WholeBlobLength(bytes, length);
  if (!HasBlobHeader(bytes, length)) {
    Check(whole == int64_t(length));
    return;
  }
  if (!ReadBlobHeader(bytes, length, &h).ok()) {
    Check(whole == -1);
    return;
  }
  Check(h.headerLength >= kBlobHeaderSize && h.headerLength <= length && h.name[0] <= 31);
  Check(whole >= h.headerLength && whole <= int64_t(length));
  // The header written again reads back the same, at its standard length.
  const std::vector<uint8_t> again = WriteBlobHeader(h);
  BlobHeader back;
  Check(again.size() == kBlobHeaderSize && ReadBlobHeader(again.data(), again.size(), &back).ok());
  Check(back.type == h.type && back.creator == h.creator && back.flags == h.flags && back.dataLength == h.dataLength &&
        back.resourceLength == h.resourceLength && back.created == h.created && back.modified == h.modified &&
        memcmp(back.name, h.name, size_t(h.name[0]) + 1) == 0);
}

// A blob field given the bytes one way; what it gives out came from the bytes.
void FeedField(int how, const uint8_t* bytes, size_t length) {
  CBlobField field;
  const auto n = static_cast<int32_t>(length);
  int32_t kept = -1;
  switch (how) {
    case 0:
      kept = field.SetText(bytes, n);
      break;
    case 1:
      kept = field.SetWholeBlob(bytes, n);
      break;
    case 2:
      kept = field.SetExtraData(101, bytes, n).ok() ? n : -1;
      break;
    default:
      kept = field.TakePicture(bytes, length);
      break;
  }
  Check(kept <= n || how == 3);
  const int32_t size = field.GetTextSize();
  Check(size >= 0);
  const std::vector<uint8_t> peek = field.PeekData();
  Check(peek.size() == size_t(size));
  if (how != 3 && !peek.empty() && kept >= 0) Check(peek.size() <= length && memcmp(peek.data(), bytes, peek.size()) == 0);
  CBlobDragItem drag(&field);
  std::vector<uint8_t> out;
  if (drag.GetData(0, &out, 21) == 0 && how != 3 && kept >= 0) Check(out.size() <= length);
  std::vector<uint8_t> text(static_cast<size_t>(size) + 1);
  const int32_t got = field.GetText(text.data(), size);
  Check(got >= 0 && got <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 18) return 0;
  static OddHost host;
  SetBlobViewerHost(&host);
  const int how = data[0] & 3;
  // An exact copy, so that reading one byte past the data is caught.
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* b = bytes.empty() ? nullptr : bytes.data();
  CheckBlob(b, bytes.size());

  // As a pasted bitmap.
  uint8_t fileHeader[kBitmapFileHeaderSize] = {};
  if (MakeBitmapFileHeader(b, bytes.size(), fileHeader).ok()) {
    KLByteReader r(fileHeader, sizeof fileHeader, KLByteOrder::kLittle);
    Check(r.U8() == 'B' && r.U8() == 'M' && r.U32() == bytes.size() + kBitmapFileHeaderSize);
    Check(r.U32At(10) <= bytes.size() + kBitmapFileHeaderSize);
  }
  std::vector<uint8_t> pasted;
  if (MakePastedBitmapBlob(b, bytes.size(), &pasted).ok()) {
    Check(WholeBlobLength(pasted.data(), pasted.size()) == int64_t(pasted.size()));
    CheckBlob(pasted.data(), pasted.size());
    FeedField(1, pasted.data(), pasted.size());
  }
  // As a dropped picture.
  std::vector<uint8_t> picture;
  if (MakePictureBlob(b, bytes.size(), &picture).ok()) {
    Check(WholeBlobLength(picture.data(), picture.size()) == int64_t(picture.size()));
  }
  FeedField(how, b, bytes.size());
  SetBlobViewerHost(nullptr);
  return 0;
}
