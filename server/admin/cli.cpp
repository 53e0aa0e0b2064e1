// The command-line interpreter: table, tokeniser, aliases, history, execs and built-ins.
#include "server/admin/cli.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "server/admin/cliabort.h"
#include "server/kernel/cluiterm.h"

namespace {

// Longest text CLILookup examines. The rest of a longer word is ignored, so it is matched by its
// first 255 characters.
constexpr size_t kLookupWordMax = 255;
// Cuts the text a lookup returns, not the stored text. CLIExecute expands aliases from the
// returned copy, so only the first 79 characters of an alias value ever run, while ALIAS still
// lists the value in full.
constexpr size_t kLookupTextMax = 79;
constexpr size_t kCommandsWordMax = 9;
// Bounds lines typed at the editor only. The initial line given to CLIInteractive bypasses it and
// is cut by kCLILineMax in CLIExecute.
constexpr size_t kInteractiveLineMax = 100;

// The cast matters: isspace is undefined for a negative char, which bytes above 127 become where
// char is signed.
bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string UpperCopy(const char* word) {
  std::string s(word);
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Binary search over the sorted table: the index of `name`, or -(insertion point) - 1.
int32_t Find(CLIContext* c, const std::string& name, bool trace) {
  // Coding a miss as -low - 1 keeps it negative even for insertion point 0 (-1), so it cannot be
  // confused with a hit at index 0. Point 3 comes back as -4, and -(-4) - 1 gives 3 again. The
  // comparison is case-sensitive and relies on the table staying sorted by name.
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(c->symbols.size()) - 1;
  while (low <= high) {
    const int32_t probe = (low + high) / 2;
    const std::string& at = c->symbols[static_cast<size_t>(probe)].name;
    if (trace && c->debug != 0) {
      (void)CLUIPrintf("   <%s> [%2d,%2d,%2d] <%s>\n", name.c_str(), static_cast<int>(low), static_cast<int>(probe),
                       static_cast<int>(high), at.c_str());
    }
    const int order = name.compare(at);
    if (order == 0) return probe;
    if (order < 0) {
      high = probe - 1;
    } else {
      low = probe + 1;
    }
  }
  return -low - 1;
}

// ---- Built-ins ----

KLErr Nothing(CLIContext*, char*, std::string*) { return 0; }

// Splitting off the first word leaves the rest of the line as the value: "ll commands all" stores
// LL with the text "commands all". The name is folded to upper case because CLILookup folds the
// typed word before searching. An existing command of that name is overwritten by the alias,
// built-ins included.
KLErr Alias(CLIContext* c, char* rest, std::string*) {
  const std::string word = UpperCopy(CLINextWord(&rest));
  if (word.empty()) {
    (void)CLUIPrintf("Aliases:\n");
    for (const CLICommand& e : c->symbols)
      if (e.kind == kCLIKindAlias) (void)CLUIPrintf("%20s = %s\n", e.name.c_str(), e.text.c_str());
    return 0;
  }
  if (c->debug != 0) {
    (void)CLUIPrintf("newalias='%s'\n", word.c_str());
    (void)CLUIPrintf("a='%s'\n", rest);
  }
  return CLIAddCommand(c, word.c_str(), nullptr, rest, kCLIKindAlias);
}

KLErr Debug(CLIContext* c, char*, std::string*) {
  c->debug = c->debug == 0 ? 1 : 0;
  return 0;
}

KLErr Dump(CLIContext* c, char*, std::string*) {
  (void)CLUIPrintf("dump\n");
  int index = 0;
  for (const CLICommand& e : c->symbols) {
    (void)CLUIPrintf("%4d %-20s %p %4d %-20s\n", index++, e.name.c_str(), reinterpret_cast<void*>(e.handler),
                     static_cast<int>(e.kind), e.text.c_str());
  }
  return 0;
}

// Only sets the flag. The current line still finishes, then the loops in CLIInteractive and
// RunExecLoop see it and stop.
KLErr Quit(CLIContext* c, char*, std::string*) {
  c->quit = 1;
  return 0;
}

KLErr Write(CLIContext*, char* rest, std::string*) {
  (void)CLUIPrintf("%s", rest);
  return 0;
}

KLErr WriteLine(CLIContext*, char* rest, std::string*) {
  (void)CLUIPrintf("%s\n", rest);
  return 0;
}

KLErr Clear(CLIContext*, char*, std::string*) {
  CLUIClearScreen();
  return 0;
}

KLErr Prompt(CLIContext* c, char* rest, std::string*) {
  c->prompt = CLIReadText(c, nullptr, &rest, ">", kCLIPromptMax);
  return 0;
}

// Aliases are listed along with the visible commands, as only the hidden kind is held back unless
// the word is "all".
KLErr Commands(CLIContext* c, char* rest, std::string*) {
  const std::string word = CLIReadText(c, nullptr, &rest, "", kCommandsWordMax);
  const bool all = word == "all";
  (void)CLUIPrintf("Command Summary:\n");
  // The nameless entry (what a blank line runs) is no command a person types.
  for (const CLICommand& e : c->symbols)
    if (!e.name.empty() && (e.kind != kCLIKindHidden || all))
      (void)CLUIPrintf("%-20s %s\n", e.name.c_str(), e.text.c_str());
  return 0;
}

KLErr History(CLIContext* c, char*, std::string*) {
  for (const std::string& line : c->history) (void)CLUIPrintf("%s\n", line.c_str());
  return 0;
}

void PopExec(CLIContext* c) {
  if (!c->execs.empty()) c->execs.pop_back();
}

// Drops the source that the EXIT line itself was read from. RunExecLoop keeps its own copy of the
// line and looks up the top source anew on each pass, so reading resumes in the exec that started
// this one.
KLErr Exit(CLIContext* c, char*, std::string* output) {
  if (c->execs.empty()) {
    *output = "no exec running";
    return -1;
  }
  PopExec(c);
  if (c->execs.size() == 1) c->execDone = 0;
  return 0;
}

// One loop serves every nesting level: it reads from the top of the stack, so an exec started by a
// line takes over at once and its parent resumes when it is popped. A nonzero result from
// ReadLine, end of input or error alike, pops that source. CLIExecute clears the output for each
// line, so it must be printed before the next pass.
void RunExecLoop(CLIContext* c, std::string* output) {
  c->execDone = 0;
  while (c->quit == 0 && c->execDone == 0 && !c->execs.empty()) {
    std::string line;
    const int32_t e = c->execs.back()->ReadLine(&line, kCLILineMax);
    if (e == 0) {
      if (c->debug != 0) (void)CLUIPrintf("line=%s,execSP=%d\n", line.c_str(), static_cast<int>(c->execs.size()) - 1);
      if (CLIExecute(c, line.c_str(), output) == kCLINotFound) *output = line + " - Not Found\n";
      if (!output->empty()) (void)CLUIPrintf("%s", output->c_str());
    } else {
      if (c->debug != 0) (void)CLUIPrintf("runexec i/o error #%d\n", static_cast<int>(e));
      PopExec(c);
    }
    if (c->perLine != nullptr) c->perLine(c, 1);
  }
  c->execDone = 1;
}

}  // namespace

// Returning 0 marks the line as dealt with. A default handler that returns kCLINotFound instead
// makes RunExecLoop print its own "Not Found" message.
KLErr CLINotFoundHandler(CLIContext*, char* line, std::string*) {
  (void)CLUIPrintf(" '%s' not found.\n", line);
  return 0;
}

// Resets the whole context first, so commands, history, hooks and flags set earlier are lost. Call
// it before registering other commands or changing settings.
void CLIInitBuiltins(CLIContext* c, void* owner) {
  *c = CLIContext{};
  c->prompt = "> ";
  c->defaultHandler = &CLINotFoundHandler;
  c->owner = owner;
  struct Builtin {
    const char* name;
    CLIHandler handler;
    const char* text;
    int32_t kind;
  };
  static const Builtin kBuiltins[] = {
      {"ALIAS", &Alias, "<s1> <s2> Substitute s1 for s2", kCLIKindHidden},
      {"_DEBUG", &Debug, "turns on debug messages", kCLIKindHidden},
      {"_DUMP", &Dump, "dumps out the symbol table", kCLIKindHidden},
      {"QUIT", &Quit, "exits CLI", kCLIKindHidden},
      {"WRITE", &Write, "writes a string on the screen", kCLIKindHidden},
      {"WRITELN", &WriteLine, "writes a string and newline", kCLIKindHidden},
      {"CLS", &Clear, "Clear the screen", kCLIKindListed},
      {"PROMPT", &Prompt, "<Prompt> Change the prompt", kCLIKindListed},
      {"COMMANDS", &Commands, "List available commands", kCLIKindListed},
      {"", &Nothing, "", kCLIKindHidden},
  };
  for (const Builtin& b : kBuiltins) (void)CLIAddCommand(c, b.name, b.handler, b.text, b.kind);
}

void CLIRegisterExecCommands(CLIContext* c) {
  (void)CLIAddCommand(c, "RUN", &Nothing, "runs a shell command", kCLIKindHidden);
  (void)CLIAddCommand(c, "EXIT", &Exit, "exits the current exec", kCLIKindHidden);
  (void)CLIAddCommand(c, "HISTORY", &History, "displays previous commands", kCLIKindHidden);
  (void)CLIAddCommand(c, "0", &History, "displays previous commands", kCLIKindHidden);
}

// Registers a command or, when the name exists, replaces its text, kind and handler in place,
// which works even with a full table. Names are stored as given, so they must be in upper case for
// CLILookup to find them.
KLErr CLIAddCommand(CLIContext* c, const char* name, CLIHandler handler, const char* text, int32_t kind) {
  int32_t at = Find(c, name, true);
  if (at < 0) {
    if (c->debug != 0) {
      (void)CLUIPrintf("/%20s/%4lx/%4d/%s/%lx \n", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handler)),
                       static_cast<int>(kind), text, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(text)));
    }
    if (c->symbols.size() >= kCLISymbolMax) {
      (void)CLUIPrintf("CLI: Out of symbol space\n");
      return -1;
    }
    // Inserting at the decoded miss position keeps the table sorted, which Find depends on.
    at = -at - 1;
    c->symbols.insert(c->symbols.begin() + at, CLICommand{});
  }
  if (c->debug != 0) (void)CLUIPrintf(" slot=%d\n", static_cast<int>(at));
  CLICommand& e = c->symbols[static_cast<size_t>(at)];
  e.name = name;
  e.text = text != nullptr ? text : "";
  e.kind = kind;
  e.handler = handler;
  return 0;
}

