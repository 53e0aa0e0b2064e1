/*
 * Shows a directory listing from the server as rows of an icon and a name, searches it as the user
 * types and runs commands on the selected entries. OnObjectData stores an entry in DLData at the
 * index the server gave it and AddRow shows it; the end record then trims rows left from a longer
 * listing. SearchIdle and SearchNow lead to SearchDirectory, whose reply empties the list. The
 * searching flag set there decides how later entries are flagged and so drawn. CDirectoryPane
 * passes typing to its owner and takes names, type faces and menu states from it.
 */
#include "client/listwin/directorylist.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "client/graphics/dragdrop.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/wirestring.h"
#include "client/objects/commander.h"
#include "client/objects/popupmenu.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kEntryOffset = 6;   // the entry inside a list record
constexpr int32_t kNameOffset = 3;    // the name inside an entry
constexpr int32_t kRecordEntry = 8;   // the entry inside an object-data record
// Items 2 and 3 title the icon column and the name column.
constexpr int32_t kTitleList = 290;
constexpr int32_t kLogoffRecordSize = 26;
// Applied before and after conversion, so the count fits the single length byte of the request.
constexpr int32_t kSearchTextMax = 200;
constexpr int32_t kFaceBold = 1, kFaceItalic = 2, kFaceUnderline = 4;
// Enter on the keypad.
constexpr int32_t kCharEnter = 3;
constexpr uint8_t kKindDirectoryEntry = 7;

struct UserView {
  int32_t command, view;
};
// View 0 is a real view (command 350), which is why a failed lookup gives -1.
constexpr UserView kUserViews[] = {{150, 3}, {206, 6}, {377, 9}, {378, 4}, {379, 1},
                                   {380, 2}, {381, 8}, {382, 7}, {350, 0}};

}  // namespace

void DLData::GetColumnTitle(int32_t column, unsigned char* text, int32_t /*max*/) {
  if (column >= 0 && column <= 1) (void)KLGetIndString(text, kTitleList, column + 2);
}

KLErr DLData::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  // Columns are checked before the record is read; an unused slot gives the same 7123.
  if (column < 0 || column > 1 || !IsSlotUsed(row)) return KLErr(7123);
  unsigned char name[256] = {};
  int32_t kind = 0;
  if (!EntryName(row, name, &kind)) return KLErr(7123);
  if (column == 0) {
    SetCellNumber(cell, kDirIconBase + kind);
  } else {
    SetCellText(cell, name);
  }
  return kNoErr;
}

// The server's index is also the slot number, so an entry sent again under its index overwrites
// the old one. The stored record is the index in two bytes, four list flags, then the entry from
// byte 6.
KLErr DLData::AddEntry(const uint8_t* entry, size_t length, const uint8_t listFlags[4], int32_t index,
                       uint16_t codePage) {
  uint8_t record[kDLRecordSize] = {};
  KLByteWriter w(record, sizeof record);
  (void)w.I16(static_cast<int16_t>(index));
  // Without list flags these four bytes stay zero, and EntryFace then never underlines the entry.
  if (listFlags != nullptr) std::memcpy(record + 2, listFlags, 4);
  uint8_t* e = record + kEntryOffset;
  // The raw copy brings in the kind and flag bytes; StoreWireString then writes the converted name
  // over the raw one, so this order has to stay.
  std::memcpy(e, entry, std::min<size_t>(length, kDirEntrySize));
  (void)StoreWireString(entry, length, kNameOffset, e + kNameOffset, kDirEntryNameMax, codePage);
  return SetSlot(index, record);
}

// The caller's buffer needs room for the length byte and kDirEntryNameMax characters. On failure,
// name and kind are left as they were.
bool DLData::EntryName(int32_t row, unsigned char* name, int32_t* kind) {
  uint8_t record[kDLRecordSize];
  if (GetSlotData(row, record) != kNoErr) return false;
  const uint8_t* e = record + kEntryOffset;
  *kind = e[1];
  name[0] = std::min<uint8_t>(e[kNameOffset], kDirEntryNameMax);
  std::memcpy(name + 1, e + kNameOffset + 1, name[0]);
  return true;
}

