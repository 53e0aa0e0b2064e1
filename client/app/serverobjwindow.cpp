// The server-object window base: life cycle, open replies, object data and the server's
// instructions, requests, the windows and the hooks the list windows use.
#include "client/app/serverobjwindow.h"
#include "client/objects/globalprefs.h"

#include "client/listwin/listpreview.h"
#include "client/app/voicepane.h"

#include "client/app/urlitems.h"

#include <algorithm>
#include <cstring>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/newmessage.h"
#include "client/app/objfactory.h"
#include "client/app/objwindows.h"
#include "client/app/openrequest.h"
#include "client/app/rezretriever.h"
#include "client/graphics/openurl.h"
#include "client/lists/slotarray.h"
#include "client/objects/splitbar.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klmenu.h"
#include "runtime/klres.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "runtime/klurlesc.h"
#include "runtime/klfile/klfile.h"

namespace {

int32_t gCurrentObjectId = 0;
CAppSession* gCurrentObjectSession = nullptr;

const unsigned char kNoText[1] = {0};

// Server instruction fields.
constexpr int32_t kFieldTitle = 8000;
constexpr int32_t kFieldSound = 8004;
constexpr int32_t kFieldQuestion = 8012;
constexpr int32_t kFieldToFront = 8013;
constexpr int32_t kFieldOpenURL = 8016;

constexpr int32_t kAlertMemoryLow = 4084;
constexpr int32_t kCursorWait = 4;
constexpr int32_t kCursorArrow = 137;

constexpr uint32_t kResTypeSound = 0x736E6420;  // 'snd '

// Request 18 (the current object) and its record.
constexpr int32_t kRequestCurrentObject = 18;
// Request 11 (an item action) and the action that removes an item.
constexpr int32_t kRequestItemAction = 11;
constexpr int16_t kActionRemoveItem = 7;
// Request 66 (the listing again, or a close notice).
constexpr int32_t kRequestListing = 66;

// Titles of the parent reference keep at most this many characters.
constexpr int32_t kParentTitleMax = 29;

}  // namespace

// ---- The current object pair ----

void SetCurrentObjectPair(int32_t objectId, CAppSession* session) {
  gCurrentObjectId = objectId;
  gCurrentObjectSession = session;
}

void ClearCurrentObject() { SetCurrentObjectPair(0, nullptr); }

void GetCurrentObjectPair(int32_t* objectId, CAppSession** session) {
  *objectId = gCurrentObjectId;
  *session = gCurrentObjectSession;
}

// ---- Life cycle ----

CServerObjWindow::CServerObjWindow(CAppSession* session) : CQVSendReply(session), appSession_(session) {
  ++appSession_->windowCount;
  InitMLItem(&objectInfo);
  idleHook = appSession_->IdleHook();
}

void CServerObjWindow::LeaveWindowCount() {
  if (!countsAsWindow) return;
  countsAsWindow = false;
  if (appSession_->windowCount > 0) --appSession_->windowCount;
}

namespace {
// The client object number of the session's own mailbox block (new items are made in it),
// and the object type of a mailbox window.
constexpr int16_t kSessionMailboxBlock = 2;
constexpr int32_t kObjTypeMailbox = 24;
}  // namespace

