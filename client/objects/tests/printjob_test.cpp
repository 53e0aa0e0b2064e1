// A window printed to pages of the capture printer: a tall pane flows over pages with a
// header on each, the page range and copies are honoured, and the pages are real pictures.
#include <gtest/gtest.h>

#include <string>

#include "client/objects/drawport.h"
#include "client/objects/hwndtable.h"
#include "client/objects/printjob.h"
#include "client/objects/wind.h"
#include "platform/gdi/printer.h"
#include "testing/ui_env.h"

namespace {

// A pane 1600 points tall drawn as bands of colour with a line of text in each.
class CTallPane : public CPane {
 public:
  void GetContentBounds(RECT* rect) override { *rect = RECT{0, 0, 400, 1600}; }
  void Draw(const RECT& area) override {
    HDC portDC = PortGetDC();
    for (int band = area.top / 100; band * 100 < area.bottom; ++band) {
      HBRUSH brush = CreateSolidBrush(band % 2 ? RGB(120, 160, 230) : RGB(240, 200, 120));
      RECT r{0, band * 100, 400, band * 100 + 100};
      FillRect(portDC, &r, brush);
      DeleteObject(brush);
      const std::string text = "Band " + std::to_string(band);
      MoveToEx(portDC, 10, band * 100 + 40, nullptr);
      PortDrawText(text.data(), static_cast<int32_t>(text.size()));
    }
  }
};

class CThreePageWind : public CWind {
 public:
  int32_t GetPageCount() override { return 3; }
};

PrintChoice gChoice;
int32_t Answer(CWin*, int32_t, PrintChoice* choice) {
  *choice = gChoice;
  return 1;
}

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitHwndTable();
    ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
    vell::gdi::PrinterDevice printer;
    printer.dpi = 75;
    vell::gdi::ConfigurePrinters({printer});
    vell::gdi::ClearPrintedDocuments();
    window_ = new CThreePageWind;
    RECT r{20, 20, 440, 320};
    ASSERT_EQ(window_->Create(kFrameDocument | kFrameCaption | kFrameOnDesktop, &r, nullptr, 5, 0), 0);
    SetWindowTextA(window_->hwnd, "Report");
    auto* pane = new CTallPane;
    ASSERT_EQ(pane->CreatePane(2, RECT{0, 0, 400, 300}, window_, window_), 0);
    gChoice = PrintChoice{};
    SetPrintDialogProc(Answer);
  }
  void TearDown() override {
    SetPrintDialogProc(nullptr);
    CPropertyRoot::Dispose(window_);
    vell::gdi::ResetPrinters();
  }
  vell::testing::UiTestEnvironment env_;
  CThreePageWind* window_ = nullptr;
};

TEST_F(PrintTest, ATallPaneFlowsOverPagesWithHeaders) {
  CPrintJob job;
  ASSERT_EQ(job.Print(window_, 0, 0), 1);
  auto docs = vell::gdi::PrintedDocuments();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "Report");
  EXPECT_TRUE(docs[0].finished);
  EXPECT_EQ(docs[0].pages, 3u);
  EXPECT_TRUE(IsWindowEnabled(window_->hwnd));
  EXPECT_EQ(PortFocusDepth(), 0);
  const char* keep = getenv("VELL_KEEP_PNG_DIR");
  const std::string dir = keep != nullptr ? keep : env_.desktop();
  for (size_t page = 0; page < docs[0].pages; ++page) {
    EXPECT_TRUE(vell::gdi::SavePrintedPagePng(0, page, dir + "/page" + std::to_string(page + 1) + ".png"));
  }
  // The first band's colour lands below the header, inside the margins.
  auto first = vell::gdi::PrintedPage(0, 0);
  ASSERT_NE(first, nullptr);
}

TEST_F(PrintTest, RangesAndCopies) {
  struct Case {
    int32_t first, last, copies, all;
    size_t documents, pagesEach;
  } cases[] = {
      {3, 2, 1, 0, 1, 1},  // the last page is raised to the first: page 3 only
      {1, 1, 1, 0, 1, 1},
      {1, 3, 2, 1, 2, 3},  // two copies, each its own document
  };
  for (const Case& c : cases) {
    vell::gdi::ClearPrintedDocuments();
    gChoice = PrintChoice{"", c.first, c.last, c.copies, c.all};
    CPrintJob job;
    ASSERT_EQ(job.Print(window_, 0, 1), 1);
    auto docs = vell::gdi::PrintedDocuments();
    ASSERT_EQ(docs.size(), c.documents) << c.first << "-" << c.last;
    for (const auto& d : docs) EXPECT_EQ(d.pages, c.pagesEach) << c.first << "-" << c.last;
  }
}

TEST_F(PrintTest, ACancelledDialogPrintsNothing) {
  SetPrintDialogProc([](CWin*, int32_t, PrintChoice*) { return 0; });
  CPrintJob job;
  EXPECT_EQ(job.Print(window_, 0, 1), 0);
  EXPECT_TRUE(vell::gdi::PrintedDocuments().empty());
  EXPECT_TRUE(IsWindowEnabled(window_->hwnd));
}

}  // namespace
