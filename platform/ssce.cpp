// The spelling engine (platform/win32/ssce.h): lexicons are sets of words folded to lower
// case (code page 1252) with their written forms, change lists map words to replacements,
// and suggestions are the known words within two edits of the unknown one.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/ssce.h"

namespace {

// Keeps spelling sessions in memory, each with word lists and change lists, and tells whether a
// word is known, has a replacement, or which known words are near it. A session is opened first,
// and lexicons are created or read into it before words are checked. Lookups use a folded key, and
// case is settled afterwards against the written forms. Files are reached only through the port
// given to SSCE_SetFilePort; their first line tells the two kinds of lexicon apart. All state sits
// in one engine without a lock, so calls must not overlap.
constexpr char kHeaderWords[] = "#VLEX 1 W";
constexpr char kHeaderChanges[] = "#VLEX 1 C";
constexpr int kLineRoom = 512;
constexpr int16_t kMaxSessions = 64;

// In code page 1252 the small letters lie 0x20 above the capitals, and 0xD7 is the multiplication
// sign, not a letter. Four capitals lie outside those ranges: 0x8A becomes 0x9A, for example, and
// 0x9F becomes 0xFF.
unsigned char Fold(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 0x20);
  if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 0x10);
  if (c == 0x9F) return 0xFF;
  return c;
}

unsigned char Upper(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<unsigned char>(c - 0x20);
  if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 0x10);
  if (c == 0xFF) return 0x9F;
  return c;
}

// A byte is a letter when its two cases differ; the three named here are letters with a single
// form.
bool IsLetter(unsigned char c) { return Fold(c) != Upper(c) || c == 0xDF || c == 0xAA || c == 0xBA; }
bool IsApostrophe(unsigned char c) { return c == 39 || c == 146; }

std::string Folded(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return out;
}

// Other characters are passed over, but one letter is needed: "B-52" is in capitals, "52" is not.
bool AllCaps(const std::string& w) {
  bool letter = false;
  for (unsigned char c : w) {
    if (!IsLetter(c)) continue;
    letter = true;
    if (Upper(c) != c) return false;
  }
  return letter;
}

bool Capitalised(const std::string& w) {
  return !w.empty() && IsLetter(static_cast<unsigned char>(w[0])) &&
         Upper(static_cast<unsigned char>(w[0])) == static_cast<unsigned char>(w[0]);
}

// The written form the word had, applied to a replacement: all capitals, or a capital first.
std::string MatchCase(const std::string& like, const std::string& word) {
  std::string out(word);
  // A single capital counts as a capital first, not as a word in capitals: "A" turns "an" into
  // "An", while "TEH" turns "the" into "THE".
  if (AllCaps(like) && like.size() > 1) {
    for (char& c : out) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
  } else if (Capitalised(like) && !out.empty()) {
    out[0] = static_cast<char>(Upper(static_cast<unsigned char>(out[0])));
  }
  return out;
}

// `type` decides which map is used: `words` for SSCE_IGNORE_LEX_TYPE, `changes` for
// SSCE_CHANGE_LEX_TYPE. `order` holds the lines for the file, because the hash maps do not keep
// the order of adding.
struct Lexicon {
  int type = SSCE_IGNORE_LEX_TYPE;
  std::string file;        // empty for a temporary lexicon
  bool writable = false;   // words added are written to the file
  // Folded word -> the written forms (a lower-case entry also accepts a capital first, and
  // any entry its word in capitals).
  std::unordered_map<std::string, std::vector<std::string>> words;
  std::unordered_map<std::string, std::string> changes;  // folded word -> replacement
  std::vector<std::string> order;                        // entries in the order added
};

struct Session {
  std::map<int16_t, std::unique_ptr<Lexicon>> lexicons;
  int16_t next = 0;
};

struct Engine {
  std::map<int16_t, Session> sessions;
  int16_t next = 1;
  SSCE_FILE_PORT port{};
  bool havePort = false;
  SSCE_TRACE_PROC trace = nullptr;
  bool tracing = false;
};

Engine& E() {
  static Engine engine;
  return engine;
}

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  Engine& e = E();
  if (!e.tracing || e.trace == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line is passed as an argument, not as the format, so a percent sign in a file
  // name is printed as it is. Lines over 511 characters are cut.
  e.trace("%s", line);
}

Session* FindSession(int16_t id) {
  auto it = E().sessions.find(id);
  return it == E().sessions.end() ? nullptr : &it->second;
}

