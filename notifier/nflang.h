// The notifier's languages: every visible text comes from a string list, in the user's language
// when the program carries it, else in English.
#pragma once

#include <cstdint>
#include <string>

// Base lists of the texts.
inline constexpr int32_t kListCommon = 1;      // "OK", the product name
inline constexpr int32_t kListStatus = 2;      // the status window without an alert
inline constexpr int32_t kListNewMail = 3;     // a new-mail alert
inline constexpr int32_t kListUnread = 8;      // an unread-mail alert
inline constexpr int32_t kListSettings = 100;  // the settings dialog
inline constexpr int32_t kListTrayMenu = 901;  // the tray menu and the About box's title

// The language number of a Windows primary language id (the low 10 bits of a locale id);
// 0 (English) for any language without a number.
uint16_t NotifierLanguageOfLocale(uint16_t primaryLanguage);

// The language in use: the setting, or for 0 the user's locale.
uint16_t NotifierLanguage(uint16_t setting);

// The list a text of base list `base` comes from: language * 1000 + base when the program
// carries that language (item 1 of list language * 1000 + 1 is there and not empty), else
// `base`.
int32_t NotifierTextList(int32_t base, uint16_t language);

// Item `item` of list `list`, string id list * 16 + item - 1 taken modulo 65536; empty when
// missing.
std::string NotifierListItem(int32_t list, int32_t item);

// Item `item` of base list `base` in `language`.
std::string NotifierText(int32_t base, int32_t item, uint16_t language);