CServerObjWindow::~CServerObjWindow() {
  // Close() is CQVSendReply's: request 12 with the discard mark as its flag byte.
  const int16_t parentId = parentRef.objectId;
  const int16_t parentIndex = parentRef.index;
  Close();
  if (deleteItemOnClose && madeIn.objectId > 0 && appSession_->IsConnected()) {
    // Action 1 of request 11: the folder's item goes. An item of the session's mailbox
    // block goes through the mailbox window when one is open, whose row goes with it.
    int16_t folder = madeIn.objectId;
    if (folder == kSessionMailboxBlock) {
      for (CQVSendReply* o = appSession_->FirstObject(); o != nullptr; o = o->nextObject) {
        CServerObjWindow* w = appSession_->FindObjectWindow(o->objectId);
        if (w == o && w != this && w->objectType == kObjTypeMailbox && !w->IsDeletePending()) folder = w->objectId;
      }
    }
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, static_cast<uint16_t>(folder));
    (void)QVPSet16(record, 2, 1);
    (void)QVPSet16(record, 4, static_cast<uint16_t>(madeIn.index));
    (void)appSession_->SendEvent(kQVPDeleteFieldData, record, 0);
  }
  if (parentId != 0) {
    CServerObjWindow* parentWindow = appSession_->FindObjectWindow(parentId);
    if (parentWindow != nullptr && parentWindow != this) parentWindow->ItemChanged(parentIndex, 0, 0, 0, 0);
  }
  // The session's count no longer holds this window when the application hears of it. An
  // object that is none of the session's windows (the preferences fetched at the login, an
  // address being followed) closing is no window closing: the session's last window decides.
  if (countsAsWindow) {
    if (appSession_->windowCount > 0) --appSession_->windowCount;
    GetAppServices()->ObjectWindowClosed(appSession_);
  }
  if (frameWindow != nullptr) {
    CObjFrameWind* frame = frameWindow;
    frameWindow = nullptr;
    frame->owner = nullptr;
    delete frame;
  }
  if (objWin != nullptr) objWin->owner = nullptr;
  objWin = nullptr;
  // A preview pane that still shows this object only disposes of its panes.
  if (CListPreviewPane* preview = CListPreviewPane::FromSerial(previewSerial); preview != nullptr)
    preview->ForgetContent(this);
  if (voicePane != nullptr) voicePane->host = nullptr;
  voicePane = nullptr;
  docWindow = nullptr;
  if (relatedWindow != nullptr) relatedWindow = nullptr;
  if (appSession_->serverPrefsObject == this) appSession_->serverPrefsObject = nullptr;
  delete itemList;
  itemList = nullptr;
}

// ---- Open replies ----

int32_t CServerObjWindow::OnOpenReply(int32_t code, uint8_t* record, int32_t) {
  return OnOpenReply(code, record, static_cast<CQVOpenSendReply*>(nullptr));
}

int32_t CServerObjWindow::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  if (code != kQVPOpenObject && code != 60 && code != kQVPOpenListItem && code != 64 && code != kQVPOpenListItem2)
    return 0;
  if (source != nullptr) objectInfo = source->item;
  TakePreviewPane(source);
  const uint8_t* shifted = code == kQVPOpenListItem ? reply + kOpenReplyShift63 : reply;
  auto* info = reinterpret_cast<uint8_t*>(&objectInfo);
  info[kObjInfoType] = shifted[QVPOpenReply::kType];
  if (reply[QVPOpenReply::kView] != 0) info[kObjInfoSubKind] = shifted[QVPOpenReply::kView];
  const int16_t id = static_cast<int16_t>(QVPRec16(shifted, QVPOpenReply::kObjectNumber));
  std::memcpy(info + kObjInfoObjectId, &id, sizeof id);
  SetObjectInfo(shifted[QVPOpenReply::kType], id, QVPRec32(shifted, QVPOpenReply::kRights),
                QVPRec16(shifted, QVPOpenReply::kCodePage));
  return 0;
}

void CServerObjWindow::SetObjectInfo(int32_t type, int32_t id, uint32_t attrs, uint16_t codePage) {
  objectId = static_cast<int16_t>(id);
  objectType = static_cast<int16_t>(type);
  attributes = attrs;
  const bool serverGives = appSession_->GetServerVersion() >= kServerVersionObjectCodePage && codePage != 0;
  wireCodePage = static_cast<int16_t>(serverGives ? codePage : kMacCodePage);
  hostCodePage = static_cast<int16_t>(KLGetCodePage());
}

// ---- Failures and errors ----

void CServerObjWindow::OnRequestFailed(int32_t code, uint8_t* record) {
  switch (code) {
    case kQVPInsertFieldData:
      cancelUpload = 1;
      [[fallthrough]];
    case kQVPCreateObject:
    case 15:
    case 16:
    case 17:
      ReportError(0, QVPRec16(record, QVPReply::kResult), kNoText);
      return;
    default:
      CQVSendReply::OnRequestFailed(code, record);
  }
}

