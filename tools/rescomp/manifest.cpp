/*
 * Reads resource manifests into a Manifest: string-table entries, resources with their bytes, and
 * the list of files read. The Lexer cuts a file into tokens and turns quoted UTF-8 text into code
 * page 1252. The Parser takes one statement after another, calls itself for an include, and hands
 * window-system statements as plain tokens to BuildUiResource. Everything is added to the same
 * Manifest, so duplicates are found across files too. Parsing stops at the first error, which
 * names the file and line, and leaves in the Manifest what was read before it.
 */
#include "tools/rescomp/manifest.h"

#include "tools/rescomp/ui_resources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace vell::rescomp {
namespace {

// Characters 0x80-0x9F of code page 1252 (0 where the code page has none).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// ASCII and 0xA0-0xFF have the same value in both sets; the rest is searched in the table, where
// the index gives the byte. U+2122 stands at index 25 and becomes 0x80 + 25 = 0x99. The code
// points U+0080 to U+009F themselves are refused.
bool CodePointToCp1252(uint32_t cp, char* out) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    *out = static_cast<char>(cp);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) {
      *out = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

enum class Tok { kEnd, kWord, kNumber, kText, kFourCC };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // word; text bytes (code page 1252); four characters
  // Wide enough for the lexer's whole range, from -0xFFFFFFFF to 0xFFFFFFFF.
  int64_t number = 0;
  int line = 0;
};

class Lexer {
 public:
  // Only a reference to the source is kept, so the text must outlive the lexer.
  Lexer(const std::string& src, const std::string& path) : s_(src), path_(path) {}

  // Next token, or false with *error set.
  bool Next(Token* t, std::string* error) {
    SkipSpace();
    t->line = line_;
    t->text.clear();
    if (p_ >= s_.size()) {
      t->kind = Tok::kEnd;
      return true;
    }
    char c = s_[p_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = p_;
      while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
      t->kind = Tok::kWord;
      t->text = s_.substr(b, p_ - b);
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') return Number(t, error);
    if (c == '"' || c == '\'') {
      ++p_;
      t->kind = c == '"' ? Tok::kText : Tok::kFourCC;
      if (!Quoted(c, &t->text, error)) return false;
      // Counted after conversion, so an accented letter is one character here although it takes
      // two bytes in the manifest.
      if (t->kind == Tok::kFourCC && t->text.size() != 4)
        return Fail(error, "a four-character code needs exactly four characters");
      return true;
    }
    return Fail(error, std::string("unexpected character '") + c + "'");
  }

  bool Fail(std::string* error, const std::string& message) const {
    *error = path_ + ":" + std::to_string(line_) + ": " + message;
    return false;
  }

 private:
  // The only place that counts lines, which is enough because no token may span a line end. A
  // comment is skipped up to its newline, which the next round then counts.
  void SkipSpace() {
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '\n') {
        ++line_;
        ++p_;
      } else if (c == '#') {
        while (p_ < s_.size() && s_[p_] != '\n') ++p_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++p_;
      } else {
        break;
      }
    }
  }

  bool Number(Token* t, std::string* error) {
    bool negative = false;
    if (s_[p_] == '-') {
      negative = true;
      ++p_;
    }
    int base = 10;
    if (p_ + 1 < s_.size() && s_[p_] == '0' && (s_[p_ + 1] == 'x' || s_[p_ + 1] == 'X')) {
      base = 16;
      p_ += 2;
    }
    int64_t v = 0;
    size_t digits = 0;
    while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) {
      char d = s_[p_];
      int dv = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10);
      // A hexadecimal digit in a decimal number ends the loop here, and the check after the loop
      // refuses it: "12a" stops at 'a' and fails instead of becoming 12 and a word.
      if (dv >= base) break;
      v = v * base + dv;
      // Checked at every digit, so v never grows far enough to overflow, however long the number
      // is.
      if (v > 0xFFFFFFFFLL) return Fail(error, "number too large");
      ++p_;
      ++digits;
    }
    if (digits == 0) return Fail(error, "a number was expected");
    if (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_'))
      return Fail(error, "a number was expected");
    t->kind = Tok::kNumber;
    t->number = negative ? -v : v;
    return true;
  }

  // Reads up to the closing quote; UTF-8 runs become code page 1252, escapes raw bytes.
  bool Quoted(char quote, std::string* out, std::string* error) {
    std::string run;  // UTF-8 not yet converted
    // Converts the text gathered so far and appends it to the result. It fails when that text is
    // not valid UTF-8 or has no place in the code page.
    auto flush = [&]() {
      std::string conv;
      if (!Utf8ToCp1252(run, &conv)) return false;
      *out += conv;
      run.clear();
      return true;
    };
    while (true) {
      if (p_ >= s_.size() || s_[p_] == '\n') return Fail(error, "text not closed");
      char c = s_[p_++];
      if (c == quote) break;
      if (c != '\\') {
        run += c;
        continue;
      }
      if (p_ >= s_.size()) return Fail(error, "text not closed");
      char e = s_[p_++];
      switch (e) {
        case 'n': run += '\n'; break;
        case 'r': run += '\r'; break;
        case 't': run += '\t'; break;
        case '\\': case '"': case '\'': run += e; break;
        case 'x': {
          if (p_ + 2 > s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[p_])) ||
              !std::isxdigit(static_cast<unsigned char>(s_[p_ + 1])))
            return Fail(error, "\\x needs two hexadecimal digits");
          // The text before a \x escape has to be converted first, as the escaped byte goes to the
          // result as it is and would be invalid in UTF-8. "é\x80" gives E9 from the flushed text
          // and then 80.
          if (!flush()) return Fail(error, "text is not UTF-8 or has a character code page 1252 lacks");
          *out += static_cast<char>(std::stoi(s_.substr(p_, 2), nullptr, 16));
          p_ += 2;
          break;
        }
        default: return Fail(error, std::string("unknown escape \\") + e);
      }
    }
    if (!flush()) return Fail(error, "text is not UTF-8 or has a character code page 1252 lacks");
    return true;
  }

  const std::string& s_;
  std::string path_;
  size_t p_ = 0;
  int line_ = 1;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Names are relative to the folder of the manifest that mentions them, not to the working
