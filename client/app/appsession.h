// CAppSession: deskclient's session, one for every server connection the user opens. It
// turns the session's events into windows and alerts: after the login it opens the
// desktop, a mailbox or the path a URL named; it has a window made for every object the
// server opens (the object factory, objfactory.h); it sends the requests that open
// standard objects and create items from forms; and it keeps what the windows of one
// connection share (their count, the server's clock, icons asked for, the last-window
// rule).
//
// Ownership: created with new by the application when the user connects; the session
// layer owns and deletes it (protocol/session/qvp_session.h). Its request objects and
// windows belong to its object list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/session/qvp_session.h"
#include "runtime/kldate.h"
#include "runtime/klres.h"

class CGlobalPrefs;
class CIconRetriever;
class CConnPrefsServObj;
class CQVOpenSendReply;
class CResSource;
class CServerObjWindow;
class CWind;

// String lists of the session's texts.
inline constexpr int32_t kStrListFolders = 134;   // 1 "Desktop", 14 "Mailbox", ...
inline constexpr int32_t kStrListDocTitles = 144; // "Résumé for ", ...
// Standard folder kinds of OpenStandardFolder.
inline constexpr int32_t kFolderDesktop = 0;
inline constexpr int32_t kFolderMailbox = 24;
// The oldest server a client logs in to.
inline constexpr uint16_t kOldestServerVersion = 3790;
// Session state set after a refused login that asks for new credentials.
inline constexpr SessionState kSessionAskCredentials = kSessionNewCredentials;
// Login record offsets the client reads (host order where the catalogue converts them).
inline constexpr int32_t kLoginHomeObject = 2;
inline constexpr int32_t kLoginWord18 = 18;
inline constexpr int32_t kLoginFlagWord = 24;
inline constexpr int32_t kLoginPrivileges = 28;  // 32-bit, the privilege byte first
inline constexpr int32_t kLoginServerClock = 34;
inline constexpr int32_t kLoginServerIdentity = 42;
inline constexpr uint8_t kPrivilegeAdmin = 0x80;

// The session's settings document as the session sees it: reference-counted by its
// holders; the settings layer above provides it.
class CSessionDocument {
 public:
  virtual ~CSessionDocument() = default;
  virtual void AddRef() = 0;
  // Drops a reference; the document deletes itself at 0.
  virtual void Release() = 0;
  // Makes it the active settings document (its resources first in the look-ups).
  virtual void Activate() {}
  // Its title (a KLStr255).
  virtual void GetTitle(unsigned char* title) = 0;
  // Opens its settings window: 0 or an error.
  virtual int32_t OpenSettingsWindow() { return 0; }
  // Keeps a resource fetched from the server in the document (which takes `h`): 0, or a
  // code when the document does not keep it (the caller keeps `h`).
  virtual KLErr AddResource(KLHandle /*h*/, KLOSType /*type*/, int16_t /*id*/, const unsigned char* /*name*/) {
    return KLErr(kKLErrResNotFound);
  }
};

class CKLMenuBar;

// One template offered in the session's new-from-form menus.
struct FormMenuEntry {
  uint32_t resType = 0;   // 'QVuf', 'QVft' or 'QVfs'
  int16_t formId = 0;
  int32_t firstCommand = 0;
  int32_t secondCommand = 0;
  unsigned char name[32] = {};  // KLStr255 of at most 31 characters
};

class CFormMenuList {
 public:
  // Every 'QVuf', 'QVft' and 'QVfs' template of the resource chain once (but 'QVuf' 161 and
  // 163, and templates whose header cannot be read), sorted by name; no commands yet.
  void Rebuild();
  // Fills the new-from-form menus of the bar from their anchors (1000, 11100, 8000; an
  // anchor the bar lacks is left out): each shows "-" when it has no form.
  void FillMenus(CKLMenuBar* bar);
  // The form id whose first or second command is `command`, or -1.
  int32_t FormIdForCommand(int32_t command) const;
  std::vector<FormMenuEntry> entries;
};

// The client preference that says how new mail is announced: 0 the sound (the default), 1 an
// alert, 2 both, 3 nothing.
inline constexpr int32_t kPrefNewMailNotice = 10107;
enum : int32_t { kNewMailSound = 0, kNewMailAlert = 1, kNewMailSoundAndAlert = 2, kNewMailNothing = 3 };

class CAppSession : public CSession {
 public:
  CAppSession();
  ~CAppSession() override;

