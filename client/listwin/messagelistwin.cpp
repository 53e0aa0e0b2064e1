#include "client/listwin/messagelistwin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/lists/mlitem.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/kldate.h"
#include "runtime/klmenu.h"

namespace {

constexpr int32_t kPaneView1 = 1, kPaneView2 = 2;
constexpr uint8_t kStatusUnread = 0x80;
constexpr uint8_t kStatusDeleted = 0x10;

// The sort column and grouping of a sort code.
int32_t SortColumnOfCode(int32_t code) {
  switch (code) {
    case 3: return kColName;
    case 4: return kColSubject;
    case 5: return kColSize;
    case 6: return kColFlag;
    default: return kColLastModified;
  }
}

CalendarViewMaker gCalendarViewMaker = nullptr;

bool IsCalendarList(int32_t subtype) { return subtype >= 20 && subtype <= 23; }

void EnableItem(int32_t command) {
  if (gMenuBar != nullptr) (void)gMenuBar->EnableItem(command);
}

}  // namespace

void SetCalendarViewMaker(CalendarViewMaker maker) { gCalendarViewMaker = maker; }

CMessageListWindow::CMessageListWindow(CMessageList* messageList) : list(messageList) { settingsSink.list = list; }

CMessageListWindow::~CMessageListWindow() {
  if (listPane1 != nullptr && ViewWordNow() != list->viewWord) list->savePending = 1;
  SaveSettings(true);
  // The list outlives the window; the summary pane goes with the view tree.
  list->RemoveListener(&summaryRows);
  summaryRows.pane = nullptr;
}

int32_t CMessageListWindow::Open(const RECT& frame) {
  return Create(kFrameDocument | kFrameCaption | kFrameResizable | kFrameBorder | kFrameSysMenu | kFrameOnDesktop, &frame,
                nullptr, 1300, 0);
}

RECT CMessageListWindow::ListArea() {
  RECT r{};
  if (hwnd != nullptr) GetClientRect(hwnd, &r);
  if (summaryPane != nullptr) {
    RECT s{};
    summaryPane->GetFrameRect(&s);
    r.bottom = std::max(r.top, r.bottom - (s.bottom - s.top));
  }
  return r;
}

KLErr CMessageListWindow::CreateSummaryPane() {
  if (summaryPane != nullptr || hwnd == nullptr) return kNoErr;
  RECT area{};
  GetClientRect(hwnd, &area);
  HDC screen = GetDC(nullptr);
  const int32_t dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 72;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  const int32_t height = std::max(kSummaryPanePoints * (dpi > 0 ? dpi : 72) / 72, kFLSummaryIconSize + 2);
  auto* pane = new CFLSummary;
  if (pane == nullptr) return KLErr(kClassLibErrMemory);
  const RECT strip{area.left, std::max(area.top, area.bottom - height), area.right, area.bottom};
  if (pane->Init(this, kSummaryPaneId, strip) != 0) {
    CPropertyRoot::Dispose(pane);
    return KLErr(kClassLibErrMemory);
  }
  const bool calendar = list->subtype >= 21 && list->subtype <= 23;
  pane->objectType = calendar ? list->subtype : list->objectType;
  pane->kind = list->objectType;
  pane->optionFlags = list->attributeByte;
  pane->SetStatusText(list->statusText);  // lays the text area out before the option icons
  pane->list = list->source();
  summaryPane = pane;
  summaryRows.pane = pane;
  list->AddListener(&summaryRows);
  pane->EnableAutoUpdate();
  ShowWindow(pane->hwnd, SW_SHOW);
  return kNoErr;
}

void CMessageListWindow::RemovePane(CMessageListTable** pane) {
  if (*pane == nullptr) return;
  list->RemoveListener(*pane);
  CPropertyRoot::Dispose(*pane);
  *pane = nullptr;
}

void CMessageListWindow::RemoveCalendarView() {
  if (calendarView == nullptr) return;
  if (calendarRows != nullptr) list->RemoveListener(calendarRows);
  CPropertyRoot::Dispose(calendarView);
  calendarView = nullptr;
  calendarRows = nullptr;
}

