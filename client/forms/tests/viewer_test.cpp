// A form shown in a real X11 window (the viewer on an Xvfb server of the test's own): what
// the X window shows after input was typed into the form is what the raster holds. Skipped
// when Xvfb is not installed.
#include <gtest/gtest.h>

#include <vector>

#include "client/forms/tabgroup.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "platform/user/viewer.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/xvfb.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::Group;

TEST(FormViewerTest, AnEditedFormShowsInX11AsTheRasterHoldsIt) {
  if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  vell::testing::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  vell::testing::UiTestEnvironment env;
  formtest::SetUpForms();
  formtest::RegisterTestBoxes();
  FixtureForm f;
  f.bounds = PropRect{0, 0, 320, 220};
  f.Add(Box(17, 1, PropRect{10, 10, 150, 30}, 0x800).Text(9, "Name"));
  f.Add(Group(kClassIdMainTabGroup, 5, PropRect{10, 40, 310, 210}, 0x800)
            .Add(Group(kClassIdSingleTabGroup, 0, PropRect{}, 0x800).Text(25, "General")
                     .Add(Box(17, 2, PropRect{10, 10, 150, 30}, 0x800)))
            .Add(Group(kClassIdSingleTabGroup, 0, PropRect{}, 0x800).Text(25, "More")));
  formtest::FormWindow window(formtest::WriteVersion3(f));
  ASSERT_EQ(window.status(), kNoErr);
  ASSERT_TRUE(window.ClickBox(1));
  ASSERT_TRUE(window.Type(" and more"));
  vell::testing::PumpPending();
  EXPECT_FALSE(window.SavePng("viewer-form").empty());
  ASSERT_TRUE(vell::user::StartViewer(server.display().c_str()));
  ASSERT_TRUE(vell::user::ViewerSync(10000));
  const RECT area = vell::testing::WindowArea(window.window(), false);
  std::vector<uint32_t> shown;
  ASSERT_TRUE(vell::user::ViewerCapture(area, &shown));
  EXPECT_TRUE(shown == vell::testing::ScreenPixels(area));
  vell::user::StopViewer();
}

}  // namespace