void CServerObjWindow::ReportError(int32_t kind, int32_t code, const unsigned char* text) {
  appSession_->ReportError(kind, code, text);
}

// ---- Object data ----

void CServerObjWindow::OnObjectData(uint8_t* record) {
  if (IgnoreIfMemoryLow() == 1) return;
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  if (sub == kDataEOF) {
    if (CWin* w = GetDocWindow()) {
      w->SetBusy(0);
      w->ShowProgress(1, 1);
    }
    CQVSendReply::OnObjectData(record);
    return;
  }
  if (sub == kFieldTitle) {
    // The title: length in the low 15 bits of the word at byte 8, less the 3 bytes of the
    // kind word and the length byte. A shorter length gives no title.
    const int32_t length = (QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask) - 3;
    if (length <= 0) return;
    const int32_t n = std::min({length, 255, QVPObjectData::kMaxBytes - 3});
    unsigned char title[256];
    title[0] = static_cast<unsigned char>(
        ConvertText(record + 13, n, static_cast<uint16_t>(wireCodePage), title + 1, 255, static_cast<uint16_t>(hostCodePage)));
    SetTitle(title);
    return;
  }
  CQVSendReply::OnObjectData(record);
}

void CServerObjWindow::SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t) {
  dbMessageBox(fieldId, index, data, length);
}

int32_t GetFieldNumber(const uint8_t* value, int32_t length) {
  if (value == nullptr || length < 0) return 0;
  const uint16_t kind = QVPGetHost16(value, 0);
  if ((kind == kKindShort6 || kind == kKindShort) && length >= 2) return static_cast<int16_t>(QVPGetHost16(value, 2));
  if (kind == kKindLong && length >= 4) return static_cast<int32_t>(QVPGetHost32(value, 2));
  return 0;
}

void CServerObjWindow::dbMessageBox(int32_t fieldId, int32_t index, const uint8_t* value, int32_t length) {
  switch (fieldId) {
    case kFieldTitle: {
      if (length <= 0 || GetDocWindow() == nullptr) return;
      unsigned char title[256];
      title[0] = static_cast<unsigned char>(std::min(length, 255));
      std::memcpy(title + 1, value + 2, title[0]);
      SetTitle(title);
      return;
    }
    case kFieldSound: {
      const int32_t id = GetFieldNumber(value, length);
      if (KLGetResource(kResTypeSound, id) != 0) {
        (void)appSession_->PlaySound(id);
      } else if (appSession_->GetServerVersion() > kVersionIconRetrieval && appSession_->GetLink() != nullptr &&
                 id > 0 && id <= 32767) {
        // Fetched from the server's resources and played once it has come.
        if (auto* fetch = new (std::nothrow) CSoundRetriever(appSession_))
          fetch->RequestById(kResTypeSound, static_cast<int16_t>(id));
      }
      return;
    }
    case kFieldQuestion:
      AskServerQuestion(index, value, length);
      return;
    case kFieldToFront:
      BringToFront();
      return;
    case kFieldOpenURL: {
      if (length <= 0) return;
      std::string url(reinterpret_cast<const char*>(value + 2), static_cast<size_t>(length));
      const size_t nul = url.find('\0');
      if (nul != std::string::npos) url.resize(nul);
      // The server names an address to show: it leaves the client only with the user's
      // agreement, and only for the schemes a browser or mailer takes.
      const int32_t e = OpenURLAfterAsking(url, true);
      if (e != 0 && e != kKLErrCanceled) ReportError(0, e, nullptr);
      return;
    }
    default:
      return;
  }
}

// A question of the server comes in three calls: the message, the title, then the button
// set; the answer goes back as field 8012.
void CServerObjWindow::AskServerQuestion(int32_t index, const uint8_t* value, int32_t length) {
  auto text = [&]() {
    std::string s(reinterpret_cast<const char*>(value + 2), static_cast<size_t>(std::max(length, 0)));
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
  };
  switch (questionStep) {
    case 0:
      questionMessage = text();
      ++questionStep;
      return;
    case 1:
      questionTitle = text();
      ++questionStep;
      return;
    case 2: {
      const int32_t buttons = GetFieldNumber(value, length);
      const int32_t answer = KLMessageBoxKind(questionMessage.c_str(), questionTitle.c_str(), buttons);
      questionMessage.clear();
      questionTitle.clear();
      questionStep = 0;
      const int16_t word = static_cast<int16_t>(answer);
      (void)UpdateField(kFieldQuestion, index, &word, sizeof word, kKindShort);
      return;
    }
    default:
      KLConsolePrintf("Missing Case in dbMessageBox\n");
      return;
  }
}

