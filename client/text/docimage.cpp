#include "client/text/docimage.h"

#include <algorithm>
#include <cstring>

#include "client/objects/drawport.h"
#include "client/text/textclass.h"
#include "runtime/klcrc.h"

VELL_TEXT_CLASS(CDocImage, CEditProp, kClassDocImage)

int32_t CDocImage::SetImageData(std::vector<uint8_t>* data, int32_t type) {
  if (data == nullptr || data->empty()) return -1;
  data_ = std::move(*data);
  data->clear();
  dataType_ = type;
  dataSize_ = int32_t(data_.size());
  if (crc_ == 0) crc_ = KLCrc16(data_.data(), uint32_t(data_.size()), 0);
  state_ = kImageUnviewable;
  openWhenLoaded_ = 0;
  return 0;
}

int32_t CDocImage::CopyImageData(std::vector<uint8_t>* out, int32_t* type) const {
  if (out == nullptr || !out->empty() || data_.empty()) return -1;
  *out = data_;
  if (type != nullptr) *type = dataType_;
  return 0;
}

int32_t CDocImage::SetLoadState(int32_t state) {
  if (state == kImageUnInitialized || state == kImageUnviewable) {
    state_ = state;
  } else if (state == kImageDownloading && state_ == kImageUnInitialized) {
    state_ = state;
  }
  return state_;
}

int32_t CDocImage::GetImageFileName(char* buffer, int32_t size) const {
  if (buffer == nullptr || size < 1 || fileName_.empty()) return -1;
  const int32_t n = std::min<int32_t>(size - 1, int32_t(fileName_.size()));
  memcpy(buffer, fileName_.data(), size_t(n));
  buffer[n] = 0;
  return n;
}

int32_t CDocImage::SetImageFileName(const char* bytes, int32_t length) {
  if (bytes == nullptr || length < 1) {
    fileName_.clear();
    return 0;
  }
  fileName_.assign(bytes, strnlen(bytes, size_t(length)));
  return 1;
}

void CDocImage::DrawImage(const TextRect& rect, bool selected) const {
  const int32_t w = rect.right - rect.left;
  int32_t h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return;
  if (h >= 48 && h < 60) h -= 14;  // room for the name
  const COLORREF old = PortSetForeColor(PortGetSysColor(selected ? 13 : 22));
  const RECT all{rect.left, rect.top, rect.right, rect.bottom};
  PortPaintRect(&all);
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