// directory. "c.bin" in "res/a.txt" is "res/c.bin", and in "a.txt" it is "./c.bin". A name that
// starts with a slash is kept.
std::string Resolve(const std::string& base_file, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return FolderOf(base_file) + "/" + name;
}

// Reads the bytes unchanged. An empty file succeeds with an empty result; false means that the
// file could not be opened.
bool ReadFileBytes(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

class Parser {
 public:
  Parser(Manifest* out, std::set<std::string>* active) : out_(out), active_(active) {}

  bool Parse(const std::string& text, const std::string& path, std::string* error) {
    Lexer lex(text, path);
    Token t;
    bool have_token = false;  // a resource statement reads one token past its end
    while (true) {
      if (!have_token && !lex.Next(&t, error)) return false;
      have_token = false;
      if (t.kind == Tok::kEnd) return true;
      if (t.kind != Tok::kWord) return lex.Fail(error, "a statement was expected");
      // Taken now, because the lexer moves on while the statement is read; later duplicate errors
      // quote this place.
      std::string where = path + ":" + std::to_string(t.line);
      if (t.text == "include") {
        Token name;
        if (!Expect(lex, Tok::kText, &name, "a file name in double quotes", error)) return false;
        if (!Include(Resolve(path, name.text), where, error)) return false;
      } else if (t.text == "string" || t.text == "list" || t.text == "error") {
        if (!StringStatement(lex, t.text, where, error)) return false;
      } else if (t.text == "resource") {
        if (!ResourceStatement(lex, path, where, &t, error)) return false;
        // The statement has already read the token that follows it into t, so the next round must
        // use that one; fetching another would lose a statement keyword.
        have_token = true;
      } else if (IsUiStatement(t.text)) {
        if (!UiStatement(lex, path, &t, error)) return false;
        have_token = true;
      } else {
        return lex.Fail(error, "unknown statement '" + t.text + "'");
      }
    }
  }

 private:
  static bool Expect(Lexer& lex, Tok kind, Token* t, const char* what, std::string* error) {
    if (!lex.Next(t, error)) return false;
    if (t->kind != kind) return lex.Fail(error, std::string(what) + " was expected");
    return true;
  }

  bool Include(const std::string& file, const std::string& where, std::string* error) {
    // Holds the files being parsed at this moment, compared by their path as spelled. A file
    // leaves the set when it is done, so only an include that leads back into an open file is
    // refused.
    if (active_->count(file)) {
      *error = where + ": " + file + " includes itself";
      return false;
    }
    std::string text;
    if (!ReadFileBytes(file, &text)) {
      *error = where + ": cannot read " + file;
      return false;
    }
    out_->inputs.push_back(file);
    active_->insert(file);
    // The nested call has its own lexer and token, so the outer file goes on right after its
    // include. text stays alive here for that lexer.
    bool ok = Parse(text, file, error);
    active_->erase(file);
    return ok;
  }

  // All three kinds end up as a 16-bit id in one string table, so a list item or an error can
  // collide with a plain string, and the second definition is refused.
  bool StringStatement(Lexer& lex, const std::string& kind, const std::string& where, std::string* error) {
    Token a, b, text;
    if (!Expect(lex, Tok::kNumber, &a, "a number", error)) return false;
    int64_t id = a.number;
    if (kind == "list") {
      if (!Expect(lex, Tok::kNumber, &b, "an item number", error)) return false;
      if (a.number < 0 || b.number < 1 || b.number > 16) return lex.Fail(error, "list items are numbered 1 to 16");
      // Each list owns 16 consecutive ids: list 128 has items 1 to 16 at 2048 to 2063.
      id = a.number * 16 + b.number - 1;
    } else if (kind == "error") {
      if (a.number <= 0) return lex.Fail(error, "error codes are positive");
      // Each hundred of error codes gets a block of 160 ids. Error 1 is id 0, and error 205 is 2 *
      // 160 + 5 - 1 = 324.
      id = (a.number / 100) * 160 + a.number % 100 - 1;
    }
    if (id < 0 || id > 0xFFFF) return lex.Fail(error, "string id " + std::to_string(id) + " out of range");
    if (!Expect(lex, Tok::kText, &text, "a text in double quotes", error)) return false;
    if (text.text.find('\0') != std::string::npos) return lex.Fail(error, "string-table texts cannot hold \\x00");
    auto [it, added] = out_->strings.emplace(static_cast<uint16_t>(id), StringResource{text.text, where});
    if (!added) return lex.Fail(error, "string id " + std::to_string(id) + " already defined at " + it->second.where);
    return true;
  }

  // Reads a window-system statement (ui_resources.h): a block statement up to its matching
  // "end", the others up to the next statement word. Leaves the token after it in *t.
  bool UiStatement(Lexer& lex, const std::string& path, Token* t, std::string* error) {
    // Copied because t is overwritten by the tokens read below.
    std::string keyword = t->text;
    bool block = IsUiBlockStatement(keyword);
    int depth = 1;
    std::vector<UiToken> tokens;
    while (true) {
      if (!lex.Next(t, error)) return false;
      if (t->kind == Tok::kEnd) {
        if (block) return lex.Fail(error, "'end' of the " + keyword + " statement is missing");
        break;
      }
      if (t->kind == Tok::kFourCC) return lex.Fail(error, "a four-character code has no place here");
      if (t->kind == Tok::kWord) {
        // A nested popup has its own "end", so the depth tells which one closes the statement.
        // Inner popup and end words stay among the tokens; the outermost "end" does not.
        if (block && t->text == "popup") ++depth;
        if (block && t->text == "end" && --depth == 0) {
          if (!lex.Next(t, error)) return false;
          break;
        }
        // Without an "end", the statement runs until a word that starts another one, so its
        // arguments cannot include such a word unless it is quoted.
        if (!block && IsStatementWord(t->text)) break;
      }
      UiToken u;
      // End of input and four-character codes were dealt with above, so only these three kinds are
      // left.
      u.kind = t->kind == Tok::kWord ? UiToken::Kind::kWord
                                     : t->kind == Tok::kNumber ? UiToken::Kind::kNumber : UiToken::Kind::kText;
      u.text = t->text;
      u.number = t->number;
      u.line = t->line;
      tokens.push_back(std::move(u));
    }
    return BuildUiResource(keyword, tokens, path, out_, error);
  }

  static bool IsStatementWord(const std::string& w) {
    return w == "include" || w == "string" || w == "list" || w == "error" || w == "resource" || IsUiStatement(w);
  }

  // Reads "resource <type> <id> <data>"; leaves the token after the data in *t.
  bool ResourceStatement(Lexer& lex, const std::string& path, const std::string& where, Token* t,
                         std::string* error) {
    Resource r;
    r.where = where;
    Token type, id;
    if (!lex.Next(&type, error) || !lex.Next(&id, error)) return false;
    bool fourcc = type.kind == Tok::kFourCC;
    if (fourcc) {
      // Type and resource names are kept in upper case, so spellings that differ only in case
      // count as the same key in the duplicate check.
      r.type_name = Upper(type.text);
    } else if (type.kind == Tok::kNumber) {
      if (type.number < 1 || type.number > 0xFFFF) return lex.Fail(error, "type numbers run from 1 to 65535");
      r.type_id = static_cast<uint16_t>(type.number);
    } else if (type.kind == Tok::kText && !type.text.empty()) {
      r.type_name = Upper(type.text);
    } else {
      return lex.Fail(error, "a resource type ('ABCD', a number or a name) was expected");
    }
    if (id.kind == Tok::kText && !id.text.empty()) {
      r.name = Upper(id.text);
    } else if (id.kind == Tok::kNumber) {
      // Ids of four-character types are signed 16-bit numbers, those of other types unsigned.
      int64_t lo = fourcc ? -32768 : 0, hi = fourcc ? 32767 : 0xFFFF;
      if (id.number < lo || id.number > hi)
        return lex.Fail(error, "resource id " + std::to_string(id.number) + " out of range");
      // The stored id is unsigned, so the sign moves into the type name: 'abcd' with -5 becomes
      // type "NEGABCD", id 5. Even -32768 fits, as 32768.
      if (id.number < 0) {
        r.type_name = "NEG" + Upper(type.text);
        r.id = static_cast<uint16_t>(-id.number);
      } else {
        r.id = static_cast<uint16_t>(id.number);
      }
    } else {
      return lex.Fail(error, "a resource id (a number or a name) was expected");
    }
    // The blank fourth character is dropped from the type name (not after "NEG").
    if (fourcc && r.type_name.size() == 4 && r.type_name[3] == ' ') r.type_name.pop_back();

    Token kind;
    if (!Expect(lex, Tok::kWord, &kind, "a data form (file, text, hex, strs, pstr)", error)) return false;
    if (!lex.Next(t, error)) return false;
    if (t->kind != Tok::kText) return lex.Fail(error, "a text in double quotes was expected");
    std::vector<std::string> texts;
    // "hex" and "strs" take as many texts as follow, which is why one token beyond the data has to
    // be read. The other forms stop after one text. At least one text is always collected, so Data
    // may use texts[0].
    while (t->kind == Tok::kText) {
      texts.push_back(t->text);
      if (!lex.Next(t, error)) return false;
      if (kind.text == "file" || kind.text == "text" || kind.text == "pstr") break;
    }
    if (!Data(kind.text, texts, path, &r.data, lex, error)) return false;

    // Compares type and id with every resource gathered so far, including those from other files
    // read into the same Manifest.
    for (const Resource& o : out_->resources) {
      if (o.type_name == r.type_name && o.type_id == r.type_id && o.name == r.name && o.id == r.id)
        return lex.Fail(error, "resource already defined at " + o.where);
    }
    out_->resources.push_back(std::move(r));
    return true;
  }

  bool Data(const std::string& kind, const std::vector<std::string>& texts, const std::string& path,
            std::vector<uint8_t>* data, Lexer& lex, std::string* error) {
    auto append = [&](const std::string& s) { data->insert(data->end(), s.begin(), s.end()); };
    if (kind == "file") {
      std::string file = Resolve(path, texts[0]), bytes;
      if (!ReadFileBytes(file, &bytes)) return lex.Fail(error, "cannot read " + file);
      // Recorded so that data files are listed as inputs beside the manifests.
      out_->inputs.push_back(file);
      append(bytes);
    } else if (kind == "text") {
      append(texts[0]);
    } else if (kind == "pstr" || kind == "strs") {
      if (kind == "strs") {
        if (texts.size() > 0xFFFF) return lex.Fail(error, "too many strings");
        // The count comes first, high byte first, then each text after its length byte. The strs
        // texts "ab" and "c" give 00 02 02 61 62 01 63, while pstr "ab" gives just 02 61 62.
        data->push_back(static_cast<uint8_t>(texts.size() >> 8));
        data->push_back(static_cast<uint8_t>(texts.size()));
      }
      for (const std::string& s : texts) {
        if (s.size() > 255) return lex.Fail(error, "a length-prefixed text holds at most 255 bytes");
        data->push_back(static_cast<uint8_t>(s.size()));
        append(s);
      }
    } else if (kind == "hex") {
      std::string digits;
      // Digits are joined over all texts before they are paired, so spaces are free and a pair may
      // be split: "4" and "8 65" give the bytes 48 65.
      for (const std::string& s : texts) {
        for (char c : s) {
          if (std::isspace(static_cast<unsigned char>(c))) continue;
          if (!std::isxdigit(static_cast<unsigned char>(c))) return lex.Fail(error, "hex data holds a non-digit");
          digits += c;
        }
      }
      if (digits.size() % 2) return lex.Fail(error, "hex data has an odd number of digits");
      for (size_t i = 0; i < digits.size(); i += 2)
        data->push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    } else {
      return lex.Fail(error, "unknown data form '" + kind + "'");
    }
    return true;
  }

  Manifest* out_;
  std::set<std::string>* active_;
};

// Names before numbers; names by byte order, numbers ascending.
bool KeyLess(const std::string& an, uint16_t ai, const std::string& bn, uint16_t bi) {
  if (an.empty() != bn.empty()) return !an.empty();
  if (!an.empty()) return an < bn;
  return ai < bi;
}

}  // namespace

