/*
 * Runs the window of one message list: a summary strip along the bottom and, above it, one list
 * pane, two split panes, a list with a preview, or a calendar view. BuildListWindowPanes makes the
 * strip and then calls SetLayout, which also serves later layout changes, so the strip must exist
 * before the remaining area is measured. Split mode, view word, preview pane and save flag live on
 * the list object and are shared with the panes. Panes register there as row listeners and must be
 * taken off before they are disposed of. Menu commands arrive in DoCommand, and the destructor
 * writes back view state that has changed.
 */
#include "client/listwin/messagelistwin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/lists/mlitem.h"
#include "protocol/qvp_accessrights.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/kldate.h"
#include "runtime/klmenu.h"
#include "runtime/klconsole.h"

namespace {

constexpr int32_t kPaneView1 = 1, kPaneView2 = 2;
constexpr uint8_t kStatusUnread = 0x80;
constexpr uint8_t kStatusDeleted = 0x10;

// The sort column and grouping of a sort code.
int32_t SortColumnOfCode(int32_t code) {
  // Codes 1 and 2 fall to the default as well, so they, 0 and 7 all mean the date column.
  // PaneSortCode is the reverse mapping, and the two must be changed together.
  switch (code) {
    case 3: return kColName;
    case 4: return kColSubject;
    case 5: return kColSize;
    case 6: return kColFlag;
    default: return kColLastModified;
  }
}

CalendarViewMaker gCalendarViewMaker = nullptr;

// Subtype 20 may be switched to a calendar view by command, but BuildListWindowPanes starts in
// that view for 21 to 23 only.
bool IsCalendarList(int32_t subtype) { return subtype >= 20 && subtype <= 23; }

// Without a menu bar this does nothing, so UpdateMenus can call it unchecked.
void EnableItem(int32_t command) {
  if (gMenuBar != nullptr) (void)gMenuBar->EnableItem(command);
}

}  // namespace

// Set this before windows open: while it is null, SetLayout drops every calendar request and shows
// list panes instead.
void SetCalendarViewMaker(CalendarViewMaker maker) { gCalendarViewMaker = maker; }

CMessageListWindow::CMessageListWindow(CMessageList* messageList) : list(messageList) { settingsSink.list = list; }

CMessageListWindow::~CMessageListWindow() {
  // The flag must be raised before SaveSettings, because a forced save writes the window state
  // only when a save is pending. A sort or split changed on screen is noticed here by comparing
  // view words, while the panes still exist.
  if (listPane1 != nullptr && ViewWordNow() != list->viewWord) list->savePending = 1;
  SaveSettings(true);
  // The list outlives the window; the summary pane goes with the view tree.
  list->RemoveListener(&summaryRows);
  summaryRows.pane = nullptr;
  // The preview pane goes with the view tree; the list must not point at it.
  list->previewPane = nullptr;
}

int32_t CMessageListWindow::Open(const RECT& frame) {
  // The view number names the window's placement. A form window's number is its template
  // + 1000: 1300, which folder windows once used, is Format Text's, which then opened where
  // the last folder window stood.
  constexpr int32_t kViewMessageList = 12300;
  return Create(kFrameDocument | kFrameCaption | kFrameResizable | kFrameBorder | kFrameSysMenu, &frame,
                nullptr, kViewMessageList, 0);
}

// Gives the client area less the height of the summary strip. A client bottom of 600 with a strip
// 20 high leaves 580. The bottom is kept from rising above the top in a very low window, and the
// rectangle stays empty while there is no window handle.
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

// Calling this again is harmless: an existing strip, or a window not yet created, returns without
// error. The member is set only once Init has succeeded, so after a failure ListArea still hands
// out the whole client area.
KLErr CMessageListWindow::CreateSummaryPane() {
  if (summaryPane != nullptr || hwnd == nullptr) return kNoErr;
  RECT area{};
  GetClientRect(hwnd, &area);
  HDC screen = GetDC(nullptr);
  const int32_t dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 72;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  // The height is given in points and scaled by the screen's resolution: 12 points at 96 dpi come
  // to 16 pixels. It never drops below the icon size plus 2, so the icons fit at low resolutions
  // too.
  const int32_t height = std::max(kSummaryPanePoints * (dpi > 0 ? dpi : 72) / 72, kFLSummaryIconSize + 2);
  auto* pane = new CFLSummary;
  if (pane == nullptr) return KLErr(kClassLibErrMemory);
  const RECT strip{area.left, std::max(area.top, area.bottom - height), area.right, area.bottom};
  if (pane->Init(this, kSummaryPaneId, strip) != 0) {
    CPropertyRoot::Dispose(pane);
    return KLErr(kClassLibErrMemory);
  }
  // For subtypes 21 to 23 the strip gets the subtype as its object type, while kind keeps the
  // list's real type.
  const bool calendar = list->subtype >= 21 && list->subtype <= 23;
  pane->objectType = calendar ? list->subtype : list->objectType;
  pane->kind = list->objectType;
  pane->optionFlags = list->attributeByte;
  pane->SetStatusText(list->statusText);  // lays the text area out before the option icons
  pane->list = list->source();
  summaryPane = pane;
  summaryRows.pane = pane;
  // The destructor undoes this registration, because summaryRows is a member of the window and the
  // list lives on after it.
  list->AddListener(&summaryRows);
  pane->EnableAutoUpdate();
  ShowWindow(pane->hwnd, SW_SHOW);
  return kNoErr;
}

