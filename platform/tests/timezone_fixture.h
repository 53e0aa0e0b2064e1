// A SYSTEMTIME from its fields, for the tests of times, zones and locale formats.
#pragma once

#include "platform/win32/types.h"

namespace vell::testing {

inline SYSTEMTIME SystemTimeOf(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                               int millis = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  st.wMilliseconds = static_cast<WORD>(millis);
  return st;
}

}  // namespace vell::testing
