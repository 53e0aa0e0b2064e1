/*
 * Keeps a picture's original bytes next to the bitmap decoded from them, and draws, saves or opens
 * it. SetImageData takes the bytes and has MakeBitmap try to decode them, which decides whether
 * the state becomes ready or unviewable. DrawImage paints the bitmap, or a plain box with the file
 * name while there is none. Saving works from the original bytes: FileBytes adds the file header
 * the stored data may lack, WriteToFile writes the result, and SaveAs chooses and creates the file
 * around it.
 */
#include "client/text/docimage.h"

#include <algorithm>
#include <cstring>

#include "client/graphics/dibitmap.h"
#include "client/graphics/imageconvert.h"
#include "client/objects/drawport.h"
#include "client/objects/pictformat.h"
#include "client/text/document.h"
#include "client/text/textclass.h"
#include "runtime/klcrc.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"

VELL_TEXT_CLASS(CDocImage, CEditProp, kClassDocImage)

int32_t CDocImage::SetImageData(std::vector<uint8_t>* data, int32_t type) {
  if (data == nullptr || data->empty()) return -1;
  // The bytes are moved, not copied, and the caller's vector is left empty. Data that cannot be
  // decoded is kept as well and still returns 0; -1 means there was nothing to take.
  data_ = std::move(*data);
  data->clear();
  dataType_ = type;
  dataSize_ = int32_t(data_.size());
  // A checksum that is already set is kept; only 0 counts as not yet computed.
  if (crc_ == 0) crc_ = KLCrc16(data_.data(), uint32_t(data_.size()), 0);
  bitmap_.reset();
  state_ = kImageUnviewable;
  if (MakeBitmap() != 0) {
    state_ = kImageReadyToView;
    // Width and height change only after a successful decode, so an unviewable image keeps the
    // size it had.
    width_ = bitmap_->width;
    height_ = bitmap_->height;
  }
  openWhenLoaded_ = 0;
  return 0;
}

namespace {

int32_t Decode(const std::vector<uint8_t>& data, int32_t type, CDIBitmap* bitmap) {
  switch (type) {
    case kDataPNG: return ImportPNG(data.data(), data.size(), bitmap);
    case kDataMSWDIB: return ImportBMP(data.data(), data.size(), bitmap);
    case kDataMacPICT: {
      const uint8_t* picture = nullptr;
      uint32_t length = 0;
      // A picture file (Insert File) brings its 512-byte header along.
      if (PictureFromData(data.data(), uint32_t(data.size()), 0, &picture, &length) != 0 &&
          PictureFromData(data.data(), uint32_t(data.size()), kPictType, &picture, &length) != 0)
        return -1;
      return ImportPICT(picture, length, bitmap);
    }
    default: return kImageUnknownImport;
  }
}

// The data type a file name's extension stands for; 0 when none.
int32_t TypeFromName(const std::string& name) {
  // Only the part after the last dot counts, in either case: "a.b.PNG" gives "png". A name that
  // ends in a dot has an empty extension and yields 0.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (extension == "png") return kDataPNG;
  if (extension == "bmp" || extension == "dib") return kDataMSWDIB;
  if (extension == "pct" || extension == "pict") return kDataMacPICT;
  return 0;
}

}  // namespace

int32_t CDocImage::MakeBitmap() {
  bitmap_.reset();
  if (data_.empty()) return 0;
  auto bitmap = std::make_shared<CDIBitmap>();
  const int32_t type = dataType_ != 0 ? dataType_ : TypeFromName(fileName_);
  if (Decode(data_, type, bitmap.get()) != 0 || bitmap->width < 1) {
    // When the stated type fails, the data is tried once more as a DIB, unless that was the type
    // already tried. If this works the type is corrected, because FileBytes later relies on
    // dataType_ to choose the header.
    if (type == kDataMSWDIB || Decode(data_, kDataMSWDIB, bitmap.get()) != 0 || bitmap->width < 1) return 0;
    dataType_ = kDataMSWDIB;
  }
  bitmap_ = std::move(bitmap);
  return 1;
}

