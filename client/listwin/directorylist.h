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
  // The face an entry's name is drawn in (bold 1, italic 2, underline 4): entries with flag
  // bit 7 are bold, with bit 6 too also italic, and underlined when they are a search result
  // whose entry had flag bit 5. 0 for others and unused rows.
  int32_t EntryFace(int32_t row);
};

class CDirectoryList;

// The directory's list pane: a double click, Return or Enter runs the default command (100
// answers the window that asked for names, 350 opens the user); other printable keys go to
// the search form's name box; dragging the selection carries the entries as item records
// of kind 7 named by the entry's name; entries of flag bit 7 are drawn in their face.
class CDirectoryPane : public CSatPane {
 public:
  bool DblClick(int32_t h, int32_t v, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  // The context menu (its command-state pass, 268) offers the directory's own commands on
  // the selected entry, those the session's rights allow, instead of the text commands.
  int32_t DoCommand(int32_t command) override;
  void DragObjects(int32_t h, int32_t v) override;
  void DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                int32_t displayColumn) override;
  // The item records a drag of the selection carries (the grab point h, v in the pane).
  std::vector<DragRecord> BuildDragRecords(int32_t h, int32_t v);

  CDirectoryList* owner = nullptr;  // not owned: the list lives as long as its window
  int32_t defaultCommand = 100;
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
  // Selects the entry the text names (or the first it starts), when there is one.
  void SelectByText(const std::string& text);
  // Request 30 with the text: 0 or the send's error.
  KLErr SearchDirectory(const std::string& text);
  // The name box acted: searches at once when the text differs from the last searched or a
  // search is still scheduled (`always` for a check box that changed). 0 or the send's error.
  KLErr SearchNow(const std::string& text, bool always);
  // Commands on the selected entries.
  int32_t DoCommand(int32_t command);
  // Hands each selected entry to the window that asked for the directory (ReturnEntry) with
  // `pickMode`; servers before 3433 know no modes (-1). Commands 333, 334 and 335 return
  // with modes 4, 5 and 14 (To, Cc, Bcc), 100 with -1.
  void ReturnSelection(int32_t pickMode);
  // "?to=a&to=b..." of the selected entries, each name escaped, at most 1024 characters.
  // These loops over the selection stop at the first selected row whose entry cannot be read.
  std::string MailToText();
  // The commands the session's rights allow on the first selected entry (by its kind), with
  // 218 in mode 3 when rights bit 7 is set; none without a selection.
  std::vector<int32_t> EnabledCommands(uint32_t rights);
  // A printable key typed in the list: it goes to the search form's name box.
  bool TypeAhead(int32_t character) { return hooks_->TypeIntoSearch(character); }
  CServerObjHooks* hooks() const { return hooks_; }
  int16_t objectRef() const { return objectRef_; }
  void SetObjectRef(int16_t ref) { objectRef_ = ref; }

  uint8_t searchFlags = 0;
  bool searching = false;
  int32_t lastIndex = -1;
  int32_t previousEnd = -1;
  // Entries received since the listing (or search) began: the window's progress count.
  int32_t entriesReceived = 0;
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
