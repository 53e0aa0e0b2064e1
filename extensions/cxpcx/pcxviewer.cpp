// The PCX viewer's entry point and instances.
#include "extensions/cxpcx/pcxviewer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "extensions/cxpcx/pcxdecode.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"
#include "platform/win32/user_input.h"

namespace cxpcx {

namespace {

const unsigned char kDisplayName[] = "\x12Windows PCX Viewer";
// The signature the host matches before it asks for a rating: the PCX mark, byte 0 = 10.
const uint32_t kSignature = 10;
constexpr uint32_t kRatingBytes = 4;
constexpr size_t kFirstCapacity = 1024;
constexpr size_t kGrowth = 1024;
// The most taken from the announced length for the first buffer.
constexpr size_t kMaxExpected = size_t{64} << 20;
// Printed 200-dpi images are drawn at 58/100 of their size.
constexpr int32_t kPrintScale = 58;

// One open instance.
struct Decoder {
  uint8_t* bytes = nullptr;  // the file as received (malloc'ed)
  size_t capacity = 0;
  size_t received = 0;
  size_t expected = 0;  // the data's length as the host announced it, 0 when unknown
  PcxImage image;
  bool decoded = false;  // the end of the data came
  int32_t request[8] = {};  // the last draw request: destination then clip (left, top, right, bottom)

  ~Decoder() {
    FreePcxImage(&image);
    std::free(bytes);
  }
  void Reset() {
    FreePcxImage(&image);
    std::free(bytes);
    bytes = nullptr;
    capacity = received = 0;
    decoded = false;
  }
};

Decoder* DecoderOf(tCXParamBlock* b) { return static_cast<Decoder*>(b->instanceRef); }

void Open(tCXParamBlock* b) {
  CXOpenData& o = b->data.open;
  o.version = kCXInterfaceVersion;
  o.reserved6 = 0;
  o.mode = kCXModeRenders;
  o.typeId = 0;
  o.signatureLength = 1;
  o.signature = reinterpret_cast<const uint8_t*>(&kSignature);
  o.ratingLength = kRatingBytes;
  o.dataType = kPcxDataType;
  o.displayName = kDisplayName;
  std::memset(o.state, 0, sizeof o.state);
  o.capabilities = kCXCapCommand9;
}

bool NameEndsInPcx(const unsigned char* name) {
  if (name == nullptr || name[0] < 3) return false;
  const unsigned char* end = name + 1 + name[0];
  return std::tolower(end[-3]) == 'p' && std::tolower(end[-2]) == 'c' && std::tolower(end[-1]) == 'x';
}

void Rate(tCXParamBlock* b) {
  CXRateData& r = b->data.rate;
  r.score = NameEndsInPcx(r.fileName) || LooksLikePcx(r.data, r.byteCount) ? kPcxScore : 0;
}

CXResult Append(Decoder* d, const uint8_t* chunk, size_t length) {
  if (d->decoded) d->Reset();  // chunks after a shown image start the next one
  if (d->received + length > d->capacity) {
    // The first buffer holds what the host said is coming, when it said so.
    const size_t wanted =
        d->bytes == nullptr ? std::max({kFirstCapacity, length, d->expected}) : d->received + length + kGrowth;
    auto* grown = static_cast<uint8_t*>(std::realloc(d->bytes, wanted));
    if (grown == nullptr) return kCXNoMemory;
    d->bytes = grown;
    d->capacity = wanted;
  }
  std::memcpy(d->bytes + d->received, chunk, length);
  d->received += length;
  return kCXOk;
}

CXResult EndOfData(Decoder* d, const tCXParamBlock* b) {
  d->decoded = true;
  HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  (void)previous;
  std::string why;
  const CXResult r = DecodePcx(d->bytes, d->received, &d->image, &why);
  // Why the picture cannot be shown, into the host's log (the host shows it with the failure).
  if (r != kCXOk && b->hostCallbacks != nullptr && !why.empty()) {
    auto say = reinterpret_cast<CXLogProc>(reinterpret_cast<void*>(b->hostCallbacks->functions[kCXEntryLog]));
    if (say != nullptr) say(why.c_str());
  }
  if (r == kCXOk) {
    std::free(d->bytes);
    d->bytes = nullptr;
    d->capacity = d->received = 0;
    if (d->image.halfSize) (void)HalveMonochrome(&d->image);
  }
  (void)SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  return r;
}

void Data(tCXParamBlock* b, Decoder* d) {
  const CXDataData& data = b->data.data;
  switch (data.subCode) {
    case kCXDataChunk:
      if (data.byteCount > 0 && data.bytes != nullptr)
        b->result = Append(d, static_cast<const uint8_t*>(data.bytes), data.byteCount);
      return;
    case kCXDataMore:
      return;
    case kCXDataEnd:
      b->result = EndOfData(d, b);
      return;
    default:
      b->result = kCXPartlyInterpreted;
  }
}

CXResult Draw(tCXParamBlock* b, Decoder* d) {
  const CXDrawData& draw = b->data.draw;
  const int32_t request[8] = {draw.destination.left, draw.destination.top, draw.destination.right,
                              draw.destination.bottom, draw.clip.left, draw.clip.top, draw.clip.right,
                              draw.clip.bottom};
  std::memcpy(d->request, request, sizeof request);
  if (d->image.bitmap == nullptr) return kCXOk;  // nothing decoded yet
  auto dc = static_cast<HDC>(draw.deviceContext);
  if (dc == nullptr) return kCXPartlyInterpreted;
  const int32_t left = d->request[0], top = d->request[1], right = d->request[2], bottom = d->request[3];
  int32_t width = d->image.width, height = d->image.height;
  if (draw.printing != 0 && d->image.halfSize) {
    width = width * kPrintScale / 100;
    height = height * kPrintScale / 100;
  }
  if (right < d->image.width && right < width) width = right - left;
  if (bottom < d->image.height && bottom < height) height = bottom - top;
  auto* info = static_cast<const BITMAPINFO*>(GlobalLock(d->image.bitmap));
  if (info == nullptr) return kCXPartlyInterpreted;
  const uint8_t* bits = reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER) +
                        info->bmiHeader.biClrUsed * sizeof(RGBQUAD);
  const int previousMode = SetStretchBltMode(dc, COLORONCOLOR);
  const int rows = StretchDIBits(dc, left, top, width, height, 0, 0, d->image.width, d->image.height, bits, info,
                                 DIB_RGB_COLORS, SRCCOPY);
  if (previousMode != 0) (void)SetStretchBltMode(dc, previousMode);
  (void)GlobalUnlock(d->image.bitmap);
  return rows == 0 ? kCXPartlyInterpreted : kCXOk;
}

}  // namespace