// The listener comes off before disposal, so the list cannot send row changes to a pane that is
// gone. Clearing the caller's pointer is what makes SetLayout build a fresh pane the next time.
void CMessageListWindow::RemovePane(CMessageListTable** pane) {
  if (*pane == nullptr) return;
  list->RemoveListener(*pane);
  CPropertyRoot::Dispose(*pane);
  *pane = nullptr;
}

void CMessageListWindow::RemoveCalendarView() {
  if (calendarView == nullptr) return;
  // The calendar view's listener is an object separate from the pane, so it is taken off the list
  // on its own. Both pointers are cleared together, since SetLayout reads a null calendarView as
  // "no calendar showing".
  if (calendarRows != nullptr) list->RemoveListener(calendarRows);
  CPropertyRoot::Dispose(calendarView);
  calendarView = nullptr;
  calendarRows = nullptr;
}

void CMessageListWindow::SetPaneSortOrder(CMessageListTable* pane, int32_t sortCode, int32_t descending,
                                          int32_t defaultCode) {
  // A folder that keeps no order of its own lists by date, newest first when the user's
  // preference says so.
  if (sortCode == 0) {
    // With code 0 the direction passed in is dropped too, and the user's preference decides. Both
    // defaults in use, 1 and 2, lead to the date column.
    sortCode = defaultCode;
    descending = pane->owner != nullptr && pane->owner->hooks() != nullptr && pane->owner->hooks()->NewestFirst() ? 1 : 0;
  }
  pane->SetSort(SortColumnOfCode(sortCode), descending);
}

// Thread order is stored as subject, so it reads back as a subject sort. The result is never 0, so
// once a word made from it is stored, the pane no longer falls back to the user's newest-first
// preference.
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

// Builds one pane completely before publishing it. Until the end it is neither a listener nor held
// in listPane1 or listPane2, so the failure path can simply dispose of it and a later SetLayout
// can try again.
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
  // Slots can be empty, so the filled slot numbers are collected rather than a count: with slots 0
  // and 2 filled out of three, the pane receives {0, 2}.
  for (int32_t r = 0; r < list->source()->slotCount(); ++r) {
    if (list->source()->ItemAt(r) != nullptr) rows.push_back(r);
  }
  pane->AddItems(rows.data(), static_cast<int32_t>(rows.size()));
  // While the list is still loading, the pane is not told that loading has ended.
  if (!list->loading) pane->ListLoaded();
  list->AddListener(pane);
  ShowWindow(pane->hwnd, SW_SHOW);
  (paneNo == 1 ? listPane1 : listPane2) = pane;
  return kNoErr;
}

