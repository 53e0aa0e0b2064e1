// String lists, message texts, file-type codes and shortcut texts, read through the
// resource-source chain (runtime/klres.h).
//
// String list L item n (1-16) is string-table id L * 16 + n - 1 in the program module; a
// source holding Macintosh resources answers from its 'STR#' resource L. Message text n
// (n >= 1) is item ((n - 1) mod 16) + 1 of list 800 + (n - 1) div 16: id 12799 + n.
// Missing lists and items give 0 and an empty destination; nothing is logged.
#pragma once

#include <cstdint>

#include "runtime/klrestypes.h"

inline constexpr int32_t kKLFileTypeList = 10;    // items "ext=CCCCTTTT"
inline constexpr int32_t kKLLanguageList = 161;   // item 7: the language resource file
inline constexpr int32_t kKLMessageList = 800;    // message texts
inline constexpr int32_t kKLShortcutList = 999;   // "Ctrl+", "Alt+", "Shift+"

// Item `item` of list `list` as a KLStr255 in the current code page: at most 255 (or
// `maximum`) characters. Non-zero (1) when found.
int32_t KLGetIndString(unsigned char* destination, int32_t list, int32_t item);
int32_t KLGetIndStringMax(unsigned char* destination, int32_t list, int32_t item, int32_t maximum);
// The same as zero-terminated texts: `destination` holds 256 bytes, or maximum + 1 (at
// most 256) for the Max forms. The CP form converts to `code_page`.
int32_t KLGetIndCString(char* destination, int32_t list, int32_t item);
int32_t KLGetIndCStringMax(char* destination, int32_t list, int32_t item, int32_t maximum);
int32_t KLGetIndCStringCP(char* destination, int32_t list, int32_t item, int32_t maximum, uint16_t code_page);

// The Windows text of part `part` (0-based, parts separated by ';') of message text
// `message`, looking at most `maximum` characters of it: a part that does not begin with
// '$' holds the same text for every platform; within a part "$w" starts the Windows text
// and '$' with another letter another platform's, each running to the next '$' or ';'.
// '&' (the mnemonic mark) is dropped when `strip` is non-zero. Returns 1 when a Windows or
// platform-free text was found, else 0 (with the texts of other platforms only, the
// destination is empty).
int32_t KLGetMessagePart(unsigned char* destination, int32_t maximum, int32_t message, int32_t part, int32_t strip);

// Creator and type of a file name from the file-type list (10): 1 with both set from the
// first item whose extension (1-4 letters after a '.') ends the name; a name character
// matches an item character equal to it or to its upper-case form. 0 with creator 'mdos'
// and type 0 when none matches.
int32_t KLFileNameToCreatorType(const unsigned char* name, KLOSType* creator, KLOSType* type);
int32_t KLCFileNameToCreatorType(const char* name, KLOSType* creator, KLOSType* type);
// Appends "." and the extension of the first list-10 item of file type `type`, within
// `maximum` characters: 1, or 0 with nothing appended. The C form takes a zero-terminated
// destination of maximum + 1 bytes.
int32_t KLAppendExtensionForType(unsigned char* destination, int32_t maximum, KLOSType type);
int32_t KLCAppendExtensionForType(char* destination, int32_t maximum, KLOSType type);

// 1 when the four characters are equal ignoring case.
int32_t KLEqualOSTypeNoCase(KLOSType a, KLOSType b);

// A record of the command shortcut table (KLShortcutTable(), runtime/klstartup.h): the
// entry's key is the command and its block a KLShortcutRecord. The key text, when there is
// one, lies in the same block (the table frees only the block).
inline constexpr uint8_t kKLShortcutShift = 0x04;
inline constexpr uint8_t kKLShortcutCtrl = 0x08;
inline constexpr uint8_t kKLShortcutAlt = 0x10;
struct KLShortcutRecord {
  uint8_t flags;         // accelerator bits: 0x01 virtual key, 0x02 no highlight, Shift, Ctrl, Alt
  uint8_t key;           // key character
  uint16_t command;
  const char* key_text;  // zero-terminated key name, or null
};

// " (" + modifiers + key + ")" for a command in the shortcut table, within `maximum`
// characters; empty when maximum < 5 or the command has no shortcut.
void KLGetShortcutText(unsigned char* destination, int32_t command, int32_t maximum);
