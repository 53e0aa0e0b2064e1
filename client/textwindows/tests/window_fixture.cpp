/*
 * Adds the form classes, the tool window makers and a clipboard to the base pane fixture; teardown
 * closes the find window and clears the makers before the panes go.
 */
#include "client/textwindows/tests/window_fixture.h"

#include "client/forms/formclasses.h"
#include "client/forms/tests/testboxes.h"
#include "client/text/findreplace.h"
#include "client/textwindows/texttoolwindow.h"

void ToolWindowsTest::SetUp() {
  PaneTest::SetUp();
  RegisterFormClasses();
  RegisterTextToolWindows();
  clipboard_ = std::make_unique<CClipboard>();
}

void ToolWindowsTest::TearDown() {
  CloseFindWindow();
  SetFindWindowMaker(nullptr);
  SetSpellWindowMaker(nullptr);
  SetFormatWindowMaker(nullptr);
  SetPasteSpecialMaker(nullptr);
  clipboard_.reset();
  PaneTest::TearDown();
}
