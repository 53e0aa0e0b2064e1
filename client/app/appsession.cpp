// CAppSession: session events, the login, the requests that open objects and the state the
// session's windows share.
#include "client/app/appsession.h"
#include "client/app/cxhost.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "client/app/connprefs.h"
#include "client/app/formdoc.h"
#include "client/app/itemcommands.h"
#include "client/app/rezretriever.h"
#include "client/app/appservices.h"
#include "client/app/objfactory.h"
#include "client/app/newmessage.h"
#include "client/app/openrequest.h"
#include "client/app/sessionres.h"
#include "client/app/serverobjwindow.h"
#include "client/app/serverprefs.h"
#include "client/forms/formtemplate.h"
#include "client/objects/commander.h"
#include "client/objects/globalprefs.h"
#include "client/lists/mlitem.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_settings.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klres.h"
#include "runtime/klstrlist.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace {

// Borrowed pointer; the destructor of the session it names sets it back to null.
CAppSession* gCurrentSession = nullptr;
// Every live CAppSession (the session layer's list also holds other sessions).
std::vector<CAppSession*>& AppSessions() {
  // The list is built on first use, so it exists before the first session's constructor adds
  // itself to it.
  static std::vector<CAppSession*> sessions;
  return sessions;
}
// The session whose forms the menus show now. InstallMenus skips the refill when it is called for
// this same session, so setting it to null forces the next call to fill them.
CAppSession* gInstalledSession = nullptr;
SoundPlayer gSoundPlayer = nullptr;
ChatEntryHook gChatEntryHook = nullptr;
NameQueryHook gNameQueryHook = nullptr;

constexpr int32_t kErrOldServer = 4082;
constexpr int32_t kErrLowMemory = 4022;
constexpr uint16_t kFlagAskCredentials = 0x10;  // login record flag word bit 4
constexpr int32_t kSoundEvent54 = 129;
// The new-item notice (reply 54 with code 0xFFFE): the folder's name at byte 4 (at most 23
// characters), the subject at byte 68 (at most 29); the alert's text is item 1 of list 1162
// for the mailbox, item 2 for another folder, with ^0 the subject and ^1 the folder.
constexpr uint16_t kNoticeNewMail = 0xFFFE;
constexpr int32_t kNoticeFolder = 4;
constexpr unsigned char kNoticeFolderMax = 23;
constexpr int32_t kNoticeSubject = 68;
constexpr unsigned char kNoticeSubjectMax = 29;
const unsigned char kMailboxName[] = "\x07" "MailBox";
constexpr int32_t kNewMailTexts = 1162;
constexpr int32_t kStrListSetupTexts = 141;  // 1 " Setup..."
constexpr int32_t kCmdSettingsWindow = 193;

// Request codes.
constexpr int32_t kRequestOpenPerson = 52;
constexpr int32_t kOpenItemRecordSize = 116;
constexpr int32_t kPathRecordSize = 236;
constexpr int32_t kPathElementsMax = 232;
constexpr int32_t kPathFirstElement = 4;
// A path element as a field of the query: id 1003, a text; six bytes come before its text.
constexpr uint16_t kPathField = 1003, kPathFieldText = 0;
// Field id, field length and text kind, two bytes each.
constexpr int32_t kPathFieldHeader = 6;
constexpr int32_t kRequestNamed = 30;
constexpr int32_t kRequestWhoIsOn = 59;
constexpr uint8_t kNameQueryMode = 14;

// Item kinds of creation requests and opens.
constexpr uint8_t kKindFormItem = 12;
constexpr uint8_t kKindDocumentItem = 22;
constexpr uint8_t kKindFormSetItem = 31;
constexpr int32_t kKindChat = 14;
constexpr int16_t kChatSelector = 7;
constexpr int32_t kChatFormId = 129;
constexpr int32_t kErrNoChatEntry = 4063;
constexpr int32_t kErrNoSuchTemplate = 4801;
constexpr int16_t kFirstUserFormId = 128;
constexpr int16_t kFirstSystemFormId = 7900;

// The 'cqvo' objects whose item state event 54 refreshes.
bool RefreshesOnEvent54(int32_t type) {
  return type == 0 || type == 1 || type == 2 || type == 10 || type == 19 || type == 24;
}

// A KLStr255 from an item of a string list (empty when absent).
void ListText(unsigned char* out, int32_t list, int32_t item) {
  out[0] = 0;
  (void)KLGetIndString(out, list, item);
}

void AppendPStr(unsigned char* to, const unsigned char* from) {
  // Whatever does not fit in 255 characters is dropped: appending 10 characters to a string of 250
  // copies 5.
  const int32_t n = std::min<int32_t>(from[0], 255 - to[0]);
  std::memcpy(to + 1 + to[0], from + 1, static_cast<size_t>(n));
  to[0] = static_cast<unsigned char>(to[0] + n);
}

}  // namespace

// ---- The current session ----

CAppSession* FindAppSession(int32_t serial) {
  // Callers that keep a serial instead of a pointer get null once the session is gone, because the
  // destructor takes it out of this list.
  for (CAppSession* s : AppSessions())
    if (s->serial() == serial) return s;
  return nullptr;
}

CAppSession* CurrentAppSession() { return gCurrentSession; }
CAppSession* InstalledMenuSession() { return gInstalledSession; }

void SetCurrentAppSession(CAppSession* session) { gCurrentSession = session; }

void ClearCurrentSession() {
  // Only the two references are dropped; the sessions themselves are not touched. With no
  // installed session, the next InstallMenus fills the menus again.
  gCurrentSession = nullptr;
  gInstalledSession = nullptr;
}

void SetSoundPlayer(SoundPlayer player) { gSoundPlayer = player; }
void SetChatEntryHook(ChatEntryHook hook) { gChatEntryHook = hook; }

bool KnownChatEntry(int32_t entry) {
  // The hook needs somewhere to write the entry's title; it is thrown away here, as only the
  // hook's yes or no counts. Entry 0 is known even without a hook.
  unsigned char title[256] = {};
  return entry == 0 || (gChatEntryHook != nullptr && gChatEntryHook(entry, title) != 0);
}
void SetNameQueryHook(NameQueryHook hook) { gNameQueryHook = hook; }

namespace {

// What the resource enumeration hands to AddFormEntry through its untyped context. It lives on
// Rebuild's stack and points at the list being filled, so it is valid only during that
// enumeration.
struct FormScan {
  KLOSType type;
  std::vector<FormMenuEntry>* entries;
};

// The chain reports the type as it keeps it (its letters in upper case): the scan's own
// type names the template.
int32_t AddFormEntry(KLOSType /*reported*/, int32_t id, const unsigned char* /*name*/, void* context) {
  auto* scan = static_cast<FormScan*>(context);
  const KLOSType type = scan->type;
  // User forms 161 and 163 are left out of the list. Each path of this callback returns 1, whether
  // the form was added or skipped.
  if (type == kTemplateTypeUserForm && (id == 161 || id == 163)) return 1;
  // The first form found with a given type and id is kept; a later one with the same pair is
  // ignored.
  for (const FormMenuEntry& e : *scan->entries)
    if (e.resType == type && e.formId == id) return 1;
  FormInfo info;
  if (!GetFormInfo(type, id, &info).ok()) return 1;
  FormMenuEntry entry;
  entry.resType = type;
  entry.formId = static_cast<int16_t>(id);
  // A title is cut to 31 characters so that it fits the entry's name with its length byte.
  entry.name[0] = static_cast<unsigned char>(std::min<int>(info.title[0], 31));
  std::memcpy(entry.name + 1, info.title + 1, entry.name[0]);
  scan->entries->push_back(entry);
  return 1;
}

bool UserFormInSecondMenu(int32_t id) { return (id >= 900 && id <= 999) || (id >= 2000 && id <= 3999); }

}  // namespace