std::string ResolveRelative(const std::string& base_file, const std::string& name) { return Resolve(base_file, name); }

char16_t Cp1252ToUtf16(unsigned char c) {
  if (c < 0x80 || c >= 0xA0) return c;
  // Bytes without a character in the code page pass through with their own value, 0x81 as U+0081.
  // Utf8ToCp1252 does not accept that code point back.
  return kCp1252High[c - 0x80] ? static_cast<char16_t>(kCp1252High[c - 0x80]) : c;
}

// Decodes one character at a time: the lead byte gives the length n and the top bits, and each
// further byte adds six bits. C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9. On failure
// *out holds the characters converted before the bad one.
bool Utf8ToCp1252(const std::string& utf8, std::string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<uint8_t>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      n = 4;
    } else {
      return false;
    }
    if (i + n > utf8.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<uint8_t>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs n bytes. C0 80 would decode to 0 in two bytes and is refused,
    // since 0 is below 0x80.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n]) return false;  // overlong form
    char c;
    if (!CodePointToCp1252(cp, &c)) return false;
    *out += c;
    i += n;
  }
  return true;
}

bool ParseManifestText(const std::string& text, const std::string& path, Manifest* out, std::string* error) {
  // The starting file counts as open from the beginning, so an include that leads back to it is
  // caught.
  std::set<std::string> active{path};
  Parser parser(out, &active);
  return parser.Parse(text, path, error);
}

// Adds to *out without clearing it, so several calls with one Manifest build a single table. The
// path is recorded here because ParseManifestText lists only the files it opens for its
// statements.
bool ReadManifest(const std::string& path, Manifest* out, std::string* error) {
  std::string text;
  if (!ReadFileBytes(path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  out->inputs.push_back(path);
  return ParseManifestText(text, path, out, error);
}

void SortResources(Manifest* manifest) {
  // The type decides first, and the resource's own name or number only within one type. Types
  // "ICON", 2 and 10 come in that order, since numbers are compared by value and not as text.
  std::stable_sort(manifest->resources.begin(), manifest->resources.end(), [](const Resource& a, const Resource& b) {
    if (a.type_name != b.type_name || a.type_id != b.type_id) return KeyLess(a.type_name, a.type_id, b.type_name, b.type_id);
    return KeyLess(a.name, a.id, b.name, b.id);
  });
}

}  // namespace vell::rescomp
