/*
 * Runs the SSCE spelling engine over a text, word by word, with a window for the user's decisions.
 * CheckNext opens a session when there is none, then takes words from NextCheckWord until one is
 * unknown, shows it and returns. The window's commands reach DoCommand, which replaces, ignores or
 * adds the word and calls CheckNext again. current_ and replacement_ carry the word and its
 * replacement between these steps. The engine opens its files through the port functions here,
 * inside the tools folder, and words are converted between its code page and the client's on the
 * way in and out.
 */
#include "client/text/spellcheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fstream>

#include "client/text/textpane.h"
#include "platform/win32/ssce.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"

namespace {

// Opened by name in OpenSession and therefore left out when the tools folder is searched for
// further lexicons.
constexpr char kUserLexicon[] = "user.qvt";
constexpr char kToolsFolder[] = "tools";
constexpr int16_t kLanguage = 0x409;
// Engine options that are on whatever the user chooses; ComputeEngineOptions adds the optional
// bits to them.
constexpr uint32_t kFixedOptions = 0x10000 | 0x400 | 0x80 | 0x20;
constexpr uint16_t kEngineCodePage = 1252;

// Has to be set before the first check: without it OpenWindow finds no window to make and the
// session is closed again.
SpellWindowMaker gMaker = nullptr;

// ---- The engine's ports ----

void TracePort(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TracePort(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut at 511 characters and still end in a zero.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // The message is passed as an argument, so a percent sign in it is not taken as a format.
  KLConsolePrintf("%02d:%02d:%02d %s\n", local.tm_hour, local.tm_min, local.tm_sec, text);
}

// A file object of the "tools" folder of the program's folder, named.
CDiskFile* ToolsFile(const char* name, bool text) {
  CDiskFile* file = text ? KLNewTextFile() : KLNewDiskFile();
  if (file == nullptr) return nullptr;
  // The order matters: the tools folder is entered from the program's folder, and the name is then
  // set within it.
  if (!file->SetToAppFolder().ok() || !file->EnterSubfolder(kToolsFolder).ok() ||
      (name != nullptr && !file->SetName(name, 0).ok())) {
    CKLObject::Delete(file);
    return nullptr;
  }
  return file;
}

// Modes 0 to 2 are binary (read, write, both), 3 reads text and 4 writes text. The pointer
// returned is the CDiskFile that the other ports cast back, and PortClose deletes it.
void* PortOpen(const char* name, int mode) {
  if (mode < 0 || mode > 4 || name == nullptr) return nullptr;
  CDiskFile* file = ToolsFile(name, mode >= 3);
  if (file == nullptr) return nullptr;
  const bool writing = mode == 1 || mode == 2 || mode == 4;
  const uint32_t access = mode == 0 || mode == 3 ? kKLRead : mode == 2 ? kKLReadWrite : kKLWrite;
  if (!file->Open(access, kKLShareRead).ok()) {
    // A file that cannot be opened for reading is an error. For writing it may just not exist yet,
    // so it is created and opened again.
    if (!writing) {
      CKLObject::Delete(file);
      return nullptr;
    }
    file->SetTypeCreator(KLFourCC("TEXT"), KLFourCC("ttxt"));
    if (!file->Create().ok() || !file->Open(access, kKLShareRead).ok()) {
      CKLObject::Delete(file);
      return nullptr;
    }
  }
  // Text writing starts from an empty file, so a longer earlier text leaves no tail behind the new
  // one.
  if (mode == 4) (void)file->SetEOF(0);
  return file;
}

// The object is deleted even when closing fails, so the handle must not be used again after either
// result.
int PortClose(void* file) {
  if (file == nullptr) return SSCE_FILE_WRITE_ERR;
  auto* f = static_cast<CDiskFile*>(file);
  const KLErr err = f->Close();
  CKLObject::Delete(f);
  return err.ok() ? 0 : SSCE_FILE_WRITE_ERR;
}

long PortStamp(const char* name) {
  std::unique_ptr<CDiskFile, KLObjectDeleter> file(ToolsFile(name, false));
  if (file == nullptr) return SSCE_FILE_READ_ERR;
  KLFileInfo info{};
  // A file whose information cannot be read, such as one that does not exist, has stamp 0. The
  // error code is kept for a failure to make the file object.
  if (!file->GetInfo(&info, 0).ok()) return 0;
  return long(info.modificationTime);
}

int PortRead(void* file, void* buffer, int count) {
  if (file == nullptr || buffer == nullptr || count <= 0) return 0;
  int32_t n = count;
  const KLErr err = static_cast<CDiskFile*>(file)->Read(buffer, &n);
  // Reaching the end of the file after some bytes is still a good read. An error and an end with
  // nothing read both give 0.
  if (!err.ok() && !(err.code() == kKLErrEndOfFile && n > 0)) return 0;
  return int(uint16_t(n));
}

int PortReadLine(void* file, char* buffer, int size) {
  auto* f = static_cast<CDiskFile*>(file);
  // Lines can be read only from a file whose kind flags include 2, and the buffer needs room for a
  // character and the closing zero.
  if (f == nullptr || buffer == nullptr || size < 2 || (f->GetKindFlags() & 2) == 0) return -1;
  // One byte is held back for the zero that ends the line.
  int32_t n = size - 1;
  const KLErr err = f->ReadLine(buffer, &n);
  if (!err.ok() || n <= 0) return -1;
  buffer[std::min<int32_t>(n, size - 1)] = 0;
  return int(strlen(buffer));
}

int PortWrite(void* file, const void* buffer, int count) {
  if (file == nullptr || buffer == nullptr || count < 0) return 0;
  // All or nothing: the full count, or 0 when the write failed.
  return static_cast<CDiskFile*>(file)->Write(buffer, count).ok() ? count : 0;
}

int PortWriteLine(void* file, const char* text) {
  auto* f = static_cast<CDiskFile*>(file);
  if (f == nullptr || text == nullptr || (f->GetKindFlags() & 2) == 0) return -1;
  int32_t n = int32_t(strlen(text));
  return f->WriteLine(text, &n).ok() ? int(n) : -1;
}

int PortSeek(void* file, long position, int mode) {
  if (file == nullptr || mode < 0 || mode > 2) return -1;
  // The engine is told only whether the seek worked, not the new position.
  return static_cast<CDiskFile*>(file)->Seek(int32_t(position), mode) < 0 ? -1 : 0;
}

// Locking does nothing here and reports success, so the engine carries on.
int PortLock(const char*) { return 0; }
int PortUnlock(void*) { return 0; }

int PortRename(const char* oldName, const char* newName) {
  // A longer name would not fit the buffer below, which has a length byte, 32 characters and a
  // spare zero.
  if (newName == nullptr || strlen(newName) > 32) return -1;
  std::unique_ptr<CDiskFile, KLObjectDeleter> file(ToolsFile(oldName, false));
  if (file == nullptr) return -1;
  unsigned char name[34] = {};
  // Rename takes a Pascal string, with the length in the first byte: "a.tlx" is stored as 5
  // followed by its five characters.
  name[0] = uint8_t(strlen(newName));
  memcpy(name + 1, newName, name[0]);
  return file->Rename(name).ok() ? 0 : -1;
}

int PortRemove(const char* name) {
  std::unique_ptr<CDiskFile, KLObjectDeleter> file(ToolsFile(name, false));
  return file != nullptr && file->DeleteFile().ok() ? 0 : -1;
}

// Filled by position, so the functions must stay in the order of the members of SSCE_FILE_PORT.
const SSCE_FILE_PORT kPort = {PortOpen,  PortClose, PortStamp, PortRead,  PortReadLine, PortWrite,
                              PortWriteLine, PortSeek, PortLock, PortUnlock, PortRename, PortRemove};

bool SameNameNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    // tolower is undefined for negative values, so the characters are made unsigned first.
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // Equal only when both names ended together: "user" does not match "user.qvt".
  return *a == *b;
}

// The engine works in code page 1252: a converted copy of a text in the client's.
std::string ToEngine(const uint8_t* text, int32_t length) {
  // A negative length gives an empty string.
  std::string copy(reinterpret_cast<const char*>(text), size_t(std::max(length, 0)));
  const uint16_t client = KLGetCodePage();
  if (client == kEngineCodePage || copy.empty()) return copy;
  // Leaves room for text that grows in conversion. KLConvertText counts in 16 bits, which is why
  // the room is limited to 0xFFFF.
  std::string out(copy.size() * 2 + 4, '\0');
  uint16_t room = uint16_t(std::min<size_t>(out.size(), 0xFFFF));
  (void)KLConvertText(copy.data(), uint16_t(copy.size()), client, out.data(), &room, kEngineCodePage, 5);
  // room went in as the space available and comes back as the length written, so this cuts off the
  // unused rest.
  out.resize(room);
  return out;
}

// The way back from ToEngine, used for replacements and suggestions that are shown or put into the
// text.
std::string FromEngine(const std::string& text) {
  const uint16_t client = KLGetCodePage();
  if (client == kEngineCodePage || text.empty()) return text;
  std::string out(text.size() * 2 + 4, '\0');
  uint16_t room = uint16_t(std::min<size_t>(out.size(), 0xFFFF));
  (void)KLConvertText(text.data(), uint16_t(text.size()), kEngineCodePage, out.data(), &room, client, 5);
  out.resize(room);
  return out;
}

void ShowMessage(int32_t code, const char* name) {
  // KLShowMessage gets the name as a Pascal string, cut at 255 bytes because its length has to fit
  // in one byte.
  unsigned char text[256] = {};
  const size_t n = name != nullptr ? std::min<size_t>(strlen(name), 255) : 0;
  text[0] = uint8_t(n);
  if (n > 0) memcpy(text + 1, name, n);
  (void)KLShowMessage(code, text);
}

}  // namespace

