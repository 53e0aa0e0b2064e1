/*
 * Exchanges transfer objects with the system clipboard. A copy goes through SetClipboardObject,
 * which asks the object for each offered form and puts up all it can get, adding a PNG made from
 * the bitmap if none went on. A paste goes through GetClipboardDataOfType, which tries the exact
 * format first and converts pictures after that. Both need gClipboard, whose constructor registers
 * the formats that FormatForType and TypeForFormat map. A paste opens and closes the clipboard for
 * each format it fetches, so it can do so more than once.
 */
#include "client/graphics/clipboard.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/graphics/datatypes.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/offscreen.h"
#include "client/objects/win.h"
#include "platform/user/x11_clipboard.h"

// Points to the CClipboard constructed last and does not own it.
CClipboard* gClipboard = nullptr;

namespace {

constexpr char kPrivatePrefix[] = "Velloridge Data Format:";

// Registering the same name again yields the same number, which is how separate programs come to
// share a format.
UINT Register(const char* name) { return RegisterClipboardFormatA(name); }

// The forms a copy offers, in the order they go onto the clipboard.
constexpr int32_t kOffered[] = {dtKLStyledText, dtRTF, dtPCText, dtMSWDIB, dtURL, dtPNG, dtQVGif};

// Copies bytes into a movable global block and hands it over. Once SetClipboardData succeeds the
// system owns the block and it must not be freed here; until then each failure path has to free
// it. With terminate set, a zero follows the data, so text readers find an end.
bool PutBytes(UINT format, const std::vector<uint8_t>& bytes, bool terminate) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + (terminate ? 1 : 0));
  if (block == nullptr) return false;
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  if (p == nullptr) {
    GlobalFree(block);
    return false;
  }
  if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
  if (terminate) p[bytes.size()] = 0;
  GlobalUnlock(block);
  if (SetClipboardData(format, block) == nullptr) {
    GlobalFree(block);
    return false;
  }
  return true;
}

// Styled text is not in this list, so a zero inside a parcel does not cut it short.
bool IsTextType(int32_t type) {
  return type == dtText || type == dtPCText || type == dtRTF || type == dtURL || type == dtURLName;
}

// The clipboard's bytes of a format (open already); text types end at their first zero.
bool FetchFormat(UINT format, int32_t type, std::vector<uint8_t>* out) {
  // The handle still belongs to the clipboard: its bytes are copied out and it is unlocked, not
  // freed.
  HANDLE h = GetClipboardData(format);
  if (h == nullptr) return false;
  const SIZE_T size = GlobalSize(h);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
  if (p == nullptr) return false;
  // GlobalSize may report more than was stored. For text the first zero settles the length; other
  // types keep every reported byte.
  size_t n = size;
  if (IsTextType(type)) {
    const void* zero = memchr(p, 0, size);
    if (zero != nullptr) n = size_t(static_cast<const uint8_t*>(zero) - p);
  }
  out->assign(p, p + n);
  GlobalUnlock(h);
  return true;
}

// Every CR LF, lone LF and lone CR becomes one CR.
void OneCR(std::vector<uint8_t>* text) {
  std::vector<uint8_t> out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i) {
    const uint8_t c = (*text)[i];
    // A pair is consumed as one line end, so "a", CR LF, LF, "b" becomes "a", CR, CR, "b".
    if (c == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') {
      out.push_back('\r');
      ++i;
    } else {
      out.push_back(c == '\n' ? uint8_t('\r') : c);
    }
  }
  text->swap(out);
}

// A result of 0 means the type cannot be made by encoding a bitmap.
int32_t ImageCode(int32_t type) {
  switch (type) {
    case dtQVGif: return kExportGIF89a;
    case dtPNG: return kExportPNG;
    default: return 0;
  }
}

// A bitmap's bytes (without file header) encoded as PNG.
bool PNGFromDIB(const std::vector<uint8_t>& dib, std::vector<uint8_t>* out) {
  KLUniqueHandle source(KLNewHandle(uint32_t(dib.size())));
  {
    // The inner block ends the lock before the handle is passed to the conversion.
    KLHandleLock lock(source.get());
    if (!lock) return false;
    memcpy(lock.bytes(), dib.data(), dib.size());
  }
  KLUniqueHandle converted;
  if (ConvertImageHandle(source.get(), kImportBMP, converted.out(), kExportPNG) != 0) return false;
  KLHandleLock lock(converted.get());
  if (!lock || lock.size() == 0) return false;
  out->assign(lock.bytes(), lock.bytes() + lock.size());
  return true;
}

