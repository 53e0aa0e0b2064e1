// Opening a document with the program the desktop associates with it: an argument
// vector handed to posix_spawn, never a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vell::platform {

// The program and leading arguments that open a document; the document's host path and
// then the parameters follow them. Default: {"xdg-open"}.
void SetDocumentOpener(std::vector<std::string> argv_prefix);
std::vector<std::string> DocumentOpener();

// Splits a parameter text into arguments the way a command line is split, without
// anything a shell would do: blanks separate, double quotes group (and are removed), a
// backslash before a double quote makes it literal.
std::vector<std::string> SplitParameters(std::string_view text);

// Starts the opener for a host file. Returns a shell result: above 32 for success, else
// 2 (file not found), 3 (path not found), 5 (access denied), 8 (out of memory), 31 (no
// program to open it: the opener cannot be started), or 0 (out of system resources).
// *pid (may be null) receives the started process, for WaitForLaunched.
unsigned LaunchHostDocument(const std::string& host_path, std::string_view parameters, pid_t* pid);

// Addresses: a scheme (a letter, then at least one letter, digit, '+', '-' or '.') and ':'.
// A drive letter ("C:") is not one.
bool IsAddress(std::string_view text);
// The program and leading arguments that open an address (default {"xdg-open"}); the
// address follows them as one argument.
void SetAddressOpener(std::vector<std::string> argv_prefix);
// Starts the address opener; the shell results of LaunchHostDocument (2 for a text that is
// no address). Every address handed over is recorded (LaunchedAddresses).
unsigned LaunchAddress(const std::string& address, pid_t* pid);
// The addresses handed to the opener so far, oldest first; tests clear them.
std::vector<std::string> LaunchedAddresses();
void ClearLaunchedAddresses();
// Between test cases: no address recorded, and no program opens addresses (each test that
// wants one sets it), so a test never starts the desktop's browser.
void ResetLaunchForTest();

// Waits for a process started by LaunchHostDocument and returns its exit status (-1 when
// it is not one or did not exit normally). Processes nobody waits for are reaped by the
// next launch.
int WaitForLaunched(pid_t pid);

}  // namespace vell::platform
