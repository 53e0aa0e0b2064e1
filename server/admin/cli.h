// The command-line interpreter: a sorted table of at most 60 named commands, a tokeniser,
// aliases, a history of 21 lines, a stack of ten nested line sources (execs) and a dozen
// built-in commands. It knows nothing of what its commands do: words go to their handlers and
// unregistered words to a replaceable default handler. Batch administration runs one per
// script; a CLUI terminal connection runs one interactively.
//
// Everything it prints goes to the current CLUI terminal (server/kernel/cluiterm.h); with
// none, printing goes nowhere and no key arrives.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct CLIContext;

// A command's handler: (context, the rest of the line after the command word, the line's
// output). 0 for success.
using CLIHandler = KLErr (*)(CLIContext* context, char* rest, std::string* output);
// Called with (context, 1) after each line of an exec; the interactive loop calls it with 0
// before and 1 after each line it runs.
using CLILineCallback = void (*)(CLIContext* context, int32_t phase);

inline constexpr size_t kCLISymbolMax = 60;
inline constexpr size_t kCLIHistoryMax = 21;
inline constexpr size_t kCLIHistoryText = 79;
inline constexpr size_t kCLIExecLevels = 10;
inline constexpr size_t kCLILineMax = 500;
inline constexpr size_t kCLIPromptMax = 80;
inline constexpr int kCLIAliasSteps = 25;

// Command kinds: listed by COMMANDS only with "all", always listed, batch commands, aliases.
inline constexpr int32_t kCLIKindHidden = 5;
inline constexpr int32_t kCLIKindListed = 6;
inline constexpr int32_t kCLIKindBatch = 713;
inline constexpr int32_t kCLIKindAlias = 1050;
inline constexpr int32_t kCLINotFound = -1;

// Pass-through requests the argument readers make while a line runs.
inline constexpr int32_t kCLIBadNumber = 2;
inline constexpr int32_t kCLIPromptAborted = 3;
// Abort modes: an aborted prompt abandons the line, or yields the argument's default.
inline constexpr int32_t kCLIAbortLine = 1;
inline constexpr int32_t kCLIAbortDefault = 2;

// One nesting level of an exec: where its lines come from.
class CLILineSource {
 public:
  virtual ~CLILineSource() = default;
  // The next line (at most `maximum` characters, its end taken off) into *line: 0, or an
  // error code (the end of the data included) that ends this level.
  virtual KLErr ReadLine(std::string* line, size_t maximum) = 0;
};

struct CLICommand {
  std::string name;  // as registered, in practice upper case
  std::string text;  // the help text, or an alias's replacement text
  int32_t kind = 0;
  CLIHandler handler = nullptr;  // none for an alias
};

struct CLIContext {
  std::string prompt;
  std::vector<CLICommand> symbols;  // sorted by name, byte order
  std::deque<std::string> history;  // oldest first
  size_t historyCapacity = kCLIHistoryMax;
  std::vector<std::unique_ptr<CLILineSource>> execs;  // the top is the current level
  int32_t passThroughEnabled = 0;
  int32_t passThroughRequested = 0;
  std::string currentLine;
  int32_t quit = 0;
  int32_t debug = 0;
  int32_t execDone = 0;
  CLIHandler defaultHandler = nullptr;
  int32_t echo = 1;  // 0: typed answers show "*"
  int32_t abortMode = kCLIAbortLine;
  CLILineCallback perLine = nullptr;
  void* owner = nullptr;
};

// Readies `context` (prompt "> ", empty table and history, the "not found" default handler,
// echo on, abort mode 1) and registers the built-ins: ALIAS, _DEBUG, _DUMP, QUIT, WRITE,
// WRITELN, CLS, PROMPT, COMMANDS and the empty word.
void CLIInitBuiltins(CLIContext* context, void* owner);
// Registers RUN, EXIT, HISTORY and "0" (before an exec is run).
void CLIRegisterExecCommands(CLIContext* context);
// Adds a command, or replaces the entry of the same name (byte for byte) in its place. 0, or
// -1 when the table holds 60 entries ("CLI: Out of symbol space" printed).
KLErr CLIAddCommand(CLIContext* context, const char* name, CLIHandler handler, const char* text, int32_t kind);
// The entry for the first word of `word` (upper-cased); with abbreviations a proper prefix
// selects the first name in sorted order that begins with it. Kind kCLINotFound (-1) and an
// empty text when nothing matches; an alias's text is cut to 79 characters.
struct CLILookupResult {
  int32_t kind = kCLINotFound;
  std::string name;  // the entry's name, as registered
  std::string text;
  CLIHandler handler = nullptr;
};
CLILookupResult CLILookup(CLIContext* context, const char* word, bool abbreviations);
// The next word at *cursor: blanks skipped; a word opened by a single or double quote runs to
// the same quote (or the end) and the closing quote becomes the terminator; otherwise the
// word ends at white space, which becomes the terminator. *cursor moves past it.
char* CLINextWord(char** cursor);
// Runs one line (cut to 500 characters): the handler's result; kCLINotFound when the
// default handler says so. The line's output is in *output.
KLErr CLIExecute(CLIContext* context, const char* line, std::string* output);
// Pushes a line source; the outermost one runs the exec loop until every level has ended.
// 0, or -1 with "max exec nesting exceeded" in *output when ten levels run already.
KLErr CLIRunExec(CLIContext* context, std::unique_ptr<CLILineSource> source, std::string* output);
// Prompts, reads lines with the editor (up and down walk the history) and runs them until QUIT.
// The initial line, when given, is taken first. 0.
KLErr CLIInteractive(CLIContext* context, const char* initialLine, std::string* output);
// Records a line as the newest (a line already there moves); empty lines are not recorded. 0.
KLErr CLIHistoryAdd(CLIContext* context, const char* line);
void CLISetAbortMode(CLIContext* context, int32_t mode);
void CLISetPassThrough(CLIContext* context, int32_t enabled);
void* CLIGetOwner(const CLIContext* context);
// The built-in default handler: prints " '%s' not found." with the line; 0.
KLErr CLINotFoundHandler(CLIContext* context, char* line, std::string* output);

