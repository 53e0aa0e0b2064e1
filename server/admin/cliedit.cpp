// The one-line editor and the typed argument readers built on it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/admin/cli.h"
#include "server/admin/cliabort.h"
#include "server/kernel/cluiterm.h"

namespace {

// The same code serves as Ctrl-C and as the result CLIEditLine makes up when the terminal has no
// more keys, so callers treat both as an abort.
constexpr int kKeyAbort = 3;
constexpr int kNumberWordMax = 79;

// Tested on raw keys and on the results of EditKey alike: 0 and kCLIKeyHandled are not in the set,
// so the loop in CLIEditLine goes on after them.
bool EndingKey(int key) {
  return key == 13 || key == kCLIKeyUp || key == kCLIKeyDown || key == 27 || key == kCLIKeyPageUp ||
         key == kCLIKeyPageDown || key == kKeyAbort;
}

// Where the terminal's cursor stands in the text, so a change redraws only what follows it.
class LineView {
 public:
  // The text is held by reference, so changes made by EditKey are seen at the next redraw; the
  // string must outlive the view.
  LineView(const std::string& text, int echo) : text_(text), echo_(echo) {}
  void Show(size_t from, size_t to) {
    for (size_t i = from; i < to && i < text_.size(); ++i) (void)CLUIEcho(echo_ == 0 ? '*' : text_[i]);
  }
  // Moving left backs up; moving right types the characters in between again, so the text up to
  // `target` must already match what should be on the screen.
  void MoveTo(size_t target) {
    if (target < shown_) {
      CLUIBack(static_cast<int>(shown_ - target));
    } else {
      Show(shown_, target);
    }
    shown_ = target;
  }
  // Everything from `from` on is drawn again (the old tail erased when the line got shorter),
  // the cursor put back.
  void RedrawFrom(size_t from, size_t cursor, bool shorter = true) {
    // shown_ still holds the position from before the edit, which is what MoveTo needs to find the
    // change. Inserting X at 2 in "abcd" writes "Xcd" from 2, sets shown_ to 5, then backs up 2 to
    // stand at 3.
    MoveTo(from);
    Show(from, text_.size());
    if (shorter) CLUIFlush();
    shown_ = text_.size();
    MoveTo(cursor);
  }
  // Draws the whole text from where the terminal stands now, so it must run once, right after the
  // prompt and before any other move.
  void Start(size_t cursor) {
    Show(0, text_.size());
    shown_ = text_.size();
    MoveTo(cursor);
  }