void SetSpellWindowMaker(SpellWindowMaker maker) { gMaker = maker; }

// OpenSession calls this before it opens the engine's session, so that lexicon files are already
// reached through the port.
void InstallSpellFilePort() {
  SSCE_SetFilePort(&kPort);
  SSCE_SetTracePort(TracePort);
}

CSpellChecker::CSpellChecker() {
  // -1 marks an unused slot, since 0 is a valid lexicon handle.
  std::fill(std::begin(lexicons_), std::end(lexicons_), int16_t(-1));
  std::fill(std::begin(scores_), std::end(scores_), int16_t(-1));
  ComputeEngineOptions();
}

CSpellChecker::~CSpellChecker() {
  // The window was made with a pointer to this checker, so it goes before the session is taken
  // down.
  window_.reset();
  if (session_ >= 0) {
    for (int16_t& lex : lexicons_) {
      // Lexicons belong to the session and are closed while it is still open.
      if (lex >= 0) (void)SSCE_CloseLex(session_, lex);
      lex = -1;
    }
    (void)SSCE_CloseSession(session_);
    session_ = -1;
  }
}

// Must run again whenever options_ changes, because CheckWord passes on engineOptions_ and not the
// options themselves.
void CSpellChecker::ComputeEngineOptions() {
  engineOptions_ = kFixedOptions;
  if (options_[kIgnoreNumbers] > 0) engineOptions_ |= 0x04;
  if (options_[kIgnoreUpper] != 0) engineOptions_ |= 0x08;
  if (options_[kSplitContracted] != 0) engineOptions_ |= 0x800;
  if (options_[kSplitCompound] != 0) engineOptions_ |= 0x1000;
}

