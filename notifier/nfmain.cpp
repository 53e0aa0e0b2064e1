/*
 * Hands over to a running notifier if its window is found, else loads the settings and runs the
 * status window until it ends.
 */
#include "notifier/nfmain.h"

#include <cstdio>

#include "notifier/nfsettings.h"
#include "notifier/nfstatus.h"
#include "platform/win32/resource.h"
#include "platform/win32/user.h"
#include "runtime/klstartup.h"

int32_t NotifierMain() {
  char title[256] = {};
  (void)LoadStringA(KLGetProgramInstance(), 2576, title, sizeof title);
  // The search matches the class and title that CNotifierStatus::Start gives its hidden window, so
  // both places must change together.
  if (HWND running = FindWindowA(kNotifierClass, title)) {
    (void)PostMessageA(running, WM_COMMAND, kCmdShow, 0);
    return 0;
  }
  NotifierSettings settings;
  // Loading skips missing values, so the defaults have to be in place first.
  NotifierDefaultSettings(&settings);
  const LONG e = NotifierLoadSettings(&settings);
  if (e != ERROR_SUCCESS) {
    std::fprintf(stderr, "notifier: the settings cannot be read from the registry (error %ld)\n", static_cast<long>(e));
    return kNotifierSettingsFailed;
  }
  CNotifierStatus status(settings, NotifierSettingsIncomplete(settings));
  (void)status.Run();
  return 0;
}
