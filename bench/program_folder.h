// The data folder (drive C:) of a benchmark program that runs server code: made once, with
// the program's resource table (the post office's name and the like) and the runtime started.
#pragma once

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "testing/temp_folder.h"

namespace vell::bench {

inline vell::testing::TempDataFolder& ProgramFolder(const vell::platform::ResourceTable* table) {
  static auto* folder = [table] {
    vell::platform::SetProgramResourceTable(table);
    auto* f = new vell::testing::TempDataFolder();
    KLLibraryInit(GetModuleHandleA(nullptr));
    return f;
  }();
  return *folder;
}

}  // namespace vell::bench