  // ---- Session events ----
  void OnUnsolicitedOpen(uint8_t* reply) override;
  void OnUnsolicitedDownload(uint8_t* reply) override;
  // Records a deferred alert unless alerts are suppressed.
  void ReportError(int32_t kind, int32_t code, const unsigned char* text) override;
  void OnLinkFailed(int32_t code) override;
  // 0 accepts the login (state 1), 7 leaves the state as set here; see the .cpp.
  int32_t OnLoggedIn(uint8_t* reply) override;
  void OnLoggedOff(uint8_t* record) override;
  // Event 38: the log-off warning.
  void OnEvent38(uint8_t* record) override { OnLogoffWarning(record); }
  void OnLogoffWarning(uint8_t* record);
  // Event 54: a notice from the server (new mail, a new event in the calendar).
  void OnEvent54(uint8_t* record) override;
  // A length-prefixed text of a notice, at most `max` characters, in the local code page.
  void NoticeText(const uint8_t* text, unsigned char max, unsigned char* out);
  // The answer to a new entry's form closed to save: made, the window goes; refused, it
  // stays open on its object (the error path shows why).
  void OnAwaitedClose(int32_t objectId, int32_t result) override;
  void OnUnsolicitedObjectData(uint8_t* record) override;
  void OnConnectProgress(int32_t state, int32_t progress, int32_t redialsLeft, int32_t secondsLeft,
                         const unsigned char* text) override;
  void OnDisconnected();

  // ---- Requests (0 or the request's error; 1010 when not logged in) ----
  // Request 63 for item `index` of container `containerId`, through a new open request
  // titled `name` (a KLStr255 or null).
  KLErr OpenItem(int16_t containerId, int16_t index, int32_t kind, const unsigned char* name, int16_t flags);
  // 0 the desktop, 24 the mailbox.
  KLErr OpenStandardFolder(int32_t kind);
  // The server's name: the connection document's SERVER (else its driver's), with ":" and
  // the zone for AppleTalk.
  std::string ServerText();
  // The find window: the user's search form (server object 9), opened as a form document
  // whose Send runs the search (folderaddress.cpp). 0 or an error.
  KLErr OpenFindWindow();
  // Request 68 for the pending path (which is freed).
  KLErr OpenPendingPath();
  // Request 52 for an object named by a user or conference name (KLStr255 or null).
  KLErr OpenDocument(int16_t objectId, int16_t value, const unsigned char* name, bool isConference, int16_t kind);

  // Request 13 (create, no reply awaited) of an item from form template `formId`: kind 12,
  // 17, 22 or 31, the form's name from its template, the template's icon value in place
  // of `value` when it has one, the flag 1 and `count` when count > 0. `pair` (6 bytes)
  // and `triple` (10 bytes) may be null. 4801 when no template has that id.
  KLErr NewFromForm(int16_t formId, uint8_t kind, int16_t value, int16_t count, const uint8_t* pair,
                    const uint8_t* triple);
  // The create record NewFromForm sends (zeroed first): 0, or 4801 when no template has
  // that id.
  KLErr MakeFormCreateRecord(int16_t formId, uint8_t kind, int16_t value, int16_t count, const uint8_t* pair,
                             const uint8_t* triple, uint8_t* record);
  // A new item from form template `formId` (kind 12 or 17) made in the open container
  // `container` (its client object number) and awaited: the container's window lists it,
  // it opens in a window of its own, and `opened` (may be empty) is given that window. 0,
  // 1010 without a login, 4801 without the template, 6001 without memory; a refusal of the
  // server is reported as an error alert.
  KLErr NewFromFormInFolder(int16_t formId, uint8_t kind, int16_t container,
                            std::function<void(CServerObjWindow*)> opened);
  // The form of a new-from-form menu command: kind 22 for 11100-11199, else 31 when
  // `isFormSet`, else 12. Nothing is sent (0) when no entry has that command.
  KLErr NewFromFormCommand(int32_t command, bool isFormSet, int16_t count, const uint8_t* pair, const uint8_t* triple);
  // A new chat of the client extension's chat list entry (0: the built-in chat).
  KLErr NewChat(int32_t entry);
  // A name query whose answer opens in a window: request 59 when `who`, else 30 (see the
  // .cpp). `text` (a KLStr255 in the client's code page, or null) is the name searched for.
  // 0 without a login (1010 reported), else the send's result.
  KLErr SendNameQuery(bool who, CServerObjWindow* window, const unsigned char* title, int16_t a, int16_t b,
                      int16_t c, const unsigned char* text = nullptr);

