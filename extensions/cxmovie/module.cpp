// The library's one export: the entry point the extension host calls.
#include "extensions/cxmovie/movieviewer.h"

extern "C" __attribute__((visibility("default"))) void CXEntry(tCXParamBlock* block) {
  cxmovie::MovieViewerEntry(block);
}
