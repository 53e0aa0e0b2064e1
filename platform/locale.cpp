// The configured locale and the kernel32 locale calls built on it.
#include "platform/locale.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/timezone.h"
#include "platform/win32/kernel.h"
#include "platform/win32/time.h"

namespace vell::platform {
namespace {

// Guards gLocale. Readers take a copy through CurrentLocale, so a formatting call works on one
// consistent set of texts even if SetLocale runs meanwhile.
std::mutex gLocaleMutex;
LocaleConfig gLocale;

// One element of a picture: a run of one field letter, or literal text.
struct PictureItem {
  char letter;  // 0 for literal text
  int run;
  std::string text;
};

// Splits a picture into field runs and literal text; `letters` names the characters that count as
// fields. "dddd, d. MMMM yyyy" gives d x4, ", ", d x1, ". ", M x4, " " and y x4. A letter not
// listed is literal, and an unclosed quote runs to the end.
std::vector<PictureItem> ParsePicture(const std::string& picture, const char* letters) {
  std::vector<PictureItem> items;
  auto literal = [&items](char c) {
    // Neighbouring literal characters share one item, whether quoted or not, so FormatTimePicture
    // can drop a whole separator by dropping one item.
    if (items.empty() || items.back().letter != 0) items.push_back({0, 0, {}});
    items.back().text += c;
  };
  for (size_t i = 0; i < picture.size();) {
    char c = picture[i];
    if (c == '\'') {
      // Quoted text; '' stands for one quote, inside or outside quotes.
      if (i + 1 < picture.size() && picture[i + 1] == '\'') {
        literal('\'');
        i += 2;
        continue;
      }
      ++i;
      while (i < picture.size()) {
        if (picture[i] == '\'') {
          if (i + 1 < picture.size() && picture[i + 1] == '\'') {
            literal('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal(picture[i++]);
      }
      continue;
    }
    // strchr also finds the terminator of `letters`, so a zero character must be excluded first or
    // it would pass as a field.
    if (c != 0 && std::strchr(letters, c)) {
      size_t j = i;
      while (j < picture.size() && picture[j] == c) ++j;
      items.push_back({c, static_cast<int>(j - i), {}});
      i = j;
      continue;
    }
    literal(c);
    ++i;
  }
  return items;
}

// Pads with zeros to at least `width` digits and never cuts: 5 with width 2 gives "05", and 12
// with width 1 gives "12".
std::string Number(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

}  // namespace

// Returns a copy, so the caller needs no lock afterwards.
LocaleConfig CurrentLocale() {
  std::lock_guard lock(gLocaleMutex);
  return gLocale;
}

void SetLocale(const LocaleConfig& locale) {
  std::lock_guard lock(gLocaleMutex);
  gLocale = locale;
}

void ResetLocale() { SetLocale(LocaleConfig{}); }

// Starts from the defaults of LocaleConfig, so a member not assigned here, such as the time
// separator, keeps its default.
LocaleConfig GermanLocale() {
  LocaleConfig l;
  l.lcid = 0x0407;
  l.language = "Deutsch (Deutschland)";
  l.english_language = "German";
  l.abbreviated_language = "DEU";
  l.country = "Deutschland";
  l.country_code = "49";
  l.oem_code_page = "850";
  l.list_separator = ";";
  l.decimal = ",";
  l.thousand = ".";
  l.date_separator = ".";
  l.short_date = "dd.MM.yyyy";
  l.long_date = "dddd, d. MMMM yyyy";
  l.time_format = "HH:mm:ss";
  l.am = "";
  l.pm = "";
  // In the Windows numbering 0 is Monday, although the day name arrays below begin with Sunday.
  l.first_day_of_week = "0";
  l.day_names = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  l.abbreviated_day_names = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  // The texts are single-byte Windows-1252, in which E4 is the a-umlaut. The escape ends before
  // the "r" because that is not a hex digit.
  l.month_names = {"Januar", "Februar", "M\xE4rz",   "April",    "Mai",      "Juni",
                   "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  l.abbreviated_month_names = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  return l;
}

// With the German locale, 2 January 2024 gives "02.01.2024" for the short picture and "Dienstag,
// 2. Januar 2024" for the long one. The caller must pass a valid date; GetDateFormatA checks it
// beforehand.
std::string FormatDatePicture(const LocaleConfig& locale, const SYSTEMTIME& date, const std::string& picture) {
  std::string out;
  int64_t days = DaysFromCivil(date.wYear, date.wMonth, date.wDay);
  // The weekday is computed from the date, so the wDayOfWeek the caller supplied has no influence.
  // It indexes name arrays that start with Sunday.
  unsigned weekday = WeekdayFromDays(days);
  for (const auto& item : ParsePicture(picture, "dMy")) {
    switch (item.letter) {
      case 'd':
        if (item.run == 1) out += std::to_string(date.wDay);
        else if (item.run == 2) out += Number(date.wDay, 2);
        else if (item.run == 3) out += locale.abbreviated_day_names[weekday];
        else out += locale.day_names[weekday];
        break;
      case 'M':
        if (item.run == 1) out += std::to_string(date.wMonth);
        else if (item.run == 2) out += Number(date.wMonth, 2);
        else if (item.run == 3) out += locale.abbreviated_month_names[(date.wMonth + 11) % 12];
        else out += locale.month_names[(date.wMonth + 11) % 12];
        break;
      case 'y':
        // For 2005, "y" gives 5, "yy" gives 05, and three or more letters give 2005.
        if (item.run == 1) out += std::to_string(date.wYear % 100);
        else if (item.run == 2) out += Number(date.wYear % 100, 2);
        else out += std::to_string(date.wYear);
        break;
      default:
        out += item.text;
    }
  }
  return out;
}

// Works in two passes: the first marks the fields the flags leave out along with their separators,
// the second prints what remains. With TIME_NOSECONDS, "HH:mm:ss" at 14:05:09 loses the seconds
// and the colon before them and gives "14:05".
std::string FormatTimePicture(const LocaleConfig& locale, const SYSTEMTIME& time, const std::string& picture,
                              DWORD flags) {
  auto items = ParsePicture(picture, "hHmst");
  // Leaving out a field takes the separator before it along.
  auto dropped = [flags](char letter) {
    switch (letter) {
      // Leaving out the minutes leaves out the seconds as well, so either flag drops them.
      case 's': return (flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) != 0;
      case 'm': return (flags & TIME_NOMINUTESORSECONDS) != 0;
      case 't': return (flags & TIME_NOTIMEMARKER) != 0;
      default: return false;
    }
  };
  std::vector<bool> keep(items.size(), true);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].letter && dropped(items[i].letter)) {
      keep[i] = false;
      // Only a literal directly before the field is dropped. In "h:mm:ss tt" without seconds, the
      // blank before the marker belongs to the marker and stays.
      if (i > 0 && items[i - 1].letter == 0) keep[i - 1] = false;
    }
  }
  // A marker at the very start drops the separator after it instead.
  if (!items.empty() && items[0].letter == 't' && !keep[0] && items.size() > 1 && items[1].letter == 0) keep[1] = false;

  const bool force24 = (flags & TIME_FORCE24HOURFORMAT) != 0;
  const std::string& marker = time.wHour < 12 ? locale.am : locale.pm;
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) continue;
    const auto& item = items[i];
    // Runs longer than two count as two.
    int width = item.run >= 2 ? 2 : 1;
    switch (item.letter) {
      case 'h': {
        // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1. TIME_FORCE24HOURFORMAT
        // changes only this field, as H is already on 24 hours.
        int hour = force24 ? time.wHour : (time.wHour % 12 == 0 ? 12 : time.wHour % 12);
        out += Number(hour, width);
        break;
      }
      case 'H': out += Number(time.wHour, width); break;
      case 'm': out += Number(time.wMinute, width); break;
      case 's': out += Number(time.wSecond, width); break;
      case 't':
        if (item.run == 1) out += marker.substr(0, 1);
        else out += marker;
        break;
      default: out += item.text;
    }
  }
  return out;
}

}  // namespace vell::platform

