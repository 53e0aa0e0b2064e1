// The session commands every server-object window carries, their menu states, the close
// check and the frame window.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/itemcommands.h"
#include "client/app/listobjwindows.h"
#include "client/app/objwindows.h"
#include "client/app/newmessage.h"
#include "client/app/openrequest.h"
#include "client/app/serverobjwindow.h"
#include "client/app/cxhost.h"
#include "client/objects/commander.h"
#include "client/windows/statusbarform.h"
#include "client/windows/toolbarform.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klalert.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"

namespace {

// Alerts (string lists).
constexpr int32_t kAlertSaveChanges = 1109;   // Save, Cancel, Don't Save
constexpr int32_t kAlertDisconnect = 1110;    // Disconnect, Cancel
constexpr int32_t kAlertAdminConfirm = 1114;  // Continue, Cancel
constexpr int32_t kAlertBroadcast = 1152;     // Broadcast, Cancel
constexpr int32_t kStrListAdminActions = 153;
constexpr int32_t kBroadcastMax = 100;

// Requests.
constexpr int32_t kRequestBroadcast = 39;
constexpr int32_t kRequestStatistics = 46;
constexpr int32_t kRequestControl = 53;
constexpr int32_t kControlRecordSize = 26;
constexpr int16_t kSystemMonitorObject = 8;
// The kinds of the objects the commands open.
constexpr int32_t kKindSystemMonitor = 16;
constexpr uint8_t kKindFormItem = 12;
constexpr uint8_t kKindFormDoc = 17;
constexpr uint8_t kKindNewDocument = 22;
// A new user: the user configuration form of the kind the form id asks (0 a regular user,
// 107 and 108 the others), made by the server as object type 21 and opened at once.
constexpr uint8_t kTypeUser = 21;
constexpr int32_t kNewUserTitle = 8;  // list 134: "New User"

// Standard folders of servers from 5350 on: command, index, title item of list 134.
struct StandardFolder {
  int32_t command;
  int16_t index;
  int32_t titleItem;
};
constexpr StandardFolder kStandardFolders[] = {
    {332, 2, 6}, {338, 7, 10}, {344, 20, 12}, {346, 15, 13}, {354, 21, 23}, {363, 16, 11},
};
constexpr uint16_t kVersionStandardFolders = 5350;
// Go > Calendar: the user's own calendar.
constexpr int32_t kCalendarFolder = 354;

// The administration action of commands 213-226 (-1: asks, sends nothing).
int32_t AdminAction(int32_t command) {
  switch (command) {
    case 213: return 0;
    case 214: return 1;
    case 215: return 2;
    case 216: return 4;
    case 217: return 5;
    case 220: return 9;
    case 223: return 11;
    case 224: return 12;
    default: return -1;
  }
}

KLErr SendControl(CAppSession* session, int32_t action) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(action));
  return session->SendSizedEvent(kRequestControl, record, kControlRecordSize, 0);
}

// Counts the session's server-object windows not marked for deletion.
int32_t CountOpenWindows(CAppSession* session) {
  int32_t n = 0;
  for (CQVSendReply* o = session->FirstObject(); o != nullptr; o = o->nextObject) {
    CServerObjWindow* w = session->FindObjectWindow(o->objectId);
    if (w == o && w->countsAsWindow && !w->IsDeletePending()) ++n;
  }
  return n;
}

}  // namespace

bool LinkConnected(CAppSession* session) {
  LCB* link = session->GetLink();
  if (link == nullptr) return false;
  uint32_t flags = 0;
  LinkStatusRecord status = {};
  if (LinkGetStatus(link, &flags, &status).code() != 0) return false;
  return (flags & kLinkStatusOpen) != 0;
}

