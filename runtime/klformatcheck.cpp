/*
 * Walks a format once and counts its conversions, giving up with -1 at the first that is not a
 * plain 32-bit number.
 */
#include "runtime/klformatcheck.h"

#include <cstring>

int KLCountNumberConversions(std::string_view format) {
  int seen = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && format[i] != 0 && std::strchr("-+ #0", format[i])) ++i;
    while (i < format.size() && ((format[i] >= '0' && format[i] <= '9') || format[i] == '.')) ++i;
    if (i < format.size() && (format[i] == 'l' || format[i] == 'h')) ++i;
    // The zero test is needed because strchr also finds its own terminator.
    if (i >= format.size() || format[i] == 0 || !std::strchr("diuxXo", format[i])) return -1;
    ++seen;
  }
  return seen;
}