int32_t DLData::EntryFace(int32_t row) {
  uint8_t record[kDLRecordSize];
  if (GetSlotData(row, record) != kNoErr) return 0;
  const uint8_t flags = record[kEntryOffset + 2];
  // Bit 0x80 is the condition for any styling: without it the italic bit and the list flags have
  // no effect.
  if ((flags & 0x80) == 0) return 0;
  int32_t face = kFaceBold;
  if (flags & 0x40) face |= kFaceItalic;
  // Record bytes 2 and 4 are the first and third list flags. An entry with flags 0xE1 received
  // during a search gets bold, italic and underline, 1 + 2 + 4 = 7; outside a search it gets 3.
  if (record[2] != 0 && record[4] != 0) face |= kFaceUnderline;
  return face;
}

int32_t DLData::ServerIndex(int32_t row) {
  uint8_t record[kDLRecordSize];
  if (GetSlotData(row, record) != kNoErr) return -1;
  // Puts the two bytes together high byte first, as AddEntry wrote them: 01 2C gives 300. The cast
  // keeps the sign of the 16-bit value.
  return static_cast<int16_t>(record[0] << 8 | record[1]);
}

std::string EscapeUrlName(const unsigned char* name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int32_t i = 0; i < name[0]; ++i) {
    // Unsigned, because isalnum takes no negative character and the shift below has to give 0 to
    // 15. A space, 0x20, becomes %20.
    const unsigned char c = name[1 + i];
    if (std::isalnum(c) || std::strchr("-_.!*'()", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The name is cut before it is escaped, so nameMax counts characters and an escape is not split.
// The first name of a query gets ?to= and later ones &to=, as in ?to=Ann%20Lee.
bool AppendMailToName(std::string* query, const unsigned char* name, int32_t nameMax) {
  unsigned char cut[256];
  cut[0] = static_cast<unsigned char>(std::min<int32_t>(name[0], nameMax));
  std::memcpy(cut + 1, name + 1, cut[0]);
  const std::string part = (query->empty() ? "?to=" : "&to=") + EscapeUrlName(cut);
  // Tested before anything is appended, so a name that doesn't fit leaves the query whole.
  if (query->size() + part.size() > static_cast<size_t>(kMailToMax)) return false;
  *query += part;
  return true;
}

std::vector<int32_t> UserCommandsFor(uint32_t rights, int32_t kind) {
  const bool see = (rights & (1u << 2)) != 0, info = (rights & (1u << 22)) != 0, manage = (rights & (1u << 7)) != 0;
  std::vector<int32_t> out;
  // For kind 1 with just the right in bit 2, this adds 349, 150 and 377, the general rule below
  // adds 150 again, and the result is 150, 349, 377.
  if (kind == 1 || kind == 5 || kind == 8) {
    out.push_back(349);
    if (see) out.insert(out.end(), {150, 377});
  } else if (kind >= 17 && kind <= 20 && see) {
    out.push_back(377);
  }
  if (see) out.push_back(150);
  if (info) out.push_back(378);
  if (manage) out.insert(out.end(), {380, 206});
  // unique removes equal neighbours only, so the sort has to come first; 150 can be in the list
  // twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int32_t UserViewOfCommand(int32_t command) {
  for (const UserView& v : kUserViews) {
    if (v.command == command) return v.view;
  }
  return -1;
}

CDirectoryList::CDirectoryList(CServerObjHooks* hooks, int32_t listMode, int16_t objectRef)
    : mode(listMode), hooks_(hooks), objectRef_(objectRef) {}

CDirectoryList::~CDirectoryList() = default;

// Null detaches the pane; entries that arrive then are still stored but get no rows. The columns
// are created before GetColumn is used on them.
void CDirectoryList::SetPane(CSatPane* pane) {
  pane_ = pane;
  if (pane_ == nullptr) return;
  pane_->dataSource = &source_;
  (void)pane_->SetColumnCount(2);
  pane_->GetColumn(0)->colWidth = 20;
  pane_->GetColumn(0)->columnFormat = kColumnIcon;
  pane_->GetColumn(1)->colWidth = 200;
}

void CDirectoryList::AddRow(int32_t index) {
  if (pane_ == nullptr) return;
  // Looks the row up by slot, so an entry sent again redraws its row and does not appear twice.
  const int32_t row = pane_->FindRow(index);
  if (row >= 0) {
    pane_->InvalidateRow(row, 0);
    return;
  }
  // Rows come unchosen in every mode: the list of users online (mode 3) once chose each new
  // row, so that Logoff Selected Users right after opening logged every user off.
  (void)pane_->InsertRow(pane_->RowCount(), index, kRedrawInvalidate);
}

void CDirectoryList::OnObjectData(const uint8_t* record, size_t length) {
  KLByteReader in(record, length);
  (void)in.U16();
  const uint16_t code = in.U16();
  // The entry's index is the record's 16-bit index word; the word after it is zero.
  const int32_t index = in.U16();
  (void)in.U16();
  if (!in.ok()) return;
  if (code == kRecDirEntry) {
    // The flags are byte 2 of the entry, byte 10 of the record, so at least 11 bytes are needed
    // before they can be read.
    if (length <= kRecordEntry + 2) return;
    const uint8_t* entry = record + kRecordEntry;
    // An index from the wire sizes the rows: past the rows held plus a margin it is dropped.
    const int32_t bound = std::max(source_.slotCount(), lastIndex + 1) + kRowMargin;
    // In an empty list with lastIndex at -1 the bound is the margin alone; it moves up as entries
    // arrive.
    if (index < 0 || index >= bound) {
      KLConsolePrintf("Directory entry index %ld out of range, dropped\n", static_cast<int32_t>(index));
      return;
    }
    const uint8_t flags = entry[2];
    // An entry whose low four flag bits are neither 1 nor 2 is dropped, and it moves neither
    // lastIndex nor the progress.
    if ((flags & 0x0F) != 1 && (flags & 0x0F) != 2) return;
    // In modes 2 and 3 index 0 starts a fresh listing, so the old one is thrown away first. Rows
    // go before slots, so the pane holds no row for a cleared slot. Other modes overwrite in place
    // and trim at the end record.
    if (index == 0 && (mode == 2 || mode == 3)) {
      if (pane_ != nullptr) (void)pane_->SetRowCount(0);
      source_.ClearSlots();
    }
    // The first flag says the entry came during a search, the third copies bit 5 of its flags;
    // EntryFace underlines when both are set.
    const uint8_t listFlags[4] = {static_cast<uint8_t>(searching ? 1 : 0), 0,
                                  static_cast<uint8_t>(searching ? (flags >> 5) & 1 : 0), 0};
    if (source_.AddEntry(entry, length - kRecordEntry, listFlags, index, hooks_->ServerCodePage()) == kNoErr) {
      AddRow(index);
    }
    // This is the index received last, not the highest one; the end record trims down to it.
    lastIndex = index;
    hooks_->ShowProgress(++entriesReceived, 0);
    return;
  }
  if (code == kRecEndOfListing) {
    // Rows past the last entry received up to the previous end are gone.
    for (int32_t gone = previousEnd; gone > lastIndex; --gone) {
      if (pane_ != nullptr) {
        const int32_t row = pane_->FindRow(gone);
        if (row >= 0) (void)pane_->DeleteRow(row, kRedrawInvalidate);
      }
      // A listing begun again may have left fewer slots than the previous end, hence the test.
      if (gone < source_.slotCount()) source_.FreeSlot(gone);
    }
    previousEnd = lastIndex;
    entriesReceived = 0;
    hooks_->ShowProgress(0, 0);
    return;
  }
  hooks_->BaseObjectData(record, length);
}

void CDirectoryList::OnSearchReply(const uint8_t* entry, size_t length) {
  if (pane_ != nullptr) (void)pane_->SetRowCount(0);
  source_.ClearSlots();
  // Both ends go back to -1, so the next end record does not trim by the numbers of the old
  // listing.
  lastIndex = previousEnd = -1;
  searching = true;
  // The list stays empty when the reply has no entry, is too short to hold the flags and the
  // name's length byte, or has its low four flag bits zero.
  if (entry == nullptr || length < kNameOffset + 1 || (entry[2] & 0x0F) == 0) return;
  const uint8_t listFlags[4] = {1, 0, static_cast<uint8_t>((entry[2] >> 5) & 1), 0};
  if (source_.AddEntry(entry, length, listFlags, 0, hooks_->ServerCodePage()) == kNoErr) AddRow(0);
}

KLErr CDirectoryList::SearchDirectory(const std::string& text) {
  // These two modes have no search: nothing is sent, and the caller still gets success.
  if (mode == 2 || mode == 3) return kNoErr;
  // The name query's record: the listing searched again (the server replaces it), the
  // search word, the index, the kind, the flags as its option byte, the client reference,
  // then the text with its length byte.
  uint8_t record[QVPNameCheckRequest::kText + 1 + kSearchTextMax] = {};
  KLByteWriter w(record, sizeof record);
  (void)w.I16(objectRef_);
  (void)w.I16(0);  // the search word
  (void)w.I16(0);  // the index
  (void)w.U8(0);   // the kind
  (void)w.U8(searchFlags);
  (void)w.I16(0);  // the client reference
  char converted[kSearchTextMax * 2];
  uint16_t room = sizeof converted;
  const size_t n = std::min<size_t>(text.size(), kSearchTextMax);
  (void)KLConvertText(text.data(), static_cast<uint16_t>(n), KLCurrentCodePage(), converted, &room,
                      hooks_->ServerCodePage(), 5);
  room = std::min<uint16_t>(room, kSearchTextMax);
  (void)w.U8(static_cast<uint8_t>(room));
  (void)w.Bytes(converted, room);
  entriesReceived = 0;
  hooks_->ShowProgress(0, 1);
  // Set before the request goes out, so the entries that answer it carry the search flags.
  searching = true;
  // Sends just the bytes written: a short text makes a short record, not the full buffer.
  return hooks_->SendRequest(kReqSearchDirectory, record, w.pos());
}

KLErr CDirectoryList::SearchNow(const std::string& text, bool always) {
  // The same text is not asked for twice, unless the caller insists or a delayed search is still
  // waiting.
  if (!always && text == searched_ && !scheduled_) return kNoErr;
  scheduled_ = false;
  // Setting typed_ as well keeps SearchIdle from seeing this text as new typing and scheduling it
  // again.
  typed_ = searched_ = text;
  return SearchDirectory(text);
}

// Meant to be called repeatedly with the current text and tick count. Each change of text moves
// the due time on, so the request waits for a pause in typing; true comes back once, when that
// delayed search went through without error.
bool CDirectoryList::SearchIdle(const std::string& text, uint32_t now) {
  if (text != typed_) {
    typed_ = text;
    // The list shows the nearest entry at once; the server is asked once typing pauses.
    SelectByText(text);
    searchDue_ = now + kSearchDelayTicks;
    scheduled_ = true;
    return false;
  }
  // The signed difference survives a wrap of the tick count: with the search due at 5 and now at
  // 0xFFFFFFFE, it is -7, so the search still waits.
  if (!scheduled_ || static_cast<int32_t>(now - searchDue_) < 0) return false;
  scheduled_ = false;
  searched_ = text;
  return SearchDirectory(text) == kNoErr;
}

void CDirectoryList::SelectByText(const std::string& text) {
  // Empty text, like text that matches no name, leaves the selection as it is.
  if (pane_ == nullptr || text.empty()) return;
  const int32_t row = pane_->FindRowByPrefix(text.c_str(), 1);
  if (row >= 0) pane_->SelectOnly(row, row);
}

std::string CDirectoryList::MailToText() {
  std::string text;
  if (pane_ == nullptr) return text;
  for (int32_t row = 0; row < pane_->RowCount(); ++row) {
    unsigned char name[256];
    int32_t kind = 0;
    if (!pane_->IsSelected(row)) continue;
    if (!source_.EntryName(pane_->GetDSRow(row), name, &kind)) break;
    // The first name that would pass the length limit ends the loop, and the names before it are
    // kept, so a large selection may be addressed in part.
    if (!AppendMailToName(&text, name, 255)) break;
  }
  return text;
}

void CDirectoryList::ReturnSelection(int32_t pickMode) {
  if (pane_ == nullptr) return;
  constexpr int32_t kVersionPickModes = 3433;
  // A server older than this gets -1, the same pick mode as command 100, whatever the command
  // asked for.
  if (hooks_->ServerVersion() < kVersionPickModes) pickMode = -1;
  for (int32_t row = 0; row < pane_->RowCount(); ++row) {
    unsigned char name[256];
    int32_t kind = 0;
    if (!pane_->IsSelected(row)) continue;
    const int32_t ds = pane_->GetDSRow(row);
    if (!source_.EntryName(ds, name, &kind)) break;
    hooks_->ReturnEntry(name, objectRef_, source_.ServerIndex(ds), pickMode, kind);
  }
}

int32_t CDirectoryList::DoCommand(int32_t command) {
  if (pane_ == nullptr) return 0;
  // Commands that open a view are looked up first, so the switch below sees only the others. A
  // view command counts as taken even with no row selected.
  const int32_t view = UserViewOfCommand(command);
  if (view >= 0) {
    for (int32_t row = 0; row < pane_->RowCount(); ++row) {
      if (!pane_->IsSelected(row)) continue;
      const int32_t ds = pane_->GetDSRow(row);
      unsigned char name[256];
      int32_t kind = 0;
      if (!source_.EntryName(ds, name, &kind)) break;
      KLConsolePrintf("Showing resume for '%s' ServerIndex:%d Row:%ld DSRow:%ld\n",
                      std::string(reinterpret_cast<char*>(name + 1), name[0]).c_str(), source_.ServerIndex(ds),
                      static_cast<int32_t>(row), static_cast<int32_t>(ds));
      (void)hooks_->OpenUserDocument(name, source_.ServerIndex(ds), view);
    }
    return 1;
  }
  switch (command) {
    case 218:
      for (int32_t row = 0; row < pane_->RowCount(); ++row) {
        if (!pane_->IsSelected(row)) continue;
        // The buffer is built anew and zeroed for each selected row. The three fields fill the
        // first 8 bytes and the other 18 stay zero. The user is named by server index, not by pane
        // row.
        std::vector<uint8_t> record(kLogoffRecordSize, 0);
        KLByteWriter w(record.data(), record.size());
        (void)w.I16(5);
        (void)w.I16(objectRef_);
        (void)w.I32(source_.ServerIndex(pane_->GetDSRow(row)));
        (void)hooks_->SendRequest(kReqControl, record.data(), record.size());
      }
      return 1;
    case 346:
      for (int32_t row = 0; row < pane_->RowCount(); ++row) {
        unsigned char name[256];
        int32_t kind = 0;
        if (!pane_->IsSelected(row)) continue;
        // Opens one address for each selected entry, such as ~Ann%20Lee; the mail command below
        // puts the whole selection in a single address.
        if (!source_.EntryName(pane_->GetDSRow(row), name, &kind)) break;
        (void)hooks_->OpenAddress(("~" + EscapeUrlName(name)).c_str());
      }
      return 1;
    case 349:
      (void)hooks_->OpenAddress(MailToText().c_str());
      return 1;
    case 333:
    case 334:
    case 335:
      // The three commands differ just in the pick mode handed on: 333 gives 4, 334 gives 5 and
      // 335 gives 14.
      ReturnSelection(command == 333 ? 4 : command == 334 ? 5 : 14);
      return 1;
    case 100:
      ReturnSelection(-1);
      return 1;
    default:
      return 0;
  }
}

// The first selected row alone decides: its kind and the rights give the commands, and the loop
// stops there. With nothing selected the list is empty.
std::vector<int32_t> CDirectoryList::EnabledCommands(uint32_t rights) {
  std::vector<int32_t> out;
  if (pane_ == nullptr) return out;
  bool selected = false;
  for (int32_t row = 0; row < pane_->RowCount(); ++row) {
    if (!pane_->IsSelected(row)) continue;
    unsigned char name[256];
    int32_t kind = 0;
    if (!source_.EntryName(pane_->GetDSRow(row), name, &kind)) break;
    selected = true;
    out = UserCommandsFor(rights, kind);
    break;
  }
  // Logging the selected users off is the right's own: it does not wait for another command
  // of the entry's kind to be allowed.
  if (selected && mode == 3 && (rights & 0x80) != 0) out.push_back(218);
  return out;
}

// ---- The list pane ----

bool CDirectoryPane::DblClick(int32_t /*h*/, int32_t /*v*/, int32_t row, int32_t /*col*/, int32_t /*dsRow*/,
                              int32_t /*dsCol*/) {
  // A double click below the rows does nothing. On a row it runs defaultCommand, the same command
  // Return gives.
  if (row < 0) return false;
  (void)DoCommand(defaultCommand);
  return true;
}

int32_t CDirectoryPane::DoCommand(int32_t command) {
  // Only the question of menu states is answered here, and only with an owner; other commands go
  // on to the base class.
  if (command != kCmdContextMenuStates || owner == nullptr) return CSatPane::DoCommand(command);
  if (gMenuBar != nullptr)
    for (int32_t c : owner->EnabledCommands(owner->hooks()->SessionCapabilities())) (void)gMenuBar->EnableItem(c);
  return 1;
}

int32_t CDirectoryPane::DoKey(int32_t character, int32_t key) {
  if (character == '\r' || character == kCharEnter) {
    // With nothing selected, Return is still taken and does not reach the base class.
    if (CountSelected() > 0) (void)DoCommand(defaultCommand);
    return 1;
  }
  // Letters and the rest go to the name box: the list follows what is typed there.
  if (character >= 32 && character != 127 && owner != nullptr && owner->TypeAhead(character)) return 1;
  return CSatPane::DoKey(character, key);
}

std::vector<DragRecord> CDirectoryPane::BuildDragRecords(int32_t h, int32_t v) {
  std::vector<DragRecord> records;
  if (owner == nullptr) return records;
  DLData* data = owner->source();
  for (int32_t row = 0; row < rowCount; ++row) {
    // A selected row whose record can't be read is passed over and the rest still go into the
    // drag.
    if (!IsSelected(row)) continue;
    const int32_t ds = GetDSRow(row);
    unsigned char name[256] = {};
    int32_t kind = 0;
    if (!data->EntryName(ds, name, &kind)) continue;
    DragRecord record;
    InitMLItem(&record.item);
    record.item.info.kind = kKindDirectoryEntry;
    record.item.containerRef = owner->objectRef();
    record.item.index = static_cast<int16_t>(data->ServerIndex(ds));
    // The name was converted when the entry was stored, so it is labelled with the client's code
    // page and not the server's.
    record.item.codePage = KLCurrentCodePage();
    (void)SetMLItemPString(&record.item, kMLFieldName, reinterpret_cast<const char*>(name + 1), name[0]);
    RECT r{};
    (void)GetRowRect(row, kCellWholeItem, &r);
    // The offsets run from the row's corner to the pointer: a press at 50 in a row starting at 10
    // gives 40.
    record.offsetH = h - r.left;
    record.offsetV = v - r.top;
    record.sourcePane = this;
    records.push_back(record);
  }
  return records;
}

void CDirectoryPane::DragObjects(int32_t h, int32_t v) {
  std::vector<DragRecord> records = BuildDragRecords(h, v);
  // Without a readable selected row no drag is started.
  if (records.empty()) return;
  (void)DragItemRecords(std::move(records), kDragAllowCopy);
}

void CDirectoryPane::DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                              int32_t displayColumn) {
  // Only the name column takes a type face; the icon column goes to the base class as it is.
  const int32_t face = column == 1 && owner != nullptr ? owner->source()->EntryFace(dsRow) : 0;
  if (face == 0) {
    CSatPane::DrawCell(dsRow, column, rect, selected, row, displayColumn);
    return;
  }
  PortTextFace(face);
  CSatPane::DrawCell(dsRow, column, rect, selected, row, displayColumn);
  // The face belongs to the drawing port and not to the cell, so it is set back to plain or the
  // cells drawn next would inherit it.
  PortTextFace(0);
}