// ---- kernel32 calls ----

namespace {

// Accepts the two default identifiers and the configured locale's own; the override flag is masked
// off first because callers may combine it with the identifier.
bool KnownLocale(LCID lcid, const vell::platform::LocaleConfig& locale) {
  lcid &= ~LOCALE_NOUSEROVERRIDE;
  return lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == locale.lcid;
}

// Copies the text with its zero; answers as the locale calls do.
int Answer(const std::string& text, LPSTR out, int size) {
  int needed = static_cast<int>(text.size()) + 1;
  if (size < 0 || (size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, text.c_str(), static_cast<size_t>(needed));
  return needed;
}

// "0" month-day-year, "1" day-month-year, "2" year-month-day: the order of the short date.
std::string DateOrder(const std::string& picture) {
  size_t d = picture.find('d'), m = picture.find('M'), y = picture.find('y');
  if (y < m && y < d) return "2";
  if (d < m) return "1";
  return "0";
}

// Looks up one item, first in the four numbered name ranges and then among the single values.
// False means the type is not supported, and *text is then left alone. The caller has already
// removed LOCALE_NOUSEROVERRIDE from `type`.
bool LocaleText(const vell::platform::LocaleConfig& l, LCTYPE type, std::string* text) {
  // The Windows constants count from Monday and the array from Sunday: the first constant gives
  // index 1, and the seventh gives (6 + 1) % 7 = 0, Sunday.
  if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7) {
    *text = l.day_names[(type - LOCALE_SDAYNAME1 + 1) % 7];  // 1 is Monday
    return true;
  }
  if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7) {
    *text = l.abbreviated_day_names[(type - LOCALE_SABBREVDAYNAME1 + 1) % 7];
    return true;
  }
  if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12) {
    *text = l.month_names[type - LOCALE_SMONTHNAME1];
    return true;
  }
  if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12) {
    *text = l.abbreviated_month_names[type - LOCALE_SABBREVMONTHNAME1];
    return true;
  }
  char hex[8];
  switch (type) {
    case LOCALE_ILANGUAGE:
      // Four hex digits without a prefix, so 0x0407 becomes "0407".
      std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(l.lcid & 0xFFFF));
      *text = hex;
      return true;
    case LOCALE_SLANGUAGE: *text = l.language; return true;
    case LOCALE_SENGLANGUAGE: *text = l.english_language; return true;
    case LOCALE_SABBREVLANGNAME: *text = l.abbreviated_language; return true;
    case LOCALE_ICOUNTRY: *text = l.country_code; return true;
    case LOCALE_SCOUNTRY: *text = l.country; return true;
    case LOCALE_IDEFAULTCODEPAGE: *text = l.oem_code_page; return true;
    case LOCALE_IDEFAULTANSICODEPAGE: *text = l.ansi_code_page; return true;
    case LOCALE_SLIST: *text = l.list_separator; return true;
    case LOCALE_SDECIMAL: *text = l.decimal; return true;
    case LOCALE_STHOUSAND: *text = l.thousand; return true;
    case LOCALE_SDATE: *text = l.date_separator; return true;
    case LOCALE_STIME: *text = l.time_separator; return true;
    case LOCALE_SSHORTDATE: *text = l.short_date; return true;
    case LOCALE_SLONGDATE: *text = l.long_date; return true;
    case LOCALE_STIMEFORMAT: *text = l.time_format; return true;
    case LOCALE_IDATE: *text = DateOrder(l.short_date); return true;
    // "1" means a 24-hour clock, derived from an H in the time picture.
    case LOCALE_ITIME: *text = l.time_format.find('H') != std::string::npos ? "1" : "0"; return true;
    case LOCALE_S1159: *text = l.am; return true;
    case LOCALE_S2359: *text = l.pm; return true;
    case LOCALE_IFIRSTDAYOFWEEK: *text = l.first_day_of_week; return true;
    default: return false;
  }
}

