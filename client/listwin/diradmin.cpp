/*
 * Keeps directory entries received from the server as fixed-size records in slots, shows them in a
 * list pane and sends the selected ones back in requests. Search packs the options and asks; the
 * answers arrive at OnObjectData, and TakeEntry stores them in DirAdminData and adds or redraws
 * the row. Pane events come back to the window as commands. Open windows share one list, joined in
 * the constructor and left in the destructor, through which broadcast entries and answered deletes
 * travel. Pane rows and slots are numbered apart, so the code converts with FindRow and GetDSRow.
 */
#include "client/listwin/diradmin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/listwin/wirestring.h"
#include "client/objects/commander.h"
#include "runtime/klalert.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"

namespace {

// Item 1 is the window title; items 2 to 9 title data columns 0 to 7.
constexpr int32_t kColumnTitles = 280;
constexpr int32_t kClassNames = 130;
constexpr int32_t kRecordStart = 8;
constexpr int32_t kEntryKind = 21;
constexpr int32_t kEntryHeadBytes = 28;  // class, mark, client id, user id

// A word of a request record that the link does not convert.
void PutHostWord(uint8_t* record, size_t at, uint16_t value) { std::memcpy(record + at, &value, sizeof value); }
// The desktop request holds 28 bytes: four in front, the length byte, then 23 characters.
constexpr int32_t kDesktopUserIdMax = 23;
constexpr int32_t kNumberFormat = 8;
constexpr int16_t kJustifyRight = -1;

// The strings of an entry: where each stands and the most characters its slot holds.
struct StringSlot {
  int32_t offset, max;
};
// Each maximum is the gap to the next field less the length byte: the last name has 56 - 35 - 1 =
// 20. GetCellData picks these by index, so the order (user id, last, first, initial) has to stay.
constexpr StringSlot kStrings[] = {{kDirEntryUserId, 28}, {kDirEntryLastName, 20}, {kDirEntryFirstName, 21},
                                   {kDirEntryInitial, kDirEntryRecSize - kDirEntryInitial - 1}};

// The open directory windows: an entry for all of them, or a delete answered, reaches each.
std::vector<CDirAdminWindow*>& OpenWindows() {
  static std::vector<CDirAdminWindow*> windows;
  return windows;
}

// The id stands at offset 2 in wire order, so it is read through the byte reader and not as a
// native word.
uint32_t ClientIdOf(const uint8_t* entry) {
  KLByteReader in(entry + kDirEntryClientId, 4);
  return in.U32();
}

// Compares the length bytes first, so memcmp runs over a count both strings share.
bool SameString(const unsigned char* a, const unsigned char* b) {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

}  // namespace

DirAdminOptions& DirAdminDefaults() {
  static DirAdminOptions defaults;
  return defaults;
}

void PackDirAdminOptions(const DirAdminOptions& options, uint16_t serverCodePage, uint8_t* record) {
  // Bytes without a field go out as zero: 0 and 1, what follows a short pattern, and byte 47,
  // since the longest pattern ends at byte 46.
  std::memset(record, 0, kDirAdminOptionsSize);
  // The link carries this record's words as they are (only the pattern is converted), so
  // they go in the client's own order, as the server reads them.
  PutHostWord(record, 2, options.kind);
  PutHostWord(record, 4, options.show);
  // The pattern is cut to its 40 characters, then converted for the server.
  const size_t n = std::min<size_t>(options.pattern[0], kDirAdminPatternMax);
  char converted[kDirAdminPatternMax * 3];
  uint16_t room = sizeof converted;
  (void)KLConvertText(options.pattern + 1, static_cast<uint16_t>(n), KLCurrentCodePage(), converted, &room,
                      serverCodePage, 5);
  // Conversion can lengthen the text, so it is cut a second time: 40 characters that became 60
  // bytes keep the first 40, and the length byte agrees with what is copied.
  const size_t kept = std::min<size_t>(room, kDirAdminPatternMax);
  record[6] = static_cast<uint8_t>(kept);
  std::memcpy(record + 7, converted, kept);
}

void DirAdminData::GetColumnTitle(int32_t column, unsigned char* text, int32_t /*max*/) {
  if (column >= 0 && column < kDirAdminColumns) (void)KLGetIndString(text, kColumnTitles, column + 2);
}

KLErr DirAdminData::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  uint8_t e[kDirEntryRecSize];
  if (GetSlotData(row, e) != kNoErr) return KLErr(7123);
  // The length byte is held to the slot's maximum again here, so a cell can't run on into the next
  // field.
  auto text = [&](int32_t offset, int32_t max) {
    unsigned char s[256];
    s[0] = static_cast<unsigned char>(std::min<int32_t>(e[offset], max));
    std::memcpy(s + 1, e + offset + 1, s[0]);
    SetCellText(cell, s);
  };
  switch (column) {
    case 0: SetCellNumber(cell, kDirAdminIconBase + e[kDirEntryClass]); return kNoErr;
    case 1: SetCellNumber(cell, static_cast<int32_t>(ClientIdOf(e))); return kNoErr;
    case 2: text(kDirEntryUserId, kStrings[0].max); return kNoErr;
    case 3: text(kDirEntryFirstName, kStrings[2].max); return kNoErr;
    case 4: text(kDirEntryLastName, kStrings[1].max); return kNoErr;
    case 5: text(kDirEntryInitial, kStrings[3].max); return kNoErr;
    // String lists count from 1, so class 0 takes item 1.
    case 6: SetCellIndexedString(cell, kClassNames, e[kDirEntryClass] + 1); return kNoErr;
    case 7: SetCellNumber(cell, e[kDirEntryMark] != 0 ? kDirAdminMarkIcon : 0); return kNoErr;
    default:
      KLConsolePrintf("SysMonData::GetCellData row out of range\n");
      return KLErr(7123);
  }
}