int32_t CServerObjWindow::IgnoreIfMemoryLow() {
  if (!GetAppServices()->MemoryLow()) return 0;
  if (!memoryLowNoted) {
    memoryLowNoted = 1;
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, static_cast<uint16_t>(objectId));
    (void)SendRequest(kRequestListing, record, 0);
    KLSetPendingAlert(kAlertMemoryLow, kErrOutOfMemoryClass, nullptr);
  }
  return 1;
}

// ---- Requests ----

void CServerObjWindow::SendObjectRequest(uint8_t kind, int16_t container, int16_t form, const unsigned char* title,
                                         int16_t c, const uint8_t* pair, const uint8_t* triple, int16_t d, int16_t e) {
  unsigned char fallback[256] = {};
  if (title == nullptr) {
    int32_t item = 0;
    switch (kind) {
      case 1: item = 16; break;
      case 2: item = 17; break;
      case 4: item = 19; break;
      case 14: item = 3; break;
      case 22: item = 18; break;
      default: break;
    }
    if (item != 0 && KLGetIndString(fallback, kStrListFolders, item) != 0) title = fallback;
  }
  CQVSendReply::SendObjectRequest(kind, container, form, title, c, pair, triple, d, e);
}

int32_t CServerObjWindow::SendData(const uint8_t* data, int32_t length, int32_t offset, int32_t value1,
                                   int32_t value2, int32_t convert) {
  if (appSession_->GetLink() == nullptr) return 0;
  if (length > 100) KLSetCursor(kCursorWait);
  CWin* window = GetDocWindow();
  if (window != nullptr) window->SetBusy(1);
  const int32_t sent = SendFieldData(data, length, offset, value1, value2, convert);
  // The pieces may have closed the window: lower the mark only on the one still shown.
  if (window != nullptr && window == GetDocWindow()) window->SetBusy(0);
  cancelUpload = 0;
  KLSetCursor(kCursorArrow);
  return sent;
}

KLErr CServerObjWindow::SendItemAction(int32_t index) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, 2, static_cast<uint16_t>(kActionRemoveItem));
  (void)QVPSet16(record, 4, static_cast<uint16_t>(index));
  KL_TRY(SendSizedEvent(kRequestItemAction, record, 14, 0));
  RemoveItem(index);
  return kNoErr;
}

void CServerObjWindow::SetCurrentObject() {
  if (gCurrentObjectId == objectId && gCurrentObjectSession == appSession_) return;
  if (::WaitForQVPBuffer(appSession_).code() != 0) return;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(objectId));
  if (SendRequest(kRequestCurrentObject, record, 0).code() == 0) SetCurrentObjectPair(objectId, appSession_);
}

int32_t CServerObjWindow::OnViewEvent(int32_t code, int32_t, int32_t, int32_t, int32_t) {
  if (code == 3) parentRef.value = 0;
  return 4;
}

// ---- Windows ----

CWin* CServerObjWindow::GetDocWindow() const {
  if (docWindow != nullptr) return docWindow;
  return frameWindow;
}

void CServerObjWindow::BringToFront() {
  CWin* w = GetDocWindow();
  if (w != nullptr) w->Select();
}

void CServerObjWindow::GetTitle(unsigned char* title) const {
  title[0] = 0;
  CWin* w = GetDocWindow();
  if (w == nullptr || w->hwnd == nullptr) return;
  char text[256] = {};
  const int n = GetWindowTextA(w->hwnd, text, sizeof text);
  title[0] = static_cast<unsigned char>(std::clamp(n, 0, 255));
  std::memcpy(title + 1, text, title[0]);
}