  // ---- Service operations ----
  // Makes this session's resources, login record and settings document the current ones.
  void MakeCurrent();
  // Installs the session's menus when another session's are installed (the new-from-form
  // menus), then names the settings item (193) after the settings document.
  void InstallMenus();
  // Rebuilds the form menu list and installs the menus afresh.
  void RebuildMenus();
  // Plays sound `id` with this session current; the current session comes back after.
  int32_t PlaySound(int32_t id);
  // The session's server-object window with that object id, or null (also for -1).
  CServerObjWindow* FindObjectWindow(int32_t objectId) const;
  // Another logged-in session to the same server identity and user, or null.
  CAppSession* FindDuplicate();
  // Lowers the last-window threshold once; the new threshold (or 1 when already taken).
  int32_t TakeWindowCredit();
  // The connection setup object (server object 6): opened to fill the session preferences
  // (`prefs`, at the login), or for editing with preferences of its own (the connection-
  // setup flag). 0, or the error of the object (then nothing is open).
  KLErr OpenConnectionSetup(CGlobalPrefs* prefs);
  // The same without preferences, its editor (the preferences window) opened at once: 0, or
  // the error (the setup object is then dropped).
  KLErr EditConnectionSetup();
  // The setup object's data has ended: a fetch at the login finishes the login; an object
  // opened for editing hands its preferences to the session and opens its form. The object
  // went before that: the login goes on without it.
  void OnSetupDone(CConnPrefsServObj* setup);
  void OnSetupFailed(CConnPrefsServObj* setup);
  // The setup object kept with the session preferences (connection setup), or null.
  CConnPrefsServObj* keptSetup = nullptr;  // session-owned
  // The factory gives the credit back when the next window is made.
  void ReturnWindowCredit();
  // Disconnects now (1), or, while file transfers run, opens the form "File Transfer in
  // Progress" (151) and answers 0: its Disconnect disconnects (DisconnectConfirmed) and
  // quits after it when `quitAfter` was given. With the form open already, disconnects now.
  int32_t ConfirmDisconnect(bool quitAfter);
  // The user confirmed: the form closes, the session disconnects and goes, and the program
  // quits when it was waiting for this.
  void DisconnectConfirmed();
  // A file transfer of the session ends (still counted): with the form open and no other
  // transfer left the form answers itself; without the form a waiting quit is forgotten.
  void TransferEnded();
  // The form asking before disconnecting, while it is open.
  CWind* disconnectDialog = nullptr;
  // 1 when the icon id was not yet asked for (it is added), else 0.
  int32_t MarkIconRequested(int16_t iconId);
  // Icon retrievals run one at a time: a retriever queued while none runs starts at once,
  // else it waits behind the last one queued. When the running one ends (IconRetrieverDone)
  // the next one starts. The session's object list owns them either way.
  void QueueIconRetriever(CIconRetriever* retriever);
  void IconRetrieverDone(CIconRetriever* retriever);
  // A retriever going away (the session's objects are deleted at a reconnect and at the
  // end) leaves the queue; when it was the running one the next starts while the session
  // is logged in. Its icon may be asked again unless the server answered for it.
  void ForgetIconRetriever(CIconRetriever* retriever, bool answered);
  CIconRetriever* RunningIconRetriever() const { return runningIcon_; }
  // A number of its own that names the session where only 32 bits travel (a command's
  // parameter); FindAppSession finds it again.
  int32_t serial() const { return serial_; }
  // Set while the session is being deleted: its windows close then, and nothing may use it
  // as a live session any more.
  bool IsBeingDestroyed() const { return destroying_; }
  // The server's time now: the local time moved by the server clock of the login.
  KLSeconds ServerNow() const;
  void SetPendingPath(const char* text);
  // New Calendar Event (376) or To-Do (358) chosen outside a calendar, waiting for the user's
  // calendar to open and make it (0: none).
  int32_t pendingCalendarCommand = 0;
  void SetPendingMailText(const char* text);
  bool HasPendingPath() const { return pendingPath_.has_value(); }
  const std::string* PendingPath() const { return pendingPath_ ? &*pendingPath_ : nullptr; }
  // Runs after the login (and the preferences fetch): code 0 opens the first window;
  // 0 and 1003 compose the display name and tell the application.
  void FinishLogin(int32_t code);
  // The first window of a login: a new message for the mail text waiting, else the path
  // waiting, else the desktop. Also what a session kept without windows opens when it is
  // taken up again.
  void OpenFirstWindow();

