// CTextFile: a disk file read and written line by line, with a line terminator of up to
// two characters ("\r\n" at creation) and an optional text limit, a file offset at which
// reading stops (-1: none).

#include <cstring>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"

namespace {

// Reads a block at the current position, looks for the line's end in memory and seeks back to
// where the next line starts, so each line read costs a read and usually a seek. Reading accepts
// CR, LF or a pair of both in either order, whatever terminator is set; only writing uses the
// terminator. Formatted output is split at its line feeds and goes through the same line writing.
constexpr char kCR = '\r';
constexpr char kLF = '\n';

void AssertionLine(const char* expression, int line) {
  KLConsolePrintf("Assertion failed: %s, file %s, line %d\n", expression, "kltextfile.cpp", line);
}

}  // namespace

CTextFile::CTextFile() = default;

CTextFile::~CTextFile() = default;

CTextFile* KLNewTextFile() { return new (std::nothrow) CTextFile(); }

uint32_t CTextFile::GetKindFlags() { return 3; }

KLErr CTextFile::SetEOF(uint32_t length) {
  KL_TRY(CDiskFile::SetEOF(length));
  // -1 has to be excluded first: as an unsigned number it is above any smaller length and would
  // turn "no limit" into a limit. A limit of 500 becomes 200 when the file is cut to 200.
  if (text_limit_ != -1 && static_cast<uint32_t>(text_limit_) > length) text_limit_ = static_cast<int32_t>(length);
  return kNoErr;
}

KLErr CTextFile::SetTextLimit(int32_t limit) {
  if (limit < -1) return kKLErrInvalidData;
  text_limit_ = limit;
  return kNoErr;
}

KLErr CTextFile::SetLineEnd(const char* text) {
  // strnlen looks at three characters at most, enough to tell that a text is too long. An empty
  // text is accepted, and WriteLine then adds nothing.
  if (text == nullptr || strnlen(text, 3) > 2) return kKLErrInvalidData;
  std::strcpy(line_end_, text);
  return kNoErr;
}

// Overwrites the terminator with zeros and returns the offset of the next line. "ab\r\ncd" (count
// 6) gets zeros at 2 and 3 and returns 4. A result equal to count means no terminator, or one that
// ends the block.
int32_t CTextFile::FindLineEnd(char* buffer, int32_t count) {
  bool cr = false;
  bool lf = false;
  int32_t i = 0;
  for (; i < count; ++i) {
    const char c = buffer[i];
    if (c == kCR || c == kLF) {
      bool& seen = c == kCR ? cr : lf;
      if (seen) break;  // a second CR or LF starts the next, empty, line
      seen = true;
      buffer[i] = 0;
    } else if (cr || lf) {
      break;
    }
  }
  return (cr || lf) ? i : count;
}

// On entry *length is the most characters to read; on return it is the bytes consumed, terminator
// included, so it can exceed the length of the text in buffer.
KLErr CTextFile::ReadLine(char* buffer, int32_t* length) {
  const int32_t position = Sense();
  if (buffer == nullptr) {
    AssertionLine("p != 0", __LINE__);
    return kKLErrProgram;
  }
  if (length == nullptr) {
    AssertionLine("len != 0", __LINE__);
    return kKLErrProgram;
  }
  if (*length < 0 || *length >= 0x10000) {
    AssertionLine("*len >= 0 && *len < 0x10000L", __LINE__);
    return kKLErrProgram;
  }
  int32_t n = *length;
  *length = 0;
  buffer[0] = 0;
  if (n == 0) return kKLErrEndOfFile;
  if (text_limit_ != -1 && position >= 0) {
    if (position >= text_limit_) return kKLErrEndOfFile;
    // With a limit of 100 and position 90, a request for 255 reads 10.
    if (n > text_limit_ - position) n = text_limit_ - position;
  }
  const KLErr e = Read(buffer, &n);
  if (!e.ok() && e.code() != kKLErrEndOfFile) {
    buffer[0] = 0;
    return e;
  }
  const int32_t k = FindLineEnd(buffer, n);
  buffer[n] = 0;  // the buffer holds *length + 1 bytes
  if (k < n) {
    // The block usually runs past the line: read at 200 with the next line at offset 4, the file
    // goes back to 204.
    if (Seek(position + k, 0) < 0) return kKLErrSeek;
    *length = k;
    return kNoErr;
  }
  *length = n;
  // Bytes delivered together with an end of file are a last line; the end is reported once a call
  // gets none.
  return (e.code() == kKLErrEndOfFile && n > 0) ? KLErr(kNoErr) : e;
}

KLErr CTextFile::WriteLine(const char* text, int32_t* length) {
  if (length == nullptr) {
    AssertionLine("len != 0", __LINE__);
    return kKLErrProgram;
  }
  KL_TRY(Write(text, *length));
  const int32_t end_length = static_cast<int32_t>(std::strlen(line_end_));
  // *length grows only after both writes: 5 characters with "\r\n" return 7.
  KL_TRY(Write(line_end_, end_length));
  *length += end_length;
  return kNoErr;
}

KLErr CTextFile::Printf(KLRuntimeFormat format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  KLVFormatString(text, sizeof text, format.text, arguments);
  va_end(arguments);
  KLErr result = kNoErr;
  const char* piece = text;
  for (const char* newline; (newline = std::strchr(piece, kLF)) != nullptr; piece = newline + 1) {
    int32_t n = static_cast<int32_t>(newline - piece);
    result = WriteLine(piece, &n);
    if (!result.ok()) return result;
  }
  // A tail without a line feed is written without a terminator, so a later call can continue the
  // line.
  if (piece[0] != 0) result = Write(piece, static_cast<int32_t>(std::strlen(piece)));
  return result;
}