bool ConfirmDisconnectAlert(CAppSession* session) {
  if (session->disconnectConfirmed != 0) {
    session->disconnectConfirmed = 0;
    return true;
  }
  if (!LinkConnected(session)) return true;
  // The server by its name (the connection's server), not by the user's names that the
  // session's display name holds.
  const std::string server = session->ServerText();
  unsigned char name[256];
  name[0] = static_cast<unsigned char>(std::min<size_t>(server.size(), 255));
  std::memcpy(name + 1, server.data(), name[0]);
  return KLAlert(kAlertDisconnect, server.empty() ? session->displayName : name) == 1;
}

int32_t CServerObjWindow::CanClose() {
  CWin* doc = GetDocWindow();
  if (doc != nullptr && AsksToSave()) {
    unsigned char title[256];
    GetTitle(title);
    switch (KLAlert(kAlertSaveChanges, title)) {
      case 1: closeFlag = 0; break;   // Save
      case 3: closeFlag = 1; break;   // Don't Save
      default: return 0;              // Cancel
    }
  }
  if (CountOpenWindows(appSession_) > appSession_->lastWindowThreshold) return 1;
  if (!ConfirmDisconnectAlert(appSession_)) return 0;
  if (LinkConnected(appSession_)) {
    (void)PostAppCommand(kCmdAppDisconnect, appSession_->serial());
    return 0;
  }
  return 1;
}

