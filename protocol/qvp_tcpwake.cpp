// The transport wake message and its queue.
#include "protocol/qvp_tcpwake.h"

#include <mutex>

#include "protocol/qvp_globals.h"
#include "runtime/kltaskhooks.h"

namespace {

uint32_t gWakeSwitch = 0;

// Posting may come from a device on a deskserver task thread while the pump reads.
std::mutex gQueueMutex;
std::vector<QueuedTransportWake> gQueue;

}  // namespace

void SetTransportWakeSwitch(uint32_t value) { gWakeSwitch = value; }
uint32_t TransportWakeSwitch() { return gWakeSwitch; }

bool TransportWakeQueued(HWND window) {
  std::lock_guard lock(gQueueMutex);
  for (const auto& w : gQueue)
    if (w.window == window && w.message == kTransportWakeMessage) return true;
  return false;
}

std::vector<QueuedTransportWake> TakeTransportWakes() {
  std::lock_guard lock(gQueueMutex);
  std::vector<QueuedTransportWake> taken;
  taken.swap(gQueue);
  return taken;
}

void PostTransportWake() {
  if (!gWakeSwitch) return;
  HWND frame = MainFrameWindow;
  if (KLTransportWakeCount() == 0 && frame && !TransportWakeQueued(frame)) {
    std::lock_guard lock(gQueueMutex);
    gQueue.push_back(QueuedTransportWake{frame, kTransportWakeMessage, kTransportWakeWParam, kTransportWakeLParam});
  }
  KLRaiseTransportWake();
}
