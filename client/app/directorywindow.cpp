#include "client/app/directorywindow.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/app/appsession.h"
#include "client/app/objwindows.h"
#include "client/forms/form.h"
#include "client/listwin/directorylist.h"
#include "client/listwin/satpane.h"
#include "client/objects/box.h"
#include "platform/win32/user.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kFormSearch = 141;
constexpr int32_t kFormAnswering = 143;
constexpr int32_t kViewSearchForm = 2;
// The search form's boxes.
enum : int32_t { kBoxName = 1001, kBoxUsers = 1100, kBoxResources = 1101, kBoxGroups = 1102 };
// The requests of the name query and its answer's object.
constexpr int32_t kRequestNamed = 30;
constexpr int32_t kRequestWhoIsOn = 59;
// Titles: list 134 item 4 "Who's Online", 5 "Directory".
constexpr int32_t kTitleOnline = 4;
constexpr int32_t kTitleDirectory = 5;
constexpr int32_t kCmdSearch = 336;
// The keys that act in the name box: Return, and Enter on the keypad.
constexpr int32_t kKeyReturn = 13;
constexpr int32_t kKeyEnter = 145;
constexpr int32_t kCmdSearchIdle = 337;
// The pane's default commands: names back to the asking window, or the user opened.
constexpr int32_t kCmdReturnNames = 100;
constexpr int32_t kCmdOpenUser = 350;
// The answering buttons: To, Cc and Bcc (modes 4, 5 and 14), then Done.
constexpr int32_t kAnswerButtons[] = {333, 334, 335, 100};
bool IsAnswerButton(int32_t command) { return command == 333 || command == 334 || command == 335; }
// Servers from this version take the answering form with every directory.
constexpr int32_t kVersionAnswerForm = 3433;
// The form's width the zoomed window keeps at least.
constexpr int32_t kFormMinWidth = 340;
// The commands a user entry allows by the session's rights word.
constexpr int32_t kCmdResume = 150;

// The search form: a box acting searches at once; its idle turn follows the name typed.
class CDirectorySearchForm : public CForm {
 public:
  explicit CDirectorySearchForm(CDirectoryObjWindow* owner) : owner_(owner) {}
  // The form goes with its window, which may close before the directory object is deleted.
  ~CDirectorySearchForm() override {
    if (owner_ != nullptr) owner_->FormGone(this);
  }
  int32_t OnBoxAction(CBox* box) override {
    const int32_t handled = CForm::OnBoxAction(box);
    if (owner_ != nullptr && box != nullptr &&
        (box->ID == kBoxName || box->ID == kBoxUsers || box->ID == kBoxResources || box->ID == kBoxGroups))
      owner_->SearchNow(box->ID != kBoxName);
    return handled;
  }
  // Return or Enter in the name box is that box's action: the text typed is searched for
  // (or, for a window that asked, the default button answers it), and the focus stays.
  int32_t DoKey(int32_t character, int32_t key) override {
    if ((key == kKeyReturn || key == kKeyEnter) && owner_ != nullptr && current != nullptr &&
        current->ID == kBoxName) {
      if (editor != nullptr && !CommitEditPane()) return 1;
      if (PressDefaultButton() == 0) owner_->SearchNow(false);
      return 1;
    }
    return CForm::DoKey(character, key);
  }
  int32_t DoCommand(int32_t command) override {
    if (command == kCmdSearchIdle && owner_ != nullptr) {
      owner_->SearchIdle(Text(), KLTickCount());
      return 1;
    }
    return CForm::DoCommand(command);
  }
  int32_t Idle() override {
    if (owner_ != nullptr) owner_->SearchIdle(Text(), KLTickCount());
    return CForm::Idle();
  }
  std::string Text() {
    // The text being typed is the editor's until it closes.
    if (CBoxHostPane* host = EditorHost(); host != nullptr && current != nullptr && current->ID == kBoxName) {
      char typed[256] = {};
      const int32_t n = host->GetText(typed, 255);
      return std::string(typed, static_cast<size_t>(std::clamp(n, 0, 255)));
    }
    unsigned char text[256] = {};
    (void)GetBoxPString(GetBoxPtr(kBoxName, 0), text, 255);
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  CDirectoryObjWindow* owner_;
};

}  // namespace

