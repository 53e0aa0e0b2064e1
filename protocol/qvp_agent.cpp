/*
 * Reads and writes agent datagrams in buffers the caller owns, keeping no state between calls.
 * Reader and writer share one checksum routine that leaves its own two bytes out of the sum, so
 * both can run it over the whole datagram. The data pointer a read returns aliases the input, so
 * those bytes must outlive the result.
 */
#include "protocol/qvp_agent.h"

#include <cstring>

#include "protocol/qvp_datalink.h"

uint16_t AgentChecksum(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i)
    if (i != kQVPOffCheck && i != kQVPOffCheck + 1) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

bool ReadAgentDatagram(const uint8_t* bytes, size_t held, AgentDatagram* out) {
  if (bytes == nullptr || held < kAgentHeaderSize) return false;
  const size_t length = bytes[kQVPOffLength];
  // Bytes held beyond the stated length are tolerated and left out of the sum.
  if (kAgentHeaderSize + length > held) return false;
  if (AgentChecksum(bytes, kAgentHeaderSize + length) != QVPFrameGet16(bytes + kQVPOffCheck)) return false;
  out->connection[0] = bytes[0];
  out->connection[1] = bytes[1];
  out->code = bytes[kQVPOffCommand];
  out->length = static_cast<uint8_t>(length);
  out->data = bytes + kAgentHeaderSize;
  return true;
}

size_t WriteAgentDatagram(const uint8_t connection[2], uint8_t code, const uint8_t* data, size_t length,
                          uint8_t* out) {
  if (length > kAgentMaxData) return 0;
  out[0] = connection[0];
  out[1] = connection[1];
  out[kQVPOffSeq] = 0;
  out[kQVPOffCommand] = code;
  out[kQVPOffCheck] = out[kQVPOffCheck + 1] = 0;
  out[kQVPOffLength] = static_cast<uint8_t>(length);
  if (length) std::memcpy(out + kAgentHeaderSize, data, length);
  QVPFramePut16(out + kQVPOffCheck, AgentChecksum(out, kAgentHeaderSize + length));
  return kAgentHeaderSize + length;
}
