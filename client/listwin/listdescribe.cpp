/*
 * Turns list panes and folder summary strips into lines of content for the window tree.
 * RegisterListDescriber ties each describer to a class id, and the describer casts its view on the
 * strength of that id alone. A table is written in a fixed order: its state, its column titles,
 * its row texts and last its screen rectangles. The row texts come from the pane's WriteText, with
 * RowWriter gathering the cells until a row ends.
 */
#include "client/listwin/listdescribe.h"

#include <algorithm>
#include <string>
#include <vector>

#include "client/listwin/flsummary.h"
#include "client/listwin/satpane.h"
#include "client/objects/viewdescribe.h"

namespace {

class RowWriter : public CSatPane::TextWriter {
 public:
  explicit RowWriter(vell::user::WindowContent* content) : content_(content) {}
  KLErr Cell(const char* text, int32_t length) override {
    cells_.emplace_back(text, static_cast<size_t>(length));
    return kNoErr;
  }
  KLErr CellSeparator() override { return kNoErr; }
  KLErr EndOfRow() override {
    // Cells reach the content only here; clearing them afterwards keeps one row's texts out of the
    // next.
    content_->Add("row", cells_);
    cells_.clear();
    return kNoErr;
  }

 private:
  vell::user::WindowContent* content_;
  std::vector<std::string> cells_;
};

void DescribeTable(CView* view, vell::user::WindowContent* content) {
  auto* pane = static_cast<CSatPane*>(view);
  std::string selected;
  for (int32_t row = 0; row < pane->RowCount(); ++row) {
    if (pane->IsSelected(row) == 0) continue;
    // The comma goes in front of each row but the first: rows 0 and 2 give "0,2", and no selection
    // gives an empty string.
    if (!selected.empty()) selected += ',';
    selected += std::to_string(row);
  }
  content->Add("list", {std::to_string(pane->RowCount()), std::to_string(pane->topRow),
                        std::to_string(pane->VisibleRows()), selected});
  std::vector<std::string> titles;
  for (int32_t c = 0; c < pane->ColumnCount(); ++c) {
    unsigned char title[256] = {};
    // A null column leaves the length byte 0, so its empty title still holds its place among the
    // others.
    if (const CSatColumn* column = pane->GetColumn(c)) column->GetTitle(title);
    titles.emplace_back(reinterpret_cast<const char*>(title + 1), title[0]);
  }
  content->Add("columns", titles);
  RowWriter writer(content);
  (void)pane->WriteText(&writer);
  // Where the rows that show lie on the screen, to be clicked.
  if (pane->hwnd == nullptr) return;
  // Stops at the last row when the pane has room to spare: with 10 rows, topRow 7 and 5 visible,
  // rows 7 to 9 are described.
  const int32_t last = std::min(pane->RowCount(), pane->topRow + pane->VisibleRows());
  for (int32_t row = std::max(pane->topRow, 0); row < last; ++row) {
    RECT r{};
    if (pane->GetRowRect(row, kCellWholeItem, &r)) content->Add("rowrect", {std::to_string(row), ScreenRectText(pane->hwnd, r)});
  }
}

// A folder's summary strip: its two counts and its status text.
void DescribeSummary(CView* view, vell::user::WindowContent* content) {
  const auto* summary = static_cast<CFLSummary*>(view);
  content->Add("summary", {std::to_string(summary->count1), std::to_string(summary->count2),
                           std::string(reinterpret_cast<const char*>(summary->statusText + 1), summary->statusText[0])});
}

}  // namespace

void RegisterListDescriber() {
  RegisterViewDescriber(kClassIdSatPane, &DescribeTable);
  RegisterViewDescriber(kClassIdFLSummary, &DescribeSummary);
}