void CMessageListWindow::SetPaneSortOrder(CMessageListTable* pane, int32_t sortCode, int32_t descending,
                                          int32_t defaultCode) {
  if (sortCode == 0) sortCode = defaultCode;
  pane->SetSort(SortColumnOfCode(sortCode), descending);
}

int32_t CMessageListWindow::PaneSortCode(CMessageListTable* pane) {
  switch (pane->SortColumn()) {
    case kColSize: return 5;
    case kColName: return 3;
    case kColSubject:
    case kColThread: return 4;
    case kColFlag: return 6;
    default: return 2;
  }
}

KLErr CMessageListWindow::CreateListPane(int32_t paneNo, int16_t flags, const RECT& rect, int32_t sortCode,
                                         int32_t descending) {
  auto* pane = new CMessageListTable(list, list->source(), list->schema());
  if (pane == nullptr) return KLErr(kClassLibErrMemory);
  const int32_t keyBase = paneNo == 1 ? kViewKeyMain : kViewKeySecond;
  if (pane->Init(flags, paneNo == 1 ? kPaneView1 : kPaneView2, this, rect, keyBase) != 0) {
    CPropertyRoot::Dispose(pane);
    return KLErr(kClassLibErrMemory);
  }
  pane->settingsSink = &settingsSink;
  SetPaneSortOrder(pane, sortCode, descending, paneNo == 1 ? 1 : 2);
  (void)pane->LoadViewSettings(list->listAttributes());
  // Rows the list holds already.
  std::vector<int32_t> rows;
  for (int32_t r = 0; r < list->source()->slotCount(); ++r) {
    if (list->source()->ItemAt(r) != nullptr) rows.push_back(r);
  }
  pane->AddItems(rows.data(), static_cast<int32_t>(rows.size()));
  if (!list->loading) pane->ListLoaded();
  list->AddListener(pane);
  ShowWindow(pane->hwnd, SW_SHOW);
  (paneNo == 1 ? listPane1 : listPane2) = pane;
  return kNoErr;
}

KLErr CMessageListWindow::SetLayout(int32_t splitMode, int32_t splitPos, bool store, bool calendar) {
  if (gCalendarViewMaker == nullptr) calendar = false;  // no calendar views in this program
  if (calendar) {
    if (!IsCalendarList(list->subtype) || calendarView != nullptr) return kNoErr;
  } else {
    const bool changeSplit = splitMode != list->splitMode || splitPos > 0 || (listPane1 == nullptr && calendarView == nullptr);
    if (!changeSplit && calendarView == nullptr) return kNoErr;
  }
  if (store && (list->rights & 0x40)) {
    std::vector<uint8_t> value;
    (void)KLByteWriter(&value).U32((static_cast<uint32_t>(splitPos) << 16) | static_cast<uint32_t>(splitMode & 0xFFFF));
    (void)list->hooks()->SendObjectField(kFieldListState, value.data(), static_cast<int32_t>(value.size()), 14);
  }
  const RECT area = ListArea();
  const uint16_t view = list->viewWord;
  const int32_t lowerCode = (view >> 8) & 0x7, lowerDescending = (view >> 11) & 1;
  const int32_t upperCode = (view >> 12) & 0x7, upperDescending = (view >> 15) & 1;
  const int16_t flags = kFLContainers | kFLOtherItems;
  if (calendar) {
    // The calendar view takes the list area in place of the panes.
    CListRowsListener* rows = nullptr;
    CPane* pane = gCalendarViewMaker(this, list, area, calendarCommand, &rows);
    if (pane == nullptr) return KLErr(kClassLibErrMemory);
    RemovePane(&listPane1);
    RemovePane(&listPane2);
    if (splitter != nullptr) {
      CPropertyRoot::Dispose(splitter);
      splitter = nullptr;
    }
    calendarView = pane;
    calendarRows = rows;
    ShowWindow(pane->hwnd, SW_SHOW);
    list->splitMode = 0;
    return kNoErr;
  }
  RemoveCalendarView();
  if (splitMode == 0) {
    if (listPane1 == nullptr) {
      if (list->objectType == 10) {
        KL_TRY(CreateListPane(1, flags, area, 3, 0));
      } else {
        KL_TRY(CreateListPane(1, flags, area, upperCode, upperDescending));
      }
    } else {
      listPane1->SetFrameRect(area);
    }
    RemovePane(&listPane2);
    if (splitter != nullptr) {
      CPropertyRoot::Dispose(splitter);
      splitter = nullptr;
    }
  } else {
    const bool vertical = splitMode == 2;
    const int32_t extent = vertical ? area.right : area.bottom;
    const int32_t at = splitPos > 0 ? splitPos : (extent - kSplitBarWidth) / 2;
    RECT first = area, second = area, bar = area;
    if (vertical) {
      first.right = at;
      bar.left = at;
      bar.right = second.left = at + kSplitBarWidth;
    } else {
      first.bottom = at;
      bar.top = at;
      bar.bottom = second.top = at + kSplitBarWidth;
    }
    if (listPane1 == nullptr) {
      KL_TRY(CreateListPane(1, flags, first, upperCode, upperDescending));
    } else {
      listPane1->SetFrameRect(first);
    }
    if (listPane2 == nullptr) {
      KL_TRY(CreateListPane(2, flags, second, lowerCode, lowerDescending));
    } else {
      listPane2->SetFrameRect(second);
    }
    if (splitter != nullptr) CPropertyRoot::Dispose(splitter);
    splitter = new CSplitBar;
    if (splitter != nullptr && splitter->Init(this, kSplitterId, bar, listPane1, listPane2, vertical ? 1 : 0) == 0) {
      ShowWindow(splitter->hwnd, SW_SHOW);
    }
  }
  list->splitMode = static_cast<int16_t>(splitMode);
  if (listPane1 != nullptr) listPane1->InvalidateAll();
  if (listPane2 != nullptr) listPane2->InvalidateAll();
  return kNoErr;
}

