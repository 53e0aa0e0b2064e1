#include "client/app/listobjwindows.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/app/appsession.h"
#include "client/app/directorywindow.h"
#include "client/app/documents.h"
#include "client/app/objfactory.h"
#include "client/app/objwindows.h"
#include "client/app/openrequest.h"
#include "client/forms/form.h"
#include "client/listwin/diradmin.h"
#include "client/listwin/historywin.h"
#include "client/listwin/sysmon.h"
#include "client/objects/commander.h"
#include "platform/win32/user.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"

namespace {

// Where a list window opens, and its frame.
constexpr RECT kListWindowFrame{80, 80, 700, 380};
constexpr int32_t kListFrameAttrs = 0x0579 & ~0x0400;  // resizable, boxes, caption, border
// The view numbers the frames keep their placements under.
constexpr int32_t kViewSysMon = 1316;
constexpr int32_t kViewHistory = 1313;
constexpr int32_t kViewDirAdmin = 1309;
constexpr KLOSType kFormTemplateType = 0x51566674;  // 'QVft'
// The administrator's directory options: the form, its view and its boxes (the search kind
// as a choice of 0-4, the pattern, the show flags' check boxes from bit 0 up).
constexpr int32_t kFormDirAdmin = kDirAdminFormId;
// A list under a form is this much taller than the form.
constexpr int32_t kListBelowForm = 100;
constexpr int32_t kViewDirAdminForm = 2;
constexpr int32_t kBoxSearchKind = 1024;
constexpr int32_t kBoxPattern = 1023;
constexpr int32_t kShowBoxes[8] = {1012, 1011, 1010, 1009, 1008, 1007, 1006, 1005};
// A double click on a history row shows the user's résumé.
constexpr int32_t kCmdOpen = 3;
// The delete request of a directory entry and where its record carries the entry's head.
constexpr int32_t kReqDirSearch = kReqDirAdminSearch;
constexpr size_t kEntryHeadAt = 6;
constexpr size_t kEntryHeadBytes = 28;
// The User ID in the record that opens a desktop.
constexpr size_t kDesktopUserIdAt = 4;
// A desktop opened from the directory opens as a message document of this type.
constexpr int32_t kKindDesktopDocument = 2;

}  // namespace

// ---- The list window's frame ----

CListObjWindow::CListObjWindow(CAppSession* session, CSatPane* pane, CListDataSource* source)
    : CServerObjWindow(session), pane_(pane), source_(source) {}

CListObjWindow::~CListObjWindow() {
  // A pane never placed is still this object's; a placed one goes with the frame.
  if (!placed_ && pane_ != nullptr) CPropertyRoot::Dispose(pane_);
  pane_ = nullptr;
}

KLErr CListObjWindow::CreateListWindow(int32_t formId, const unsigned char* title) {
  if (pane_ == nullptr) return KLErr(kErrOutOfMemoryClass);
  if (placed_) return kNoErr;
  const int32_t view = objectType == 16 ? kViewSysMon : objectType == 13 ? kViewHistory : kViewDirAdmin;
  // A window with a form band takes the form's size and room for the list below it.
  RECT frame = kListWindowFrame;
  if (formId != 0 && formWidth_ > 0) {
    frame.right = frame.left + formWidth_;
    frame.bottom = frame.top + paneTop_ + kListBelowForm;
  }
  KL_TRY(OpenFrame(kListFrameAttrs, &frame, gApplication, view, nullptr, title, 0, 0, 0));
  RECT area{};
  CWin* host = PaneHost(&area);
  if (host == nullptr) return KLErr(kErrOutOfMemoryClass);
  area.top += paneTop_;
  if (pane_->Init(host, area, nullptr, source_, kTableColumnTitles) != 0) return KLErr(kErrOutOfMemoryClass);
  placed_ = true;
  ShowWindow(pane_->hwnd, SW_SHOW);
  if (title != nullptr) {
    KLConsolePrintf("Opened %.*s\n", static_cast<int>(title[0]), reinterpret_cast<const char*>(title + 1));
  }
  return kNoErr;
}

void CListObjWindow::PlacePane(int32_t top) { paneTop_ = top; }

bool CListObjWindow::ReadFormBand(CForm* form, int32_t formId) {
  if (form == nullptr) return false;
  // The band is typed in, clicked and picked from: its root takes input, so the boxes the
  // template opens for input do.
  form->SetRefCon(1);
  if (form->IByResource(kFormTemplateType, formId, 1, 0) != kNoErr) {
    CPropertyRoot::Dispose(form);
    return false;
  }
  RECT bounds{};
  form->GetRootBounds(&bounds);
  formWidth_ = bounds.right - bounds.left;
  PlacePane(bounds.bottom - bounds.top);
  return true;
}

