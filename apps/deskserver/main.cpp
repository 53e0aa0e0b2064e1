// deskserver: the post-office server.
//
// It starts through the runtime (WinMain -> KLWinMain): the INI file named by its string
// table is read from the data folder, and with [ZUDarid] DEBUG set the console log
// "deskserver.LOG" is kept there (the previous one moved to "deskserver.OLD"). It takes the
// post office's lock (the file "ServLock" in the data folder: a second server on the same
// post office stops there), opens its post office (the folder "PostOffice" in the data
// folder, made on first start), makes the administrator's account on first start, and
// serves clients on TCP until it is told to stop (SIGTERM or SIGINT; SIGUSR1 pauses, SIGUSR2
// continues: server/host/service.h). deskserver.service runs it under systemd.
//
// Options (apps/deskserver/options.h; each also as --opt=value, anything else refused with
// exit status 2 before the data folder is touched; --help and --version change nothing):
//   --data FOLDER         the data folder (else VELLORIDGE_DESKSERVER_DATA, else
//                         ~/.velloridge/deskserver)
//   --port N              TCP port 1-65535 (else TCPPORT of [ZUDarid], else 510); kept in the
//                         INI file once the server listens on it
//   --loopback            listen on 127.0.0.1 only
//   (LOGINDELAY of [ZUDarid]: the ticks a first failed login from an address waits, doubled
//   per further failure up to a minute; default 60)
//   (LOGINTIMEOUT of [ZUDarid]: the operator's limit on the seconds a connection may take
//   to log in; without it a pooled connection silent for 20 seconds is dropped)
//   (SELFREGISTER of [ZUDarid]: 1 lets unknown users register themselves; default 0, off)
//   (NETSESSIONS of [ZUDarid]: network sessions in the pool, default 64; PIPE=0 turns the
//   local pipe off; APPLETALK=1 and IPX=1 take clients on those emulated networks; the file
//   NetInfo in the data folder may name further TCP ports)
//   (PRELOGINPERADDRESS of [ZUDarid]: connections one address may hold before they log in,
//   further ones refused at once; default a quarter of the pool, at most 16)
//   --admin-password P    the administrator's password on first start (else the environment
//                         variable DESKSERVER_ADMIN_PASSWORD, else asked on the terminal)
//   --console             show the console window (also [ZUDarid] CONSOLE=1): in an X11 window
//                         when a display is there, kept off screen otherwise
//   (TCPCLUIPORT of [ZUDarid]: the TCP port of the command-line terminal; default 0, off;
//   TCPCLUIADDRESS: the address it listens on, default 127.0.0.1; the terminal speaks plain
//   text, the administrator's password included)
//   ([Debug] DropOut: milliseconds a task may run without yielding before the dropout
//   watchdog reports it; default -1, no watchdog)
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "apps/deskserver/options.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/user/dialog_automation.h"
#include "platform/win32/shell.h"
#include "platform/win32/user.h"
#include "platform/win32/module.h"
#include "runtime/kliorequest.h"
#include "runtime/klres.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klerrtext.h"
#include "runtime/klexcept.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "runtime/klversion.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/login.h"
#include "server/fid/fid.h"
#include "server/gateway/homelink.h"
#include "server/host/accounts.h"
#include "server/mail/nameresolve.h"
#include "server/mail/mailstart.h"
#include "server/host/clui.h"
#include "server/host/console.h"
#include "server/host/gatewaystart.h"
#include "server/host/control.h"
#include "server/host/hostinfo.h"
#include "server/host/serve.h"
#include "server/host/dbextstart.h"
#include "server/host/serverhooks.h"
#include "server/host/service.h"
#include "server/host/startsettings.h"
#include "server/host/startup.h"
#include "server/host/serial.h"
#include "server/host/systasks.h"
#include "server/host/watchdog.h"
#include "server/log/srvlog.h"
#include "server/admin/adminsetup.h"
#include "server/admin/pgdefaults.h"
#include "server/admin/pgload.h"
#include "server/admin/batch.h"
#include "server/service/login.h"
#include "server/admin/statsform.h"
#include "server/session/loginthrottle.h"
#include "runtime/klfile/klfileio.h"
#include "server/session/serverstate.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/voltable.h"
#include "server/store/format/sysformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/sysprofile.h"