// Switches the area above the strip to the wanted layout. Mode 0 is one pane, 1 puts two panes one
// above the other, 2 puts them side by side; splitPos is in pixels and 0 means the middle. With
// calendar set, the calendar view replaces the panes and the split arguments no longer shape the
// screen. Existing panes are moved rather than rebuilt, which keeps their rows and selection.
KLErr CMessageListWindow::SetLayout(int32_t splitMode, int32_t splitPos, bool store, bool calendar) {
  if (gCalendarViewMaker == nullptr) calendar = false;  // no calendar views in this program
  if (calendar) {
    if (!IsCalendarList(list->subtype) || calendarView != nullptr) return kNoErr;
  } else {
    // Asking again for the current mode without a position is no change and ends here, unless
    // nothing is showing yet or a calendar has to be taken down.
    const bool changeSplit = splitMode != list->splitMode || splitPos > 0 || (listPane1 == nullptr && calendarView == nullptr);
    if (!changeSplit && calendarView == nullptr) return kNoErr;
  }
  // Storing needs right 0x40. The value packs the position into the upper 16 bits and the mode
  // into the lower: position 300 with mode 2 is 0x012C0002.
  if (store && (list->rights & 0x40)) {
    std::vector<uint8_t> value;
    (void)KLByteWriter(&value).U32((static_cast<uint32_t>(splitPos) << 16) | static_cast<uint32_t>(splitMode & 0xFFFF));
    (void)list->hooks()->SendObjectField(kFieldListState, value.data(), static_cast<int32_t>(value.size()), 14);
  }
  const RECT area = ListArea();
  const uint16_t view = list->viewWord;
  // The view word's top four bits belong to the first pane and the next four to the second, each a
  // three-bit sort code under a descending bit. In 0xB51F, the B gives the upper pane code 3
  // (name) descending, and the 5 gives the lower pane code 5 (size) ascending. ViewWordNow writes
  // the same form.
  const int32_t lowerCode = (view >> 8) & 0x7, lowerDescending = (view >> 11) & 1;
  const int32_t upperCode = (view >> 12) & 0x7, upperDescending = (view >> 15) & 1;
  const int16_t flags = kFLContainers | kFLOtherItems;
  // The preview shares listPane1's area and the one splitter member, so it must be gone before a
  // split or a calendar claims them.
  if ((calendar || splitMode != 0) && list->previewPane != nullptr) (void)ShowPreviewPane(false);
  if (calendar) {
    // The calendar view takes the list area in place of the panes.
    CListRowsListener* rows = nullptr;
    // The view is made before the list panes are removed, so if it fails they are still there.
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
    // The view takes the window's keys and commands (its new items, its periods).
    (void)pane->CanBeTarget();
    list->splitMode = 0;
    return kNoErr;
  }
  RemoveCalendarView();
  if (splitMode == 0) {
    if (listPane1 == nullptr) {
      // Object type 10 starts sorted by name, ascending, whatever the view word says.
      if (list->objectType == 10) {
        KL_TRY(CreateListPane(1, flags, area, 3, 0));
      } else {
        KL_TRY(CreateListPane(1, flags, area, upperCode, upperDescending));
      }
    } else if (list->previewPane == nullptr) {
      // With a preview open the frame must be left alone, because LayoutPreview(-1) below reads
      // the split position from this pane's bottom edge.
      listPane1->SetFrameRect(area);
    }
    RemovePane(&listPane2);
    if (list->previewPane != nullptr) {
      LayoutPreview(-1);  // the splitter stays between the list and the preview
    } else if (splitter != nullptr) {
      CPropertyRoot::Dispose(splitter);
      splitter = nullptr;
    }
  } else {
    const bool vertical = splitMode == 2;
    const int32_t extent = vertical ? area.right : area.bottom;
    // The bar's width is taken off before halving, so both panes come out equal: a height of 604
    // and a bar of 4 give a split at 300, with the second pane running from 304 to 604.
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
    // The splitter is rebuilt each time, since its direction and the two panes it moves are fixed
    // by Init. Both panes must therefore exist by now.
    if (splitter != nullptr) CPropertyRoot::Dispose(splitter);
    splitter = new CSplitBar;
    if (splitter != nullptr && splitter->Init(this, kSplitterId, bar, listPane1, listPane2, vertical ? 1 : 0) == 0) {
      ShowWindow(splitter->hwnd, SW_SHOW);
    }
  }
  // Reached only after the needed panes were made; an earlier failure returns with the old mode
  // still recorded.
  list->splitMode = static_cast<int16_t>(splitMode);
  if (listPane1 != nullptr) listPane1->InvalidateAll();
  if (listPane2 != nullptr) listPane2->InvalidateAll();
  return kNoErr;
}

// Lets a pane send its settings through the list's hooks without knowing the window. The window's
// constructor fills in the list pointer; without it the call fails with an error.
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

// A call without force marks the save as pending, and with right 0x40 it stops there, so repeated
// changes cost no requests. Without that right the pane settings are written straight away. A
// forced call, as from the destructor, sends the pending window state and then the pane settings.
void CMessageListWindow::SaveSettings(bool force) {
  const bool onServer = (list->rights & 0x40) != 0;
  // A list opened with flag 0x2 and without right 0x40 saves nothing at all, not even pane
  // settings.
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
  // An unchanged split is not sent again. listState is updated only when the send succeeds, so
  // after a failure the next call still sees a difference and retries.
  if (state == list->listState) return;
  std::vector<uint8_t> value;
  (void)KLByteWriter(&value).U32(state);
  if (list->hooks()->SendObjectField(kFieldListState, value.data(), 4, 14) == kNoErr) list->listState = state;
}