Lexicon* FindLexicon(Session* s, int16_t id) {
  if (s == nullptr) return nullptr;
  auto it = s->lexicons.find(id);
  return it == s->lexicons.end() ? nullptr : it->second.get();
}

void AddEntry(Lexicon* lex, const std::string& word, const std::string& replacement) {
  const std::string key = Folded(word);
  if (lex->type == SSCE_CHANGE_LEX_TYPE) {
    // The first replacement for a folded word stays. A later one is dropped and not put in
    // `order`, so map and file agree.
    if (lex->changes.emplace(key, replacement).second) lex->order.push_back(word + "\t" + replacement);
    return;
  }
  // "Polish" and "polish" share the key "polish" and are both kept; an exact repeat is ignored.
  std::vector<std::string>& forms = lex->words[key];
  if (std::find(forms.begin(), forms.end(), word) != forms.end()) return;
  forms.push_back(word);
  lex->order.push_back(word);
}

// A written form accepts the word when they are equal, when the word is in capitals, or
// when the form is all lower case and the word is the form with a capital first.
bool FormAccepts(const std::string& form, const std::string& word) {
  if (form == word) return true;
  if (AllCaps(word)) return true;  // the lookup matched the folded word
  // An entry with a capital in it accepts no other mix: "Paris" refuses "paris", while "dog"
  // accepts "Dog" but not "dOg".
  if (Folded(form) != form) return false;
  std::string first(form);
  if (!first.empty()) first[0] = static_cast<char>(Upper(static_cast<unsigned char>(first[0])));
  return first == word;
}

bool Known(const Session& s, const std::string& word) {
  const std::string key = Folded(word);
  for (const auto& [id, lex] : s.lexicons) {
    if (lex->type != SSCE_IGNORE_LEX_TYPE) continue;
    auto it = lex->words.find(key);
    if (it == lex->words.end()) continue;
    for (const std::string& form : it->second) {
      if (FormAccepts(form, word)) return true;
    }
  }
  return false;
}

int16_t WriteLexicon(const Lexicon& lex) {
  Engine& e = E();
  // Having no port or no file name counts as success: the lexicon just stays in memory.
  if (!e.havePort || lex.file.empty()) return 0;
  void* file = e.port.open(lex.file.c_str(), 4);
  if (file == nullptr) return SSCE_FILE_OPEN_ERR;
  // Every entry is written again, not just the new one. After a failed line nothing more is
  // written, but the file is still closed, and a failing close counts as a failed write.
  int failed = e.port.writeLine(file, lex.type == SSCE_CHANGE_LEX_TYPE ? kHeaderChanges : kHeaderWords) < 0;
  for (const std::string& entry : lex.order) {
    if (!failed && e.port.writeLine(file, entry.c_str()) < 0) failed = 1;
  }
  if (e.port.close(file) != 0) failed = 1;
  return failed ? SSCE_FILE_WRITE_ERR : 0;
}

int16_t ReadLexicon(const char* name, Lexicon* lex) {
  Engine& e = E();
  if (!e.havePort) return SSCE_FILE_OPEN_ERR;
  void* file = e.port.open(name, 3);
  if (file == nullptr) return SSCE_FILE_NOT_FOUND_ERR;
  char line[kLineRoom];
  int16_t result = 0;
  int n = e.port.readLine(file, line, sizeof line);
  if (n < 0) {
    result = SSCE_CORRUPT_LEX_ERR;
  } else {
    line[std::min(n, kLineRoom - 1)] = 0;
    if (strcmp(line, kHeaderWords) == 0) {
      lex->type = SSCE_IGNORE_LEX_TYPE;
    } else if (strcmp(line, kHeaderChanges) == 0) {
      lex->type = SSCE_CHANGE_LEX_TYPE;
    } else {
      result = SSCE_CORRUPT_LEX_ERR;
    }
  }
  while (result == 0 && (n = e.port.readLine(file, line, sizeof line)) >= 0) {
    line[std::min(n, kLineRoom - 1)] = 0;
    if (line[0] == 0 || line[0] == '#') continue;
    std::string word(line), replacement;
    if (lex->type == SSCE_CHANGE_LEX_TYPE) {
      // A change line is the word, a tab and the replacement, as AddEntry builds it; the first tab
      // splits it.
      const size_t tab = word.find('\t');
      if (tab == std::string::npos) {
        result = SSCE_LEX_FORMAT_ERR;
        break;
      }
      replacement = word.substr(tab + 1);
      word.resize(tab);
    }
    // A bad line ends the reading with an error, and SSCE_OpenLex then drops the lexicon, so no
    // half-read list is used.
    if (word.empty() || word.size() > SSCE_MAX_WORD_LEN || replacement.size() > SSCE_MAX_WORD_LEN) {
      result = SSCE_LEX_FORMAT_ERR;
      break;
    }
    AddEntry(lex, word, replacement);
  }
  (void)e.port.close(file);
  return result;
}