KLErr CListSettingsSink::SendFolderField(int32_t fieldId, const void* data, int32_t length, int32_t kind) {
  if (list == nullptr) return KLErr(kClassLibErrMemory);
  return list->hooks()->SendObjectField(fieldId, data, length, kind);
}

KLErr CListSettingsSink::ClearServerViewFields() {
  if (list == nullptr) return KLErr(kClassLibErrMemory);
  std::vector<uint8_t> record;
  KLByteWriter w(&record);
  (void)w.U16(static_cast<uint16_t>(list->ownItem().containerRef));
  (void)w.U16(20);
  (void)w.U16(0);
  (void)w.U16(65535);
  return list->hooks()->SendRequest(11, record.data(), record.size());
}

void CMessageListWindow::SaveSettings(bool force) {
  const bool onServer = (list->rights & 0x40) != 0;
  if ((list->openFlags & 0x2) && !onServer) return;
  if (force && list->savePending) {
    SaveWindowState();
    list->savePending = 0;
  } else {
    list->savePending = 1;
  }
  if (!force && onServer) return;
  for (CMessageListTable* pane : {listPane1, listPane2}) {
    if (pane != nullptr) (void)pane->SaveViewSettings(onServer, list->listAttributes());
  }
}

void CMessageListWindow::SaveLayout() {
  if (splitter == nullptr) return;
  const uint32_t state = (static_cast<uint32_t>(splitter->GetSplit()) << 16) | static_cast<uint32_t>(list->splitMode);
  if (state == list->listState) return;
  std::vector<uint8_t> value;
  (void)KLByteWriter(&value).U32(state);
  if (list->hooks()->SendObjectField(kFieldListState, value.data(), 4, 14) == kNoErr) list->listState = state;
}

