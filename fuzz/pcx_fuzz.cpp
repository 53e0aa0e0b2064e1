// Feeds arbitrary bytes to the PCX viewer: as a whole file to the decoder, and in chunks of
// a size the first byte chooses through the entry point, then its end, size and halving. A
// decoded bitmap is a whole packed DIB: its header, colour table and rows fill its block
// exactly, and the size the viewer gives is the bitmap's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extensions/cxpcx/pcxdecode.h"
#include "extensions/cxpcx/pcxviewer.h"
#include "platform/win32/gdi.h"
#include "platform/win32/user.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckBitmap(const cxpcx::PcxImage& image) {
  const auto* info = static_cast<const BITMAPINFO*>(GlobalLock(image.bitmap));
  Check(info != nullptr);
  const BITMAPINFOHEADER& h = info->bmiHeader;
  Check(h.biWidth == image.width && h.biHeight == image.height);
  const uint64_t stride = (static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  Check(h.biSizeImage == stride * static_cast<uint64_t>(h.biHeight));
  Check(GlobalSize(image.bitmap) == sizeof(BITMAPINFOHEADER) + h.biClrUsed * sizeof(RGBQUAD) + h.biSizeImage);
  (void)GlobalUnlock(image.bitmap);
}

CXResult Call(tCXParamBlock* b, CXSelector selector) {
  b->selector = selector;
  b->result = -1;
  cxpcx::PcxViewerEntry(b);
  return b->result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64 * 37;
  // The file in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> file(data + 1, data + size);

  cxpcx::PcxImage image;
  if (cxpcx::DecodePcx(file.data(), file.size(), &image) == kCXOk) {
    CheckBitmap(image);
    if (cxpcx::HalveMonochrome(&image)) CheckBitmap(image);
  }
  cxpcx::FreePcxImage(&image);

  tCXParamBlock b{};
  Check(Call(&b, kCXNewInstance) == kCXOk);
  for (size_t at = 0; at < file.size(); at += step) {
    std::memset(&b.data, 0, sizeof b.data);
    b.data.data.subCode = kCXDataChunk;
    b.data.data.bytes = file.data() + at;
    b.data.data.byteCount = static_cast<uint32_t>(std::min(step, file.size() - at));
    Check(Call(&b, kCXData) == kCXOk);
  }
  std::memset(&b.data, 0, sizeof b.data);
  b.data.data.subCode = kCXDataEnd;
  const CXResult decoded = Call(&b, kCXData);
  Check(decoded == kCXOk || decoded == kCXPartlyInterpreted || decoded == kCXNoMemory);
  std::memset(&b.data, 0, sizeof b.data);
  const CXResult sized = Call(&b, kCXGetExtent);
  Check((decoded == kCXOk) == (sized == kCXOk));
  if (sized == kCXOk) Check(b.data.extent.width > 0 && b.data.extent.height > 0);
  Check(Call(&b, kCXDisposeInstance) == kCXOk);
  return 0;
}