// Keeps the clipboard open for a scope and closes it on whichever return path is taken, but not
// when its own open failed.
class ClipboardOpen {
 public:
  ClipboardOpen() : open_(OpenClipboard(nullptr) != FALSE) {}
  ~ClipboardOpen() {
    if (open_) CloseClipboard();
  }
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

// Copies out the bytes of one type, opening the clipboard just for that. dtText and dtPCText share
// CF_TEXT; the change to single CRs done here is what sets dtText apart.
bool FetchType(int32_t type, std::vector<uint8_t>* out) {
  const UINT format = FormatForType(type);
  if (format == 0 || !IsClipboardFormatAvailable(format)) return false;
  ClipboardOpen open;
  if (!open) return false;
  if (!FetchFormat(format, type, out)) return false;
  if (type == dtText) OneCR(out);
  return true;
}

// Pictures other programs copy (X11's image/png) come as PNG alone: a bitmap asked for is
// made from it, read by the program's PNG reader with its size limits.
bool BitmapFromClipboardPNG(std::vector<uint8_t>* out) {
  std::vector<uint8_t> png;
  if (!FetchType(dtPNG, &png)) return false;
  CDIBitmap image;
  if (ImportPNG(png.data(), png.size(), &image) != 0 || image.width <= 0 || image.height <= 0) return false;
  COffscreenBitmap offscreen;
  if (offscreen.Create(RECT{0, 0, image.width, image.height}) != 0) return false;
  HDC dc = offscreen.BeginDraw();
  // The outcome is stored and tested later, so that EndDraw also runs after a failed draw.
  const bool drawn = dc != nullptr && image.DrawToDC(dc, 0, 0) == 1;
  offscreen.EndDraw();
  KLUniqueHandle dib;
  if (!drawn || offscreen.GetDIBData(dib.out()) != 0) return false;
  KLHandleLock lock(dib.get());
  // The clipboard's bitmaps have no file header.
  constexpr size_t kFileHeader = 14;
  // There must be more than the 14 header bytes, or the result would be empty.
  if (!lock || lock.size() <= kFileHeader) return false;
  out->assign(lock.bytes() + kFileHeader, lock.bytes() + lock.size());
  return true;
}

}  // namespace

CClipboard::CClipboard() {
  parcelFormat = Register("Velloridge Parcel Format");
  rtfFormat = Register("Rich Text Format");
  urlFormat = Register("UniformResourceLocator");
  gifFormat = Register("Graphics Interchange Format");
  pngFormat = Register("Portable Network Graphics");
  // This comes before the hooks are installed, because ClipboardFormatType looks up the registered
  // formats through it.
  gClipboard = this;
  // A copy puts every form on the clipboard at once: a format asked for later has nothing
  // left to render, and at the end nothing waits to be flushed.
  SetClipboardHooks(&ClipboardFormatType, &RenderClipboardType, &RenderAllClipboardTypes);
}

CClipboard::~CClipboard() {
  held_.reset();
  // If a later CClipboard has taken over, the pointer and the hooks are its own and stay.
  if (gClipboard == this) {
    gClipboard = nullptr;
    SetClipboardHooks(nullptr, nullptr, nullptr);
  }
}

int32_t ClipboardFormatType(UINT format) { return TypeForFormat(format); }

int32_t RenderClipboardType(int32_t /*dataType*/) { return -1; }

int32_t RenderAllClipboardTypes() { return FlushClipboard(); }

int32_t FlushClipboard() {
  // Within the desktop the clipboard's store outlives the program; shown in X11 the
  // clipboard manager is asked to keep what was offered there.
  constexpr int kManagerWaitMs = 2000;
  return vell::user::FlushX11Clipboard(kManagerWaitMs) ? 0 : -1;
}

void CClipboard::Clear() { held_.reset(); }

// Not an exact reverse of TypeForFormat: dtText and dtPCText both give CF_TEXT, which maps back to
// dtPCText.
UINT FormatForType(int32_t type) {
  if (gClipboard == nullptr) return 0;
  switch (type) {
    case dtText:
    case dtPCText: return CF_TEXT;
    case dtMSWDIB: return CF_DIB;
    case dtRTF: return gClipboard->rtfFormat;
    case dtKLStyledText: return gClipboard->parcelFormat;
    case dtURL: return gClipboard->urlFormat;
    case dtQVGif: return gClipboard->gifFormat;
    case dtPNG: return gClipboard->pngFormat;
    default: return 0;
  }
}

int32_t TypeForFormat(UINT format) {
  // Registered formats have 16-bit numbers, so higher bits are dropped before comparing.
  const UINT f = format & 0xFFFF;
  if (f == CF_TEXT) return dtPCText;
  if (f == CF_DIB || f == CF_METAFILEPICT) return dtMSWDIB;
  if (gClipboard != nullptr) {
    if (f == gClipboard->parcelFormat) return dtKLStyledText;
    if (f == gClipboard->rtfFormat) return dtRTF;
    if (f == gClipboard->urlFormat) return dtURL;
    if (f == gClipboard->gifFormat) return dtQVGif;
    if (f == gClipboard->pngFormat) return dtPNG;
  }
  // Whatever is not matched by number may still be a private format, known by its name.
  return TypeForPrivateFormat(f);
}

// Type 7 registers the prefix followed by "7". The longest name, 23 characters of prefix, 11 of
// number and the zero, fits the buffer.
UINT PrivateFormatForType(int32_t type) {
  char name[64];
  snprintf(name, sizeof name, "%s%d", kPrivatePrefix, int(type));
  return Register(name);
}