// 0 without a session, 1 during a check, 2 when the check has ended but the session is kept for
// the next one.
int32_t CSpellChecker::GetState() const {
  if (session_ < 0) return 0;
  return finished_ ? 2 : 1;
}

void CSpellChecker::ReportEngineError(int32_t code, const char* name) {
  int32_t message = 0;
  switch (code) {
    case -24: case -4: message = kSpellMsgCannotOpen; break;
    case -23: case -22: case -18: case -9: case -6: message = kSpellMsgCorrupt; break;
    case -12: message = kSpellMsgMemory; break;
    case -5: message = kSpellMsgTooMany; break;
    // Other codes show nothing. OpenSession relies on this when it returns -1 after its own
    // message.
    default: return;
  }
  ShowMessage(message, name);
}

namespace {

// A word of a system list in the engine's code page 1252: UTF-8 letters of Latin-1 are
// taken, other characters make the word unusable (empty). A list in a single-byte code page
// is taken as it is.
std::string ListWordToEngine(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < line.size() && (uint8_t(line[i + 1]) & 0xC0) == 0x80) {
      // Joins the low bits of the two bytes: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      const uint32_t code = (uint32_t(c & 0x1F) << 6) | (uint8_t(line[i + 1]) & 0x3F);
      // From 0xA0 to 0xFF Unicode and code page 1252 agree. Below that they differ, and above it a
      // character does not fit in a byte.
      if (code < 0xA0 || code > 0xFF) return {};
      out.push_back(char(code));
      ++i;
    } else if (c >= 0xA0 && (c & 0xE0) != 0xC0 && (c & 0xF0) != 0xE0 && (c & 0xF8) != 0xF0) {
      out.push_back(char(c));
    } else {
      return {};
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SystemWordListPaths() {
  // A program without settings (no INI name) reads no system list.
  const char* ini = KLGetIniFileName();
  if (ini == nullptr || ini[0] == 0) return {};
  char value[1024] = {};
  (void)KLGetProfileString("ZUDarid", "WordList", kDefaultWordList, value, sizeof value);
  std::vector<std::string> paths;
  std::string all(value);
  size_t from = 0;
  while (from <= all.size()) {
    size_t end = all.find(';', from);
    if (end == std::string::npos) end = all.size();
    std::string path = all.substr(from, end - from);
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) path.erase(0, 1);
    if (!path.empty()) paths.push_back(path);
    // Steps past the semicolon. After the last path this is one beyond the size, which ends the
    // loop.
    from = end + 1;
  }
  return paths;
}

// Loads each readable list into an in-memory ignore lexicon of its own and returns how many were
// kept. The session must be open. A list that cannot be read is passed over, so a missing one does
// not stop the check.
int32_t CSpellChecker::OpenSystemWordLists() {
  int32_t opened = 0;
  for (const std::string& path : SystemWordListPaths()) {
    if (lexiconCount_ >= kMaxLexicons) break;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    const int16_t lex = SSCE_CreateLex(session_, nullptr, SSCE_IGNORE_LEX_TYPE, kLanguage);
    if (lex < 0) break;
    std::string line;
    int32_t words = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Comment lines and entries of more than one word are left out, as words are checked one at
      // a time.
      if (line.empty() || line[0] == '#' || line.find_first_of(" \t") != std::string::npos) continue;
      const std::string word = ListWordToEngine(line);
      if (word.empty() || word.size() > size_t(SSCE_MAX_WORD_LEN)) continue;
      if (SSCE_AddToLex(session_, lex, word.c_str(), nullptr) == 0) ++words;
    }
    // A list without a usable word is closed again so that it does not take up one of the limited
    // slots.
    if (words == 0) {
      (void)SSCE_CloseLex(session_, lex);
      continue;
    }
    KLConsolePrintf("Spelling: %d words from %s\n", int(words), path.c_str());
    lexicons_[lexiconCount_++] = lex;
    ++opened;
  }
  return opened;
}