// The years are the range a SYSTEMTIME allows. The month is tested before the day, so DaysInMonth
// is only asked about months 1 to 12.
bool ValidDate(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= vell::platform::DaysInMonth(st.wYear, st.wMonth);
}

}  // namespace

LCID GetUserDefaultLCID() { return vell::platform::CurrentLocale().lcid; }
LCID GetSystemDefaultLCID() { return vell::platform::CurrentLocale().lcid; }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }

// An unknown locale and an unsupported type both fail with ERROR_INVALID_PARAMETER.
int GetLocaleInfoA(LCID lcid, LCTYPE type, LPSTR data, int size) {
  auto locale = vell::platform::CurrentLocale();
  std::string text;
  if (!KnownLocale(lcid, locale) || !LocaleText(locale, type & ~LOCALE_NOUSEROVERRIDE, &text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Answer(text, data, size);
}

// Checks locale, flags and date in that order, and the first failure sets the last error. A null
// `date` means the current local time.
int GetDateFormatA(LCID lcid, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR text, int size) {
  auto locale = vell::platform::CurrentLocale();
  if (!KnownLocale(lcid, locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Refuses unknown flags, a date style combined with an explicit picture, and both styles at
  // once.
  if ((flags & ~(DATE_SHORTDATE | DATE_LONGDATE | DATE_USE_ALT_CALENDAR | LOCALE_NOUSEROVERRIDE)) ||
      (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) ||
      ((flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME st;
  if (date) st = *date;
  else GetLocalTime(&st);
  // Must come before formatting, which uses the fields to compute the weekday and to pick names.
  if (!ValidDate(st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An explicit picture wins; without one the short date is the default unless DATE_LONGDATE is
  // given.
  std::string picture = format ? format : (flags & DATE_LONGDATE) ? locale.long_date : locale.short_date;
  return Answer(vell::platform::FormatDatePicture(locale, st, picture), text, size);
}

int GetTimeFormatA(LCID lcid, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR text, int size) {
  auto locale = vell::platform::CurrentLocale();
  if (!KnownLocale(lcid, locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                LOCALE_NOUSEROVERRIDE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  SYSTEMTIME st;
  if (time) st = *time;
  else GetLocalTime(&st);
  // Only the time fields are checked; the date part of the structure is not used and may hold
  // anything.
  if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string picture = format ? format : locale.time_format;
  return Answer(vell::platform::FormatTimePicture(locale, st, picture, flags), text, size);
}
