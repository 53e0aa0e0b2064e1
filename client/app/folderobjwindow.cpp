#include "client/app/folderobjwindow.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/calendar/calendarview.h"
#include "client/app/folderwindow.h"
#include "client/app/itemcommands.h"
#include "client/app/objfactory.h"
#include "client/app/openrequest.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/messagelistwin.h"
#include "platform/win32/user.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klalert.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

// Where a folder window opens (its placement is kept by its view number afterwards).
constexpr RECT kFolderWindowFrame{60, 60, 560, 400};
// The summary pane's status text: string list 141 item 6, "^0 : ^1".
constexpr int32_t kStrListSession = 141;
constexpr int32_t kStrSessionStatus = 6;
// The login kind whose desktop shows no status text.
constexpr int32_t kLoginKindNoStatus = 3;

// "site : user" for the summary pane: the server's site name from the login and the user's
// name from the server preferences, else the user id.
void SessionStatusText(CAppSession* session, unsigned char* out) {
  out[0] = 0;
  if (!KLGetIndString(out, kStrListSession, kStrSessionStatus)) KLPStrSet(out, "^0 : ^1");
  const std::string site = session->SiteName();
  unsigned char p0[256];
  KLPStrSet(p0, site.c_str());
  const unsigned char* p1 = session->userName[0] != 0 ? session->userName : session->UserId();
  KLExpandParamText(out, 255, p0, p1, nullptr, nullptr);
}

// A field as the list reads it, in the wire's order: the session hands it over with its kind
// word and numbers in the host's (`length` counts the bytes after the kind).
std::vector<uint8_t> WireOrderField(const uint8_t* data, int32_t length) {
  std::vector<uint8_t> out(data, data + std::max(length, 0) + 2);
  const uint16_t kind = QVPGetHost16(data, 0);
  KLByteWriter w(out.data(), out.size(), KLByteOrder::kBig);
  (void)w.U16(kind);
  if ((kind == kKindShort6 || kind == kKindShort) && length >= 2) {
    (void)w.U16(QVPGetHost16(data, 2));
  } else if ((kind == kKindLong || kind == kKindLong113 || kind == kKindLong114) && length >= 4) {
    (void)w.U32(QVPGetHost32(data, 2));
  }
  return out;
}

}  // namespace

CServerObjWindow* MakeFolderObjWindow(CAppSession* session, const uint8_t*) {
  return new (std::nothrow) CFolderObjWindow(session);
}

CFolderObjWindow::CFolderObjWindow(CAppSession* session) : CServerObjWindow(session) {
  list_.reset(new (std::nothrow) CMessageList(this));
}

int32_t CFolderObjWindow::DoCommand(int32_t command) {
  // 141 next item, 641 previous item, 169 next unread, 669 previous unread.
  const bool forward = command == 141 || command == 169;
  const bool unreadOnly = command == 169 || command == 669;
  if (command != 141 && command != 169 && command != 641 && command != 669)
    return CServerObjWindow::DoCommand(command);
  CServerObjWindow* document = ReusedFrameWindow(appSession_);
  if (document == nullptr || window_ == nullptr || document->parentRef.objectId != objectId) return 0;
  return window_->StepFromDocument(document->parentRef.index, unreadOnly, forward) ? 1 : 0;
}

CFolderObjWindow::~CFolderObjWindow() {
  // The window shows the list this object owns: it goes first.
  if (window_ != nullptr) {
    CFolderWindow* w = window_;
    window_ = nullptr;
    w->owner = nullptr;
    ClearViews();
    CPropertyRoot::Dispose(w);
  }
}

void CFolderObjWindow::ClearViews() {
  CServerObjWindow::ClearViews();
  if (window_ != nullptr) window_->owner = nullptr;
  window_ = nullptr;
}

void CFolderObjWindow::ItemChanged(int32_t index, int32_t, int32_t itemObjectId, int32_t kind, int32_t flag) {
  if (list_ != nullptr) list_->SetItemMark(index, nullptr, itemObjectId, kind, flag != 0 ? 1 : 0);
}

