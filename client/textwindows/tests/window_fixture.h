// Text panes with their tool windows for tests: the forms engine's classes with stand-ins for
// the field classes it has not registered yet (the check box 27 carries a number and the
// font picker 81 is a text field, as the real ones will be), the windows' makers, and a
// clipboard.
#pragma once

#include <memory>

#include "client/graphics/clipboard.h"
#include "client/text/tests/pane_fixture.h"

class ToolWindowsTest : public PaneTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::unique_ptr<CClipboard> clipboard_;
};
