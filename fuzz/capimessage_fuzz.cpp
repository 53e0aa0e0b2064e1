// Feeds arbitrary bytes to the ISDN controller message decoder, as if the interface had
// handed them over: the buffer is exactly the input, so any read past it is caught. A
// message that decodes is composed again, which must either fail cleanly or give a
// message that decodes once more.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/capi_format.h"
#include "protocol/qvp_capi_codec.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> message(data, data + size);
  CapiMessage decoded;
  const KLErr err = CapiDecompose(message.data(), message.size(), &decoded);
  Check(err == 0 || err == vell::capi::kInfoIllegalCommand || err == vell::capi::kInfoIllegalCoding);
  if (err != 0) return 0;
  Check(decoded.length >= vell::capi::kMinMessage && decoded.length <= size);

  std::vector<uint8_t> wire(vell::capi::kMaxMessage);
  uint16_t length = 0;
  if (CapiCompose(decoded, wire.data(), wire.size(), &length) != 0) return 0;
  Check(length >= vell::capi::kMinMessage && length <= wire.size());
  wire.resize(length);
  CapiMessage again;
  Check(CapiDecompose(wire.data(), wire.size(), &again) == 0);
  Check(again.command == decoded.command && again.subcommand == decoded.subcommand);
  return 0;
}
