// The administrator's directory window: a search of the server's directory (what kind of
// match, which entries to show, a pattern), the matching entries streamed as 108-byte
// records, and commands on the selected entries: edit, open the desktop, delete, and a new
// search that keeps the entries marked in the first column.
#pragma once

#include <cstdint>

#include "client/lists/listsource.h"
#include "client/listwin/satpane.h"
#include "client/listwin/serverobjhooks.h"

inline constexpr int32_t kDirEntryRecSize = 108;
inline constexpr int32_t kDirAdminOptionsSize = 48;
inline constexpr int32_t kDirAdminColumns = 8;
// The search options form above the list (template 'QVft' 102).
inline constexpr int32_t kDirAdminFormId = 102;
inline constexpr int32_t kDirAdminPatternMax = 40;
inline constexpr int32_t kDirAdminUserIdMax = 28;
inline constexpr int32_t kDirAdminIconBase = 9200;
inline constexpr int32_t kDirAdminMarkIcon = 5;
// Object-data kinds: an entry, an entry for every open directory window, the end.
inline constexpr int32_t kRecDirAdminEntry = 11;
inline constexpr int32_t kRecDirAdminAll = 33;
// Requests: the search, an entry to edit, a user's desktop, an entry to delete.
inline constexpr int32_t kReqDirAdminSearch = 41;
inline constexpr int32_t kReqOpenDesktop = 61;
inline constexpr int32_t kReqEditEntry = 64;
inline constexpr int32_t kReqDeleteEntry = 65;
inline constexpr int32_t kDirAdminEntryRequestSize = 36;
inline constexpr int32_t kOpenDesktopRecordSize = 28;
inline constexpr int32_t kAlertDeleteEntries = 1105;
// Commands.
inline constexpr int32_t kCmdDirSearch = 100;
inline constexpr int32_t kCmdDirEdit = 204;
inline constexpr int32_t kCmdDirOpenDesktop = 206;
inline constexpr int32_t kCmdDirDelete = 203;
inline constexpr int32_t kCmdClear = 144;
inline constexpr int32_t kCmdCommandStates = 268;

// Offsets of an entry record (strings with their length byte).
enum : int32_t {
  kDirEntryClass = 0,
  kDirEntryMark = 1,
  kDirEntryClientId = 2,
  kDirEntryUserId = 6,
  kDirEntryLastName = 35,
  kDirEntryFirstName = 56,
  kDirEntryInitial = 78,
};

// The search as the form sets it: kind 1-5 (by name, user id, user group, internet alias,
// client id), the show flags (bit 0 box 1012 ... bit 7 box 1005) and the pattern (a
// length-prefixed string of at most 40 characters).
// A first window lists the regular users by name.
inline constexpr uint16_t kDirAdminShowRegularUsers = 1u << 3;
struct DirAdminOptions {
  uint16_t kind = 1;
  uint16_t show = kDirAdminShowRegularUsers;
  unsigned char pattern[kDirAdminPatternMax + 1] = {};
};
// The options new windows start from; a search stores its own here.
DirAdminOptions& DirAdminDefaults();
// The 48-byte request record of options, the pattern cut to 40 characters and converted
// to the server's code page.
void PackDirAdminOptions(const DirAdminOptions& options, uint16_t serverCodePage, uint8_t* record);

// Entry records in slots; rows are slots.
class DirAdminData : public CListDataSource {
 public:
  DirAdminData() : CListDataSource(kDirAdminColumns, kDirEntryRecSize) {}
  // List 280 item column + 2.
  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override;
  // Columns: 0 the class icon, 1 the client id, 2 user id, 3 first name, 4 last name,
  // 5 initial, 6 the class name, 7 the mark icon. 7123 for unused rows and unknown columns
  // (those also log a line).
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;
  // Stores an entry as received over the slot of the same client id, else of the same user
  // id, else a new slot: its four strings clipped to their slots and to what arrived and
  // converted from the server's code page. The slot, or -1 when it could not be stored;
  // *replaced tells whether it was there already.
  int32_t StoreEntry(const uint8_t* entry, size_t length, uint16_t codePage, bool* replaced);
  // The slot of an entry by client id, failing that by user id (length-prefixed): -1.
  int32_t FindEntry(uint32_t clientId, const unsigned char* userId);
  // An entry's record: false for an unused row.
  bool Entry(int32_t row, uint8_t* record);
  // Flips the mark of a row: false for an unused row.
  bool ToggleMark(int32_t row);
};

class CDirAdminWindow;

// The list pane: a click in the mark column toggles the row's mark, a double click edits.
class CDirAdminPane : public CSatPane {
 public:
  using CSatPane::Click;
  void Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) override;
  bool DblClick(int32_t h, int32_t v, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  CDirAdminWindow* owner = nullptr;  // not owned
};

class CDirAdminWindow {
 public:
  CDirAdminWindow(CServerObjHooks* hooks, int16_t objectRef);
  ~CDirAdminWindow();
  CDirAdminWindow(const CDirAdminWindow&) = delete;
  CDirAdminWindow& operator=(const CDirAdminWindow&) = delete;

  // Titled from list 280 item 1, the pane given its eight columns, the options taken from
  // the defaults and the entries asked for. 0, the window's error or 6001.
  KLErr Open(CDirAdminPane* pane);
  // Kind 11 an entry, 33 an entry for every open directory window, 24 the end; others go
  // to the base.
  void OnObjectData(const uint8_t* record, size_t length);
  // The answer to a delete (request 65) of an entry: 0 removes its row from every open
  // directory window; another code is reported through the base.
  void OnDeleteReply(int32_t code, const uint8_t* entry);
  // Commands on the selected rows: 1 when taken (the base handles the others).
  int32_t DoCommand(int32_t command);
  void UpdateMenus();

  DirAdminData* data() { return &data_; }
  // The search the form shows; the form's owner reads the form into it before command 100.
  DirAdminOptions options;
  bool entryArrived = false;
  int32_t entriesReceived = 0;

 private:
  // Stores an entry and shows its row.
  void TakeEntry(const uint8_t* entry, size_t length);
  void RemoveEntryRow(uint32_t clientId, const unsigned char* userId);
  // Requests 64 or 65 for the selected rows (65 from the last one up).
  void SendForSelected(int32_t code, bool reverse);
  void Search();

  CServerObjHooks* hooks_;  // not owned
  int16_t objectRef_;
  DirAdminData data_;
  CDirAdminPane* pane_ = nullptr;  // not owned
};
