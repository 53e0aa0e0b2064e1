// A table printed in list mode leaves the page below its rows to the views printed after it
// (a folder window's summary strip once printed over its title strip and first row).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/listwin/satpane.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/printjob.h"
#include "testing/ui_env.h"

namespace {

using listtest::PaneWindow;
using listtest::TableSource;

TEST(SatPanePrint, TheRowsPrintedMoveThePageRectangleDown) {
  vell::testing::UiTestEnvironment env;
  PaneWindow window(360, 220);
  std::vector<TableSource::Row> rows;
  for (int i = 0; i < 5; ++i) rows.push_back({"red", "row" + std::to_string(i), i, 0});
  TableSource source(rows);
  auto* pane = new CSatPane;  // a subview of the window
  ASSERT_EQ(pane->Init(window.window(), window.ClientRect(), nullptr, &source, kTableColumnTitles), 0);
  ASSERT_EQ(pane->SetColumnCount(2), kNoErr);
  pane->SetRowCountAndRedraw(source.GetRowCount());
  ASSERT_GT(pane->rowHeight, 0);

  struct Case {
    int32_t pageHeight;
    int32_t expectedTop;  // where the next view starts
  };
  const int32_t full = pane->titleHeight + 5 * pane->rowHeight;
  for (const Case& c : {Case{1000, 100 + full}, Case{full, 100 + full}}) {
    CPrintJob job;  // not printing: the pass lays out without drawing
    job.SetPageRect(RECT{36, 100, 500, 100 + c.pageHeight});
    pane->PrintView(&job);
    RECT rest{};
    job.GetPageRect(&rest);
    EXPECT_EQ(rest.top, c.expectedTop) << c.pageHeight;
    EXPECT_EQ(rest.bottom, 100 + c.pageHeight);
  }
}

}  // namespace