 private:
  const std::string& text_;
  int echo_;
  size_t shown_ = 0;
};

// Handles one key: kCLIKeyHandled, 0 for a stored character, or the ending key.
int EditKey(int key, std::string* text, size_t maximum, size_t* cursor, bool* insert, LineView* view) {
  // A reference to the caller's cursor: each change to c outlives the call, and the view has to be
  // brought level with it before returning.
  size_t& c = *cursor;
  if (EndingKey(key)) return key;
  switch (key) {
    // Key 0 means no key: CLIPromptString passes it as the first key so that the line is drawn and
    // nothing is edited.
    case 0: return kCLIKeyHandled;
    case 1: c = 0; break;
    case 6: c = text->size(); break;
    case 4: c = std::min(text->size(), c + 8); break;
    // The test comes before the subtraction because c is unsigned: from 5 the cursor goes to 0
    // instead of wrapping to a huge position.
    case 19: c = c > 8 ? c - 8 : 0; break;
    case kCLIKeyLeft: if (c > 0) --c; break;
    case kCLIKeyRight: if (c < text->size()) ++c; break;
    case 7: *insert = !*insert; return kCLIKeyHandled;
    case 8:
      if (c == 0) return kCLIKeyHandled;
      text->erase(--c, 1);
      view->RedrawFrom(c, c);
      return kCLIKeyHandled;
    case 127:
      if (c >= text->size()) return kCLIKeyHandled;
      text->erase(c, 1);
      view->RedrawFrom(c, c);
      return kCLIKeyHandled;
    // Deletes what stands left of the cursor and keeps the rest: "abcdef" with the cursor at 4
    // becomes "ef" with the cursor at 0.
    case 12:
      text->erase(0, c);
      c = 0;
      view->RedrawFrom(0, 0);
      return kCLIKeyHandled;
    default:
      if (key >= 32 && key <= 255) {
        const char ch = static_cast<char>(key);
        if (*insert) {
          if (c >= maximum || text->size() >= maximum) return 0;  // a full line takes nothing
          text->insert(c, 1, ch);
        } else {
          // Overtyping changes no length inside the text, so a full line can still be overtyped;
          // what is refused is a character at position `maximum`.
          if (c >= maximum) return 0;
          if (c < text->size()) {
            (*text)[c] = ch;
          } else {
            text->push_back(ch);
          }
        }
        // Neither inserting nor overtyping shortens the line, so there is no old tail to erase.
        view->RedrawFrom(c, c + 1, false);
        ++c;
        return 0;
      }
      (void)CLUIPrintf("\a");
      return kCLIKeyHandled;
  }
  // Reached by the keys that just move c; the cases that change the text have redrawn and returned
  // already.
  view->MoveTo(c);
  return kCLIKeyHandled;
}

// A key that the line cannot hold and that edits nothing: a control character other than the
// editing ones, or Esc with a character after it. The editor rings for it and, as the line is
// then not what was typed, refuses the line.
bool NoCharacter(int key) {
  // The list below has to stay in step with the control keys EditKey acts on: an editing key left
  // out of it would make every line in which it was used be refused.
  if (key >= kCLUIKeyEscaped && key < kCLUIKeyEscaped + 256) return true;
  if (key <= 0 || key >= 32) return false;
  switch (key) {
    case 1: case 3: case 4: case 6: case 7: case 8: case 12: case 13: case 19: case 27: return false;
    default: return true;
  }
}

bool EmptyPrompt(const char* prompt) { return prompt == nullptr || prompt[0] == 0; }

// The casts to unsigned char are needed because toupper is undefined for negative values, which
// characters above 127 can be.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// An empty prefix begins every word, so callers that must not match on nothing have to test for it
// first.
bool PrefixNoCase(const std::string& prefix, const std::string& word) {
  return prefix.size() <= word.size() && EqualNoCase(prefix, word.substr(0, prefix.size()));
}

// The first list word (from `from`, wrapping) that `prefix` begins; -1 for none.
int32_t FirstFitting(const std::string& prefix, const char* list) {
  // The scan starts at index 0 whichever word is shown, so the lowest index wins: "a" in "Add
  // Alter" gives 0, and "al" gives 1.
  const int32_t last = CLILastChoiceIndex(list);
  for (int32_t i = 0; i <= last; ++i)
    if (PrefixNoCase(prefix, CLINthChoice(i, list))) return i;
  return -1;
}

// The interactive choice: the current word shown after the prompt, keys move or narrow it.
int32_t ChooseWithKeys(CLIContext* context, const char* prompt, int32_t defaultIndex, const char* list) {
  const int32_t last = CLILastChoiceIndex(list);
  // The clamp needs last >= 0, which CLILastChoiceIndex gives even for an empty list.
  int32_t current = std::clamp(defaultIndex, 0, last);
  std::string typed;
  size_t at = 0;  // the terminal's cursor within the shown word
  (void)CLUIPrintf("%s", prompt);
  // Goes back to the start of the shown word, writes the current one, erases leftovers of a longer
  // one, and leaves the cursor after the letters typed so far: "Alter" with "al" typed sets `at`
  // to 2 and backs up 3.
  auto draw = [&] {
    CLUIBack(static_cast<int>(at));
    const std::string word = CLINthChoice(current, list);
    (void)CLUIPrintf("%s", word.c_str());
    CLUIFlush();
    at = std::min(typed.size(), word.size());
    CLUIBack(static_cast<int>(word.size() - at));
  };
  draw();
  for (;;) {
    const int key = CLUIGetKey();
    // Without this test a terminal that has gone would give key 0 for ever, each one ringing the
    // bell and drawing again.
    if (key == 0 && CLUIInputEnded()) return defaultIndex;
    if (key == 13) {
      (void)CLUIPrintf("\n");
      return current;
    }
    if (key == kKeyAbort || key == 6 || key == 27) {
      // Mode 1 unwinds to CLIExecute and mode 2 answers the default; in another mode the key rings
      // and the choice goes on.
      if (context->abortMode == kCLIAbortLine) throw CLIAbortLine{};
      if (context->abortMode == kCLIAbortDefault) return defaultIndex;
      (void)CLUIPrintf("\a");
      continue;
    }
    if (key == ' ' || key == kCLIKeyRight || key == kCLIKeyDown) {
      // Wraps past either end of the list. The typed letters belonged to the word just left, so
      // they are dropped.
      current = current >= last ? 0 : current + 1;
      typed.clear();
    } else if (key == kCLIKeyLeft || key == kCLIKeyUp) {
      current = current <= 0 ? last : current - 1;
      typed.clear();
    } else if (key == 127) {
      typed.clear();
    } else if (key == 8) {
      // Takes back one letter of the search without moving the choice; the next letter typed
      // searches with the shortened text.
      if (!typed.empty()) typed.pop_back();
    } else if (key == '?') {
      (void)CLUIPrintf("\nPossible choices: %s\n", list);
    } else if (key > 32 && key <= 255 && key != 127) {
      // Each letter narrows the search from the whole text typed so far. When nothing fits, the
      // letters are forgotten but the word shown stays chosen.
      typed.push_back(static_cast<char>(key));
      const int32_t fit = FirstFitting(typed, list);
      if (fit < 0) {
        (void)CLUIPrintf("\a");
        typed.clear();
      } else {
        current = fit;
      }
    } else {
      (void)CLUIPrintf("\a");  // 1, 4, 7, 10, 11, 12, 19, the paging keys and the rest
    }
    draw();
  }
}

}  // namespace