bool CListObjWindow::PlaceFormBand(CForm* form, int32_t view) {
  RECT area{};
  CWin* host = PaneHost(&area);
  area.bottom = area.top + paneTop_;
  // A band of the template's height without scroll bars, as wide as the window.
  if (host == nullptr || form->CreateWithAttrs(&area, view, kFrameChild, host, host, 0) != 0) {
    CPropertyRoot::Dispose(form);
    return false;
  }
  form->SetSizing(0, 1);
  ShowWindow(form->hwnd, SW_SHOW);
  return true;
}

void CListObjWindow::WireRecord(uint8_t* record, uint8_t* wire, int32_t* length) {
  uint8_t host[kQVPRecordSize];
  std::memcpy(host, record, kQVPRecordSize);
  *length = 0;
  // The whole record, its texts in their fixed slots: the lists read a record at fixed
  // offsets, and a composed length would pack the texts of entries and sessions together.
  ComposeEvent(kQVPObjectData, host, wire, kQVPRecordSize, length, kQVPComposeRevision);
}

// ---- The system monitor ----

namespace {
CServerObjWindow* MakeSysMonObjWindow(CAppSession* session, const uint8_t*) {
  return new (std::nothrow) CSysMonObjWindow(session);
}
CServerObjWindow* MakeHistoryObjWindow(CAppSession* session, const uint8_t*) {
  return new (std::nothrow) CHistoryObjWindow(session);
}

// The frame shows a busy mark from its opening until the object's data ends.
void EndBusyAfterOpen(CServerObjWindow* window) {
  if (window->frameWindow != nullptr) window->frameWindow->SetBusy(0);
}
}  // namespace

CSysMonObjWindow::CSysMonObjWindow(CAppSession* session)
    : CListObjWindow(session, new CSysMonPane, nullptr),
      monitor_(new (std::nothrow) CSysMonWindow(this, 0)) {
  if (monitor_ != nullptr) source_ = monitor_->data();
}

CSysMonObjWindow::~CSysMonObjWindow() = default;

int32_t CSysMonObjWindow::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  const int32_t base = CServerObjWindow::OnOpenReply(code, reply, source);
  if (base != 0) return base;
  if (monitor_ == nullptr || pane_ == nullptr) return kErrOutOfMemoryClass;
  monitor_ = std::make_unique<CSysMonWindow>(this, static_cast<int16_t>(objectId));
  source_ = monitor_->data();
  unsigned char name[256] = {};
  (void)GetMLItemPString(&objectInfo, 8010, name);
  const std::string server = appSession()->ServerText();
  unsigned char serverName[256] = {};
  serverName[0] = static_cast<unsigned char>(std::min<size_t>(server.size(), 255));
  std::memcpy(serverName + 1, server.data(), serverName[0]);
  const KLErr opened = monitor_->Open(name, serverName, pane_);
  if (opened.code() != 0) return opened.code();
  ShowWindows();
  return 0;
}

void CSysMonObjWindow::OnObjectData(uint8_t* record) {
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  if (QVPRec16(record, QVPObjectData::kDataType) == kDataEOF) EndBusyAfterOpen(this);
  WireRecord(record, wire, &length);
  if (monitor_ == nullptr || length <= 0) {
    CServerObjWindow::OnObjectData(record);
    return;
  }
  monitor_->OnObjectData(wire, static_cast<size_t>(length));
}

int32_t CSysMonObjWindow::DoCommand(int32_t command) {
  if (monitor_ != nullptr && monitor_->DoCommand(command) != 0) return 1;
  return CServerObjWindow::DoCommand(command);
}

void CSysMonObjWindow::DoCommandStatus() {
  CServerObjWindow::DoCommandStatus();
  if (monitor_ != nullptr) monitor_->UpdateMenus();
}

// ---- The history of an item ----

CHistoryObjWindow::CHistoryObjWindow(CAppSession* session)
    : CListObjWindow(session, new CHistoryPane, nullptr),
      history_(new (std::nothrow) CHistoryWindow(this, 0)) {
  if (history_ != nullptr) source_ = history_->source();
}

CHistoryObjWindow::~CHistoryObjWindow() = default;

