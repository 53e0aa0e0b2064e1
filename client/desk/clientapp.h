// CClientApp: deskclient's application object, the end of every command chain. It owns
// the program-wide connection state (the settings document, the login window, the sessions
// being connected, kept and closed), runs the idle work and shows deferred alerts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/appservices.h"
#include "client/desk/appbase.h"
#include "runtime/klerr.h"
#include "runtime/klstring.h"

class CAppSession;
class CKLFile;
class CSession;
class CSettingsRez;
class CClientPrefs;
class CWind;

// Commands of the application.
enum : int32_t {
  kCmdAppQuit = 1,
  kCmdNewMessage = 2,
  kCmdNewMessageTo = 168,
  kCmdOpenSettings = 3,
  kCmdAbout = 10,
  kCmdGlobalPrefs = 149,
  kCmdDirectory = 162,
  kCmdWhoIsOn = 174,
  kCmdConnections = 191,
  kCmdSettingsEditor = 193,
  kCmdOpenDesktop = 196,
  kCmdCloseLogin = 281,
  kCmdReloadSettings = 282,
  kCmdServerWarning = 283,
  kCmdReloadModem = 284,
  kCmdRefreshImages = 287,
  kCmdNewSettings = 325,
  kCmdNewSettings2 = 326,
  kCmdDeskServerLogin = 327,
  kCmdLogin = 330,
  kCmdDeleteObject = 341,
  kCmdDefaultSettings = 342,
  kCmdDeleteSessions = 345,
  kCmdRevealHome = 352,
  kCmdCloseSession = 370,
  kCmdBringToFront = 371,
  kCmdAutoOpen = 372,
  kCmdCloseKind10 = 401,
  kCmdDisplayStyle = 450,
  kCmdExtensionsNew = 472,   // renumbered to 10000 at start
  kCmdServerList = 473,      // renumbered to 11000
  kCmdUserForms = 474,       // renumbered to 11100
  kCmdDriverFirst = 7000,
  kCmdDriverLast = 7099,
  kCmdExtensionsFirst = 10000,
  kCmdServerFirst = 11000,
  kCmdServerLast = 11999,
  kCmdUserFormsFirst = 11100,
};

// Client preference ids (global preferences).
enum : int32_t {
  kPrefDisplayStyle = 10000,
  kPrefBackgroundName = 10002,
  kPrefShowBackground = 10004,
  kPrefRecentURLFirst = 10090,
  kPrefRecentURLLast = 10099,
  kPrefDefaultSettings = 10100,
  kPrefMailto = 10101,
  kPrefDownloadFolder = 10102,
  kPrefKeepConnection = 10103,
  kPrefKeepTime = 10104,
  kPrefAutoOpen = 10105,
  kPrefAutoOpenURL = 10106,
};

inline constexpr int16_t kClientVersion = 5623;
inline constexpr int32_t kDriverMenuMax = 100;
inline constexpr int32_t kStrListClient = 141;     // 1 " Setup...", 6 "^0 : ^1", 8 product, 10 default URL
inline constexpr int32_t kStrListProgress = 220;   // 1 "Retry in ^1 second(s)...^2 attempt(s) left"

// The application object is also what the client sessions and their windows ask of the
// application (CAppServices): it installs itself as their services while it lives.
class CClientApp : public CDeskAppBase, public CAppServices {
 public:
  CClientApp();
  ~CClientApp() override;

  // ---- What the client sessions ask (CAppServices) ----
  void SessionLinkFailed(CAppSession* session, int32_t code) override;
  void SessionLoginResult(CAppSession* session, int32_t code) override;
  // The connections list, when open, shows the sessions as they are now.
  void ConnectionsChanged() override;
  void DuplicateSession(CAppSession* session, CAppSession* existing) override;
  void SessionLoggedOff(CAppSession* session) override;
  void SessionProgress(CAppSession* session, int32_t state, int32_t progress, int32_t redialsLeft,
                       int32_t secondsLeft, const unsigned char* text) override;
  bool SessionConnecting(CAppSession* session) override;
  void ServerWarning(CAppSession* session) override;
  void ObjectWindowClosed(CAppSession* session) override;
  // 148 the change-password dialog, 149 the preferences, 193 the settings editor, 331 the
  // session disconnects (without asking again).
  int32_t SessionCommand(CAppSession* session, int32_t command) override;
  KLErr SaveSessionCredentials(CAppSession* session, const char* userId, const char* password) override;

