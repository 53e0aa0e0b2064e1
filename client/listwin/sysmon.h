// The system monitor: for an administrator, one row per port of the server (who is
// connected there, what the session is doing, the object it used last and the kinds of
// objects it holds open), streamed as 108-byte records; commands log sessions off, open
// their users' documents or start a message to them.
#pragma once

#include <cstdint>
#include <string>

#include "client/lists/listsource.h"
#include "client/listwin/satpane.h"
#include "client/listwin/serverobjhooks.h"

inline constexpr int32_t kSysMonRecordSize = 108;
inline constexpr int32_t kRecSysMonPort = 26;
inline constexpr int32_t kSysMonColumns = 9;
inline constexpr int32_t kSysMonPortIconBase = 9310;
inline constexpr int32_t kSysMonStateIconBase = 9400;
inline constexpr int32_t kSysMonObjectIconBase = 9260;
inline constexpr int32_t kCmdForceLogoff = 218;
inline constexpr int32_t kCmdMessageToUsers = 349;

// Offsets of a port's record.
enum : int32_t {
  kSysMonKind = 0,
  kSysMonId = 2,
  kSysMonAction = 6,
  kSysMonStatus = 8,
  kSysMonState = 9,
  kSysMonName = 10,
  kSysMonUserId = 34,
  kSysMonLastObject = 50,
  kSysMonOpenObjects = 82,
};

// Slots by port.
class SysMonData : public CListDataSource {
 public:
  SysMonData() : CListDataSource(kSysMonColumns, kSysMonRecordSize) {}
  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override;
  // 7123 for unused rows and for columns outside 0-8 (those also log a line).
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;
  // Column 8 compares the open-object codes; the others as the base does.
  int32_t CompareRows(int32_t rowA, int32_t rowB, int32_t column, int32_t mode) override;
  // Stores a port's record as received: each string clipped to its slot and to what
  // arrived, the name, user id and last object converted from the server's code page.
  // 0 or the slot's error.
  KLErr StorePort(int32_t port, const uint8_t* record, size_t length, uint16_t codePage);
  // A string of a row's record (a length-prefixed string, at most its slot): false for an
  // unused row.
  bool RowString(int32_t row, int32_t offset, unsigned char* out);
};

class CSysMonPane : public CSatPane {
 public:
  // Column 8 draws its codes as small icons 16 pixels apart while they fit.
  void DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                int32_t displayColumn) override;
  // The icons column 8 shows in a cell of a width (for the drawing and its tests).
  static int32_t IconsThatFit(int32_t codes, int32_t width);
};

class CSysMonWindow {
 public:
  CSysMonWindow(CServerObjHooks* hooks, int16_t objectRef) : hooks_(hooks), objectRef_(objectRef) {}
  CSysMonWindow(const CSysMonWindow&) = delete;
  CSysMonWindow& operator=(const CSysMonWindow&) = delete;

  // After the base's open step: titled "Session Monitor: <name>" (the server's name when
  // the object has none), the pane given its nine columns (the server streams the sessions
  // unasked). 0, the window's error, or 6001.
  KLErr Open(const unsigned char* objectName, const unsigned char* serverName, CSatPane* pane);
  // Kind 26 a port's record, 24 nothing; others go to the base.
  void OnObjectData(const uint8_t* record, size_t length);
  // Commands on the selected rows: 1 when taken.
  int32_t DoCommand(int32_t command);
  void UpdateMenus();
  // "?to=a&to=b" of the selected rows' names, each cut to 49 characters and escaped, at
  // most 1024 characters.
  std::string MailToText();

  SysMonData* data() { return &data_; }
  int32_t dropped = 0;

 private:
  CServerObjHooks* hooks_;  // not owned
  int16_t objectRef_;
  SysMonData data_;
  CSatPane* pane_ = nullptr;  // not owned
};
