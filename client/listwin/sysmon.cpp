/*
 * Lists the sessions on a server's ports, one row for each port, and carries out commands on the
 * selected rows. A port's record is stored in the slot with the port's number, and that number is
 * also the data row the pane holds, so rows, slots and requests all meet in it. Cells are decoded
 * from the stored record when they are asked for. Open must attach the pane before a record can
 * get a row; without a pane, records are only stored.
 */
#include "client/listwin/sysmon.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/listwin/directorylist.h"
#include "client/listwin/historywin.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/wirestring.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kSysMonTitles = 235;
constexpr int32_t kActionTexts = 137;
constexpr int32_t kWindowTitles = 300;
constexpr int32_t kSysMonTitleItem = 16;
constexpr int32_t kRecordStart = 8;
constexpr int32_t kLogoffRecordSize = 26;
constexpr int32_t kMailNameMax = 49;
constexpr int32_t kIconSpacing = 16;

// A string field of the record: its slot and whether it is converted on arrival.
struct StringSlot {
  // max counts characters; the length byte at offset comes on top of it.
  int32_t offset, max;
  bool converted;
};
// The open objects are icon codes and not text, so a code page conversion would change which icons
// are drawn.
constexpr StringSlot kStrings[] = {
    {kSysMonName, 23, true}, {kSysMonUserId, 15, true}, {kSysMonLastObject, 31, true}, {kSysMonOpenObjects, 25, false}};

int32_t SlotMax(int32_t offset) {
  for (const StringSlot& s : kStrings) {
    if (s.offset == offset) return s.max;
  }
  // An unknown offset gets a length of 0, so RowString returns an empty string and not bytes of
  // other fields.
  return 0;
}

}  // namespace

void SysMonData::GetColumnTitle(int32_t column, unsigned char* text, int32_t /*max*/) {
  // Column 0 takes item 2, so the titles must stand in the string list in column order from there.
  if (column >= 0 && column < kSysMonColumns) (void)KLGetIndString(text, kSysMonTitles, column + 2);
}

bool SysMonData::RowString(int32_t row, int32_t offset, unsigned char* out) {
  uint8_t r[kSysMonRecordSize];
  if (GetSlotData(row, r) != kNoErr) return false;
  // The length is limited to the slot, so the copy cannot run into the next field. The caller's
  // buffer needs the slot's max + 1 bytes, and is left untouched when the row cannot be read.
  out[0] = static_cast<unsigned char>(std::min<int32_t>(r[offset], SlotMax(offset)));
  std::memcpy(out + 1, r + offset + 1, out[0]);
  return true;
}

KLErr SysMonData::GetCellData(int32_t row, int32_t column, CellValue* cell) {
  uint8_t r[kSysMonRecordSize];
  if (GetSlotData(row, r) != kNoErr) return KLErr(7123);
  // The state is the upper five bits of its byte: 0x18 gives 3, and the low three bits are
  // ignored.
  const uint8_t status = r[kSysMonStatus], state = r[kSysMonState] >> 3;
  unsigned char text[256] = {};
  switch (column) {
    case 0:
      SetCellNumber(cell, kSysMonPortIconBase + r[kSysMonKind]);
      return kNoErr;
    case 1:
      // The two bytes are joined high byte first and read as signed: 0xFF 0xFE shows as -2.
      SetCellNumber(cell, static_cast<int16_t>(r[kSysMonId] << 8 | r[kSysMonId + 1]));
      return kNoErr;
    case 2: {
      // The first match wins, with a nonzero state ahead of all status bits. With state 0, status
      // 0x48 gives 9334 and 0x40 gives 9331; with no status bits and an empty user ID the icon
      // stays 0.
      int32_t icon = 0;
      if (state != 0) {
        icon = kSysMonStateIconBase + state;
      } else if (status & 0x80) {
        icon = 9330;
      } else if (status & 0x10) {
        icon = 9335;
      } else if ((status & 0x40) || r[kSysMonUserId] != 0) {
        icon = (status & 0x08) ? 9334 : 9331;
      }
      SetCellNumber(cell, icon);
      return kNoErr;
    }
    case 3:
      // Bit 0x20 wins when both bits are set.
      SetCellNumber(cell, (status & 0x20) ? 9332 : (status & 0x40) ? 9333 : 0);
      return kNoErr;
    case 4:
    case 5:
    case 7:
    case 8: {
      const int32_t offset = column == 4 ? kSysMonUserId : column == 5 ? kSysMonName
                             : column == 7 ? kSysMonLastObject : kSysMonOpenObjects;
      (void)RowString(row, offset, text);
      SetCellText(cell, text);
      return kNoErr;
    }
    case 6:
      // Actions count from 0 and list items from 1, so action 0 is item 1.
      SetCellIndexedString(cell, kActionTexts, r[kSysMonAction] + 1);
      return kNoErr;
    default:
      KLConsolePrintf("SysMonData::GetCellData row out of range\n");
      return KLErr(7123);
  }
}