  void UpdateMenus() override;
  int32_t DoCommand(int32_t command) override;
  int32_t Idle() override;
  int32_t PeriodicTask() override;
  int32_t OpenDocumentOrURL(int32_t kind, void* datum) override;
  int32_t* GetHiddenToolbars() override;

  // ---- Settings documents ----
  // Opens the current-settings file's resource part and reads its text. 0, 1002 without a
  // file, 4042 when the text has no CONNVIA, or the file's error (then nothing is current).
  KLErr LoadSettingsDocument();
  // 'QVSD' 128 of the settings document into settingsText (the default text when missing,
  // and the settings editor is asked for). 0 or 6001.
  KLErr ReadSettingsText();
  // Makes `file` the current document and starts its login. 0 or the load's code.
  KLErr OpenSettingsFile(CKLFile* file);
  // With a name: that document in "Settings" (a bare name); without: the user picks one.
  // When creating, a new document for `server` (else the name) is written first. 0 or a code
  // (reported unless quiet).
  KLErr OpenOrCreateSettings(int32_t create, const char* name, int32_t quiet, const char* server);
  void CloseSettings();
  // The default document of client preference 10100: opened, or created at the first start
  // (flag 0), or the preferences asked for (flag 1).
  void OpenDefaultSettings(int32_t flag);
  // Writes the login window's user id, password and guest choice into the current
  // document (the eleven keys of the settings writer). 0, 1204 for refused input, 4043
  // without a document, 4079 when it cannot be written.
  KLErr RewriteSettingsText(const char* userId, const char* password, int32_t guest);
  // The current settings text's value of `key` (at most `maximum` characters) into a KLStr255.
  void GetSettingsValue(const char* key, unsigned char* out, int32_t maximum);
  // A qvp address into the login window: its server's settings document (or a text made
  // for the server when it has none), its user id and password in the window's boxes and
  // its path kept for the login. The user logs in. -1 for another scheme, 1204 when a part
  // is too long, or the login window's code.
  // With `mayConnect` (an address the user typed at the login) a session of the address
  // that is not logged in connects again at once; otherwise only a logged-in one is taken.
  KLErr OpenServerURL(const char* url, int32_t mayConnect = 0);
  // An open session for a qvp address: the first session when `server` is empty; else one
  // whose login named the serial `number` (1 or more) or whose SERVER is `server` (the desk
  // server only for a path), with the guest kind `noUser` and the application's user id
  // when it has one. A logged-in match opens `path` (the desktop without one); one that is
  // not logged in connects again with the application's user id and password, when
  // `mayConnect`. 0 for a match taken, -1 otherwise.
  int32_t FindSessionForURL(const std::string& path, int32_t number, const std::string& server, bool noUser,
                            int32_t mayConnect);
  // The start URL: with `start` 1 (the program's start) only when client preference 10105
  // asks for it, with 0 (command 372) always. The URL is preference 10106, else the built-in
  // one (string list 141 item 10), and opens through OpenServerURL. 1 when the switch was on
  // and the URL opened (or there was none to open), else 0.
  int32_t AutoOpen(int32_t start);
  // A new message for a mailto URL (null: a plain new message): on the logged-in session
  // that uses the home settings document (client preference 10100) at once; otherwise the
  // text after "mailto:" waits while the home document logs in, and that session opens it.
  void ComposeMail(const char* url);

  // ---- Sessions ----
  // Connects a new session with the current settings. 0, 4043 without settings, 6001, or
  // the connection document's code (the session is deleted then).
  KLErr StartSession(char* urlPath, int32_t guest);
  // 0 when the user refused to close the session.
  int32_t CloseSession(CSession* session, int32_t ask);
  int32_t CanStartConnect();
  // Hooks the client session calls.
  void OnLinkFailed(CSession* session, int32_t code);
  void OnConnectProgress(int32_t kind, int32_t code, int32_t first, int32_t second, const unsigned char* text);
  void OnLoginResult(CSession* session, int32_t code);
  void OnLoggedIn(CSession* session);
  void OnSessionEnded(CSession* session);
  void OnServerWarning(CSession* session);
  void OnObjectWindowClosed(CSession* session);
  void OnLastObjectClosed(CSession* session);
  int32_t KeptSessionAlive();
  // The kept session, when it is alive and was connected with the settings document named
  // `name` (its file name, case ignored), connects again (with the mail text waiting, if
  // any) and is no longer kept: 1. Otherwise 0.
  int32_t ReuseKeptSession(const std::string& name);
  // The kept session is no longer kept and opens its first window again (command 196 too).
  void ResumeKeptSession();