void CFormMenuList::Rebuild() {
  // The old entries go together with their command numbers, so no command maps to a form until
  // FillMenus has run again.
  entries.clear();
  for (KLOSType type : {kTemplateTypeUserForm, kTemplateTypeForm, kTemplateTypeFormSet}) {
    FormScan scan{type, &entries};
    (void)KLEnumResources(type, &AddFormEntry, &scan);
  }
  // Names compare byte by byte. The sort is stable, so forms of the same name stay in the order
  // they were gathered: user forms, then forms, then form sets.
  std::stable_sort(entries.begin(), entries.end(), [](const FormMenuEntry& a, const FormMenuEntry& b) {
    return KLPStrToString(a.name) < KLPStrToString(b.name);
  });
}

void CFormMenuList::FillMenus(CKLMenuBar* bar) {
  if (bar == nullptr) return;
  static constexpr int32_t kAnchors[] = {1000, 11100, 8000};
  // Old numbers are cleared first, or FormIdForCommand could still answer for an item that this
  // pass leaves out. Entries of kTemplateTypeForm match none of the three menus and keep 0.
  for (FormMenuEntry& e : entries) e.firstCommand = e.secondCommand = 0;
  for (int32_t anchor : kAnchors) {
    // Everything after the anchor item is removed before the menu is filled anew; a menu bar
    // without that anchor is passed over.
    if (bar->TruncateAfter(anchor) < 0) continue;
    int32_t previous = anchor;
    const FormMenuEntry* last = nullptr;
    for (FormMenuEntry& e : entries) {
      // The menu at 8000 takes the form sets. The user forms are split between the other two by
      // id: 900 to 999 and 2000 to 3999 go to the one at 11100, the rest to the one at 1000.
      const bool wanted = anchor == 8000 ? e.resType == kTemplateTypeFormSet
                                         : e.resType == kTemplateTypeUserForm &&
                                               UserFormInSecondMenu(e.formId) == (anchor == 11100);
      if (!wanted) continue;
      if (last != nullptr && last->formId == e.formId && KLPStrToString(last->name) == KLPStrToString(e.name)) continue;
      // The first form takes over the anchor item itself, and the following ones get consecutive
      // numbers: 1000, 1001, 1002 for the first menu. The anchor therefore has to stay in the menu
      // for the next refill.
      const int32_t command = last == nullptr ? anchor : previous + 1;
      if (last == nullptr) {
        (void)bar->SetItemText(anchor, anchor, e.name);
      } else if (bar->InsertItem(e.name, command, previous) < 0) {
        // When an item cannot be inserted the rest of this menu is given up; the entries not
        // reached keep command 0, and the next anchor is still tried.
        break;
      }
      (anchor == 11100 ? e.secondCommand : e.firstCommand) = command;
      previous = command;
      last = &e;
    }
  }
}

int32_t CFormMenuList::FormIdForCommand(int32_t command) const {
  // The command must be a real menu number: 0 marks an entry that has no item. The answer is -1
  // when no entry carries the command.
  for (const FormMenuEntry& e : entries)
    if (e.firstCommand == command || e.secondCommand == command) return e.formId;
  return -1;
}

// ---- Life cycle ----

CAppSession::CAppSession() {
  // The session's windows are deleted with it.
  destroyArgument = 1;
  static int32_t lastSerial = 0;
  // Serials run from 1 and start again at 1 after the largest value, so neither 0 nor a negative
  // number is ever given to a session.
  lastSerial = lastSerial == INT32_MAX ? 1 : lastSerial + 1;
  serial_ = lastSerial;
  AppSessions().push_back(this);
  // The session's preferences start as a copy of the program's; the user's preferences on
  // the server are read into them at the login.
  if (CGlobalPrefs* global = GetGlobalPrefs()) {
    sessionPrefs = new CGlobalPrefs;
    // When the copy fails the session goes on without preferences of its own: a null sessionPrefs
    // makes OnLoggedIn finish the login without fetching the setup.
    if (!sessionPrefs->CopyFrom(*global).ok()) {
      delete sessionPrefs;
      sessionPrefs = nullptr;
    }
  }
}

CAppSession::~CAppSession() {
  // Set before anything is torn down, because OnSetupFailed and ForgetIconRetriever test it: while
  // the objects are destroyed below, no login is finished and no waiting retriever is started.
  destroying_ = true;
  std::vector<CAppSession*>& all = AppSessions();
  // The session leaves the list first, so the searches below, and any lookup by serial or for a
  // duplicate made during the teardown, see only the other sessions.
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  // The Admin menu goes with the administrator's session: it stays only while the session in
  // front is another administrator's.
  bool administratorLeft = false;
  for (CAppSession* other : all)
    administratorLeft = administratorLeft || (other->GetState() == kSessionLoggedIn && other->IsAdministrator());
  // The menu goes when the session in front is the one that ends, even if another administrator is
  // logged in, and also when no logged-in administrator is left.
  if (gCurrentSession == this || !administratorLeft) InstallAdminMenu(false);
  if (GetState() == kSessionLoggedIn) Disconnect();
  CloseDisconnectDialog();
  // The object windows use this session as a CAppSession while they close: they go now,
  // before the session below this one is all that is left.
  DestroyObjects();
  if (settingsDocument != nullptr) {
    // The member is cleared before the release, so whatever the release sets off finds no settings
    // document in this session.
    CSessionDocument* d = settingsDocument;
    settingsDocument = nullptr;
    d->Release();
  }
  if (gCurrentSession == this) gCurrentSession = nullptr;
  if (gInstalledSession == this) gInstalledSession = nullptr;
  // The Admin menu of an administrator's session goes with the last such session (an
  // administrator's window of another session brings it back when it comes in front).
  if (IsAdministrator() &&
      std::none_of(all.begin(), all.end(), [](CAppSession* s) { return s->IsAdministrator(); }))
    InstallAdminMenu(false);
  CAppSession* pairSession = nullptr;
  int32_t pairId = 0;
  // The current object is remembered together with its session; it is forgotten only when that
  // session is this one.
  GetCurrentObjectPair(&pairId, &pairSession);
  if (pairSession == this) ClearCurrentObject();
  delete sessionPrefs;
  sessionPrefs = nullptr;
  // The slot is emptied before the source is deleted, or resource lookups would go on through a
  // dead pointer. A source another session has put there since is left alone.
  if (KLGetResSource(kSessionResSlot) == resourceSource) (void)KLSetResSource(kSessionResSlot, nullptr);
  delete resourceSource;
  resourceSource = nullptr;
}

// ---- Events ----

void CAppSession::OnUnsolicitedOpen(uint8_t* reply) { (void)CreateObjectWindow(this, reply, nullptr); }