// Makes two passes so that a client id match in a late row wins over a user id match in an earlier
// one: with the user id in row 0 and the client id in row 5, the answer is 5.
int32_t DirAdminData::FindEntry(uint32_t clientId, const unsigned char* userId) {
  uint8_t e[kDirEntryRecSize];
  for (int32_t row = 0; row < slotCount(); ++row) {
    if (GetSlotData(row, e) == kNoErr && ClientIdOf(e) == clientId) return row;
  }
  for (int32_t row = 0; row < slotCount(); ++row) {
    if (GetSlotData(row, e) != kNoErr) continue;
    // Held to 28 in the local copy, so the comparison stays inside the user id's slot.
    e[kDirEntryUserId] = static_cast<uint8_t>(std::min<int32_t>(e[kDirEntryUserId], kStrings[0].max));
    if (SameString(e + kDirEntryUserId, userId)) return row;
  }
  return -1;
}

int32_t DirAdminData::StoreEntry(const uint8_t* entry, size_t length, uint16_t codePage, bool* replaced) {
  // Starts zeroed, so a record shorter than 108 bytes leaves its missing fields empty.
  uint8_t e[kDirEntryRecSize] = {};
  std::memcpy(e, entry, std::min<size_t>(length, kDirEntryRecSize));
  // Every length byte comes from the wire: each string is clipped to its slot and to what
  // arrived.
  for (const StringSlot& s : kStrings) {
    (void)StoreWireString(entry, length, static_cast<size_t>(s.offset), e + s.offset, static_cast<size_t>(s.max),
                          codePage);
  }
  // Looked up after the conversion, because the user ids already stored are in the client's code
  // page too.
  int32_t row = FindEntry(ClientIdOf(e), e + kDirEntryUserId);
  *replaced = row >= 0;
  if (row < 0) {
    // Takes the first free slot; with none free, row ends at slotCount() and the entry goes in a
    // new slot at the end.
    row = 0;
    while (row < slotCount() && IsSlotUsed(row)) ++row;
  }
  return SetSlot(row, e) == kNoErr ? row : -1;
}