void PcxViewerEntry(tCXParamBlock* b) {
  b->result = kCXOk;
  Decoder* d = DecoderOf(b);
  switch (b->selector) {
    case kCXOpenComponent:
      Open(b);
      return;
    case kCXCloseComponent:
    case kCXIdle:
    case kCXInputEvent:
      return;
    case kCXNewInstance: {
      auto* made = new (std::nothrow) Decoder;
      b->instanceRef = made;
      if (made == nullptr) b->result = kCXNoMemory;
      else made->expected = std::min<size_t>(b->data.newInstance.expectedLength, kMaxExpected);
      return;
    }
    case kCXRateData:
      Rate(b);
      return;
    default:
      break;
  }
  // The rest is the instance's: without one it is ignored.
  if (d == nullptr && b->selector <= kCXCommand) return;
  switch (b->selector) {
    case kCXDisposeInstance:
      delete d;
      b->instanceRef = nullptr;
      return;
    case kCXData:
      Data(b, d);
      return;
    case kCXDraw:
      b->result = Draw(b, d);
      return;
    case kCXGetExtent:
      if (d->image.bitmap == nullptr || d->image.width <= 0 || d->image.height <= 0) {
        b->result = kCXMoreDataExpected;
        return;
      }
      b->data.extent.width = static_cast<uint16_t>(d->image.width);
      b->data.extent.height = static_cast<uint16_t>(d->image.height);
      return;
    case kCXCommand:
      b->result = b->data.command.command == 5 || b->data.command.command == 6 ? kCXOk : kCXNotImplemented;
      return;
    default:
      b->result = kCXNotImplemented;
  }
}

}  // namespace cxpcx