void CAppSession::OnUnsolicitedDownload(uint8_t* reply) {
  KLConsolePrintf("Unsolicited Download\n");
  ObjectWindowMaker maker = GetObjectWindowMaker(ObjWindowClass::kFileXfer);
  // The kind of window is found through the registered maker, which may be absent. Either way
  // without a window the server's object must be closed, but only a maker that returned nothing is
  // reported as low memory.
  CServerObjWindow* transfer = maker != nullptr ? maker(this, reply) : nullptr;
  if (transfer == nullptr) {
    if (maker != nullptr) ReportError(0, kErrLowMemory, nullptr);
    // No transfer can take it: the server is told to close the object.
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, QVPRec16(reply, QVPOpenReply::kObjectNumber));
    record[6] = 1;
    (void)SendEvent(kQVPCloseObject, record, 0);
    return;
  }
  // The window starts without an object id; FindObjectWindow never returns a window for -1, so it
  // cannot be found by id before the reply has been taken in.
  transfer->objectId = -1;
  // A result other than 0 means the window did not take the download. The server's object is
  // closed just as if there had been no window, and the window is deleted later rather than inside
  // this call.
  if (transfer->OnOpenReply(22, reply, static_cast<CQVOpenSendReply*>(nullptr)) != 0) {
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, QVPRec16(reply, QVPOpenReply::kObjectNumber));
    record[6] = 1;
    (void)SendEvent(kQVPCloseObject, record, 0);
    transfer->ScheduleDelete();
  }
}

void CAppSession::ReportError(int32_t kind, int32_t code, const unsigned char* text) {
  CAppServices* app = GetAppServices();
  // A login the server refused ends here, not in OnLoggedIn: the application hears it as the
  // login's result and reports it itself.
  if (code != 0 && GetState() != kSessionLoggedIn && app->SessionConnecting(this)) {
    app->SessionLoginResult(this, code);
    return;
  }
  if (app->AlertsSuppressed()) return;
  KLSetPendingAlert(kind, code, text);
}

void CAppSession::OnLinkFailed(int32_t code) { GetAppServices()->SessionLinkFailed(this, code); }

uint32_t CAppSession::Privileges() const { return QVPRec32(LoginRecord(), kLoginPrivileges); }

int32_t CAppSession::OnLoggedIn(uint8_t* reply) {
  (void)KLGetDateTime(&loginTime);
  serverPrefsObject = nullptr;
  CAppServices* app = GetAppServices();
  // The version is tested before the result word, so a server that is too old is reported as such
  // even when it accepted the login.
  if (QVPRec16(reply, QVPLoginRecord::kServerVersion) < kOldestServerVersion) {
    app->SessionLoginResult(this, kErrOldServer);
    return kErrOldServer;
  }
  const int32_t result = QVPRec16(reply, QVPLoginRecord::kResult);
  if (result == 0) {
    // The state changes before the duplicate search and the setup fetch, since OnSetupFailed
    // finishes a login only in the logged-in state.
    SetState(kSessionLoggedIn);
    InstallAdminMenu((reply[kLoginPrivileges] & kPrivilegeAdmin) != 0);
    // A second login to the same server and user ends here. The session already open takes over
    // the pending path, or opens its desktop when there is none, and this one disconnects and is
    // marked for deletion.
    CAppSession* duplicate = FindDuplicate();
    if (duplicate != nullptr) {
      if (pendingPath_) {
        duplicate->pendingPath_ = std::move(pendingPath_);
        // Moving out of an optional leaves it engaged, so it is reset explicitly; otherwise this
        // session would still seem to have a path waiting.
        pendingPath_.reset();
        (void)duplicate->OpenPendingPath();
      } else {
        (void)duplicate->OpenStandardFolder(kFolderDesktop);
      }
      app->DuplicateSession(this, duplicate);
      Disconnect();
      MarkForDeletion();
      return kSessionAskCredentials;  // the state stays as set here
    }
    serverPrefsObject = new (std::nothrow) CServerPrefsObj(this);
    // With session preferences, the login ends once the setup object has filled them.
    prefsAtLogin = 1;
    // Without session preferences, or when the setup object cannot be made, nothing would report
    // back later; the flag is taken down and the login finishes at once.
    if (sessionPrefs == nullptr || !OpenConnectionSetup(sessionPrefs).ok()) {
      prefsAtLogin = 0;
      FinishLogin(0);
    }
    return 0;
  }
  if (result == kSrvErrNoSuchUser) {
    if (QVPRec16(reply, kLoginWord18) != 0) {
      // FinishLogin opens no window and fills no menu for this code, but it still works out the
      // names and gives the application the result.
      FinishLogin(kSrvErrNoSuchUser);
      return result;
    }
    if (QVPRec16(reply, kLoginFlagWord) & kFlagAskCredentials) {
      // The link stays up: the login window asks for the user id and password again and
      // the session logs in with them on the same connection.
      SetState(kSessionAskCredentials);
      app->SessionLoginResult(this, kSrvErrNoSuchUser);
      if (!app->AlertsSuppressed()) KLSetPendingAlert(0, kSrvErrNoSuchUser, nullptr);
      return kSessionAskCredentials;
    }
  }
  // Any other refusal reaches the application through ReportError once the session has let
  // go of its link.
  return result;
}

KLErr CAppSession::OpenConnectionSetup(CGlobalPrefs* prefs) { return MakeConnectionSetup(prefs, nullptr); }

KLErr CAppSession::MakeConnectionSetup(CGlobalPrefs* prefs, CConnPrefsServObj** made) {
  auto* setup = new (std::nothrow) CConnPrefsServObj(this, prefs);
  if (setup == nullptr) return KLErr(kErrOutOfMemoryClass);
  // The result of the open is not returned here: success of this method means only that the setup
  // object exists. How the fetch ends is told through OnSetupDone or OnSetupFailed, which also
  // decide what becomes of the object.
  setup->Open();
  if (made != nullptr) *made = setup;
  return kNoErr;
}

KLErr CAppSession::EditConnectionSetup() {
  // Tells OnSetupDone that an editor is already being shown, so that it does not open a second one
  // when the data arrives. Each failure below has to take it back.
  connectionSetup = 1;
  CConnPrefsServObj* setup = nullptr;
  // A null set of preferences makes this a setup for editing, in contrast to the login's, which is
  // given sessionPrefs to fill.
  const KLErr made = MakeConnectionSetup(nullptr, &setup);
  if (!made.ok()) {
    connectionSetup = 0;
    return made;
  }
  // The editor opens at once and fills as the setup's data arrives.
  const int32_t opened = OpenPrefsForm(setup, 0);
  if (opened != 0) {
    connectionSetup = 0;
    setup->ScheduleDelete();
    return KLErr(opened);
  }
  // The earlier setup is let go only after the new editor has opened, so a failure above leaves it
  // in place. The deletion is scheduled, not done here.
  if (keptSetup != nullptr && keptSetup != setup) keptSetup->ScheduleDelete();
  keptSetup = setup;
  return kNoErr;
}

void CAppSession::OnSetupFailed(CConnPrefsServObj* setup) {
  // The kept pointer is dropped first and in every case, as the setup that failed must not be used
  // through it again.
  if (keptSetup == setup) keptSetup = nullptr;
  if (prefsAtLogin == 0 || destroying_) return;
  // Cleared before FinishLogin, so that one login is finished only once. A failed fetch still ends
  // in a successful login, with the preferences copied from the program's.
  prefsAtLogin = 0;
  // A fetch that was still waiting when the link went (it is dropped as the next link
  // opens) finishes no login: that link's login is over.
  if (GetState() != kSessionLoggedIn) return;
  FinishLogin(0);
  (void)TakeWindowCredit();
}

