// CIniFile: the runtime's own INI engine, which reads and edits INI-style text held in a
// relocatable handle in place, keeping comments, layout and order. (The program's own INI
// file goes through the system profile functions instead; see klsys.h.)
//
// The text comes from a file the engine opens and writes back (Open / Close), or from a
// handle the caller attaches and keeps (SetText).
//
// Text format, read as bytes:
// - Blanks, tabs, '=' and zero bytes between tokens are skipped: "Key = Value",
//   "Key=Value" and "Key Value" are the same. Line ends are LF, CR, CR LF or LF CR.
// - '#' starts a comment to the end of the line; "/*" one to the next "*/" (across
//   lines). A backslash directly before a line end joins the next line to this one.
// - A section header is '[' name ']' at the start of a line; the name runs to ']' or the
//   end of the line. A keyword at the start of a line is a letter or '_' followed by
//   letters, digits and '_'. Names compare without regard to ASCII case; keywords above
//   the first header belong to no section (a null or empty section name).
// - A keyword's value is the first number, quoted string, bare word or bracketed text
//   after it on its line; a line that ends, or reaches a comment, first has no value.
//   Numbers (digits, '-' and '.') read as their leading decimal integer in "%ld" form; a
//   quoted string ends at its closing quote or the end of the line and knows the escapes
//   \b \f \n \r \t, \x with one or two hex digits, and a backslash before any other
//   character for that character; a bracketed value keeps its brackets.
// - Tokens are read cut at their limits: names at 99 characters, quoted strings at 999,
//   numbers at 14. The cut part still belongs to the token, so a value set later
//   replaces the whole of the old one.
//
// Errors are codes; nothing is logged. An edit that cannot get memory leaves the text
// as it was. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"
#include "runtime/klmemory.h"

class CKLFile;

// GetIniKWValue results besides 0 and handle errors.
inline constexpr int32_t kKLIniNoSection = 1;
inline constexpr int32_t kKLIniNoKeyword = 2;

class CIniFile {
 public:
  static constexpr uint32_t kNameMax = 99;
  static constexpr uint32_t kStringMax = 999;
  static constexpr uint32_t kNumberMax = 14;
  // Longest new line SetIniKWValue writes, line end included; longer values are cut.
  static constexpr uint32_t kLineMax = 1023;
  // Longest quoted text SetIniKWStr writes, quotes included; longer texts are cut.
  static constexpr uint32_t kQuotedMax = 255;

  CIniFile();
  ~CIniFile();  // closes without writing back
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;

  // Reads a whole file into a new text handle. With `file` null, a disk file named `name`
  // in the program's folder is made; a given file object is taken over (closed and
  // deleted by Close, or at once when the open fails). The file is opened for reading
  // and writing, others may read. Returns 0; 4105 when both are missing; 4108 when no
  // file object can be made; 4115 when text is already held; the file layer's code
  // otherwise.
  KLErr Open(const char* name, CKLFile* file = nullptr);
  // Attaches the caller's handle, which the caller keeps owning: 0, 4105 for the nil
  // handle, 4115 when text is already held.
  KLErr SetText(KLHandle text);
  // Ends the use of the text. A text from Open is written back first when `write_back`
  // is set (the file then holds exactly the text), and its file and handle are freed; an
  // attached handle stays with its owner. Returns 0, 4104 when no text is held, or the
  // file layer's code when the write-back failed (everything is released all the same).
  KLErr Close(int write_back);

  // Finds `keyword` in `section` and copies its value into `buffer` of `size` bytes (at
  // most size - 1 characters and a terminator). Returns 0 found, 1 section not found, 2
  // keyword not found (buffer empty), or a handle error code. A keyword without a value
  // gets the text ' = ""' inserted after it and reads as empty (0).
  KLErr GetIniKWValue(const char* section, const char* keyword, char* buffer, uint32_t size);
  // The value as a signed decimal number, or `default_value` when not found.
  int32_t GetIniKWLong(const char* section, const char* keyword, int32_t default_value);
  int32_t GetIniKWInt(const char* section, const char* keyword, int32_t default_value);
  // Copies the value (or `default_value` when not found) into `buffer` of `size` bytes;
  // returns the number of characters copied.
  uint32_t GetIniKWStr(const char* section, const char* keyword, const char* default_value, char* buffer,
                       uint32_t size);

  // Sets `keyword` in `section` to the value text, written unchanged: in place of the
  // old value; as the section's first keyword; or, when the section is missing, in a new
  // section at the end of the text (its name written with ']', '\\' and line ends escaped,
  // so that it reads back as given). Nothing changes when the value equals the one read.
  // The value ends at its first line end, and a new line that would pass kLineMax bytes
  // has its value cut. Returns 0 or a handle error code (the text unchanged).
  KLErr SetIniKWValue(const char* section, const char* keyword, const char* value);
  KLErr SetIniKWInt(const char* section, const char* keyword, int32_t value);   // "%d"
  KLErr SetIniKWLong(const char* section, const char* keyword, int32_t value);  // "%ld"
  // The text between double quotes, each backslash and double quote escaped with a
  // backslash and CR and LF written as \r and \n, so that it reads back as given and
  // stays on its line; cut to kQuotedMax characters.
  KLErr SetIniKWStr(const char* section, const char* keyword, const char* text);
  KLErr SetIniKWPStr(const char* section, const char* keyword, const unsigned char* text);
  // Removes the keyword, its value and the white space after them. 0, also when there
  // was nothing to delete; a handle error code when the text could not be changed.
  KLErr DeleteIniKW(const char* section, const char* keyword);

  // Walking the text: NextSectionName reads on from the walk's position to the next
  // section header and copies its name (at most `maximum` characters and a terminator,
  // so `destination` holds maximum + 1 bytes); 1 when one was found, 0 at the end of the
  // text. NextKeyName does the same for the next keyword of the current section; it
  // answers 0 at the end of the text or at the next section header, which it leaves for
  // NextSectionName. The walk starts at the top of the text when text is opened or
  // attached; RewindNames starts it again.
  int NextSectionName(char* destination, uint32_t maximum);
  int NextKeyName(char* destination, uint32_t maximum);
  void RewindNames() { walk_position_ = 0; }

  KLHandle text() const { return text_; }
  uint32_t length() const { return length_; }
  uint32_t line_count() const { return line_count_; }

 private:
  struct Found;
  KLErr Find(const char* section, const char* keyword, Found* found);
  KLErr Replace(uint32_t at, uint32_t remove, const std::string& insert);
  // Replace, with a blank added where the new text would join a word next to it.
  KLErr ReplaceApart(uint32_t at, uint32_t remove, const std::string& insert);
  int NextName(bool section, char* destination, uint32_t maximum);
  void Clear();

  KLHandle text_ = 0;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  CKLFile* file_ = nullptr;  // owned; null when the text was attached
  std::string section_name_;
  uint32_t section_position_ = 0;
  uint32_t keyword_start_ = 0;
  uint32_t value_start_ = 0;
  uint32_t value_length_ = 0;
  uint32_t line_count_ = 0;
  uint32_t walk_position_ = 0;  // where NextSectionName / NextKeyName read on
};