// Computes the view word from what is on screen without storing it, so the destructor can compare
// it with the saved one. Without a list pane, as under a calendar, it returns the saved word and
// so reports no change.
uint16_t CMessageListWindow::ViewWordNow() {
  auto paneBits = [](CMessageListTable* pane) -> uint16_t {
    // Icon modes take the place of a sort code. When SetLayout reads them back, 7 and 1 both sort
    // by date. Otherwise the direction adds 8, so subject descending is 4 + 8 = 12.
    if (pane->displayMode == kDisplaySmallIcons) return 7;
    if (pane->displayMode == kDisplayLargeIcons) return 1;
    return static_cast<uint16_t>(PaneSortCode(pane) | (pane->SortDescending() ? 8 : 0));
  };
  uint16_t word = list->viewWord;
  if (listPane1 == nullptr) return word;
  // With one pane the low byte, which holds the split share, is carried over from the saved word.
  word = static_cast<uint16_t>(word & 0x00FF);
  if (listPane2 != nullptr) {
    RECT a{}, b{};
    listPane1->GetFrameRect(&a);
    listPane2->GetFrameRect(&b);
    const bool vertical = list->splitMode == 2;
    const int32_t upper = vertical ? a.right - a.left : a.bottom - a.top;
    const int32_t both = upper + (vertical ? b.right - b.left : b.bottom - b.top);
    // The share is stored as a percentage plus one, leaving 0 for panes without any extent. An
    // upper pane of 300 over a lower one of 100 gives 75 + 1 = 76. The maximum of 101 fits the low
    // byte.
    word = static_cast<uint16_t>(both > 0 ? upper * 100 / both + 1 : 0);
  }
  word = static_cast<uint16_t>(word | (paneBits(listPane1) << 12));
  // A single pane fills both halves, so a second pane opened from the stored word starts in the
  // same order.
  word = static_cast<uint16_t>(word | (paneBits(listPane2 != nullptr ? listPane2 : listPane1) << 8));
  return word;
}

void CMessageListWindow::SaveWindowState() {
  if (!(list->rights & 0x40)) return;
  std::vector<uint8_t> record(QVPUpdateRequest::kSize, 0);
  // Keeps the low 16 bits as a signed value, so a window edge slightly off screen, such as -8,
  // survives.
  auto put16 = [&record](int32_t at, int32_t v) {
    const int16_t x = static_cast<int16_t>(v);
    std::memcpy(record.data() + at, &x, 2);
  };
  put16(QVPUpdateRequest::kObject, list->ownItem().containerRef);
  put16(QVPUpdateRequest::kFieldId, kWindowStateKind);
  RECT frame{};
  if (hwnd != nullptr) GetWindowRect(hwnd, &frame);
  // The frame goes out as top, left, bottom, right, which is not the member order of a Windows
  // RECT.
  put16(QVPUpdateRequest::kWords, frame.top);
  put16(QVPUpdateRequest::kWords + 2, frame.left);
  put16(QVPUpdateRequest::kWords + 4, frame.bottom);
  put16(QVPUpdateRequest::kWords + 6, frame.right);
  const uint16_t word = ViewWordNow();
  put16(QVPUpdateRequest::kWords + 8, word);
  // Taking over the new word here keeps the destructor's comparison from reporting the same change
  // again.
  list->viewWord = word;
  (void)list->hooks()->SendUpdateRecord(record.data(), record.size());
  SaveLayout();
}

// Places list, bar and preview from top to bottom. A negative split keeps the list's present
// height, which Resized and SetLayout rely on so that the preview absorbs a change in size.
void CMessageListWindow::LayoutPreview(int32_t split) {
  CListPreviewPane* preview = list->previewPane;
  if (preview == nullptr || listPane1 == nullptr) return;
  const RECT area = ListArea();
  if (split < 0) {
    RECT upper{};
    listPane1->GetFrameRect(&upper);
    split = upper.bottom - area.top;
  }
  const int32_t height = area.bottom - area.top;
  // Leaves room for the bar: with a height of 400 and a bar of 4, a split of 500 becomes 396. The
  // inner max keeps the upper limit from falling below 0, which std::clamp does not allow.
  split = std::clamp<int32_t>(split, 0, std::max<int32_t>(0, height - kSplitBarWidth));
  const RECT top{area.left, area.top, area.right, area.top + split};
  const RECT bar{area.left, top.bottom, area.right, top.bottom + kSplitBarWidth};
  const RECT bottom{area.left, bar.bottom, area.right, area.bottom};
  listPane1->SetFrameRect(top);
  preview->SetFrameRect(bottom);
  // If the splitter cannot be made, the list and preview keep their places and simply have no bar
  // to drag.
  if (splitter == nullptr) {
    splitter = new CSplitBar;
    if (splitter != nullptr && splitter->Init(this, kSplitterId, bar, listPane1, preview, 0) == 0) {
      ShowWindow(splitter->hwnd, SW_SHOW);
    } else if (splitter != nullptr) {
      CPropertyRoot::Dispose(splitter);
      splitter = nullptr;
    }
  } else {
    splitter->SetFrameRect(bar);
    // The pair is set again because the list pane may have been rebuilt since the splitter was
    // made.
    splitter->firstPane = listPane1;
    splitter->secondPane = preview;
  }
}