void CAppSession::OnSetupDone(CConnPrefsServObj* setup) {
  // A setup that only fetched has filled sessionPrefs in place, so there is nothing to take over;
  // it ends the login if that was waiting and is then deleted.
  if (setup->fetchOnly) {
    if (prefsAtLogin != 0) {
      prefsAtLogin = 0;
      FinishLogin(0);
      (void)TakeWindowCredit();
    }
    setup->ScheduleDelete();
    return;
  }
  // TakePrefs hands over the new set, and the session deletes it from now on. The clients have to
  // move before the old set is deleted, or they would keep pointing at freed memory.
  if (CGlobalPrefs* prefs = setup->TakePrefs()) {
    // Open message bodies read the session's preferences: they follow to the new set.
    if (sessionPrefs != nullptr) sessionPrefs->MoveClientsTo(prefs);
    delete sessionPrefs;
    sessionPrefs = prefs;
  }
  if (keptSetup != nullptr && keptSetup != setup) keptSetup->ScheduleDelete();
  keptSetup = setup;
  // Zero means that EditConnectionSetup has not opened an editor for this setup, so it is opened
  // here. If that fails the setup is not kept either.
  if (connectionSetup == 0) {
    if (OpenPrefsForm(setup, 0) != 0) {
      keptSetup = nullptr;
      setup->ScheduleDelete();
    }
  }
  connectionSetup = 0;
}

void CAppSession::OpenFirstWindow() {
  // Only one thing opens: a mail text comes before a path, and a path before the desktop. When
  // both were given, the path stays pending after the mail text has been used.
  if (pendingMailText_) {
    // The text is taken out of the member before the message is opened, so a later login does not
    // open it a second time.
    const std::string text = std::move(*pendingMailText_);
    pendingMailText_.reset();
    if (OpenNewMessage(this, text.c_str()).code() != 0)
      KLConsolePrintf("A mail address given before the login is not opened\n");
  } else if (pendingPath_) {
    (void)OpenPendingPath();
  } else {
    (void)OpenStandardFolder(kFolderDesktop);
  }
}

std::string CAppSession::SiteName() {
  const uint8_t* record = LoginRecord();
  // The length byte is limited to the field's size, so a larger value cannot make the name run
  // past it.
  const size_t n = std::min<size_t>(record[QVPLoginRecord::kText], QVPLoginRecord::kTextMax);
  std::string name(reinterpret_cast<const char*>(record + QVPLoginRecord::kText + 1), n);
  return name.empty() ? ServerText() : name;
}

void CAppSession::FinishLogin(int32_t code) {
  // Other codes leave no trace here: no names are set and the application gets no login result
  // from this method.
  if (code != 0 && code != kSrvErrNoSuchUser) return;
  if (code == 0) {
    OpenFirstWindow();
    // The server hears which chat types the client's extensions take.
    (void)SendExtensionTypes(this);
    // The new-from-form menus offer this session's forms (a menu without any shows "-").
    InstallMenus();
  }
  const std::string serverText = ServerText();
  // The display name: preference strings 7001, 7002 and 7003 of the user's server
  // preferences, from the server's code page; the server text while there are none.
  displayName[0] = 0;
  auto* prefs = static_cast<CServerPrefsObj*>(serverPrefsObject);
  // The parts that exist are joined with one space, written as a length-prefixed string. With 7001
  // missing, "Ann" and "Lee" in the other two give "Ann Lee" without a leading space, because
  // nothing is there yet when the first of them is added.
  for (int32_t id : {7001, 7002, 7003}) {
    unsigned char part[256];
    if (!GetServerPrefText(prefs, id, part)) continue;
    if (id != 7001 && displayName[0] != 0) AppendPStr(displayName, reinterpret_cast<const unsigned char*>("\x01 "));
    AppendPStr(displayName, part);
  }
  if (displayName[0] != 0) {
    // The count goes in as the room available and comes back as the bytes written. When nothing
    // could be converted the name stays in the server's code page instead of becoming empty.
    uint16_t n = 255;
    uint8_t converted[256];
    (void)KLConvertText(displayName + 1, displayName[0], ServerCodePage(), converted, &n, KLGetCodePage(), 5);
    if (n != 0) {
      displayName[0] = static_cast<unsigned char>(n);
      std::memcpy(displayName + 1, converted, n);
    }
  }
  // Copied before the fallback below, so userName stays empty when the server gave no name, while
  // displayName then shows the server text.
  std::memcpy(userName, displayName, sizeof userName);
  if (displayName[0] == 0) {
    displayName[0] = static_cast<unsigned char>(serverText.size());
    std::memcpy(displayName + 1, serverText.data(), serverText.size());
  }
  unsigned char site[256];
  siteText = GetServerPrefText(prefs, 7004, site) ? std::string(reinterpret_cast<const char*>(site + 1), site[0])
                                                   : serverText;
  // On any link but a TCP stream the server is added after a comma; a site "Main" on server "Desk"
  // becomes "Main,Desk".
  if (ConnectionType() != kConnTCPStream) siteText += "," + serverText;
  CAppServices* app = GetAppServices();
  // The result is reported last, when the names and the site text are complete and can be read by
  // the application.
  app->SessionLoginResult(this, code);
  if (code != kSrvErrNoSuchUser) app->ConnectionsChanged();
}

void CAppSession::OnLoggedOff(uint8_t*) {
  CAppServices* app = GetAppServices();
  app->SessionLoggedOff(this);
  app->ConnectionsChanged();
  if (quitAfterDisconnect) {
    // The request to quit is used up before the command is posted, so a second log-off does not
    // post it again.
    quitAfterDisconnect = 0;
    (void)PostAppCommand(kCmdAppQuit, 0);
  }
}

void CAppSession::OnLogoffWarning(uint8_t* record) {
  logoffWarningValue = QVPRec32(record, 0);
  logoffWarningSeconds = QVPRec16(record, 4);
  GetAppServices()->ServerWarning(this);
}

void CAppSession::OnEvent54(uint8_t* record) {
  // The notice of a new item: the folder's name at byte 4 ("MailBox", or "Calendar" for an
  // event others put into the user's calendar), the item's subject at byte 68.
  const bool newItem = QVPRec16(record, 0) == kNoticeNewMail;
  // Both stay empty for an event that is not a new-item notice; the alert is then skipped and the
  // method ends before it marks any list.
  unsigned char folder[256] = {};
  unsigned char subject[256] = {};
  if (newItem) {
    NoticeText(record + kNoticeFolder, kNoticeFolderMax, folder);
    NoticeText(record + kNoticeSubject, kNoticeSubjectMax, subject);
  }
  // The notice the user chose (client preference 10107): the sound (the default), an alert
  // naming the new item's subject, both, or nothing.
  int32_t notice = kNewMailSound;
  if (CGlobalPrefs* prefs = GetGlobalPrefs(); prefs != nullptr) (void)prefs->GetPropLong(kPrefNewMailNotice, 0, &notice);
  if (notice == kNewMailSound || notice == kNewMailSoundAndAlert) (void)PlaySound(kSoundEvent54);
  if ((notice == kNewMailAlert || notice == kNewMailSoundAndAlert) && newItem) {
    // A notice without a folder name counts as one for the mailbox, so it gets the mailbox's text.
    const bool mailbox = folder[0] == 0 || KLCompareStrings(folder, kMailboxName) == 0;
    unsigned char text[256] = {};
    ListText(text, kNewMailTexts, mailbox ? 1 : 2);
    std::string shown(reinterpret_cast<const char*>(text + 1), text[0]);
    for (const auto& [marker, with] : {std::pair{"^0", subject}, std::pair{"^1", folder}})
      if (const size_t at = shown.find(marker); at != std::string::npos)
        shown.replace(at, 2, reinterpret_cast<const char*>(with + 1), with[0]);
    unsigned char message[256] = {};
    // A length-prefixed string holds 255 characters at most, and the text can grow past that once
    // the names are put in.
    KLPStrSet(message, shown.substr(0, 255));
    KLSetPendingAlert(0, 0, message);
  }
  // The folder's entry in every open list of this session (the desktop's "Calendar" or
  // "MailBox", the mailbox's own folders) is marked unread.
  if (!newItem || folder[0] == 0) return;
  for (CQVSendReply* o = FirstObject(); o != nullptr;) {
    // The next object is read before the window is called, so the walk does not depend on this one
    // afterwards.
    CQVSendReply* next = o->nextObject;
    CServerObjWindow* w = FindObjectWindow(o->objectId);
    // The lookup by id returns only real server-object windows. Comparing its answer with the
    // object at hand both proves the type and passes over request objects that merely share the
    // id.
    if (w == o && RefreshesOnEvent54(w->objectType) && w->appSession() == this) w->MarkNamedItemUnread(folder);
    o = next;
  }
}

