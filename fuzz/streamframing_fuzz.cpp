// The stream framing fed arbitrary bytes: anything but the exact next frame must end the
// link with 1004, never a read outside a buffer or a message out of sequence.
#include "fuzz/framing_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return framing_fuzz::Run<CDLStrm>(data, size, true);
}
