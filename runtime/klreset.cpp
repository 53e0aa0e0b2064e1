// The runtime's reset between test cases: each module's globals back to their first values.
#include "runtime/klreset.h"

#include "runtime/klstartup.h"
#include "runtime/klsym.h"

void KLResetRuntimeForTest() {
  KLResetConsoleForTest();
  KLResetConsoleWindowForTest();
  KLResetExceptionsForTest();
  KLResetMenusForTest();
  KLResetIOForTest();
  KLResetVolumesForTest();
  KLSymResetForTest();
  KLResetStartupForTest();
  KLResetCodePageForTest();
  KLResetResourcesForTest();
  KLResetHandlesForTest();
}