void CServerObjWindow::SetTitle(const unsigned char* title) {
  CWin* w = GetDocWindow();
  if (w == nullptr) return;
  char text[256];
  std::memcpy(text, title + 1, title[0]);
  text[title[0]] = 0;
  w->SetTitle(text);
}

void CServerObjWindow::SetPath(const char* path) {
  if (path == nullptr) {
    path_.clear();
    hasPath_ = false;
    return;
  }
  path_ = path;
  hasPath_ = true;
}

void CServerObjWindow::SetPathFromParent(const ParentReference& reference, int32_t flag) {
  unsigned char title[256];
  GetTitle(title);
  if (title[0] == 0) (void)GetMLItemPString(&objectInfo, kMLFieldName, title);
  const std::string own(reinterpret_cast<const char*>(title + 1), title[0]);
  CServerObjWindow* parentWindow = appSession_->FindObjectWindow(reference.objectId);
  if (parentWindow != nullptr && parentWindow != this) {
    const int32_t parentType = parentWindow->objectType;
    const bool document = parentType == 3 || parentType == 4 || parentType == 5 || parentType == 12 ||
                          parentType == 14 || parentType == 17 || parentType == 22;
    // An item opened from a folder is read now (the server cleared its mark with the open):
    // the folder's row loses its unread mark at once. A folder opened from one keeps its mark.
    const bool readNow = document || !IsContainerObjType(objectType);
    if (document || IsContainerObjType(parentType))
      parentWindow->ItemChanged(reference.index, 0, objectId, readNow ? 2 : 0, flag);
    parentRef = reference;
    unsigned char parentName[256];
    parentWindow->GetTitle(parentName);
    parentTitle[0] = static_cast<unsigned char>(std::min<int32_t>(parentName[0], kParentTitleMax));
    std::memcpy(parentTitle + 1, parentName + 1, parentTitle[0]);
    if (!hasPath_) {
      std::string p = parentWindow->HasPath() ? parentWindow->path() : std::string();
      SetPath((p + "/" + own).c_str());
    }
    return;
  }
  if (reference.objectId == static_cast<int16_t>(kMailboxObjectId) && !hasPath_) {
    unsigned char mailbox[256] = {};
    (void)KLGetIndString(mailbox, kStrListFolders, 14);
    SetPath((std::string(reinterpret_cast<const char*>(mailbox + 1), mailbox[0]) + "/" + own).c_str());
  }
}

void CServerObjWindow::ShowWindows() {
  if (frameWindow != nullptr) {
    frameWindow->Show();
    frameWindow->Select();
  }
  if (docWindow != nullptr) docWindow->InvalidateAll();
  // Shown in a preview, the keys go back to the list that asked for it.
  CListPreviewPane* preview = CListPreviewPane::FromSerial(previewSerial);
  if (preview != nullptr && preview->keysTo != nullptr && preview->keysTo->hwnd != nullptr) SetFocus(preview->keysTo->hwnd);
}

CWin* CServerObjWindow::PaneHost(RECT* area) const {
  *area = RECT{};
  if (frameWindow != nullptr) {
    frameWindow->GetViewArea(area);
    return frameWindow;
  }
  CListPreviewPane* preview = CListPreviewPane::FromSerial(previewSerial);
  if (preview == nullptr || preview->hwnd == nullptr) return nullptr;
  GetClientRect(preview->hwnd, area);
  return preview;
}

void CServerObjWindow::ClearViews() {
  splitBar = nullptr;
  frameWindow = nullptr;
  docWindow = nullptr;
  objWin = nullptr;
}

void CServerObjWindow::Activate() {
  appSession_->MakeCurrent();
  if (relatedWindow != nullptr) {
    if (appSession_->HasObject(relatedWindow)) {
      relatedWindow->BringToFront();
      return;
    }
    relatedWindow = nullptr;
  }
  if (objectId > 0) {
    InstallAdminMenu(appSession_->IsAdministrator());
    SetCurrentObject();
    appSession_->InstallMenus();
  }
}