// Opens the engine's session, fills the lexicon slots and opens the window. Returns the session,
// or a negative value with nothing left open.
int32_t CSpellChecker::OpenSession() {
  wordsChecked_ = unknownWords_ = 0;
  finished_ = false;
  textChanged_ = false;
  userLexicon_ = -1;
  lexiconCount_ = 0;
  std::fill(std::begin(lexicons_), std::end(lexicons_), int16_t(-1));
  InstallSpellFilePort();
  session_ = SSCE_OpenSession();
  // Returned without a message here; CheckNext reports this code.
  if (session_ < 0) return session_;
  // For failures once the session is open: shows the message, then closes what has been opened so
  // far. The -1 is not a code ReportEngineError knows, so CheckNext does not show a second
  // message.
  const auto fail = [&](int32_t code, const char* name) {
    ReportEngineError(code, name);
    CloseSession(0);
    return -1;
  };
  // Slot 0 has to be the list of automatic changes and slot 1 the list of words to ignore, because
  // DoCommand and EndCheckSession use them by index.
  int16_t lex = SSCE_CreateLex(session_, nullptr, SSCE_CHANGE_LEX_TYPE, kLanguage);
  if (lex < 0) return fail(lex, "");
  lexicons_[lexiconCount_++] = lex;
  lex = SSCE_CreateLex(session_, nullptr, SSCE_IGNORE_LEX_TYPE, kLanguage);
  if (lex < 0) return fail(lex, "");
  lexicons_[lexiconCount_++] = lex;
  lex = SSCE_OpenLex(session_, kUserLexicon, 0);
  // On first use the file does not exist, so an empty user lexicon is created under the same name.
  if (lex == SSCE_FILE_NOT_FOUND_ERR) lex = SSCE_CreateLex(session_, kUserLexicon, SSCE_IGNORE_LEX_TYPE, kLanguage);
  if (lex < 0) return fail(lex, kUserLexicon);
  // Holds the slot's index, not the engine's handle.
  userLexicon_ = lexiconCount_;
  lexicons_[lexiconCount_++] = lex;
  // The system's word lists first; the tools folder may then be missing or hold no list.
  const int32_t systemLists = OpenSystemWordLists();
  std::unique_ptr<CDiskFile, KLObjectDeleter> folder(KLNewDiskFile());
  if (folder == nullptr) return fail(SSCE_INSUFFICIENT_MEMORY_ERR, "");
  if (!folder->SetToAppFolder().ok()) {
    ShowMessage(kSpellMsgFileSystem, "");
    CloseSession(0);
    return -1;
  }
  std::vector<std::string> names;
  if (!folder->EnterSubfolder(kToolsFolder).ok()) {
    // A missing tools folder ends the session only if no system list was loaded; otherwise the
    // check runs on those lists.
    if (systemLists == 0) {
      ShowMessage(kSpellMsgNoTools, "");
      CloseSession(0);
      return -1;
    }
  } else {
    KLDirEntry entry{};
    if (folder->FindFirst(&entry, 0).ok()) {
      do {
        // Folders are passed over, and so is the user lexicon, which is already open.
        if ((entry.attributes & kKLAttrFolder) == 0 && !SameNameNoCase(entry.name, kUserLexicon))
          names.push_back(entry.name);
      } while (folder->FindNext(&entry).ok());
      (void)folder->FindClose();
    } else if (systemLists == 0) {
      ShowMessage(kSpellMsgNoLexicons, "");
      CloseSession(0);
      return -1;
    }
  }
  // Sorted so that the lexicons are opened in the same order whatever order the folder search
  // gives.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (lexiconCount_ >= kMaxLexicons) break;
    lex = SSCE_OpenLex(session_, name.c_str(), 0xFFFF);
    // Each file found is expected to be a lexicon, and one that the engine refuses ends the whole
    // session.
    if (lex < 0) return fail(lex, name.c_str());
    lexicons_[lexiconCount_++] = lex;
    if (lexiconCount_ == kMaxLexicons) {
      ShowMessage(kSpellMsgTooMany, "");
      break;
    }
  }
  if (OpenWindow() == 0) {
    CloseSession(0);
    return -1;
  }
  return session_;
}