void CAppSession::NoticeText(const uint8_t* text, unsigned char max, unsigned char* out) {
  // A length byte of 200 in the folder field is cut to 23, so the text never reads beyond its own
  // field. The output buffer must have room for 256 bytes.
  const unsigned char length = std::min(text[0], max);
  uint16_t n = 255;
  (void)KLConvertText(text + 1, length, ServerCodePage(), out + 1, &n, KLGetCodePage(), 5);
  out[0] = static_cast<unsigned char>(std::min<uint16_t>(n, 255));
}

std::string CAppSession::ServerText() {
  // SERVER of the link document, with ":" and ZONE for AppleTalk.
  unsigned char server[256] = {};
  // The connection document's SERVER, else its driver's (a driver may name the server).
  GetConnDocString("SERVER", ConnectionDocument().c_str(), server, 255);
  if (server[0] == 0) GetConnDocString("SERVER", LinkDocument().c_str(), server, 255);
  std::string text(reinterpret_cast<const char*>(server + 1), server[0]);
  if (ConnectionType() == kConnAppleTalk) {
    unsigned char zone[256] = {};
    GetConnDocString("ZONE", ConnectionDocument().c_str(), zone, 255);
    if (zone[0] == 0) GetConnDocString("ZONE", LinkDocument().c_str(), zone, 255);
    if (zone[0] != 0) text += ":" + std::string(reinterpret_cast<const char*>(zone + 1), zone[0]);
  }
  return text;
}

void CAppSession::OnUnsolicitedObjectData(uint8_t* record) {
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  if (sub == kDataListStream) {
    // An item the server announces: its record, and when it asks to be opened at once
    // (flag word bit 15), it opens without waiting, with the update flag.
    uint8_t host[kQVPRecordSize];
    // The record arrives in host order, while the item parser wants the server's form. It is
    // copied and composed back into a wire record first; a length of 0 or less means this failed.
    std::memcpy(host, record, kQVPRecordSize);
    uint8_t wire[kQVPRecordSize];
    int32_t length = 0;
    ComposeEvent(kQVPObjectData, host, wire, kQVPRecordSize, &length, kQVPComposeRevision);
    MLItem item;
    if (length <= 0 ||
        !MakeMLItemFromFormData(&item, wire, static_cast<size_t>(length), ServerCodePage(), kMLItemCapacity, true, true)) {
      KLConsolePrintf("Object data of sub-type 44 holds no item record\n");
      return;
    }
    // Without this flag the announced item is read and then dropped; nothing is opened or shown.
    if ((item.info.flagsB & kMLStatusBOpenAtOnce) != 0) (void)PrintItem(item, this, nullptr, true, nullptr, 1);
    return;
  }
  // A new item's record (marked new) the server sent unasked: it was made for the user a
  // moment ago and opens at once.
  auto* open = new (std::nothrow) CQVOpenSendReply(this);
  if (open == nullptr) return;
  open->Init(0, nullptr, nullptr, 0);
  open->freshItem = true;
  const int16_t id = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kObjectNumber));
  const int16_t index = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kIndex));
  open->item.index = index;
  ParentReference parent;
  // The same id and index go into the parent reference and into the request, so the opened object
  // knows which container entry it came from.
  parent.objectId = id;
  parent.index = index;
  parent.kind = 2;  // an item, not a container
  open->SetParentReference(parent);
  open->SendOpenRequest(id, index, 0);
}

void CAppSession::OnConnectProgress(int32_t state, int32_t progress, int32_t redialsLeft, int32_t secondsLeft,
                                    const unsigned char* text) {
  GetAppServices()->SessionProgress(this, state, progress, redialsLeft, secondsLeft, text);
  // The session's Disconnect ends with this report.
  if (state == kSessionOff && progress == 0 && redialsLeft == -1) OnDisconnected();
}

void CAppSession::OnDisconnected() {
  CAppServices* app = GetAppServices();
  app->SessionDisconnected(this);
  app->ConnectionsChanged();
}

// ---- Requests ----

KLErr CAppSession::OpenItem(int16_t containerId, int16_t index, int32_t kind, const unsigned char* name,
                            int16_t flags) {
  if (!IsConnected()) return KLErr(kSrvErrNotLoggedIn);
  auto* open = new (std::nothrow) CQVOpenSendReply(this);
  if (open == nullptr) return KLErr(kErrOutOfMemoryClass);
  open->Init(kind, name, nullptr, 0);
  // The sub-kind is a single byte, so only the low eight bits of the index are kept: 300 would be
  // stored as 44. The request itself carries the full index.
  reinterpret_cast<uint8_t*>(&open->item)[kObjInfoSubKind] = static_cast<uint8_t>(index);
  open->parentRef.objectId = containerId;
  open->parentRef.index = index;
  uint8_t record[kQVPRecordSize] = {};
  static_assert(kOpenItemRecordSize <= kQVPRecordSize);
  (void)QVPSet16(record, 0, static_cast<uint16_t>(containerId));
  (void)QVPSet16(record, 2, static_cast<uint16_t>(index));
  (void)QVPSet16(record, 4, static_cast<uint16_t>(flags));
  // Two replies satisfy the request: the object opened now, or the notice that it is already open.
  // A return of no error means that the request was handed over, not that the item is open.
  open->SendAwaitedRequest(kQVPOpenListItem, record, kQVPOpenObject, kQVPAlreadyOpen);
  return kNoErr;
}

KLErr CAppSession::OpenStandardFolder(int32_t kind) {
  unsigned char title[256];
  // Any kind other than the mailbox opens the desktop. The mailbox is entry 1 of container 1,
  // while the desktop's container comes from the login record, so it can only be opened after a
  // login.
  if (kind == kFolderMailbox) {
    ListText(title, kStrListFolders, 14);
    return OpenItem(1, 1, kFolderMailbox, title, 0);
  }
  ListText(title, kStrListFolders, 1);
  return OpenItem(static_cast<int16_t>(QVPRec16(LoginRecord(), kLoginHomeObject)), 0, 0, title, 0);
}

