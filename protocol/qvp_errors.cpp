// Protocol error codes: text ids and the connection failure mapping.
#include "protocol/qvp_errors.h"

#include "runtime/klerrtext.h"
#include "runtime/klstrlist.h"

namespace {

// Turns protocol codes into string-table ids, short names and connection failures by range tests
// and arithmetic. The id functions answer -1 outside their ranges, while the name lookup answers 0
// and an empty string.
constexpr int32_t kShortNameList = 1001;  // item code - 1000

bool IsServerCode(int32_t code) { return code >= kSrvErrFirst && code <= kSrvErrLast; }

}  // namespace

int32_t QVPConnectFailureCode(int32_t progress) {
  switch (progress) {
    case 10:
      return kQVPErrLineBusy;
    case 11:
      return kQVPErrNoDialTone;
    case 12:
      return kQVPErrNoAnswer;
    case 13:
      return kQVPErrNoCarrier;
    default:
      return kQVPErrServerModemSilent;
  }
}

int32_t QVPErrorShortNameId(int32_t code) {
  // Code 1027 gives 1001 * 16 + 27 - 1 = 16042. An id is returned for the whole range, even for
  // codes that have no text.
  return IsServerCode(code) ? kShortNameList * 16 + (code - 1000) - 1 : -1;
}

int32_t QVPErrorSentenceId(int32_t code) {
  const bool has_sentence = IsServerCode(code) || (code >= kQVPErrClientOutOfMemory && code <= kQVPErrFieldTooLarge) ||
                            (code >= kQVPErrLineBusy && code <= kQVPErrServerModemSilent) || code == kQVPErrNoCarrier;
  return has_sentence ? KLErrorTextId(code) : -1;
}

int32_t QVPGetErrorShortName(int32_t code, unsigned char* text) {
  // Emptied before the range test, so text must not be null.
  text[0] = 0;
  if (!IsServerCode(code)) return 0;
  return KLGetIndString(text, kShortNameList, code - 1000);
}
