// The agent datagram channel: single datagrams between a server's agent link and its agents
// (notifiers, and clients asking for a session), outside any session.
//
// Datagram (7-byte header, then up to 255 data bytes):
//   0-1 connection id: the sender's (two bytes as they travel); a server's notice carries 0,
//       its answer to a connect request the id the request's data gave
//   2   0
//   3   code (51 connect request, 56 notifier registration, 54 notice, 67 mailbox notice)
//   4-5 checksum, high byte first: the 16-bit sum of all 7 + n bytes taken with these two 0
//   6   data length n
//   7.. data, in the byte order the message catalogue gives for the code
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kAgentHeaderSize = 7;
inline constexpr size_t kAgentMaxData = 255;
inline constexpr size_t kAgentMaxDatagram = kAgentHeaderSize + kAgentMaxData;

inline constexpr uint8_t kAgentConnect = 51;
inline constexpr uint8_t kAgentNotice = 54;
inline constexpr uint8_t kAgentRegister = 56;
inline constexpr uint8_t kAgentMailboxNotice = 67;

// Request 56, the notifier's registration (38 bytes).
inline constexpr size_t kRegisterUserId = 0;     // length byte (at most 15) and text
inline constexpr size_t kRegisterUserIdMax = 15;
inline constexpr size_t kRegisterAnswer = 16;    // length byte and answer bytes (14 in all)
inline constexpr size_t kRegisterAnswerSize = 14;
inline constexpr size_t kRegisterCodePage = 34;  // u16
inline constexpr size_t kRegisterSize = 38;

// Event 54, a notice, and event 67, a mailbox notice (100 bytes each).
inline constexpr size_t kNoticeCode = 0;        // u16
inline constexpr size_t kNoticeName = 4;        // length-prefixed, at most 23 characters
inline constexpr size_t kNoticeItem = 28;       // the message's packed item fields (40 bytes)
inline constexpr size_t kNoticeDate = 30;       // u32: the message's date and time
inline constexpr size_t kNoticeSender = 44;     // length-prefixed, at most 23 characters
inline constexpr size_t kNoticeSubject = 68;    // length-prefixed, at most 29 characters
inline constexpr size_t kNoticeCodePage = 98;   // u16
inline constexpr size_t kNoticeSize = 100;
inline constexpr size_t kNoticeNameMax = 23;
inline constexpr size_t kNoticeSenderMax = 23;
inline constexpr size_t kNoticeSubjectMax = 29;

inline constexpr uint16_t kNoticeChallenge = 0xFFFC;
inline constexpr uint16_t kNoticeNoUnread = 0xFFFD;
inline constexpr uint16_t kNoticeNewMail = 0xFFFE;
inline constexpr uint16_t kNoticeUnreadWaiting = 0xFFFF;

static_assert(kRegisterAnswer + kRegisterAnswerSize <= kRegisterCodePage);
static_assert(kNoticeSubject + 1 + kNoticeSubjectMax == kNoticeCodePage);

struct AgentDatagram {
  uint8_t connection[2] = {};
  uint8_t code = 0;
  uint8_t length = 0;
  const uint8_t* data = nullptr;  // into the bytes given to ReadAgentDatagram
};

// The 16-bit sum of `length` bytes with the checksum bytes (4 and 5) counted as 0.
uint16_t AgentChecksum(const uint8_t* bytes, size_t length);

// Takes one received datagram of `held` bytes apart. False (nothing to use) when it is
// shorter than its header, its length passes the bytes held, or its checksum is wrong.
bool ReadAgentDatagram(const uint8_t* bytes, size_t held, AgentDatagram* out);

// Writes a datagram into `out` (at least kAgentMaxDatagram bytes): the header with its
// checksum, then `length` data bytes as given. Returns the bytes written, 0 when length is
// past 255.
size_t WriteAgentDatagram(const uint8_t connection[2], uint8_t code, const uint8_t* data, size_t length,
                          uint8_t* out);
