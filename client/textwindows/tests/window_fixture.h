// Text panes with their tool windows for tests: the forms engine's classes, the windows'
// makers, and a clipboard.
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