// Uses the window already open or has one made, which window_ then owns. Returns 1, or 0 when no
// window could be made.
int32_t CSpellChecker::OpenWindow() {
  if (window_ == nullptr) {
    CSpellWindowLink* window = gMaker != nullptr ? gMaker(this) : nullptr;
    if (window == nullptr) {
      KLConsolePrintf("Missing Spell Check Form\n");
      return 0;
    }
    window_.reset(window);
  }
  window_->SetCurrentField(kSpellReplaceField, -1);
  ShowSpellingStatus(0);
  PutWindowOptions();
  return 1;
}

void CSpellChecker::DeleteWindow() { window_.reset(); }

void CSpellChecker::PutWindowOptions() {
  if (window_ == nullptr) return;
  // The field numbers and options here must be kept in step with the pairs in ReadWindowOptions.
  window_->SetFieldNumber(1012, options_[kIgnoreQuoted]);
  window_->SetFieldNumber(1013, options_[kSuggestions]);
  window_->SetFieldNumber(1026, options_[kIgnoreNumbers]);
  window_->SetFieldNumber(1027, options_[kIgnoreUpper]);
  window_->SetFieldNumber(1028, options_[kIgnoreURLs]);
  window_->SetFieldNumber(1018, options_[kSplitCompound]);
  window_->SetFieldNumber(1019, options_[kSplitContracted]);
}

