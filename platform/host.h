// The program's place on the host: its name, its data folder and the folder that
// stands for the Windows folder.
//
// On Windows every program kept its INI file, log and documents beside its executable.
// Here each program has a data folder that plays that role: the --data option, else the
// environment variable VELLORIDGE_<PROGRAM>_DATA, else ~/.velloridge/<program>.
#pragma once

#include <string>

namespace vell::platform {

// Sets the program name (lower case, e.g. "deskserver") and picks the data folder from
// the command line and environment as described above; creates the folder when missing.
// Removes "--data DIR" / "--data=DIR" from argv (argc updated). Returns false when the
// folder cannot be created.
bool InitProgram(const char* program_name, int* argc, char** argv);

const std::string& ProgramName();
void SetProgramName(const std::string& name);

// Host path of the data folder, without a trailing slash.
const std::string& DataFolder();
void SetDataFolder(const std::string& host_path);

// Host path of the folder that plays the Windows folder (where a bare INI name is
// looked for). Defaults to the data folder.
std::string WindowsFolder();
void SetWindowsFolder(const std::string& host_path);  // empty: follow the data folder

// The program's own file path as the code sees it: "C:\<PROGRAM>.EXE" with drive C:
// mapped to the data folder.
std::string ProgramWindowsPath();

// Creates a folder and its parents; true when it exists afterwards.
bool MakeHostFolders(const std::string& host_path);

// Ctrl+C at a terminal is the interrupt signal. A program that blocks SIGINT (a manager that
// runs plug-ins and must not die in their middle) reads it as Ctrl+Break held down: while the
// signal is pending, the Cancel key (VK_CANCEL) is down for GetAsyncKeyState. It is taken
// (sigwait) by the program when it has dealt with it.
bool InterruptPending();

}  // namespace vell::platform