int32_t SysMonData::CompareRows(int32_t rowA, int32_t rowB, int32_t column, int32_t mode) {
  // Column 8 is ordered by its strings of icon codes, and mode plays no part there. A row that
  // cannot be read compares as an empty string.
  if (column != 8) return CListDataSource::CompareRows(rowA, rowB, column, mode);
  unsigned char a[256] = {}, b[256] = {};
  (void)RowString(rowA, kSysMonOpenObjects, a);
  (void)RowString(rowB, kSysMonOpenObjects, b);
  return KLCompareStrings(a, b);
}

KLErr SysMonData::StorePort(int32_t port, const uint8_t* record, size_t length, uint16_t codePage) {
  // A record shorter than the slot leaves zeros in the fields it does not reach. The copy brings
  // in the fixed fields, and the loop below then stores each string field again under its own
  // limit.
  uint8_t r[kSysMonRecordSize] = {};
  std::memcpy(r, record, std::min<size_t>(length, kSysMonRecordSize));
  // Every length byte comes from the wire: each string is clipped to its slot and to what arrived.
  for (const StringSlot& s : kStrings) {
    (void)StoreWireString(record, length, static_cast<size_t>(s.offset), r + s.offset, static_cast<size_t>(s.max), codePage,
                          s.converted);
  }
  return SetSlot(port, r);
}

int32_t CSysMonPane::IconsThatFit(int32_t codes, int32_t width) {
  // Only whole icons count: a width of 120 has room for 7, so 3 codes show 3 and 9 codes show 7. A
  // negative width gives 0.
  return std::clamp(width / kIconSpacing, 0, codes);
}

void CSysMonPane::DrawCell(int32_t dsRow, int32_t column, const RECT& rect, int32_t selected, int32_t row,
                           int32_t displayColumn) {
  // The cast relies on the pane having a SysMonData as its source, which is what Open sets.
  auto* data = static_cast<SysMonData*>(dataSource);
  if (column != 8 || data == nullptr) {
    CSatPane::DrawCell(dsRow, column, rect, selected, row, displayColumn);
    return;
  }
  // Erased before the row is read, so a cell that has no codes now keeps no old icons.
  EraseRect(rect);
  unsigned char codes[256] = {};
  if (!data->RowString(dsRow, kSysMonOpenObjects, codes)) return;
  const int32_t shown = IconsThatFit(codes[0], rect.right - rect.left);
  for (int32_t i = 0; i < shown; ++i) {
    // The low seven bits choose the icon and the top bit becomes a drawing option: 0x83 draws the
    // icon for code 3 with 0x80 added to the options.
    const uint8_t code = codes[1 + i];
    RECT icon{rect.left + i * kIconSpacing, rect.top, rect.left + (i + 1) * kIconSpacing, rect.top + 16};
    (void)PortPlotIconID(&icon, -(kSysMonObjectIconBase + (code & 127)), 0x200 | ((code & 0x80) ? 0x80 : 0));
  }
}

KLErr CSysMonWindow::Open(const unsigned char* objectName, const unsigned char* serverName, CSatPane* pane) {
  unsigned char title[256] = {};
  // The server's name stands in when the object's is null or empty.
  FormatTitle(kWindowTitles, kSysMonTitleItem, objectName != nullptr && objectName[0] > 0 ? objectName : serverName,
              title);
  KL_TRY(hooks_->CreateListWindow(0, title));
  if (pane == nullptr) return KLErr(kClassLibErrMemory);
  // Set only once the window exists and a pane was given; until then the commands and the menu
  // update do nothing.
  pane_ = pane;
  pane_->dataSource = &data_;
  // The first number is the column GetCellData knows and the order is that of the display, so the
  // name (5) stands before the user ID (4).
  static const CSatPane::ColumnSpec kCols[kSysMonColumns] = {
      {0, 20, kColumnIcon, 1, 0, 9310}, {1, 24, 8, -1, 0, 0},  {2, 20, kColumnIcon, 1, 1, 9401},
      {3, 20, kColumnIcon, 1, 1, 9332}, {5, 120, 0, 0, 0, 0}, {4, 120, 0, 0, 0, 0},
      {6, 60, 0, 0, 0, 0},              {7, 120, 0, 0, 0, 0}, {8, 120, 0, 0, 1, 0}};
  KL_TRY(pane_->SetColumns(kCols, kSysMonColumns));
  // The icons are 16 high, so a lower row would cut them.
  if (pane_->rowHeight < 16) pane_->rowHeight = 16;
  // The sessions need no asking: the server streams them from the open on and again every
  // 10 seconds (request 66 with operation 0 would stop that).
  return kNoErr;
}