void CSpellChecker::ReadWindowOptions() {
  if (window_ == nullptr) return;
  const std::pair<int32_t, int32_t> boxes[] = {{1012, kIgnoreQuoted},   {1013, kSuggestions},  {1026, kIgnoreNumbers},
                                               {1027, kIgnoreUpper},    {1028, kIgnoreURLs},   {1018, kSplitCompound},
                                               {1019, kSplitContracted}};
  bool changed = false, suggestions = false;
  for (const auto& [box, option] : boxes) {
    const int16_t value = int16_t(window_->GetFieldNumber(box));
    if (value == options_[option]) continue;
    options_[option] = value;
    changed = true;
    suggestions = suggestions || option == kSuggestions;
  }
  // Options are saved only after a real change.
  if (!changed) return;
  // Switching suggestions on or off takes effect at once for the word on show.
  if (suggestions) FillSuggestions();
  ComputeEngineOptions();
  SaveOptions();
}

// Returns 1 for a misspelled word and 0 otherwise. The word must already be in the engine's code
// page. An automatic change is made here, so the caller goes on without stopping.
int32_t CSpellChecker::CheckWord(const uint8_t* word, int32_t length) {
  char buffer[kMaxWord + 1] = {};
  // The buffer is zeroed and one byte longer than the cut, so the engine always gets a terminated
  // word.
  const int32_t n = std::min(length, kMaxWord);
  memcpy(buffer, word, size_t(std::max(n, 0)));
  replacement_[0] = 0;
  const int16_t result = SSCE_CheckWord(session_, engineOptions_, buffer, replacement_, kMaxWord);
  ++wordsChecked_;
  int32_t answer = 0;
  // The result is a set of flags when positive. An error is negative and counts as a word that
  // needs no answer.
  if (result > 0 && (result & SSCE_MISSPELLED) != 0) {
    current_ = SpellWord{current_.word, length, nullptr, 0};
    answer = 1;
  } else if (result > 0 && (result & SSCE_AUTO_CHANGE) != 0) {
    // The replacement goes into the client's text, so it is converted back from the engine's code
    // page first.
    const std::string replacement = FromEngine(replacement_);
    memcpy(replacement_, replacement.data(), std::min<size_t>(replacement.size(), kMaxWord));
    replacement_[std::min<size_t>(replacement.size(), kMaxWord)] = 0;
    current_ = SpellWord{current_.word, length, reinterpret_cast<const uint8_t*>(replacement_),
                         int32_t(strlen(replacement_))};
    ShowWord(&current_, 0);
    ReplaceWord(&current_);
  }
  ShowSpellingStatus(0);
  return answer;
}

// Starts a check, restarts a finished one or continues after a decision, and returns at the next
// unknown word. The window stays open meanwhile, and its next command leads back here through
// DoCommand.
void CSpellChecker::CheckNext() {
  if (session_ < 0) {
    const int32_t code = OpenSession();
    if (session_ < 0) {
      if (code < 0) ReportEngineError(code, "");
      return;
    }
    if (BeginCheckRange() == 0) return;
  } else if (finished_) {
    // The session and its lexicons are still open from the last check, so only the counters, the
    // window and the range are set up anew.
    wordsChecked_ = unknownWords_ = 0;
    finished_ = false;
    completed_ = false;
    if (OpenWindow() == 0 || BeginCheckRange() == 0) {
      (void)EndCheckSession();
      return;
    }
  }
  (void)KLSetCursor(4);
  for (;;) {
    const uint8_t* word = nullptr;
    int32_t length = 0;
    // The cancel key ends the check in the same way as running out of words.
    if (NextCheckWord(&word, &length) == 0 || KLCancelKeyDown()) break;
    length = std::min(length, kMaxWord);
    // The engine reads code page 1252: it gets a converted copy, never the text itself.
    const std::string copy = ToEngine(word, length);
    wordCopy_.assign(copy.begin(), copy.end());
    current_.word = word;
    // IsCheckable is asked only about words the engine rejects, and it sees the original word
    // rather than the converted copy.
    if (CheckWord(wordCopy_.data(), int32_t(wordCopy_.size())) == 1 && IsCheckable(word, length) != 0) {
      // CheckWord stored the length of the converted copy, so the word's own length in the text is
      // put back.
      current_ = SpellWord{word, length, nullptr, 0};
      ++unknownWords_;
      ShowUnknown();
      (void)KLSetCursor(137);
      return;
    }
  }
  (void)KLSetCursor(137);
  completed_ = true;
  CloseSpelling();
}