// Damerau distance of two folded words, stopping above `limit`.
int Distance(const std::string& a, const std::string& b, int limit) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  // One edit changes the length by at most one, so these words need no table.
  if (std::abs(n - m) > limit) return limit + 1;
  std::vector<std::vector<int>> d(size_t(n) + 1, std::vector<int>(size_t(m) + 1));
  for (int i = 0; i <= n; ++i) d[size_t(i)][0] = i;
  for (int j = 0; j <= m; ++j) d[0][size_t(j)] = j;
  for (int i = 1; i <= n; ++i) {
    int best = limit + 1;
    for (int j = 1; j <= m; ++j) {
      const int cost = a[size_t(i) - 1] == b[size_t(j) - 1] ? 0 : 1;
      int v = std::min({d[size_t(i) - 1][size_t(j)] + 1, d[size_t(i)][size_t(j) - 1] + 1,
                        d[size_t(i) - 1][size_t(j) - 1] + cost});
      // Two swapped neighbours cost one edit: for "teh" and "the", d[3][3] becomes d[1][1] + 1 = 1
      // instead of 2.
      if (i > 1 && j > 1 && a[size_t(i) - 1] == b[size_t(j) - 2] && a[size_t(i) - 2] == b[size_t(j) - 1]) {
        v = std::min(v, d[size_t(i) - 2][size_t(j) - 2] + 1);
      }
      d[size_t(i)][size_t(j)] = v;
      best = std::min(best, v);
    }
    // Later rows cannot fall below the smallest value of this one, so the result is sure to be
    // above the limit.
    if (best > limit) return limit + 1;
  }
  return d[size_t(n)][size_t(m)];
}

}  // namespace

void SSCE_SetFilePort(const SSCE_FILE_PORT* port) {
  Engine& e = E();
  // The struct is copied, so the caller need not keep it. Null takes the port away: opening a
  // lexicon then fails, and added words stay in memory.
  e.havePort = port != nullptr;
  if (port != nullptr) e.port = *port;
}

void SSCE_SetTracePort(SSCE_TRACE_PROC trace) { E().trace = trace; }
void SSCE_SetTrace(int on) { E().tracing = on != 0; }

int16_t SSCE_OpenSession() {
  Engine& e = E();
  if (int16_t(e.sessions.size()) >= kMaxSessions) return SSCE_TOO_MANY_SESSIONS_ERR;
  while (e.sessions.count(e.next) != 0 || e.next <= 0) e.next = int16_t(e.next <= 0 ? 1 : e.next + 1);
  const int16_t id = e.next++;
  e.sessions[id];
  Trace("SSCE_OpenSession: id=%hd", id);
  return id;
}

int16_t SSCE_CloseSession(int16_t session) {
  return E().sessions.erase(session) != 0 ? int16_t(0) : int16_t(SSCE_BAD_SESSION_ID_ERR);
}

int16_t SSCE_CreateLex(int16_t session, const char* fileName, int16_t type, int16_t /*language*/) {
  Session* s = FindSession(session);
  if (s == nullptr) return SSCE_BAD_SESSION_ID_ERR;
  if (type != SSCE_CHANGE_LEX_TYPE && type != SSCE_IGNORE_LEX_TYPE) return SSCE_BAD_ARGUMENT_ERR;
  if (s->lexicons.size() >= SSCE_MAX_LEXICONS) return SSCE_TOO_MANY_LEXICONS_ERR;
  auto lex = std::make_unique<Lexicon>();
  lex->type = type;
  // Nothing is read from a named file here, and it is first written at the next SSCE_AddToLex.
  if (fileName != nullptr && fileName[0] != 0) {
    lex->file = fileName;
    lex->writable = true;
  }
  const int16_t id = s->next++;
  s->lexicons[id] = std::move(lex);
  return id;
}

