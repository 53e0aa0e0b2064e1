// Checks a printf-style format that comes from a resource or a template before the program
// formats with it, so that a damaged text cannot pick arguments that were never passed.
#pragma once

#include <string_view>

// The number of conversions in a format when each takes one 32-bit number (d i u x X o with
// flags, a fixed width and precision, one l or h; "%%" is no conversion); -1 when any takes
// something else (a text, a pointer, a width argument, a count to store).
int KLCountNumberConversions(std::string_view format);
