// Who may act as administrator, tidying of names, the server's INI settings and text files,
// the product name and the privilege letters of reports.
//
// Names are length-prefixed and compared without regard to case (KLPStrCompare).
#pragma once

#include "server/store/profiles/sysprofile.h"

#include "server/store/format/profformat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/klerr.h"

class CKLFile;


// Clears *error; 5 when no session is current; 1 when the session's user is the
// administrator; 3 when the session has the privileged-user flag; otherwise *error = 1029
// and 0.
int32_t CheckAdmin(int32_t* error);
// 1 for the administrator's name; 3 when the user's 16-bit flags word is given and has bit
// 7 (privileged); else 0.
int32_t AdminLevelOf(const unsigned char* name, const uint16_t* userFlags);
// CheckAdmin, then: any account but the administrator's is allowed (1); the administrator's
// account only to the administrator (level 1), else *error = 1029 and 0. A CheckAdmin of 0
// stays 0.
int32_t CheckAdminFor(int32_t* error, const unsigned char* target);
// 1 when the name is string 2720 ("public").
int32_t IsPublicName(const unsigned char* name);

// Trailing, then leading blanks removed, in place.
void TrimPString(unsigned char* s);
// Every character below 32 made a blank, then TrimPString.
void TidyPString(unsigned char* s);
// Whether a user id holds a control character (CR, LF, Tab, ESC, DEL ...): such an id would
// reach the directory, the logs and the terminal as it stands (or tidied into another id), and
// a rebuild of the directory drops it. New users with one are refused.
bool HoldsControlCharacter(const unsigned char* s);
class CR;
// For directory records of name types 1, 2, 4, 5, 8, 17, 18 and 20: first name, last name
// and user id tidied (TidyPString), the initials cut to their first three characters that
// are neither white space nor punctuation, and, unless the type is a conference type, the
// user id cut to 15 characters. Other records are left as they are.
void TidyCRNames(CR* record);
// Converts the characters in place from one code page to the other; the length stays.
void ConvertPStrCodePage(unsigned char* s, uint16_t from, uint16_t to);
// The letters of the set bits, in the report's order (A M D C E W I @ d R S F O c v H a),
// zero-terminated in out (at least 18 bytes).
void PrivLetters(uint32_t privileges, char* out);
// The integer of section/key in the server's INI file, or the default.
int32_t GetServerIniInt(const char* section, const char* key, int32_t defaultValue);

inline constexpr uint32_t kMaxTextFile = 9999;  // characters of a configuration text file read

// Reads at most maximum - 1 bytes of the file into *out and terminates it. 0; 4108 when out
// of memory (out emptied); the file layer's code. The file is closed in every case.
KLErr ReadFileText(CKLFile* file, std::vector<char>* out, uint32_t maximum);
// A text file of the post office's "Server" folder, or of its sub-folder `subFolder` (a C
// string, or null), read whole up to 9999 bytes (ReadFileText). *out is replaced; it is
// emptied on failure. 0, 1081 for a missing folder, or the file layer's code.
KLErr ResolveObjectFile(const char* subFolder, const char* fileName, std::vector<char>* out);
// Creates the file when it does not exist: the creation's result, or 0.
KLErr EnsureFileExists(CKLFile* file);
// "Velloridge".
const char* GetProductName();
