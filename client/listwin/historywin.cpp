/*
 * Fills two table windows through data sources that turn a row and column into a cell: the history
 * of an item and the list of connections. History entries arrive as records: OnObjectData checks
 * the row, AddEntry stores a fixed-size entry in a slot, and GetCellData decodes it when a cell is
 * wanted. The connections source keeps only a row count and reads each cell live from
 * CConnectionSessions, so Refresh has to run when sessions come or go. One global pointer keeps
 * the connections window single; it is set after a successful Open and cleared by the destructor.
 * Commands in both windows act on the selected rows, which GetDSRow turns into data rows.
 */
#include "client/listwin/historywin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/listwin/messagelist.h"
#include "client/listwin/wirestring.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"
#include "client/objects/commander.h"

namespace {

constexpr int32_t kHistoryTitles = 270;
constexpr int32_t kHistoryEvents = 132;
constexpr int32_t kWindowTitles = 300;
constexpr int32_t kHistoryTitleItem = 13;
// An entry holds its kind in byte 0, the date in bytes 2 to 5, and from here a length byte
// followed by the name.
constexpr int32_t kWhoOffset = 6;
// The entry follows four 16-bit header words, 8 bytes in all.
constexpr int32_t kRecordEntry = 8;
constexpr int32_t kConnectionTitles = 230;
constexpr int32_t kListTitles = 134;

// Null while no connections window is open.
CConnectionsWindow* gConnections = nullptr;

}  // namespace

void CHistorySource::GetColumnTitle(int32_t column, unsigned char* text, int32_t /*max*/) {
  // Columns 0 to 3 use strings 2 to 5 of the list. For other columns the text is left untouched.
  if (column >= 0 && column <= 3) (void)KLGetIndString(text, kHistoryTitles, column + 2);
}

KLErr CHistorySource::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  uint8_t e[kHistoryEntrySize];
  if (column < 0 || column > 3 || GetSlotData(row, e) != kNoErr) return KLErr(7123);
  // The kind is a signed byte and picks both the icon and the event text: kind 3 gives the icon
  // base plus 3 and string 4.
  const int32_t kind = static_cast<int8_t>(e[0]);
  switch (column) {
    case 0:
      SetCellNumber(cell, kHistoryIconBase + kind);
      break;
    case 1:
      SetCellIndexedString(cell, kHistoryEvents, kind + 1);
      break;
    case 2: {
      KLByteReader in(e + 2, 4);
      SetCellDate(cell, in.U32());
      break;
    }
    default: {
      unsigned char who[256] = {};
      (void)Who(row, who);
      SetCellText(cell, who);
      break;
    }
  }
  return kNoErr;
}

// Stores one entry in a slot of fixed size. Short input is padded with zeros and long input is
// cut. The name is then written over the raw copy by StoreWireString, which gets the sender's code
// page and the length limit.
KLErr CHistorySource::AddEntry(int32_t row, const uint8_t* entry, size_t length, uint16_t codePage) {
  uint8_t e[kHistoryEntrySize] = {};
  std::memcpy(e, entry, std::min<size_t>(length, kHistoryEntrySize));
  (void)StoreWireString(entry, length, kWhoOffset, e + kWhoOffset, kHistoryWhoMax, codePage);
  return SetSlot(row, e);
}

// Copies the name as a length-prefixed string; the buffer needs kHistoryWhoMax + 1 bytes. False
// means the slot could not be read, and the buffer is then unchanged.
bool CHistorySource::Who(int32_t row, unsigned char* name) {
  uint8_t e[kHistoryEntrySize];
  if (GetSlotData(row, e) != kNoErr) return false;
  // The length byte comes from stored data, so it is limited again before it is used as a copy
  // size.
  name[0] = std::min<uint8_t>(e[kWhoOffset], kHistoryWhoMax);
  std::memcpy(name + 1, e + kWhoOffset + 1, name[0]);
  return true;
}

