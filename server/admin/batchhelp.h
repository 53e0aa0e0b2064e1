// What the administration commands take: a one-line syntax for each (the text COMMANDS
// lists beside the command) and the longer explanation HELP gives at the terminal.
#pragma once

#include <string>

struct CLIContext;

struct BatchCommandHelp {
  const char* name;
  const char* syntax;  // the arguments, one line ("" for none)
  const char* detail;  // what it does, lines ended by "\n"
  // For a command without arguments: what COMMANDS shows in place of the empty syntax.
  const char* summary = nullptr;
};

// The help of the command `name` (upper case, as registered); null when none is written.
const BatchCommandHelp* FindBatchHelp(const std::string& name);
// The syntax COMMANDS shows for `name` (for a command without arguments, its summary): ""
// when the command has no entry.
const char* BatchCommandSyntax(const char* name);

// HELP `word` at the terminal: the command the word names (a shortened word selects as a
// command line does) with its syntax and explanation, or a line saying there is none.
// False when the word names no command of `context` (nothing written then).
bool ShowCommandHelp(CLIContext* context, const std::string& word);
