// CSpellChecker: the spelling check a text pane inherits. It keeps a session of the
// spelling engine with its lexicons (a temporary change list, a temporary skip list, the
// user's "user.qvt" and every other lexicon file of the program's "tools" folder), steps
// through the words the pane hands it, shows an unknown word with suggestions in the
// spelling window, and skips, replaces or adds words as the user asks. The pane supplies
// the text access (the operations marked "pane").
//
// The engine is the platform's (platform/win32/ssce.h); it reaches the lexicon files
// through the file port this checker installs, over the program's own file objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTextPane;

// The word under examination and the replacement the engine or the user proposed.
struct SpellWord {
  const uint8_t* word = nullptr;
  int32_t length = 0;
  const uint8_t* replacement = nullptr;
  int32_t replacementLength = 0;
};

// Fields of the spelling window.
enum : int32_t {
  kSpellUnknownField = 1003,
  kSpellReplaceField = 1004,
  kSpellCheckedField = 1005,
  kSpellSkipButton = 1008,
  kSpellReplaceButton = 1006,
  kSpellUnknownCountField = 1011,
  kSpellSuggestionList = 1021,
};

// What the checker needs of its window: form template 145's fields by id. The form-based
// window implements it; it is owned by the checker.
class CSpellWindowLink {
 public:
  virtual ~CSpellWindowLink() = default;
  // The field's text into buffer (at most size - 1 bytes and a zero): the length.
  virtual int32_t GetFieldText(int32_t id, char* buffer, int32_t size) = 0;
  // Setting 1003 also makes "Skip" the default button.
  virtual void SetFieldText(int32_t id, const char* text, int32_t length) = 0;
  virtual int32_t GetFieldNumber(int32_t id) = 0;
  virtual void SetFieldNumber(int32_t id, int32_t value) = 0;
  // A row of the suggestion list answers 1021 and the row; another field its id and -1.
  virtual void GetCurrentField(int32_t* id, int32_t* sub) = 0;
  virtual void SetCurrentField(int32_t id, int32_t sub) = 0;
  // The suggestion list's rows (one empty row always stays).
  virtual void SetSuggestions(const std::vector<std::string>& rows) = 0;
  // The text of the selected row of the list, or of field 1003.
  virtual int32_t GetSelectedText(int32_t id, char* buffer, int32_t size) = 0;
  virtual void BringForward() {}
};
// Opens the spelling window (form 145) for a checker; null when it could not be opened.
typedef CSpellWindowLink* (*SpellWindowMaker)(class CSpellChecker* checker);
void SetSpellWindowMaker(SpellWindowMaker maker);

// Messages of the spelling check (message list 610).
enum : int32_t {
  kSpellMsgFileSystem = 6101,
  kSpellMsgCorrupt = 6102,
  kSpellMsgCannotOpen = 6103,
  kSpellMsgTooMany = 6104,
  kSpellMsgNoTools = 6105,
  kSpellMsgNoLexicons = 6106,
  kSpellMsgMemory = 6107,
};

class CSpellChecker {
 public:
  static constexpr int32_t kMaxLexicons = 16;
  static constexpr int32_t kMaxWord = 64;
  static constexpr int32_t kSuggestionBytes = 640;
  static constexpr int32_t kMaxSuggestions = 10;
  // Option indexes.
  enum : int32_t {
    kCheckOnSend = 0,
    kSuggestions = 1,
    kIgnoreNumbers = 2,
    kIgnoreUpper = 3,
    kIgnoreQuoted = 4,
    kIgnoreURLs = 5,
    kSplitContracted = 6,
    kSplitCompound = 7,
  };

  CSpellChecker();
  virtual ~CSpellChecker();
  CSpellChecker(const CSpellChecker&) = delete;
  CSpellChecker& operator=(const CSpellChecker&) = delete;

