// The dispatcher's request records: any code and record bytes before and after login, and
// a tagged-field buffer read into a record by a map of every conversion kind.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/qvp_catalog.h"
#include "server/dispatch/dispatcher.h"
#include "server/service/login.h"
#include "server/session/formfields.h"
#include "server/session/session.h"

namespace {

// The id is length-prefixed: only the bytes 3, 'a', 'n', 'n' find an account, and any other id
// gets 1003. The password is stored the same way, as length 2 and "pw".
KLErr Find(const unsigned char* id, LoginAccount* out) {
  if (id[0] != 3 || std::memcmp(id + 1, "ann", 3) != 0) return 1003;
  *out = LoginAccount{};
  UserPrivileges own = out->profile.privileges();
  own.setAllow(1);
  out->profile.setPrivileges(own);
  std::memcpy(out->password, "\x02pw", 3);
  return 0;
}

// The map is passed on without a count, so the all-zero row must stay last.
const FieldMapEntry kMap[] = {
    {1, 1, 0, 0, 20}, {2, 2, 6, 22, 0}, {2, 2, 14, 22, 0}, {3, 3, 14, 24, 0}, {4, 4, 6, 28, 3}, {5, 5, 7, 30, 0},
    {6, 6, 6, 32, 17}, {7, 7, 80, 36, 0}, {8, 8, 0, 40, 16}, {9, 9, 6, 56, 0x0402}, {0, 0, 0, 0, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    LoginAccountHooks hooks{&Find, nullptr};
    SetLoginAccountHooks(&hooks);
    return true;
  }();
  (void)ready;
  // Two selector bytes come first; a shorter input would make size - 2 wrap around below.
  if (size < 2) return 0;
  Session session;
  session.state = (data[0] & 1) ? kSessLoggedIn : kSessConnHold;
  // Codes run from 0 to 69, so a byte of 75 gives code 5.
  const int32_t code = data[1] % 70;
  uint8_t record[kQVPRecordSize] = {};
  // A short input leaves the record's tail zero, and a long one is cut to the record size.
  std::memcpy(record, data + 2, size - 2 < sizeof record ? size - 2 : sizeof record);
  (void)DispatchRequest(&session, code, record);

  // The same bytes serve again as tagged fields, here at their full length.
  uint8_t target[64] = {};
  (void)ReadTaggedFields(data + 2, size - 2, target, sizeof target, kMap);
  // Packing runs whatever the read returned, so it also meets a partly filled or zero target.
  uint8_t packed[256];
  size_t count = 0;
  (void)PackFormFields(packed, sizeof packed, target, sizeof target, kMap, &count);
  return 0;
}
