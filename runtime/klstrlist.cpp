/*
 * Looks up strings by list and item number and builds message texts, file-type codes and menu
 * shortcut texts from them. The reads all end in KLGetIndStringCore, which gets a length limit and
 * a code page; the zero-terminated forms work on a KLStr255 and convert at the edges. The
 * file-type searches walk their list from item 1 until a read fails, so a gap in the list hides
 * the items behind it. Shortcut texts also need the table behind KLShortcutTable, which has to be
 * filled beforehand.
 */
#include "runtime/klstrlist.h"

#include <cctype>
#include <cstring>

#include "runtime/klcodepage.h"
#include "runtime/klres.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace {

int32_t Clamp255(int32_t maximum) { return maximum < 0 ? 0 : (maximum > 255 ? 255 : maximum); }

// The first character goes into the highest byte, so "TEXT" becomes 0x54455854 whatever the byte
// order of the machine.
KLOSType Pack(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The extension length of a file-type item "ext=CCCCTTTT" (1-4), or 0 when the item has
// none of the four forms.
int ExtensionLength(const unsigned char* item) {
  const int length = item[0];
  if (length < 10 || length > 13) return 0;
  // Nine characters are fixed: '=' and two codes of four. "txt=CCCCTTTT" has 12, so the extension
  // has 3, '=' is at index 4, the creator starts at index 5 and the type at 9.
  const int ext = length - 9;
  return item[1 + ext] == '=' ? ext : 0;
}

}  // namespace

int32_t KLGetIndString(unsigned char* destination, int32_t list, int32_t item) {
  return KLGetIndStringCore(destination, list, item, 255, KLGetCodePage());
}

int32_t KLGetIndStringMax(unsigned char* destination, int32_t list, int32_t item, int32_t maximum) {
  return KLGetIndStringCore(destination, list, item, Clamp255(maximum), KLGetCodePage()) ? 1 : 0;
}

int32_t KLGetIndCString(char* destination, int32_t list, int32_t item) {
  return KLGetIndCStringCP(destination, list, item, 255, KLGetCodePage());
}

int32_t KLGetIndCStringMax(char* destination, int32_t list, int32_t item, int32_t maximum) {
  return KLGetIndCStringCP(destination, list, item, maximum, KLGetCodePage());
}

int32_t KLGetIndCStringCP(char* destination, int32_t list, int32_t item, int32_t maximum, uint16_t code_page) {
  KLStr255 s;
  int32_t found = KLGetIndStringCore(s, list, item, Clamp255(maximum), code_page) ? 1 : 0;
  // Runs for a missing item too, so that destination is terminated in either case.
  KLPToCStr(destination, s);
  return found;
}

int32_t KLGetMessagePart(unsigned char* destination, int32_t maximum, int32_t message, int32_t part, int32_t strip) {
  destination[0] = 0;
  if (message < 1) return 0;
  KLStr255 text;
  // Sixteen messages share a list: message 16 is item 16 of list 800 and message 17 is item 1 of
  // list 801.
  if (!KLGetIndString(text, kKLMessageList + (message - 1) / 16, (message - 1) % 16 + 1)) return 0;
  // The limit is a position in the whole message, so skipped parts, '$' marks and dropped '&'
  // characters use it up as well.
  const int limit = text[0] < Clamp255(maximum) ? text[0] : Clamp255(maximum);
  int at = 1;  // 1-based position in text
  for (int skipped = 0; skipped < part; ++skipped) {
    while (at <= limit && text[at] != ';') ++at;
    if (at > limit) return 0;
    ++at;
  }
  // A part that starts without '$' is copied from its first character; otherwise copying waits for
  // "$w". For part 0 of "$mQuit$wE&xit;Help" the 'm' text is skipped and, with strip set, "Exit"
  // is stored.
  bool copying = at <= limit && text[at] != '$';
  bool found = copying;
  int written = 0;
  while (at <= limit && text[at] != ';') {
    unsigned char c = text[at];
    if (c == '$') {
      // A '$' after copied text starts another platform's text, so the result is complete.
      if (copying) break;
      if (at + 1 <= limit && text[at + 1] == 'w') {
        copying = found = true;
        at += 2;
        continue;
      }
      // Another platform's text: skip to the next '$' (or the end of the part).
      ++at;
      while (at <= limit && text[at] != '$' && text[at] != ';') ++at;
      continue;
    }
    if (copying && !(c == '&' && strip)) destination[++written] = c;
    ++at;
  }
  destination[0] = static_cast<unsigned char>(written);
  return found ? 1 : 0;
}

