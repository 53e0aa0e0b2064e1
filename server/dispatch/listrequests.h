// The requests that search the directory and address messages: 41 directory search (a user
// list streamed to the client), 30 and 59 name check (one name written into a message, or a
// name-match list) and 34 selecting a name of a match list into the message it addresses.
#pragma once

#include <cstdint>

struct Session;

// Request 41 fields.
struct DirSearchLayout {
  static constexpr int32_t kClientRef = 0, kKind = 2, kFilter = 4, kText = 6;
};
// Requests 30 and 59 fields, and their reply.
struct NameCheckLayout {
  static constexpr int32_t kObject = 0, kDataType = 2, kIndex = 4, kKind = 6, kOptions = 7, kClientRef = 8,
                           kText = 10;
  static constexpr int32_t kReplyResult = 0, kReplyList = 2, kReplyClientRef = 4, kReplyKind = 7, kReplyFlags = 8,
                           kReplyName = 9;
};
// Request 34 fields.
struct SelectItemLayout {
  static constexpr int32_t kList = 0, kIndex = 2, kTarget = 4;
};

// The directory search flags of request 41 for a search kind and the filter bits.
uint32_t DirSearchFlags(uint16_t kind, uint16_t filter, bool groupLimit);

// Request 41 (DoDirSearch), 30 and 59 (DoNameCheck), 34 (DoSelectItem). The send result.
int32_t HandleDirSearchRequest(Session* session, uint8_t* request, int32_t code);
int32_t HandleNameCheckRequest(Session* session, uint8_t* request, int32_t code);
int32_t HandleSelectItemRequest(Session* session, uint8_t* request, int32_t code);
