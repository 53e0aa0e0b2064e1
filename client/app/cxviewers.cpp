// The built-in PICT and PNG viewers.
#include "client/app/cxviewers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "client/app/filexfrviews.h"
#include "client/graphics/dibitmap.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/pictrender.h"
#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "runtime/klfile/klfile.h"

namespace {

// Two viewers work as block handlers: each entry point takes a parameter block, acts on its
// selector and answers through the block's result and data fields. Common makes and frees the
// ViewerState held in the block's instanceRef; the other selectors rate data, collect it chunk by
// chunk, draw it and give its size. A picture shows only after kCXDataEnd, the step that checks
// the PICT bytes or decodes the PNG. The PICT viewer keeps the raw stream and renders it on each
// draw, while the PNG viewer draws from a decoded bitmap.
constexpr uint32_t kTypePict = 0x50494354;  // 'PICT'
constexpr uint32_t kTypePng = 0x504E4766;   // 'PNGf'
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kPictScorePict = 50;
// One above the PICT score, so PNG bytes that arrive typed 'PICT' rate 50 in one viewer and 51 in
// the other.
constexpr uint32_t kPngScore = 51;
// The growth steps of the two viewers' data.
constexpr size_t kPictGrowth = 1024;
constexpr size_t kPngGrowth = 8096;

// In both names the first byte counts the characters after it: \x18 is 24 and \x13 is 19. It must
// change with the text, and a name starting with a hex digit would be read as part of the escape.
const unsigned char kPictName[] = "\x18Internal Mac PICT Viewer";
const unsigned char kPngName[] = "\x13Internal PNG Viewer";

// An instance's state, kept at the block's instance reference.
struct ViewerState {
  std::vector<uint8_t> data;
  size_t headerSkipped = 0;  // of the PICT stream's 512-byte file header
  bool complete = false;
  std::unique_ptr<CDIBitmap> image;  // the decoded PNG
};

// Gives null after a failed kCXNewInstance or a dispose, so the selectors that need the state test
// it first.
ViewerState* StateOf(tCXParamBlock* b) { return static_cast<ViewerState*>(b->instanceRef); }

void Open(tCXParamBlock* b, const unsigned char* name, uint32_t type, const uint8_t* signature, uint32_t length) {
  CXOpenData& o = b->data.open;
  o.version = kCXInterfaceVersion;
  o.mode = kCXModeRenders;
  o.typeId = 0;
  // This and ratingLength are the same number: 8 for the PNG viewer, whose rating compares that
  // many bytes, and 0 for the PICT viewer, which rates by type alone.
  o.signatureLength = length;
  o.signature = signature;
  o.ratingLength = length;
  o.dataType = type;
  o.displayName = name;
  std::memset(o.state, 0, sizeof o.state);
  o.capabilities = 0;
  b->result = kCXOk;
}

// Appends a chunk, growing the buffer by `growth` beyond what it needs.
bool Append(ViewerState* s, const uint8_t* bytes, size_t count, size_t growth) {
  try {
    // The spare room saves a reallocation per chunk: with growth 1024, a first chunk of 500 bytes
    // reserves 1524, and the next two chunks of 500 fit without another.
    if (s->data.capacity() < s->data.size() + count) s->data.reserve(s->data.size() + count + growth);
    s->data.insert(s->data.end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    // The exception ends here and the callers answer kCXNoMemory; the bytes collected earlier stay
    // in the buffer.
    return false;
  }
  return true;
}

// Selectors 1 to 3, common to both viewers: true when handled.
bool Common(tCXParamBlock* b) {
  switch (b->selector) {
    case kCXCloseComponent:
      b->result = kCXOk;
      return true;
    case kCXNewInstance: {
      // The nothrow form turns a failed allocation into a null instanceRef and kCXNoMemory in the
      // block, not an exception through the entry point.
      auto* s = new (std::nothrow) ViewerState;
      b->instanceRef = s;
      b->result = s != nullptr ? kCXOk : kCXNoMemory;
      return true;
    }
    case kCXDisposeInstance:
      delete StateOf(b);
      // Cleared so that a second dispose deletes null, which does nothing, and a later selector
      // finds no state.
      b->instanceRef = nullptr;
      b->result = kCXOk;
      return true;
    default:
      return false;
  }
}

void PictData(tCXParamBlock* b, ViewerState* s) {
  const CXDataData& d = b->data.data;
  switch (d.subCode) {
    case kCXDataChunk: {
      if (d.byteCount == 0 || d.bytes == nullptr) break;
      if (s->complete) {
        // A chunk after a whole picture starts the next one.
        s->data.clear();
        s->headerSkipped = 0;
        s->complete = false;
      }
      auto* bytes = static_cast<const uint8_t*>(d.bytes);
      size_t count = d.byteCount;
      // The header may be spread over several chunks. With two chunks of 300 bytes, the first is
      // skipped whole (headerSkipped 300); the second loses 212, reaching 512, and its last 88
      // bytes are the first ones stored.
      const size_t skip = std::min(count, kPictFileHeaderSize - s->headerSkipped);
      s->headerSkipped += skip;
      bytes += skip;
      count -= skip;
      if (count > 0 && !Append(s, bytes, count, kPictGrowth)) b->result = kCXNoMemory;
      break;
    }
    case kCXDataMore:
      break;
    case kCXDataEnd:
      s->data.shrink_to_fit();
      // The stream must hold the whole file header and a picture after it.
      if (s->headerSkipped < kPictFileHeaderSize ||
          IsValidPictData(s->data.data(), static_cast<uint32_t>(s->data.size())) == 0) {
        // The picture stays incomplete, so drawing, the extent and saving go on answering
        // kCXMoreDataExpected.
        b->result = kCXPartlyInterpreted;
        break;
      }
      s->complete = true;
      break;
    default:
      b->result = kCXPartlyInterpreted;
  }
}

void PngData(tCXParamBlock* b, ViewerState* s) {
  const CXDataData& d = b->data.data;
  switch (d.subCode) {
    case kCXDataChunk:
      if (d.byteCount == 0 || d.bytes == nullptr) break;
      if (s->complete) {
        s->data.clear();
        // From here to the next successful kCXDataEnd there is nothing to draw: the PNG viewer's
        // draw and extent test the image, not the complete flag.
        s->image.reset();
        s->complete = false;
      }
      if (!Append(s, static_cast<const uint8_t*>(d.bytes), d.byteCount, kPngGrowth)) b->result = kCXNoMemory;
      break;
    case kCXDataMore:
      break;
    case kCXDataEnd: {
      s->data.shrink_to_fit();
      // Decoded into a new bitmap that reaches the state only once the import succeeds, so a
      // half-decoded image is never drawn.
      auto image = std::make_unique<CDIBitmap>();
      const int32_t e = ImportPNG(s->data.data(), s->data.size(), image.get());
      if (e != 0) {
        b->result = e == kImageNoMemory ? kCXNoMemory : kCXPartlyInterpreted;
        break;
      }
      s->image = std::move(image);
      s->complete = true;
      break;
    }
    default:
      b->result = kCXPartlyInterpreted;
  }
}

RECT ToRect(const CXRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

// Commands 5 and 6 of the PICT viewer: the picture saved as a picture file the user names.
CXResult SavePicture(ViewerState* s) {
  if (!s->complete) return kCXMoreDataExpected;
  std::unique_ptr<CKLFile, KLObjectDeleter> f(KLNewFile());
  if (f == nullptr) return kCXNoMemory;
  if (!f->StandardFileDialogList(1, 0, kDialogSaveDownload).ok()) return kCXOk;  // the user cancelled
  // Each step runs only if those before it succeeded, so the first error is the one kept; Close
  // runs in either case.
  KLErr e = f->Exists() ? KLErr(kNoErr) : f->Create();
  if (e.ok()) e = f->Open(kKLWrite, kKLShareNone);
  // Cuts an existing file to nothing, or a shorter picture would leave the old file's tail behind
  // it.
  if (e.ok()) (void)f->SetEOF(0);
  // PictData dropped the incoming file header, so a zero-filled one of the same size goes first to
  // put the picture at the offset where a picture file has it.
  const std::vector<uint8_t> header(kPictFileHeaderSize, 0);
  if (e.ok()) e = f->Write(header.data(), static_cast<int32_t>(header.size()));
  if (e.ok()) e = f->Write(s->data.data(), static_cast<int32_t>(s->data.size()));
  (void)f->Close();
  return e.ok() ? kCXOk : kCXCommunicationError;
}

}  // namespace

void PictViewerEntry(tCXParamBlock* b) {
  b->result = kCXOk;
  if (Common(b)) return;
  // Read after Common, which is what creates and deletes the state.
  ViewerState* s = StateOf(b);
  switch (b->selector) {
    case kCXOpenComponent:
      Open(b, kPictName, kTypePict, nullptr, 0);
      return;
    case kCXRateData:
      b->data.rate.score = b->data.rate.dataType == kTypePict ? kPictScorePict : 0;
      return;
    case kCXData:
      if (s == nullptr) {
        b->result = kCXNotAllInterpreted;
        return;
      }
      PictData(b, s);
      return;
    case kCXDraw: {
      if (s == nullptr || !s->complete) {
        b->result = kCXMoreDataExpected;
        return;
      }
      RECT frame{};
      RECT dest = ToRect(b->data.draw.destination);
      if (GetPictFrame(s->data.data(), s->data.size(), &frame)) {
        // Never larger than the picture itself.
        dest.right = std::min<int32_t>(dest.right, dest.left + frame.right);
        dest.bottom = std::min<int32_t>(dest.bottom, dest.top + frame.bottom);
      }
      auto dc = static_cast<HDC>(b->data.draw.deviceContext);
      if (dc == nullptr || DrawPicture(dc, s->data.data(), s->data.size(), dest, ToRect(b->data.draw.clip), false) != 0)
        b->result = kCXPartlyInterpreted;
      return;
    }
    case kCXGetExtent: {
      RECT frame{};
      if (s == nullptr || !s->complete || !GetPictFrame(s->data.data(), s->data.size(), &frame)) {
        b->result = kCXMoreDataExpected;
        return;
      }
      b->data.extent.height = static_cast<uint16_t>(frame.bottom - frame.top);
      b->data.extent.width = static_cast<uint16_t>(frame.right - frame.left);
      return;
    }
    case kCXCommand:
      if (s != nullptr && (b->data.command.command == 5 || b->data.command.command == 6)) {
        b->result = SavePicture(s);
        return;
      }
      b->result = kCXNotImplemented;
      return;
    default:
      b->result = kCXNotImplemented;
  }
}

void PngViewerEntry(tCXParamBlock* b) {
  b->result = kCXOk;
  if (Common(b)) return;
  ViewerState* s = StateOf(b);
  switch (b->selector) {
    case kCXOpenComponent:
      Open(b, kPngName, kTypePng, kPngSignature, sizeof kPngSignature);
      return;
    case kCXRateData: {
      const CXRateData& r = b->data.rate;
      // The null and length tests come first, so memcmp never reads beyond the bytes given. Either
      // the type or the signature is enough, so an untyped PNG still rates.
      const bool signed_ = r.data != nullptr && r.byteCount >= sizeof kPngSignature &&
                           std::memcmp(r.data, kPngSignature, sizeof kPngSignature) == 0;
      b->data.rate.score = r.dataType == kTypePng || signed_ ? kPngScore : 0;
      return;
    }
    case kCXData:
      if (s == nullptr) {
        b->result = kCXNotAllInterpreted;
        return;
      }
      PngData(b, s);
      return;
    case kCXDraw: {
      auto dc = static_cast<HDC>(b->data.draw.deviceContext);
      if (s == nullptr || s->image == nullptr || dc == nullptr) {
        b->result = kCXNotAllInterpreted;
        return;
      }
      // Only the top left corner is used; the destination's size and the clip have no effect here.
      const CXRect& d = b->data.draw.destination;
      // DrawToDC reports failure as 0, whereas DrawPicture in the PICT viewer reports it as
      // nonzero.
      if (s->image->DrawToDC(dc, d.left, d.top) == 0) b->result = kCXNoMemory;
      return;
    }
    case kCXGetExtent:
      if (s == nullptr || s->image == nullptr) {
        b->result = kCXMoreDataExpected;
        return;
      }
      b->data.extent.height = static_cast<uint16_t>(s->image->height);
      b->data.extent.width = static_cast<uint16_t>(s->image->width);
      return;
    default:
      b->result = kCXNotImplemented;
  }
}
