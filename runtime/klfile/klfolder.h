// Folders, listings and whole-file operations of the disk file (CDiskFile in klfile.h):
// existence tests, create and delete, unique names, move and rename, copy, launch,
// listings and item counts.
//
// Generated unique names are a first letter chosen when the operation starts ("A" plus
// the tick count modulo 26) followed by a counter of capital letters of at most 7
// letters: L, LA, LB, ... LZ, LAA, ... up to L and seven letters.
#pragma once

#include "runtime/klerr.h"

inline constexpr int kKLUniqueCounterMax = 7;  // letters of the counter (buffer 8)

// Steps the counter of a generated name (a zero-terminated text of capital letters, 8
// bytes): an empty counter becomes "A"; otherwise the last letter goes up by one, a "Z"
// becoming "A" and carrying to its left; all "Z" becomes one letter longer, all "A".
// Returns 0, or 4112 when the counter would need 8 letters (the names have run out; the
// counter is then unchanged).
KLErr KLNextUniqueCounter(char* counter);
