// Two small list windows: the history of an item (what happened to a message and by whom,
// 30-byte entries from the server's object data) and the connections list (the client's
// own sessions with their state and times, one window for the whole program).
#pragma once

#include <cstdint>

#include "client/lists/listsource.h"
#include "client/listwin/satpane.h"
#include "client/listwin/serverobjhooks.h"
#include "client/objects/wind.h"

inline constexpr int32_t kHistoryEntrySize = 30;
inline constexpr int32_t kHistoryWhoMax = 23;
inline constexpr int32_t kRecHistoryEntry = 21;
inline constexpr int32_t kHistoryIconBase = 9240;
inline constexpr int32_t kHistoryPaneId = 24;
inline constexpr int32_t kCmdResume = 150;
// The user view a résumé is opened in.
inline constexpr int32_t kUserViewResume = 3;

// Rows: the entry as received (kind, reserved, when, who with its length byte).
class CHistorySource : public CListDataSource {
 public:
  CHistorySource() : CListDataSource(4, kHistoryEntrySize) {}
  // "Icon", "What", "When", "Who".
  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override;
  // 0 the icon (9240 + kind), 1 what happened, 2 when, 3 who; 7123 for other columns and
  // unused rows.
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;
  // Stores an entry as received in a row: the who-name clipped to its 23 characters and to
  // what arrived, converted from the server's code page. 0 or the slot's error.
  KLErr AddEntry(int32_t row, const uint8_t* entry, size_t length, uint16_t codePage);
  // The who-name of a row (a length-prefixed string): false for an unused row.
  bool Who(int32_t row, unsigned char* name);
};

// The history's list pane: a double click on an entry runs command 150 (the résumé of the
// user who did it).
class CHistoryPane : public CSatPane {
 public:
  bool DblClick(int32_t h, int32_t v, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) override;
};

// A window title from a string-list text with one "%s" and a name (the name alone when the
// text has any other conversion or none): a length-prefixed string.
void FormatTitle(int32_t list, int32_t item, const unsigned char* name, unsigned char* title);

// The history window's list: its source, its pane and the entries counted.
class CHistoryWindow {
 public:
  CHistoryWindow(CServerObjHooks* hooks, int16_t objectRef) : hooks_(hooks), objectRef_(objectRef) {}
  CHistoryWindow(const CHistoryWindow&) = delete;
  CHistoryWindow& operator=(const CHistoryWindow&) = delete;

  // "History: <name>" (the name alone when the text cannot be formatted).
  static void MakeTitle(const unsigned char* name, unsigned char* title);
  // After the base's open step: the window titled for the item, the pane given its four
  // columns. 0, the window's error, or 1002 when the pane cannot be had.
  KLErr Open(const unsigned char* itemName, CSatPane* pane);
  // Code 21 carries an entry; other codes go to the base.
  void OnObjectData(const uint8_t* record, size_t length);
  // Command 150: the résumé of each selected entry's user. 1 when taken.
  int32_t DoCommand(int32_t command);

  CHistorySource* source() { return &source_; }
  int32_t entries = 0;
  int32_t dropped = 0;

 private:
  CServerObjHooks* hooks_;  // not owned
  int16_t objectRef_;
  CHistorySource source_;
  CSatPane* pane_ = nullptr;  // not owned
};

// --- Connections. ---

inline constexpr int32_t kConnectionsForm = 3001;
inline constexpr int32_t kConnectionsPaneId = 27;
inline constexpr int32_t kConnectionStateIconBase = 800;
inline constexpr uint32_t kNoTimeLimit = 86400;
enum : int32_t { kCmdDisconnect = 73, kCmdDisconnectSelected = 341, kCmdDisconnectAll = 345 };

// What the connections list reads of the client's sessions (the client application's
// session list; tests give their own).
class CConnectionSessions {
 public:
  struct Info {
    int32_t state = 0;
    bool loggedIn = false;
    bool connected = false;
    unsigned char siteName[256] = {};  // length-prefixed
    unsigned char userId[256] = {};
    uint32_t connectedSeconds = 0;
    uint32_t timeLimit = 0;  // seconds
    int32_t items = 0;
  };
  virtual ~CConnectionSessions() = default;
  virtual int32_t Count() = 0;
  // The session given row number `row`: false when none has it.
  virtual bool SessionAt(int32_t row, Info* info) = 0;
  // Numbers the sessions 0 ... Count() - 1.
  virtual void NumberRows() = 0;
  virtual void Disconnect(int32_t row) = 0;
};

// Rows are sessions by their row number.
class CConnectionsSource : public CListDataSource {
 public:
  explicit CConnectionsSource(CConnectionSessions* sessions) : CListDataSource(6, 4), sessions_(sessions) {}
  int32_t GetRowCount() override { return rows; }
  // "State", "Site Name", "User ID", "Connect Time", "Time Left", "Items".
  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override;
  // -1 for a row no session has; 7123 for a column outside 0-5.
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;
  int32_t rows = 0;

 private:
  CConnectionSessions* sessions_;  // not owned
};

// A duration in hours, minutes and seconds, compact; empty for 0.
void ConnectionTimeText(uint32_t seconds, unsigned char* text);

class CConnectionsWindow : public CWind {
 public:
  explicit CConnectionsWindow(CConnectionSessions* sessions);
  ~CConnectionsWindow() override;
  // The window with its pane, one row a session: 0, 6001, or 1002 for a missing column.
  KLErr Open();
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  void Refresh();
  void SelectRow(int32_t dataRow);
  CSatPane* pane = nullptr;  // a subview
  CConnectionsSource source;

 private:
  CConnectionSessions* sessions_;  // not owned
};

// The one connections window: brought to the front when it exists, else made and opened
// (and dropped again when opening fails). Null when it cannot be opened.
CConnectionsWindow* ShowConnectionsList(CConnectionSessions* sessions);
// The pane re-reads the rows and redraws (when the window exists).
void RefreshConnectionsList();
void SelectConnectionRow(int32_t row);
// The window now open, or null.
CConnectionsWindow* ConnectionsWindow();