int32_t CHistoryObjWindow::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  const int32_t base = CServerObjWindow::OnOpenReply(code, reply, source);
  if (base != 0) return base;
  if (history_ == nullptr || pane_ == nullptr) return 1002;
  history_ = std::make_unique<CHistoryWindow>(this, static_cast<int16_t>(objectId));
  source_ = history_->source();
  // The window is titled with the item it tells of: its subject (an event's "Team lunch"),
  // else its name; the name field of a message or event is a person's.
  unsigned char name[256] = {};
  (void)GetMLItemPString(&objectInfo, 9, name);
  if (name[0] == 0) (void)GetMLItemPString(&objectInfo, 8010, name);
  const KLErr opened = history_->Open(name, pane_);
  if (opened.code() != 0) return opened.code();
  ShowWindows();
  return 0;
}

void CHistoryObjWindow::OnObjectData(uint8_t* record) {
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  WireRecord(record, wire, &length);
  if (history_ == nullptr || length <= 0) {
    CServerObjWindow::OnObjectData(record);
    return;
  }
  history_->OnObjectData(wire, static_cast<size_t>(length));
}

int32_t CHistoryObjWindow::DoCommand(int32_t command) {
  if (history_ != nullptr && history_->DoCommand(command == kCmdOpen ? kCmdResume : command) != 0) return 1;
  return CServerObjWindow::DoCommand(command);
}

void CHistoryObjWindow::DoCommandStatus() {
  CServerObjWindow::DoCommandStatus();
  if (gMenuBar != nullptr) (void)gMenuBar->EnableItem(kCmdResume);
}

// ---- The administrator's directory ----

CDirAdminObjWindow::CDirAdminObjWindow(CAppSession* session)
    : CListObjWindow(session, new CDirAdminPane, nullptr) {
  objectType = kObjTypeDirAdmin;
  objectId = -1;
}

CDirAdminObjWindow::~CDirAdminObjWindow() {
  // The pane points back at the list window: it lets go first.
  if (pane_ != nullptr) static_cast<CDirAdminPane*>(pane_)->owner = nullptr;
}

KLErr CDirAdminObjWindow::Open() {
  if (pane_ == nullptr) return KLErr(kErrOutOfMemoryClass);
  directory_.reset(new (std::nothrow) CDirAdminWindow(this, static_cast<int16_t>(objectId)));
  if (directory_ == nullptr) return KLErr(kErrOutOfMemoryClass);
  source_ = directory_->data();
  directory_->options = DirAdminDefaults();
  auto* form = new CForm;  // zero-filled; null when memory is short
  if (!ReadFormBand(form, kFormDirAdmin)) form = nullptr;
  const KLErr opened = directory_->Open(static_cast<CDirAdminPane*>(pane_));
  if (opened.code() != 0) {
    if (form != nullptr) CPropertyRoot::Dispose(form);
    return opened;
  }
  if (form != nullptr && PlaceFormBand(form, kViewDirAdminForm)) {
    form_ = form;
    ShowOptions();
  }
  ShowWindows();
  return kNoErr;
}

void CDirAdminObjWindow::ShowOptions() {
  if (form_ == nullptr || directory_ == nullptr) return;
  const DirAdminOptions& o = directory_->options;
  (void)form_->SetBoxLong(form_->GetBoxPtr(kBoxSearchKind, 0), std::max<int32_t>(o.kind, 1) - 1);
  for (int32_t bit = 0; bit < 8; ++bit)
    (void)form_->SetBoxLong(form_->GetBoxPtr(kShowBoxes[bit], 0), (o.show >> bit) & 1);
  const uint8_t n = std::min<uint8_t>(o.pattern[0], kDirAdminPatternMax);
  (void)form_->SetBoxData(form_->GetBoxPtr(kBoxPattern, 0), o.pattern + 1, n);
}

void CDirAdminObjWindow::ReadOptions() {
  if (form_ == nullptr || directory_ == nullptr) return;
  DirAdminOptions& o = directory_->options;
  int32_t value = 0;
  if (form_->GetBoxLong(form_->GetBoxPtr(kBoxSearchKind, 0), &value) && value >= 0 && value < 5)
    o.kind = static_cast<uint16_t>(value + 1);
  for (int32_t bit = 0; bit < 8; ++bit) {
    CBox* box = form_->GetBoxPtr(kShowBoxes[bit], 0);
    if (box == nullptr || !form_->GetBoxLong(box, &value)) continue;  // a flag the form does not show stays
    o.show = static_cast<uint16_t>(value != 0 ? o.show | (1u << bit) : o.show & ~(1u << bit));
  }
  // A longer pattern typed is cut to what the search sends.
  (void)form_->GetBoxPString(form_->GetBoxPtr(kBoxPattern, 0), o.pattern, kDirAdminPatternMax);
}

