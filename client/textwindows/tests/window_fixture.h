// Text panes with their tool windows for tests: the forms engine's classes with stand-ins for
// the field classes it has not registered yet (check box 27 and font picker 81 carry a
// number and a text as the real ones will), the windows' makers, and a clipboard.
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
