// Test support for list panes: a data source of plain rows (a group key, a name and a
// number per row), an icon view whose items sit at given points, and a window holding a
// pane, drawn to PNG and reached by injected input. A vell::testing::UiTestEnvironment must
// be alive for the window parts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/lists/listsource.h"
#include "client/listwin/displaylist.h"
#include "client/listwin/serverobjhooks.h"
#include "client/objects/wind.h"

namespace listtest {

// Columns: 0 the key (text), 1 the name (text), 2 the number, 3 a date.
class TableSource : public CListDataSource {
 public:
  struct Row {
    std::string key;
    std::string name;
    int32_t number = 0;
    uint32_t date = 0;
  };
  TableSource() : CListDataSource(4, 4) {}
  explicit TableSource(std::vector<Row> rows) : CListDataSource(4, 4), rows_(std::move(rows)) {}

  int32_t GetRowCount() override { return static_cast<int32_t>(rows_.size()); }
  int32_t GetColumnCount() override { return 4; }
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;

  std::vector<Row>& rows() { return rows_; }
  // Rows looked at by GetCellData (what a pane asked).
  int64_t cellsAsked = 0;

 private:
  std::vector<Row> rows_;
};

// Rows named by keys: key[i] and name "n<i>".
TableSource* MakeKeyedSource(const std::vector<std::string>& keys);

// An icon view: item i's icon (column -4) is a 32 x 32 square at its position, its name
// (column 1) a 70 x 14 band under it, the whole item both.
class IconList : public CDisplayList {
 public:
  bool GetCellRect(int32_t dsRow, int32_t column, RECT* rect) override;
  bool MoveItem(int32_t dsRow, int32_t h, int32_t v) override;
  std::vector<POINT> positions;
  std::vector<std::string> log;  // "drag", "dbl <row>" as they happen
  void DragObjects(int32_t, int32_t) override { log.push_back("drag"); }
  bool DblClick(int32_t, int32_t, int32_t row, int32_t, int32_t, int32_t) override {
    log.push_back("dbl " + std::to_string(row));
    return true;
  }
};

inline constexpr int32_t kIconColumns[] = {kCellPosition, 1, kColumnListEnd};

// Records what a list window asks of the server-object window it is built on: the titles of
// the windows it made, the requests it sent, the addresses and users' documents it opened
// ("name/index/view"), the errors it reported, the records it left to the base and the
// progress it showed.
class HookRecorder : public CServerObjHooks {
 public:
  KLErr CreateListWindow(int32_t formId, const unsigned char* title) override;
  KLErr SendRequest(int32_t code, const uint8_t* record, size_t length) override;
  KLErr OpenAddress(const char* text) override;
  KLErr OpenUserDocument(const unsigned char* name, int32_t index, int32_t view) override;
  void ReportError(int32_t code) override { errors.push_back(code); }
  void BaseObjectData(const uint8_t*, size_t) override { ++baseRecords; }
  void ShowProgress(int32_t value, int32_t maximum) override { progress.emplace_back(value, maximum); }

  struct Request {
    int32_t code;
    std::vector<uint8_t> record;
  };
  std::vector<std::string> titles, addresses, opened;
  std::vector<Request> requests;
  std::vector<int32_t> errors;
  int32_t baseRecords = 0;
  std::vector<std::pair<int32_t, int32_t>> progress;  // value, maximum
};

// An object-data record (code 9) as the server sends it: its kind, its index (a port, a
// row) and the body.
std::vector<uint8_t> ObjectDataRecord(uint16_t kind, uint16_t index, const std::vector<uint8_t>& body);
// Writes a string into a record body at an offset: the length byte (length < 0: the text's
// own size, else the given one, which may lie) and at most room bytes of the text.
void PutString(std::vector<uint8_t>* body, int32_t at, const std::string& text, int length, size_t room);

// A cell of a data source as text, "?" when the source refuses it.
std::string CellText(CListDataSource* source, int32_t row, int32_t column);
// A cell of a data source as a number (an icon id, a count), -1 when the source refuses it.
int32_t CellNumber(CListDataSource* source, int32_t row, int32_t column);

// Sets up what every list window test needs once per case: resources, classes, windows,
// the drawing port and its fonts.
void SetUpLists();

// A top-level window whose client area is one pane (made by the caller and initialised
// here through init).
class PaneWindow {
 public:
  PaneWindow(int32_t width, int32_t height);
  ~PaneWindow();
  PaneWindow(const PaneWindow&) = delete;
  PaneWindow& operator=(const PaneWindow&) = delete;
  CWind* window() const { return window_; }
  RECT ClientRect() const;
  // The screen point of a point in the pane's coordinates.
  static POINT PanePoint(const CWin* pane, int32_t x, int32_t y);
  // Paints what waits and writes the window's client area under the test folder: the path,
  // empty on failure.
  static std::string SavePng(const CWin* pane, const std::string& name);
  // Draws the window as SavePng does, then shows the screen on an X display of its own and
  // compares what X11 shows of the window with the headless drawing, keeping X11's picture
  // as x11-<name>.png beside it. Succeeds without comparing when no X display can be had.
  static ::testing::AssertionResult ShownInX11(const CWin* window, const std::string& name);

 private:
  CWind* window_ = nullptr;
};

// A picture (QuickDraw, no file header) holding a 256-colour bitmap of diagonal stripes
// 12 pixels wide: the colours (40, 120, 200) and (250, 200, 60).
std::vector<uint8_t> StripedPicture(int width, int height);

}  // namespace listtest