KLErr CAppSession::OpenPendingPath() {
  if (!pendingPath_) return kNoErr;
  // The connection is tested before the path is taken, so a path given too early stays pending for
  // the login to open.
  if (!IsConnected()) return KLErr(kSrvErrNotLoggedIn);
  const std::string path = std::move(*pendingPath_);
  pendingPath_.reset();
  uint8_t record[kQVPRecordSize] = {};
  static_assert(kPathRecordSize <= kQVPRecordSize);
  int32_t at = kPathFirstElement;
  std::string last;
  size_t start = 0;
  // Empty elements are skipped: "a//b/" gives "a" and "b". The bound includes the end of the
  // string, so a trailing slash yields one last empty element, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty()) {
      if (end == path.size()) break;
      continue;
    }
    uint8_t converted[256];
    uint16_t n = sizeof converted - 1;
    const uint16_t take = static_cast<uint16_t>(std::min<size_t>(element.size(), 255));
    (void)KLConvertText(element.data(), take, KLGetCodePage(), converted, &n, ServerCodePage(), 5);
    // If the conversion gives nothing, the element goes out with its bytes as they were typed.
    if (n == 0) {
      n = take;
      std::memcpy(converted, element.data(), take);
    }
    // Each element is a path field of the query (field 1003, a text): its id, its length, the
    // text kind and the length-prefixed text, as the server reads a request 68's fields.
    const int32_t fieldSize = kPathFieldHeader + 1 + n;
    // Fields may fill 232 bytes from byte 4 on. The first element that does not fit ends the path,
    // and the elements before it are still sent.
    if (at + fieldSize > kPathFirstElement + kPathElementsMax) break;
    KLByteWriter w(record + at, static_cast<size_t>(fieldSize), KLByteOrder::kBig);
    (void)w.U16(kPathField);
    (void)w.U16(static_cast<uint16_t>(fieldSize - 4));
    (void)w.U16(kPathFieldText);
    (void)w.U8(static_cast<uint8_t>(n));
    (void)w.Bytes(converted, n);
    at += fieldSize;
    // Remembered only after the element has gone in, so the window's title is the last element
    // actually sent, in the client's own code page.
    last = element;
  }
  (void)QVPSet16(record, 0, static_cast<uint16_t>(at - kPathFirstElement));
  (void)QVPSet16(record, 2, 1);
  auto* open = new (std::nothrow) CQVOpenSendReply(this);
  if (open == nullptr) return KLErr(kErrOutOfMemoryClass);
  unsigned char title[256];
  title[0] = static_cast<unsigned char>(std::min<size_t>(last.size(), 255));
  std::memcpy(title + 1, last.data(), title[0]);
  open->Init(0, title, nullptr, 0);
  open->SendAwaitedRequest(kQVPOpenListItem2, record, kQVPOpenObject, kQVPAlreadyOpen);
  return kNoErr;
}

KLErr CAppSession::OpenDocument(int16_t objectId, int16_t value, const unsigned char* name, bool isConference,
                                int16_t kind) {
  if (!IsConnected()) return KLErr(kSrvErrNotLoggedIn);
  auto* open = new (std::nothrow) CQVOpenSendReply(this);
  if (open == nullptr) return KLErr(kErrOutOfMemoryClass);
  // Without a name the call asks for something else: the given object id is ignored, 3 is sent in
  // its place, and title 3 is shown alone.
  const bool named = name != nullptr && name[0] != 0;
  unsigned char title[256];
  int32_t item = 3;
  if (named) {
    // Being a conference outranks the kind. Otherwise kinds 1, 4 and 9 have titles 4, 5 and 6 of
    // their own, and the remaining kinds share title 2.
    item = isConference ? 1 : kind == 1 ? 4 : kind == 4 ? 5 : kind == 9 ? 6 : 2;
  }
  ListText(title, kStrListDocTitles, item);
  if (named) AppendPStr(title, name);
  open->Init(0, title, nullptr, 0);
  // The mark is set on the local item before the request goes, and only for a user below the
  // administrator's privilege.
  if (named && PrivilegeByte() < kPrivilegeAdmin) open->item.info.flagsA |= 0x04;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 42, static_cast<uint16_t>(named ? objectId : 3));
  (void)QVPSet16(record, 44, static_cast<uint16_t>(value));
  (void)QVPSet16(record, 48, static_cast<uint16_t>(kind));
  if (named) {
    const int32_t n = std::min<int32_t>(name[0], QVPOpenPersonRequest::kSource - 1);
    record[QVPOpenPersonRequest::kName] = static_cast<uint8_t>(n);
    std::memcpy(record + QVPOpenPersonRequest::kName + 1, name + 1, static_cast<size_t>(n));
  }
  open->SendAwaitedRequest(kRequestOpenPerson, record, kQVPOpenObject, kQVPAlreadyOpen);
  return kNoErr;
}

// ---- Service operations ----

void CAppSession::MakeCurrent() {
  // Three things follow the session: the current pointer, the active settings document and the
  // resource slot. A null source simply empties the slot.
  gCurrentSession = this;
  if (settingsDocument != nullptr) settingsDocument->Activate();
  // The resources fetched from this session's server are looked up first.
  (void)KLSetResSource(kSessionResSlot, resourceSource);
}

int32_t CAppSession::PlaySound(int32_t id) {
  CAppSession* saved = gCurrentSession;
  // The player gets nothing but an id, so this session has to be current for its server's
  // resources to be searched first.
  MakeCurrent();
  int32_t result = 0;
  if (gSoundPlayer != nullptr) {
    result = gSoundPlayer(id);
  } else {
    KLSysBeep();
  }
  gCurrentSession = saved;
  return result;
}

CServerObjWindow* CAppSession::FindObjectWindow(int32_t id) const {
  // -1 stands for a window without a server object; several may have it at the same time, so it
  // identifies none.
  if (id == -1) return nullptr;
  for (CQVSendReply* o = FirstObject(); o != nullptr; o = o->nextObject) {
    // An object that has the id but not the signature does not end the search, as a window with
    // the same id may follow. The cast below is valid only because of the signature.
    if (o->objectId != id) continue;
    // Only server-object windows carry the signature; other request objects are skipped.
    if (o->ObjectSignature() == kServerObjSignature) return static_cast<CServerObjWindow*>(o);
  }
  return nullptr;
}

CAppSession* CAppSession::FindDuplicate() {
  const uint32_t identity = QVPRec32(LoginRecord(), kLoginServerIdentity);
  for (CAppSession* other : AppSessions()) {
    // A session that is marked for deletion is no use as a replacement, even if it still counts as
    // logged in.
    if (other == this || other->GetState() != kSessionLoggedIn || other->IsMarkedForDeletion()) continue;
    if (QVPRec32(other->LoginRecord(), kLoginServerIdentity) != identity) continue;
    if (KLCompareStrings(UserId(), other->UserId()) == 0) return other;
  }
  return nullptr;
}

int32_t CAppSession::TakeWindowCredit() {
  // The flag makes this count once however often it is called: login paths and others may each
  // ask, and the threshold drops by one only. A repeated call returns the flag, not the threshold.
  if (windowCreditTaken) return windowCreditTaken;
  windowCreditTaken = 1;
  return --lastWindowThreshold;
}

void CAppSession::ReturnWindowCredit() {
  // Gives back only what was taken, so calls without a matching TakeWindowCredit do not raise the
  // threshold.
  if (!windowCreditTaken) return;
  windowCreditTaken = 0;
  ++lastWindowThreshold;
}

int32_t CAppSession::MarkIconRequested(int16_t iconId) {
  // An icon is asked for once per session. ForgetIconRetriever takes the id out again when the
  // request ended without an answer, which allows a new attempt.
  if (std::find(requestedIcons_.begin(), requestedIcons_.end(), iconId) != requestedIcons_.end()) return 0;
  requestedIcons_.push_back(iconId);
  return 1;
}

