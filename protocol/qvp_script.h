// The reader of connection scripts (".QVL" files): a small command language that sends
// text and waits for replies after the line is up, typically a login to a terminal server.
//
// Lines end with CR; an LF right after it is skipped and an LF elsewhere is white space.
// A line holds a command word and its arguments separated by white space. A token that
// begins with a single or double quotation mark runs to the next mark of the same kind
// (marks not included, no escapes) or to the end of the text; a token that begins with "/"
// is a comment to the end of the line. Command words are compared in upper case. The
// reader works on a zero-terminated copy of the text and never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int kScriptMaxCommands = 20;
inline constexpr size_t kScriptWordMax = 15;
inline constexpr size_t kScriptTokenMax = 255;
inline constexpr int32_t kScriptUnknownCommand = 5;
inline constexpr int kScriptPatterns = 5;
inline constexpr size_t kScriptPatternMax = 20;
inline constexpr uint32_t kScriptWaitTicks = 120;

// Commands the script connector registers.
inline constexpr int32_t kScriptSend = 1;
inline constexpr int32_t kScriptWaitFor = 2;
inline constexpr int32_t kScriptDelay = 3;
inline constexpr int32_t kScriptDisplay = 4;

class CScriptReader {
 public:
  enum class LineKind { kEnd, kEmpty, kCommand };

  // Starts at the beginning of `text` (zero-terminated; kept, not copied) with no
  // commands and `unknownCode` for words that are not commands.
  void Prepare(const char* text, int32_t unknownCode);
  // Registers a command word (at most 15 characters, stored in upper case); false when 20
  // are registered already.
  bool AddCommand(const char* word, int32_t code);

  // Reads the first token of the current line. kEnd: the text has ended. kEmpty: the line
  // was empty or a comment and has been passed. kCommand: *code is the command's code
  // (the unknown code when the word is not registered, and then the arguments start at
  // the line's beginning) and `word` (16 bytes) the word as written, cut to 15 characters.
  LineKind ReadCommand(int32_t* code, char word[kScriptWordMax + 1]);
  // The rest of the line from the arguments on, line end included.
  std::string_view Arguments() const;
  // The next argument token of the current line into `out` (at most kScriptTokenMax
  // characters, then a terminator; `out` holds 256 bytes): false at the line's end or a
  // comment.
  bool NextArgument(char out[kScriptTokenMax + 1]);
  // Passes the rest of the line, the CR and an LF right after it.
  void EndLine();

  bool AtEnd() const { return !text_ || text_[position_] == 0; }
  size_t position() const { return position_; }
  int commandCount() const { return count_; }

 private:
  struct Command {
    char word[kScriptWordMax + 1];
    int32_t code;
  };
  // Skips blanks, tabs and LFs that do not follow a CR; stops at CR or the end.
  void SkipSpace();
  // Reads one token at the position (not at CR or the end): quoted, comment or plain.
  // Returns false for a comment (then the position is at the line's end).
  bool ReadToken(char* out, size_t maximum);
  size_t LineEnd(size_t from) const;

  const char* text_ = nullptr;
  size_t position_ = 0;
  size_t arguments_ = 0;
  int count_ = 0;
  int32_t unknownCode_ = kScriptUnknownCommand;
  Command commands_[kScriptMaxCommands] = {};
};
