// Feeds arbitrary bytes to the readers of what gateways keep and receive: a gateway
// document's form fields (with its schedule windows normalised), the multi-site setup's
// fields, and the import ledger's file. The first byte picks the reader; the rest is the
// data. Texts must come out within their maxima, windows that stay on must be sound, and the
// ledger's whole records must lie inside the data.
#include <cstdint>
#include <cstdlib>

#include "server/gateway/gatewayconfig.h"
#include "server/gateway/importledger.h"
#include "server/gateway/multisite.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Gateway(const uint8_t* data, size_t size) {
  GatewayConfig c;
  GatewaySchedule s[2];
  (void)ReadGatewayFields(data, size, &c, s);
  Check(c.userId.size() <= 15 && c.password.size() <= 12 && c.account.size() <= 15);
  Check(c.address.size() <= 127 && c.firstDocument.size() <= 255 && c.retryDocument.size() <= 255);
  for (GatewaySchedule& w : s) {
    if (NormaliseSchedule(&w).code() != 0) Check(w.kind == 0);
    if (w.kind == 1 || w.kind == 2) {
      Check(w.count >= 1 && w.count <= 10000);
      Check(w.startHour >= 0 && w.startHour <= 23 && w.endHour >= 0 && w.endHour <= 23);
    }
  }
}

void Setup(const uint8_t* data, size_t size) {
  MultiSiteSetup s;
  (void)ReadMultiSiteFields(data, size, &s);
  Check(s.batchPassword.size() <= 12);
}

void Ledger(const uint8_t* data, size_t size) {
  size_t valid = 0;
  const auto entries = ParseLedger(data, size, &valid);
  Check(valid <= size && valid % kLedgerRecordSize == 0);
  Check(entries.size() <= valid / kLedgerRecordSize);
  for (const LedgerEntry& e : entries) Check(e.key.name[0] <= 31 && e.state >= kLedgerPending && e.state <= kLedgerConfirmed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: Gateway(data + 1, size - 1); break;
    case 1: Setup(data + 1, size - 1); break;
    default: Ledger(data + 1, size - 1); break;
  }
  return 0;
}
