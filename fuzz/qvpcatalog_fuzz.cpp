// Feeds arbitrary received message bodies to the catalogue decoders. The first byte picks
// the code (a few past 68 included), the second the layout family and the peer revision;
// the rest is the body, handed over in a buffer of exactly its size so that any read past
// the bytes received is caught. Each decoded record is then composed again, which must
// give a length within the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/qvp_catalog.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const QVPEventCode code = data[0] % (kQVPLastCode + 4);
  const bool event = (data[1] & 1) != 0;
  const uint32_t revision = (data[1] & 2) ? 2300 : (data[1] & 4) ? 2440 : 2500;
  const std::vector<uint8_t> body(data + 2, data + size);
  const int32_t length = static_cast<int32_t>(body.size());

  std::vector<uint8_t> record(kQVPRecordSize);
  const KLErr err = event ? DecomposeEvent(code, body.data(), length, record.data(), revision)
                          : DecomposeObjectMessage(code, body.data(), record.data(), length);
  Check(err == 0 || err == 1004);

  std::vector<uint8_t> wire(kQVPRecordSize);
  int32_t out = -1;
  if (event)
    ComposeEvent(code, record.data(), wire.data(), -1, &out, revision);
  else
    ComposeRequest(code, record.data(), wire.data(), &out);
  Check(out >= 0 && out <= kQVPRecordSize);
  return 0;
}