void CSysMonWindow::OnObjectData(const uint8_t* record, size_t length) {
  KLByteReader in(record, length);
  (void)in.U16();
  const uint16_t kind = in.U16();
  const uint16_t port = in.U16();
  if (!in.ok()) return;
  // The list has no final step, so this kind needs no action.
  if (kind == 24) return;
  if (kind != kRecSysMonPort || length <= kRecordStart) {
    hooks_->BaseObjectData(record, length);
    return;
  }
  // The port sizes the slots: past the ports held plus a margin it is dropped.
  if (port >= data_.slotCount() + kRowMargin) {
    KLConsolePrintf("Session monitor port %ld out of range, dropped\n", static_cast<int32_t>(port));
    // Since the limit moves with the slots held, the list can still grow, but one wild port number
    // cannot make it huge.
    ++dropped;
    return;
  }
  // Must be asked before StorePort, which fills the slot and would make a new port look known.
  const bool known = data_.IsSlotUsed(port);
  if (data_.StorePort(port, record + kRecordStart, length - kRecordStart, hooks_->ServerCodePage()) != kNoErr) return;
  if (pane_ == nullptr) return;
  const int32_t row = pane_->FindRow(port);
  // The server sends the same ports again and again: one that has its row is only redrawn, and one
  // without a row is added at the end.
  if (known && row >= 0) {
    pane_->InvalidateRow(row, 0);
  } else if (row < 0) {
    (void)pane_->InsertRow(pane_->RowCount(), port, kRedrawInvalidate);
  }
}

std::string CSysMonWindow::MailToText() {
  std::string text;
  if (pane_ == nullptr) return text;
  for (int32_t row = 0; row < pane_->RowCount(); ++row) {
    unsigned char name[256] = {};
    if (!pane_->IsSelected(row) || !data_.RowString(pane_->GetDSRow(row), kSysMonName, name)) continue;
    // The first name that cannot be added ends the walk; the names gathered so far are still
    // returned.
    if (!AppendMailToName(&text, name, kMailNameMax)) break;
  }
  return text;
}

int32_t CSysMonWindow::DoCommand(int32_t command) {
  if (pane_ == nullptr) return 0;
  // Command 3 is view 0, and a negative view means the command opens no user document.
  const int32_t view = command == 3 ? 0 : UserViewOfCommand(command);
  if (view >= 0) {
    for (int32_t row = 0; row < pane_->RowCount(); ++row) {
      unsigned char name[256] = {};
      const int32_t port = pane_->GetDSRow(row);
      if (!pane_->IsSelected(row) || !data_.RowString(port, kSysMonName, name)) continue;
      (void)hooks_->OpenUserDocument(name, port, view);
    }
    // The command counts as taken even when no row was selected.
    return 1;
  }
  if (command == kCmdForceLogoff) {
    for (int32_t row = 0; row < pane_->RowCount(); ++row) {
      if (!pane_->IsSelected(row)) continue;
      // Each selected port gets a request of its own. Three words are written, and the rest of the
      // 26 bytes goes out as zeros.
      uint8_t record[kLogoffRecordSize] = {};
      KLByteWriter w(record, sizeof record);
      (void)w.U16(5);  // force log-off
      (void)w.I16(objectRef_);
      (void)w.U16(static_cast<uint16_t>(pane_->GetDSRow(row)));
      (void)hooks_->SendRequest(kReqControl, record, sizeof record);
    }
    return 1;
  }
  if (command == kCmdMessageToUsers) {
    const std::string query = MailToText();
    // The text is empty when no selected row gave a name, and then no address is opened.
    if (!query.empty()) (void)hooks_->OpenAddress(query.c_str());
    return 1;
  }
  return 0;
}

void CSysMonWindow::UpdateMenus() {
  // Items are only enabled here; without a selection they stay as they were.
  if (pane_ == nullptr || pane_->CountSelected() == 0 || gMenuBar == nullptr) return;
  (void)gMenuBar->EnableItem(3);
  (void)gMenuBar->EnableItem(kCmdForceLogoff);
}
