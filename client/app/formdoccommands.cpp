// The form document's commands, their enabling, the close check and the uploads that keep a
// document open until they are done.
#include <algorithm>
#include <cstring>
#include <string>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/openrequest.h"
#include "client/app/itemcommands.h"
#include "client/app/objfactory.h"
#include "client/app/objwindows.h"
#include "client/app/voicepane.h"
#include "client/forms/group.h"
#include "client/objects/commander.h"
#include "platform/win32/user_input.h"
#include "runtime/klalert.h"
#include "runtime/klmenu.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

enum : int32_t {
  kCmdClose = 4,
  kCmdSaveAs = 5,
  kCmdApply = 100,
  kCmdCancel = 101,
  kCmdNextItem = 141,
  kCmdProperties = 143,
  kCmdDelete = 144,
  kCmdSend = 152,
  kCmdAttachFile = 160,
  kCmdSaveAttachment = 161,
  kCmdOpenAttachment = 166,
  kCmdPreviousItem = 169,
  kCmdDisconnect = 331,
  kCmdViewFile = 339,
  kCmdInsertVoice = 360,
  kCmdInternetHeader = 368,
  kCmdWithdrawItem = 386,
  kCmdNextUnread = 641,
  kCmdPreviousUnread = 669,
};

// Boxes of the close actions of the quick setup form.
constexpr int32_t kQuickSetupBoxes[] = {1000, 1001, 1002};
// The attachment list.
constexpr int32_t kBoxAttachments = 13;
// The name lists whose editor must be finished before the document closes.
bool IsNameList(int32_t id) { return id == 9 || id == 11 || id == 30; }

constexpr int32_t kAlertDeleteDocument = 1108;
constexpr int32_t kErrNameUnfinished = 4052;  // "Sorry, you must complete the last name entered..."
// String list 162: the question of uploads in progress.
constexpr int32_t kUploadQuestionList = 162;

}  // namespace

int32_t CFormDoc::AttachmentCount() const {
  return static_cast<int16_t>(QVPRec16(openRecord, FormInfoReply::kItemCount));
}

void CFormDoc::CountStartedUpload() {
  (void)QVPSet16(openRecord, FormInfoReply::kItemCount, static_cast<uint16_t>(AttachmentCount() + 1));
}

void CFormDoc::FillSetupFields() {
  constexpr int32_t kBoxSettingsName = 1000;
  if (formId != kFormIdQuickSetup || pane == nullptr || appSession_->settingsDocument == nullptr) return;
  CBox* box = pane->GetBoxPtr(kBoxSettingsName, 0);
  if (box == nullptr) return;
  unsigned char title[256] = {};
  appSession_->settingsDocument->GetTitle(title);
  (void)pane->SetBoxData(box, title + 1, title[0]);
  box->Invalidate(kDrawAll);
}

bool CFormDoc::NameListsComplete() {
  if (pane == nullptr || pane->editor == nullptr) return true;
  int32_t id = 0, subIndex = 0;
  pane->GetFocusBoxID(&id, &subIndex);
  if (!IsNameList(id)) return true;
  // An open name editor holding text the user has not committed yet.
  CBoxHostPane* host = pane->EditorHost();
  return host == nullptr || host->GetTextLength() == 0 || host->GetStateFlag() == 0;
}

int32_t CFormDoc::CanClose() {
  if (!NameListsComplete()) {
    ReportError(0, kErrNameUnfinished, nullptr);
    return 0;
  }
  CommitEdit(0);
  if (formId == kFormIdAutoRegister) {
    closeFlag = 1;
    return 1;
  }
  if (CServerObjWindow::CanClose() == 0) return 0;
  if (DiscardFreshItem()) return 0;
  if (newEntry && closeFlag == 0) return AwaitEntryClose();
  if (busyCount > 0) {
    // Uploads still run: the document goes when the last one is done.
    closeWhenDone = true;
    if (CWin* w = GetDocWindow()) ShowWindow(w->hwnd, SW_HIDE);
    return 0;
  }
  return 1;
}

bool CFormDoc::DiscardFreshItem() {
  const bool calendarItem =
      formId == kFormIdCalendarEvent || formId == kFormIdCalendarTask || formId == kFormIdVoiceGreeting;
  if (!freshItem || !calendarItem) return false;
  // Saved on the way out (the question answered with Save): it stays.
  if (closeFlag == 0 && (windowFlags & kWindowFlagUnsaved) != 0) return false;
  freshItem = false;
  if (madeIn.objectId <= 0) return false;
  // Closed without its changes, the item of the folder it was made in goes after it.
  closeFlag = 1;
  deleteItemOnClose = true;
  ScheduleDelete();
  return true;
}