  // ---- Windows ----
  KLErr OpenSettingsEditor();
  void BuildServerMenu(int32_t flag);
  // Servers > a server (`command` from 11000): the windows of the first logged-in session
  // whose SERVER is the item's text come to the front. False when no session has it.
  bool BringServerToFront(int32_t command);
  // The connection-driver menu from the ".QVP" files of "QVP": the number of items made.
  int32_t BuildDriverMenu();

  // ---- Fields, in the order the application keeps them ----
  CWind* loginDialog = nullptr;          // the login window (opened through the hooks)
  CWind* sessionEndedWindow = nullptr;
  CWind* settingsEditor = nullptr;
  char* settingsText = nullptr;          // owned, zero-terminated (new[])
  KLStr255 userId = {};                  // at most 15
  KLStr255 password = {};                // at most 12
  int32_t retries = 0;
  int32_t retryDelay = 0;
  int32_t deskServerPresent = 0;
  int32_t deskServerStartedByUs = 0;
  int32_t mailCommandsEnabled = 1;
  CSettingsRez* settingsDocument = nullptr;  // a counted reference
  CSession* connectingSession = nullptr;
  CSession* closingSession = nullptr;
  // The logged-in sessions counted in openSessionCount, by address only: one may be gone
  // (deleted at an idle pass) before the app hears of it.
  std::vector<CSession*> countedSessions;
  void CountOpen(CSession* session);
  bool UncountOpen(CSession* session);
  int32_t openSessionCount = 0;
  int32_t connecting = 0;
  int32_t clearDeskServerOnClose = 1;
  int32_t launchDeskServer = 0;
  int32_t deskServerLaunched = 0;
  char* pendingURLText = nullptr;        // owned (new[])
  std::string urlPath;                   // the path of the last qvp address, for the login
  std::string startURL;                  // an address named on the command line, opened at the first idle pass
  CSession* keptSession = nullptr;
  uint32_t keptSince = 0;

  // Program-wide values of the application.
  CKLFile* currentSettingsFile = nullptr;  // owned; names the current document
  CClientPrefs* clientPrefs = nullptr;     // owned
  uint32_t startTick = 0;
  int32_t autoOpenDone = 0;
  int32_t keepConnection = 1;
  int32_t keepTime = 60;
  int32_t quitting = 0;
  int32_t displayStyle = 0;
  uint32_t lastTask300 = 0;
  int32_t inRefreshImages = 0;
  int32_t inWindowClosed = 0;

  // The settings document each session was connected with (a counted reference each).
  struct SessionDocument {
    CSession* session;
    CSettingsRez* document;
  };
  std::vector<SessionDocument> sessionDocuments;
  // A session's or the settings editor's document on the file at `path` (case ignored).
  CSettingsRez* FindSharedDocument(const char* path);
  CSettingsRez* SessionDocumentOf(CSession* session);
  // The file name of the settings document `session` was connected with; empty for none.
  std::string SessionDocumentName(CSession* session);
  void ForgetSessionDocument(CSession* session);

  // Opens the global preferences window; `returnCommand` is posted when it closes.
  void OpenPreferencesWindow(int32_t returnCommand);
  // The preferences of a session's window (command 149): the open preferences window comes
  // forward; a session without preferences of its own opens the program's; otherwise the
  // session's setup opens in a preferences window with the server's pages.
  void OpenSessionPrefs(CAppSession* session);
  // Opens connection-driver document `name` of "QVP" in the settings editor.
  void OpenDriverEditor(const char* name);

 private:
  void ReleaseSettingsDocument();
  void ReplaceSettingsText(const char* text, size_t length);
  int32_t CloseAllSessions();
  void DoLogin(int32_t fromSecondStep);
  void OpenDriverDocument(int32_t command);
  void BringProgramToFront();
};

// The application object, or null.
CClientApp* GetClientApp();

// Shows a settings error unless it is 0 or 4109 (cancelled).
void ReportSettingsError(int32_t code);