void InstallAdminMenu(bool administrator) {
  if (gMenuBar == nullptr) return;
  if (administrator) {
    // Only one extra menu at a time: it stays while it is there.
    if (KLFindMenuItem(gMenuBar->GetMenu(), kCmdAdminDirectory, nullptr) < 0)
      (void)gMenuBar->AddMenuResource(kAdminMenuResource);
  } else if (KLFindMenuItem(gMenuBar->GetMenu(), kCmdAdminDirectory, nullptr) >= 0) {
    (void)gMenuBar->RemoveAddedMenu();
  }
}

// ---- CServerObjHooks ----

KLErr CServerObjWindow::BaseOpenReply(int32_t) {
  // The open reply reached this object before the list saw it (OnOpenReply above).
  return kNoErr;
}

void CServerObjWindow::BaseObjectData(const uint8_t* record, size_t length) {
  if (length < static_cast<size_t>(QVPObjectData::kBytes)) return;
  // The list hands on the record as the wire carries it: read in the host's order, its
  // kind, length and numbers would all be turned (an end of data went unseen).
  uint8_t host[kQVPRecordSize];
  WireObjectDataToHost(record, length, host);
  CServerObjWindow::OnObjectData(host);
}

void CServerObjWindow::BaseFieldData(int32_t fieldId, int32_t instance, const uint8_t* value, size_t length,
                                     int32_t) {
  dbMessageBox(fieldId, instance, value, static_cast<int32_t>(length));
}

void CServerObjWindow::PlaySound(int32_t id) { (void)appSession_->PlaySound(id); }

void CServerObjWindow::ShowProgress(int32_t value, int32_t maximum) {
  if (CWin* w = GetDocWindow()) w->ShowProgress(value, maximum);
}

bool CServerObjWindow::WaitForQVPBuffer() { return ::WaitForQVPBuffer(appSession_).code() == 0; }

bool CServerObjWindow::SessionConnected() { return appSession_->IsConnected(); }

bool CServerObjWindow::SessionLoggedIn() { return appSession_->GetState() == kSessionLoggedIn; }

int32_t CServerObjWindow::ServerVersion() { return appSession_->GetServerVersion(); }

uint32_t CServerObjWindow::SessionCapabilities() { return appSession_->Privileges(); }

bool CServerObjWindow::NewestFirst() {
  constexpr int32_t kPrefReverseOrder = 1100;  // "Show items in reverse order", on by default
  int32_t on = 1;
  if (appSession_->sessionPrefs != nullptr) (void)appSession_->sessionPrefs->GetLong(kPrefReverseOrder, 0, &on);
  return on != 0;
}

int32_t CServerObjWindow::TypeIconId(int32_t type) { return ObjTypeToIconId(type); }

void CServerObjWindow::AskForIcon(int32_t iconId) {
  constexpr uint16_t kServerVersionIcons = 5300;
  if (appSession_->GetServerVersion() <= kServerVersionIcons || appSession_->GetLink() == nullptr) return;
  if (iconId < 1 || iconId > 32767 || !appSession_->MarkIconRequested(static_cast<int16_t>(iconId))) return;
  // One icon at a time a session: the rows that show this one redraw when it comes.
  auto* fetch = new (std::nothrow) CIconRetriever(appSession_, this, static_cast<int16_t>(iconId));
  if (fetch != nullptr) appSession_->QueueIconRetriever(fetch);
}

void CServerObjWindow::AskForBackground(const unsigned char* name) {
  constexpr uint16_t kServerVersionPictures = 5300;
  constexpr KLOSType kPictureType = 0x50494354;  // 'PICT'
  if (appSession_->GetServerVersion() < kServerVersionPictures || appSession_->GetLink() == nullptr) return;
  if (name == nullptr || name[0] == 0) return;
  auto* fetch = new (std::nothrow) CPictureRetriever(appSession_, this);
  if (fetch == nullptr) return;
  // A name beginning with "." is an item of this window's own folder; others are the
  // resources folder's.
  if (name[1] == '.' && objectId > 0)
    fetch->RequestInFolder(objectId, name);
  else
    fetch->RequestByName(name, kPictureType);
}

bool CServerObjWindow::ItemCreationAllowed() { return GetAppServices()->AllowsNewItems(); }

