// The INI engine: a scanner over the text and in-place edits of it.
#include "runtime/klini.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/klfile/klfile.h"

namespace {

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

int HexValue(uint8_t c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint8_t LowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Names compare as the scanner reads them: an asked name is cut at the same limit.
bool SameName(const std::string& a, const char* b) {
  const size_t n = std::min<size_t>(std::strlen(b), CIniFile::kNameMax);
  // Lengths are compared first, so a name never matches by prefix; after that ASCII case is
  // ignored, and "Path" finds "PATH".
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(static_cast<uint8_t>(a[i])) != LowerAscii(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

// The leading decimal integer of a number token ("1.5" is 1, "007" is 7, "-" is 0),
// held to the 32-bit range.
int32_t LeadingInteger(const std::string& s) {
  size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  if (negative) ++i;
  int64_t value = 0;
  for (; i < s.size() && IsDigit(static_cast<uint8_t>(s[i])); ++i) {
    value = value * 10 + (s[i] - '0');
    // Holding the value at 0x80000000 after each digit keeps the next multiplication far from
    // 64-bit overflow and still lets "-2147483648" through; "2147483648" comes out as 2147483647.
    if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// Reads the tokens of an INI text. Positions are byte offsets into the text.
class IniScanner {
 public:
  // kOther is a single byte that starts none of the other tokens, such as ';' or ','. Value skips
  // it, and the loops over Next ignore it.
  enum Kind { kEnd, kSection, kKeyword, kNumber, kString, kOther };
  // start and end bound the raw bytes, quotes and escapes included, while text is decoded and may
  // be cut. An edit must be measured by the offsets, not by the size of text.
  struct Token {
    Kind kind = kEnd;
    uint32_t start = 0;
    uint32_t end = 0;
    bool line_start = false;  // first token of its line
    bool closed = false;      // a section or string that found its closing character
    std::string text;
  };

  // line_start says whether the first token read may count as the first of its line; it is false
  // when the position lies behind a header or keyword.
  IniScanner(const uint8_t* text, uint32_t length, uint32_t position, bool line_start)
      : p_(text), n_(length), pos_(position), line_start_(line_start) {}

  uint32_t lines() const { return lines_; }

  // The line-start mark is handed to one token and then dropped, and SkipBetweenTokens sets it
  // again when it crosses a line end. In "a = b" only a carries it.
  Token Next() {
    SkipBetweenTokens();
    Token t;
    t.start = pos_;
    t.line_start = line_start_;
    line_start_ = false;
    if (pos_ >= n_) {
      t.kind = kEnd;
    } else {
      ReadToken(&t);
    }
    t.end = pos_;
    return t;
  }

  // The value token after a keyword that ends at `position`, or a token of kind kEnd
  // when its line ends or reaches a comment first.
  Token Value(uint32_t position) {
    pos_ = position;
    for (;;) {
      // '=' is just another separator, so "key 5" and "key = 5" give the same value. A backslash
      // before a line end carries the search on to the next line.
      while (pos_ < n_ && (IsSeparator(p_[pos_]) || JoinsLine())) {
        if (JoinsLine()) {
          ++pos_;
          SkipLineEnd();
        } else {
          ++pos_;
        }
      }
      Token t;
      t.start = pos_;
      if (pos_ >= n_ || IsLineEnd(p_[pos_]) || p_[pos_] == '#' || OpensBlockComment()) {
        t.kind = kEnd;
        t.end = pos_;
        return t;
      }
      ReadToken(&t);
      t.end = pos_;
      // Bytes that form no token are passed over: in "key = +5" the '+' is dropped and the value
      // is 5.
      if (t.kind != kOther) return t;
    }
  }

 private:
  // A zero byte separates like a blank, so zeros inside the text do not end the scan.
  static bool IsSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '=' || c == 0; }
  // This test and the next read the byte at pos_ unchecked, so the caller must have made sure that
  // pos_ < n_. A backslash as the last byte of the text joins nothing.
  bool JoinsLine() const { return p_[pos_] == '\\' && pos_ + 1 < n_ && IsLineEnd(p_[pos_ + 1]); }
  bool OpensBlockComment() const { return p_[pos_] == '/' && pos_ + 1 < n_ && p_[pos_ + 1] == '*'; }

  // Consumes one line end (LF, CR, CR LF or LF CR) at the position.
  void SkipLineEnd() {
    // Needs a line end at pos_. A second, different line-end byte belongs to the same end, so CR
    // LF counts as one line and LF LF as two.
    const uint8_t first = p_[pos_++];
    if (pos_ < n_ && IsLineEnd(p_[pos_]) && p_[pos_] != first) ++pos_;
    ++lines_;
  }

  // Leaves pos_ at the first byte of a token or at n_. A joined line leaves line_start_ as it was,
  // so a word after the join does not count as the first of its line when something came before
  // it.
  void SkipBetweenTokens() {
    while (pos_ < n_) {
      const uint8_t c = p_[pos_];
      if (IsSeparator(c)) {
        ++pos_;
      } else if (IsLineEnd(c)) {
        SkipLineEnd();
        line_start_ = true;
      } else if (JoinsLine()) {
        ++pos_;
        SkipLineEnd();
      } else if (c == '#') {
        while (pos_ < n_ && !IsLineEnd(p_[pos_])) ++pos_;
      } else if (OpensBlockComment()) {
        // An unterminated comment runs to the end of the text.
        pos_ += 2;
        while (pos_ < n_ && !(p_[pos_] == '*' && pos_ + 1 < n_ && p_[pos_ + 1] == '/')) {
          if (IsLineEnd(p_[pos_])) {
            SkipLineEnd();
            line_start_ = true;
          } else {
            ++pos_;
          }
        }
        pos_ = pos_ < n_ ? pos_ + 2 : n_;
      } else {
        return;
      }
    }
  }

  // Needs pos_ < n_ and consumes at least one byte in each branch, which is what lets the loops
  // over Next end. Characters beyond a length limit are consumed but not kept, so the rest of a
  // long name is not read as another token.
  void ReadToken(Token* t) {
    const uint8_t c = p_[pos_];
    if (c == '[') {
      t->kind = kSection;
      ++pos_;
      t->closed = ReadEscaped(']', CIniFile::kNameMax, &t->text);
    } else if (c == '"') {
      t->kind = kString;
      ++pos_;
      t->closed = ReadEscaped('"', CIniFile::kStringMax, &t->text);
    } else if (IsLetter(c) || c == '_') {
      t->kind = kKeyword;
      // A keyword ends at the first byte that is not a letter, digit or underscore, so an unquoted
      // value C:\temp reads as just C.
      for (; pos_ < n_ && (IsLetter(p_[pos_]) || IsDigit(p_[pos_]) || p_[pos_] == '_'); ++pos_) {
        if (t->text.size() < CIniFile::kNameMax) t->text.push_back(static_cast<char>(p_[pos_]));
      }
    } else if (IsDigit(c) || c == '-' || c == '.') {
      t->kind = kNumber;
      for (; pos_ < n_ && (IsDigit(p_[pos_]) || p_[pos_] == '-' || p_[pos_] == '.'); ++pos_) {
        if (t->text.size() < CIniFile::kNumberMax) t->text.push_back(static_cast<char>(p_[pos_]));
      }
    } else {
      t->kind = kOther;
      ++pos_;
    }
  }

  // Reads up to `closer` or the end of the line, resolving escapes and keeping at most
  // `limit` characters; consumes the closer. Returns whether the closer was found.
  bool ReadEscaped(uint8_t closer, uint32_t limit, std::string* out) {
    while (pos_ < n_) {
      uint8_t c = p_[pos_];
      if (c == closer) {
        ++pos_;
        return true;
      }
      // The line end is left unread so that SkipBetweenTokens still sees it and marks the next
      // token as the first of its line.
      if (IsLineEnd(c)) return false;
      ++pos_;
      if (c == '\\') {
        if (pos_ >= n_) return false;
        c = p_[pos_];
        if (IsLineEnd(c)) {
          // An escaped line end adds nothing to the text; reading goes on at the start of the next
          // line.
          SkipLineEnd();
          continue;
        }
        ++pos_;
        switch (c) {
          case 'b': c = 8; break;
          case 'f': c = 12; break;
          case 'n': c = 10; break;
          case 'r': c = 13; break;
          case 't': c = 9; break;
          case 'x': {
            const int high = pos_ < n_ ? HexValue(p_[pos_]) : -1;
            // One or two hex digits are taken: "\x41" gives 'A', "\x4G" gives byte 4 followed by
            // G, and "\xG" gives a plain x, because c still holds the 'x' here.
            if (high < 0) break;
            ++pos_;
            int value = high;
            const int low = pos_ < n_ ? HexValue(p_[pos_]) : -1;
            if (low >= 0) {
              ++pos_;
              value = high * 16 + low;
            }
            c = static_cast<uint8_t>(value);
            break;
          }
          // Any other escaped byte stands for itself, which is how a quote, a ']' or a backslash
          // gets into the text.
          default:
            break;
        }
      }
      if (out->size() < limit) out->push_back(static_cast<char>(c));
    }
    return false;
  }

  const uint8_t* p_;
  uint32_t n_;
  uint32_t pos_;
  bool line_start_;
  uint32_t lines_ = 0;
};

// Locks a handle for reading and leaves a caller's lock in place afterwards.
class TextLock {
 public:
  // KLHLock reports the handle's earlier state in saved, and bit 0x02 is read as a lock already
  // held. bytes() can be null, so callers test it before use.
  explicit TextLock(KLHandle h) : h_(h) {
    uint8_t saved = 0;
    p_ = static_cast<uint8_t*>(KLHLock(h, &saved));
    was_locked_ = (saved & 0x02) != 0;
  }
  ~TextLock() {
    if (p_ && !was_locked_) KLHUnlock(h_);
  }
  // A copy would unlock the handle while the other object may still be using the bytes.
  TextLock(const TextLock&) = delete;
  TextLock& operator=(const TextLock&) = delete;
  uint8_t* bytes() const { return p_; }

 private:
  KLHandle h_;
  uint8_t* p_ = nullptr;
  bool was_locked_ = false;
};

// Bytes that join into one keyword or number token.
bool IsWordByte(uint8_t c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.'; }

bool EndsWithLineEnd(const uint8_t* p, uint32_t n) { return n > 0 && IsLineEnd(p[n - 1]); }

}  // namespace

// The result of a search. The offsets cover the value as it stands in the text, quotes and escapes
// included, while value is the decoded form: for "a\tb" in quotes the length is 6 and value has 3
// characters.
struct CIniFile::Found {
  uint32_t keyword_start = 0;
  uint32_t value_start = 0;
  uint32_t value_length = 0;
  std::string value;
};

CIniFile::CIniFile() = default;

CIniFile::~CIniFile() {
  // For a text read from a file, edits not yet written by Close with write_back set are lost here.
  if (text_ != 0) (void)Close(0);
}

// Only forgets: nothing is closed or disposed of, so Close must release the file and its text
// before calling this.
void CIniFile::Clear() {
  text_ = 0;
  length_ = 0;
  position_ = 0;
  file_ = nullptr;
  section_name_.clear();
  section_position_ = 0;
  keyword_start_ = 0;
  value_start_ = 0;
  value_length_ = 0;
  line_count_ = 0;
  walk_position_ = 0;
}

// Attaches a caller's handle. file_ stays null, which is what makes Close leave the handle to its
// owner; edits go straight into that handle.
KLErr CIniFile::SetText(KLHandle text) {
  if (text == 0) return 4105;
  if (text_ != 0) return 4115;
  Clear();
  text_ = text;
  length_ = KLGetHandleSize(text);
  return kNoErr;
}

// A passed file is used as it is and the name is ignored; otherwise the name is looked up in the
// application folder. Once file->Open has been called the object belongs to this class: a failure
// closes and deletes it, and success keeps it until Close.
KLErr CIniFile::Open(const char* name, CKLFile* file) {
  if (text_ != 0) return 4115;
  if (file == nullptr && (name == nullptr || name[0] == 0)) return 4105;
  if (file == nullptr) {
    file = KLNewDiskFile();
    if (file == nullptr) return 4108;
    KLErr err = file->SetToAppFolder();
    if (err.ok()) err = file->SetName(name, 0);
    if (!err.ok()) {
      file->Delete();
      return err;
    }
  }

  KLHandle text = 0;
  KLErr err = file->Open(3, 2);
  uint32_t length = 0;
  if (err.ok()) {
    // The position of the end is the size. The second seek has to bring the file back to 0, or the
    // read would start at the end.
    const int32_t end = file->Seek(0, 2);
    if (end < 0 || file->Seek(0, 0) != 0) err = 4128;
    else length = static_cast<uint32_t>(end);
  }
  if (err.ok()) {
    text = KLNewHandle(length);
    if (text == 0) err = 4108;
  }
  if (err.ok() && length > 0) {
    // The lock ends with this block, before a failure disposes of the handle below.
    TextLock lock(text);
    int32_t count = static_cast<int32_t>(length);
    err = lock.bytes() ? file->Read(lock.bytes(), &count) : KLErr(4108);
    // A short read is an error, so a partly loaded text cannot later be written back over the
    // file.
    if (err.ok() && count != static_cast<int32_t>(length)) err = 4107;
  }
  if (!err.ok()) {
    KLDispose(&text);
    (void)file->Close(0);
    file->Delete();
    return err;
  }
  Clear();
  text_ = text;
  length_ = length;
  file_ = file;
  return kNoErr;
}

// Returns 4104 when no text is open. A failed write does not stop the release of the file and
// text, so the object is empty afterwards either way, and the first error is the one returned.
KLErr CIniFile::Close(int write_back) {
  if (text_ == 0) return 4104;
  KLErr result = kNoErr;
  if (file_ != nullptr) {
    if (write_back) {
      if (file_->Seek(0, 0) != 0) {
        result = 4128;
      } else {
        TextLock lock(text_);
        if (lock.bytes() == nullptr) result = 4801;
        else if (length_ > 0) result = file_->Write(lock.bytes(), static_cast<int32_t>(length_));
      }
      // Cuts off the rest of a longer old text: when 100 bytes have shrunk to 80, the write covers
      // 80 and the end of the file moves there.
      if (result.ok()) result = file_->SetEOF(length_);
    }
    const KLErr closed = file_->Close(0);
    if (result.ok()) result = closed;
    file_->Delete();
    KLDispose(&text_);
  }
  Clear();
  return result;
}

// Finds the section, then the keyword in it, then the value behind the keyword, and notes the
// offsets that the editing methods pass to Replace. A null or empty section means the lines before
// the first header. Returns 4801 without a text, and separate codes for a missing section and a
// missing keyword.
KLErr CIniFile::Find(const char* section, const char* keyword, Found* found) {
  if (text_ == 0) return 4801;
  // The handle is the measure of the text: an attached handle may have been resized by
  // its owner since the last call.
  length_ = KLGetHandleSize(text_);
  // A remembered position beyond the end belongs to text that is gone, so the section must be
  // searched for again.
  if (section_position_ > length_) section_name_.clear();
  uint32_t start = 0;
  uint32_t keyword_end = 0;
  bool have_keyword = false;
  {
    // The lock covers the scan alone and is released before Replace below resizes the handle.
    TextLock lock(text_);
    if (lock.bytes() == nullptr) return 4801;
    const uint8_t* p = lock.bytes();
    position_ = 0;

    if (section != nullptr && section[0] != 0) {
      if (!section_name_.empty() && SameName(section_name_, section)) {
        start = section_position_;
      } else {
        IniScanner scan(p, length_, 0, true);
        bool found_section = false;
        for (IniScanner::Token t = scan.Next(); t.kind != IniScanner::kEnd; t = scan.Next()) {
          if (t.kind == IniScanner::kSection && t.line_start && SameName(t.text, section)) {
            section_name_ = t.text;
            // The position just behind the header is remembered, so later calls for the same
            // section skip this scan. Replace moves it along with edits made before it. Among
            // headers of the same name the first wins.
            section_position_ = t.end;
            start = t.end;
            found_section = true;
            break;
          }
        }
        line_count_ = scan.lines();
        if (!found_section) return kKLIniNoSection;
      }
    }

    // Tested after the section, so a call without a keyword tells whether the section exists: this
    // code if it does, kKLIniNoSection if not.
    if (keyword == nullptr || keyword[0] == 0) return kKLIniNoKeyword;
    // Behind a header the scan starts in the middle of a line, so a word on the header's own line
    // is not taken as a keyword.
    IniScanner scan(p, length_, start, start == 0);
    for (IniScanner::Token t = scan.Next(); t.kind != IniScanner::kEnd; t = scan.Next()) {
      if (t.kind == IniScanner::kSection && t.line_start) break;
      if (t.kind == IniScanner::kKeyword && t.line_start && SameName(t.text, keyword)) {
        // The loop goes on after a match, so the last of several equal keywords in the section
        // wins.
        found->keyword_start = t.start;
        keyword_end = t.end;
        have_keyword = true;
      }
    }
    line_count_ = scan.lines();
    if (!have_keyword) return kKLIniNoKeyword;

    const IniScanner::Token v = IniScanner(p, length_, keyword_end, false).Value(keyword_end);
    if (v.kind != IniScanner::kEnd) {
      found->value_start = v.start;
      found->value_length = v.end - v.start;
      switch (v.kind) {
        case IniScanner::kNumber:
          // The number is handed out in plain form: "007" becomes "7", while the offsets still
          // cover all three bytes.
          found->value = std::to_string(LeadingInteger(v.text));
          break;
        case IniScanner::kSection:
          found->value = "[" + v.text + (v.closed ? "]" : "");
          break;
        default:
          found->value = v.text;
          break;
      }
      position_ = v.end;
    }
    keyword_start_ = found->keyword_start;
    if (v.kind != IniScanner::kEnd) {
      value_start_ = found->value_start;
      value_length_ = found->value_length;
      return kNoErr;
    }
  }

  // A keyword without a value gets an empty one written after it.
  KL_TRY(Replace(keyword_end, 0, " = \"\""));
  // The inserted text is five bytes with its quotes at offset 3: a keyword ending at 10 gets its
  // value at 13 and position_ becomes 15. So even a read can lengthen the text, and it fails when
  // the handle cannot grow.
  found->value_start = keyword_end + 3;
  found->value_length = 2;
  found->value.clear();
  value_start_ = found->value_start;
  value_length_ = found->value_length;
  position_ = found->value_start + found->value_length;
  return kNoErr;
}

// All edits of the text end up here. length_ must be current, which Find sees to. With a length of
// 20, at 5, remove 3 and one byte inserted, the tail is 12 bytes and the new length 18.
KLErr CIniFile::Replace(uint32_t at, uint32_t remove, const std::string& insert) {
  // Testing at first keeps length_ - at from wrapping below zero in the second test.
  if (at > length_ || remove > length_ - at) return 4801;
  const uint32_t tail = length_ - at - remove;
  const auto added = static_cast<uint32_t>(insert.size());
  const uint32_t new_length = length_ - remove + added;
  if (new_length > length_) {
    // Grow first: a failed resize leaves the text as it was.
    KL_TRY(KLSetHandleSize(text_, new_length));
    {
      TextLock lock(text_);
      if (lock.bytes() == nullptr) return 4801;
      uint8_t* p = lock.bytes();
      // The tail has to move before the new bytes are copied, or they would overwrite its start;
      // the two ranges can overlap, hence memmove.
      std::memmove(p + at + added, p + at + remove, tail);
      std::memcpy(p + at, insert.data(), added);
    }
  } else if (new_length < length_ || remove > 0) {
    std::string removed;
    {
      TextLock lock(text_);
      if (lock.bytes() == nullptr) return 4801;
      uint8_t* p = lock.bytes();
      // Kept in case the shrink fails, since the moves below overwrite these bytes.
      removed.assign(reinterpret_cast<const char*>(p + at), remove);
      std::memmove(p + at + added, p + at + remove, tail);
      std::memcpy(p + at, insert.data(), added);
    }
    if (new_length < length_) {
      const KLErr err = KLSetHandleSize(text_, new_length);
      if (!err.ok()) {
        // Put the removed bytes back so that the text stays as it was.
        TextLock lock(text_);
        if (lock.bytes() != nullptr) {
          uint8_t* p = lock.bytes();
          std::memmove(p + at + remove, p + at + added, tail);
          std::memcpy(p + at, removed.data(), remove);
        }
        return err;
      }
    }
  }
  length_ = new_length;
  // The difference may wrap, and the unsigned sum still comes out right: with 1 byte added and 3
  // removed, a position of 40 becomes 38. An insertion exactly at the position, a new first
  // keyword, leaves it just behind the header.
  if (at < section_position_) section_position_ += added - remove;
  return kNoErr;
}

KLErr CIniFile::GetIniKWValue(const char* section, const char* keyword, char* buffer, uint32_t size) {
  // Emptied first, so the buffer is a valid string on errors too. size counts the terminating
  // zero: with size 4, "hello" is cut to "hel". A null buffer just asks whether the keyword
  // exists.
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  Found found;
  const KLErr err = Find(section, keyword, &found);
  if (err.ok() && buffer != nullptr && size > 0) {
    const size_t n = std::min<size_t>(found.value.size(), size - 1);
    std::memcpy(buffer, found.value.data(), n);
    buffer[n] = 0;
  }
  return err;
}

// The default is returned only when Find fails. A keyword whose value is empty or not a number
// gives 0, and digits in quotes are read like bare ones.
int32_t CIniFile::GetIniKWLong(const char* section, const char* keyword, int32_t default_value) {
  Found found;
  if (!Find(section, keyword, &found).ok()) return default_value;
  const char* s = found.value.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  int64_t value = 0;
  for (; IsDigit(static_cast<uint8_t>(*s)); ++s) {
    value = value * 10 + (*s - '0');
    if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

int32_t CIniFile::GetIniKWInt(const char* section, const char* keyword, int32_t default_value) {
  return GetIniKWLong(section, keyword, default_value);
}

// Returns the number of characters copied, without the terminating zero. An existing but empty
// value gives an empty string, not the default.
uint32_t CIniFile::GetIniKWStr(const char* section, const char* keyword, const char* default_value, char* buffer,
                               uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  Found found;
  const std::string value = Find(section, keyword, &found).ok() ? found.value : (default_value ? default_value : "");
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}

KLErr CIniFile::SetIniKWValue(const char* section, const char* keyword, const char* value) {
  if (value == nullptr) value = "";
  Found found;
  const KLErr err = Find(section, keyword, &found);
  // A missing section or keyword is no failure here; the code decides below where the new line
  // goes.
  if (err.code() != 0 && err.code() != kKLIniNoSection && err.code() != kKLIniNoKeyword) return err;
  if (keyword == nullptr || keyword[0] == 0) return kKLIniNoKeyword;

  // A value is one line: it ends at a line end, which would otherwise start new
  // keywords or sections. A new line ("keyword = value" and its line end) fits in
  // kLineMax bytes.
  const size_t keyword_length = std::strlen(keyword);
  const size_t room = keyword_length + 5 < kLineMax ? kLineMax - keyword_length - 5 : 0;
  const size_t value_length = std::strcspn(value, "\r\n");
  const std::string text(value, std::min(value_length, room));
  std::string line = keyword;
  line += " = ";
  line += text;

  if (err.ok()) {
    // A value that already reads the same is left as it stands, so setting abc over a quoted "abc"
    // changes nothing. The size test still lets a value that was cut above be written.
    if (text == found.value && text.size() == value_length) return kNoErr;
    return ReplaceApart(found.value_start, found.value_length, text);
  }
  // Find returns this code only for a non-empty section name, so section is not null in the loop
  // below.
  if (err.code() == kKLIniNoSection) {
    std::string header;
    {
      TextLock lock(text_);
      if (lock.bytes() == nullptr) return 4801;
      // Separates the new section by a blank line: one line end is enough when the text already
      // ends with one, otherwise the open line must be ended first. An empty text needs neither.
      if (length_ > 0) header = EndsWithLineEnd(lock.bytes(), length_) ? "\r\n" : "\r\n\r\n";
    }
    header += '[';
    // Written so that it reads back as the same name: a ']', a backslash or a line end
    // inside it is escaped.
    for (const char* c = section; *c != 0 && header.size() < kLineMax - 4; ++c) {
      // The loop stops at kLineMax - 4 because a last escaped character takes two bytes and the
      // closing "]" with its line end three more.
      if (*c == ']' || *c == '\\') header += '\\';
      if (*c == '\r') header += "\\r";
      else if (*c == '\n') header += "\\n";
      else header += *c;
    }
    header += "]\r\n";
    return Replace(length_, 0, header + line + "\r\n");
  }
  // A keyword outside any section goes to the very top, since at the end it would fall into the
  // last section.
  if (section == nullptr || section[0] == 0) return Replace(0, 0, line + "\r\n");
  // The new line goes directly under the header, ahead of the section's other keywords; the line
  // end already behind the header then ends it.
  return ReplaceApart(section_position_, 0, "\r\n" + line);
}

KLErr CIniFile::ReplaceApart(uint32_t at, uint32_t remove, const std::string& insert) {
  // A quoted or bracketed value may touch the keyword or the next token, and a header
  // may have text after it on its line; the new text gets a blank where it would
  // otherwise run into them.
  std::string text = insert;
  if (!insert.empty()) {
    TextLock lock(text_);
    if (lock.bytes() == nullptr) return 4801;
    const uint8_t* p = lock.bytes();
    const uint32_t end = at + remove;
    // Replacing the quoted value in key"old" by 5 gives "key 5"; without the blank it would become
    // the keyword key5.
    if (at > 0 && at <= length_ && IsWordByte(p[at - 1]) && IsWordByte(insert.front())) text.insert(0, 1, ' ');
    if (end < length_ && IsWordByte(p[end]) && IsWordByte(insert.back())) text += ' ';
  }
  return Replace(at, remove, text);
}

KLErr CIniFile::SetIniKWInt(const char* section, const char* keyword, int32_t value) {
  char text[16];
  // The longest result, "-2147483648", takes 12 bytes with its zero and fits.
  std::snprintf(text, sizeof text, "%d", value);
  return SetIniKWValue(section, keyword, text);
}

KLErr CIniFile::SetIniKWLong(const char* section, const char* keyword, int32_t value) {
  return SetIniKWInt(section, keyword, value);
}

// Quotes keep a text with blanks or punctuation together as one token. Line ends become \r and \n
// escapes, so SetIniKWValue, which cuts at a real line end, passes the text on whole.
KLErr CIniFile::SetIniKWStr(const char* section, const char* keyword, const char* text) {
  std::string quoted = "\"";
  for (const char* s = text ? text : ""; *s != 0; ++s) {
    const bool escaped = *s == '\\' || *s == '"' || *s == '\r' || *s == '\n';
    // An escape is never split: the text is cut before it instead.
    if (quoted.size() + (escaped ? 2 : 1) + 1 > kQuotedMax) break;
    if (escaped) quoted += '\\';
    quoted += *s == '\r' ? 'r' : *s == '\n' ? 'n' : *s;
  }
  quoted += '"';
  return SetIniKWValue(section, keyword, quoted.c_str());
}

KLErr CIniFile::SetIniKWPStr(const char* section, const char* keyword, const unsigned char* text) {
  char c_text[256] = {};
  if (text != nullptr) {
    // The length byte is at most 255, so text and terminating zero fit in the 256 bytes.
    std::memcpy(c_text, text + 1, text[0]);
    c_text[text[0]] = 0;
  }
  return SetIniKWStr(section, keyword, c_text);
}

KLErr CIniFile::DeleteIniKW(const char* section, const char* keyword) {
  Found found;
  // Deleting what is not there counts as success; other errors of Find are answered the same way.
  if (!Find(section, keyword, &found).ok()) return kNoErr;
  uint32_t end = found.value_start + found.value_length;
  {
    TextLock lock(text_);
    if (lock.bytes() == nullptr) return 4801;
    const uint8_t* p = lock.bytes();
    while (end < length_ && (p[end] == ' ' || p[end] == '\t' || IsLineEnd(p[end]))) ++end;
  }
  return Replace(found.keyword_start, end - found.keyword_start, "");
}

// Steps through the text from walk_position_, which section and key walks share: after
// NextSectionName, calls of NextKeyName list that section's keywords and return 0 at the next
// header. destination needs maximum + 1 bytes.
int CIniFile::NextName(bool section, char* destination, uint32_t maximum) {
  if (destination != nullptr) destination[0] = 0;
  if (text_ == 0) return 0;
  length_ = KLGetHandleSize(text_);
  // The owner of an attached handle may have shortened the text since the last step.
  if (walk_position_ > length_) walk_position_ = length_;
  TextLock lock(text_);
  if (lock.bytes() == nullptr) return 0;
  const uint8_t* p = lock.bytes();
  // A header or keyword counts only as the first token of its line.
  const bool line_start = walk_position_ == 0 || IsLineEnd(p[walk_position_ - 1]);
  IniScanner scan(p, length_, walk_position_, line_start);
  for (IniScanner::Token t = scan.Next(); t.kind != IniScanner::kEnd; t = scan.Next()) {
    if (!t.line_start) continue;
    if (t.kind == IniScanner::kSection) {
      if (!section) {
        walk_position_ = t.start;  // left for NextSectionName
        return 0;
      }
    } else if (t.kind != IniScanner::kKeyword || section) {
      continue;
    }
    walk_position_ = t.end;
    if (destination != nullptr) {
      const size_t n = std::min<size_t>(t.text.size(), maximum);
      std::memcpy(destination, t.text.data(), n);
      destination[n] = 0;
    }
    return 1;
  }
  // With nothing left the walk rests at the end; Clear sets it back to the start.
  walk_position_ = length_;
  return 0;
}

int CIniFile::NextSectionName(char* destination, uint32_t maximum) { return NextName(true, destination, maximum); }

int CIniFile::NextKeyName(char* destination, uint32_t maximum) { return NextName(false, destination, maximum); }
