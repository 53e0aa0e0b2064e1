// Feeds the gateway client a peer's arbitrary replies: each step is a code byte and the
// bytes of a record (a length byte, then up to that many bytes; the rest of the record is
// zero). Whatever arrives (unknown codes, object data for unknown ids, open replies out of
// state, deep folders, attachments without a parent), the client must never read past a
// record, confirm an item the import did not file, or leave an item the import never hears
// the end of (an item a stopped run hands back is marked unread again, not confirmed).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/gateway/gatewayclient.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Tally {
  std::set<void*> open;
  int filed = 0;
  int confirms = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tally tally;
  GatewayClientStart start;
  start.flags = static_cast<uint32_t>(size != 0 ? data[0] : 0) << 10 | kGWCPassWhole | kGWCSiteData;
  start.io.context = &tally;
  start.io.send = [](void* t, int32_t code, uint8_t* rec) -> KLErr {
    // A mark with value 1 hands an item back unread (a stopped run): no confirm.
    const bool handBack = code == kQVPUpdateField && QVPRec16(rec, QVPUpdateRequest::kWord) == 1;
    if ((code == kQVPDeleteFieldData || code == kQVPUpdateField) && !handBack) ++static_cast<Tally*>(t)->confirms;
    return 0;
  };
  start.io.print = [](void*, const char*) {};
  start.import.context = &tally;
  start.import.newSite = [](void*, const uint8_t*) { return true; };
  start.import.newMessage = [](void* t, uint16_t, const uint8_t*) -> void* {
    auto* m = new int(0);
    static_cast<Tally*>(t)->open.insert(m);
    return m;
  };
  start.import.part = [](void* m, const uint8_t*) { ++*static_cast<int*>(m); };
  static Tally* current = nullptr;
  current = &tally;
  start.import.finish = [](void* m, int32_t result) -> KLErr {
    Check(current->open.erase(m) == 1);
    delete static_cast<int*>(m);
    if (result == 0) ++current->filed;
    return result;
  };
  GatewayClient* client = nullptr;
  if (StartGatewayClient(start, &client).code() != 0) return 0;
  size_t at = size != 0 ? 1 : 0;
  while (at + 2 <= size && GatewayClientState(client) != kGWCFinished) {
    const int32_t code = data[at];
    const size_t n = data[at + 1];
    at += 2;
    uint8_t record[kQVPRecordSize] = {};
    const size_t take = n < size - at ? n : size - at;
    std::memcpy(record, data + at, take);
    at += take;
    GatewayClientEvent(client, code, record);
    GatewayClientIdle(client);
  }
  DestroyGatewayClient(client);
  Check(tally.open.empty());
  Check(tally.confirms <= tally.filed);
  return 0;
}