namespace {

// A server started with too little disk space runs write-protected: the operator is told so
// in plain words, on standard output as well when the console does not echo it there (the
// log itself may not be written then).
void ReportStartOnLowDisk() {
  const int16_t low = FirstWriteProtectedVolume();
  if (low == 0) return;
  char name[40] = {};
  (void)GetVolName(low, name, sizeof name - 1);
  char line[256];
  std::snprintf(line, sizeof line,
                "Started with volume '%s' low on disk space: users can log in, read and delete; nothing new is "
                "saved until space is freed",
                name);
  LogMessage(line);
  if (KLGetDebugLevel() != 0) return;  // the console's echo has shown it
  std::printf("deskserver: %s\n", line);
  std::fflush(stdout);
}

}  // namespace

namespace {

int gExitCode = 0;
constexpr int kRestartExitCode = 75;  // EX_TEMPFAIL: started again by the service manager
constexpr int kUsageExitCode = 2;     // a command line the server cannot take
// EX_CONFIG: a first start without the administrator's password. The service unit does not
// restart on it: only the operator can give one.
constexpr int kNoPasswordExitCode = 78;
// EX_CONFIG as well: a post office or settings the server cannot serve until the operator
// changes them (no sessions configured, a post office of another kind or format).
constexpr int kConfigExitCode = 78;

ServerOptions gOptions;

// The lock on the post office, held while the server runs.
int gLock = -1;
// The server's listener while it serves (the console's command 10109 reopens its ports).
ClientListener* gListener = nullptr;

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// The lines the runtime logs on the server's behalf become server log lines.
void ServerLogHook(int32_t code, int32_t continuation, const char* format, va_list arguments) {
  VLogErrorPrintf(0, code, continuation, format, arguments);
}

// The administrator's password for a new post office: the option, the environment, or the
// terminal (without echo). Empty when none was given.
std::string FirstPassword() {
  if (gOptions.hasAdminPassword) return gOptions.adminPassword;
  if (const char* env = std::getenv("DESKSERVER_ADMIN_PASSWORD")) return env;
  if (!isatty(STDIN_FILENO)) return "";
  std::fprintf(stderr, "deskserver: password for the administrator (1-12 characters): ");
  termios old{};
  const bool quiet = tcgetattr(STDIN_FILENO, &old) == 0;
  if (quiet) {
    termios silent = old;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &silent);
  }
  std::string line;
  std::getline(std::cin, line);
  if (quiet) (void)tcsetattr(STDIN_FILENO, TCSANOW, &old);
  std::fprintf(stderr, "\n");
  return line;
}

// The administrator's account, made on the first start. False (said on standard error)
// when it cannot be.
bool EnsureAdministrator() {
  const unsigned char* admin = AdminName();
  CR record;
  const int32_t found = FindDirectoryUser(admin, &record);
  if (found == 0) return true;
  if (found != 1003) {
    std::fprintf(stderr, "deskserver: the directory cannot be read (error %d)\n", found);
    return false;
  }
  const bool asked = !gOptions.hasAdminPassword && std::getenv("DESKSERVER_ADMIN_PASSWORD") == nullptr &&
                     isatty(STDIN_FILENO);
  std::string password = FirstPassword();
  if (password.empty() || password.size() > 12) {
    if (password.size() > 12) {
      std::fprintf(stderr, "deskserver: the administrator's password has %zu characters; it takes 1 to 12\n",
                   password.size());
    } else if (asked) {
      std::fprintf(stderr, "deskserver: no password given: the administrator's account needs one of 1 to 12 characters\n");
    } else {
      std::fprintf(stderr,
                   "deskserver: a new post office needs the administrator's password (1 to 12 characters): give "
                   "--admin-password, set DESKSERVER_ADMIN_PASSWORD or start deskserver on a terminal\n");
    }
    std::fill(password.begin(), password.end(), '\0');
    gExitCode = kNoPasswordExitCode;
    return false;
  }
  unsigned char p[14];
  p[0] = static_cast<unsigned char>(password.size());
  std::memcpy(p + 1, password.data(), password.size());
  std::fill(password.begin(), password.end(), '\0');
  static const unsigned char kAdminLastName[] = "\x0D" "Administrator";
  const int32_t e = CreateDirectoryUser(admin, kAdminLastName, p, true, nullptr);
  std::memset(p, 0, sizeof p);
  if (e != 0) {
    std::fprintf(stderr, "deskserver: the administrator's account cannot be made (error %d)\n", e);
    return false;
  }
  std::printf("deskserver: made the administrator's account \"%.*s\"\n", admin[0], reinterpret_cast<const char*>(admin + 1));
  return true;
}

