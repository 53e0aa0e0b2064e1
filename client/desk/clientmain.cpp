#include "client/desk/clientmain.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/app/calendaritems.h"
#include "client/app/documents.h"
#include "client/app/objectsregister.h"
#include "client/app/newmessage.h"
#include "client/app/prefsform.h"
#include "client/app/viewprops.h"
#include "client/desk/automation.h"
#include "client/desk/settingseditor.h"
#include "client/desk/clientapp.h"
#include "client/desk/clienthooks.h"
#include "client/calendar/register.h"
#include "client/graphics/olebinding.h"
#include "client/forms/formdescribe.h"
#include "client/listwin/listdescribe.h"
#include "client/listwin/listwinclasses.h"
#include "client/objects/viewdescribe.h"
#include "client/desk/clientprefs.h"
#include "client/desk/cmdline.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingsres.h"
#include "client/desk/settingstext.h"
#include "client/desk/urldoor.h"
#include "client/graphics/openurl.h"
#include "client/objects/placement.h"
#include "client/text/editprop.h"
#include "client/textwindows/texttoolwindow.h"
#include "platform/user/desktop_link.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klmenu.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

extern char** environ;

namespace {

std::string gDeskServerPath;
std::string gDeskServerData;
bool gAllowSecondInstance = false;
int32_t gFirstRunPort = 5100;

KLErr WriteTextFile(CKLFile* file, const std::string& text) {
  KL_TRY(file->Create());
  KL_TRY(file->Open(3, 1));
  KLErr e = file->Write(text.data(), static_cast<int32_t>(text.size()));
  const KLErr closed = file->Close();
  return e != kNoErr ? e : closed;
}

bool HostFileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Another process of the user reaches the running instance only with command 371 (what a
// second start posts) and through the URL door; other commands from outside are refused.
bool TakeRemoteMessage(uint32_t message, uint64_t wparam, uint64_t lparam) {
  if (message == kUrlDoorMessage) return true;
  if (message != WM_COMMAND && message != WM_SYSCOMMAND) return true;
  return message == WM_COMMAND && wparam == static_cast<uint64_t>(kCmdBringToFront) && lparam == 0;
}

}  // namespace

void SetDeskServerProgram(const char* hostPath, const char* dataFolder) {
  gDeskServerPath = hostPath != nullptr ? hostPath : "";
  gDeskServerData = dataFolder != nullptr ? dataFolder : "";
}

void SetClientAllowSecondInstance(bool allow) { gAllowSecondInstance = allow; }

void SetFirstRunServerPort(int32_t port) { gFirstRunPort = port; }

KLErr WriteFirstRunFiles(CClientApp* app) {
  std::unique_ptr<CKLFile, KLObjectDeleter> f(KLNewFile());
  if (!f) return kErrNoMemory;
  KL_TRY(f->SetToAppFolder());
  KL_TRY(f->SetName("QVP", 0));
  if (f->Exists()) return kNoErr;
  KL_TRY(f->CreateFolder());
  KL_TRY(f->SetToAppFolder());
  KL_TRY(f->EnterSubfolder("QVP"));
  const std::pair<const char*, const char*> drivers[] = {{"TCP-IP.QVP", "CONNTYPE = 8\r"},
                                                         {kLocalDriverName, "CONNTYPE = 15\r"}};
  for (auto [name, text] : drivers) {
    KL_TRY(f->SetName(name, 0));
    KL_TRY(WriteTextFile(f.get(), text));
  }
  CreateAppSubfolder("Settings");
  CreateAppSubfolder("Download");
  KL_TRY(SetToSettingsFolder(f.get()));
  KL_TRY(f->SetName(kFirstRunSettingsName, 0));
  std::string text;
  KL_TRY(MakeServerSettingsText("127.0.0.1", &text));
  text += "TCPREMPORT = " + std::to_string(gFirstRunPort) + "\r";
  KL_TRY(WriteSettingsDocument(f.get(), text));
  if (app->globalPrefs != nullptr) {
    KL_TRY(app->globalPrefs->SetPrefText(kPrefDefaultSettings, kFirstRunSettingsName,
                                         static_cast<int32_t>(std::strlen(kFirstRunSettingsName))));
    (void)app->SavePreferences();
  }
  return kNoErr;
}

void CreateAppSubfolder(const char* name) {
  CKLFile* f = KLNewFile();
  if (f == nullptr) return;
  if (f->SetToAppFolder() == kNoErr && f->SetName(name, 0) == kNoErr && !f->Exists()) (void)f->CreateFolder();
  f->Delete();
}

KLErr LaunchDeskServer() {
  if (!HostFileExists(gDeskServerPath)) return kKLErrFileNotFound;
  std::vector<std::string> args = {gDeskServerPath, "--loopback"};
  if (!gDeskServerData.empty()) {
    args.push_back("--data");
    args.push_back(gDeskServerData);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A data folder without a post office makes one on this start, and its administrator
  // needs a password: the one typed at the login (for the server's eyes only, in its own
  // environment; an existing post office never reads it).
  std::vector<std::string> environment;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "DESKSERVER_ADMIN_PASSWORD=", 26) != 0) environment.emplace_back(*e);
  }
  const CClientApp* app = GetClientApp();
  if (app != nullptr && app->password[0] != 0) environment.push_back("DESKSERVER_ADMIN_PASSWORD=" + KLPStrToString(app->password));
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
  if (!environment.empty() && environment.back().rfind("DESKSERVER_ADMIN_PASSWORD=", 0) == 0)
    std::fill(environment.back().begin(), environment.back().end(), '\0');
  return spawned != 0 ? KLErr(4078) : KLErr(kNoErr);
}