CDirectoryObjWindow::CDirectoryObjWindow(CAppSession* session, int32_t listMode)
    : CListObjWindow(session, new CDirectoryPane, nullptr),
      mode(listMode),
      list_(new (std::nothrow) CDirectoryList(this, listMode, -1)) {
  objectId = -1;
  if (list_ != nullptr) source_ = list_->source();
  // A double click, Return or Enter answers the asking window in modes 0 and 2, and opens
  // the user otherwise.
  auto* pane = static_cast<CDirectoryPane*>(pane_);
  if (pane != nullptr) {
    pane->owner = list_.get();
    pane->defaultCommand = listMode == 0 || listMode == kDirectoryModeOnline ? kCmdReturnNames : kCmdOpenUser;
  }
}

CDirectoryObjWindow::~CDirectoryObjWindow() {
  if (form_ != nullptr) static_cast<CDirectorySearchForm*>(form_)->owner_ = nullptr;
}

KLErr CDirectoryObjWindow::Open() {
  if (list_ == nullptr || pane_ == nullptr) return KLErr(kErrOutOfMemoryClass);
  unsigned char title[256] = {};
  (void)KLGetIndString(title, kStrListFolders, mode >= kDirectoryModeOnline ? kTitleOnline : kTitleDirectory);
  // The form goes above the list: the list is placed below its height.
  // Form 143 answers an asking window (mode 1, and mode 0 too from servers that know the
  // answering modes); 141 searches; mode 3 and mode 1 with an older server have no form.
  const bool newServer = appSession()->GetServerVersion() >= kVersionAnswerForm;
  int32_t formId = 0;
  if (mode == kDirectoryModeAnswering) {
    formId = newServer ? kFormAnswering : 0;
  } else if (mode == 0) {
    formId = newServer ? kFormAnswering : kFormSearch;
  } else if (mode == kDirectoryModeOnline) {
    formId = kFormSearch;
  }
  auto* form = formId != 0 ? new CDirectorySearchForm(this) : nullptr;
  if (form != nullptr && !ReadFormBand(form, formId)) form = nullptr;
  const KLErr made = CreateListWindow(0, title);
  if (made.code() != 0) {
    if (form != nullptr) CPropertyRoot::Dispose(form);
    return made;
  }
  list_->SetPane(pane_);
  if (form != nullptr && PlaceFormBand(form, kViewSearchForm)) {
    form_ = form;
    // The buttons that answer a window serve only a window that asked; the one of the list
    // it asked for is the default, so Return in the name box answers with it.
    CServerObjWindow* asker = askingWindow >= 0 ? appSession()->FindObjectWindow(askingWindow) : nullptr;
    for (int32_t id : kAnswerButtons) form->SetBoxActive(id, asker != nullptr ? 1 : 0);
    if (asker != nullptr) {
      const int32_t button = askedMode == 5 ? 334 : askedMode == 14 ? 335 : 333;
      form->SetDefaultButton(button, 1);
    }
  }
  ShowWindows();
  // The name box takes what is typed first.
  if (form_ != nullptr) {
    form_->FocusBox(kBoxName, 0);
    form_->BecomeTarget();
    if (form_->hwnd != nullptr) SetFocus(form_->hwnd);
  }
  return kNoErr;
}