bool DirAdminData::Entry(int32_t row, uint8_t* record) { return GetSlotData(row, record) == kNoErr; }

bool DirAdminData::ToggleMark(int32_t row) {
  uint8_t e[kDirEntryRecSize];
  if (GetSlotData(row, e) != kNoErr) return false;
  e[kDirEntryMark] = e[kDirEntryMark] != 0 ? 0 : 1;
  return SetSlot(row, e) == kNoErr;
}

void CDirAdminPane::Click(int32_t h, int32_t v, int32_t hit, int32_t row, int32_t col, int32_t dsRow, int32_t dsCol) {
  // Column 7 is the data column of the mark, wherever the pane shows it. The mark is changed by
  // slot (dsRow) but redrawn by pane row, and a click that toggled it does not go on to the base
  // class.
  if (dsCol == 7 && row >= 0 && owner != nullptr && owner->data()->ToggleMark(dsRow)) {
    InvalidateRow(row, 0);
    return;
  }
  CSatPane::Click(h, v, hit, row, col, dsRow, dsCol);
}

// The edit command works on the whole selection, not just on the row that was clicked.
bool CDirAdminPane::DblClick(int32_t /*h*/, int32_t /*v*/, int32_t row, int32_t /*col*/, int32_t /*dsRow*/,
                             int32_t /*dsCol*/) {
  if (row < 0 || owner == nullptr) return false;
  (void)owner->DoCommand(kCmdDirEdit);
  return true;
}

int32_t CDirAdminPane::DoKey(int32_t character, int32_t key) {
  // Return and character 3 become command 3, which the window treats like the edit command.
  if ((character == '\r' || character == 3) && owner != nullptr) return owner->DoCommand(3);
  return CSatPane::DoKey(character, key);
}

CDirAdminWindow::CDirAdminWindow(CServerObjHooks* hooks, int16_t objectRef)
    : options(DirAdminDefaults()), hooks_(hooks), objectRef_(objectRef) {
  OpenWindows().push_back(this);
}

CDirAdminWindow::~CDirAdminWindow() {
  auto& windows = OpenWindows();
  // Has to leave the shared list here, or the next broadcast entry or answered delete would call a
  // destroyed window.
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  if (pane_ != nullptr) pane_->owner = nullptr;
}

// The order matters: the window comes first, then the pane gets its owner, data source and
// columns, and the search goes last so that rows and answers find the pane ready. An error on the
// way returns before anything is asked of the server.
KLErr CDirAdminWindow::Open(CDirAdminPane* pane) {
  unsigned char title[256] = {};
  (void)KLGetIndString(title, kColumnTitles, 1);
  KL_TRY(hooks_->CreateListWindow(kDirAdminFormId, title));
  if (pane == nullptr) return KLErr(kClassLibErrMemory);
  pane_ = pane;
  pane_->owner = this;
  pane_->dataSource = &data_;
  // The first number of each column is its data column, the second its width. The pane therefore
  // shows mark, class icon, first name, initial, last name, user id, class name and client id.
  static const CSatPane::ColumnSpec kCols[kDirAdminColumns] = {
      {7, 20, kColumnIcon, 1, 0, kDirAdminMarkIcon}, {0, 20, kColumnIcon, 1, 0, 9201}, {3, 110, 0, 0, 0, 0},
      {5, 20, 0, 0, 0, 0},                           {4, 110, 0, 0, 0, 0},              {2, 100, 0, 0, 0, 0},
      {6, 100, 0, 0, 0, 0},                          {1, 50, kNumberFormat, kJustifyRight, 0, 0}};
  KL_TRY(pane_->SetColumns(kCols, kDirAdminColumns));
  if (pane_->rowHeight < 16) pane_->rowHeight = 16;
  Search();
  return kNoErr;
}