int32_t CClientApp::BuildDriverMenu() {
  CKLFile* folder = KLNewFile();
  if (folder == nullptr) return 0;
  int32_t made = 0;
  if (folder->SetToAppFolder() == kNoErr && folder->EnterSubfolder("QVP") == kNoErr && folder->IsFolder()) {
    std::vector<std::string> names;
    KLDirEntry entry{};
    for (KLErr e = folder->FindFirst(&entry, 0); e == kNoErr; e = folder->FindNext(&entry)) {
      std::string name = entry.name;
      const size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      std::string ext = name.substr(dot);
      for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (ext == ".QVP") names.push_back(name.substr(0, dot));
    }
    (void)folder->FindClose();
    for (const std::string& base : names) {
      // Commands 7000-7099 are the drivers; more would run into other commands.
      if (made == kDriverMenuMax) {
        (void)KLConsolePrintf("Driver menu full, %s.QVP not listed\n", base.c_str());
        continue;
      }
      KLStr255 text;
      KLPStrSet(text, base.substr(0, 39));
      if (gMenuBar != nullptr) {
        if (made == 0) (void)gMenuBar->SetItemText(kCmdDriverFirst, kCmdDriverFirst, text);
        else (void)gMenuBar->InsertItem(text, kCmdDriverFirst + made, kCmdDriverFirst + made - 1);
      }
      ++made;
    }
    CreateAppSubfolder("Download");
    CreateAppSubfolder("Settings");
  }
  folder->Delete();
  return made;
}