void CSpellChecker::ShowUnknown() {
  if (window_ == nullptr && OpenWindow() == 0) {
    CloseSession(0);
    return;
  }
  ShowWord(&current_, 1);
  FillSuggestions();
  const std::string word(reinterpret_cast<const char*>(current_.word), size_t(current_.length));
  window_->SetFieldText(kSpellUnknownField, word.c_str(), int32_t(word.size()));
  // Without a suggestion the word itself goes into the replacement field, ready to be corrected by
  // hand.
  if (suggestionCount_ == 0) window_->SetFieldText(kSpellReplaceField, word.c_str(), int32_t(word.size()));
  ShowSpellingStatus(0);
  PutWindowOptions();
  window_->BringForward();
  window_->SetCurrentField(kSpellReplaceField, -1);
}

void CSpellChecker::FillSuggestions() {
  // Cleared first, so that a return further down leaves no rows from the previous word.
  suggestionCount_ = 0;
  suggestions_[0] = 0;
  suggestionRows_.clear();
  // One-letter words get no suggestions.
  if (options_[kSuggestions] != 0 && current_.length > 1 && session_ >= 0) {
    const std::string word = ToEngine(current_.word, current_.length);
    if (SSCE_Suggest(session_, word.c_str(), -1, suggestions_, kSuggestionBytes, scores_, kMaxSuggestions) != 0) {
      return;
    }
    // The engine gives the words one after another, each ended by a zero, with an empty one last:
    // "cat", "car", "" makes two rows.
    for (const char* s = suggestions_; *s != 0 && suggestionRows_.size() < size_t(kMaxSuggestions);
         s += strlen(s) + 1) {
      suggestionRows_.push_back(FromEngine(s));
    }
  }
  if (window_ == nullptr) return;
  window_->SetSuggestions(suggestionRows_);
  suggestionCount_ = uint16_t(suggestionRows_.size());
  if (!suggestionRows_.empty() && !suggestionRows_.front().empty()) {
    // The first suggestion is offered as the replacement.
    window_->SetFieldText(kSpellReplaceField, suggestionRows_.front().c_str(), int32_t(suggestionRows_.front().size()));
  }
}

void CSpellChecker::TakeSuggestion() {
  if (window_ == nullptr) return;
  int32_t id = 0, sub = -1;
  window_->GetCurrentField(&id, &sub);
  // The selected text is used only when the current field is the suggestion list or the unknown
  // word.
  if (id != kSpellSuggestionList && id != kSpellUnknownField) return;
  char text[kMaxWord + 1] = {};
  const int32_t n = window_->GetSelectedText(id, text, sizeof text);
  if (n <= 0) return;
  memcpy(replacement_, text, size_t(std::min(n, kMaxWord)));
  replacement_[std::min(n, kMaxWord)] = 0;
  // Command 257 goes on to read the replacement from this field, so the choice has to be written
  // there.
  window_->SetFieldText(kSpellReplaceField, replacement_, int32_t(strlen(replacement_)));
}