void CDirAdminObjWindow::OnObjectData(uint8_t* record) {
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  if (QVPRec16(record, QVPObjectData::kDataType) == kDataEOF) EndBusyAfterOpen(this);
  WireRecord(record, wire, &length);
  if (directory_ == nullptr || length <= 0) {
    CServerObjWindow::OnObjectData(record);
    return;
  }
  directory_->OnObjectData(wire, static_cast<size_t>(length));
}

void CDirAdminObjWindow::OnReply(int32_t code, uint8_t* reply) {
  if (code == kReqDirSearch) {
    const int16_t result = static_cast<int16_t>(QVPRec16(reply, 0));
    if (result != 0) {
      ReportError(0, result, nullptr);
      EndBusyAfterOpen(this);
      return;
    }
    // The listing streams in as the object the answer names.
    const int16_t list = static_cast<int16_t>(QVPRec16(reply, 2));
    if (list > 0) objectId = list;
    return;
  }
  if (code == kReqDeleteEntry && directory_ != nullptr && !pendingDeletes_.empty()) {
    const std::array<uint8_t, 108> entry = pendingDeletes_.front();
    pendingDeletes_.pop_front();
    directory_->OnDeleteReply(static_cast<int16_t>(QVPRec16(reply, 0)), entry.data());
    return;
  }
  CServerObjWindow::OnReply(code, reply);
}

KLErr CDirAdminObjWindow::SendRequest(int32_t code, const uint8_t* record, size_t length) {
  if (code == kReqEditEntry || code == kReqOpenDesktop) return OpenEntry(code, record, length);
  if (code != kReqDeleteEntry && code != kReqDirSearch) return CServerObjWindow::SendRequest(code, record, length);
  // A delete's answer names no entry: the entries asked for are answered in turn.
  if (code == kReqDeleteEntry && length >= kEntryHeadAt + kEntryHeadBytes) {
    std::array<uint8_t, 108> entry{};
    std::memcpy(entry.data(), record + kEntryHeadAt, kEntryHeadBytes);
    pendingDeletes_.push_back(entry);
  }
  // The search and the deletes are answered to this window.
  uint8_t host[kQVPRecordSize];
  WireRequestToHost(code, record, length, host);
  SendAwaitedRequest(code, host, 0, 0);
  return kNoErr;
}

KLErr CDirAdminObjWindow::OpenEntry(int32_t code, const uint8_t* record, size_t length) {
  // The entry (its configuration form) or its desktop opens as a document of its own, whose
  // open answers it: titled with the User ID (at 4 in a desktop's record, at 12 in the
  // entry's head of an edit's).
  const size_t at = code == kReqOpenDesktop ? kDesktopUserIdAt : kEntryHeadAt + kDirEntryUserId;
  unsigned char title[256] = {};
  if (at < length) {
    title[0] = static_cast<unsigned char>(std::min<size_t>(record[at], length - at - 1));
    std::memcpy(title + 1, record + at + 1, title[0]);
  }
  auto* open = new (std::nothrow) CQVOpenSendReply(appSession_);
  if (open == nullptr) return KLErr(kErrOutOfMemoryClass);
  open->Init(code == kReqOpenDesktop ? kKindDesktopDocument : 0, title, nullptr, 0);
  uint8_t host[kQVPRecordSize];
  WireRequestToHost(code, record, length, host);
  open->SendAwaitedRequest(code, host, kQVPOpenObject, kQVPAlreadyOpen);
  return kNoErr;
}

int32_t CDirAdminObjWindow::DoCommand(int32_t command) {
  if (command == kCmdDirSearch) ReadOptions();
  if (directory_ != nullptr && directory_->DoCommand(command) != 0) return 1;
  return CServerObjWindow::DoCommand(command);
}

void CDirAdminObjWindow::DoCommandStatus() {
  CServerObjWindow::DoCommandStatus();
  if (directory_ != nullptr) directory_->UpdateMenus();
}

KLErr OpenDirAdminWindow(CAppSession* session) {
  auto* window = new (std::nothrow) CDirAdminObjWindow(session);
  if (window == nullptr) return KLErr(kErrOutOfMemoryClass);
  const KLErr opened = window->Open();
  if (opened.code() != 0) {
    window->ScheduleDelete();
    return opened;
  }
  return kNoErr;
}

void RegisterListObjWindows() {
  SetObjectWindowMaker(ObjWindowClass::kSystemMonitor, &MakeSysMonObjWindow);
  SetObjectWindowMaker(ObjWindowClass::kListWindow, &MakeHistoryObjWindow);
  InstallNameQueryWindows();
}