void CDirAdminWindow::TakeEntry(const uint8_t* entry, size_t length) {
  bool replaced = false;
  const int32_t slot = data_.StoreEntry(entry, length, hooks_->ServerCodePage(), &replaced);
  if (slot < 0) return;
  entryArrived = true;
  // An entry that replaced a stored one is counted as well, so the count can exceed the number of
  // rows.
  hooks_->ShowProgress(++entriesReceived, 0);
  if (pane_ == nullptr) return;
  // A replaced entry already has a row, which is just redrawn. A new one gets its row at the end
  // even when its slot was a freed one further up, so row and slot numbers can differ.
  const int32_t row = pane_->FindRow(slot);
  if (row >= 0) {
    pane_->InvalidateRow(row, 0);
  } else {
    (void)pane_->InsertRow(pane_->RowCount(), slot, kRedrawInvalidate);
  }
}

void CDirAdminWindow::OnObjectData(const uint8_t* record, size_t length) {
  KLByteReader in(record, length);
  (void)in.U16();
  const uint16_t kind = in.U16();
  if (!in.ok()) return;
  // An entry record with nothing after its 8-byte head fails this test and ends up at the base
  // handler.
  if ((kind == kRecDirAdminEntry || kind == kRecDirAdminAll) && length > kRecordStart) {
    const uint8_t* entry = record + kRecordStart;
    const size_t n = length - kRecordStart;
    if (kind == kRecDirAdminEntry) {
      TakeEntry(entry, n);
    } else {
      // Walks a copy, so a change to the shared list during the loop does not upset the iteration.
      // This window is in the list too and needs no call of its own.
      for (CDirAdminWindow* w : std::vector<CDirAdminWindow*>(OpenWindows())) w->TakeEntry(entry, n);
    }
    return;
  }
  if (kind == 24) {
    // The end: the progress line ends (a maximum of 0 would leave its running segment
    // drawn on the frame).
    hooks_->ShowProgress(entriesReceived, entriesReceived);
    return;
  }
  hooks_->BaseObjectData(record, length);
}

void CDirAdminWindow::RemoveEntryRow(uint32_t clientId, const unsigned char* userId) {
  const int32_t slot = data_.FindEntry(clientId, userId);
  if (slot < 0) return;
  // Freeing leaves a hole and does not renumber the other slots, so FindRow can still look the row
  // up by slot afterwards.
  data_.FreeSlot(slot);
  if (pane_ == nullptr) return;
  const int32_t row = pane_->FindRow(slot);
  if (row >= 0) (void)pane_->DeleteRow(row, kRedrawInvalidate);
}

void CDirAdminWindow::OnDeleteReply(int32_t code, const uint8_t* entry) {
  if (code != 0) {
    hooks_->ReportError(code);
    return;
  }
  unsigned char userId[kDirAdminUserIdMax + 1];
  // Held to 28 characters to fit the buffer; FindEntry holds the stored user ids to the same
  // length before comparing.
  userId[0] = static_cast<unsigned char>(std::min<int32_t>(entry[kDirEntryUserId], kDirAdminUserIdMax));
  std::memcpy(userId + 1, entry + kDirEntryUserId + 1, userId[0]);
  const uint32_t clientId = ClientIdOf(entry);
  for (CDirAdminWindow* w : std::vector<CDirAdminWindow*>(OpenWindows())) w->RemoveEntryRow(clientId, userId);
}

void CDirAdminWindow::Search() {
  // The next window opened starts from this search.
  DirAdminDefaults() = options;
  // Only marked entries stay: the others' slots are freed and the rows rebuilt over the
  // compacted slots.
  uint8_t e[kDirEntryRecSize];
  // With five entries and the mark on slots 1 and 3, slots 0, 2 and 4 are freed and compacting
  // leaves two rows.
  for (int32_t slot = 0; slot < data_.slotCount(); ++slot) {
    if (data_.Entry(slot, e) && e[kDirEntryMark] == 0) data_.FreeSlot(slot);
  }
  (void)data_.CompactSlots();
  if (pane_ != nullptr) {
    (void)pane_->SetRowCount(0);
    (void)pane_->SetRowCount(data_.slotCount());
    pane_->InvalidateRow(0, 1);
  }
  // Reset before the request goes out, so that the answers count from zero.
  entryArrived = false;
  entriesReceived = 0;
  uint8_t record[kDirAdminOptionsSize];
  PackDirAdminOptions(options, hooks_->ServerCodePage(), record);
  (void)hooks_->SendRequest(kReqDirAdminSearch, record, sizeof record);
}