void CDirectoryObjWindow::OnReply(int32_t code, uint8_t* reply) {
  if (code != kRequestNamed && code != kRequestWhoIsOn) {
    CListObjWindow::OnReply(code, reply);
    return;
  }
  if (frameWindow != nullptr) frameWindow->SetBusy(0);
  const int16_t result = static_cast<int16_t>(QVPRec16(reply, QVPNameCheckReply::kResult));
  if (result != 0) {
    ReportError(0, result, nullptr);
    return;
  }
  // The listing the answer names streams in as this window's object. A search named the
  // listing before it, which the server has closed in its place; a search that found
  // nothing leaves no listing to name.
  const int16_t listing = static_cast<int16_t>(QVPRec16(reply, QVPNameCheckReply::kList));
  const int16_t current = listing > 0 ? listing : -1;
  if (current != objectId) {
    objectId = current;
    // Searches, log-offs and the entries picked name the listing by this reference.
    if (list_ != nullptr) list_->SetObjectRef(current);
  }
  // An entry found: its kind, flags and name as a directory entry's first bytes.
  if (list_ == nullptr) return;
  uint8_t entry[kDirEntrySize] = {};
  entry[1] = reply[QVPNameCheckReply::kKind];
  entry[2] = reply[QVPNameCheckReply::kFlags];
  const uint8_t n = std::min<uint8_t>(reply[QVPNameCheckReply::kName], kDirEntryNameMax);
  entry[3] = n;
  std::memcpy(entry + 4, reply + QVPNameCheckReply::kName + 1, n);
  list_->OnSearchReply(entry, sizeof entry);
  // The entry the name typed names stays chosen, for a button pressed with the next key.
  list_->SelectByText(FormText());
}

void CDirectoryObjWindow::OnObjectData(uint8_t* record) {
  uint8_t wire[kQVPRecordSize];
  int32_t length = 0;
  WireRecord(record, wire, &length);
  if (list_ == nullptr || length <= 0) {
    CServerObjWindow::OnObjectData(record);
    return;
  }
  list_->OnObjectData(wire, static_cast<size_t>(length));
}

KLErr CDirectoryObjWindow::SendRequest(int32_t code, const uint8_t* record, size_t length) {
  if (code != kRequestNamed) return CServerObjWindow::SendRequest(code, record, length);
  uint8_t host[kQVPRecordSize];
  WireRequestToHost(code, record, length, host);
  SendAwaitedRequest(code, host, 0, 0);
  return kNoErr;
}

int32_t CDirectoryObjWindow::DoCommand(int32_t command) {
  if (command == kCmdSearch) {
    SearchNow(true);
    return 1;
  }
  if (list_ != nullptr && list_->DoCommand(command) != 0) {
    // Done: the names went back, and the directory has served its window (unless the user
    // keeps directories open).
    if (command == kCmdReturnNames && gKeepDirectoryOpen) {
      if (pane_ != nullptr) pane_->InvalidateAll();
      KeepTarget();
    } else if (command == kCmdReturnNames) {
      // The window goes (and with it the listing on the server), not only the listing.
      if (CWin* window = GetDocWindow()) {
        window->Close();
      } else {
        if (pane_ != nullptr) pane_->InvalidateAll();
        Close();
      }
    } else if (IsAnswerButton(command)) {
      // The asking window opened an editor on the names it took; the directory keeps the
      // keys and commands, so that its Done goes to it and not to that window.
      KeepTarget();
    }
    return 1;
  }
  return CServerObjWindow::DoCommand(command);
}

void CDirectoryObjWindow::DoCommandStatus() {
  CServerObjWindow::DoCommandStatus();
  if (gMenuBar == nullptr || list_ == nullptr) return;
  // The user commands of the first selected entry's kind, by the session's rights.
  for (int32_t c : list_->EnabledCommands(appSession()->Privileges())) (void)gMenuBar->EnableItem(c);
  if (pane_ != nullptr && pane_->CountSelected() > 0 && askingWindow >= 0 &&
      appSession()->FindObjectWindow(askingWindow) != nullptr) {
    for (int32_t c : kAnswerButtons) (void)gMenuBar->EnableItem(c);
  }
}

