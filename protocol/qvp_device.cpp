// The device base: what a device does not support answers 1017 or does nothing.
#include "protocol/qvp_device.h"

// Opening, idling and line control succeed without acting, so a caller can run them on any device,
// while reads, writes, status and address queries refuse with 1017.
KLErr CSerDevice::Open(const LinkParamBlock*, int32_t) { return kNoErr; }
KLErr CSerDevice::Read(void*, uint32_t*) { return kSrvErrNotImplemented; }
KLErr CSerDevice::Write(const void*, uint32_t*) { return kSrvErrNotImplemented; }
KLErr CSerDevice::WriteAsync(const void*, uint32_t*, const uint16_t**) { return kSrvErrNotImplemented; }
void CSerDevice::Cancel(int32_t, int32_t) {}
KLErr CSerDevice::GetStatus(uint32_t*, uint32_t*) { return kSrvErrNotImplemented; }
KLErr CSerDevice::Idle() { return kNoErr; }
KLErr CSerDevice::Control(int32_t) { return kNoErr; }
KLErr CSerDevice::SetSpeed(uint32_t) { return kNoErr; }
KLErr CSerDevice::SetHandshake(int32_t, int32_t) { return kNoErr; }
void CSerDevice::GetHandshake(uint16_t* mode) {
  if (mode) *mode = 0;
}
void CSerDevice::GetDescription(int32_t, char* text, uint32_t size) {
  if (text && size) text[0] = '\0';
}
KLErr CSerDevice::GetAddressText(int32_t, char* text, uint32_t size) {
  // The text is emptied before the refusal, so a caller that ignores the 1017 still finds a
  // terminated string; with a null text or size 0 nothing is written.
  if (text && size) text[0] = '\0';
  return kSrvErrNotImplemented;
}
