// Menus and keyboard shortcuts described by short texts in string lists (used when the
// program has no "MenuBar" menu resource).
//
// A menu item string (list 900 the bar, other lists the submenus named by "S"):
//   first character: a digit or "-" starts the item; "w" (Windows) is skipped first; any
//   other ("m", another platform's entry) makes the string ignored. "-" is a separator,
//   otherwise a decimal command follows; then options in any order: "C" + 6 hexadecimal
//   digits a colour, "I" + decimal an icon, "S" + decimal a submenu of that list's strings,
//   "b" "i" "u" "o" "s" "c" "e" style bits. The item's text is part 0 of the command's
//   message text.
// An accelerator string (list 960): a decimal command, then parts: "w" + 2 hexadecimal
//   digits of flags + 2 of key, optionally followed by a quoted key name ("\" takes the next
//   character literally); "m" or "u" + any 4 characters (+ quoted text) belong to other
//   platforms and are skipped.
// Every problem is one console line; the rest of that string is skipped and parsing goes
// on with the next string. The shortcut table (KLShortcutTable(), klstartup.h) holds at
// most 100 entries; further shortcuts are left out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/menus.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

class CKLMenuBar;

inline constexpr int32_t kKLMenuBarList = 900;
inline constexpr int32_t kKLAccelList = 960;
inline constexpr int32_t kKLShortcutMax = kKLPtrTableMax;

// The parser's state: the menu bar it builds.
struct KLMenuParser {
  CKLMenuBar* bar;
};

// Empties the shortcut table, parses list 960 into it, makes the accelerator table, then
// builds the whole bar (BeginBuild(0)) from list 900.
void KLBuildMenusFromLists(CKLMenuBar* bar);
// Parses every string of the list as a menu item; 0 when the list had a string, else -1.
int32_t KLParseMenuList(KLMenuParser* parser, int32_t list_id);
void KLParseMenuItem(KLMenuParser* parser, const char* text);
// Parses "<command>S<list>" as one item: a submenu titled with the command's text.
void KLParseMenuCommand(KLMenuParser* parser, int32_t command, int32_t list_id);
// Parses the list's strings while the shortcut table has room; 0 when a string was read,
// else -1.
int32_t KLParseAccelList(KLMenuParser* parser, int32_t list_id);
void KLParseAccelText(KLMenuParser* parser, const char* text);

// The accelerator table of the shortcut table: each entry's flags and command, and its key
// as it is for a virtual key; otherwise upper-cased (a-z), and with Ctrl the control
// character (key - 64) with the Ctrl bit cleared. Null for an empty table or when memory
// fails.
HACCEL KLMakeAccelTable(const KLPtrTable* table);
// The process's accelerator table made by KLBuildMenusFromLists; null before.
HACCEL KLGetAccelTable();
// The first shortcut of the command, or null.
const KLShortcutRecord* KLFindShortcut(int32_t command);
// Appends a tab, "Ctrl+" / "Alt+" / "Shift+" (list 999) as the flags say, and the key's
// name (or the key upper-cased) to the zero-terminated `text`, which then holds at most
// `maximum` characters. Nothing for a command without shortcut.
void KLAppendShortcutText(int32_t command, char* text, int32_t maximum);

// ---- Scanning steps: a cursor over a zero-terminated text that never passes its end ----

struct KLScan {
  const char* p;
  const char* end;
  bool AtEnd() const { return p >= end; }
};
KLScan KLScanOf(const char* text);
// Decimal digits into *value; false (nothing taken) without a digit.
bool KLParseDecimal(KLScan* scan, int32_t* value);
// Exactly six hexadecimal digits; false (nothing taken) otherwise.
bool KLParseHex6(KLScan* scan, uint32_t* value);
// A hexadecimal digit's value, or -1.
int KLHexDigit(char c);
// Two pairs of hexadecimal digits; false (nothing taken) otherwise.
bool KLParseHex2x2(KLScan* scan, uint8_t* first, uint8_t* second);
// A quoted text at the cursor; false (nothing taken) when there is no quotation mark or it
// is not closed.
bool KLParseQuoted(KLScan* scan, std::string* text);
// A digit or "-".
bool KLIsMenuItemStart(char c);
// a-z to A-Z; other characters as they are.
char KLUpperAscii(char c);