KLErr CServerObjWindow::SendObjectField(int32_t fieldId, const void* data, int32_t length, int32_t kind) {
  // The list hands numbers over big-endian; the update takes them in the host's order.
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint8_t number[4] = {};
  if ((kind == kKindShort6 || kind == kKindShort || kind == kKindLong) && (length == 2 || length == 4) &&
      bytes != nullptr) {
    KLByteReader in(bytes, static_cast<size_t>(length), KLByteOrder::kBig);
    KLByteWriter out(number, sizeof number, kQVPHostOrder);
    if (length == 2) {
      (void)out.U16(in.U16());
    } else {
      (void)out.U32(in.U32());
    }
    data = number;
  }
  return UpdateField(fieldId, 0, data, length, static_cast<uint16_t>(kind));
}

KLErr CServerObjWindow::SendUpdateRecord(const uint8_t* record, size_t length) {
  uint8_t copy[kQVPRecordSize] = {};
  std::memcpy(copy, record, std::min<size_t>(length, kQVPRecordSize));
  // The record is this object's: the list cannot know its reference (its own entry's
  // container word names the object it lies in).
  (void)QVPSet16(copy, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  return CQVSendReply::SendRequest(kQVPUpdateField, copy, 0);
}

KLErr CServerObjWindow::RequestListing(int32_t flags) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, 2, static_cast<uint16_t>(flags));
  return CQVSendReply::SendRequest(kRequestListing, record, 0);
}

void WireRequestToHost(int32_t code, const uint8_t* record, size_t length, uint8_t* host) {
  // The list windows write their records as the wire carries them: taken back to the host
  // order the link converts from, or their words would go out turned twice.
  std::memset(host, 0, kQVPRecordSize);
  (void)DecomposeObjectMessage(code, record, host, static_cast<int32_t>(std::min<size_t>(length, kQVPRecordSize)));
}

void WireObjectDataToHost(const uint8_t* record, size_t length, uint8_t* host) {
  // The list windows' object data: the whole record, its texts in their fixed slots, as
  // CListObjWindow::WireRecord made it. Bytes past `length` read as zero.
  std::memset(host, 0, kQVPRecordSize);
  std::memcpy(host, record, std::min<size_t>(length, kQVPRecordSize));
  FixObjectDataHeader(host, kQVPObjectData, kQVPReading, kQVPComposeRevision);
  SwapMessageFields(host, kQVPObjectData, kQVPReading);
}

KLErr CServerObjWindow::SendRequest(int32_t code, const uint8_t* record, size_t length) {
  uint8_t host[kQVPRecordSize];
  WireRequestToHost(code, record, length, host);
  return CQVSendReply::SendRequest(code, host, 0);
}

KLErr CServerObjWindow::OpenUserDocument(const unsigned char* name, int32_t index, int32_t view) {
  return appSession_->OpenDocument(static_cast<int16_t>(objectId), static_cast<int16_t>(index), name, false,
                                   static_cast<int16_t>(view));
}

KLErr CServerObjWindow::OpenAddress(const char* text) {
  if (text == nullptr || text[0] == 0) return kNoErr;
  // "~name": the user's home page; "?to=...": a new message to the names.
  if (text[0] == '~') {
    // The name comes escaped for an address.
    char plain[256] = {};
    const uint32_t n = KLUrlUnescape(text + 1, plain, sizeof plain - 1);
    unsigned char name[256];
    name[0] = static_cast<unsigned char>(std::min<uint32_t>(n, 255));
    std::memcpy(name + 1, plain, name[0]);
    return OpenUserDocument(name, -1, kUserViewHomePage);
  }
  return OpenNewMessage(appSession_, (std::string("mailto:") + text).c_str());
}


// ---- Conversions ----

RECT MacRectToRect(const int16_t* mac) { return RECT{mac[1], mac[0], mac[3], mac[2]}; }

void RectToMacRect(const RECT& rect, int16_t* mac) {
  mac[0] = static_cast<int16_t>(rect.top);
  mac[1] = static_cast<int16_t>(rect.left);
  mac[2] = static_cast<int16_t>(rect.bottom);
  mac[3] = static_cast<int16_t>(rect.right);
}

POINT MacPointToPoint(int16_t v, int16_t h) { return POINT{h, v}; }
