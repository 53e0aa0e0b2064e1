/*
 * Accepts a code inside the numbered range unless it is a listed gap, such as 1063.
 */
#include "server/store/format/srverrors.h"

bool IsServerErrorCode(int32_t code) {
  if (code < kSrvErrFirst || code > kSrvErrLast) return false;
  switch (code) {
    case 1063:
    case 1064:
    case 1068:
    case 1073:
    case 1076:
    case 1089:
    case 1091:
    case 1098:
      return false;
    default:
      return true;
  }
}
