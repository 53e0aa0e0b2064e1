/*
 * Finds the number of the user's language and fetches texts from the string lists numbered by it.
 * A text request goes from language and base list to a concrete list, then to the item, and
 * nothing is cached between requests.
 */
#include "notifier/nflang.h"

#include "platform/win32/time.h"
#include "runtime/klstrlist.h"

uint16_t NotifierLanguageOfLocale(uint16_t primary) {
  struct Map {
    uint16_t primary;
    uint16_t language;
  };
  static const Map kMap[] = {{1, 12},  {4, 19},  {6, 7},   {7, 2},   {8, 14},  {10, 6},  {11, 13},
                             {12, 1},  {13, 10}, {14, 26}, {15, 15}, {16, 3},  {17, 11}, {18, 23},
                             {19, 4},  {20, 9},  {21, 25}, {22, 8},  {29, 5},  {30, 22}, {31, 17}};
  for (const Map& m : kMap)
    if (m.primary == primary) return m.language;
  return 0;
}

uint16_t NotifierLanguage(uint16_t setting) {
  if (setting != 0) return setting;
  return NotifierLanguageOfLocale(PRIMARYLANGID(LANGIDFROMLCID(GetUserDefaultLCID())));
}

std::string NotifierListItem(int32_t list, int32_t item) {
  if (list < 0 || item < 1 || item > 16) return {};
  // The id wraps at 65536; ids keep their place within a list of 16, so list L reads as
  // list L mod 4096.
  unsigned char text[256];
  // Language 19 with base list 3 gives list 19003, read as 2619; both numbers lead to string id
  // 41904 for item 1.
  if (!KLGetIndString(text, list % 4096, item)) return {};
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

int32_t NotifierTextList(int32_t base, uint16_t language) {
  if (language == 0) return base;
  const int32_t first = language * 1000 + 1;
  // One item stands for the whole language, so a text missing from a language that is carried
  // comes back empty, not in English.
  return NotifierListItem(first, 1).empty() ? base : language * 1000 + base;
}

std::string NotifierText(int32_t base, int32_t item, uint16_t language) {
  return NotifierListItem(NotifierTextList(base, language), item);
}
