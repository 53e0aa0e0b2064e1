/*
 * Turns a signal into a picture of the screen: the handler only sets a flag, and a later poll from
 * ordinary code repaints, saves and renames.
 */
#include "client/desk/screenshot.h"

#include <signal.h>

#include <cstdio>
#include <string>

#include "client/objects/win.h"
#include "platform/gdi/screen.h"
#include "platform/user/tray.h"

namespace {

std::string gPath;
volatile sig_atomic_t gRequested = 0;

void OnSignal(int /*signal*/) { gRequested = 1; }

}  // namespace

void InstallScreenshotSignal(const char* hostPath) {
  gPath = hostPath != nullptr ? hostPath : "";
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets many system calls interrupted by the signal resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGUSR1, &action, nullptr);
}

bool TakeRequestedScreenshot() {
  if (!gRequested || gPath.empty()) return false;
  // Cleared before the drawing, so a signal arriving meanwhile asks for another picture.
  gRequested = 0;
  // Whatever waits to be painted goes on the screen first.
  if (gMainFrame != nullptr && gMainFrame->hwnd != nullptr) (void)RedrawWindow(gMainFrame->hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  const std::string temporary = gPath + ".part";
  vell::user::PaintTray();  // nothing else draws the notification area
  if (!vell::gdi::SaveScreenPng(temporary)) return false;
  return std::rename(temporary.c_str(), gPath.c_str()) == 0;
}