// The end of a server that crashed: its state saved with the crash flag as the profile's
// running mark (so the next start logs "Server Recovered") and the post office let go.
void CrashCleanup(uint16_t crash) {
  (void)StopPostOffice(crash);
  if (gLock >= 0) close(gLock);
  gLock = -1;
}

// The command-line terminal on TCPCLUIPORT, when one is named.
void StartTerminal() {
  const int port = KLGetProfileInt("ZUDarid", "TCPCLUIPORT", 0);
  if (port <= 0) return;
  std::string why;
  // The terminal speaks plain text: it stays on this machine unless the operator names an
  // address ([ZUDarid] TCPCLUIADDRESS; 0.0.0.0 for every one), and --loopback keeps it here.
  char address[64];
  KLGetProfileString("ZUDarid", "TCPCLUIADDRESS", "127.0.0.1", address, sizeof address);
  if (gOptions.loopback) std::snprintf(address, sizeof address, "127.0.0.1");
  if (port > 65535 || StartCLUIListener(static_cast<uint16_t>(port), address, &why) != 0) {
    std::fprintf(stderr, "deskserver: cannot listen for the terminal on TCP port %d: %s\n", port,
                 why.empty() ? "not a port number" : why.c_str());
    return;
  }
  std::printf("deskserver: terminal on TCP port %u of %s\n", CLUIListenerPort(), address);
}

// The lock on the data folder ("ServLock"), held while the server runs: false (said on
// standard error) when another server holds it or it cannot be taken.
bool TakePostOfficeLock() {
  const std::string lockPath = vell::platform::DataFolder() + "/ServLock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    std::fprintf(stderr, "deskserver: cannot write in the data folder %s: %s: %s\n",
                 vell::platform::DataFolder().c_str(), lockPath.c_str(), std::strerror(errno));
    return false;
  }
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    // Only a lock another process holds means another server; any other failure is told as it is.
    if (errno == EWOULDBLOCK) {
      std::fprintf(stderr, "deskserver: another server is running on the post office in %s (it holds %s)\n",
                   vell::platform::DataFolder().c_str(), lockPath.c_str());
    } else {
      std::fprintf(stderr, "deskserver: cannot lock %s: %s\n", lockPath.c_str(), std::strerror(errno));
    }
    close(lock);
    return false;
  }
  gLock = lock;
  return true;
}

// The log as the INI file sets it: moved to deskserver.OLD at start, at LOGMAXKB kilobytes
// (default 16 MiB) and, with LOGDAILY=1, at a new day; a file moved away by the operator's
// log rotation is opened again (also at SIGHUP). Its first lines name the server.
void OpenServerLog(const char* friendly) {
  KLConsoleLogPolicy logPolicy;
  logPolicy.lineTimes = true;
  const int logKilobytes = KLGetProfileInt("ZUDarid", "LOGMAXKB", 16384);
  logPolicy.maxBytes = logKilobytes > 0 ? static_cast<uint64_t>(logKilobytes) * 1024u : 0;
  logPolicy.daily = KLGetProfileInt("ZUDarid", "LOGDAILY", 0) != 0;
  logPolicy.reopenMoved = true;
  KLSetConsoleLogPolicy(logPolicy);
  KLConsolePrintf("deskserver starting (runtime %s)\n", KLRuntimeVersion());
  if (friendly[0]) KLConsolePrintf("Server name: %s\n", friendly);
  KLConsolePrintf("Running %s\n", HostSystemText().c_str());
  KLSetLogHook(&ServerLogHook);
}

// Options bit 0: the operator lets the server run under the service manager only. True when
// that refuses this start (told, the post office's lock let go).
bool RefusedOutsideService(const ServiceParameters& parameters) {
  if ((parameters.options & 1) == 0 || RunningAsService()) return false;
  (void)MessageBoxA(nullptr, "QVIS is currently configured in the Velloridge control panel to run only as an NT Service.",
                    "QVIS Load Error", MB_OK | MB_ICONSTOP);
  (void)ShellExecuteA(nullptr, "open", "rundll32.exe", "shell32.dll,Control_RunDLL qvis.cpl", nullptr, kShowNormal);
  gExitCode = kConfigExitCode;
  close(gLock);
  gLock = -1;
  return true;
}