int32_t TypeForPrivateFormat(UINT format) {
  char name[100] = {};
  // Standard formats have no registered name, so the call returns 0 for them.
  if (GetClipboardFormatNameA(format, name, 99) <= 0) return 0;
  const size_t prefix = strlen(kPrivatePrefix);
  if (strncmp(name, kPrivatePrefix, prefix) != 0) return 0;
  // strtol gives 0 when no digits follow the prefix, which callers read as no type.
  return int32_t(strtol(name + prefix, nullptr, 10));
}

// The caller's object is taken first, so it is gone after a failure too. The object held before is
// dropped ahead of opening the clipboard: if that fails, the old contents stay but nothing is
// held. A form that cannot be made or placed is skipped and does not change the result.
int32_t SetClipboardObject(std::unique_ptr<CTransferData>* object) {
  std::unique_ptr<CTransferData> taken;
  if (object != nullptr) taken.swap(*object);
  if (gClipboard == nullptr) return -1;
  gClipboard->held_.reset();
  if (taken == nullptr) return -1;
  ClipboardOpen open;
  if (!open || !EmptyClipboard()) return -1;
  std::vector<uint8_t> bytes, dib;
  bool png = false;
  for (int32_t type : kOffered) {
    const UINT format = FormatForType(type);
    // A null buffer asks whether the form exists before one is filled.
    if (format == 0 || taken->GetData(0, nullptr, type) != 0) continue;
    if (taken->GetData(0, &bytes, type) != 0) continue;
    // A bitmap goes on the clipboard without its file header.
    if (type == dtMSWDIB && bytes.size() > 14 && bytes[0] == 'B' && bytes[1] == 'M') {
      bytes.erase(bytes.begin(), bytes.begin() + 14);
    }
    // Kept aside for the PNG step, because the next type overwrites bytes.
    if (type == dtMSWDIB) dib = bytes;
    // Set only when the PNG was really placed; if that failed, one made from the bitmap is tried
    // below.
    if (PutBytes(format, bytes, true) && type == dtPNG) png = true;
  }
  // Other programs of the desktop take pictures as PNG: a bitmap without one gets one.
  if (!png && !dib.empty() && PNGFromDIB(dib, &bytes)) (void)PutBytes(gClipboard->pngFormat, bytes, false);
  gClipboard->held_.reset(taken.release());
  return 0;
}

// With a PNG alone on the clipboard, a request for GIF goes from PNG to bitmap to GIF.
std::unique_ptr<CClipData> GetClipboardDataOfType(int32_t type) {
  if (gClipboard == nullptr || FormatForType(type) == 0) return nullptr;
  std::vector<uint8_t> bytes;
  if (FetchType(type, &bytes)) return std::make_unique<CClipData>(&bytes, type);
  if (type == dtMSWDIB && BitmapFromClipboardPNG(&bytes)) return std::make_unique<CClipData>(&bytes, type);
  // GIF and PNG are made from a bitmap the clipboard holds.
  const int32_t code = ImageCode(type);
  if (code == 0 || !(FetchType(dtMSWDIB, &bytes) || BitmapFromClipboardPNG(&bytes))) return nullptr;
  KLUniqueHandle source(KLNewHandle(uint32_t(bytes.size())));
  {
    KLHandleLock lock(source.get());
    if (!lock) return nullptr;
    memcpy(lock.bytes(), bytes.data(), bytes.size());
  }
  KLUniqueHandle converted;
  if (ConvertImageHandle(source.get(), kImportBMP, converted.out(), code) != 0) return nullptr;
  KLHandleLock lock(converted.get());
  if (!lock) return nullptr;
  std::vector<uint8_t> out(lock.bytes(), lock.bytes() + lock.size());
  return std::make_unique<CClipData>(&out, type);
}

// Follows the same fallbacks as GetClipboardDataOfType but decodes nothing, so 1 does not promise
// that a conversion will succeed. The recursion is one level deep, since the bitmap branch returns
// before reaching it.
int32_t ClipboardHasType(int32_t type) {
  const UINT format = FormatForType(type);
  if (format == 0) return 0;
  if (IsClipboardFormatAvailable(format)) return 1;
  if (type == dtMSWDIB) return IsClipboardFormatAvailable(FormatForType(dtPNG)) ? 1 : 0;
  if (ImageCode(type) != 0) return ClipboardHasType(dtMSWDIB);
  return 0;
}

std::vector<int32_t> ClipboardDataTypes(int32_t maximum) {
  std::vector<int32_t> types;
  ClipboardOpen open;
  if (!open) return types;
  for (UINT f = EnumClipboardFormats(0); f != 0 && int32_t(types.size()) < maximum; f = EnumClipboardFormats(f)) {
    const int32_t type = TypeForFormat(f);
    // Formats without a data type do not count towards the maximum. dtMSWDIB can appear twice, as
    // CF_DIB and CF_METAFILEPICT both map to it.
    if (type > 0) types.push_back(type);
  }
  return types;
}
