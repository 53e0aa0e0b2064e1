// The connection script reader.
#include "protocol/qvp_script.h"

#include <cstring>

namespace {

// Splits a CR-terminated script into command words and arguments, working on the caller's text
// through one cursor, position_. Prepare comes first, since it empties the command table that
// AddCommand fills. Then ReadCommand opens each line, NextArgument or Arguments takes what follows
// the word, and EndLine moves on to the next line.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

void CScriptReader::Prepare(const char* text, int32_t unknownCode) {
  text_ = text;
  position_ = 0;
  arguments_ = 0;
  count_ = 0;
  unknownCode_ = unknownCode;
}

bool CScriptReader::AddCommand(const char* word, int32_t code) {
  if (count_ >= kScriptMaxCommands || !word) return false;
  Command& c = commands_[count_++];
  size_t n = 0;
  for (; word[n] && n < kScriptWordMax; ++n) c.word[n] = Upper(word[n]);
  c.word[n] = 0;
  c.code = code;
  return true;
}

void CScriptReader::SkipSpace() {
  if (!text_) return;
  for (;;) {
    char c = text_[position_];
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n') {
      ++position_;
    } else {
      return;
    }
  }
}

size_t CScriptReader::LineEnd(size_t from) const {
  while (text_[from] && text_[from] != '\r') ++from;
  return from;
}

bool CScriptReader::ReadToken(char* out, size_t maximum) {
  size_t n = 0;
  char c = text_[position_];
  if (c == '/') {
    position_ = LineEnd(position_);
    out[0] = 0;
    return false;
  }
  if (c == '"' || c == '\'') {
    char quote = c;
    ++position_;
    while (text_[position_] && text_[position_] != quote) {
      // Characters beyond the maximum are dropped but still passed over, so the tail of a long
      // token is not read as the next one.
      if (n < maximum) out[n++] = text_[position_];
      ++position_;
    }
    if (text_[position_] == quote) ++position_;
  } else {
    while (text_[position_] && text_[position_] != ' ' && text_[position_] != '\t' && text_[position_] != '\r' &&
           text_[position_] != '\n' && text_[position_] != '\v' && text_[position_] != '\f') {
      if (n < maximum) out[n++] = text_[position_];
      ++position_;
    }
  }
  out[n] = 0;
  return true;
}

CScriptReader::LineKind CScriptReader::ReadCommand(int32_t* code, char word[kScriptWordMax + 1]) {
  word[0] = 0;
  if (!text_) return LineKind::kEnd;
  SkipSpace();
  size_t lineStart = position_;
  char c = text_[position_];
  if (c == 0) return LineKind::kEnd;
  if (c == '\r') {
    EndLine();
    return LineKind::kEmpty;
  }
  char token[kScriptTokenMax + 1];
  if (!ReadToken(token, kScriptTokenMax)) {
    EndLine();
    return LineKind::kEmpty;
  }
  std::strncpy(word, token, kScriptWordMax);
  // strncpy writes no terminator when the token has 15 or more characters.
  word[kScriptWordMax] = 0;
  // The whole token is looked up, not the cut word, so a 20-letter word cannot match a command
  // equal to its first 15 letters.
  char upper[kScriptTokenMax + 1];
  size_t n = 0;
  for (; token[n]; ++n) upper[n] = Upper(token[n]);
  upper[n] = 0;
  for (int i = 0; i < count_; ++i) {
    if (std::strcmp(commands_[i].word, upper) == 0) {
      *code = commands_[i].code;
      arguments_ = position_;
      return LineKind::kCommand;
    }
  }
  *code = unknownCode_;
  arguments_ = lineStart;
  // Going back makes the unknown word itself the first argument: "foo bar" yields foo, then bar.
  position_ = lineStart;
  return LineKind::kCommand;
}

std::string_view CScriptReader::Arguments() const {
  if (!text_) return {};
  // A quoted argument may contain a CR, so the search starts from the cursor once that is further
  // on. Call this before EndLine, or the view runs into the following line.
  size_t end = LineEnd(arguments_ > position_ ? arguments_ : position_);
  size_t from = arguments_;
  if (text_[end] == '\r') {
    ++end;
    if (text_[end] == '\n') ++end;
  }
  return std::string_view(text_ + from, end - from);
}

bool CScriptReader::NextArgument(char out[kScriptTokenMax + 1]) {
  out[0] = 0;
  if (!text_) return false;
  SkipSpace();
  char c = text_[position_];
  // The CR stays unread, so further calls keep returning false until EndLine.
  if (c == 0 || c == '\r') return false;
  return ReadToken(out, kScriptTokenMax);
}

void CScriptReader::EndLine() {
  if (!text_) return;
  position_ = LineEnd(position_);
  if (text_[position_] == '\r') {
    ++position_;
    if (text_[position_] == '\n') ++position_;
  }
}
