// Reading settings texts into records through key tables.
#include "runtime/klkeyword.h"

#include <cstring>

#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltoken.h"

namespace {

const SettingsKeyTable* FindKey(const SettingsKeyTable* table, const char* key) {
  if (table == nullptr || key[0] == 0) return nullptr;
  for (const SettingsKeyTable* e = table; e->name[0] != 0; ++e) {
    const size_t n = strnlen(e->name, sizeof e->name);
    if (std::strlen(key) == n && std::memcmp(e->name, key, n) == 0) return e;
  }
  return nullptr;
}

void StoreValue(const SettingsKeyTable& entry, void* record, int unescape, const char* value) {
  if (record == nullptr) return;
  auto* field = static_cast<unsigned char*>(record) + entry.offset;
  KLStr255 text;
  switch (entry.type) {
    case kKLKeyShort:
    case kKLKeyLong: {
      KLCToPStr(text, value);
      int32_t number = 0;
      KLStringToNum(text, &number);
      if (entry.type == kKLKeyShort) {
        const auto narrow = static_cast<int16_t>(number);
        std::memcpy(field, &narrow, sizeof narrow);
      } else {
        std::memcpy(field, &number, sizeof number);
      }
      break;
    }
    case kKLKeyText: {
      const int maximum = entry.maximum > 255 ? 255 : entry.maximum;
      char unescaped[256];
      if (unescape) {
        KLUnescapeString(unescaped, value, maximum);
        value = unescaped;
      }
      KLCToPStrN(text, value, maximum);
      std::memcpy(field, text, size_t{text[0]} + 1);
      break;
    }
    default:
      break;
  }
}

// True when nothing but white space and equals signs is left: a key there has no value.
bool NoValueLeft(const char* p) {
  for (; *p != 0; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' && *p != '\f' && *p != '=') return false;
  }
  return true;
}

}  // namespace

KLErr KLParseKeyValueLine(const char* text, const SettingsKeyTable* table, void* record, int unescape,
                          KLKeyValueHandler handler) {
  char key[256];
  char value[256];
  const char* p = text ? text : "";
  for (;;) {
    p = KLGetToken255(p, key);
    // An empty quoted token is not the end of the text; it matches no key.
    if (key[0] == 0 && *p == 0) break;
    const SettingsKeyTable* entry = FindKey(table, key);
    // A key at the end of the text without a value leaves its field as it was.
    if (NoValueLeft(p)) break;
    p = KLGetValueToken(p, value, 255);
    if (entry == nullptr) continue;
    if (handler == nullptr) {
      StoreValue(*entry, record, unescape, value);
    } else if (entry->id != 0) {
      KLStr255 pvalue;
      KLCToPStr(pvalue, value);
      handler(record, entry->id, entry->type, pvalue);
    }
  }
  return kNoErr;
}