  // Slots.
  virtual void ReadWindowOptions();
  virtual void SpellingFinished();  // the base closes the session (final); the pane replaces it
  virtual CTextPane* GetPane() = 0;
  virtual int32_t BeginCheckRange() { return 1; }
  virtual void EndCheck(int32_t /*final*/) {}
  virtual int32_t NextCheckWord(const uint8_t** /*word*/, int32_t* /*length*/) { return 0; }
  virtual int32_t IsCheckable(const uint8_t* /*word*/, int32_t /*length*/) { return 1; }
  virtual void ReplaceWord(SpellWord* /*word*/) {}
  virtual void ShowWord(SpellWord* /*word*/, int32_t /*select*/) {}
  virtual void CloseSpelling();
  virtual void SaveOptions() {}
  virtual void DeleteWindow();
  virtual void ShowSpellingStatus(int32_t /*done*/) {}

  // Command 515: the next check step.
  void CheckNext();
  // 515 works without a window, the window's commands (516-528, 257, 4) need one. 1 when
  // taken.
  int32_t DoCommand(int32_t command);
  // 0 no session, 2 finished, 1 a check is running.
  int32_t GetState() const;
  int32_t EndCheckSession();
  void CloseSession(int32_t final);
  int32_t OpenWindow();
  void ShowUnknown();
  void PutWindowOptions();
  void FillSuggestions();
  // The engine's answer for a word (see the .cpp): 1 unknown and waiting for the user.
  int32_t CheckWord(const uint8_t* word, int32_t length);
  void ReportEngineError(int32_t code, const char* name);
  void TakeSuggestion();
  int32_t OpenSession();
  // Each system word list (below) that can be read becomes a lexicon of the session: the
  // count of lists opened.
  int32_t OpenSystemWordLists();
  // Recomputes the engine's option bits from the options.
  void ComputeEngineOptions();

  CSpellWindowLink* Window() const { return window_.get(); }
  int32_t Option(int32_t index) const { return options_[index]; }
  void SetOption(int32_t index, int16_t value) {
    options_[index] = value;
    ComputeEngineOptions();
  }
  uint32_t EngineOptions() const { return engineOptions_; }
  int32_t WordsChecked() const { return wordsChecked_; }
  int32_t UnknownWords() const { return unknownWords_; }
  int32_t LexiconCount() const { return lexiconCount_; }
  int16_t Session() const { return session_; }
  const std::vector<std::string>& Suggestions() const { return suggestionRows_; }
  bool Completed() const { return completed_; }
  // The replacement for the current word (field 1004 or a suggestion).
  const char* Replacement() const { return replacement_; }

  // Check state the pane keeps here: the range, whether the selection is checked, the
  // position, the automatic flag, whether the window asked to be closed.
  int32_t checkStart_ = 0;
  int32_t checkEnd_ = 0;
  int32_t checkPosition_ = 0;
  bool checkingSelection_ = false;
  bool automatic_ = false;
  bool closeRequested_ = false;
  int32_t selectionStart_ = 0, selectionEnd_ = 0;
  std::vector<uint8_t> wordCopy_;  // the converted copy of the word the engine checks

 protected:
  bool finished_ = false;
  int16_t session_ = -1;
  SpellWord current_;
  int16_t lexiconCount_ = 0;
  int16_t userLexicon_ = -1;
  int16_t lexicons_[kMaxLexicons];
  int16_t scores_[kMaxSuggestions];
  char suggestions_[kSuggestionBytes] = {};
  char replacement_[kMaxWord + 1] = {};
  uint32_t engineOptions_ = 0;
  bool completed_ = false;
  int32_t wordsChecked_ = 0;
  int32_t unknownWords_ = 0;
  std::unique_ptr<CSpellWindowLink> window_;
  int16_t options_[8] = {0, 1, 1, 1, 1, 1, 0, 0};
  uint16_t suggestionCount_ = 0;
  bool textChanged_ = false;
  std::vector<std::string> suggestionRows_;
};

// The system's word lists: one word a line, UTF-8 or code page 1252, as Debian's word-list
// packages install them. The program's INI key "WordList" of section "ZUDarid" names them
// (host paths separated by ';'; empty for none), by default the list below; a program
// without an INI file reads none.
inline constexpr char kDefaultWordList[] = "/usr/share/dict/words";
std::vector<std::string> SystemWordListPaths();

// The lexicon file port the engine uses: files of the "tools" folder in the program's
// folder. Installed by the first checker.
void InstallSpellFilePort();