  // ---- Login record ----
  uint8_t PrivilegeByte() const { return LoginRecord()[kLoginPrivileges]; }
  uint32_t Privileges() const;
  bool IsAdministrator() const { return (PrivilegeByte() & kPrivilegeAdmin) != 0; }
  // The server's code page for texts of the session (10000 when the login gave none).
  uint16_t ServerCodePage() const;

  // ---- State shared by the session's windows ----
  uint32_t logoffWarningValue = 0;
  uint16_t logoffWarningSeconds = 0;
  CFormMenuList formMenus;
  int32_t windowCount = 0;
  CSessionDocument* settingsDocument = nullptr;  // one reference held
  CResSource* resourceSource = nullptr;           // owned
  int32_t lastWindowThreshold = 1;
  // The user has just agreed to disconnect (File > Exit asked in the window in front): the
  // quit that follows closes the session without asking a second time.
  int32_t disconnectConfirmed = 0;
  int32_t windowCreditTaken = 0;
  int32_t prefsAtLogin = 0;
  int32_t connectionSetup = 0;
  int32_t quitAfterDisconnect = 0;
  CGlobalPrefs* sessionPrefs = nullptr;        // owned
  CServerObjWindow* serverPrefsObject = nullptr;  // on the object list
  KLSeconds loginTime = 0;
  unsigned char displayName[256] = {};  // KLStr255
  // The user's name from the server preferences (7001-7003), empty when they give none: the
  // display name without its fall-back to the server text (a KLStr255).
  unsigned char userName[256] = {};
  // The site text: preference 7004, else the server text (composed at FinishLogin).
  std::string siteText;
  // The server's site name as its login reply gives it (at most 23 characters); a server that
  // names no site is known by its server text. Status lines and the connections list show it.
  std::string SiteName();
  // The title of the folder window whose Find last asked for the search form.
  std::string findFolderName;
  // Sessions whose running transfers ask before disconnecting.
  int32_t transferCount = 0;

 private:
  void CloseDisconnectDialog();
  // Makes the setup object and sends its open request; `made` (may be null) names it.
  KLErr MakeConnectionSetup(CGlobalPrefs* prefs, CConnPrefsServObj** made);
  int32_t serial_ = 0;
  bool destroying_ = false;
  std::optional<std::string> pendingPath_;
  std::optional<std::string> pendingMailText_;
  std::vector<int16_t> requestedIcons_;
  CIconRetriever* runningIcon_ = nullptr;  // not owned: objects of the session
  CIconRetriever* lastQueuedIcon_ = nullptr;
};

// True when the session's link reports itself connected.
bool LinkConnected(CAppSession* session);
// Asks alert 1110 ("Are you sure you want to disconnect ...") when the session's link is
// connected: true to go on disconnecting (also when there is nothing to ask).
bool ConfirmDisconnectAlert(CAppSession* session);

// The live session of that serial number, or null.
CAppSession* FindAppSession(int32_t serial);

// ---- The current session (one for the whole client) ----
// The session whose resources are current, or null.
CAppSession* CurrentAppSession();
// The session whose menus are installed, or null; the display name installed with them.
CAppSession* InstalledMenuSession();
// Makes `session` (or none) the current one without activating its settings document:
// how a window puts back the session that was current before it drew.
void SetCurrentAppSession(CAppSession* session);
// Clears the current-session state (at shut-down and in tests).
void ClearCurrentSession();

// Sound playing; until the sound layer installs its player the system beep stands in.
typedef int32_t (*SoundPlayer)(int32_t id);
void SetSoundPlayer(SoundPlayer player);

// The client-extension host's chat list: the title of entry `entry` (a KLStr255) and 1
// when it is there, else 0. Without the host only the built-in chat (entry 0) exists.
typedef int32_t (*ChatEntryHook)(int32_t entry, unsigned char* title);
void SetChatEntryHook(ChatEntryHook hook);
// Whether the chat list holds entry `entry` (the built-in chat 0 always).
bool KnownChatEntry(int32_t entry);
// The name lookup request object that sends a name query (request 30 or 59) and opens the
// window of its answer: 0 when sent. Without it a name query reports 1212.
typedef KLErr (*NameQueryHook)(CAppSession* session, int32_t request, const uint8_t* record,
                               const unsigned char* title, int32_t windowKind);
void SetNameQueryHook(NameQueryHook hook);