// Clicks outside the rows are refused. CHistoryWindow::DoCommand carries the command out for the
// selected rows, so the row number itself is not passed on.
bool CHistoryPane::DblClick(int32_t /*h*/, int32_t /*v*/, int32_t row, int32_t /*col*/, int32_t /*dsRow*/,
                            int32_t /*dsCol*/) {
  if (row < 0) return false;
  (void)DoCommand(kCmdResume);
  return true;
}

void CHistoryWindow::MakeTitle(const unsigned char* name, unsigned char* title) {
  FormatTitle(kWindowTitles, kHistoryTitleItem, name, title);
}

// Puts the name into a title text from a string list. A missing or unsuitable text leaves the name
// alone as the title. The name is copied before the title is written, so both may share one
// buffer.
void FormatTitle(int32_t list, int32_t item, const unsigned char* name, unsigned char* title) {
  unsigned char format[256] = {};
  (void)KLGetIndString(format, list, item);
  const std::string f(reinterpret_cast<const char*>(format + 1), format[0]);
  const std::string n(reinterpret_cast<const char*>(name + 1), name[0]);
  // The name is an argument, never part of the format: only a text with one "%s" is used.
  const size_t at = f.find("%s");
  // The "%s" must be the first and only percent sign: "%s" plus plain text is used, while "50% of
  // %s" or "%s by %s" falls back to the name.
  std::string out = at != std::string::npos && f.find('%', at + 2) == std::string::npos &&
                            f.find('%') == at
                        ? f.substr(0, at) + n + f.substr(at + 2)
                        : n;
  // The length has to fit in one byte.
  if (out.size() > 255) out.resize(255);
  title[0] = static_cast<unsigned char>(out.size());
  std::memcpy(title + 1, out.data(), out.size());
}

// Creates the window and sets up a pane that the caller supplies. The pane reads from source_, a
// member of this window, so it must not be used after the window is gone.
KLErr CHistoryWindow::Open(const unsigned char* itemName, CSatPane* pane) {
  unsigned char title[256] = {};
  MakeTitle(itemName, title);
  KL_TRY(hooks_->CreateListWindow(0, title));
  if (pane == nullptr) return KLErr(1002);
  pane_ = pane;
  pane_->dataSource = &source_;
  if (pane_->SetColumnCount(4) != kNoErr) return KLErr(1002);
  static const int32_t kWidths[4] = {20, 100, 120, 130};
  for (int32_t c = 0; c < 4; ++c) {
    CSatColumn* column = pane_->GetColumn(c);
    if (column == nullptr) return KLErr(1002);
    column->colWidth = kWidths[c];
    column->dataSourceCol = c;
  }
  pane_->GetColumn(0)->columnFormat = kColumnIcon;
  pane_->GetColumn(2)->columnFormat = kColumnDate;
  if (pane_->rowHeight < 16) pane_->rowHeight = 16;
  return kNoErr;
}

// Takes one record from the server. Records that are too short for the header or carry another
// code go to the base handling, and history entries become rows.
void CHistoryWindow::OnObjectData(const uint8_t* record, size_t length) {
  KLByteReader in(record, length);
  (void)in.U16();
  const uint16_t code = in.U16();
  // The entry's row is the record's 16-bit index word; the word after it is not part of it.
  const int32_t index = in.U16();
  (void)in.U16();
  if (!in.ok() || code != kRecHistoryEntry) {
    hooks_->BaseObjectData(record, length);
    return;
  }
  // The row comes from the wire: past the rows held plus a margin it is dropped.
  if (index < 0 || index >= source_.slotCount() + kRowMargin || length <= kRecordEntry) {
    KLConsolePrintf("History entry index %ld out of range, dropped\n", static_cast<int32_t>(index));
    ++dropped;
    return;
  }
  if (source_.AddEntry(index, record + kRecordEntry, length - kRecordEntry, hooks_->ServerCodePage()) != kNoErr) return;
  // An index that comes again replaces its slot without adding a second row, though the progress
  // count still rises.
  if (pane_ != nullptr && pane_->FindRow(index) < 0) (void)pane_->InsertRow(pane_->RowCount(), index, kRedrawInvalidate);
  ++entries;
  hooks_->ShowProgress(entries, 0);
}

