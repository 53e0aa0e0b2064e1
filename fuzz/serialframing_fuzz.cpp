// The serial framing's receive machine and the windowed data link fed arbitrary bytes: sync
// hunt, header checks, configured lines, packet timeouts, acknowledgements and delivery.
#include "fuzz/framing_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return framing_fuzz::Run<CDLSerial>(data, size, false);
}