int32_t CServerObjWindow::DoCommand(int32_t command) {
  CAppServices* app = GetAppServices();
  switch (command) {
    case kCmdAppQuit:
      if (!ConfirmDisconnectAlert(appSession_)) return 1;
      appSession_->disconnectConfirmed = 1;
      return 0;
    case 148:
    case 149:
    case 193:
      return app->SessionCommand(appSession_, command);
    case 196:
    case 347: {
      const int32_t type = command == 196 ? 0 : 24;
      for (CQVSendReply* o = appSession_->FirstObject(); o != nullptr; o = o->nextObject) {
        CServerObjWindow* w = appSession_->FindObjectWindow(o->objectId);
        if (w == o && w->objectType == type) {
          w->BringToFront();
          return 1;
        }
      }
      (void)appSession_->OpenStandardFolder(command == 196 ? kFolderDesktop : kFolderMailbox);
      return 1;
    }
    case 207:
    case 328: {
      uint8_t record[kQVPRecordSize] = {};
      (void)appSession_->SendEvent(kRequestStatistics, record, 0);
      return 1;
    }
    case 208: {
      unsigned char text[256] = {};
      if (KLAskTextAlert(kAlertBroadcast, text, kBroadcastMax) != 1) return 1;
      uint8_t record[kQVPRecordSize] = {};
      record[0] = static_cast<uint8_t>(ConvertText(text + 1, text[0], static_cast<uint16_t>(hostCodePage), record + 1,
                                                   255, static_cast<uint16_t>(wireCodePage)));
      (void)appSession_->SendEvent(kRequestBroadcast, record, 0);
      return 1;
    }
    case 329:
      (void)SendControl(appSession_, 10);
      return 1;
    case 150:
      (void)appSession_->OpenDocument(0, 0, nullptr, false, 0);
      return 1;
    case 162:
    case 174:
      (void)appSession_->SendNameQuery(command == 174, nullptr, nullptr, 0, 0, 0);
      return 1;
    case 212: {
      // The system monitor: server object 8, titled after the server until its data names it.
      auto* open = new (std::nothrow) CQVOpenSendReply(appSession_);
      if (open == nullptr) {
        ReportError(0, kErrOutOfMemoryClass, nullptr);
        return 1;
      }
      const std::string server = appSession_->ServerText();
      unsigned char title[256] = {};
      title[0] = static_cast<unsigned char>(std::min<size_t>(server.size(), 255));
      std::memcpy(title + 1, server.data(), title[0]);
      open->Init(kKindSystemMonitor, title, nullptr, 0);
      open->SendOpenRequest(kSystemMonitorObject, -1, 0);
      return 1;
    }
    case 200:
      if (appSession_->PrivilegeByte() & 0x80) {
        const KLErr opened = OpenDirAdminWindow(appSession_);
        if (opened.code() != 0) ReportError(0, opened.code(), nullptr);
      }
      return 1;
    case 201:
    case 202:
    case 221:
    case 222:
      (void)SendNewUserRequest(command == 221 ? 107 : command == 222 ? 108 : 0);
      return 1;
    case 128:
      (void)OpenNewDocument(appSession_, kKindNewDocument);
      return 1;
    case 143: {
      CItemGetInfo info(appSession_, this, 0);
      (void)Reopen(&info);
      return 1;
    }
    case 277: {
      const int32_t form = TargetFormId();
      if (form != 0) {
        const KLErr made = appSession_->NewFromForm(static_cast<int16_t>(form), kKindFormItem, 0, 0, nullptr, nullptr);
        if (made.code() != 0) ReportError(0, made.code(), nullptr);
      }
      return 1;
    }
    case 358:
    case 376:
      // Events and to-dos are made in the user's own calendar, where they are listed and from
      // where their participants are told: the calendar opens (or comes to the front) and
      // makes the item as its own New command does, never in the mailbox as unsent mail.
      appSession_->pendingCalendarCommand = command;
      OpenSpecialFolder(kCalendarFolder);
      return 1;
    case 375: {
      // A new voice greeting (71) as a form document.
      const KLErr made = appSession_->NewFromForm(71, kKindFormDoc, 0, 0, nullptr, nullptr);
      if (made.code() != 0) ReportError(0, made.code(), nullptr);
      return 1;
    }
    case 364:
    case 365:
      if (appSession_->GetServerVersion() > 5329)
        (void)appSession_->NewFromForm(command == 364 ? 105 : 106, 17, command == 364 ? 23023 : 23013, 7, nullptr,
                                       nullptr);
      return 1;
    case 2:
    case 168:
      (void)OpenNewMessage(appSession_, nullptr);
      return 1;
    case 331:
      if (ConfirmDisconnectAlert(appSession_)) (void)app->SessionCommand(appSession_, 331);
      return 1;
    case 348: {
      if (!hasPath_) return 1;
      const size_t slash = path_.rfind('/');
      if (slash == std::string::npos) {
        (void)appSession_->OpenStandardFolder(kFolderDesktop);
      } else {
        appSession_->SetPendingPath(path_.substr(0, slash).c_str());
        (void)appSession_->OpenPendingPath();
      }
      return 1;
    }
    case 356:
      if (parentRef.value != 0 && docWindow != nullptr) docWindow->Close();
      return 1;
    case 362:
      if (windowFlags & kWindowFlag0) {
        uint8_t record[kQVPRecordSize] = {};
        (void)QVPSet16(record, 0, static_cast<uint16_t>(objectId));
        (void)SendRequest(66, record, 0);
      }
      return 1;
    default:
      break;
  }
  if (command >= 213 && command <= 226) {
    unsigned char action[256] = {};
    (void)KLGetIndString(action, kStrListAdminActions, command - 212);
    if (KLAlert(kAlertAdminConfirm, action) != 1) return 1;
    const int32_t code = AdminAction(command);
    if (code >= 0) (void)SendControl(appSession_, code);
    return 1;
  }
  if ((command >= 1000 && command <= 1999) || (command >= 11100 && command <= 11199)) {
    (void)appSession_->NewFromFormCommand(command, false, 0, nullptr, nullptr);
    return 1;
  }
  if (command >= 8000 && command <= 8999) {
    (void)appSession_->NewFromFormCommand(command, true, 0, nullptr, nullptr);
    return 1;
  }
  if (command >= 10000 && command <= 10999) {
    // The New menu names the chat components; the server knows chats by their type.
    (void)appSession_->NewChat(ChatTypeOfComponent(command));
    return 1;
  }
  for (const StandardFolder& f : kStandardFolders) {
    if (f.command != command) continue;
    OpenSpecialFolder(f.command);
    return 1;
  }
  return 0;
}