// The post office, its directory and the server's hooks. False when one cannot be had: the
// alert told, what was opened closed again and the lock let go.
bool OpenServerStore(int lock) {
  InitTypeFlags();
  const KLErr opened = StartPostOffice();
  if (!opened.ok()) {
    char reason[256];
    KLFormatErrorTextC(1, 0, opened.code(), "", reason);
    std::fprintf(stderr, "deskserver: cannot serve the post office %s/PostOffice: %s\n",
                 vell::platform::DataFolder().c_str(), reason);
    // A post office of another kind or format: the alert says what the operator can do.
    const int32_t alert = StartPostOfficeAlert();
    if (alert != 0) {
      StartupAlert(alert, 0);
      gExitCode = kConfigExitCode;
    }
    FIDShutdown();
    close(lock);
    return false;
  }
  LoadServerIdentity();
  if (const KLErr directory = OpenServerDirectory(); !directory.ok()) {
    std::fprintf(stderr, "deskserver: the organisation directory cannot be opened (see the log)\n");
    LogError("QV: Could not open User Directory", directory.code());
    StartupAlert(kStartupAlertNoDirectory, directory.code());
    gExitCode = kConfigExitCode;
    (void)StopPostOffice(0);
    close(lock);
    return false;
  }
  InstallDirectoryUserHooks();
  if (const KLErr table = InstallServerHooks(); !table.ok()) {
    // The conference table is unreadable: the server does not run (nor write it over) without it.
    std::fprintf(stderr, "deskserver: the post office's SysID table cannot be read (see the log)\n");
    StartupAlert(kStartupAlertFileMissing, table.code());
    RemoveServerHooks();
    gExitCode = kConfigExitCode;
    CloseServerDirectory();
    (void)StopPostOffice(0);
    close(lock);
    return false;
  }
  return true;
}

// The operator's override of the login wait, in seconds from the connect ([ZUDarid]
// LOGINTIMEOUT; without it the session timers drop a silent connection), and the delay after
// a first failed login from an address, in ticks (it doubles per failure).
void ApplyLoginWaits() {
  const int loginTimeout = KLGetProfileInt("ZUDarid", "LOGINTIMEOUT", 0);
  SetPreLoginTimeout(loginTimeout > 0 ? static_cast<uint32_t>(loginTimeout) * 60u : 0u);
  ServerLoginThrottle().SetBase(static_cast<uint32_t>(KLGetProfileInt("ZUDarid", "LOGINDELAY", LoginThrottle::kBase)));
}

// The sessions: the port sessions of the post office's Ports folder and the pool of network
// sessions ([ZUDarid] NETSESSIONS, default 64), at most 2500 in all; none is refused. The
// machine's memory carries them, or the start stops with 1002. *sessions and
// *networkSessions receive the counts; the exit status that refuses the start, or 0.
int32_t PlanSessions(uint32_t* sessions, uint32_t* networkSessions) {
  *networkSessions = 0;
  *sessions = ServerSessionCount(CreatePortSessions(vell::platform::DataFolder() + "/PostOffice", true),
                                 KLGetProfileInt("ZUDarid", "NETSESSIONS", 64), networkSessions);
  if (*sessions == 0) {
    StartupAlert(kStartupAlertNoPorts, 0);
    LogMessage("No ports configured");
    return kConfigExitCode;
  }
  HostMemoryFigures memory;
  if (!ReadHostMemory(&memory)) return 0;
  ServerMemoryPlan plan;
  const uint64_t fileBuffer = static_cast<uint64_t>(
      std::max(0, KLGetProfileInt("ZUDarid", "FileBuffer", static_cast<int32_t>(*sessions * 40960u))));
  if (!EnoughMemoryPerSession(*sessions, memory.availablePhysical) ||
      CheckServerMemory(*sessions, memory.availablePhysical, memory.availablePhysical + memory.freeSwap, fileBuffer,
                        &plan) != 0) {
    LogError("Server Initialization", 1002);
    StartupAlert(kStartupAlertNoMemory, 1002);
    return 1;
  }
  // The plan holds: the file layer's read-ahead blocks get their share, and the sessions
  // theirs.
  KLSetFileBufferLimit(static_cast<uint32_t>(std::min<uint64_t>(plan.fileBuffer, UINT32_MAX)));
  ServerState().sessionMemory = plan.perSession;
  ServerState().sessionPool = plan.sessionPool;
  return 0;
}