void CAppSession::QueueIconRetriever(CIconRetriever* retriever) {
  if (retriever == nullptr) return;
  // The retrievers form a chain with the running one at its head, and only the head is started. A
  // stale link in a newly queued one would splice foreign entries into the chain.
  retriever->nextQueued = nullptr;
  if (runningIcon_ == nullptr) {
    // Head and tail are set before the start, so a retriever that finishes inside Start is
    // recognised by IconRetrieverDone as the running one.
    runningIcon_ = lastQueuedIcon_ = retriever;
    retriever->Start();
    return;
  }
  lastQueuedIcon_->nextQueued = retriever;
  lastQueuedIcon_ = retriever;
}

void CAppSession::IconRetrieverDone(CIconRetriever* retriever) {
  // Only the running retriever can move the queue on; a report from any other is ignored, so the
  // next one is not started twice.
  if (retriever == nullptr || retriever != runningIcon_) return;
  runningIcon_ = retriever->nextQueued;
  retriever->nextQueued = nullptr;
  if (runningIcon_ == nullptr) {
    lastQueuedIcon_ = nullptr;
    return;
  }
  runningIcon_->Start();
}

void CAppSession::ForgetIconRetriever(CIconRetriever* retriever, bool answered) {
  if (retriever == nullptr) return;
  // An icon that was answered stays in the list and is not asked for again.
  if (!answered)
    requestedIcons_.erase(std::remove(requestedIcons_.begin(), requestedIcons_.end(), retriever->iconId),
                          requestedIcons_.end());
  CIconRetriever* before = nullptr;
  CIconRetriever* at = runningIcon_;
  // Finds the retriever and the one before it. In a queue A, B, C, removing B links A to C, and
  // removing C makes B the new tail.
  while (at != nullptr && at != retriever) {
    before = at;
    at = at->nextQueued;
  }
  if (at == nullptr) return;  // not queued (it ended before)
  CIconRetriever* const next = retriever->nextQueued;
  retriever->nextQueued = nullptr;
  if (before != nullptr) before->nextQueued = next;
  if (lastQueuedIcon_ == retriever) lastQueuedIcon_ = before;
  // The retriever was still waiting behind the running one, which carries on undisturbed. Past
  // this line the running one itself has gone and a successor is needed.
  if (before != nullptr) return;
  runningIcon_ = next;
  if (next == nullptr) {
    lastQueuedIcon_ = nullptr;
    return;
  }
  // The next one may start only on a live, logged-in connection and not while the session is being
  // destroyed.
  if (!destroying_ && GetState() == kSessionLoggedIn && GetLink() != nullptr) {
    next->Start();
    return;
  }
  // Without a connection the rest cannot run: the queue lets them go (the session deletes
  // them with its other objects), and their icons may be asked again on the next one.
  for (CIconRetriever* r = next; r != nullptr;) {
    // The link is read before it is cut, or the loop would stop after the first retriever.
    CIconRetriever* const after = r->nextQueued;
    r->nextQueued = nullptr;
    requestedIcons_.erase(std::remove(requestedIcons_.begin(), requestedIcons_.end(), r->iconId),
                          requestedIcons_.end());
    r = after;
  }
  runningIcon_ = lastQueuedIcon_ = nullptr;
}

KLSeconds CAppSession::ServerNow() const {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  const uint32_t serverClock = QVPRec32(LoginRecord(), kLoginServerClock);
  // Without a server clock or a login time there is no difference to apply, so the local time is
  // the best answer.
  if (serverClock == 0 || loginTime == 0) return now;
  // The difference measured at the login is added to the local clock: with 5000 on the server and
  // 4700 here at the login, a local 4760 gives 5060.
  return now + (serverClock - loginTime);
}

void CAppSession::SetPendingPath(const char* text) {
  // Null withdraws a pending path. An empty text is still a path and will be sent as a query
  // without elements.
  if (text == nullptr)
    pendingPath_.reset();
  else
    pendingPath_ = std::string(text);
}

void CAppSession::SetPendingMailText(const char* text) {
  if (text == nullptr)
    pendingMailText_.reset();
  else
    pendingMailText_ = std::string(text);
}

uint16_t CAppSession::ServerCodePage() const {
  const uint16_t page = QVPRec16(LoginRecord(), QVPLoginRecord::kCodePage);
  // A login record that names no code page means the Mac one.
  return page != 0 ? page : kMacCodePage;
}

// ---- Menus ----

void CAppSession::InstallMenus() {
  // The menus are refilled only when they belong to another session. The list of forms is gathered
  // once and reused; RebuildMenus is the way to gather it anew.
  if (gInstalledSession != this) {
    if (gMenuBar != nullptr) {
      if (formMenus.entries.empty()) formMenus.Rebuild();
      formMenus.FillMenus(gMenuBar);
    }
    gInstalledSession = this;
  }
  // The settings item is renamed on each call, outside the test above, as the document's title can
  // be asked for only when there is a document and a menu bar.
  if (gMenuBar == nullptr || settingsDocument == nullptr) return;
  unsigned char title[256] = {};
  settingsDocument->GetTitle(title);
  unsigned char setup[256] = {};
  ListText(setup, kStrListSetupTexts, 1);
  AppendPStr(title, setup);
  (void)gMenuBar->SetItemText(kCmdSettingsWindow, kCmdSettingsWindow, title);
}

void CAppSession::RebuildMenus() {
  formMenus.Rebuild();
  // Cleared before the call, or InstallMenus would take the menus as already this session's and
  // skip the refill. Clearing it again afterwards makes the next InstallMenus fill them once more.
  gInstalledSession = nullptr;
  InstallMenus();
  gInstalledSession = nullptr;
}

// ---- Creating items and queries ----

KLErr CAppSession::MakeFormCreateRecord(int16_t formId, uint8_t kind, int16_t value, int16_t count, const uint8_t* pair,
                                        const uint8_t* triple, uint8_t* record) {
  FormInfo info;
  // The id decides where to look: 128 to 7899 are user forms, anything outside is a plain form.
  // Form sets are tried only when that search fails and the caller asked for one.
  KLOSType type = formId >= kFirstUserFormId && formId < kFirstSystemFormId ? kTemplateTypeUserForm : kTemplateTypeForm;
  KLErr found = GetFormInfo(type, formId, &info);
  if (found.code() != 0 && kind == kKindFormSetItem) found = GetFormInfo(kTemplateTypeFormSet, formId, &info);
  if (found.code() != 0) return KLErr(kErrNoSuchTemplate);
  // The record is touched only once the form is known, so a failed lookup leaves the caller's
  // buffer as it was. From here it must hold kQVPRecordSize bytes.
  std::memset(record, 0, kQVPRecordSize);
  record[QVPCreateRequest::kType] = kind;
  uint16_t n = QVPCreateRequest::kNameMax;
  const uint16_t take = std::min<uint16_t>(info.title[0], 255);
  (void)KLConvertText(info.title + 1, take, KLGetCodePage(), record + QVPCreateRequest::kName + 1, &n, ServerCodePage(),
                      5);
  // A title that cannot be converted goes unconverted, cut to the field's size; an empty title is
  // not a failure and stays empty.
  if (n == 0 && take != 0) {
    n = std::min<uint16_t>(take, QVPCreateRequest::kNameMax);
    std::memcpy(record + QVPCreateRequest::kName + 1, info.title + 1, n);
  }
  record[QVPCreateRequest::kName] = static_cast<uint8_t>(std::min<uint16_t>(n, QVPCreateRequest::kNameMax));
  (void)QVPSet16(record, QVPCreateRequest::kFormId, static_cast<uint16_t>(formId));
  (void)QVPSet16(record, QVPCreateRequest::kSecondId, info.value24 != 0 ? info.value24 : static_cast<uint16_t>(value));
  // Ten bytes are read from the caller's block: eight go to the options and the last two to a
  // separate field.
  if (triple != nullptr) {
    std::memcpy(record + QVPCreateRequest::kOptions, triple, 8);
    std::memcpy(record + QVPCreateRequest::kOptionsTail, triple + 8, 2);
  }
  // The block is split over two fields, the bytes at 4 and those at 0, so it must be at least six
  // bytes long.
  if (pair != nullptr) {
    std::memcpy(record + QVPCreateRequest::kObjectSize, pair + 4, 2);
    std::memcpy(record + QVPCreateRequest::kObjectSizeHigh, pair, 2);
  }
  // Only a positive count sets a container here; otherwise it stays 0, and NewFromFormInFolder
  // writes its own into the finished record.
  if (count > 0) {
    (void)QVPSet16(record, QVPCreateRequest::kContainer, 1);
    (void)QVPSet16(record, QVPCreateRequest::kSpecialFolder, static_cast<uint16_t>(count));
  }
  return kNoErr;
}

