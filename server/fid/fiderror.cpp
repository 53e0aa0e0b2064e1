/*
 * Turns a result code into a short English text by indexing a table of consecutive codes that
 * starts at 4101; 0 is answered before the table, and a code outside it gets a fixed text.
 */
#include "server/fid/fiderror.h"

namespace {

constexpr int32_t kFirstCode = 4101;
// Position is the mapping: entry i names code 4101 + i, so 4105 reads index 4. An entry inserted
// or dropped in the middle would shift the name of each later code.
constexpr const char* kNames[] = {
    "read error",                                // 4101
    "write error (disk full?)",                  // 4102
    "buffer overflow",                           // 4103
    "object is not open",                        // 4104
    "object does not exist",                     // 4105
    "object already exists",                     // 4106
    "end of data encountered",                   // 4107
    "insufficient memory",                       // 4108
    "cancelled by user",                         // 4109
    "not implemented",                           // 4110
    "cannot open object",                        // 4111
    "cannot create object",                      // 4112
    "error during operation",                    // 4113
    "resource fork not supported",               // 4114
    "object is already open",                    // 4115
    "operation crosses volumes",                 // 4116
    "access denied",                             // 4117
    "invalid data",                              // 4118
    "specified volume does not exist",           // 4119
    "object is not a valid directory",           // 4120
    "program or system limit exceeded",          // 4121
    "that type of volume is not supported",      // 4122
    "volume file information is READ-ONLY",      // 4123
    "system file information is READ-ONLY",      // 4124
    "internal program error or bad arguments)",  // 4125
    "network file system error",                 // 4126
    "cannot load/run program",                   // 4127
    "seek failed",                               // 4128
    "path is not mirrored",                      // 4129
    "disk full",                                 // 4130
    "sync failed",                               // 4131
    "rename failed",                             // 4132
    "close failed",                              // 4133
};
// Taken from the table, so an appended name widens the accepted range by itself: 33 entries cover
// 4101 to 4133.
constexpr int32_t kCount = static_cast<int32_t>(sizeof kNames / sizeof kNames[0]);

}  // namespace

const char* FileErrorName(int32_t code) {
  if (code == 0) return "no error";
  // Both bounds are tested before the subtraction, so 4134 or a negative code falls through
  // instead of indexing outside the table.
  if (code >= kFirstCode && code < kFirstCode + kCount) return kNames[code - kFirstCode];
  return "unknown error";
}