void CDirAdminWindow::SendForSelected(int32_t code, bool reverse) {
  if (pane_ == nullptr) return;
  const int32_t n = pane_->RowCount();
  for (int32_t i = 0; i < n; ++i) {
    // Working from the last row up, the removal of a row already sent leaves the numbers of the
    // rows still to come unchanged. With five rows the order is 4, 3, 2, 1, 0.
    const int32_t row = reverse ? n - 1 - i : i;
    uint8_t e[kDirEntryRecSize];
    if (!pane_->IsSelected(row) || !data_.Entry(pane_->GetDSRow(row), e)) continue;
    // Giving up here drops the rest of the selection; requests already sent stand.
    if (!hooks_->WaitForQVPBuffer()) return;
    uint8_t record[kDirAdminEntryRequestSize] = {};
    // The entry kind is a word the link carries as it is: in the client's own order (the
    // server converts the client id only when it reads kind 21 there).
    PutHostWord(record, 0, kEntryKind);
    std::memset(record + 2, 0xFF, 4);
    // The first 28 bytes of the entry fill bytes 6 to 33; the last two bytes of the 36 stay zero.
    std::memcpy(record + 6, e, kEntryHeadBytes);
    (void)hooks_->SendRequest(code, record, sizeof record);
  }
}

int32_t CDirAdminWindow::DoCommand(int32_t command) {
  switch (command) {
    case kCmdDirSearch:
      Search();
      return 1;
    case 3:
    case kCmdDirEdit:
      SendForSelected(kReqEditEntry, false);
      return 1;
    // Sends one request for each selected row, with the user id cut to 23 characters and the
    // unused bytes zero.
    case kCmdDirOpenDesktop: {
      if (pane_ == nullptr) return 1;
      for (int32_t row = 0; row < pane_->RowCount(); ++row) {
        uint8_t e[kDirEntryRecSize];
        if (!pane_->IsSelected(row) || !data_.Entry(pane_->GetDSRow(row), e)) continue;
        uint8_t record[kOpenDesktopRecordSize] = {};
        const uint8_t n = std::min<uint8_t>(e[kDirEntryUserId], kDesktopUserIdMax);
        record[4] = n;
        std::memcpy(record + 5, e + kDirEntryUserId + 1, n);
        (void)hooks_->SendRequest(kReqOpenDesktop, record, sizeof record);
      }
      return 1;
    }
    case kCmdClear:
    case kCmdDirDelete:
      // Nothing selected means no question is put, yet the command counts as taken.
      if (pane_ == nullptr || pane_->CountSelected() == 0) return 1;
      // Asked once, for the whole selection: any answer but the first cancels.
      if (KLAlert(kAlertDeleteEntries) != 1) return 1;
      SendForSelected(kReqDeleteEntry, true);
      return 1;
    case kCmdCommandStates:
      // The items are enabled whatever the selection; with no row selected their commands send
      // nothing.
      if (gMenuBar != nullptr) {
        for (int32_t c : {kCmdDirDelete, kCmdDirEdit, kCmdDirOpenDesktop}) (void)gMenuBar->EnableItem(c);
      }
      return 1;
    default:
      return 0;
  }
}

void CDirAdminWindow::UpdateMenus() {
  if (gMenuBar == nullptr) return;
  (void)gMenuBar->EnableItem(3);
  (void)gMenuBar->EnableItem(150);
}