int32_t CFormDoc::AwaitEntryClose() {
  if (awaitedCloseId != -1) return 0;  // already asked: the answer decides
  // Without a session to answer (logged off, link gone) the window goes as any other.
  if (objectId <= 0 || appSession_->GetState() != kSessionLoggedIn) return 1;
  const int32_t id = objectId;
  if (CloseAwaited().code() != 0) {
    MessageBeep(0);
    return 0;
  }
  awaitedCloseId = id;
  if (CWin* w = GetDocWindow()) w->SetBusy(1);
  return 0;
}

void CFormDoc::EntryCloseAnswered(int32_t result) {
  const int32_t id = awaitedCloseId;
  awaitedCloseId = -1;
  if (CWin* w = GetDocWindow()) w->SetBusy(0);
  // Made (or no longer on the server): the window goes.
  if (result == 0 || result == kSrvErrInvalidObjID) {
    ScheduleDelete();
    return;
  }
  // Refused: the server kept the form open, and it goes on as it was.
  objectId = static_cast<int16_t>(id);
}

void CFormDoc::EndBusy() {
  if (busyCount > 0) --busyCount;
  if (busyCount > 0) return;
  if (reopenWhenDone) {
    reopenWhenDone = false;
    RemoveLinkedItems();
    (void)ReopenForAction(kItemActionSend);
  }
  if (closeWhenDone) {
    closeWhenDone = false;
    ScheduleDelete();
  }
}

int32_t CFormDoc::ConfirmPendingUploads(bool closeAfter) {
  unsigned char title[256] = {}, text[256] = {}, verb[256] = {};
  KLGetIndString(title, kUploadQuestionList, 1);
  KLGetIndString(text, kUploadQuestionList, 4);
  KLGetIndString(verb, kUploadQuestionList, 2);
  std::string message(reinterpret_cast<const char*>(text + 1), text[0]);
  const std::string v(reinterpret_cast<const char*>(verb + 1), verb[0]);
  const std::string count = std::to_string(busyCount);
  for (const auto& [mark, with] : {std::pair<std::string, std::string>{"^1", v}, {"^2", count}, {"^3", v}}) {
    for (size_t at = message.find(mark); at != std::string::npos; at = message.find(mark, at + with.size()))
      message.replace(at, mark.size(), with);
  }
  const std::string t(reinterpret_cast<const char*>(title + 1), title[0]);
  if (KLMessageBoxKind(message.c_str(), t.c_str(), kKLBoxYesNo) == kKLAnswerYes) return 0;
  reopenWhenDone = true;
  closeWhenDone = closeAfter;
  return 1;
}

void CFormDoc::RunCloseActions() {
  switch (formId) {
    case kFormIdQuickSetup:
      ApplyBoxActions(kQuickSetupBoxes, static_cast<int32_t>(std::size(kQuickSetupBoxes)));
      (void)appSession_->TakeWindowCredit();
      return;
    case kFormIdAutoRegister:
      closeFlag = 1;
      (void)PostAppCommand(kCmdDisconnect, 0);
      return;
    case kFormIdRegistered: {
      // The account the server made for this user: the session keeps what it lacks, in
      // memory only (the file gets it only when the user saves it).
      unsigned char userId[256] = {}, password[256] = {};
      if (!ReadRegisteredCredentials(userId, password)) return;
      (void)appSession_->FillMissingCredentials(userId, password, kRegisteredPasswordMax);
      std::memset(password, 0, sizeof password);
      return;
    }
    default:
      return;
  }
}

bool CFormDoc::ReadRegisteredCredentials(unsigned char* userId, unsigned char* password) {
  if (pane == nullptr) return false;
  (void)pane->GetBoxPString(pane->GetBoxPtr(kBoxRegisteredUserId, 0), userId, 255);
  (void)pane->GetBoxPString(pane->GetBoxPtr(kBoxRegisteredPassword, 0), password, 255);
  if (userId[0] <= kUserIdMax && password[0] <= kRegisteredPasswordMax) return true;
  // Longer input is refused, not cut: a cut password would only fail at the next login.
  std::memset(password, 0, 256);
  ReportError(0, kErrOutOfRange, nullptr);
  return false;
}

KLErr CFormDoc::SaveRegisteredCredentials() {
  unsigned char userId[256] = {}, password[256] = {};
  if (!ReadRegisteredCredentials(userId, password)) return KLErr(kErrOutOfRange);
  const std::string id(reinterpret_cast<const char*>(userId + 1), userId[0]);
  std::string secret(reinterpret_cast<const char*>(password + 1), password[0]);
  std::memset(password, 0, sizeof password);
  const KLErr err = GetAppServices()->SaveSessionCredentials(appSession_, id.c_str(), secret.c_str());
  std::fill(secret.begin(), secret.end(), '\0');
  return err;
}

void CFormDoc::SendAnswered(int32_t result) {
  if (result == 0) return;
  objectInfo.info.flagsA = static_cast<uint8_t>(objectInfo.info.flagsA & ~0x20);
  ShowHeaderInfo();
  if (pane != nullptr) pane->InvalidateAll();
}

