// The provider library the program loads as "CAPI2032.DLL": the ten entry points of the
// ISDN controller interface, exported by name and by ordinal (1-10 through the ordinal
// table), each forwarding to the simulated exchange in the program that loaded it
// (platform/capi_exchange.h). Loading fails when the program does not export the
// exchange, which the program sees as a missing library.
#include <cstdint>

#include "platform/capi_exchange.h"
#include "platform/modules.h"

#define VELL_EXPORT extern "C" __attribute__((visibility("default")))

VELL_EXPORT uint32_t CAPI_REGISTER(uint32_t messageBufferSize, uint32_t maxLogicalConnections, uint32_t maxBDataBlocks,
                                   uint32_t maxBDataLength, uint32_t* applId) {
  return VellCapiRegister(messageBufferSize, maxLogicalConnections, maxBDataBlocks, maxBDataLength, applId);
}
VELL_EXPORT uint32_t CAPI_RELEASE(uint32_t applId) { return VellCapiRelease(applId); }
VELL_EXPORT uint32_t CAPI_PUT_MESSAGE(uint32_t applId, void* message) { return VellCapiPutMessage(applId, message); }
VELL_EXPORT uint32_t CAPI_GET_MESSAGE(uint32_t applId, void** message) { return VellCapiGetMessage(applId, message); }
VELL_EXPORT uint32_t CAPI_WAIT_FOR_SIGNAL(uint32_t applId) { return VellCapiWaitForSignal(applId); }
VELL_EXPORT uint32_t CAPI_GET_MANUFACTURER(char* buffer) { return VellCapiGetManufacturer(buffer); }
VELL_EXPORT uint32_t CAPI_GET_VERSION(uint32_t* major, uint32_t* minor, uint32_t* manufacturerMajor,
                                      uint32_t* manufacturerMinor) {
  return VellCapiGetVersion(major, minor, manufacturerMajor, manufacturerMinor);
}
VELL_EXPORT uint32_t CAPI_GET_SERIAL_NUMBER(char* buffer) { return VellCapiGetSerialNumber(buffer); }
VELL_EXPORT uint32_t CAPI_GET_PROFILE(void* buffer, uint32_t controller) {
  return VellCapiGetProfile(buffer, controller);
}
VELL_EXPORT uint32_t CAPI_INSTALLED() { return VellCapiInstalled(); }

namespace {
const vell::platform::OrdinalEntry kOrdinals[] = {
    {1, "CAPI_REGISTER"},        {2, "CAPI_RELEASE"},          {3, "CAPI_PUT_MESSAGE"}, {4, "CAPI_GET_MESSAGE"},
    {5, "CAPI_WAIT_FOR_SIGNAL"}, {6, "CAPI_GET_MANUFACTURER"}, {7, "CAPI_GET_VERSION"}, {8, "CAPI_GET_SERIAL_NUMBER"},
    {9, "CAPI_GET_PROFILE"},     {10, "CAPI_INSTALLED"},
};
}  // namespace

VELL_EXPORT const vell::platform::OrdinalTable VellModuleOrdinalTable = {10, kOrdinals};