void CFolderObjWindow::MarkNamedItemUnread(const unsigned char* name) {
  if (list_ != nullptr) list_->SetItemMark(-1, name, -3, 1, 1);
}

int32_t CFolderObjWindow::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  const int32_t base = CServerObjWindow::OnOpenReply(code, reply, source);
  if (base != 0) return base;
  if (list_ == nullptr) return kErrOutOfMemoryClass;
  const uint8_t* r = code == kQVPOpenListItem ? reply + kOpenReplyShift63 : reply;
  ListOpenInfo info;
  info.objectType = r[QVPOpenReply::kType];
  // The list kind is the object's own entry's: the row it was opened from (or the index of a
  // standard folder), unless the server named a view of its own (the base took that over).
  info.subtype = reinterpret_cast<const uint8_t*>(&objectInfo)[kObjInfoSubKind];
  info.viewWord = QVPRec16(r, QVPOpenReply::kViewFlags);
  info.count1 = static_cast<int16_t>(QVPRec16(r, QVPOpenReply::kSubCount));
  info.count2 = static_cast<int16_t>(QVPRec16(r, QVPOpenReply::kItemCount));
  info.hidden = static_cast<int16_t>(QVPRec16(r, QVPOpenReply::kHiddenCount));
  info.rights = QVPRec32(r, QVPOpenReply::kRights);
  info.loginKind = QVPRec16(appSession()->LoginRecord(), kLoginFlagWord);
  // The folder's editing options: the low byte of the container's option word.
  info.attributeByte = static_cast<uint8_t>(QVPRec16(r, QVPOpenReply::kOptionWord) & 0xFF);
  if (!(info.objectType == 0 && info.loginKind == kLoginKindNoStatus)) SessionStatusText(appSession(), info.statusText);
  const int32_t listed = list_->OnOpenReply(code, info, &objectInfo).code();
  return listed;
}

void CFolderObjWindow::OnObjectData(uint8_t* record) {
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  // Item records come fixed (1) or tagged with fields (44, a calendar's events).
  if (list_ == nullptr || (sub != kDataList && sub != kDataListStream && sub != kDataEOF)) {
    CServerObjWindow::OnObjectData(record);
    return;
  }
  // The list reads records in the server's byte order. An item record keeps its texts in
  // their fixed places (as the catalogue unpacked them), not packed one after the other as
  // the wire carries them: the list takes the whole fixed record.
  uint8_t host[kQVPRecordSize];
  std::memcpy(host, record, kQVPRecordSize);
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  ComposeEvent(kQVPObjectData, host, wire, sub == kDataList ? kQVPRecordSize : -1, &length, kQVPComposeRevision);
  if (length > 0) {
    ++recordsListed;
    list_->CopyRec(wire, static_cast<size_t>(length));
  }
  if (sub == kDataEOF) {
    if (!focused_) FitWindowToContent();
    // Once listed, the new window takes the keyboard: its list pane has the focus, so keys
    // select and open rows at once.
    if (!focused_ && window_ != nullptr && window_->listPane1 != nullptr) {
      focused_ = true;
      (void)SetFocus(window_->listPane1->hwnd);
    }
    CServerObjWindow::OnObjectData(record);
    RunPendingCalendarCommand();
  }
}

void CFolderObjWindow::RunPendingCalendarCommand() {
  const int32_t command = appSession()->pendingCalendarCommand;
  if (command == 0 || window_ == nullptr || window_->calendarView == nullptr) return;
  appSession()->pendingCalendarCommand = 0;
  (void)window_->calendarView->DoCommand(command);
}

