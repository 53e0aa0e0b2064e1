// A form shown in a real X11 window (the viewer on an Xvfb server of the test's own): what
// the X window shows after input was typed into the form is what the raster holds. Skipped
// without an X display.
#include <gtest/gtest.h>

#include <string>

#include "client/forms/tabgroup.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/forms/tests/testboxes.h"
#include "testing/manual_clock.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/x11_view.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;
using formtest::Group;

TEST(FormViewerTest, AnEditedFormShowsInX11AsTheRasterHoldsIt) {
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
  vell::testing::X11View x11;
  if (!x11.running()) GTEST_SKIP() << "no X display (Xvfb)";
  EXPECT_TRUE(x11.Shows(window.window(), formtest::OutputFolder() + "/x11-viewer-form.png"));
}

}  // namespace
