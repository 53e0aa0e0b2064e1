// The open request: the reply makes the window through the object factory.
#include "client/app/openrequest.h"

#include <algorithm>
#include <cstring>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/objfactory.h"
#include "client/objects/win.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "runtime/kltimer.h"

namespace {

int32_t gWindowToClose = -1;
// The document whose windows the next opened item takes over: its session's serial and
// its object id (looked up again, so a document closed meanwhile is never touched).
int32_t gReuseSession = 0;
int32_t gReuseObject = -1;

}  // namespace

void SetWindowToCloseOnOpen(int32_t objectId) { gWindowToClose = objectId; }

void SetReusedFrameWindow(CServerObjWindow* window) {
  gReuseSession = window != nullptr ? window->appSession()->serial() : 0;
  gReuseObject = window != nullptr ? window->objectId : -1;
}

namespace {
uint32_t gPreviewTarget = 0;
}  // namespace

void SetPreviewTarget(uint32_t serial) { gPreviewTarget = serial; }
uint32_t PreviewTarget() { return gPreviewTarget; }

CServerObjWindow* ReusedFrameWindow(CAppSession* session) {
  if (session == nullptr || gReuseObject <= 0 || session->serial() != gReuseSession) return nullptr;
  return session->FindObjectWindow(gReuseObject);
}

CServerObjWindow* CQVOpenSendReply::ReusedWindowOwner() const {
  if (reusedWindowId <= 0) return nullptr;
  CServerObjWindow* owner = appSession_->FindObjectWindow(reusedWindowId);
  if (owner == nullptr || owner->IsDeletePending() || owner->frameWindow == nullptr) return nullptr;
  return owner;
}

CQVOpenSendReply::CQVOpenSendReply(CAppSession* session) : CQVSendReply(session), appSession_(session) {
  InitMLItem(&item);
  deleteWhenDone = 1;
  idleHook = session->IdleHook();
}

void CQVOpenSendReply::Init(int32_t kind, const unsigned char* titleText, const char* pathText, int32_t update) {
  InitMLItem(&item);
  title[0] = 0;
  if (titleText != nullptr) {
    title[0] = titleText[0];
    std::memcpy(title + 1, titleText + 1, titleText[0]);
  }
  reusedWindowId = -1;
  parentRef = ParentReference{};
  parentRef.objectId = -1;
  item.info.kind = static_cast<uint8_t>(kind);
  if (titleText != nullptr && titleText[0] != 0) (void)SetMLItemPString(&item, kMLFieldName, title + 1, title[0]);
  if (pathText != nullptr)
    path = std::string(pathText);
  else
    path.reset();
  updateFlag = update;
}

CServerObjWindow* CQVOpenSendReply::WaitResult(uint32_t ticks) {
  if (!answered) (void)WaitForReply(ticks);
  return resultWindow;
}

void CQVOpenSendReply::Refused(int32_t result) {
  if (result == kSrvErrNotLoggedIn) appSession_->SetState(kSessionOff);
  // An event or to-do waiting for a calendar that did not open is not made later elsewhere.
  appSession_->pendingCalendarCommand = 0;
  if (result != kSrvErrNothingToOpen) {
    // A person without a résumé: the alert says whose ("Résumé for " and the name).
    appSession_->ReportError(0, result, result == kSrvErrNoResume && title[0] != 0 ? title : nullptr);
    // The application closes a session that is left without any window (a refused open of
    // the desktop at the login); a refused open beside open windows closes nothing.
    GetAppServices()->ObjectWindowClosed(appSession_);
  }
  CServerObjWindow* parentWindow = appSession_->FindObjectWindow(parentRef.objectId);
  if (parentWindow != nullptr) parentWindow->ItemChanged(parentRef.index, 0, 0, 0, 0);
}

void CQVOpenSendReply::OnRequestFailed(int32_t, uint8_t* record) {
  answered = 1;
  Refused(QVPRec16(record, QVPReply::kResult));
}