// Works on a copy because CLINextWord writes terminators into its buffer. The result holds copies
// too, so it stays valid if a handler later changes the table.
CLILookupResult CLILookup(CLIContext* c, const char* word, bool abbreviations) {
  char copy[kLookupWordMax + 1] = {};
  std::strncpy(copy, word, kLookupWordMax);
  char* cursor = copy;
  const std::string key = UpperCopy(CLINextWord(&cursor));
  const int32_t at = Find(c, key, false);
  if (c->debug != 0) {
    (void)CLUIPrintf("   <%s> [%2d/%2d]\n", key.c_str(), static_cast<int>(at), static_cast<int>(c->symbols.size()) - 1);
  }
  const CLICommand* hit = nullptr;
  if (at >= 0) {
    hit = &c->symbols[static_cast<size_t>(at)];
  } else if (abbreviations) {
    // Names beginning with the key sort directly from its insertion point, so only the entry there
    // needs testing. An ambiguous abbreviation therefore takes the first name in order: with just
    // the built-ins, "C" is tested against CLS and never against COMMANDS.
    const size_t next = static_cast<size_t>(-at - 1);
    int same = 0;
    if (next < c->symbols.size() && CLIComparePrefix(key.c_str(), c->symbols[next].name.c_str(), &same) == 2) {
      hit = &c->symbols[next];
      if (c->debug != 0) (void)CLUIPrintf("   <%s> =?= [%2d] <%s>\n", key.c_str(), static_cast<int>(next), hit->name.c_str());
    }
  }
  CLILookupResult r;
  if (hit == nullptr) return r;
  r.kind = hit->kind;
  r.name = hit->name;
  r.text = hit->text.substr(0, kLookupTextMax);
  r.handler = hit->handler;
  return r;
}

