// Test support for the console window, dialog, alert and menu tests: a window-system
// environment, and a program started through the runtime with the test resources, an INI
// file of its own and, when asked, without the "MenuBar" menu resource.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/dialogs.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"
#include "runtime/tests/klstartup_fixture.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"

namespace vell::testing {

class UiProgram {
 public:
  struct Options {
    std::string ini;
    bool without_menu_bar = false;
  };
  explicit UiProgram(const Options& options) {
    const platform::ResourceTable* linked = platform::ModuleResourceTable(ProgramInstance());
    if (linked) {
      for (uint32_t i = 0; i < linked->resource_count; ++i) {
        const platform::ResourceEntry& e = linked->resources[i];
        if (options.without_menu_bar && e.name && std::strcmp(e.name, "MENUBAR") == 0) continue;
        resources_.push_back(e);
      }
      for (uint32_t i = 0; i < linked->string_count; ++i) {
        if (linked->strings[i].id != kKLStrIniFileName) strings_.push_back(linked->strings[i]);
      }
    }
    strings_.push_back({static_cast<uint16_t>(kKLStrIniFileName), 6, "ui.INI"});
    std::sort(strings_.begin(), strings_.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    table_ = {platform::kResourceTableVersion, static_cast<uint32_t>(resources_.size()), resources_.data(),
              static_cast<uint32_t>(strings_.size()), strings_.data()};
    platform::SetProgramResourceTable(&table_);
    dir_.WriteFile("ui.INI", options.ini);
    KLSetConsoleEcho(false);
    KLWinMain(ProgramInstance(), nullptr, nullptr, 0);
    // Start-up ends by posting the quit message; the tests go on pumping.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
  ~UiProgram() {
    KLCloseConsoleLog();
    KLDestroyConsoleText();
    platform::SetProgramResourceTable(nullptr);
  }
  UiProgram(const UiProgram&) = delete;
  UiProgram& operator=(const UiProgram&) = delete;

  const TempDataFolder& folder() const { return dir_; }

 private:
  TempDataFolder dir_;
  std::vector<platform::ResourceEntry> resources_;
  std::vector<platform::StringEntry> strings_;
  platform::ResourceTable table_{};
};

// A plain visible top-level window of the program (class "UiTestFrame"); null when it
// cannot be made.
inline HWND MakeFrame(const char* title) {
  // Registered on every call: the UI environment unregisters all classes between cases, and
  // registering a class that exists only fails.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "UiTestFrame";
  (void)RegisterClassA(&wc);
  return CreateWindowExA(0, "UiTestFrame", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                         nullptr, nullptr);
}

}  // namespace vell::testing