int CLIEditLine(std::string* text, int firstKey, size_t maximum, int* cursor, int echo, bool interactive,
                bool* insert) {
  if (text->size() > maximum) text->resize(maximum);
  // Must come before the cast below: a negative cursor turned into size_t would be huge and end up
  // at the end of the text instead of the start.
  if (*cursor < 0) *cursor = 0;
  size_t c = std::min(static_cast<size_t>(*cursor), text->size());
  LineView view(*text, echo);
  view.Start(c);
  int key = firstKey;
  // Once set, this stays set for the whole line, even if the user goes on editing or deletes
  // everything.
  bool refused = NoCharacter(key);
  int result = EditKey(key, text, maximum, &c, insert, &view);
  while (interactive && !EndingKey(result)) {
    key = CLUIGetKey();
    // No key will come from a terminal that has gone: the line ends as if aborted.
    if (key == 0 && CLUIInputEnded()) {
      result = kKeyAbort;
      break;
    }
    refused = refused || NoCharacter(key);
    result = EditKey(key, text, maximum, &c, insert, &view);
  }
  *cursor = static_cast<int>(c);
  // Just Return is turned into a refusal; the other ending keys are answered as they are. The text
  // is left as edited, so the caller has to reset it, as CLIPromptString does.
  if (result == 13 && refused) {
    (void)CLUIPrintf("\nA control character was typed in the line; it was not taken.\n");
    return kCLIKeyRefusedLine;
  }
  return result;
}