KLErr CAppSession::NewFromForm(int16_t formId, uint8_t kind, int16_t value, int16_t count, const uint8_t* pair,
                               const uint8_t* triple) {
  if (!IsConnected()) return KLErr(kSrvErrNotLoggedIn);
  uint8_t record[kQVPRecordSize] = {};
  KL_TRY(MakeFormCreateRecord(formId, kind, value, count, pair, triple, record));
  // No request object waits for the new item here, so the caller learns only whether the request
  // could be sent.
  return SendEvent(kQVPCreateObject, record, 0);
}

KLErr CAppSession::NewFromFormInFolder(int16_t formId, uint8_t kind, int16_t container,
                                      std::function<void(CServerObjWindow*)> opened) {
  if (!IsConnected()) return KLErr(kSrvErrNotLoggedIn);
  uint8_t record[kQVPRecordSize] = {};
  // The record is made before the request object, so an unknown form returns its error with
  // nothing to clean up.
  KL_TRY(MakeFormCreateRecord(formId, kind, 0, 0, nullptr, nullptr, record));
  (void)QVPSet16(record, QVPCreateRequest::kContainer, static_cast<uint16_t>(container));
  // The caller's function travels with the request, since the new window does not exist yet when
  // this method returns.
  auto* request = new (std::nothrow) CNewFormItem(this, std::move(opened));
  if (request == nullptr) return KLErr(kErrOutOfMemoryClass);
  request->Init(kind, nullptr, nullptr, 0);
  request->SendCreate(record);
  return kNoErr;
}

KLErr CAppSession::NewFromFormCommand(int32_t command, bool isFormSet, int16_t count, const uint8_t* pair,
                                      const uint8_t* triple) {
  const int32_t formId = formMenus.FormIdForCommand(command);
  // A command that belongs to no form is not an error: nothing is sent, and the caller sees
  // success.
  if (formId < 0) return kNoErr;
  // The command range comes first: 11100 to 11199 makes a document item whatever isFormSet says.
  const uint8_t kind = command >= 11100 && command <= 11199 ? kKindDocumentItem
                       : isFormSet                          ? kKindFormSetItem
                                                            : kKindFormItem;
  return NewFromForm(static_cast<int16_t>(formId), kind, 0, count, pair, triple);
}

KLErr CAppSession::NewChat(int32_t entry) {
  unsigned char title[256] = {};
  if (entry == 0) {
    FormInfo info;
    // The chat form's own title is used when the form can be found and has one, else the text from
    // the folder list.
    if (GetFormInfo(kTemplateTypeForm, kChatFormId, &info).code() == 0 && info.title[0] != 0)
      std::memcpy(title, info.title, static_cast<size_t>(info.title[0]) + 1);
    else
      ListText(title, kStrListFolders, 3);
  } else if (gChatEntryHook == nullptr || gChatEntryHook(entry, title) == 0) {
    ReportError(0, kErrNoChatEntry, nullptr);
    return KLErr(kErrNoChatEntry);
  }
  // The entry travels in the request's flag word, which has 16 bits.
  return OpenItem(kChatSelector, 0, kKindChat, title, static_cast<int16_t>(entry));
}

KLErr CAppSession::SendNameQuery(bool who, CServerObjWindow* window, const unsigned char* title, int16_t a, int16_t b,
                                 int16_t c, const unsigned char* text) {
  if (!IsConnected()) return kNoErr;  // IsConnected reported 1010
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(window != nullptr ? window->objectId : -1));
  // Without a window the record carries -1 as the object and leaves these words at 0. Note that b
  // goes in front of a.
  if (window != nullptr) {
    (void)QVPSet16(record, 2, static_cast<uint16_t>(b));
    (void)QVPSet16(record, 4, static_cast<uint16_t>(a));
    (void)QVPSet16(record, 8, static_cast<uint16_t>(c));
  }
  record[QVPNameCheckRequest::kOptions] = kNameQueryMode;
  if (text != nullptr) {
    // The count passed to the conversion is the room in the record; the result is limited to 200
    // once more before it becomes the length byte.
    uint16_t n = 200;  // at most this many bytes of the name go
    (void)KLConvertText(text + 1, text[0], static_cast<uint16_t>(KLGetCodePage()), record + QVPNameCheckRequest::kText + 1,
                        &n, ServerCodePage(), 5);
    record[QVPNameCheckRequest::kText] = static_cast<uint8_t>(std::min<uint16_t>(n, 200));
  }
  unsigned char lookupTitle[256] = {};
  // The caller's title wins. Otherwise only a who-is-on query gets a standard title, and a named
  // one is left without.
  if (title != nullptr) {
    std::memcpy(lookupTitle, title, static_cast<size_t>(title[0]) + 1);
  } else if (who) {
    ListText(lookupTitle, kStrListFolders, 4);
  }
  const int32_t request = who ? kRequestWhoIsOn : kRequestNamed;
  // 1 stands for a named query, 2 for who is on asked from a window, 3 for the same without a
  // window.
  const int32_t windowKind = !who ? 1 : window != nullptr ? 2 : 3;
  // The answer has to be handled by an installed lookup, so without one nothing is sent and the
  // caller gets an error.
  if (gNameQueryHook == nullptr) {
    KLConsolePrintf("Name query %d has no lookup to answer it\n", static_cast<int>(request));
    return KLErr(kQVPErrRequestNotHandled);
  }
  return gNameQueryHook(this, request, record, lookupTitle, windowKind);
}

void CAppSession::OnAwaitedClose(int32_t objectId, int32_t result) {
  for (CQVSendReply* o = FirstObject(); o != nullptr; o = o->nextObject) {
    // The list also holds requests and other windows; the cast gives null for those, and they are
    // passed over.
    auto* form = dynamic_cast<CFormDoc*>(o);
    if (form != nullptr && form->awaitedCloseId == objectId) {
      // Only the first form that waits for this object is told, and the walk ends at once, so the
      // object is not used again after its handler has run.
      form->EntryCloseAnswered(result);
      return;
    }
  }
}