KLErr CMessageListWindow::ShowPreviewPane(bool on) {
  if (!on) {
    CListPreviewPane* preview = list->previewPane;
    if (preview == nullptr) return kNoErr;
    // The list's pointer is cleared before the pane is disposed of, so nothing can reach a
    // half-destroyed preview through it.
    list->previewPane = nullptr;
    if (splitter != nullptr) {
      CPropertyRoot::Dispose(splitter);
      splitter = nullptr;
    }
    CPropertyRoot::Dispose(preview);  // lets go of the item it showed
    if (listPane1 != nullptr) {
      listPane1->SetFrameRect(ListArea());
      listPane1->InvalidateAll();
    }
    return kNoErr;
  }
  if (list->previewPane != nullptr) return kNoErr;
  // A preview goes only with a single list pane, so a split or calendar is taken down first. The
  // change is not stored as the folder's layout, as store is false.
  if (calendarView != nullptr || list->splitMode != 0 || listPane1 == nullptr) KL_TRY(SetLayout(0, 0, false, false));
  if (listPane1 == nullptr) return KLErr(kClassLibErrMemory);
  const RECT area = ListArea();
  const int32_t split = (area.bottom - area.top - kSplitBarWidth) / 2;
  auto* preview = new CListPreviewPane;
  if (preview == nullptr) return KLErr(kClassLibErrMemory);
  const RECT below{area.left, area.top + split + kSplitBarWidth, area.right, area.bottom};
  if (preview->Init(this, kPreviewPaneId, below) != 0) {
    CPropertyRoot::Dispose(preview);
    return KLErr(kClassLibErrMemory);
  }
  ShowWindow(preview->hwnd, SW_SHOW);
  // Must be set before LayoutPreview, which finds the preview through the list and returns at once
  // when there is none.
  list->previewPane = preview;
  LayoutPreview(split);
  // The focus row shows at the next idle pass.
  listPane1->previewedRow = -1;
  listPane1->previewDue = list->hooks()->Ticks();
  listPane1->InvalidateAll();
  return kNoErr;
}

// Works out the window size that fits the content, from the panes' preferred sizes plus the strip,
// the bar and a margin of 2. On a false return the rectangle is all zeros.
bool CMessageListWindow::GetStdRect(RECT* rect) {
  *rect = RECT{};
  if (listPane1 == nullptr && listPane2 == nullptr) return false;
  // A missing pane yields an empty rectangle, so the sums and maxima below need no null checks.
  auto preferred = [](CMessageListTable* pane) {
    RECT r{};
    if (pane != nullptr) pane->GetStdRect(&r);
    return r;
  };
  auto frameOf = [](CPane* pane) {
    RECT r{};
    if (pane != nullptr) pane->GetFrameRect(&r);
    return r;
  };
  const RECT upper = preferred(listPane1), lower = preferred(listPane2);
  const RECT header = frameOf(summaryPane), bar = frameOf(splitter);
  const int32_t headerHeight = header.bottom - header.top;
  const int32_t barWidth = bar.right - bar.left, barHeight = bar.bottom - bar.top;
  RECT r{upper.left, upper.top, 0, 0};
  switch (list->splitMode) {
    case 0:
      r.right = upper.right + 2;
      r.bottom = std::max(upper.bottom, lower.bottom) + headerHeight + 2;
      break;
    case 1:
      r.right = std::max(upper.right, lower.right) + 2;
      // Stacked panes add their heights and share the larger width. An upper bottom of 200, a
      // lower height of 100, a bar of 4 and a strip of 20 give 200 + 100 + 4 + 20 + 2 = 326. Mode
      // 2 does the same with widths.
      r.bottom = upper.bottom + (lower.bottom - lower.top) + barHeight + headerHeight + 2;
      break;
    case 2:
      r.right = upper.right + (lower.right - lower.left) + barWidth + 2;
      r.bottom = std::max(upper.bottom, lower.bottom) + headerHeight + 2;
      break;
    default:
      KLConsolePrintf("CMessageList::GetStdRect missing case validation switch\n");
      return false;
  }
  if (list->previewPane != nullptr) {
    const RECT preview = frameOf(list->previewPane);
    r.bottom += (preview.bottom - preview.top) + barHeight;
  }
  *rect = r;
  return true;
}