int CLIEditLineInteractive(std::string* text, int firstKey, size_t maximum, int* cursor, int echo) {
  // The insert state lives for one line: a switch to overtyping with key 7 is gone at the next
  // prompt.
  bool insert = true;
  return CLIEditLine(text, firstKey, maximum, cursor, echo, true, &insert);
}

std::string* CLIPromptString(CLIContext* context, bool quiet, const char* prompt, std::string* buffer,
                             const char* defaultText, size_t maximum, int* endKey) {
  const std::string offered = defaultText != nullptr ? std::string(defaultText).substr(0, maximum) : std::string();
  if (buffer->empty() || (*buffer)[0] == '*') *buffer = offered;
  // Returns before the terminal is used and leaves *endKey untouched, so callers set it
  // beforehand.
  if (prompt == nullptr && defaultText != nullptr) return buffer;
  for (;;) {
    if (!quiet) (void)CLUIPrintf("%s", prompt != nullptr ? prompt : "");
    int cursor = static_cast<int>(buffer->size());
    const int key = CLIEditLineInteractive(buffer, 0, maximum, &cursor, context->echo);
    *endKey = key;
    if (key == kCLIKeyRefusedLine) {  // asked again
      *buffer = offered;
      continue;
    }
    if (key == 13) (void)CLUIPrintf("\n");
    // Escape, the up and down arrows and the paging keys also count as an answer here; *endKey
    // tells them from Return.
    if (key != kKeyAbort) return buffer;
    // Set before the throw, so the request is recorded whichever way the abort is then handled.
    context->passThroughRequested = kCLIPromptAborted;
    if (context->abortMode == kCLIAbortLine) throw CLIAbortLine{};
    // A terminal with no more keys cannot be asked again: it takes the default.
    if (context->abortMode == kCLIAbortDefault || CLUIInputEnded()) {
      *buffer = offered;
      return buffer;
    }
    (void)CLUIPrintf("\a\n");
  }
}

std::string CLIReadText(CLIContext* context, const char* prompt, char** arguments, const char* defaultText,
                        size_t maximum) {
  maximum = std::min<size_t>(maximum, 255);
  std::string result = CLINextWord(arguments);
  if (result.empty()) {
    // The default is not offered for editing here but taken at once; with a prompt the user may
    // erase it and answer with an empty text.
    if (EmptyPrompt(prompt)) {
      result = defaultText != nullptr ? defaultText : "";
    } else {
      int key = 0;
      (void)CLIPromptString(context, false, prompt, &result, defaultText, maximum, &key);
    }
  }
  // Cuts a word from the line and a default alike; a prompted answer already keeps to the limit.
  if (result.size() > maximum) result.resize(maximum);
  return result;
}