// Splits in place: the character ending the word becomes a zero and the cursor moves past it, so
// the buffer must be writable and outlive the word. Given "a b" c with its quotes, it returns a b
// and leaves the cursor on the blank before c. A quote counts only at the start of a word, has no
// escape, and runs to the end if unclosed. At the end of the text it returns an empty word and the
// cursor stays put.
char* CLINextWord(char** cursor) {
  char* p = *cursor;
  while (*p != 0 && Blank(*p)) ++p;
  char* word = p;
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    word = p;
    while (*p != 0 && *p != quote) ++p;
  } else {
    while (*p != 0 && !Blank(*p)) ++p;
  }
  if (*p != 0) *p++ = 0;
  *cursor = p;
  return word;
}

// Rewrites the working line until its first word names a command with a handler, then runs that on
// the remaining text. A blank line yields an empty word, which matches the nameless built-in and
// does nothing.
KLErr CLIExecute(CLIContext* c, const char* line, std::string* output) {
  output->clear();
  c->passThroughRequested = 0;
  c->currentLine.assign(line, std::min(std::strlen(line), kCLILineMax));
  // The working line: the alias values are put in front of what is left of it.
  std::string work = c->currentLine;
  try {
    // Each rewrite costs one step, so an alias that leads back to itself ends with a message
    // instead of running for ever.
    for (int steps = kCLIAliasSteps;; --steps) {
      if (steps <= 0) {
        *output = "Alias loop\n";
        return 0;
      }
      if (c->debug != 0) (void)CLUIPrintf("line = %s\n", work.c_str());
      std::vector<char> buffer(work.begin(), work.end());
      buffer.push_back(0);
      char* cursor = buffer.data();
      const char* word = CLINextWord(&cursor);
      const CLILookupResult found = CLILookup(c, word, true);
      const std::string rest(cursor);
      if (found.kind == kCLINotFound) {
        // The default handler gets the line as entered, not its expanded form, in a writable copy.
        std::vector<char> whole(c->currentLine.begin(), c->currentLine.end());
        whole.push_back(0);
        return c->defaultHandler(c, whole.data(), output);
      }
      // Must precede the null-handler test: aliases have no handler either, and would otherwise
      // lose their value.
      if (found.kind == kCLIKindAlias) {
        // An expansion that would outgrow the line is taken as a loop.
        if (found.text.size() + 1 + rest.size() > kCLILineMax) {
          *output = "Alias loop\n";
          return 0;
        }
        work = found.text + " " + rest;
        continue;
      }
      // An entry without a handler acts as a prefix: its word is dropped and the rest is looked up
      // as a command.
      if (found.handler == nullptr) {
        work = rest;
        continue;
      }
      std::vector<char> args(rest.begin(), rest.end());
      args.push_back(0);
      const int32_t result = found.handler(c, args.data(), output);
      // A handler asks for pass-through during its run, and the request is honoured only on
      // success and with the mode enabled. The handler's own result is still what is returned.
      if (result == 0 && c->passThroughRequested != 0 && c->passThroughEnabled != 0) {
        std::vector<char> whole(c->currentLine.begin(), c->currentLine.end());
        whole.push_back(0);
        (void)c->defaultHandler(c, whole.data(), output);
      }
      return result;
    }
  } catch (const CLIAbortLine&) {
    *output = "<Abort>\n";
    return 0;
  }
}