KLErr CFormDoc::ReopenForAction(int32_t action) {
  int32_t answer = kItemStop;
  if (action == kItemActionDelete) {
    CItemDelete remove(appSession_, this, 0);
    answer = Reopen(&remove);
  } else {
    CItemSend send(appSession_, this, action == kItemActionSendKeep ? 1 : 0);
    answer = Reopen(&send);
  }
  if (answer == kItemStop) return KLErr(kSrvErrNotLoggedIn);
  return kNoErr;
}

int32_t CFormDoc::DoCommand(int32_t command) {
  switch (command) {
    case kCmdClose:
      RunCloseActions();
      return CServerObjWindow::DoCommand(command);
    case kCmdSaveAs:
      if (formId != kFormIdRegistered) return CServerObjWindow::DoCommand(command);
      if (SaveRegisteredCredentials().ok()) ScheduleDelete();
      return 1;
    case kCmdApply:
      if (formId == kFormIdAutoRegister) {
        (void)appSession_->TakeWindowCredit();
        ScheduleDelete();
        return CServerObjWindow::DoCommand(command);
      }
      closeFlag = 0;
      if (newEntry) {
        CommitEdit(0);
        if (AwaitEntryClose() == 0) return 1;
      }
      freshItem = false;
      attributes &= ~kAttrSavable;
      closingSaved = true;
      if (CWin* w = GetDocWindow()) w->Close();
      return 1;
    case kCmdCancel:
      if (formId == kFormIdAutoRegister) {
        RunCloseActions();
        return 1;
      }
      closeFlag = 1;
      if (!DiscardFreshItem()) ScheduleDelete();
      return 1;
    case kCmdNextItem:
    case kCmdPreviousItem:
    case kCmdNextUnread:
    case kCmdPreviousUnread: {
      CommitEdit(0);
      CServerObjWindow* parentWindow = appSession_->FindObjectWindow(parentRef.objectId);
      // The item the folder opens next shows in this document's frame.
      CReusedFrameScope reuse(this);
      if (parentWindow == nullptr || parentWindow == this || parentWindow->DoCommand(command) == 0) MessageBeep(0);
      return 1;
    }
    case kCmdDelete: {
      unsigned char title[256] = {};
      GetTitle(title);
      if (KLAlert(kAlertDeleteDocument, title) == 1) (void)ReopenForAction(kItemActionDelete);
      return 1;
    }
    case kCmdSend:
      freshItem = false;
      CommitEdit(0);
      objectInfo.info.flagsA |= 0x20;
      ShowHeaderInfo();
      (void)ReopenForAction(kItemActionSend);
      if (pane != nullptr) pane->InvalidateAll();
      return 1;
    case kCmdAttachFile:
      (void)AttachFile();
      return 1;
    case kCmdViewFile:
      // A voice attachment plays in the voice pane; any other opens as a file.
      if (voicePane != nullptr && voicePane->LoadSelectedVoiceAttachment(pane) != 0) return 1;
      [[fallthrough]];
    case kCmdOpenAttachment:
    case kCmdSaveAttachment:
      if (pane != nullptr) pane->DownloadAttachments(command != kCmdSaveAttachment);
      return 1;
    case kCmdInsertVoice:
      if (IsMessageObjType(objectType) && (attributes & kAttrVoiceAllowed) != 0) (void)MakeVoicePane(this);
      return 1;
    case kCmdWithdrawItem:
      (void)SendItemAction(CurrentCommandParameter());
      return 1;
    case kCmdInternetHeader:
      return 0;
    default:
      return CServerObjWindow::DoCommand(command);
  }
}

void CFormDoc::DoCommandStatus() {
  CKLMenuBar* bar = gMenuBar;
  if (bar != nullptr && appSession_->GetState() == kSessionLoggedIn) {
    if (formId >= 7900) (void)bar->EnableItem(kCmdSend);
    if (attributes & kAttrProperties) (void)bar->EnableItem(kCmdProperties);
    if (attributes & kAttrDeletable) (void)bar->EnableItem(kCmdDelete);
    (void)bar->EnableItem(kCmdNextItem);
    (void)bar->EnableItem(kCmdNextUnread);
    if (pane != nullptr) pane->UpdateMenus();
    // The attachment list counts while it is empty too (it has no row 0 then).
    if (Editable() && pane != nullptr && pane->GetBoxByID(kBoxAttachments) != nullptr)
      (void)bar->EnableItem(kCmdAttachFile);
    if (Editable()) (void)bar->EnableItem(kCmdInsertVoice);
    // Save (the toolbar's): the changes are on the server already; it closes the document
    // without asking.
    if (Editable()) (void)bar->EnableItem(kCmdApply);
    if (internetHeader != 0) (void)bar->EnableItem(kCmdInternetHeader);
  }
  CServerObjWindow::DoCommandStatus();
}
