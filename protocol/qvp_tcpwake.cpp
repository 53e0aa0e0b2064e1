// The transport wake message.
#include "protocol/qvp_tcpwake.h"

#include "platform/win32/user.h"
#include "protocol/qvp_globals.h"
#include "runtime/kltaskhooks.h"

namespace {

uint32_t gWakeSwitch = 0;

}  // namespace

void SetTransportWakeSwitch(uint32_t value) { gWakeSwitch = value; }
uint32_t TransportWakeSwitch() { return gWakeSwitch; }

void PostTransportWake() {
  if (!gWakeSwitch) return;
  HWND frame = MainFrameWindow;
  MSG queued;
  // Peeking with PM_NOREMOVE leaves a queued wake where it is, so this test never consumes one.
  // The counter below rises even when nothing was posted, which keeps later calls quiet until it
  // returns to 0.
  if (KLTransportWakeCount() == 0 && frame &&
      !PeekMessageA(&queued, frame, kTransportWakeMessage, kTransportWakeMessage, PM_NOREMOVE | PM_NOYIELD))
    (void)PostMessageA(frame, kTransportWakeMessage, kTransportWakeWParam, kTransportWakeLParam);
  KLRaiseTransportWake();
}
