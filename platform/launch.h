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

// Whether a text is a URL: a scheme of two or more letters, digits, "+", "-" or "." that
// starts with a letter, then ":" (so "C:\\x" is a path, not a URL).
bool IsURL(std::string_view text);
// Hands a URL to the opener as one argument (no shell; a URL cannot begin with "-").
// Returns a shell result: above 32 for success, 2 for a text that is no URL or holds control
// characters, else as LaunchHostDocument. Which schemes a program opens is its own decision.
unsigned LaunchURL(std::string_view url, pid_t* pid);

// For tests: while on, documents and URLs are recorded instead of started (each answers
// success, as the opener took it); turning it on or off forgets what was recorded.
struct Launch {
  enum class Kind { kDocument, kURL };
  Kind kind;
  std::string target;      // the document's host path, or the URL
  std::string parameters;  // as given
};
void SetLaunchCapture(bool on);
// What was recorded since the last call, in order.
std::vector<Launch> TakeLaunches();

// Waits for a process started by LaunchHostDocument or LaunchURL and returns its exit status (-1 when
// it is not one or did not exit normally). Processes nobody waits for are reaped by the
// next launch.
int WaitForLaunched(pid_t pid);

}  // namespace vell::platform
