// A simulated ISDN exchange behind the controller interface that the provider library
// (platform/capi2032, loaded by the program as "CAPI2032.DLL") offers.
//
// Test-grade: no line or network is involved. The exchange lives in the program's own
// process; applications register with it, listen on controllers and call one another by
// number. A call to a number is routed to the controller that has it and offered to the
// first application listening there; it clears as "user busy" when every B channel of that
// controller is taken, "no user responding" when nobody listens, "no answer" when the
// offer is not answered within kCapiRingMillis of the platform clock, "unassigned number"
// when no controller has the number. B3 data is copied between the two ends of a call.
//
// The provider's ten entry points are the extern "C" functions at the end; the library
// only forwards to them, so the program must export its symbols (ENABLE_EXPORTS).
//
// The 32-bit Data field of DATA_B3 messages cannot hold an address in a 64-bit process:
// it carries a handle from the data-handle table below, which the program's message layer
// and the exchange both use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell::platform {

struct CapiController {
  std::string number;  // digits that reach this controller
  std::string name;    // the manufacturer text reported for it
  uint16_t bChannels = 2;
};

// How long an offered call rings before it clears as "no answer".
inline constexpr uint32_t kCapiRingMillis = 30000;

// Replaces the exchange's controllers; applications, listens and calls are dropped.
// Default: two controllers, "1001" named "Velloridge ISDN 1" and "1002" named
// "Velloridge ISDN 2", two B channels each. An empty list means no controller installed.
void ConfigureCapiExchange(std::vector<CapiController> controllers);
// Back to the default controllers with no application registered.
void ResetCapiExchangeForTest();
// Number of applications registered now (tests check that the last release took).
uint32_t CapiExchangeApplications();

// Data handles: a non-zero 32-bit id for `length` bytes at `data`; 0 when the table is
// full. Resolving answers the address only while the handle is registered and covers at
// least `length` bytes; otherwise nullptr. Releasing an unknown handle does nothing.
uint32_t CapiDataRegister(const void* data, uint32_t length);
const uint8_t* CapiDataResolve(uint32_t handle, uint32_t length);
void CapiDataRelease(uint32_t handle);

}  // namespace vell::platform

// The entry points the provider library forwards to, with the interface's arguments and
// results (0 or an Info value).
extern "C" {
uint32_t VellCapiRegister(uint32_t messageBufferSize, uint32_t maxLogicalConnections, uint32_t maxBDataBlocks,
                          uint32_t maxBDataLength, uint32_t* applId);
uint32_t VellCapiRelease(uint32_t applId);
uint32_t VellCapiPutMessage(uint32_t applId, const void* message);
uint32_t VellCapiGetMessage(uint32_t applId, void** message);
// Never blocks: 0 when a message is waiting, else 0x1104.
uint32_t VellCapiWaitForSignal(uint32_t applId);
// The first double word of the 64-byte buffer may name a controller (1-based); the text
// is that controller's name, else the exchange's own.
uint32_t VellCapiGetManufacturer(char* buffer);
uint32_t VellCapiGetVersion(uint32_t* major, uint32_t* minor, uint32_t* manufacturerMajor, uint32_t* manufacturerMinor);
uint32_t VellCapiGetSerialNumber(char* buffer);
uint32_t VellCapiGetProfile(void* buffer, uint32_t controller);
uint32_t VellCapiInstalled();
}
