// Test support for resource tests: the test program's own resources in slot 6 of the
// resource chain, for the life of the object.
#pragma once

#include "platform/win32/module.h"
#include "runtime/klres.h"
#include "runtime/klresmodule.h"

namespace vell::testing {

class ProgramResourcesSlot {
 public:
  ProgramResourcesSlot() {
    (void)module_.Attach(GetModuleHandleA(nullptr));
    KLSetResSource(kKLResSlotProgram, &module_);
  }
  ~ProgramResourcesSlot() { KLSetResSource(kKLResSlotProgram, nullptr); }
  ProgramResourcesSlot(const ProgramResourcesSlot&) = delete;
  ProgramResourcesSlot& operator=(const ProgramResourcesSlot&) = delete;

 private:
  CModuleResources module_;
};

}  // namespace vell::testing