void CServerObjWindow::OpenSpecialFolder(int32_t command) {
  for (const StandardFolder& f : kStandardFolders) {
    if (f.command != command) continue;
    unsigned char title[256] = {};
    (void)KLGetIndString(title, kStrListFolders, f.titleItem);
    if (appSession_->GetServerVersion() >= kVersionStandardFolders) {
      (void)appSession_->OpenItem(1, f.index, 2, title, 0);
    } else {
      appSession_->pendingCalendarCommand = 0;
      KLConsolePrintf("Standard folder %d needs a newer server\n", static_cast<int>(f.index));
    }
  }
}

KLErr CServerObjWindow::SendNewUserRequest(int16_t formId) {
  if (appSession_->GetState() != kSessionLoggedIn) return KLErr(kSrvErrNotLoggedIn);
  auto* open = new (std::nothrow) CQVOpenSendReply(appSession_);
  if (open == nullptr) {
    ReportError(0, kErrOutOfMemoryClass, nullptr);
    return KLErr(kErrOutOfMemoryClass);
  }
  unsigned char title[256] = {};
  (void)KLGetIndString(title, kStrListFolders, kNewUserTitle);
  open->Init(kKindFormDoc, title, nullptr, 0);
  open->newEntry = true;
  uint8_t record[kQVPRecordSize] = {};
  record[QVPCreateRequest::kType] = kTypeUser;
  const uint8_t n = std::min<uint8_t>(title[0], QVPCreateRequest::kNameMax);
  record[QVPCreateRequest::kName] = n;
  std::memcpy(record + QVPCreateRequest::kName + 1, title + 1, n);
  (void)QVPSet16(record, QVPCreateRequest::kFormId, static_cast<uint16_t>(formId));
  open->SendAwaitedRequest(kQVPCreateObject, record, kQVPOpenObject, kQVPAlreadyOpen);
  return kNoErr;
}

int32_t CServerObjWindow::TargetFormId() const {
  // The form of the document the user works in: this window's, or the one whose window is
  // the current target's.
  for (CCommander* c = gTarget; c != nullptr; c = c->NextHandler()) {
    if (auto* frame = dynamic_cast<CObjFrameWind*>(c)) {
      if (frame->owner != nullptr) return frame->owner->FormId();
      break;
    }
  }
  return FormId();
}

void CServerObjWindow::DoCommandStatus() {
  CKLMenuBar* bar = gMenuBar;
  if (bar == nullptr) return;
  CAppServices* app = GetAppServices();
  const uint32_t privileges = appSession_->Privileges();
  const uint32_t upper = privileges >> 16;
  const uint16_t version = appSession_->GetServerVersion();
  for (int32_t c : {260, 196, 347, 11, 191, 252, 253, 254, 10, 331}) (void)bar->EnableItem(c);
  (void)bar->CheckItem(330);
  (void)bar->EnableItem(193);
  if (QVPRec32(appSession_->LoginRecord(), kLoginServerIdentity) == 3) {
    if (app->BroadcastEnabled()) {
      (void)bar->EnableItem(328);
      (void)bar->EnableItem(329);
    }
  } else if (version >= 3433) {
    (void)bar->EnableItem(332);
  }
  if (app->AllowsNewItems()) {
    (void)bar->EnableItem(168);
    (void)bar->EnableItem(2);
    if ((upper & 0x1000) && version >= 5550) {
      (void)bar->EnableItem(376);
      (void)bar->EnableItem(358);
    }
    if (upper & 0x800) (void)bar->EnableItem(375);
    // A new-from-form menu without forms shows only "-", greyed: there is nothing to make.
    for (int32_t anchor : {1000, 11100})
      if (appSession_->formMenus.FormIdForCommand(anchor) >= 0) bar->EnableItemRange(anchor, 0);
    // New from Current Form needs a window with a form in front (a folder has none).
    if (TargetFormId() != 0) (void)bar->EnableItem(277);
    if (version >= 5350) {
      (void)bar->EnableItem(364);
      (void)bar->EnableItem(365);
    }
  }
  for (int32_t c : {174, 162, 149, 148, 150}) (void)bar->EnableItem(c);
  if (version >= 3433) (void)bar->EnableItem(338);
  if (version >= 5330) (void)bar->EnableItem(363);
  if ((upper & 0x800) && version >= 5540) (void)bar->EnableItem(344);
  if ((upper & 0x1000) && version >= 5550) (void)bar->EnableItem(354);
  if (upper & 0x4000) (void)bar->EnableItem(346);
  if (objectType != 0 && hasPath_) (void)bar->EnableItem(348);
  if (privileges & 0x20) bar->EnableItemRange(10000, 0);
  if (privileges & 0x80) {
    // New Route (221), New Remote Name (222) and Server Statistics (207) open server forms
    // (107, 108 and the server settings form 122) whose templates the program does not
    // have yet: they stay greyed rather than open an empty window. So do Pause and Continue
    // Mirroring (223, 224): deskserver keeps no volume mirrors and refuses them.
    bar->EnableItemRange(213, 2);
    for (int32_t c : {207, 221, 222, 223, 224}) (void)bar->DisableItem(c);
  }
}