// Ends a check but keeps the session and its lexicons open for the next one. A second call does
// nothing, as finished_ is then set.
int32_t CSpellChecker::EndCheckSession() {
  if (session_ < 0 || finished_) return 1;
  finished_ = true;
  DeleteWindow();
  // The change and ignore lists last for one check: both are emptied here, while the user lexicon
  // keeps its words.
  if (lexicons_[0] >= 0) (void)SSCE_ClearLex(session_, lexicons_[0]);
  if (lexicons_[1] >= 0) (void)SSCE_ClearLex(session_, lexicons_[1]);
  EndCheck(0);
  return 1;
}

// Closes lexicons and session. The window is removed only when final is 0, and EndCheck is called
// even if no session was open.
void CSpellChecker::CloseSession(int32_t final) {
  if (session_ >= 0) {
    if (final == 0) DeleteWindow();
    for (int16_t& lex : lexicons_) {
      if (lex >= 0) (void)SSCE_CloseLex(session_, lex);
      // Freed slots go back to -1, so the destructor or a second call closes nothing twice.
      lex = -1;
    }
    (void)SSCE_CloseSession(session_);
    session_ = -1;
    lexiconCount_ = 0;
    userLexicon_ = -1;
  }
  EndCheck(final);
}

void CSpellChecker::SpellingFinished() { CloseSession(1); }

void CSpellChecker::CloseSpelling() {
  (void)EndCheckSession();
  // Cleared last, so the flag still stands while EndCheck runs.
  textChanged_ = false;
}

// Returns 1 for a command handled here and 0 for others. Command 515 starts a check and so works
// without a window; the rest need one.
int32_t CSpellChecker::DoCommand(int32_t command) {
  if (command == 515) {
    CheckNext();
    return 1;
  }
  if (window_ == nullptr) return 0;
  // Copied before a command runs, so that 519 can still pair the old word with its replacement
  // after ReplaceWord.
  const std::string word = current_.word != nullptr ? ToEngine(current_.word, current_.length) : std::string();
  const auto replaceFromField = [&]() {
    char text[kMaxWord + 1] = {};
    const int32_t n = window_->GetFieldText(kSpellReplaceField, text, sizeof text);
    // A negative count becomes an empty replacement, and a long one is cut so that the closing
    // zero fits.
    memcpy(replacement_, text, size_t(std::clamp(n, 0, kMaxWord)));
    replacement_[std::clamp(n, 0, kMaxWord)] = 0;
    current_.replacement = reinterpret_cast<const uint8_t*>(replacement_);
    current_.replacementLength = int32_t(strlen(replacement_));
    ReplaceWord(&current_);
    textChanged_ = true;
  };
  switch (command) {
    case 516: CheckNext(); return 1;
    case 517:
      // Slot 1 makes the engine accept this word for the rest of the check.
      if (!word.empty()) (void)SSCE_AddToLex(session_, lexicons_[1], word.c_str(), nullptr);
      CheckNext();
      return 1;
    case 257:
      // Copies the chosen suggestion into the replacement field, and the next case then replaces
      // from that field.
      TakeSuggestion();
      [[fallthrough]];
    case 518:
      replaceFromField();
      CheckNext();
      return 1;
    case 519: {
      replaceFromField();
      const std::string replacement = ToEngine(reinterpret_cast<const uint8_t*>(replacement_), int32_t(strlen(replacement_)));
      // Stores the pair in slot 0, so later occurrences come back to CheckWord as automatic
      // changes. Both words are in the engine's code page.
      if (!word.empty()) (void)SSCE_AddToLex(session_, lexicons_[0], word.c_str(), replacement.c_str());
      CheckNext();
      return 1;
    }
    case 520:
      // The user lexicon is a file, unlike slots 0 and 1, which were created without a name.
      if (userLexicon_ >= 0 && !word.empty()) (void)SSCE_AddToLex(session_, lexicons_[userLexicon_], word.c_str(), nullptr);
      CheckNext();
      return 1;
    case 526:
      // Command 526 marks the check as completed before closing; command 4 closes it without doing
      // so.
      completed_ = true;
      CloseSpelling();
      return 1;
    case 528:
      ReadWindowOptions();
      if (window_ != nullptr) window_->SetCurrentField(kSpellReplaceField, -1);
      return 1;
    case 4:
      CloseSpelling();
      return 1;
    default: return 0;
  }
}
