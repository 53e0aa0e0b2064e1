// The platform layer's reset between test cases: each area's own reset, in one place.
#include "platform/reset.h"

#include "platform/capi_exchange.h"
#include "platform/codepages.h"
#include "platform/drives.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/screen.h"
#include "platform/launch.h"
#include "platform/locale.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "platform/sysinfo.h"
#include "platform/user/testhooks.h"
#include "platform/win32/imm.h"
#include "platform/win32/ssce.h"
#include "platform/win32/user_input.h"

namespace vell::platform {

void ResetPlatformForTest() {
  // Windows first: destroying them sends messages that may still use the rest.
  user::ResetForTests();
  user::ResetInputMethodsForTests();
  gdi::ResetScreen();
  gdi::ResetPrinters();
  ClearHiddenModules();
  ResetSymbolsForTest();
  ResetDriveMap();
  ResetCodePageConfig();
  ResetLocale();
  ResetReportedVersion();
  ResetBeeps();
  ResetCapiExchangeForTest();
  ResetRegistryForTest();
  ResetSoundForTest();
  ResetHostForTest();
  SetLaunchCapture(false);
  ResetSpellEngineForTest();
}

}  // namespace vell::platform
