// The directory window's list: entries of the server's user directory (users, groups,
// resources) as 210-byte records, filled by the directory's object data and search replies,
// with the search that follows the name typed (one request 6 ticks after the last key) and
// the commands on the selected entries (résumé and other user views, log off, home page,
// mail to).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/lists/listsource.h"
#include "client/listwin/satpane.h"
#include "client/listwin/serverobjhooks.h"

inline constexpr int32_t kDLRecordSize = 210;
inline constexpr int32_t kDirEntrySize = 204;
inline constexpr int32_t kDirEntryNameMax = 31;
inline constexpr int32_t kDirIconBase = 9200;
inline constexpr int32_t kRecDirEntry = 10;
inline constexpr int32_t kReqSearchDirectory = 30;
inline constexpr int32_t kReqControl = 53;
inline constexpr uint32_t kSearchDelayTicks = 6;
inline constexpr int32_t kMailToMax = 1024;

// The list's source: column 0 the entry's icon id, column 1 its name.
class DLData : public CListDataSource {
 public:
  DLData() : CListDataSource(2, kDLRecordSize) {}
  void GetColumnTitle(int32_t column, unsigned char* text, int32_t max) override;
  // 7123 for a column outside 0-1 or an unused row.
  KLErr GetCellData(int32_t row, int32_t column, CellValue* cell) override;
  // Stores an entry as received (kDirEntrySize bytes) in row index: its name clipped to its
  // 31 characters and to what arrived, converted from the server's code page. 0 or the
  // slot's error.
  KLErr AddEntry(const uint8_t* entry, size_t length, const uint8_t listFlags[4], int32_t index, uint16_t codePage);
  // The entry's name (a length-prefixed string) and kind; false for an unused row.
  bool EntryName(int32_t row, unsigned char* name, int32_t* kind);
  int32_t ServerIndex(int32_t row);
};

// A name for a URL query or path: every byte but letters, digits and - _ . ! * ' ( ) as %XX.
std::string EscapeUrlName(const unsigned char* name);
// Appends "?to=" (first) or "&to=" and the name (cut to nameMax characters, escaped) to a
// mail-to query: false, with the query unchanged, when it would pass 1024 characters.
bool AppendMailToName(std::string* query, const unsigned char* name, int32_t nameMax);
// The user view a user command opens (150 the résumé 3, 206 the desktop 6, 350 0, 377-382),
// or -1 for other commands.
int32_t UserViewOfCommand(int32_t command);
// The commands the session's rights allow on a directory entry of `kind`: for users (kinds
// 1, 5, 8) rights bit 2 gives 150 and 377, bit 22 378, bit 7 380 and 206, and 349 always;
// for resources (17-20) bit 2 gives 377; for any kind bit 2 gives 150, bit 22 378, bit 7 380
// and 206.
std::vector<int32_t> UserCommandsFor(uint32_t rights, int32_t kind);

class CDirectoryList {
 public:
  // hooks belong to the window; the pane shows the source (it may be null in tests).
  CDirectoryList(CServerObjHooks* hooks, int32_t mode, int16_t objectRef);
  ~CDirectoryList();
  CDirectoryList(const CDirectoryList&) = delete;
  CDirectoryList& operator=(const CDirectoryList&) = delete;

  DLData* source() { return &source_; }
  void SetPane(CSatPane* pane);
  // One record of the directory's object data (code 10 an entry, 24 the end).
  void OnObjectData(const uint8_t* record, size_t length);
  // The search reply (30): the list starts afresh with the entry it carries.
  void OnSearchReply(const uint8_t* entry, size_t length);
  // The name box's text changed (or not) at tick now: a search goes out 6 ticks after the
  // last change. True when a request went out.
  bool SearchIdle(const std::string& text, uint32_t now);
  // Request 30 with the text: 0 or the send's error.
  KLErr SearchDirectory(const std::string& text);
  // Commands on the selected entries.
  int32_t DoCommand(int32_t command);
  // Hands each selected entry to the window that asked for the directory (ReturnEntry) with
  // `pickMode`; servers before 3433 know no modes (-1). Commands 333, 334 and 335 return
  // with modes 4, 5 and 14 (To, Cc, Bcc), 100 with -1.
  void ReturnSelection(int32_t pickMode);
  // "?to=a&to=b..." of the selected entries, each name escaped, at most 1024 characters.
  std::string MailToText();

  uint8_t searchFlags = 0;
  bool searching = false;
  int32_t lastIndex = -1;
  int32_t previousEnd = -1;
  int32_t mode;

 private:
  void AddRow(int32_t index);

  CServerObjHooks* hooks_;  // not owned
  int16_t objectRef_;
  DLData source_;
  CSatPane* pane_ = nullptr;  // not owned
  std::string typed_;
  std::string searched_;
  uint32_t searchDue_ = 0;
  bool scheduled_ = false;
};
