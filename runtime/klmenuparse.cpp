// The menu and accelerator text parser, the shortcut table and the accelerator table.
#include "runtime/klmenuparse.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"

namespace {

// Null until KLBuildMenusFromLists has made a table, and null again when the shortcut table yields
// no entries.
HACCEL gAccelTable = nullptr;

constexpr int32_t kItemTextMax = 255;

// Adds a shortcut to the table with its key name in the same block; a name that cannot be
// allocated is left out. False when the table is full.
bool AddShortcut(int32_t command, uint8_t flags, uint8_t key, const std::string* key_text) {
  // False means only that the table is full; the caller turns it into its "left out" message.
  // Running out of memory returns true, so it is not reported as a full table.
  KLPtrTable* table = KLShortcutTable();
  if (table->count >= kKLShortcutMax) return false;
  size_t text_size = key_text ? key_text->size() + 1 : 0;
  void* block = KLNewPtr(static_cast<uint32_t>(sizeof(KLShortcutRecord) + text_size));
  if (!block && text_size) {
    // A second, smaller request without the key name: the shortcut then still works and only its
    // description falls back to the bare key.
    block = KLNewPtr(sizeof(KLShortcutRecord));
    text_size = 0;
  }
  if (!block) return true;  // no memory: the shortcut is left out
  auto* record = static_cast<KLShortcutRecord*>(block);
  record->flags = flags;
  record->key = key;
  // The record keeps the low 16 bits because an ACCEL command is a WORD; KLFindShortcut compares
  // the full 32-bit key stored in the table entry below.
  record->command = static_cast<uint16_t>(command);
  record->key_text = nullptr;
  if (text_size) {
    // The name lies directly behind the record, so key_text points into the same block and must
    // never be freed by itself.
    char* text = static_cast<char*>(block) + sizeof(KLShortcutRecord);
    std::memcpy(text, key_text->c_str(), text_size);
    record->key_text = text;
  }
  table->entries[table->count].key = static_cast<uint32_t>(command);
  table->entries[table->count].block = block;
  ++table->count;
  return true;
}

bool IsStyleLetter(char c) { return std::strchr("biuosce", c) != nullptr; }

// The bit is the letter's place in "biuosce": b is 1, i is 2, u is 4, up to e with 64, so "bu"
// gives 5. Reordering the string changes every style value. Call it only for letters IsStyleLetter
// accepts.
int32_t StyleBit(char c) { return 1 << static_cast<int>(std::strchr("biuosce", c) - "biuosce"); }

}  // namespace

// ---- Scanning steps ----

KLScan KLScanOf(const char* text) {
  const char* p = text ? text : "";
  return KLScan{p, p + std::strlen(p)};
}

// Takes digits only, no sign or blanks. Without a digit it returns false and leaves both the scan
// and the value untouched.
bool KLParseDecimal(KLScan* scan, int32_t* value) {
  const char* p = scan->p;
  int64_t v = 0;
  while (p < scan->end && *p >= '0' && *p <= '9') {
    // Once the value reaches the 32-bit limit further digits are consumed but not added, so the
    // 64-bit sum cannot overflow: "99999999999" stops growing at 9999999999 and comes out as
    // 2147483647.
    if (v < 0x7FFFFFFF) v = v * 10 + (*p - '0');
    ++p;
  }
  if (p == scan->p) return false;
  *value = static_cast<int32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
  scan->p = p;
  return true;
}

int KLHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Reads exactly n digits or nothing: the scan moves only on success, and a digit after the n-th is
// left for the caller.
bool ParseHexDigits(KLScan* scan, int n, uint32_t* value) {
  if (scan->end - scan->p < n) return false;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int d = KLHexDigit(scan->p[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  scan->p += n;
  *value = v;
  return true;
}

}  // namespace

bool KLParseHex6(KLScan* scan, uint32_t* value) { return ParseHexDigits(scan, 6, value); }

// Four digits make two bytes, high one first: "0B70" gives 0x0B and 0x70.
bool KLParseHex2x2(KLScan* scan, uint8_t* first, uint8_t* second) {
  uint32_t v;
  if (!ParseHexDigits(scan, 4, &v)) return false;
  *first = static_cast<uint8_t>(v >> 8);
  *second = static_cast<uint8_t>(v);
  return true;
}

// On success the scan stands behind the closing quote. Without a closing quote it does not move,
// so a caller that carries on must step over the text itself.
bool KLParseQuoted(KLScan* scan, std::string* text) {
  const char* p = scan->p;
  if (p >= scan->end || *p != '"') return false;
  std::string out;
  for (++p; p < scan->end; ++p) {
    if (*p == '"') {
      scan->p = p + 1;
      *text = out;
      return true;
    }
    if (*p == '\\' && p + 1 < scan->end) ++p;
    out += *p;
  }
  return false;
}

bool KLIsMenuItemStart(char c) { return (c >= '0' && c <= '9') || c == '-'; }

char KLUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ---- Menus ----

void KLParseMenuItem(KLMenuParser* parser, const char* text) {
  if (!parser || !parser->bar || !text) return;
  // An entry is an optional 'w', then '-' or a command number, then option letters. "w120bS300" is
  // command 120 in style 1 that opens the submenu built from string list 300.
  KLScan scan = KLScanOf(text);
  if (!scan.AtEnd() && *scan.p == 'w') ++scan.p;
  else if (scan.AtEnd() || !KLIsMenuItemStart(*scan.p)) return;  // another platform's entry

  int32_t command = 0;
  bool separator = false;
  if (!scan.AtEnd() && *scan.p == '-') {
    separator = true;
    ++scan.p;
  } else if (!KLParseDecimal(&scan, &command)) {
    KLConsolePrintf("Could not parse command %s\n", text);
    return;
  }

  uint32_t colour = 0;
  int32_t icon = 0;
  int32_t style = 0;
  int32_t submenu = 0;
  bool has_submenu = false;
  while (!scan.AtEnd()) {
    char option = *scan.p++;
    if (option == 'C') {
      if (!KLParseHex6(&scan, &colour)) {
        KLConsolePrintf("Could not parse 6 hex digits %s\n", text);
        break;
      }
    } else if (option == 'I' || option == 'S') {
      int32_t number;
      if (!KLParseDecimal(&scan, &number)) {
        KLConsolePrintf("Could not parse command %s\n", text);
        break;
      }
      if (option == 'I') {
        icon = number;
      } else {
        submenu = number;
        has_submenu = true;
      }
    } else if (IsStyleLetter(option)) {
      style |= StyleBit(option);
    } else {
      KLConsolePrintf("unrecognized Option in menu parser remainder skipped %s char:%c\n", text, option);
      break;
    }
  }

  KLStr255 item;
  if (separator) {
    // The command number also selects the item's text. When there is none a single blank stands
    // in, so the item still exists and can be addressed by its command.
    KLPStrSet(item, "-");
  } else if (!KLGetMessagePart(item, kItemTextMax, command, 0, 0)) {
    KLPStrSet(item, " ");
    if (command < 1001) KLConsolePrintf("Cannnot get MenuItem\n");
  }

  if (!has_submenu) {
    if (!parser->bar->AppendItem(item, icon, colour, style, separator ? 0 : command)) {
      KLConsolePrintf("BuildAppendNewItem Fails\n");
    }
    return;
  }
  // A submenu that cannot be opened (too deep, or no menu to be had) is left out with its
  // items, so the menu being built keeps its shape.
  if (!parser->bar->BeginSubmenu(item)) {
    KLConsolePrintf("Submenu %ld of %s not built (more than %ld levels or no memory)\n", submenu, text,
                    kKLMenuDepthMax);
    return;
  }
  // Recursion through nested lists ends because BeginSubmenu refuses at its depth limit, even for
  // a list that names itself. EndSubmenu must follow each successful BeginSubmenu, or later items
  // land in the wrong menu.
  KLParseMenuList(parser, submenu);
  parser->bar->EndSubmenu();
}

int32_t KLParseMenuList(KLMenuParser* parser, int32_t list_id) {
  // Each recursion level needs its own buffer, since the string is still in use while a nested
  // list is read.
  char text[256];
  int32_t n = 0;
  // Strings count from 1, and the first one that cannot be fetched ends the list. A list without
  // strings gives -1.
  while (KLGetIndCString(text, list_id, n + 1)) {
    ++n;
    KLParseMenuItem(parser, text);
  }
  return n > 0 ? 0 : -1;
}

void KLParseMenuCommand(KLMenuParser* parser, int32_t command, int32_t list_id) {
  char text[32];
  // Command 120 with list 300 becomes "120S300". The command must not be negative, as a leading
  // '-' would be read as a separator.
  std::snprintf(text, sizeof text, "%ldS%ld", static_cast<long>(command), static_cast<long>(list_id));
  KLParseMenuItem(parser, text);
}

// ---- Accelerators ----

void KLParseAccelText(KLMenuParser*, const char* text) {
  if (!text) return;
  KLScan scan = KLScanOf(text);
  int32_t command;
  if (!KLParseDecimal(&scan, &command)) {
    KLConsolePrintf("Could not parse command %s\n", text);
    return;
  }
  // Remembered rather than reported at once, so one text with several shortcuts gives a single
  // message.
  bool table_full = false;
  while (!scan.AtEnd()) {
    char part = *scan.p++;
    // One command may have several 'w' parts, each adding a shortcut of its own.
    if (part == 'w') {
      uint8_t flags;
      uint8_t key;
      if (!KLParseHex2x2(&scan, &flags, &key)) {
        KLConsolePrintf("Could not parse 4 hex digits %s\n", text);
        return;
      }
      std::string name;
      bool has_name = !scan.AtEnd() && *scan.p == '"';
      if (has_name && !KLParseQuoted(&scan, &name)) {
        KLConsolePrintf("Could not parse quoted text %s\n", text);
        // The failed parse left the scan at the opening quote; moving to the end stops the loop,
        // while the shortcut itself is still added without a name.
        scan.p = scan.end;
        has_name = false;
      }
      if (!AddShortcut(command, flags, key, has_name ? &name : nullptr)) table_full = true;
    } else if (part == 'm' || part == 'u') {
      if (scan.end - scan.p < 4) {
        KLConsolePrintf("Could not parse 4 hex digits %s\n", text);
        return;
      }
      // The digits and name of 'm' and 'u' parts are stepped over, the digits without being
      // checked, to reach a following 'w' part.
      scan.p += 4;
      std::string skipped;
      if (!scan.AtEnd() && *scan.p == '"' && !KLParseQuoted(&scan, &skipped)) {
        KLConsolePrintf("Could not parse quoted text %s\n", text);
        return;
      }
    } else {
      KLConsolePrintf("unrecognized Option in accel parser remainder skipped %s char:%c\n", text, part);
      break;
    }
  }
  if (table_full) KLConsolePrintf("More than %ld shortcuts: those of %s left out\n", kKLShortcutMax, text);
}

int32_t KLParseAccelList(KLMenuParser* parser, int32_t list_id) {
  char text[256];
  int32_t n = 0;
  while (KLShortcutTable()->count < kKLShortcutMax && KLGetIndCString(text, list_id, n + 1)) {
    ++n;
    KLParseAccelText(parser, text);
  }
  // The loop also ends on a full table, so one more string is fetched to tell a cut-off list from
  // one that just fitted.
  if (KLShortcutTable()->count >= kKLShortcutMax && KLGetIndCString(text, list_id, n + 1)) {
    KLConsolePrintf("More than %ld shortcuts: list %ld read up to string %ld\n", kKLShortcutMax, list_id, n);
  }
  return n > 0 ? 0 : -1;
}

// The caller owns the returned handle. Null comes back when there is nothing to put in the table.
HACCEL KLMakeAccelTable(const KLPtrTable* table) {
  if (!table || table->count <= 0) return nullptr;
  std::vector<ACCEL> entries;
  for (int32_t i = 0; i < table->count && i < kKLShortcutMax; ++i) {
    const auto* record = static_cast<const KLShortcutRecord*>(table->entries[i].block);
    if (!record) continue;
    ACCEL a{};
    a.fVirt = record->flags;
    a.cmd = record->command;
    a.key = record->key;
    if (!(record->flags & FVIRTKEY)) {
      a.key = static_cast<unsigned char>(KLUpperAscii(static_cast<char>(record->key)));
      if (record->flags & FCONTROL) {
        // Without FVIRTKEY the key is matched as a character, and Ctrl with a letter arrives as a
        // control code: 's' becomes 'S' (83), then 83 - 64 = 19. The Ctrl flag is dropped because
        // the code already expresses it.
        a.key = static_cast<WORD>((a.key - 64) & 0xFF);
        a.fVirt = static_cast<BYTE>(a.fVirt & ~FCONTROL);
      }
    }
    entries.push_back(a);
  }
  if (entries.empty()) return nullptr;
  return CreateAcceleratorTableA(entries.data(), static_cast<int>(entries.size()));
}

// The handle stays owned here and is destroyed by the next KLBuildMenusFromLists, so fetch it
// again after a rebuild.
HACCEL KLGetAccelTable() { return gAccelTable; }

// The first match wins: with several shortcuts for a command, the earliest in the list is the one
// shown in the menu, though all of them go into the accelerator table.
const KLShortcutRecord* KLFindShortcut(int32_t command) {
  const KLPtrTable* table = KLShortcutTable();
  for (int32_t i = 0; i < table->count && i < kKLShortcutMax; ++i) {
    if (table->entries[i].key == static_cast<uint32_t>(command) && table->entries[i].block) {
      return static_cast<const KLShortcutRecord*>(table->entries[i].block);
    }
  }
  return nullptr;
}

void KLAppendShortcutText(int32_t command, char* text, int32_t maximum) {
  const KLShortcutRecord* record = KLFindShortcut(command);
  if (!record || !text || maximum <= 0) return;
  size_t total = static_cast<size_t>(maximum);
  // In a Windows menu the tab sets the shortcut off in its own column. A command without a
  // shortcut returns before this and keeps its text unchanged.
  KLStrNCat(text, "\t", total);
  static const struct {
    uint8_t flag;
    int32_t item;
  } kWords[] = {{kKLShortcutCtrl, 1}, {kKLShortcutAlt, 2}, {kKLShortcutShift, 3}};
  // The modifier words come from a string list, in the fixed order of kWords; a word that cannot
  // be fetched is skipped. Ctrl and Shift with key 's' and no name append words 1 and 3, then "S".
  for (const auto& w : kWords) {
    char word[40];
    if ((record->flags & w.flag) && KLGetIndCStringMax(word, kKLShortcutList, w.item, 39)) KLStrNCat(text, word, total);
  }
  if (record->key_text) {
    KLStrNCat(text, record->key_text, total);
  } else {
    char key[2] = {KLUpperAscii(static_cast<char>(record->key)), 0};
    KLStrNCat(text, key, total);
  }
}

// ---- The whole bar ----

void KLBuildMenusFromLists(CKLMenuBar* bar) {
  if (!bar) return;
  KLMenuParser parser{bar};
  // Shortcuts must be read before the menus, because AppendItem looks them up to complete the item
  // texts. Clearing first keeps a rebuild from adding to the old entries.
  KLClearPtrTable(KLShortcutTable());
  KLParseAccelList(&parser, kKLAccelList);
  if (gAccelTable) DestroyAcceleratorTable(gAccelTable);
  gAccelTable = KLMakeAccelTable(KLShortcutTable());
  bar->BeginBuild(0);
  KLParseMenuList(&parser, kKLMenuBarList);
  bar->EndBuild();
}
