// The library's one export: the entry point the extension host calls.
#include "extensions/cxpcx/pcxviewer.h"

extern "C" __attribute__((visibility("default"))) void CXEntry(tCXParamBlock* block) {
  cxpcx::PcxViewerEntry(block);
}