// Returns 0 for a command it does not handle. The resume command counts as handled even when there
// is no pane or no selection.
int32_t CHistoryWindow::DoCommand(int32_t command) {
  if (command != kCmdResume) return 0;
  if (pane_ == nullptr) return 1;
  for (int32_t row = 0; row < pane_->RowCount(); ++row) {
    if (!pane_->IsSelected(row)) continue;
    unsigned char who[256] = {};
    // The selected display row is turned into a data row first, because slots are numbered by data
    // row.
    if (source_.Who(pane_->GetDSRow(row), who)) (void)hooks_->OpenUserDocument(who, objectRef_, kUserViewResume);
  }
  return 1;
}

// --- Connections. ---

void ConnectionTimeText(uint32_t seconds, unsigned char* text) {
  text[0] = 0;
  if (seconds == 0) return;
  char out[64] = {};
  // The clock style ("01:06:40"): the short style's "1 h 6 mins 40 secs" is cut by the
  // 70-pixel time columns.
  const int n = KLDurationToString(seconds, out, 63, kKLDurationClock, kKLUnitHours | kKLUnitMinutes | kKLUnitSeconds);
  // The result serves as a copy size, so a negative or too large value is brought into the
  // buffer's range.
  const int kept = std::clamp(n, 0, 63);
  text[0] = static_cast<unsigned char>(kept);
  std::memcpy(text + 1, out, static_cast<size_t>(kept));
}

void CConnectionsSource::GetColumnTitle(int32_t column, unsigned char* text, int32_t /*max*/) {
  if (column >= 0 && column <= 5) (void)KLGetIndString(text, kConnectionTitles, column + 2);
}

// Reads the session afresh for each cell, so the table holds no copy that could go stale. A row
// whose session has gone gives an error.
KLErr CConnectionsSource::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  if (column < 0 || column > 5) return KLErr(7123);
  CConnectionSessions::Info info;
  if (sessions_ == nullptr || !sessions_->SessionAt(row, &info)) return KLErr(-1);
  unsigned char text[256] = {};
  // Before login the time counts as 0, which ConnectionTimeText turns into a blank cell.
  const uint32_t connected = info.loggedIn ? info.connectedSeconds : 0;
  switch (column) {
    case 0:
      SetCellNumber(cell, kConnectionStateIconBase + info.state);
      break;
    case 1:
      // The text buffer is still empty here, so a session without a login shows no site name.
      SetCellText(cell, info.loggedIn ? info.siteName : text);
      break;
    case 2:
      SetCellText(cell, info.userId);
      break;
    case 3:
      ConnectionTimeText(connected, text);
      SetCellText(cell, text);
      break;
    case 4:
      // A session without a limit shows a dash, even before login.
      if (info.timeLimit >= kNoTimeLimit) {
        text[0] = 1;
        text[1] = '-';
      } else if (info.loggedIn) {
        // A limit of 3600 with 600 seconds used leaves 3000. At or past the limit the result is 0
        // and the cell is blank, so the subtraction never goes below zero.
        ConnectionTimeText(info.timeLimit > connected ? info.timeLimit - connected : 0, text);
      }
      SetCellText(cell, text);
      break;
    default:
      SetCellNumber(cell, info.items);
      break;
  }
  return kNoErr;
}

// The window and its source share the sessions pointer. The destructor does not free it, so the
// sessions must outlive the window.
CConnectionsWindow::CConnectionsWindow(CConnectionSessions* sessions) : source(sessions), sessions_(sessions) {}

CConnectionsWindow::~CConnectionsWindow() {
  // A window whose Open failed was never registered, so the pointer is cleared only if it names
  // this one.
  if (gConnections == this) gConnections = nullptr;
}