void CQVOpenSendReply::OnReply(int32_t code, uint8_t* reply) {
  answered = 1;
  const int32_t closeId = gWindowToClose;
  gWindowToClose = -1;
  const int32_t result = QVPRec16(reply, QVPReply::kResult);
  if (result != 0 && code != kQVPObjectData) {
    if (result == kSrvErrEndOfThread) {
      KLSysBeep();
      return;
    }
    if (result != kSrvErrAlreadyInUse) {
      Refused(result);
      return;
    }
    appSession_->ReportError(0, result, nullptr);
  }
  CServerObjWindow* window = nullptr;
  switch (code) {
    case kQVPOpenObject:
      window = CreateObjectWindow(appSession_, reply, this);
      break;
    case kQVPOpenListItem:
    case kQVPOpenListItem2: {
      const int16_t container = static_cast<int16_t>(QVPRec16(reply, QVPOpenReply::kItemContainer));
      const int16_t index = static_cast<int16_t>(QVPRec16(reply, QVPOpenReply::kItemIndex));
      if (CServerObjWindow* c = appSession_->FindObjectWindow(container)) c->ItemChanged(index, 0, 0, 2, 0);
      // The item keeps the list kind it was opened with (its row's, or a standard folder's
      // index): byte 10 is the reply's object type, which would turn a calendar (kind 21)
      // into a plain list of kind 1.
      window = CreateObjectWindow(appSession_, reply + QVPOpenReply::kItemRecord, this);
      break;
    }
    case kQVPAlreadyOpen: {
      CServerObjWindow* open =
          appSession_->FindObjectWindow(static_cast<int16_t>(QVPRec16(reply, QVPOpenReply::kObjectNumber)));
      // No new window tells the row it was opened from: the row is told here, or it would
      // stay marked as opening and every later open or reply of it would do nothing.
      if (CServerObjWindow* parentWindow = appSession_->FindObjectWindow(parentRef.objectId);
          parentWindow != nullptr && parentWindow != open)
        parentWindow->ItemChanged(parentRef.index, 0, open != nullptr ? open->objectId : 0, 0, 0);
      if (open != nullptr) {
        open->BringToFront();
        open->RunPendingCalendarCommand();
      }
      // Find pressed again in another folder: the open search form now looks there.
      if (auto* form = dynamic_cast<CFormDoc*>(open); form != nullptr && form->formId == kFormIdSearch)
        form->ShowSearchFolder();
      resultWindow = open;
      return;
    }
    default:
      KLConsolePrintf("CQVOpenSendReply reply not handled\n");
      break;
  }
  if (window != nullptr) {
    // A document whose windows the new one took over goes (and closes on the server).
    if (reusedWindowId > 0) {
      CServerObjWindow* old = appSession_->FindObjectWindow(reusedWindowId);
      if (old != nullptr && old != window && old->frameWindow == nullptr && old->docWindow == nullptr)
        old->ScheduleDelete();
    }
    KLConsolePrintf("Opened object %d of type %d\n", static_cast<int>(window->objectId),
                    static_cast<int>(window->objectType));
    resultWindow = window;
    window->newEntry = newEntry;
    if (freshItem) {
      // It knows where it was made: closed unsaved, it leaves that folder.
      window->freshItem = true;
      window->madeIn = parentRef;
    }
    if (path) {
      window->SetPath(path->c_str());
    } else {
      window->SetPathFromParent(parentRef, 0);
    }
    if (updateFlag) {
      if (CWin* w = window->GetDocWindow()) w->UpdateNow();
    }
  } else {
    CServerObjWindow* parentWindow = appSession_->FindObjectWindow(parentRef.objectId);
    if (parentWindow != nullptr) parentWindow->ItemChanged(parentRef.index, 0, 0, 0, 0);
  }
  if (closeId > 0) {
    CServerObjWindow* close = appSession_->FindObjectWindow(closeId);
    if (close != nullptr && ::WaitForQVPBuffer(appSession_).code() == 0) {
      uint8_t record[kQVPRecordSize] = {};
      (void)QVPSet16(record, QVPCloseRequest::kObject, static_cast<uint16_t>(closeId));
      (void)appSession_->SendEvent(kQVPCloseObject, record, 0);
    }
  }
}

// ---- A new item made in a folder, then opened ----

CNewFormItem::CNewFormItem(CAppSession* session, std::function<void(CServerObjWindow*)> opened)
    : CQVOpenSendReply(session), opened_(std::move(opened)) {
  freshItem = true;
}

void CNewFormItem::SendCreate(uint8_t* record) {
  // Three replies come: the create's, the item's record, the open's.
  deleteWhenDone = 0;
  SendAwaitedRequest(kQVPCreateObject, record, 0, 0);
}

void CNewFormItem::OnReply(int32_t code, uint8_t* reply) {
  if (code == kQVPCreateObject || code == kQVPObjectData) {
    // The base takes the item's record for the folder and asks for the item (request 7).
    CQVSendReply::OnReply(code, reply);
    return;
  }
  deleteWhenDone = 1;
  CQVOpenSendReply::OnReply(code, reply);
  if (resultWindow != nullptr && opened_) opened_(resultWindow);
}

void CNewFormItem::OnRequestFailed(int32_t code, uint8_t* record) {
  deleteWhenDone = 1;
  CQVOpenSendReply::OnRequestFailed(code, record);
}

void CNewFormItem::OnWillOpen(int32_t folderId, int32_t index) {
  parentRef.objectId = static_cast<int16_t>(folderId);
  parentRef.index = static_cast<int16_t>(index);
  item.containerRef = static_cast<int16_t>(folderId);
  item.index = static_cast<int16_t>(index);
}