KLErr CMessageListWindow::NewItem(int32_t kind, int32_t subtype, const unsigned char* name, int32_t formId,
                                  bool placed) {
  // Without a list pane to place the item in, no position is passed.
  if (!placed || listPane1 == nullptr || listPane1->hwnd == nullptr) {
    return list->hooks()->CreateItem(kind, subtype, name, formId, nullptr);
  }
  POINT at{};
  RECT visible{};
  GetClientRect(listPane1->hwnd, &visible);
  // A cursor outside the visible part of the pane, as after choosing from a menu, puts the item in
  // the middle of what is visible.
  if (!GetCursorPos(&at) || !ScreenToClient(listPane1->hwnd, &at) || !PtInRect(&visible, at)) {
    at = POINT{(visible.left + visible.right) / 2, (visible.top + visible.bottom) / 2};
  }
  // To the pane's content (it may be scrolled), the item's corner 16 points up and left.
  const POINT origin = listPane1->GetScrollOrigin();
  // With the cursor at (100, 50) and the pane scrolled down by 200, the corner lands at (84, 234).
  at.x += origin.x - 16;
  at.y += origin.y - 16;
  return list->hooks()->CreateItem(kind, subtype, name, formId, &at);
}

// Finds the slot holding the document's index, turns it into a pane row and steps on from there.
// The second pane is used when there is one. It returns false if the item has left the list or the
// pane does not show it.
bool CMessageListWindow::StepFromDocument(int32_t index, bool unreadOnly, bool forward) {
  CMessageListTable* pane = listPane2 != nullptr ? listPane2 : listPane1;
  if (pane == nullptr || list->source() == nullptr) return false;
  int32_t dsRow = -1;
  for (int32_t r = 0; r < list->source()->slotCount() && dsRow < 0; ++r) {
    const MLItem* item = list->source()->ItemAt(r);
    if (item != nullptr && item->index == index) dsRow = r;
  }
  const int32_t row = dsRow >= 0 ? pane->FindRow(dsRow) : -1;
  if (row < 0) return false;
  // The focus moves to the open document first, since the user may have selected another row
  // meanwhile.
  pane->focusRow = row;
  return pane->StepToItem(unreadOnly, forward, true);
}

// DoCommand handles each command named here, so the two ranges must keep matching the ones there.
bool CMessageListWindow::TakesCommandFirst(int32_t command) {
  switch (command) {
    case kCmdNewDocument:
    case kCmdNewFolder:
    case kCmdNewConference:
    case kCmdChatFile:
    case kCmdPreviewPane:
      return true;
    default:
      return (command >= kCmdNewGroupCalendar && command <= kCmdNewGroupCalendar + 2) ||
             (command >= kCmdGatewaySettings && command <= kCmdGatewaySettings + 4);
  }
}

void CMessageListWindow::StepItem(bool backwards) {
  CMessageListTable* pane = listPane2 != nullptr ? listPane2 : listPane1;
  if (pane == nullptr || pane->RowCount() == 0) return;
  int32_t row = pane->focusRow;
  // Movement stops at the ends, where the same row is selected again. A focus of -1 leads to row 0
  // in either direction.
  row = backwards ? std::max(0, row - 1) : std::min(pane->RowCount() - 1, row + 1);
  pane->SelectRow(row, 1, 1, 1);
  pane->SchedulePreview(list->hooks()->Ticks());
  pane->InvalidateAll();
}

