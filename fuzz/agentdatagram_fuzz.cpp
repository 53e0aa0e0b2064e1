// Feeds received datagrams of the agent channel to both ends' decoders. The first byte picks
// the side: even, the server's (the datagram read, its data converted by the request table,
// a registration's fields taken out); odd, the notifier's (the data converted by the event
// table and a notice read into an alert). The rest is the datagram, handed over in a buffer
// of exactly its size so that any read past the bytes received is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "notifier/nfalert.h"
#include "notifier/nfsettings.h"
#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "server/session/notify.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool server = (data[0] & 1) == 0;
  const std::vector<uint8_t> datagram(data + 1, data + size);
  AgentDatagram d;
  if (!ReadAgentDatagram(datagram.data(), datagram.size(), &d)) return 0;
  Check(kAgentHeaderSize + d.length <= datagram.size());
  std::vector<uint8_t> record(kQVPRecordSize, 0);
  std::memcpy(record.data(), d.data, d.length);
  if (server) {
    SwapRequestFields(record.data(), d.code, kQVPReading);
    unsigned char userId[16], answer[14];
    uint16_t codePage = 0;
    if (DecodeRegistration(record.data(), d.length, userId, answer, &codePage)) {
      Check(userId[0] <= 15 && answer[0] <= 13);
    } else {
      Check(d.length < kRegisterSize);
    }
    return 0;
  }
  (void)DecomposeEvent(d.code & 0x7F, record.data(), d.length, record.data(), 5802);
  NotifierSettings settings;
  std::memcpy(settings.server, "server", 7);
  NotifierSetCredentials(&settings, "user", "pw");
  auto alert = NoticeAlert(record.data(), settings, 1, 1252);
  if (alert) Check(alert->sender.size() <= kNoticeSenderMax && alert->subject.size() <= kNoticeSubjectMax);
  return 0;
}