KLErr CLIRunExec(CLIContext* c, std::unique_ptr<CLILineSource> source, std::string* output) {
  if (c->execs.size() >= kCLIExecLevels) {
    *output = "max exec nesting exceeded";
    return -1;
  }
  c->execs.push_back(std::move(source));
  // Only the first exec starts the loop. A nested one is just pushed, and the loop already running
  // picks it up, so nesting does not deepen the call stack here.
  if (c->execs.size() == 1) RunExecLoop(c, output);
  return 0;
}

// Repeating a line moves it to the newest place instead of storing it twice, and then nothing is
// evicted. Lines are compared after cutting, so two that differ only beyond kCLIHistoryText count
// as one.
KLErr CLIHistoryAdd(CLIContext* c, const char* line) {
  if (line[0] == 0) return 0;
  const std::string text = std::string(line).substr(0, kCLIHistoryText);
  auto& h = c->history;
  const auto same = std::find(h.begin(), h.end(), text);
  if (same != h.end()) {
    h.erase(same);
  } else if (h.size() >= c->historyCapacity) {
    h.pop_front();
  }
  h.push_back(text);
  return 0;
}

KLErr CLIInteractive(CLIContext* c, const char* initialLine, std::string* output) {
  bool first = initialLine != nullptr;
  while (c->quit == 0) {
    (void)CLUIPrintf("%s", c->prompt.c_str());
    std::string line;
    if (first) {
      line = initialLine;
      first = false;
    } else {
      // Recall starts past the newest entry, where the typed line stands; a typed line that
      // differs from the recalled one is kept and recall starts again from there.
      std::string typed;
      size_t recall = c->history.size();
      int cursor = 0;
      for (;;) {
        const int key = CLIEditLineInteractive(&line, 0, kInteractiveLineMax, &cursor, c->echo);
        if (key == 3 && CLUIInputEnded()) return 0;  // the terminal has gone
        if (key == kCLIKeyRefusedLine) {  // nothing is run: the prompt comes again
          line.clear();
          cursor = 0;
          (void)CLUIPrintf("%s", c->prompt.c_str());
          continue;
        }
        if (key != kCLIKeyUp && key != kCLIKeyDown) break;
        // With history a, b and "x" typed, Up saves x and shows b, a second Up shows a, and two
        // Downs bring back b and then x. An index equal to the history size stands for the typed
        // line.
        const std::string& recalled = recall < c->history.size() ? c->history[recall] : typed;
        if (line != recalled) {
          typed = line;
          recall = c->history.size();
        }
        if (key == kCLIKeyUp && recall > 0) --recall;
        if (key == kCLIKeyDown && recall < c->history.size()) ++recall;
        // Erase the shown line; the editor shows the recalled one in its place.
        CLUIBack(cursor);
        CLUIFlush();
        line = recall < c->history.size() ? c->history[recall] : typed;
        cursor = static_cast<int>(line.size());
      }
      (void)CLUIPrintf("\n");
    }
    if (c->perLine != nullptr) c->perLine(c, 0);
    (void)CLIExecute(c, line.c_str(), output);
    if (c->perLine != nullptr) c->perLine(c, 1);
    (void)CLUIPuts(output->c_str());
    // Added after the line has run, so HISTORY does not list the call that is printing it.
    if (CLIHistoryAdd(c, line.c_str()) != 0) (void)CLUIPrintf("no memory left for history\n");
  }
  return 0;
}

void CLISetAbortMode(CLIContext* c, int32_t mode) { c->abortMode = mode; }
void CLISetPassThrough(CLIContext* c, int32_t enabled) { c->passThroughEnabled = enabled; }
void* CLIGetOwner(const CLIContext* c) { return c->owner; }
