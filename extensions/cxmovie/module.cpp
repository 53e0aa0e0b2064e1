// The library's one export: the entry point the extension host calls. The viewer window's
// class goes with the library when it is unloaded.
#include "extensions/cxmovie/movieviewer.h"
#include "platform/win32/user.h"

extern "C" __attribute__((visibility("default"))) void CXEntry(tCXParamBlock* block) {
  cxmovie::MovieViewerEntry(block);
}

__attribute__((destructor)) static void UnregisterViewerClass() {
  (void)UnregisterClassA(cxmovie::kViewerClass, nullptr);
}
