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

// Whether `text` is a URL: a scheme of two or more letters, digits, '+', '-' or '.' (starting
// with a letter) and a colon; a drive letter's "C:" is not one. *scheme (may be null) gets the
// scheme in lower case.
bool IsUrlText(std::string_view text, std::string* scheme);

// Opens a URL with the program the user's registry names for its scheme, the command text of
// HKEY_CLASSES_ROOT\<scheme>\shell\<verb>\command (verb "open" when empty): the text is split
// into arguments without a shell (SplitParameters), "%1" in an argument becomes the whole URL
// there (still one argument; the URL is added last when no argument holds "%1"), and the
// parameters follow. Without such a command the verb "open" hands the URL to the document
// opener (xdg-open) as one argument. Returns a shell result as LaunchHostDocument: 31 when
// nothing can take the URL, 2 when the program is missing.
unsigned LaunchUrl(const std::string& url, const std::string& verb, std::string_view parameters, pid_t* pid);

// Starts the program args[0] (a host path; a bare name is looked up in PATH) with the other
// arguments exactly as given: an argument vector, never a shell. Returns a shell result as
// LaunchHostDocument (2 when the program is missing or cannot be run).
unsigned LaunchProgram(std::vector<std::string> args, pid_t* pid);

// Runs the program args[0] (looked up in PATH when bare) with the other arguments, an argument
// vector without a shell, its standard input empty, and waits for it: its exit status (-1 when
// it cannot be started or does not exit normally), with what it wrote on standard output in
// *output (at most `limit` bytes kept; the rest is read and dropped).
int RunForOutput(const std::vector<std::string>& args, std::string* output, size_t limit);

// For tests: while on, documents and URLs are recorded instead of started, and each answers
// success (the opener took it); a URL is recorded whether or not a program is registered for
// its scheme. Turning it on or off forgets what was recorded.
struct Launch {
  enum class Kind { kDocument, kUrl, kProgram };
  Kind kind;
  std::string target;      // the document's host path, the URL, or the program
  std::string verb;        // of a URL ("" for "open")
  std::string parameters;  // as given; a program's arguments, one a line
};
void SetLaunchCapture(bool on);
// What was recorded since the last call, in order.
std::vector<Launch> TakeLaunches();

// Waits for a process started by LaunchHostDocument and returns its exit status (-1 when
// it is not one or did not exit normally). Processes nobody waits for are reaped by the
// next launch.
int WaitForLaunched(pid_t pid);

}  // namespace vell::platform
