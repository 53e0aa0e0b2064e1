// Text tokens, backslash escapes, small text files and 8.3 file names.
//
// Settings and connection documents, modem files and scripts are small texts of
// keywords and values. KLGetToken splits such a text: white space (blank, tab, line
// ends, vertical tab, form feed) separates tokens; a token that starts with '/' is a
// comment to the end of the line; a token that starts with a single or double quote
// runs to the same quote (or the end of the text) and may hold blanks and line ends;
// any other token runs to the next white space. The keyword-table reader built on it is
// in klkeyword.h.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "runtime/klmemory.h"

class CKLFile;
struct KLFileSpec;

// Reads the next token of the zero-terminated `text` into `out` (at most `maximum`
// characters, the rest of the token skipped, then a terminator: `out` holds maximum + 1
// bytes). Returns the position after the token; at the end of the text `out` is empty
// and the position is that of the terminator. A null text reads as empty.
const char* KLGetToken(const char* text, char* out, int maximum);
// KLGetToken with maximum 255 (`out` holds 256 bytes).
const char* KLGetToken255(const char* text, char* out);
// The value token of "KEY = value" or "KEY value": reads a token, and when it begins
// with '=' reads the next one instead. ("=value" glued together is lost.)
const char* KLGetValueToken(const char* text, char* out, int maximum);

// Copies `source` resolving backslash escapes: \n gives LF, \r CR, a backslash before any
// other character that character; a backslash at the very end stops the copy. At most
// `maximum` bytes, then a terminator (`destination` holds maximum + 1 bytes).
void KLUnescapeString(char* destination, const char* source, int maximum);
// Copies `source` writing LF as \n and CR as \r (a backslash is not doubled). At most
// `maximum` bytes, then a terminator, so an escape may be cut after its backslash.
void KLEscapeString(char* destination, const char* source, int maximum);

// Small text files. The readers return 0, 4108 when no file object or memory can be
// had, or the file layer's code; after a failure the caller's block or handle holds
// nothing usable.
//
// A file larger than `maximum` is read only up to maximum - 1 bytes; one of at most
// `maximum` bytes is read whole.

// Reads the file `name` in the sub-folder `folder` of the program's folder (or of the
// folder of `spec` when it is not null) into a new plain block (KLNewPtr) at *out, with
// maximum 10,000: at most 9,999 bytes of a larger file. `terminate` adds a zero byte.
// *out is null after a failure. Names are KLStr255; an empty folder name reads from the
// folder itself. The name and folder come from documents, so each must be one plain
// component: empty names, "." and "..", and names holding '\\', '/' or ':' answer 4103.
KLErr KLReadTextFile(void** out, const unsigned char* name, const unsigned char* folder, const KLFileSpec* spec,
                     int terminate);
inline constexpr uint32_t kKLReadTextFileMax = 10000;

// Frees the plain block at *block (if any), reads the file into a new one and stores it
// at *block (null after a failure). `terminate` adds a zero byte after the bytes read.
// `count`, when not null, receives the number of bytes read (the terminator not counted).
KLErr KLReadFileToBlock(CKLFile* file, void** block, uint32_t maximum, int terminate, uint32_t* count = nullptr);

// Reads the file into `handle`, resizing it to the bytes read. With `terminate`, a zero
// byte follows them unless the last byte read already is zero (then the handle is
// exactly the bytes read); an empty file leaves the handle holding only the terminator.
KLErr KLReadFileToHandle(CKLFile* file, KLHandle handle, uint32_t maximum, int terminate);

// Shortens a zero-terminated file name in place to 8.3 form and returns it: characters not valid in a
// short name are dropped, as are blanks and every '.' but the last; at most 8 characters
// before the last '.' and 3 after it stay. With `per_component` the name is taken apart
// at ':', '/' and '\' and each part converted, the separators kept. Case is kept.
char* KLMakeDosFileName(char* name, int per_component);