int32_t CDocImage::CopyImageData(std::vector<uint8_t>* out, int32_t* type) const {
  // The target must be empty, so data a caller already holds is never overwritten.
  if (out == nullptr || !out->empty() || data_.empty()) return -1;
  *out = data_;
  if (type != nullptr) *type = dataType_;
  return 0;
}

// Ready cannot be requested here, since it needs a decoded bitmap. Downloading is accepted only
// from the uninitialized state, and the two lower states drop the bitmap but keep the data. The
// result is the state now in force, which may differ from the one asked for.
int32_t CDocImage::SetLoadState(int32_t state) {
  if (state == kImageUnInitialized || state == kImageUnviewable) {
    bitmap_.reset();
    state_ = state;
  } else if (state == kImageDownloading && state_ == kImageUnInitialized) {
    state_ = state;
  }
  return state_;
}

int32_t CDocImage::GetImageFileName(char* buffer, int32_t size) const {
  if (buffer == nullptr || size < 1 || fileName_.empty()) return -1;
  // One byte is kept for the closing zero: a buffer of 8 receives "picture" from "picture.png",
  // and the result is 7.
  const int32_t n = std::min<int32_t>(size - 1, int32_t(fileName_.size()));
  memcpy(buffer, fileName_.data(), size_t(n));
  buffer[n] = 0;
  return n;
}

int32_t CDocImage::SetImageFileName(const char* bytes, int32_t length, bool fitWidth) {
  if (bytes == nullptr || length < 1) {
    fileName_.clear();
    return 0;
  }
  fileName_.assign(bytes, strnlen(bytes, size_t(length)));
  if (fitWidth && bitmap_ == nullptr) {
    // The font is set before measuring and matches the one DrawImage uses for the name. The width
    // can shrink to the text plus 4 but not below 36: from 100, a text of 60 gives 64, one of 20
    // gives 36, and one of 150 leaves 100.
    PortTextFont(1);
    PortTextSize(8);
    PortTextFace(0);
    width_ = std::max(36, std::min(width_, PortTextWidth(fileName_.data(), int32_t(fileName_.size())) + 4));
  }
  return 1;
}

void CDocImage::DrawImage(const TextRect& rect, bool selected) const {
  const int32_t w = rect.right - rect.left;
  int32_t h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return;
  // At height 48, h becomes 34, so the name band runs from 35 to 46 below the top. Without the
  // reduction it would run from 42 to 53 and leave the rectangle.
  if (h >= 48 && h < 60) h -= 14;  // room for the name
  if (state_ == kImageReadyToView && bitmap_ != nullptr && PortGetDC() != nullptr) {
    (void)bitmap_->DrawToDC(PortGetDC(), rect.left, rect.top);
    return;
  }
  const COLORREF old = PortSetForeColor(PortGetSysColor(selected ? 13 : 22));
  const RECT all{rect.left, rect.top, rect.right, rect.bottom};
  PortPaintRect(&all);
  // Tests the full height again, because h may have been reduced above.
  if (rect.bottom - rect.top >= 48 && !fileName_.empty()) {
    const int32_t middle = rect.top + h / 2;
    const RECT band{rect.left, middle + 18, rect.right, middle + 29};
    (void)PortSetForeColor(PortGetSysColor(selected ? 30 : 31));
    PortTextFont(1);
    PortTextSize(8);
    PortTextFace(0);
    PortTextBox(&band, 0, fileName_.data(), int32_t(fileName_.size()), 1);
  }
  (void)PortSetForeColor(old);
}

namespace {
ImageViewerProc gViewer = nullptr;
constexpr size_t kBitmapFileHeader = 14;
constexpr size_t kPictureFileHeader = 512;
}  // namespace

void SetImageViewer(ImageViewerProc viewer) { gViewer = viewer; }