void CFolderObjWindow::FitWindowToContent() {
  if (window_ == nullptr || window_->hwnd == nullptr || IsZoomed(window_->hwnd)) return;
  // What the window would show whole: every column of its list, or its calendar's form.
  RECT wanted{};
  if (!window_->GetStdRect(&wanted)) {
    auto* calendar = dynamic_cast<CCalendarView*>(window_->calendarView);
    if (calendar == nullptr) return;
    wanted = RECT{0, 0, calendar->templateWidth, calendar->templateHeight};
    RECT strip{};
    if (window_->summaryPane != nullptr) window_->summaryPane->GetFrameRect(&strip);
    wanted.bottom += strip.bottom - strip.top;
  }
  RECT outer{}, client{};
  GetWindowRect(window_->hwnd, &outer);
  GetClientRect(window_->hwnd, &client);
  const int32_t edgeH = (outer.right - outer.left) - client.right, edgeV = (outer.bottom - outer.top) - client.bottom;
  int32_t width = std::max<int32_t>(client.right, wanted.right - wanted.left) + edgeH;
  int32_t height = std::max<int32_t>(client.bottom, wanted.bottom - wanted.top) + edgeV;
  // Within the frame's window area, from where the window stands.
  POINT at{outer.left, outer.top};
  if (gMdiClientWindow != nullptr) {
    RECT area{};
    GetClientRect(gMdiClientWindow, &area);
    ScreenToClient(gMdiClientWindow, &at);
    width = std::min<int32_t>(width, std::max<int32_t>(area.right - at.x, outer.right - outer.left));
    height = std::min<int32_t>(height, std::max<int32_t>(area.bottom - at.y, outer.bottom - outer.top));
  }
  if (width == outer.right - outer.left && height == outer.bottom - outer.top) return;
  SetWindowPos(window_->hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CFolderObjWindow::SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) {
  // The list takes its own fields (the list state, its panes' saved views 13000-13199 and
  // its schema 13200-13299) and those below the object's header fields.
  if (list_ != nullptr && (fieldId < 8000 || (fieldId >= 13000 && fieldId <= 13299))) {
    const std::vector<uint8_t> value = WireOrderField(data, length);
    list_->HandleFieldData(fieldId, index, value.data(), value.size(), last);
    return;
  }
  CServerObjWindow::SetFieldData(fieldId, index, data, length, last);
}

KLErr CFolderObjWindow::CreateListWindow(int32_t, const unsigned char* title) {
  if (window_ != nullptr) return kNoErr;
  auto* w = new CFolderWindow(list_.get(), this);  // zero-filled; null when memory is short
  if (w == nullptr) return KLErr(kErrOutOfMemoryClass);
  const int32_t made = w->Open(kFolderWindowFrame);
  if (made != 0) {
    w->owner = nullptr;
    CPropertyRoot::Dispose(w);
    return KLErr(made);
  }
  window_ = w;
  docWindow = w;
  if (title != nullptr) {
    char text[256];
    std::memcpy(text, title + 1, title[0]);
    text[title[0]] = 0;
    w->SetTitle(text);
    KLConsolePrintf("Opened %s\n", text);
  }
  list_->buildPanes = BuildListWindowPanes;
  list_->buildContext = w;
  ShowWindow(w->hwnd, SW_SHOW);
  return kNoErr;
}

void CFolderObjWindow::PictureArrived(const unsigned char* /*name*/) {
  if (window_ == nullptr) return;
  for (CMessageListTable* pane : {window_->listPane1, window_->listPane2})
    if (pane != nullptr && pane->backgroundRequested && pane->background == nullptr) pane->backgroundStale = true;
}

void CFolderObjWindow::IconArrived(int32_t iconId) {
  if (window_ == nullptr) return;
  int32_t redrawn = 0;
  for (CMessageListTable* pane : {window_->listPane1, window_->listPane2})
    if (pane != nullptr) redrawn += pane->IconArrived(iconId);
  if (redrawn > 0) KLConsolePrintf("Icon %d arrived: %d rows redrawn\n", static_cast<int>(iconId), static_cast<int>(redrawn));
}

void CFolderObjWindow::OnReply(int32_t code, uint8_t* reply) {
  const bool failed = QVPRec16(reply, QVPObjectReply::kResult) != 0;
  if (!failed && list_ != nullptr) {
    switch (code) {
      case kQVPDeleteFieldData:
      case 14:
      case 15:
        list_->OnRowReply(code, static_cast<int16_t>(QVPRec16(reply, QVPObjectReply::kIndex)));
        return;
      case kQVPInsertFieldData:
      case 13:
        return;
      default:
        break;
    }
  }
  CServerObjWindow::OnReply(code, reply);
}