// The administrator's configuration folders: the privilege groups the logins merge into
// their users' privileges, the statistics settings and the rest of the set-up; then the
// post office at the current format level.
void LoadAdminSetup() {
  InstallStatsSettingsLoader();
  InstallGatewayHooks();
  // A group form the administrator saves applies at once.
  InstallGroupFormApply();
  ReloadAdminSetup();
  // A new post office (or one made before them) gets the groups every login merges.
  (void)EnsureDefaultGroups();
  EndGatewayStartup();
  // Post offices the start accepts are at the current format level.
  (void)UpgradePostOffice(kCurrentFormatLevel, &RunMaintenance);
}

// What the listener serves, from the command line and the INI file.
ServeOptions ReadServeOptions(int port, uint32_t networkSessions, const char* friendly) {
  ServeOptions options;
  options.port = static_cast<uint16_t>(port);
  options.sessions = networkSessions;
  options.loopbackOnly = gOptions.loopback;
  options.pipe = KLGetProfileInt("ZUDarid", "PIPE", 1) != 0;
  // A port asked for on the command line must be had; the INI file's (or the default 510,
  // which needs privileges) may be refused while clients on this machine still come in
  // through the pipe: a desk server started by deskclient on a fresh data folder.
  options.pipeWithoutPort = gOptions.port < 0;
  options.netInfoPath = vell::platform::DataFolder() + "/NetInfo";
  options.postOffice = vell::platform::DataFolder() + "/PostOffice";
  options.appleTalk = KLGetProfileInt("ZUDarid", "APPLETALK", 0) != 0;
  options.ipx = KLGetProfileInt("ZUDarid", "IPX", 0) != 0;
  const int preLogin = KLGetProfileInt("ZUDarid", "PRELOGINPERADDRESS", 0);
  options.preLoginPerAddress = preLogin > 0 ? static_cast<uint32_t>(preLogin) : 0;
  const int backlog = KLGetProfileInt("ZUDarid", "LISTENBACKLOG", 0);
  options.listenBacklog = backlog > 0 ? static_cast<uint32_t>(backlog) : 0;
  const ServerIdentity& identity = ServerIdentityInfo();
  options.serverName.assign(reinterpret_cast<const char*>(identity.siteName + 1), identity.siteName[0]);
  if (options.serverName.empty()) options.serverName = friendly;
  // Datagram clients only where the administrator has named a port.
  const int udpPort = KLGetProfileInt("ZUDarid", "UDPPORT", 0);
  if (udpPort > 0 && udpPort < 65536) options.udpPort = static_cast<uint16_t>(udpPort);
  return options;
}

// The line that says where the server listens, its post office and its log.
void PrintListening(const ClientListener& listener, const ServeOptions& options, int port, const std::string& why) {
  if (options.udpPort != 0) std::printf("deskserver: listening on UDP port %u\n", options.udpPort);
  if (listener.port() == 0) {
    std::fprintf(stderr, "deskserver: cannot listen on TCP port %d: %s; serving the clients on this machine only\n",
                 port, why.c_str());
  }
  const std::string where = listener.port() != 0 ? "TCP port " + std::to_string(listener.port()) : "the local pipe only";
  std::printf("deskserver: listening on %s; post office in %s/PostOffice; log %s\n", where.c_str(),
              vell::platform::DataFolder().c_str(),
              KLConsoleLogIsOpen() ? (vell::platform::DataFolder() + "/deskserver.LOG").c_str()
                                     : KLGetDebugLevel() == 0 ? "off (DEBUG=0 in section [ZUDarid] of deskserver.INI)"
                                                              : "off (the file cannot be written)");
  std::fflush(stdout);
}