// Creates the frame, then the pane with its six columns, and fills the rows last. On an error the
// half-built window is left for the caller to dispose of.
KLErr CConnectionsWindow::Open() {
  unsigned char title[256] = {};
  (void)KLGetIndString(title, kListTitles, 7);
  RECT frame{100, 100, 520, 260};
  if (Create(kFrameCaption | kFrameResizable | kFrameBorder | kFrameSysMenu | kFrameOnDesktop, &frame, nullptr,
             kConnectionsForm, 0) != 0) {
    return KLErr(kClassLibErrMemory);
  }
  SetWindowTextA(hwnd, std::string(reinterpret_cast<char*>(title + 1), title[0]).c_str());
  pane = new CSatPane;
  if (pane == nullptr) return KLErr(kClassLibErrMemory);
  RECT area{};
  GetClientRect(hwnd, &area);
  if (pane->Init(this, area, nullptr, &source, kTableColumnTitles) != 0 || pane->SetColumnCount(6) != kNoErr) {
    // The pane is disposed of and its pointer cleared, so Refresh, SelectRow and DoCommand treat
    // the window as having none.
    CPropertyRoot::Dispose(pane);
    pane = nullptr;
    return KLErr(kClassLibErrMemory);
  }
  static const int32_t kWidths[6] = {12, 80, 80, 70, 70, 40};
  for (int32_t c = 0; c < 6; ++c) {
    CSatColumn* column = pane->GetColumn(c);
    if (column == nullptr) return KLErr(1002);
    column->colWidth = kWidths[c];
  }
  pane->GetColumn(0)->columnFormat = kColumnIcon;
  ShowWindow(pane->hwnd, SW_SHOW);
  Refresh();
  return kNoErr;
}

// Rebuilds the table from the current sessions. They are numbered before they are counted, and
// each display row starts out showing the data row of the same number.
void CConnectionsWindow::Refresh() {
  if (sessions_ != nullptr) sessions_->NumberRows();
  source.rows = sessions_ != nullptr ? sessions_->Count() : 0;
  if (pane == nullptr) return;
  (void)pane->SetRowCount(0);
  // Rows are inserted without drawing, and one repaint follows for all of them.
  for (int32_t row = 0; row < source.rows; ++row) (void)pane->InsertRow(row, row, kRedrawNone);
  pane->InvalidateAll();
}

// Takes a data row, which may stand at another place in the table or not be shown at all.
void CConnectionsWindow::SelectRow(int32_t dataRow) {
  if (pane == nullptr) return;
  const int32_t row = pane->FindRow(dataRow);
  if (row >= 0) pane->SelectRow(row, 1, 1, 1);
}

int32_t CConnectionsWindow::DoCommand(int32_t command) {
  if (command == kCmdDisconnect && pane != nullptr && sessions_ != nullptr) {
    for (int32_t row = 0; row < pane->RowCount(); ++row) {
      if (!pane->IsSelected(row)) continue;
      CConnectionSessions::Info info;
      const int32_t dataRow = pane->GetDSRow(row);
      // The state is read again at this moment, and only sessions still connected are told to
      // disconnect.
      if (sessions_->SessionAt(dataRow, &info) && info.connected) sessions_->Disconnect(dataRow);
    }
    return 1;
  }
  return CWind::DoCommand(command);
}

void CConnectionsWindow::UpdateMenus() {
  if (gMenuBar != nullptr) {
    (void)gMenuBar->EnableItem(kCmdDisconnectSelected);
    (void)gMenuBar->EnableItem(kCmdDisconnectAll);
  }
  CWind::UpdateMenus();
}

// Brings the open window to the front if there is one, in which case the sessions argument is not
// used. Otherwise it creates one, or returns null when that fails.
CConnectionsWindow* ShowConnectionsList(CConnectionSessions* sessions) {
  if (gConnections != nullptr) {
    (void)SetForegroundWindow(gConnections->hwnd);
    return gConnections;
  }
  auto* window = new CConnectionsWindow(sessions);
  if (window == nullptr) return nullptr;
  if (window->Open() != kNoErr) {
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  // Registered only now, so the refresh and selection helpers below never reach a window that
  // failed to open.
  gConnections = window;
  ShowWindow(window->hwnd, SW_SHOW);
  return window;
}

// Does nothing while the list is closed, so callers need not check first.
void RefreshConnectionsList() {
  if (gConnections != nullptr) gConnections->Refresh();
}

void SelectConnectionRow(int32_t row) {
  if (gConnections != nullptr) gConnections->SelectRow(row);
}

CConnectionsWindow* ConnectionsWindow() { return gConnections; }