namespace {

// Disposes of the frame's subviews but its toolbar and status bar.
void DisposeFramePanes(CObjFrameWind* frame) {
  const CView* bars[2] = {frame->toolbar != nullptr ? frame->toolbar->form : nullptr,
                          frame->statusBar != nullptr ? frame->statusBar->form : nullptr};
  for (CView* v = frame->firstSubview; v != nullptr;) {
    CView* next = v->nextSibling;
    if (v != bars[0] && v != bars[1]) CPropertyRoot::Dispose(v);
    v = next;
  }
  frame->activeSubview = nullptr;
}

}  // namespace

KLErr CServerObjWindow::OpenFrame(int32_t frameAttrs, const RECT* rect, CCommander* next, int32_t view,
                                  CServerObjWindow* from, const unsigned char* title, int32_t toolbar,
                                  int32_t statusBar, int32_t menuMode) {
  appSession_->MakeCurrent();
  if (from != nullptr && from != this) {
    docWindow = from->docWindow;
    objWin = from->objWin;
    frameWindow = from->frameWindow;
    from->ClearViews();
    if (objWin != nullptr) objWin->owner = this;
    if (frameWindow != nullptr) {
      frameWindow->owner = this;
      // The panes showed the other object: only the bars stay for the new one's panes.
      DisposeFramePanes(frameWindow);
    }
  }
  char text[256] = {};
  if (title != nullptr) {
    std::memcpy(text, title + 1, title[0]);
    text[title[0]] = 0;
  }
  if (docWindow != nullptr) {
    docWindow->whichView = view;
    return kNoErr;
  }
  // Shown in a folder window's preview pane: no window of its own.
  if (InPreview() && frameWindow == nullptr) return kNoErr;
  // The frame stays busy until the object's data has ended.
  if (frameWindow != nullptr) {
    frameWindow->whichView = view;
    if (title != nullptr) frameWindow->SetTitle(text);
    frameWindow->SetBusy(1);
    return kNoErr;
  }
  auto* frame = new CObjFrameWind(this);  // zero-filled; null when memory is short
  if (frame == nullptr) return KLErr(kErrOutOfMemoryClass);
  const int32_t made = frame->CreateTBWindow(frameAttrs, rect, next, view, toolbar, statusBar, menuMode);
  if (made != 0) {
    frame->owner = nullptr;
    frame->Dispose();
    return KLErr(made);
  }
  frameWindow = frame;
  if (title != nullptr) frame->SetTitle(text);
  frame->SetBusy(1);
  SetCurrentObjectPair(objectId, appSession_);
  return kNoErr;
}