KLErr AppStartup(CClientApp* app) {
  KL_TRY(app->WindowStartup());
  // Folders open into the list windows (calendar folders into calendar views), forms and
  // messages into their documents.
  RegisterListWindowClasses();
  RegisterCalendarClasses();
  InstallCalendarHooks();  // new calendar items open their forms
  RegisterMessageDocuments();
  RegisterListObjWindows();
  RegisterViewPropertiesWindow();
  // Files go up and down through file transfers (type 6, downloads, attachments).
  RegisterFileTransfers();
  InstallFormItemDrag();  // names and attachments dragged out of form documents
  InstallDownloadedResourceOpener();
  RegisterChats();
  // The styled text's classes (made by class id from streams), and the text panes' find,
  // replace, format, spelling and Paste Special windows.
  RegisterTextClasses();
  RegisterTextToolWindows();
  // A session's connection setup opens in the preferences window, whose background choice
  // lists the named images.
  InstallPrefsFormOpener();
  SetImageNameLister(ListImageNames);
  InstallClientHooks();
  // What the windows show, for whoever reads the window tree (a test driving the program).
  InstallViewDescribers();
  RegisterFormDescriber();
  RegisterListDescriber();
  if (gMenuBar != nullptr) {
    (void)gMenuBar->SetItemText(kCmdExtensionsNew, kCmdExtensionsFirst, nullptr);
    (void)gMenuBar->SetItemText(kCmdServerList, kCmdServerFirst, nullptr);
    (void)gMenuBar->SetItemText(kCmdUserForms, kCmdUserFormsFirst, nullptr);
  }
  // Client extensions (those that make items listed in the New menu, before its command 10000).
  RegisterExtensionHost();
  if (const KLErr first = WriteFirstRunFiles(app); first != kNoErr)
    (void)KLConsolePrintf("First start: the drivers and settings could not be written (%d)\n", first.code());
  app->currentSettingsFile = KLNewFile();
  if (app->currentSettingsFile == nullptr) return 4108;
  const char* line = KLGetCommandLine();
  if (line != nullptr && line[0] != 0) {
    // A qvp address given here may carry a password: the log never does.
    (void)KLConsolePrintf("CmdLine: '%s'\n", URLWithoutPassword(line).c_str());
    if (strncasecmp(line, "mailto:", 7) == 0 || strncasecmp(line, "qvp://", 6) == 0) {
      // An address (a mailto or qvp URL) opens once the message loop runs.
      app->startURL.assign(line, strnlen(line, kMailtoMax));
    } else {
      KLStr255 path = {};
      CmdLineToPath(line, path);
      if (app->currentSettingsFile->SetPath(path) == kNoErr && app->currentSettingsFile->Exists()) {
        if (app->LoadSettingsDocument() == kNoErr) (void)PostAppCommand(kCmdLogin, 0);
      }
    }
    app->autoOpenDone = 1;
  }
  (void)app->BuildDriverMenu();
  // The door for addresses and documents that other programs (and later starts) hand over.
  if (StartUrlDdeServer("qvp") != 0) (void)KLConsolePrintf("The qvp address handler could not be registered\n");
  if (gOLEReady == 1 && StartAutomationServer() != S_OK) (void)KLConsolePrintf("Failed to initialze OLE2 Automation server\n");
  app->deskServerPresent = HostFileExists(gDeskServerPath) ? 1 : 0;
  app->clientPrefs = new CClientPrefs(app);
  return kNoErr;
}

bool HandOverToRunningInstance(const char* commandLine) {
  if (gAllowSecondInstance || KLKeyDown(0x11)) return false;
  char title[30] = {};
  (void)LoadStringA(GetModuleHandleA(nullptr), 2576, title, sizeof title);
  // One per person and display: a deskclient of another home folder or display on the same
  // account's desktop is none of this start's business.
  HWND running = FindWindowOfThisUser("KLWindow", title);
  if (running == nullptr) return false;
  // An address or document given to this start opens in the running one.
  (void)HandToRunningDoor(commandLine);
  (void)PostMessageA(running, WM_COMMAND, kCmdBringToFront, 0);
  return true;
}

void ClientMain() {
  if (HandOverToRunningInstance(KLGetCommandLine())) return;
  vell::user::SetRemoteMessageFilter(&TakeRemoteMessage);
  (void)InitSessions(10);
  KLSetFileBufferLimit(kFileBufferBudget);
  KLSetFileBufferSize(kFileBufferSize);
  auto* app = new CClientApp;
  const KLErr e = AppStartup(app);
  if (e == kNoErr) RunMessageLoop(app);
  else (void)KLShowMessage(e, nullptr);
  (void)StopUrlDdeServer();
  StopAutomationServer();
  RecordAllWindowStates();
  (void)SavePlacements();
  CPropertyRoot::Dispose(app);
  if (gApplication == app) gApplication = nullptr;
  RemoveClientHooks();
  UnregisterExtensionHost();
  (void)ShutdownSessions();
}
