/*
 * Lays out one notice payload from a code and two texts, then walks the session table and posts
 * that same payload to each session that qualifies.
 */
#include "server/session/notices.h"

#include <cstring>

#include "runtime/klbytes.h"
#include "server/store/format/profformat.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"

// A notice takes 2 + 82 + 82 = 166 bytes, which must fit the event's fixed payload.
static_assert(kNoticeSize <= kSessionEventPayload);

namespace {

// Writes all 82 bytes even for a null or short text, so the second text stays at offset 84.
void PutText(KLByteWriter* w, const unsigned char* text) {
  uint8_t field[kNoticeTextField] = {};
  if (text != nullptr) {
    // A length of 200 becomes 81, since the length byte takes one of the 82.
    const size_t n = text[0] < kNoticeTextField - 1 ? text[0] : kNoticeTextField - 1;
    field[0] = static_cast<uint8_t>(n);
    std::memcpy(field + 1, text + 1, n);
  }
  (void)w->Bytes(field, sizeof field);
}

}  // namespace

uint32_t NotifyAllSessions(uint16_t code, const unsigned char* text1, const unsigned char* text2) {
  uint8_t payload[kSessionEventPayload] = {};
  KLByteWriter w(payload, sizeof payload, KLByteOrder::kLittle);
  (void)w.U16(code);
  PutText(&w, text1);
  PutText(&w, text2);
  uint32_t sent = 0;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr || s->state != kSessLoggedIn || s->user[CR::kNameType] != 1) continue;
    if (PostSessionEvent(s, kEventNotice, payload)) ++sent;
  }
  return sent;
}
