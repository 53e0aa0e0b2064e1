// deskclient's main function and start-up, and the launch of the local desk server.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

class CClientApp;

inline constexpr char kDeskServerFileName[] = "deskserver.exe";
inline constexpr char kLocalDriverName[] = "Local.QVP";
inline constexpr uint32_t kFileBufferSize = 16324;
inline constexpr uint32_t kFileBufferBudget = 655360;

// The program's main: the single-instance check, the session layer, the application
// object, its start-up, the message loop and the shut-down.
void ClientMain();
// The start-up of the application object before the message loop. 0 or the first step's
// error.
KLErr AppStartup(CClientApp* app);
// The single-instance check: unless a second instance is allowed (or Ctrl is held), a running
// instance of this user on this desktop is told to come forward (command 371) and true is
// answered: this one ends. An address or document on `commandLine` goes to the running
// instance's door first (HandToRunningDoor). The program asks before its log opens, so that
// a second start leaves the running instance's log alone.
bool HandOverToRunningInstance(const char* commandLine);
// Creates folder `name` in the program's folder; errors are ignored.
void CreateAppSubfolder(const char* name);
// Starts the desk server from the program's folder (an argument vector, no shell; on
// 127.0.0.1 only). Where its TCP port cannot be had it serves the local pipe alone, and a
// data folder without a post office gets one whose administrator has the password typed at
// the login. 0, 4105 when it is not there, or 4078 when it cannot be started.
KLErr LaunchDeskServer();

// Where the desk server program lies (the host path of the installed binary that
// "deskserver.exe" in the program's folder stands for) and the data folder it is given.
// Empty: none installed.
void SetDeskServerProgram(const char* hostPath, const char* dataFolder);

// The TCP port of the settings document the first start writes for the local server.
void SetFirstRunServerPort(int32_t port);
inline constexpr char kFirstRunSettingsName[] = "Local Server.qv";
// At the first start (no folder "QVP" yet): writes the drivers "TCP-IP.QVP" and
// "Local.QVP" into "QVP" and the settings document "Local Server.qv" for a server on this
// machine, and names it the home document (client preference 10100). 0 or the first error.
KLErr WriteFirstRunFiles(CClientApp* app);

// Skips the single-instance check (stands for holding Ctrl at start).
void SetClientAllowSecondInstance(bool allow);
