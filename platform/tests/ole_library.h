// The OLE stand-in loaded as a program loads it (platform/ole32), for the tests of what runs
// through it: the entry points bound by name, OLE initialised for the test's thread, and
// uninitialised again at the end (its drop targets forgotten).
#pragma once

#include <gtest/gtest.h>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "platform/win32/ole.h"

namespace vell::testing {

class OleLibrary {
 public:
  OleLibrary() {
    platform::AddLibraryFolder(VELL_PROVIDER_DIR);
    module_ = LoadLibraryA("OLE32.DLL");
    if (module_ == nullptr) return;
    Bind(&OleInitialize, "OleInitialize");
    Bind(&OleUninitialize, "OleUninitialize");
    Bind(&RegisterDragDrop, "RegisterDragDrop");
    Bind(&RevokeDragDrop, "RevokeDragDrop");
    Bind(&DoDragDrop, "DoDragDrop");
    Bind(&ReleaseStgMedium, "ReleaseStgMedium");
    ready_ = OleInitialize != nullptr && OleInitialize(nullptr) == S_OK;
  }
  ~OleLibrary() {
    if (ready_) OleUninitialize();
    if (module_ != nullptr) (void)FreeLibrary(module_);
  }
  OleLibrary(const OleLibrary&) = delete;
  OleLibrary& operator=(const OleLibrary&) = delete;
  bool ready() const { return ready_ && RegisterDragDrop && RevokeDragDrop && DoDragDrop && ReleaseStgMedium; }
  HMODULE module() const { return module_; }

  decltype(&::OleInitialize) OleInitialize = nullptr;
  decltype(&::OleUninitialize) OleUninitialize = nullptr;
  decltype(&::RegisterDragDrop) RegisterDragDrop = nullptr;
  decltype(&::RevokeDragDrop) RevokeDragDrop = nullptr;
  decltype(&::DoDragDrop) DoDragDrop = nullptr;
  decltype(&::ReleaseStgMedium) ReleaseStgMedium = nullptr;

 private:
  template <typename F>
  void Bind(F* slot, const char* name) {
    *reinterpret_cast<void**>(slot) = reinterpret_cast<void*>(GetProcAddress(module_, name));
  }
  HMODULE module_ = nullptr;
  bool ready_ = false;
};

}  // namespace vell::testing