int16_t SSCE_OpenLex(int16_t session, const char* fileName, uint16_t mode) {
  Session* s = FindSession(session);
  if (s == nullptr) return SSCE_BAD_SESSION_ID_ERR;
  if (fileName == nullptr || fileName[0] == 0) return SSCE_BAD_ARGUMENT_ERR;
  if (s->lexicons.size() >= SSCE_MAX_LEXICONS) return SSCE_TOO_MANY_LEXICONS_ERR;
  auto lex = std::make_unique<Lexicon>();
  // Reading into a separate lexicon first means that a failing file leaves the session as it was
  // and uses up no id. The type comes from the file.
  const int16_t result = ReadLexicon(fileName, lex.get());
  if (result != 0) return result;
  lex->file = fileName;
  lex->writable = mode == 0;
  const int16_t id = s->next++;
  s->lexicons[id] = std::move(lex);
  Trace("SSCE_OpenLex: %s opened; id=%hd", fileName, id);
  return id;
}

int16_t SSCE_CloseLex(int16_t session, int16_t lexicon) {
  Session* s = FindSession(session);
  if (s == nullptr) return SSCE_BAD_SESSION_ID_ERR;
  return s->lexicons.erase(lexicon) != 0 ? int16_t(0) : int16_t(SSCE_UNKNOWN_LEX_ERR);
}

int16_t SSCE_ClearLex(int16_t session, int16_t lexicon) {
  Lexicon* lex = FindLexicon(FindSession(session), lexicon);
  if (lex == nullptr) return FindSession(session) == nullptr ? SSCE_BAD_SESSION_ID_ERR : SSCE_UNKNOWN_LEX_ERR;
  // Only memory is emptied; the file is not written here.
  lex->words.clear();
  lex->changes.clear();
  lex->order.clear();
  return 0;
}

int16_t SSCE_AddToLex(int16_t session, int16_t lexicon, const char* word, const char* replacement) {
  Lexicon* lex = FindLexicon(FindSession(session), lexicon);
  if (lex == nullptr) return FindSession(session) == nullptr ? SSCE_BAD_SESSION_ID_ERR : SSCE_UNKNOWN_LEX_ERR;
  if (word == nullptr || word[0] == 0 || strlen(word) > SSCE_MAX_WORD_LEN) return SSCE_BAD_ARGUMENT_ERR;
  if (lex->type == SSCE_CHANGE_LEX_TYPE && (replacement == nullptr || strlen(replacement) > SSCE_MAX_WORD_LEN)) {
    return SSCE_BAD_ARGUMENT_ERR;
  }
  if (!lex->file.empty() && !lex->writable) return SSCE_READ_ONLY_LEX_ERR;
  AddEntry(lex, word, replacement != nullptr ? replacement : "");
  // Each call writes the whole list. When that fails, the word stays in memory and the error is
  // returned.
  return lex->writable ? WriteLexicon(*lex) : int16_t(0);
}

