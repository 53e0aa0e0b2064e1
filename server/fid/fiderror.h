// Short English names of the file layer's result codes, written into the log lines of the
// server's file identity code next to the code ("(4105) object does not exist"). These are
// not the user texts of the same codes (the string table's) and not the translation of
// system errors (KLMapFileError, runtime/klfile/klvolume.h).
#pragma once

#include <cstdint>

// The name of a code: 0 and 4101-4133 have their own; any other code is "unknown error".
// Never null.
const char* FileErrorName(int32_t code);