// Listens and serves until the server is stopped. *served says whether it listened.
void ListenAndServe(ClientListener* listener, int port, uint32_t networkSessions, const char* friendly, bool* served) {
  const ServeOptions options = ReadServeOptions(port, networkSessions, friendly);
  std::string why;
  const int32_t e = port > 0 && port < 65536 ? listener->Start(options, &why) : KLErr(kSrvErrNotConfigured);
  if (e != 0) {
    std::fprintf(stderr, "deskserver: cannot listen on TCP port %d: %s\n", port,
                 why.empty() ? "TCPPORT of deskserver.INI is not a port number (1-65535)" : why.c_str());
    return;
  }
  // The port given on the command line is kept once the server listens on it.
  if (gOptions.port > 0) (void)KLWriteProfileString("ZUDarid", "TCPPORT", std::to_string(port).c_str());
  *served = true;
  // The stop signals are ours before the line that says the server listens: whoever
  // waits for that line may stop the server at once, and must not find the default
  // action still in place (the server would die without closing the post office).
  InstallServiceSignals();
  StartTerminal();
  PrintListening(*listener, options, port, why);
  StartDbExtensions();
  // The batch folder's scripts run before the server calls itself started.
  ProcessBatchFolder();
  // A desk server's home gateway may connect as the server starts.
  AnnounceDeskServer();
  LogMessage("Server Started.");
  ReportStartOnLowDisk();
  (void)StartDropoutWatchdog();
  gListener = listener;
  SetReopenListeners([] {
    if (gListener != nullptr) gListener->ReopenTcpListeners();
  });
  static volatile std::sig_atomic_t stop = 0;
  ServeUntil(listener, &stop, &ServerControlPass);
  KLIOShutdown();  // the asynchronous file I/O the system tasks started
  // An administrator's restart (control request 53, code 4) ends the server with the exit
  // status the service manager restarts it on; the machine is never restarted.
  gExitCode = ServerState().restartRequested ? kRestartExitCode : 0;
}

// The end of a start that opened the store: everything stopped in order, the post office
// closed and the lock let go.
void StopServer(ClientListener* listener, bool served, int lock) {
  SetReopenListeners(nullptr);
  gListener = nullptr;
  MarkServerStopped();
  EndDropoutWatchdog();
  StopCLUIListener();
  listener->Stop();
  StopDbExtensions();
  RemoveServerHooks();
  MailStop();
  CloseServerDirectory();
  // A file still open now was left by something that never closed it: closed and named in
  // the log ("File left open"), so what it wrote reaches the disk.
  CloseAllFiles(false);
  FreeOFT();
  const KLErr stopped = StopPostOffice(0);
  if (!stopped.ok()) gExitCode = 1;
  // "Server Terminated." ends a start that served; one that stopped before says why instead.
  if (served) {
    LogMessage("Server Terminated.");
    std::printf("deskserver: Server Terminated.\n");
  }
  CloseServerConsole();  // after the last line, which it shows
  close(lock);
  gLock = -1;
  NTLogClose();
}

void ServerMain() {
  char friendly[256];
  KLGetProfileString("ZUDarid", "FRIENDLY", "", friendly, sizeof friendly);
  OpenServerLog(friendly);
  // The service parameters' default stack and the INI file's debug settings.
  const ServiceParameters parameters = ReadServiceParameters();
  if (RefusedOutsideService(parameters)) return;
  ApplyMinStack(parameters.minStack);
  ApplyWorkingSetOverrides();
  ReadDebugSettings(parameters.options);
  SrvLogHooks logHooks = {};
  logHooks.eventAppend = &NTLogAppend;
  logHooks.inExceptionReport = &InExceptionReport;
  SrvLogSetHooks(logHooks);
  gExitCode = 1;
  // The post office's lock, taken before the runtime opened the log.
  const int lock = gLock;
  if (!OpenServerStore(lock)) return;
  // A crash ends the server cleanly, its running mark kept for the next start.
  SetServerCleanup(&CrashCleanup);
  KLExceptionHook = &ServerExceptionHook;
  if (gOptions.console || KLGetProfileInt("ZUDarid", "CONSOLE", 0) != 0) OpenServerConsole(nullptr, false);
  ApplyDebugWord();
  ApplyLoginWaits();
  uint32_t sessions = 0;
  uint32_t networkSessions = 0;
  const int32_t refused = PlanSessions(&sessions, &networkSessions);
  // The INI file's stacks and the status of SMTP sessions.
  ApplyIniStacks();
  ReadHotSMTP();
  if (refused != 0 || InitOFT(sessions) != 0) {
    if (refused == 0) std::fprintf(stderr, "deskserver: out of memory\n");
    gExitCode = refused != 0 ? refused : 1;
    CloseServerDirectory();
    (void)StopPostOffice(0);
    close(lock);
    return;
  }
  // Name checks know this server's own site name ("name,Site" is local).
  NameHooks names{};
  names.ownSiteName = [] { return static_cast<const unsigned char*>(ServerIdentityInfo().siteName); };
  SetNameHooks(names);
  // The mail queue comes back from its journal before any task can deliver or audit.
  if (const KLErr mail = MailStart(); !mail.ok()) {
    std::fprintf(stderr, "deskserver: the mail queue cannot be started (see the log)\n");
    LogError("Server Initialization", mail.code());
    StartupAlert(mail.code() == kSrvErrNoMemory ? kStartupAlertNoMemory : kStartupAlertCannotStart, mail.code());
    FreeOFT();
    CloseServerDirectory();
    (void)StopPostOffice(0);
    close(lock);
    return;
  }
  // Long file operations give the other tasks (and a Background console) their turn.
  KLSetDefaultYieldCallback(0, &ConsoleIdleHook);
  int port = gOptions.port;
  if (port < 0) port = KLGetProfileInt("ZUDarid", "TCPPORT", 510);
  bool served = false;
  ClientListener listener;
  // Self-registration, guests and the limits of a login only where the operator set them.
  ReadLoginSettings();
  if (EnsureAdministrator()) {
    LoadAdminSetup();
    ListenAndServe(&listener, port, networkSessions, friendly, &served);
  }
  StopServer(&listener, served, lock);
}

}  // namespace