int CLIParseLong(const char* text, int32_t* value) {
  *value = 0;
  if (text[0] == 0) return 1;
  // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // "12x" fails because `end` stops at the x, and 2147483648 because it exceeds 32 bits; long long
  // keeps that value intact for the comparison.
  if (end == text || *end != 0 || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
  *value = static_cast<int32_t>(v);
  return 1;
}

int32_t CLIReadLong(CLIContext* context, const char* prompt, char** arguments, int32_t defaultValue,
                    int32_t minimum, int32_t maximum) {
  std::string word = CLINextWord(arguments);
  if (word.size() > kNumberWordMax) word.resize(kNumberWordMax);
  bool failed = false;
  for (;;) {
    // The default goes through the same parse and range test as a typed word. With default 5,
    // range 10 to 20, no word and no prompt, the first pass prints the message and the second
    // returns 5.
    if (word.empty() || failed) {
      word = std::to_string(defaultValue);
      if (!EmptyPrompt(prompt)) {
        std::string answer;
        int key = 0;
        (void)CLIPromptString(context, false, prompt, &answer, word.c_str(), kNumberWordMax, &key);
        word = answer;
      } else if (failed) {
        return defaultValue;  // nothing can be asked: the default stands
      }
    }
    int32_t value = 0;
    if (CLIParseLong(word.c_str(), &value) == 1 &&
        ((minimum == 0 && maximum == 0) || (value >= minimum && value <= maximum))) {
      return value;
    }
    context->passThroughRequested = kCLIBadNumber;
    (void)CLUIPrintf("Type a number between %ld and %ld\n", static_cast<long>(minimum), static_cast<long>(maximum));
    failed = true;
  }
}

int16_t CLIReadShort(CLIContext* context, const char* prompt, char** arguments, int16_t defaultValue,
                     int16_t minimum, int16_t maximum) {
  return static_cast<int16_t>(CLIReadLong(context, prompt, arguments, defaultValue, minimum, maximum));
}

int32_t CLILastChoiceIndex(const char* list) {
  int32_t n = 0;
  // Counts the blanks that follow a word: "Add Alter Drop" gives 2. Starting at 1 keeps list[i -
  // 1] valid, and testing list[0] stops an empty list from being read past its end.
  for (size_t i = 1; list[0] != 0 && list[i] != 0; ++i)
    if (list[i] == ' ' && list[i - 1] != ' ') ++n;
  return n;
}

std::string CLINthChoice(int32_t n, const char* list) {
  const char* p = list;
  // Steps over one blank per word, so two blanks in a row would count as an empty word; strchr's
  // null marks the end of the list.
  for (int32_t i = 0; i < n && p != nullptr; ++i) {
    p = std::strchr(p, ' ');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) return {};
  const char* end = std::strchr(p, ' ');
  return end != nullptr ? std::string(p, end) : std::string(p);
}

int32_t CLIFindChoice(const char* typed, int32_t lastIndex, const char* list, std::string* bestWord,
                      int32_t* bestIndex) {
  *bestIndex = -1;
  bestWord->clear();
  for (int32_t i = 0; i <= lastIndex; ++i) {
    const std::string w = CLINthChoice(i, list);
    // An exact match later in the list beats an earlier prefix: "rest" in "Restart Rest" first
    // notes index 0, then returns 2 with *bestIndex 1.
    if (EqualNoCase(typed, w)) {
      *bestWord = w;
      *bestIndex = i;
      return i + 1;
    }
    if (*bestIndex < 0 && PrefixNoCase(typed, w)) {
      *bestWord = w;
      *bestIndex = i;
    }
  }
  return 0;
}

int32_t CLIReadChoice(CLIContext* context, const char* prompt, char** arguments, int32_t defaultIndex,
                      const char* list) {
  const std::string word = CLINextWord(arguments);
  if (!word.empty()) {
    std::string best;
    int32_t index = -1;
    const int32_t exact = CLIFindChoice(word.c_str(), CLILastChoiceIndex(list), list, &best, &index);
    // CLIFindChoice answers index + 1 so that 0 can mean no exact match; `index` is already
    // counted from 0.
    if (exact > 0) return exact - 1;
    if (index >= 0) return index;
    (void)CLUIPrintf("%s is not valid.\n", word.c_str());
    (void)CLUIPrintf("Possible choices: %s\n", list);
  }
  if (EmptyPrompt(prompt)) return defaultIndex;
  return ChooseWithKeys(context, prompt, defaultIndex, list);
}

int CLIComparePrefix(const char* a, const char* b, int* count) {
  int n = 0;
  for (;; ++n) {
    const int ca = std::toupper(static_cast<unsigned char>(a[n]));
    const int cb = std::toupper(static_cast<unsigned char>(b[n]));
    if (ca == 0 && cb == 0) {
      *count = n;
      return 3;
    }
    // Must come before the comparison below, which would answer 0 for a proper prefix. "al"
    // against "alias" gives 2 with a count of 2; the other way round, "alias" is greater than the
    // ended "al" and gives 1.
    if (ca == 0) {
      *count = n;
      return 2;
    }
    if (ca != cb) {
      *count = n;
      return ca > cb ? 1 : 0;
    }
  }
}
