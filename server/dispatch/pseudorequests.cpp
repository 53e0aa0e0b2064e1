#include "server/dispatch/pseudorequests.h"

#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/service/chat.h"
#include "server/service/itemevents.h"
#include "server/service/iteminfo.h"
#include "server/service/objopen.h"
#include "server/service/selfregister.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"

namespace {

// The store finds the session's objects through CurrentSession while a handler runs.
template <typename F>
KLErr AsCurrent(Session* s, F&& f) {
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  const int32_t e = f();
  CurrentSession = saved;
  return e;
}

KLErr HandleChatControl(Session* s, uint8_t* request, int32_t) {
  return AsCurrent(s, [&] { return DoChatControl(s, request, kQVPRecordSize); });
}

KLErr HandleQueryOpen(Session* s, uint8_t* request, int32_t code) {
  return AsCurrent(s, [&] { return DoObjOpen(s, request, kQVPRecordSize, code); });
}

// Chat events, and the object service's item events, reach the client when its session
// takes them off its queue.
KLErr ChatEvents(Session* s, const SessionEvent& event) {
  // Failures are logged by the chat; the session goes on.
  return AsCurrent(s, [&] { return HandleChatEvent(s, event) ? KLErr(0) : HandleItemEvent(s, event); });
}

}  // namespace

KLErr HandleChatControlRequest(Session* s, uint8_t* request, int32_t code) { return HandleChatControl(s, request, code); }
KLErr HandleQueryOpenRequest(Session* s, uint8_t* request, int32_t code) { return HandleQueryOpen(s, request, code); }

void InstallPseudoObjectHooks() {
  SetSessionEventHook(ChatEvents);
  // Closing: edited Info forms are applied, chats left, other types passed on.
  if (!InfoFormCloseInstalled()) InstallChatClose();
  InstallInfoFormClose();
}

KLErr DoSelfRegister(Session* session, uint8_t* request) {
  // A pooled network session answers marked, as a logged-in one does.
  if (session->pooled && session->link != nullptr) LinkSetFlag128(session->link, 1);
  uint8_t reply[kQVPRecordSize] = {};
  const int32_t result = SelfRegister(session, request, kQVPRecordSize, reply);
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  // The catalogue's 31 bytes, refused or not (zeros after the result when refused).
  return SendReplyLen(session, 50, QVPSelfRegisterReply::kSize, reply);
}
