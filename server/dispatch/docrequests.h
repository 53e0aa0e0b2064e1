// The requests that make documents and hand them on: create (13), copy (16), item
// information (19), forward (24), reply (25) and send, unsend and re-queue (26).
#pragma once

#include <cstdint>

// Request record offsets (host order).
struct CreateRequestLayout {
  static constexpr int32_t kType = 0, kName = 2, kClientRef = 26, kFormId = 28, kSecondId = 30, kOptions = 32,
                           kSize = 42, kContainer = 46, kSpecialFolder = 48;
  static constexpr int32_t kNameField = kClientRef - kName;  // 24: at most 23 characters
};
struct CopyRequestLayout {
  static constexpr int32_t kSource = 0, kIndex = 2, kTarget = 4, kTargetIndex = 6, kPart = 14, kAttachment = 16, kOptions = 18, kMode = 20;
};
struct ReplyRequestLayout {
  static constexpr int32_t kContainer = 0, kIndex = 2, kKind = 4;
};
struct SendRequestLayout {
  static constexpr int32_t kContainer = 0, kIndex = 2, kFlags = 4, kDelay = 6;
};
// Request 26 flag bits.
inline constexpr uint16_t kSendUnsend = 0x0001;
inline constexpr uint16_t kSendDelayRelative = 0x0002;
inline constexpr uint16_t kSendDelayAbsolute = 0x0004;
inline constexpr uint16_t kSendRequeue = 0x0008;

// History actions recorded on the source of a reply or forward, and of an unsend.
inline constexpr uint8_t kHistoryReply = 4;
inline constexpr uint8_t kHistoryForward = 5;
inline constexpr uint8_t kHistoryUnsend = 12;

struct Session;
// Requests 13, 16, 19, 24, 25 and 26 by code. The send result.
int32_t HandleDocRequest(Session* session, uint8_t* request, int32_t code);
