// What the dialogs_* tests share: their resources, a window-system environment with the
// system classes, a top-level test window that records its messages, and screen snapshots
// for people.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi/screen.h"
#include "platform/tests/dialogs_resources.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/win32/dialogs.h"
#include "testing/ui_env.h"
#include "testing/ui_recorder.h"

namespace vell::testing {

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::RegisterSystemClasses();
    main_ = recorder_.Create("Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 300);
    ASSERT_NE(main_, nullptr);
    SetActiveWindow(main_);
    SetFocus(main_);
    PumpPending();
  }

  // Saves the screen as a PNG in the test folder when VELL_UI_SNAPSHOTS is set, for a person
  // to look at; tests never depend on it.
  static void Snapshot(const std::string& name) {
    const char* dir = std::getenv("VELL_UI_SNAPSHOTS");
    if (dir && *dir) gdi::SaveScreenPng(std::string(dir) + "/" + name + ".png");
  }

  // Presses and releases a key (with Ctrl, Alt or Shift held when asked).
  static void Key(int vk, bool ctrl = false, bool alt = false, bool shift = false) {
    if (ctrl) user::InjectKey(VK_CONTROL, true);
    if (alt) user::InjectKey(VK_MENU, true);
    if (shift) user::InjectKey(VK_SHIFT, true);
    user::InjectKey(vk, true);
    user::InjectKey(vk, false);
    if (shift) user::InjectKey(VK_SHIFT, false);
    if (alt) user::InjectKey(VK_MENU, false);
    if (ctrl) user::InjectKey(VK_CONTROL, false);
  }

  static void Click(POINT screen) {
    user::InjectMouseMove(screen);
    user::InjectMouseButton(screen, user::kLeftButton, true);
    user::InjectMouseButton(screen, user::kLeftButton, false);
  }

  // The texts of a list box's items, in order.
  static std::vector<std::string> ListItems(HWND dlg, int id) {
    std::vector<std::string> out;
    int n = static_cast<int>(SendDlgItemMessageA(dlg, id, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      char buf[MAX_PATH];
      SendDlgItemMessageA(dlg, id, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
      out.push_back(buf);
    }
    return out;
  }

  static POINT Center(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // The posted WM_COMMAND waiting for `hwnd`, removed; -1 when there is none.
  static long TakeCommand(HWND hwnd, UINT message = WM_COMMAND) {
    MSG msg;
    if (!PeekMessageA(&msg, hwnd, message, message, PM_REMOVE)) return -1;
    return static_cast<long>(msg.wParam);
  }

  DialogTestResources resources_;
  UiTestEnvironment env_;
  MessageRecorder recorder_;
  HWND main_ = nullptr;
};

}  // namespace vell::testing