// ---- Line editor and typed argument readers ----

// Key codes beside characters: arrows (as CLUIGetKey gives them), paging keys, and the
// editor's own "handled".
inline constexpr int kCLIKeyLeft = 1052, kCLIKeyRight = 1053, kCLIKeyUp = 1054, kCLIKeyDown = 1055;
inline constexpr int kCLIKeyPageUp = 1152, kCLIKeyPageDown = 1153, kCLIKeyPage3 = 1154, kCLIKeyPage4 = 1155;
inline constexpr int kCLIKeyHandled = 1033;
// What CLIEditLine answers for a line ended with Return in which a key that is no character
// was typed (a control character without an editing meaning, such as Tab, or Esc followed by
// a character): the line is not taken, as it is not what was typed.
inline constexpr int kCLIKeyRefusedLine = 1034;

// Edits *text (at most `maximum` characters) from *cursor: the first key, then, when
// interactive, keys from the terminal until an ending key (Return, up, down, escape, the
// paging keys 1152/1153, Ctrl-C), which is answered. Not interactive: after the first key,
// 0 for a typed character, kCLIKeyHandled for another handled key, or the ending key. With
// `echo` 0 every character shows as "*". A terminal whose keys have ended answers 3. A
// Return after a key that is no character answers kCLIKeyRefusedLine, the terminal told why.
int CLIEditLine(std::string* text, int firstKey, size_t maximum, int* cursor, int echo, bool interactive,
                bool* insert);
// CLIEditLine interactive, in insert mode.
int CLIEditLineInteractive(std::string* text, int firstKey, size_t maximum, int* cursor, int echo);
// Asks for a text at the terminal (the default offered when *buffer is empty or begins with
// "*"); a null prompt with a default answers at once. Ctrl-C follows the abort mode. The key
// that ended the answer goes to *endKey.
std::string* CLIPromptString(CLIContext* context, bool quiet, const char* prompt, std::string* buffer,
                             const char* defaultText, size_t maximum, int* endKey);
// The next argument word as text (at most `maximum`, itself at most 255): a missing word
// gives the default with an empty prompt, else the answer to the prompt.
std::string CLIReadText(CLIContext* context, const char* prompt, char** arguments, const char* defaultText,
                        size_t maximum);
// The next argument word as a decimal number in [minimum, maximum] (any number when both are
// 0). A missing word, with an empty prompt, gives the default; a bad or out-of-range one
// prints "Type a number between ..." and requests pass-through 2, then the same.
int32_t CLIReadLong(CLIContext* context, const char* prompt, char** arguments, int32_t defaultValue,
                    int32_t minimum, int32_t maximum);
int16_t CLIReadShort(CLIContext* context, const char* prompt, char** arguments, int16_t defaultValue,
                     int16_t minimum, int16_t maximum);
// 1 when the whole text is a decimal number (an empty text is 0), else 0 with *value 0.
int CLIParseLong(const char* text, int32_t* value);
// The next argument word as an index into `list` (words separated by single blanks): an
// exact match (any case), else the first word it begins; none: the two messages, then the
// default with an empty prompt or a choice made with the keys.
int32_t CLIReadChoice(CLIContext* context, const char* prompt, char** arguments, int32_t defaultIndex,
                      const char* list);
// Index + 1 of the list word equal to `typed` (any case), else 0; the first word (up to
// `lastIndex`) that `typed` begins is offered in *bestWord, *bestIndex (-1 for none).
int32_t CLIFindChoice(const char* typed, int32_t lastIndex, const char* list, std::string* bestWord,
                      int32_t* bestIndex);
// The n-th word of the list (empty past its end).
std::string CLINthChoice(int32_t n, const char* list);
// 3 when a equals b, 2 when a is a proper prefix of b, 1 when a sorts after b, else 0;
// letters compared in upper case. *count: the equal leading characters.
int CLIComparePrefix(const char* a, const char* b, int* count);
// The last index of a single-spaced list.
int32_t CLILastChoiceIndex(const char* list);