int32_t KLFileNameToCreatorType(const unsigned char* name, KLOSType* creator, KLOSType* type) {
  *creator = KLFourCC("mdos");
  *type = 0;
  const int name_length = name[0];
  KLStr255 item;
  // A valid item has at most 13 characters. Reading up to 15 keeps those whole and leaves longer
  // ones too long for ExtensionLength to accept.
  for (int32_t n = 1; KLGetIndStringMax(item, kKLFileTypeList, n, 15); ++n) {
    const int ext = ExtensionLength(item);
    // The name must be longer than the extension to have room for the dot: in "a.txt" the dot is
    // looked for at index 5 - 3 = 2.
    if (ext == 0 || name_length <= ext || name[name_length - ext] != '.') continue;
    bool match = true;
    for (int i = 0; i < ext && match; ++i) {
      unsigned char nc = name[name_length - ext + 1 + i], ic = item[1 + i];
      // Only the item's character is raised, so an item's 't' accepts 't' and 'T', while an item's
      // 'T' accepts 'T' alone.
      match = nc == ic || nc == std::toupper(ic);
    }
    if (!match) continue;
    *creator = Pack(item + ext + 2);
    *type = Pack(item + ext + 6);
    return 1;
  }
  return 0;
}

int32_t KLCFileNameToCreatorType(const char* name, KLOSType* creator, KLOSType* type) {
  KLStr255 p;
  KLCToPStr(p, name);
  return KLFileNameToCreatorType(p, creator, type);
}

int32_t KLAppendExtensionForType(unsigned char* destination, int32_t maximum, KLOSType type) {
  KLStr255 item;
  for (int32_t n = 1; KLGetIndStringMax(item, kKLFileTypeList, n, 255); ++n) {
    const int ext = ExtensionLength(item);
    // The type is the last four characters, from index 9 in an item of 12. The form is tested
    // first because a shorter item could put that index before the buffer.
    if (ext == 0 || Pack(item + item[0] - 3) != type) continue;
    KLStr255 piece;
    KLPStrSet(piece, ".");
    // Dot and extension are each cut to the limit, and the result is 1 even then: 8 characters
    // with a maximum of 11 gain only ".tx" from "txt".
    KLPStrNCat(destination, piece, maximum);
    KLPStrFromBytes(piece, item + 1, ext, ext);
    KLPStrNCat(destination, piece, maximum);
    return 1;
  }
  return 0;
}

int32_t KLCAppendExtensionForType(char* destination, int32_t maximum, KLOSType type) {
  maximum = Clamp255(maximum);
  KLStr255 p;
  KLCToPStrN(p, destination, maximum);
  int32_t found = KLAppendExtensionForType(p, maximum, type);
  // Copied back only on success, so a type without an item leaves the caller's text untouched.
  if (found) KLPToCStr(destination, p);
  return found;
}

int32_t KLEqualOSTypeNoCase(KLOSType a, KLOSType b) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::toupper(static_cast<int>((a >> shift) & 0xFF)) != std::toupper(static_cast<int>((b >> shift) & 0xFF)))
      return 0;
  }
  return 1;
}

void KLGetShortcutText(unsigned char* destination, int32_t command, int32_t maximum) {
  destination[0] = 0;
  maximum = Clamp255(maximum);
  if (maximum < 5) return;
  const KLShortcutRecord* record = nullptr;
  if (KLPtrTable* table = KLShortcutTable()) {
    for (int32_t i = 0; i < table->count && i < kKLPtrTableMax; ++i) {
      if (table->entries[i].key == static_cast<uint32_t>(command) && table->entries[i].block) {
        record = static_cast<const KLShortcutRecord*>(table->entries[i].block);
        break;
      }
    }
  }
  if (!record) return;
  KLStr255 piece;
  KLPStrSet(piece, " (");
  KLPStrNCat(destination, piece, maximum);
  const struct {
    uint8_t flag;
    int32_t item;
  } modifiers[] = {{kKLShortcutCtrl, 1}, {kKLShortcutAlt, 2}, {kKLShortcutShift, 3}};
  // The array fixes the order Ctrl, Alt, Shift, whatever the bit values. Flags 0x0C with key 's'
  // give " (Ctrl+Shift+S)"; a modifier whose name is missing from the list is left out.
  for (const auto& m : modifiers) {
    if ((record->flags & m.flag) && KLGetIndStringMax(piece, kKLShortcutList, m.item, 40))
      KLPStrNCat(destination, piece, maximum);
  }
  if (record->key_text) {
    KLCToPStrN(piece, record->key_text, 39);
    KLPStrNCat(destination, piece, maximum);
  } else if (destination[0] < maximum) {
    destination[++destination[0]] = static_cast<unsigned char>(std::toupper(record->key));
  }
  // The closing bracket is dropped when the text already fills the limit.
  if (destination[0] < maximum) destination[++destination[0]] = ')';
}