std::vector<uint8_t> CDocImage::FileBytes() const {
  std::vector<uint8_t> bytes;
  if (CopyImageData(&bytes, nullptr) != 0) return bytes;
  if (dataType_ == kDataMSWDIB && !(bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') && bytes.size() >= 40) {
    // BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the bits.
    uint32_t headerSize = 0;
    memcpy(&headerSize, bytes.data(), 4);
    uint32_t colours = 0, bits = 0;
    uint16_t bitCount = 0;
    if (bytes.size() >= 36) {
      memcpy(&bitCount, bytes.data() + 14, 2);
      memcpy(&colours, bytes.data() + 32, 4);
    }
    // A colour count of 0 means the full palette for up to 8 bits per pixel. With a 40-byte header
    // and 8 bits, the bits start at 14 + 40 + 256 * 4 = 1078.
    if (colours == 0 && bitCount <= 8) colours = 1u << bitCount;
    bits = uint32_t(kBitmapFileHeader) + headerSize + colours * 4;
    const uint32_t total = uint32_t(bytes.size() + kBitmapFileHeader);
    uint8_t header[kBitmapFileHeader] = {'B', 'M'};
    memcpy(header + 2, &total, 4);
    memcpy(header + 10, &bits, 4);
    bytes.insert(bytes.begin(), header, header + kBitmapFileHeader);
  } else if (dataType_ == kDataMacPICT) {
    const uint8_t* picture = nullptr;
    uint32_t length = 0;
    // Picture data without the file's header gets 512 zero bytes in front.
    if (PictureFromData(bytes.data(), uint32_t(bytes.size()), 0, &picture, &length) == 0 && picture == bytes.data()) {
      bytes.insert(bytes.begin(), kPictureFileHeader, 0);
    }
  }
  return bytes;
}

KLErr CDocImage::WriteToFile(CKLFile* file) {
  if (file == nullptr) return KLErr(kKLErrFileNotOpen);
  const std::vector<uint8_t> bytes = FileBytes();
  if (bytes.empty()) return KLErr(kKLErrFileNotOpen);
  KLErr err = file->Open(kKLWrite, kKLShareNone);
  if (!err.ok()) return err;
  err = file->Write(bytes.data(), int32_t(bytes.size()));
  const KLErr closed = file->Close();
  // The file is closed even after a failed write, and the write error takes precedence over the
  // one from closing.
  return err.ok() ? closed : err;
}

KLErr CDocImage::SaveAs(bool openAfter, const char* path) {
  if (data_.empty() && bitmap_ == nullptr) return KLErr(kKLErrFileNotOpen);
  char chosen[256] = {};
  if (path == nullptr) {
    if (fileName_.empty()) return KLErr(kKLErrBadPath);
    KLErr err = KLStandardFileDialog("", fileName_.c_str(), 1, 0, nullptr, chosen);
    if (!err.ok()) return err;
    path = chosen;
  }
  std::unique_ptr<CDiskFile, KLObjectDeleter> file(KLNewDiskFile());
  if (file == nullptr) return KLErr(kKLErrFileMemory);
  KLErr err = file->SetPathC(path);
  if (!err.ok()) return err;
  // An existing file is replaced, and the new one must be created before WriteToFile opens it.
  if (file->Exists()) (void)file->DeleteFile();
  err = file->Create();
  if (!err.ok()) return err;
  err = WriteToFile(file.get());
  if (err.ok() && openAfter) err = file->LaunchDocument(nullptr, 0);
  return err;
}

int32_t CDocImage::OpenImage() {
  // A decoded image goes to the installed viewer, whose result is returned. Data without a bitmap
  // is offered for saving instead, where the null path brings up the file dialog.
  if (state_ == kImageReadyToView && bitmap_ != nullptr) return gViewer != nullptr ? gViewer(this) : -1;
  if (!data_.empty()) return SaveAs(false, nullptr).ok() ? 0 : -1;
  return -1;
}
