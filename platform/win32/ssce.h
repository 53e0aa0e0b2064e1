// The spelling engine the client checks words with: sessions holding up to 16 lexicons
// (word lists and change lists, temporary or kept in files), word checks with option bits,
// suggestions and additions. Our own engine stands in for the kit the client was written
// against, with the same calls, results and error codes.
//
// Lexicon files are text in a format of our own, read and written through the file port
// the client installs: a first line "#VLEX 1 W" (a word list) or "#VLEX 1 C" (a change
// list), then one entry a line: a word, or for a change list a word, a tab and its
// replacement. Empty lines and lines starting with '#' are ignored. Words hold at most 64
// bytes of code page 1252.
#pragma once

#include <cstdint>

// Results of SSCE_CheckWord.
#define SSCE_MISSPELLED 0x01
#define SSCE_AUTO_CHANGE 0x02

// Option bits of SSCE_CheckWord. The fixed bits 0x10000, 0x400, 0x80 and 0x20 are taken and
// mean nothing to this engine.
#define SSCE_IGNORE_MIXED_DIGITS_OPT 0x04  // accept a word holding anything but letters, ' and -
#define SSCE_IGNORE_ALL_CAPS_OPT 0x08      // accept a word whose letters are all capitals
#define SSCE_SPLIT_CONTRACTED_OPT 0x800    // check a contraction's stem ("don't": "don" + "'t")
#define SSCE_SPLIT_HYPHENATED_OPT 0x1000   // check each part of a hyphenated word

// Lexicon types of SSCE_CreateLex.
#define SSCE_CHANGE_LEX_TYPE 0
#define SSCE_IGNORE_LEX_TYPE 1

// Errors (-24 to -4).
#define SSCE_FILE_NOT_FOUND_ERR (-4)
#define SSCE_TOO_MANY_LEXICONS_ERR (-5)
#define SSCE_UNKNOWN_LEX_ERR (-6)
#define SSCE_BAD_SESSION_ID_ERR (-7)
#define SSCE_BUFFER_TOO_SMALL_ERR (-8)
#define SSCE_LEX_FORMAT_ERR (-9)
#define SSCE_WORD_NOT_FOUND_ERR (-10)
#define SSCE_TOO_MANY_SESSIONS_ERR (-11)
#define SSCE_INSUFFICIENT_MEMORY_ERR (-12)
#define SSCE_READ_ONLY_LEX_ERR (-13)
#define SSCE_BAD_ARGUMENT_ERR (-14)
#define SSCE_CORRUPT_LEX_ERR (-18)
#define SSCE_FILE_READ_ERR (-22)
#define SSCE_FILE_WRITE_ERR (-23)
#define SSCE_FILE_OPEN_ERR (-24)

#define SSCE_MAX_WORD_LEN 64
#define SSCE_MAX_LEXICONS 16

// The client's file port. Files are named as the client knows them (the engine never sees
// a path). Modes of open: 0 read, 1 write, 2 read and write (binary), 3 read and 4 write
// (text, by lines).
struct SSCE_FILE_PORT {
  void* (*open)(const char* name, int mode);  // null on failure
  int (*close)(void* file);                    // 0, -23 without a file
  long (*stamp)(const char* name);             // modification date; 0 when unknown, -22 on failure
  int (*read)(void* file, void* buffer, int count);
  int (*readLine)(void* file, char* buffer, int size);  // length, -1 at the end or on error
  int (*write)(void* file, const void* buffer, int count);
  int (*writeLine)(void* file, const char* text);  // length, -1 on error
  int (*seek)(void* file, long position, int mode);
  int (*lock)(const char* name);
  int (*unlock)(void* file);
  int (*rename)(const char* oldName, const char* newName);
  int (*remove)(const char* name);
};
typedef void (*SSCE_TRACE_PROC)(const char* format, ...);

void SSCE_SetFilePort(const SSCE_FILE_PORT* port);
void SSCE_SetTracePort(SSCE_TRACE_PROC trace);
// Tracing is off unless switched on.
void SSCE_SetTrace(int on);

// A session id, or a negative error.
int16_t SSCE_OpenSession();
int16_t SSCE_CloseSession(int16_t session);
// A temporary lexicon (no file name) or one to be kept in the named file (written when a
// word is added). A lexicon id, or a negative error.
int16_t SSCE_CreateLex(int16_t session, const char* fileName, int16_t type, int16_t language);
// Opens a lexicon file: mode 0 keeps it updatable (words added are written back), 0xFFFF
// opens it read-only. A lexicon id; -4 when the file is not there, -18 for a file that is
// not a lexicon, -5 when the session holds 16 already.
int16_t SSCE_OpenLex(int16_t session, const char* fileName, uint16_t mode);
int16_t SSCE_CloseLex(int16_t session, int16_t lexicon);
int16_t SSCE_ClearLex(int16_t session, int16_t lexicon);
// Result bits (0 for a known word), or a negative error. A word found in a change list
// gives SSCE_AUTO_CHANGE with its replacement (cut to size - 1) in `replacement`.
int16_t SSCE_CheckWord(int16_t session, uint32_t options, const char* word, char* replacement,
                       int16_t replacementSize);
// Up to `count` suggestions, best first, each ended by a zero byte and the list by an
// empty word, in `buffer` (size bytes); scores lower for better. 0, or a negative error.
int16_t SSCE_Suggest(int16_t session, const char* word, int16_t depth, char* buffer, int32_t size, int16_t* scores,
                     int16_t count);
// Adds a word (with its replacement to a change list). 0, or a negative error.
int16_t SSCE_AddToLex(int16_t session, int16_t lexicon, const char* word, const char* replacement);

namespace vell::platform {
// Closes every session (tests).
void ResetSpellEngineForTest();
}  // namespace vell::platform
