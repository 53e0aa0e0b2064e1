// The picture data object: a QuickDraw picture (data type 7) or an offscreen bitmap (data type
// 10) handed to the clipboard or dragged, which also gives a picture as a device-independent
// bitmap so that programs that know no pictures can take it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/graphics/offscreen.h"
#include "client/graphics/transfer.h"

class CPictClipData : public CClipData {
 public:
  // A picture without a file header: takes over *picture (cleared).
  explicit CPictClipData(std::vector<uint8_t>* picture);
  // A bitmap: takes it over.
  explicit CPictClipData(std::unique_ptr<COffscreenBitmap> bitmap);

  // Index 0 only (6005). A picture answers 7 with its bytes and 10 with the picture drawn
  // into a bitmap (6004 when it cannot be drawn); a bitmap answers 10. DIB file data ("BM"
  // header). Other types 6004; without `out`, only whether the type is there (0).
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  // The record also holds the image's rectangle.
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;

 private:
  std::unique_ptr<COffscreenBitmap> bitmap_;
};
