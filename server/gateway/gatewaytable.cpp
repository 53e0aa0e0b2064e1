#include "server/gateway/gatewaytable.h"

#include <new>
#include <vector>

#include "runtime/klconsole.h"
#include "server/log/srvlog.h"

namespace {

constexpr int32_t kNoMemory = 1002;

std::vector<unsigned char> gTable;  // GatewayTableSize() entries of kGatewayEntrySize bytes
int32_t gConfigured = 0;

}  // namespace

int32_t InitGatewayTable(int32_t count) {
  ResetGatewayTable();
  if (count <= 0) return 0;
  try {
    gTable.assign(static_cast<size_t>(count) * kGatewayEntrySize, 0);
  } catch (const std::bad_alloc&) {
    ResetGatewayTable();
    LogError("Gateways", kNoMemory);
    return kNoMemory;
  }
  return 0;
}

int32_t GatewayTableSize() { return static_cast<int32_t>(gTable.size() / kGatewayEntrySize); }

int32_t GatewayCount() { return gConfigured; }

void GatewayReport() { KLConsolePrintf("%d Gateways\n", GatewayCount()); }

void ResetGatewayTable() {
  std::vector<unsigned char>().swap(gTable);
  gConfigured = 0;
}
