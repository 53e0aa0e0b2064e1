// cxpcx, the client extension that shows PCX images: it rates data as PCX, collects the
// file's bytes as they arrive, decodes the whole file when its end comes (halving 200-dpi
// monochrome images) and draws or measures the bitmap when the host asks. It has no window
// of its own. The library's exported CXEntry (module.cpp) is this entry point.
#pragma once

#include "client/cxabi/cxparamblock.h"

namespace cxpcx {

// The four-character type of the data it shows ('QVff').
inline constexpr uint32_t kPcxDataType = 0x51566666;
inline constexpr uint32_t kPcxScore = 75;

void PcxViewerEntry(tCXParamBlock* block);

}  // namespace cxpcx