int main(int argc, char** argv) {
  // The whole command line is read before anything is touched: a mistyped option stops here.
  const std::string refused = ParseServerOptions(argc, argv, &gOptions);
  if (!refused.empty()) {
    std::fprintf(stderr, "deskserver: %s\n", refused.c_str());
    return kUsageExitCode;
  }
  if (gOptions.help) {
    std::fputs(ServerUsage(), stdout);
    return 0;
  }
  if (gOptions.version) {
    std::printf("deskserver %s\n", KLRuntimeVersion());
    return 0;
  }
  // The data folder tree (post office, log, settings) is the server's alone.
  vell::platform::SetHostCreationModes(0600, 0700);
  std::string dataOption = "--data";
  std::vector<char*> hostArgs = {argv[0]};
  if (gOptions.hasData) {
    hostArgs.push_back(dataOption.data());
    hostArgs.push_back(gOptions.data.data());
  }
  hostArgs.push_back(nullptr);
  int hostArgc = static_cast<int>(hostArgs.size()) - 1;
  errno = 0;
  if (!vell::platform::InitProgram("deskserver", &hostArgc, hostArgs.data())) {
    const int why = errno;
    const std::string folder = gOptions.hasData ? gOptions.data : vell::platform::DataFolder();
    std::fprintf(stderr, "deskserver: cannot make the data folder %s: %s\n", folder.c_str(),
                 why == 0 || why == EEXIST ? "it is not a folder" : std::strerror(why));
    return 1;
  }
  // One server per post office, decided before the runtime opens (and moves aside) the log
  // file: a refused second start leaves the running server's log and its previous one alone.
  // A server often runs where nobody sees its screen: a dialog it cannot show is told on
  // standard error and cancelled instead of waiting for an answer that never comes.
  vell::user::SetUnattendedDialogs(true);
  if (!TakePostOfficeLock()) {
    // Only the alert's texts are wanted of the runtime: the log is the running server's.
    KLInitResourceChain(GetModuleHandleA(nullptr));
    StartupAlert(kStartupAlertFilesInUse, 0);
    return 1;
  }
  std::string command_line;
  // The server keeps its log unless the operator turns it off (DEBUG=0 in [ZUDarid]): the
  // console log file in the data folder, its lines on standard error too (the journal, under a
  // service manager).
  KLSetDebugLevel(1);
  // From its first line on, each line of the log file carries its time.
  KLConsoleLogPolicy logPolicy;
  logPolicy.lineTimes = true;
  logPolicy.reopenMoved = true;
  KLSetConsoleLogPolicy(logPolicy);
  KLSetProgramMain(&ServerMain);
  int result = WinMain(GetModuleHandleA(nullptr), nullptr, command_line.data(), kShowNormal);
  return result == 1 ? gExitCode : 1;
}