uint16_t CMessageListWindow::ViewWordNow() {
  auto paneBits = [](CMessageListTable* pane) -> uint16_t {
    if (pane->displayMode == kDisplaySmallIcons) return 7;
    if (pane->displayMode == kDisplayLargeIcons) return 1;
    return static_cast<uint16_t>(PaneSortCode(pane) | (pane->SortDescending() ? 8 : 0));
  };
  uint16_t word = list->viewWord;
  if (listPane1 == nullptr) return word;
  word = static_cast<uint16_t>(word & 0x00FF);
  if (listPane2 != nullptr) {
    RECT a{}, b{};
    listPane1->GetFrameRect(&a);
    listPane2->GetFrameRect(&b);
    const bool vertical = list->splitMode == 2;
    const int32_t upper = vertical ? a.right - a.left : a.bottom - a.top;
    const int32_t both = upper + (vertical ? b.right - b.left : b.bottom - b.top);
    word = static_cast<uint16_t>(both > 0 ? upper * 100 / both + 1 : 0);
  }
  word = static_cast<uint16_t>(word | (paneBits(listPane1) << 12));
  word = static_cast<uint16_t>(word | (paneBits(listPane2 != nullptr ? listPane2 : listPane1) << 8));
  return word;
}

void CMessageListWindow::SaveWindowState() {
  if (!(list->rights & 0x40)) return;
  std::vector<uint8_t> record(QVPUpdateRequest::kSize, 0);
  auto put16 = [&record](int32_t at, int32_t v) {
    const int16_t x = static_cast<int16_t>(v);
    std::memcpy(record.data() + at, &x, 2);
  };
  put16(QVPUpdateRequest::kObject, list->ownItem().containerRef);
  put16(QVPUpdateRequest::kFieldId, kWindowStateKind);
  RECT frame{};
  if (hwnd != nullptr) GetWindowRect(hwnd, &frame);
  put16(QVPUpdateRequest::kWords, frame.top);
  put16(QVPUpdateRequest::kWords + 2, frame.left);
  put16(QVPUpdateRequest::kWords + 4, frame.bottom);
  put16(QVPUpdateRequest::kWords + 6, frame.right);
  const uint16_t word = ViewWordNow();
  put16(QVPUpdateRequest::kWords + 8, word);
  list->viewWord = word;
  (void)list->hooks()->SendUpdateRecord(record.data(), record.size());
  SaveLayout();
}

void CMessageListWindow::StepItem(bool backwards) {
  CMessageListTable* pane = listPane2 != nullptr ? listPane2 : listPane1;
  if (pane == nullptr || pane->RowCount() == 0) return;
  int32_t row = pane->focusRow;
  row = backwards ? std::max(0, row - 1) : std::min(pane->RowCount() - 1, row + 1);
  pane->SelectRow(row, 1, 1, 1);
}

void CMessageListWindow::NextUnread(bool backwards) {
  for (CMessageListTable* pane : {listPane2, listPane1}) {
    if (pane == nullptr) continue;
    const int32_t n = pane->RowCount();
    for (int32_t step = 1; step <= n; ++step) {
      const int32_t row = backwards ? pane->focusRow - step : pane->focusRow + step;
      if (row < 0 || row >= n) break;
      const MLItem* item = list->source()->ItemAt(pane->GetDSRow(row));
      if (item != nullptr && (item->info.flagsA & kStatusUnread)) {
        pane->SelectRow(row, 1, 1, 1);
        return;
      }
    }
  }
  // No pane moved: open the first unread entry that is no container, else the first unread
  // container.
  const int32_t count = list->source()->slotCount();
  const MLItem* container = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const MLItem* item = list->source()->ItemAt(backwards ? count - 1 - i : i);
    if (item == nullptr || !(item->info.flagsA & kStatusUnread)) continue;
    if (!IsListedContainerType(item->info.kind)) {
      (void)list->hooks()->OpenItem(RowItem(item));
      return;
    }
    if (container == nullptr) container = item;
  }
  if (container != nullptr) (void)list->hooks()->OpenItem(RowItem(container));
}

void CMessageListWindow::RefreshInProgress() {
  constexpr int32_t kScheduleList = 20;
  if (list->subtype != kScheduleList || list->source() == nullptr) return;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  now += static_cast<KLSeconds>(list->hooks()->ServerClockOffset());
  list->source()->SetCurrentTime(now);
  if (!list->source()->MarkInProgress(now)) return;
  for (CMessageListTable* pane : {listPane1, listPane2}) {
    if (pane == nullptr) continue;
    (void)pane->Resort();
    if (pane->CanDraw()) pane->InvalidateAll();
  }
}