// Searches the second pane and then the first, in displayed order starting beside the focus row.
// The search does not wrap around; if neither pane has an unread row on that side, an entry is
// opened from the list itself.
void CMessageListWindow::NextUnread(bool backwards) {
  for (CMessageListTable* pane : {listPane2, listPane1}) {
    if (pane == nullptr) continue;
    const int32_t n = pane->RowCount();
    for (int32_t step = 1; step <= n; ++step) {
      const int32_t row = backwards ? pane->focusRow - step : pane->focusRow + step;
      if (row < 0 || row >= n) break;
      // Pane rows follow the sort order, so the row is first turned into the list's slot number.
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
    // Going backwards, the scan starts at the last slot, so "first" then means the one nearest the
    // end: with 5 slots it tries slot 4 first.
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
  // Entries are compared with the server's time, so the local clock is corrected by the known
  // offset.
  now += static_cast<KLSeconds>(list->hooks()->ServerClockOffset());
  list->source()->SetCurrentTime(now);
  // When no mark changed, the panes are spared a sort and a redraw.
  if (!list->source()->MarkInProgress(now)) return;
  for (CMessageListTable* pane : {listPane1, listPane2}) {
    if (pane == nullptr) continue;
    (void)pane->Resort();
    if (pane->CanDraw()) pane->InvalidateAll();
  }
}

// Turning deleted entries off removes them locally without a request; turning them on asks the
// server for a listing, as their slots may have been freed.
void CMessageListWindow::ToggleShowDeleted() {
  if (list->showDeleted) {
    for (int32_t row = 0; row < list->source()->slotCount(); ++row) {
      const MLItem* item = list->source()->ItemAt(row);
      if (item != nullptr && (item->info.flagsA & kStatusDeleted)) {
        const bool keep = list->showDeleted;
        // The flag is off just for this call and then restored. The loop needs that: the toggle at
        // the end flips the flag, so leaving it at 0 here would turn the display back on.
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

// Commands handled completely here return 1. Others go to CWind, some of them after the window has
// done its own part.
int32_t CMessageListWindow::DoCommand(int32_t command) {
  switch (command) {
    // The three split commands are consecutive, so the distance from kCmdNoSplit is the split mode
    // itself; UpdateMenus uses the same arithmetic for its check mark.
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
    case kCmdPreviewPane:
      (void)ShowPreviewPane(list->previewPane == nullptr);
      return 1;
    case kCmdNewDocument:
      (void)NewItem(22, 0, nullptr, 0, true);
      return 1;
    case kCmdNewFolder:
      (void)NewItem(2, 0, nullptr, 0, true);
      return 1;
    case kCmdNewConference:
      (void)NewItem(1, 0, nullptr, 0, true);
      return 1;
    case kCmdChatFile:
      (void)NewItem(14, 0, nullptr, 0, true);
      return 1;
    case kCmdNewGroupCalendar:
    case kCmdNewGroupCalendar + 1:
    case kCmdNewGroupCalendar + 2: {
      // The offset picks name, form and subtype together: 1 gives "New Resource Calendar", form
      // 24013 and subtype 22.
      const int32_t k = command - kCmdNewGroupCalendar;
      static const char* const kNames[] = {"New Group Calendar", "New Resource Calendar", "New Location Calendar"};
      static const int32_t kForms[] = {24011, 24013, 24014};
      unsigned char name[64] = {};
      // The name is passed with a leading length byte, 18 for "New Group Calendar". A new name
      // must stay within 63 characters to fit the buffer.
      name[0] = static_cast<unsigned char>(std::strlen(kNames[k]));
      std::memcpy(name + 1, kNames[k], name[0]);
      (void)NewItem(1, 21 + k, name, kForms[k], true);
      return 1;
    }
    case kCmdFind:
      (void)list->hooks()->OpenFindWindow();
      return 1;
    case kCmdHomeLocation:
      if (list->objectType != kObjTypeSearchResults) (void)list->hooks()->MakeHomeLocation();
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
        // Must be stored before SetLayout, which passes it to the calendar maker. A list of
        // another subtype is left as it is.
        calendarCommand = command;
        (void)SetLayout(0, 0, false, true);
      }
      return CWind::DoCommand(command);
    default:
      if (command >= kCmdGatewaySettings && command <= kCmdGatewaySettings + 4) {
        // Gateway settings, user group, conference group, mail list, calendar group.
        static const int32_t kForms[] = {23001, 23003, 23015, 23005, 23030};
        static const int32_t kCodes[] = {126, 124, 88, 118, 65};
        // Both tables share this offset, so they must keep the same order: offset 2, the
        // conference group, uses template 23015 and form 88.
        const int32_t k = command - kCmdGatewaySettings;
        (void)list->hooks()->NewFormDocument(kForms[k], kCodes[k], 17);  // template, form, kind
        return 1;
      }
      return CWind::DoCommand(command);
  }
}

// Enables what the session, the list's rights and the server version permit. Without a login, the
// split, preview and home location items can still be enabled.
void CMessageListWindow::UpdateMenus() {
  if (list->hooks()->SessionLoggedIn()) {
    if (list->CountUnreadEntries() > 0) {
      EnableItem(kCmdNextUnread);
      EnableItem(kCmdPreviousUnread);
    }
    EnableItem(kCmdNextItem);
    EnableItem(kCmdPreviousItem);
    if (list->rights & 0x400) EnableItem(kCmdFind);
    CServerObjHooks* hooks = list->hooks();
    if (hooks->ItemCreationAllowed()) {
      for (int32_t c : {int32_t{168}, int32_t{2}, int32_t{kCmdNewFolder}}) EnableItem(c);
      // The server makes a new document (object type 22) here and then opens it only where
      // the folder's rights hold 0x200000 (an administrator's, not a registered user's
      // desktop): elsewhere the document would be made and its opening refused (1030).
      if (list->rights & kRightCalendar) EnableItem(kCmdNewDocument);
    }
    if (list->rights & 0x2000) {
      EnableItem(kCmdNewConference);
      // The group calendar commands need a server version of 5556 or higher.
      if (hooks->ServerVersion() > 5555) {
        for (int32_t c = kCmdNewGroupCalendar; c <= kCmdNewGroupCalendar + 2; ++c) EnableItem(c);
      }
    }
    if (list->rights & 0x8) {
      if (hooks->ServerVersion() < 5330) {
        EnableItem(kCmdChatFile);
      } else {
        if (list->objectType == 2) {
          if (list->subtype == 6) EnableItem(kCmdGatewaySettings);
          // The offsets follow the table in DoCommand: subtype 9 offers user group, conference
          // group and calendar group, and subtype 10 the mail list.
          if (list->subtype == 9) {
            EnableItem(kCmdGatewaySettings + 1);
            EnableItem(kCmdGatewaySettings + 2);
            EnableItem(kCmdGatewaySettings + 4);
          }
          if (list->subtype == 10) EnableItem(kCmdGatewaySettings + 3);
        }
        EnableItem(kCmdChatFile);
      }
    }
  }
  // The split commands stay out of reach while a calendar covers the panes.
  if (calendarView == nullptr) {
    for (int32_t c = kCmdNoSplit; c <= kCmdSplitVertical; ++c) {
      EnableItem(c);
      if (gMenuBar != nullptr && c - kCmdNoSplit == list->splitMode) (void)gMenuBar->CheckItem(c);
    }
  }
  EnableItem(kCmdPreviewPane);
  if (gMenuBar != nullptr && list->previewPane != nullptr) (void)gMenuBar->CheckItem(kCmdPreviewPane);
  if (list->objectType != kObjTypeSearchResults) EnableItem(kCmdHomeLocation);
  CWind::UpdateMenus();
}

void CMessageListWindow::Resized(int32_t width, int32_t height) {
  // The base class goes first, so that the summary strip has its new place before the panes are
  // fitted above it.
  CWind::Resized(width, height);
  // The summary pane follows the bottom edge by its sizing; the panes take what is above it.
  if (list->previewPane != nullptr) {
    LayoutPreview(-1);
  } else if (listPane1 != nullptr && listPane2 == nullptr) {
    listPane1->SetFrameRect(ListArea());
  }
  if (calendarView != nullptr) calendarView->SetFrameRect(ListArea());
}

// Entry point for filling a new window; context is the window, and a call for a different list is
// ignored. Nothing is stored, since this layout comes from the caller rather than from a user's
// change.
void BuildListWindowPanes(CMessageList* list, int32_t splitMode, int32_t splitPercent, void* context) {
  auto* window = static_cast<CMessageListWindow*>(context);
  if (window == nullptr || window->list != list) return;
  (void)window->CreateSummaryPane();  // without it the panes take the whole window
  RECT area{};
  if (window->hwnd != nullptr) GetClientRect(window->hwnd, &area);
  const int32_t extent = splitMode == 2 ? area.right : area.bottom;
  // Turns the share into pixels: 40 percent of 600 is 240. A share of 0 leaves position 0, which
  // SetLayout takes as the middle.
  const int32_t position = splitMode != 0 ? extent * splitPercent / 100 : 0;
  (void)window->SetLayout(splitMode, position, false, list->subtype >= 21 && list->subtype <= 23);
}

// Accepts field 0 only, and returns 0 when the text was not taken or there is no strip. A null
// text clears the display.
int32_t CMessageListWindow::SetStatusText(int32_t field, const char* text) {
  if (field != 0 || summaryPane == nullptr) return 0;
  unsigned char shown[256] = {};
  // The length must fit the leading byte, so longer text is cut at 255 characters, exactly filling
  // the 256-byte buffer.
  const size_t n = std::min<size_t>(text != nullptr ? std::strlen(text) : 0, 255);
  shown[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(shown + 1, text, n);
  summaryPane->SetStatusText(shown);
  return 1;
}
