// Notices to the logged-in users: short progress news of the server's own work (a trash
// collection running, a gateway connecting, a batch job done) that each user's session shows
// on its home status line when it next runs.
#pragma once

#include <cstddef>
#include <cstdint>

// The session event that carries a notice, and its payload: u16 code (little-endian), then
// two length-prefixed texts of at most 81 characters in fields of 82 bytes.
inline constexpr uint32_t kEventNotice = 13;
inline constexpr size_t kNoticeCode = 0;
inline constexpr size_t kNoticeText1 = 2;
inline constexpr size_t kNoticeText2 = 84;
inline constexpr size_t kNoticeTextField = 82;
inline constexpr size_t kNoticeSize = kNoticeText2 + kNoticeTextField;

// Codes the server sends.
inline constexpr uint16_t kNoticeDone = 0;
inline constexpr uint16_t kNoticeConnecting = 1;
inline constexpr uint16_t kNoticeWorking = 3;
inline constexpr uint16_t kNoticeTrashRunning = 5;

// Queues the notice on every session in the logged-in state whose user is a regular user
// (directory name type 1); texts (length-prefixed, may be null) are cut to 81 characters.
// The number of sessions it was queued on (a session whose event cannot be allocated is
// passed over).
uint32_t NotifyAllSessions(uint16_t code, const unsigned char* text1, const unsigned char* text2);