void CDirectoryObjWindow::KeepTarget() {
  if (pane_ == nullptr) return;
  pane_->BecomeTarget();
  if (pane_->hwnd != nullptr) SetFocus(pane_->hwnd);
}

bool CDirectoryObjWindow::TypeIntoSearch(int32_t character) {
  if (form_ == nullptr || form_->GetBoxPtr(kBoxName, 0) == nullptr) return false;
  form_->FocusBox(kBoxName, 0);
  form_->BecomeTarget();
  if (form_->hwnd != nullptr) SetFocus(form_->hwnd);
  (void)form_->DoKey(character, 0);
  return true;
}

bool CDirectoryObjWindow::GetStdRect(RECT* rect) {
  if (pane_ == nullptr) return false;
  RECT content{};
  pane_->GetContentBounds(&content);
  *rect = RECT{0, 0, std::max<LONG>(content.right, 1), std::max<LONG>(content.bottom, 1)};
  if (form_ != nullptr) {
    RECT bounds{};
    form_->GetRootBounds(&bounds);
    rect->bottom += bounds.bottom - bounds.top;
    rect->right = std::max<LONG>(rect->right, kFormMinWidth);
  }
  return true;
}

uint8_t CDirectoryObjWindow::FormFlags() {
  uint8_t flags = 0;
  if (form_ == nullptr) return flags;
  int32_t on = 0;
  if (form_->GetBoxLong(form_->GetBoxPtr(kBoxUsers, 0), &on) && on != 0) flags |= 4;
  if (form_->GetBoxLong(form_->GetBoxPtr(kBoxResources, 0), &on) && on != 0) flags |= 8;
  if (form_->GetBoxLong(form_->GetBoxPtr(kBoxGroups, 0), &on) && on != 0) flags |= 2;
  return flags;
}

std::string CDirectoryObjWindow::FormText() {
  return form_ != nullptr ? static_cast<CDirectorySearchForm*>(form_)->Text() : std::string();
}

void CDirectoryObjWindow::SearchIdle(const std::string& text, uint32_t now) {
  if (list_ == nullptr) return;
  list_->searchFlags = FormFlags();
  (void)list_->SearchIdle(text, now);
}

void CDirectoryObjWindow::SearchNow(bool always) {
  if (list_ == nullptr) return;
  list_->searchFlags = FormFlags();
  // The list follows the text at once, so a button pressed with the same key (Return) acts
  // on the entry the text names.
  const std::string text = FormText();
  list_->SelectByText(text);
  (void)list_->SearchNow(text, always);
}

namespace {

// The name query opens its window and sends the query through it.
KLErr OpenNameQueryWindow(CAppSession* session, int32_t request, const uint8_t* record, const unsigned char*,
                          int32_t windowKind) {
  auto* window = new (std::nothrow) CDirectoryObjWindow(session, windowKind);
  if (window == nullptr) return KLErr(kErrOutOfMemoryClass);
  // A query sent for a window names it: the names picked go back there, into the list it
  // asked for (the query's second word).
  const int16_t asker = static_cast<int16_t>(QVPRec16(record, 0));
  if (asker >= 0) {
    window->askingWindow = asker;
    window->askedMode = static_cast<int16_t>(QVPRec16(record, 2));
  }
  const KLErr opened = window->Open();
  if (opened.code() != 0) {
    window->ScheduleDelete();
    return opened;
  }
  uint8_t copy[kQVPRecordSize];
  std::memcpy(copy, record, kQVPRecordSize);
  window->SendAwaitedRequest(request, copy, 0, 0);
  return kNoErr;
}

}  // namespace

bool gKeepDirectoryOpen = false;

void InstallNameQueryWindows() {
  SetNameQueryHook(&OpenNameQueryWindow);
  gKeepDirectoryOpen = KLGetProfileInt("ZUDarid", "KeepDirectoryOpen", 0) != 0;
}