void CMessageListWindow::ToggleShowDeleted() {
  if (list->showDeleted) {
    for (int32_t row = 0; row < list->source()->slotCount(); ++row) {
      const MLItem* item = list->source()->ItemAt(row);
      if (item != nullptr && (item->info.flagsA & kStatusDeleted)) {
        const bool keep = list->showDeleted;
        list->showDeleted = 0;
        list->OnRowReply(11, row);  // leaves the panes, slot freed
        list->showDeleted = keep;
      }
    }
  } else {
    (void)list->hooks()->RequestListing(0x04 | 0x10);
  }
  list->showDeleted = !list->showDeleted;
}

int32_t CMessageListWindow::DoCommand(int32_t command) {
  switch (command) {
    case kCmdNoSplit:
    case kCmdSplitHorizontal:
    case kCmdSplitVertical:
      (void)SetLayout(command - kCmdNoSplit, 0, true, false);
      return 1;
    case kCmdNextItem:
    case kCmdPreviousItem:
      StepItem(command == kCmdPreviousItem);
      return 1;
    case kCmdNextUnread:
    case kCmdPreviousUnread:
      NextUnread(command == kCmdPreviousUnread);
      return 1;
    case kCmdShowDeleted:
      ToggleShowDeleted();
      return 1;
    case kCmdRefreshInProgress:
      RefreshInProgress();
      return CWind::DoCommand(command);
    case 181:
    case 183:
      // Back from the calendar to the list, whose pane then takes the view command.
      if (calendarView != nullptr) {
        (void)SetLayout(0, 0, false, false);
        if (listPane1 != nullptr) (void)listPane1->DoCommand(command);
      }
      return CWind::DoCommand(command);
    case 182:
    case 184:
    case 185:
      if (calendarView == nullptr) {
        calendarCommand = command;
        (void)SetLayout(0, 0, false, true);
      }
      return CWind::DoCommand(command);
    default:
      return CWind::DoCommand(command);
  }
}

void CMessageListWindow::UpdateMenus() {
  if (list->hooks()->SessionLoggedIn()) {
    if (list->CountUnreadEntries() > 0) {
      EnableItem(kCmdNextUnread);
      EnableItem(kCmdPreviousUnread);
    }
    EnableItem(kCmdNextItem);
    EnableItem(kCmdPreviousItem);
    if (list->rights & 0x400) EnableItem(145);
  }
  if (calendarView == nullptr) {
    for (int32_t c = kCmdNoSplit; c <= kCmdSplitVertical; ++c) {
      EnableItem(c);
      if (gMenuBar != nullptr && c - kCmdNoSplit == list->splitMode) (void)gMenuBar->CheckItem(c);
    }
  }
  EnableItem(361);
  if (list->objectType != 19) EnableItem(373);
  CWind::UpdateMenus();
}

void CMessageListWindow::Resized(int32_t width, int32_t height) {
  CWind::Resized(width, height);
  // The summary pane follows the bottom edge by its sizing; the panes take what is above it.
  if (listPane1 != nullptr && listPane2 == nullptr) listPane1->SetFrameRect(ListArea());
  if (calendarView != nullptr) calendarView->SetFrameRect(ListArea());
}

void BuildListWindowPanes(CMessageList* list, int32_t splitMode, int32_t splitPercent, void* context) {
  auto* window = static_cast<CMessageListWindow*>(context);
  if (window == nullptr || window->list != list) return;
  (void)window->CreateSummaryPane();  // without it the panes take the whole window
  RECT area{};
  if (window->hwnd != nullptr) GetClientRect(window->hwnd, &area);
  const int32_t extent = splitMode == 2 ? area.right : area.bottom;
  const int32_t position = splitMode != 0 ? extent * splitPercent / 100 : 0;
  (void)window->SetLayout(splitMode, position, false, list->subtype >= 21 && list->subtype <= 23);
}