int16_t SSCE_CheckWord(int16_t session, uint32_t options, const char* word, char* replacement,
                       int16_t replacementSize) {
  Session* s = FindSession(session);
  if (s == nullptr) return SSCE_BAD_SESSION_ID_ERR;
  if (word == nullptr) return SSCE_BAD_ARGUMENT_ERR;
  std::string w(word, strnlen(word, SSCE_MAX_WORD_LEN));
  if (w.empty()) return 0;
  // Under this option any character besides letters, apostrophes and hyphens lets the word pass,
  // not just digits: "mp3" passes, and so does "x.y".
  if (options & SSCE_IGNORE_MIXED_DIGITS_OPT) {
    for (unsigned char c : w) {
      if (!IsLetter(c) && !IsApostrophe(c) && c != '-') return 0;
    }
  }
  if ((options & SSCE_IGNORE_ALL_CAPS_OPT) && AllCaps(w)) return 0;
  // Change lists are asked before the known words, so an entry wins even over a word that is
  // known. With several lists, the lowest lexicon id wins.
  for (const auto& [id, lex] : s->lexicons) {
    if (lex->type != SSCE_CHANGE_LEX_TYPE) continue;
    auto it = lex->changes.find(Folded(w));
    if (it == lex->changes.end()) continue;
    if (replacement != nullptr && replacementSize > 0) {
      const std::string r = MatchCase(w, it->second);
      // Cut to leave room for the ending zero: a size of 4 takes three characters. The result is
      // SSCE_AUTO_CHANGE even without a buffer.
      const size_t n = std::min(r.size(), size_t(replacementSize) - 1);
      memcpy(replacement, r.data(), n);
      replacement[n] = 0;
    }
    return SSCE_AUTO_CHANGE;
  }
  if (Known(*s, w)) return 0;
  if (options & SSCE_SPLIT_HYPHENATED_OPT) {
    // Every part has to be known: "well-known" needs "well" and "known". Empty parts pass, so a
    // hyphen at the end is accepted; `from` then equals the length, where substr still gives an
    // empty string.
    bool all = w.find('-') != std::string::npos;
    size_t from = 0;
    while (all && from <= w.size()) {
      const size_t dash = w.find('-', from);
      const std::string part = w.substr(from, dash == std::string::npos ? std::string::npos : dash - from);
      if (!part.empty() && !Known(*s, part)) all = false;
      if (dash == std::string::npos) break;
      from = dash + 1;
    }
    if (all) return 0;
  }
  if (options & SSCE_SPLIT_CONTRACTED_OPT) {
    // The bounds keep at least one character on each side of the apostrophe. "Dog's" has the
    // ending "s" and passes when "Dog" is known.
    for (size_t i = 1; i + 1 < w.size(); ++i) {
      if (!IsApostrophe(static_cast<unsigned char>(w[i]))) continue;
      static const char* const kEndings[] = {"s", "t", "ll", "re", "ve", "d", "m"};
      const std::string ending = Folded(w.substr(i + 1));
      const bool known = std::any_of(std::begin(kEndings), std::end(kEndings), [&](const char* e) { return ending == e; });
      if (known && Known(*s, w.substr(0, i))) return 0;
    }
  }
  return SSCE_MISSPELLED;
}

int16_t SSCE_Suggest(int16_t session, const char* word, int16_t /*depth*/, char* buffer, int32_t size, int16_t* scores,
                     int16_t count) {
  Session* s = FindSession(session);
  if (s == nullptr) return SSCE_BAD_SESSION_ID_ERR;
  if (word == nullptr || buffer == nullptr || size < 1) return SSCE_BAD_ARGUMENT_ERR;
  const std::string w(word, strnlen(word, SSCE_MAX_WORD_LEN));
  const std::string folded = Folded(w);
  struct Candidate {
    int score;
    std::string text;
  };
  std::vector<Candidate> found;
  for (const auto& [id, lex] : s->lexicons) {
    if (lex->type != SSCE_IGNORE_LEX_TYPE) continue;
    for (const auto& [key, forms] : lex->words) {
      const int d = Distance(folded, key, 2);
      if (d > 2 || d == 0) continue;
      // Edits weigh most: length and first letter add at most 2 * 10 + 5 = 25, less than one edit.
      // "the" scores 100 for "teh" and 105 for "hte".
      const int score = d * 100 + std::abs(int(key.size()) - int(folded.size())) * 10 + (key[0] == folded[0] ? 0 : 5);
      found.push_back({score, MatchCase(w, forms.front())});
    }
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score < b.score : a.text < b.text;
  });
  // Equal texts lie side by side after the sort, since they share a folded key and so a score. One
  // remains when several lexicons hold the word.
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Candidate& a, const Candidate& b) { return a.text == b.text; }),
              found.end());
  int32_t at = 0;
  int16_t n = 0;
  for (const Candidate& c : found) {
    // Room is needed for the text, its zero and the zero that ends the list: "the" needs 5 bytes.
    // The first candidate that does not fit ends the list, even if a shorter one follows.
    if (n >= count || at + int32_t(c.text.size()) + 2 > size) break;
    memcpy(buffer + at, c.text.c_str(), c.text.size() + 1);
    at += int32_t(c.text.size()) + 1;
    if (scores != nullptr) scores[n] = int16_t(c.score);
    ++n;
  }
  // With no suggestions the buffer holds just this zero; the caller has to look at it, as the
  // result is 0 either way.
  buffer[at] = 0;
  return 0;
}

namespace vell::platform {
void ResetSpellEngineForTest() {
  Engine& e = E();
  e.sessions.clear();
  e.next = 1;
  // The copied port stays in place but is not called while this is false.
  e.havePort = false;
  e.trace = nullptr;
  e.tracing = false;
}
}  // namespace vell::platform
