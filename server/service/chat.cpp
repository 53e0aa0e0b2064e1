#include "server/service/chat.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/log/srvlog.h"
#include "server/service/memforms.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"
#include "server/store/objects/objclose.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kChatNameMax = 23;
constexpr int32_t kChatVersion = 1560;
constexpr int32_t kInviteVersion = 1550;
constexpr uint8_t kTypeChat = 14;
constexpr uint8_t kTypeInvitation = 15;
const unsigned char kChatName[] = "\x0C" "Private Chat";

struct Member {
  SessionRec* session;
  uint32_t ref;     // the member's block reference in that session
  uint32_t userId;  // 0 once the member has left
  const OCB* block;
};
struct ChatState {
  std::vector<Member> members;
  uint16_t codePage = 0;
};

std::map<const OFR*, ChatState>& Chats() {
  static std::map<const OFR*, ChatState> chats;
  return chats;
}

// Invitations kept by their CI blocks (the 94-byte payload of event 10).
std::map<const OCB*, std::vector<uint8_t>>& Invitations() {
  static std::map<const OCB*, std::vector<uint8_t>> invitations;
  return invitations;
}

ObjCloseHooks gPreviousClose{};

ChatState* StateOf(const OCB* b) {
  if (b == nullptr || b->type != kObjChat || b->ofr == nullptr) return nullptr;
  auto it = Chats().find(b->ofr);
  return it == Chats().end() ? nullptr : &it->second;
}

bool IsLoggedInSession(const SessionRec* s) {
  for (uint32_t i = 0; i < SessionTable.count; ++i)
    if (SessionTable.records[i] == s) return SessionLoggedIn(*s);
  return false;
}

// The session's client sees the chat under its number; the chat joined and announced.
KLErr OpenChat(Session* s, const ObjectId& id, int16_t clientRef, OCB** out) {
  *out = nullptr;
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  b->session = s;
  ChatState& chat = Chats()[b->ofr];
  if (chat.codePage == 0) chat.codePage = s->clientCodePage != 0 ? s->clientCodePage : gItemCodePage;
  std::memcpy(b->name, kChatName, sizeof kChatName);
  e = SendOpenReply(s, b, kTypeChat, 7, 0, 0, clientRef);
  if (e == 0) e = ChatJoin(b);
  if (e == 0) {
    // The participants stream to the client as the chat's contents.
    b->dataType = kDataChatName;
    RetPosition(b) = 0;
    UnlinkOpenOCB(b);
    LinkOCBQ(b);
  }
  if (e != 0) {
    (void)ObjClose(b, b->onList == kOCBOnOpenList ? kCloseFromOpenList : kCloseFromNoList);
    return e;
  }
  s->currentObject = b->ref;
  *out = b;
  return 0;
}

KLErr ChatClose(OCB* b, bool save, bool force, int16_t* applyForm) {
  if (b->type == kObjChat) {
    ChatLeave(b);
    return 0;
  }
  if (b->type == kObjCI) Invitations().erase(b);
  return gPreviousClose.typeClose != nullptr ? gPreviousClose.typeClose(b, save, force, applyForm)
                                             : UnhandledTypeClose(b, save, force, applyForm);
}

// Chat lines (22), names (23) and invitations (25) travel as object data whose bytes start at
// byte 8, where other data carries its length word: the client reads them there.
static KLErr SendChatData(Session* s, uint16_t objectNumber, uint16_t dataType, uint16_t index, const uint8_t* data,
                   uint32_t length) {
  uint8_t record[kQVPRecordSize] = {};
  length = std::min<uint32_t>(length, kQVPRecordSize - kChatDataAt);
  (void)QVPSet16(record, QVPObjectData::kObjectNumber, objectNumber);
  (void)QVPSet16(record, QVPObjectData::kDataType, dataType);
  (void)QVPSet16(record, QVPObjectData::kIndex, index);
  if (length != 0) std::memcpy(record + kChatDataAt, data, length);
  return ObjSvcSend(s, 8, record, kChatDataAt + static_cast<int32_t>(length));
}

// A member's name for the client of block `b` (data type 23, index = the member's place).
KLErr SendMemberName(Session* s, const OCB* b, const Member& m, uint32_t index) {
  uint8_t out[1 + kChatNameMax] = {};
  const uint32_t n = std::min<uint32_t>(m.session->userName[0], kChatNameMax);
  out[0] = static_cast<uint8_t>(n);
  std::memcpy(out + 1, m.session->userName + 1, n);
  return SendChatData(s, static_cast<uint16_t>(b->ref), kDataChatName, static_cast<uint16_t>(index), out, 1 + n);
}

// Object data of one chat event for the member's client.
KLErr ChatEventToClient(Session* s, const SessionEvent& event) {
  KLByteReader r(event.payload, sizeof event.payload, KLByteOrder::kLittle);
  const uint32_t ref = r.U32At(QVPChatEvent::kRef);
  const uint16_t op = r.U16At(QVPChatEvent::kOperation);
  const uint16_t sender = r.U16At(QVPChatEvent::kSender);
  const uint8_t* data = event.payload + QVPChatEvent::kData;
  OCB* b = FindOCB(s, ref, nullptr);
  if (b == nullptr || b->type != kObjChat) return 0;  // the member has closed the chat since
  uint8_t out[kQVPRecordSize] = {};
  (void)QVPSet16(out, 0, op);
  (void)QVPSet16(out, 2, sender);
  uint32_t length = 4;
  if (op == kChatText) {
    const uint32_t n = std::min<uint32_t>(data[QVPChatEvent::kText], QVPChatEvent::kTextMax);
    out[4] = static_cast<uint8_t>(n);
    std::memcpy(out + 5, data + QVPChatEvent::kText + 1, n);
    length += 1 + n;
  } else if (op == kChatJoined) {
    b->chatSender = sender;
    const ChatState* chat = StateOf(b);
    // The members already there list the joiner (the joiner's own list streams with its open).
    if (chat != nullptr && sender < chat->members.size() && ChatMemberIndex(b) != static_cast<int32_t>(sender)) {
      if (const KLErr e = SendMemberName(s, b, chat->members[sender], sender); !e.ok()) return e;
    }
    // The joiner's name.
    if (chat != nullptr && sender < chat->members.size()) {
      const unsigned char* name = chat->members[sender].session->userName;
      const uint32_t n = std::min<uint32_t>(name[0], kChatNameMax);
      out[4] = static_cast<uint8_t>(n);
      std::memcpy(out + 5, name + 1, n);
      length += 1 + n;
    }
  } else if (op == kChatRawData) {
    const uint32_t n = std::min<uint32_t>(KLByteReader(data, QVPChatEvent::kDataSize, KLByteOrder::kLittle)
                                              .U16At(QVPChatEvent::kRawLength) & 0x7FFF,
                                          QVPChatEvent::kDataSize - QVPChatEvent::kRawBytes);
    const uint32_t room = std::min<uint32_t>(n, QVPObjectData::kMaxBytes - 8);
    std::memcpy(out + 4, data + QVPChatEvent::kRawType, 2);
    (void)QVPSet16(out + 6, 0, static_cast<uint16_t>(room));
    std::memcpy(out + 8, data + QVPChatEvent::kRawBytes, room);
    length = 8 + room;
  }
  return SendChatData(s, static_cast<uint16_t>(b->ref), kDataChat, sender, out, length);
}

// The invitee's session keeps the invitation in a CI block and opens it for its client.
KLErr ChatInviteArrived(Session* s, const SessionEvent& event) {
  OCB* b = NewOCB();
  if (b == nullptr) return kSrvErrSessionMemoryLimit;
  b->type = kObjCI;
  b->session = s;
  Invitations()[b].assign(event.payload, event.payload + QVPChatInvite::kSize);
  const uint16_t state = KLByteReader(event.payload, sizeof event.payload, KLByteOrder::kLittle)
                             .U16At(QVPChatInvite::kState);
  const int32_t e = SendOpenReply(s, b, kTypeInvitation, 60, state, 0, 0);
  return e != 0 ? KLErr(e) : SendChatInviteInfo(s, b);
}

}  // namespace

KLErr SendChatInviteInfo(Session* s, const OCB* b) {
  auto it = Invitations().find(b);
  if (b == nullptr || b->type != kObjCI || it == Invitations().end()) return kSrvErrUnknownObjType;
  const uint8_t* invite = it->second.data();
  // Both texts at their fixed places in the record, as the client reads them.
  uint8_t out[kQVPRecordSize] = {};
  constexpr int32_t kInviterAt = QVPInviteInfoData::kInviterName - kChatDataAt;
  constexpr int32_t kChatAt = QVPInviteInfoData::kChatName - kChatDataAt;
  const uint32_t inviter = std::min<uint32_t>(invite[QVPChatInvite::kInviterName], QVPInviteInfoData::kInviterMax);
  const uint32_t chat = std::min<uint32_t>(invite[QVPChatInvite::kChatName], QVPInviteInfoData::kChatNameMax);
  out[kInviterAt] = static_cast<uint8_t>(inviter);
  std::memcpy(out + kInviterAt + 1, invite + QVPChatInvite::kInviterName + 1, inviter);
  out[kChatAt] = static_cast<uint8_t>(chat);
  std::memcpy(out + kChatAt + 1, invite + QVPChatInvite::kChatName + 1, chat);
  return SendChatData(s, static_cast<uint16_t>(b->ref), kDataInviteInfo, 0, out, kChatAt + 1 + chat);
}

int32_t ChatMemberIndex(const OCB* b) {
  const ChatState* chat = StateOf(b);
  if (chat == nullptr || b->session == nullptr) return -1;
  for (size_t i = 0; i < chat->members.size(); ++i) {
    const Member& m = chat->members[i];
    if (m.block == b && m.userId == b->session->userId) return static_cast<int32_t>(i);
  }
  return -1;
}

KLErr ChatParticipant(const OCB* b, int32_t index, uint32_t* userId) {
  *userId = 0;
  const ChatState* chat = StateOf(b);
  if (chat == nullptr) return kSrvErrUnknownObjType;
  if (index < 0 || static_cast<size_t>(index) >= chat->members.size()) return kSrvErrOutsideFile;
  *userId = chat->members[static_cast<size_t>(index)].userId;
  return 0;
}

KLErr ChatInviter(const OCB* b, uint32_t* userId) {
  *userId = 0;
  auto it = Invitations().find(b);
  if (b == nullptr || b->type != kObjCI || it == Invitations().end()) return kSrvErrUnknownObjType;
  *userId = KLByteReader(it->second.data(), it->second.size(), KLByteOrder::kLittle).U32At(QVPChatInvite::kInviter);
  return 0;
}

KLErr ChatJoin(OCB* b) {
  if (b == nullptr || b->type != kObjChat || b->ofr == nullptr) return kSrvErrUnknownObjType;
  ChatState& chat = Chats()[b->ofr];
  chat.members.push_back({b->session, b->ref, b->session != nullptr ? b->session->userId : 0, b});
  b->chatSender = static_cast<int32_t>(chat.members.size() - 1);
  return ChatSend(b, kChatJoined, nullptr, 0);
}

void ChatLeave(OCB* b) {
  const int32_t index = ChatMemberIndex(b);
  if (index < 0) return;
  (void)ChatSend(b, kChatLeft, nullptr, 0);
  ChatState* chat = StateOf(b);
  chat->members.erase(chat->members.begin() + index);
  if (chat->members.empty()) Chats().erase(b->ofr);
}

KLErr ChatSend(OCB* b, uint16_t op, const uint8_t* data, uint32_t length) {
  ChatState* chat = StateOf(b);
  if (chat == nullptr) return kSrvErrUnknownObjType;
  const int32_t sender = ChatMemberIndex(b);
  if (sender < 0) return kSrvErrAccessDenied;
  uint8_t payload[kSessionEventPayload] = {};
  KLByteWriter w(payload + QVPChatEvent::kOperation, 4, KLByteOrder::kLittle);
  (void)w.U16(op);
  (void)w.U16(static_cast<uint16_t>(sender));
  if (data != nullptr) std::memcpy(payload + QVPChatEvent::kData, data, std::min<uint32_t>(length, QVPChatEvent::kDataSize));
  for (const Member& m : chat->members) {
    if (m.userId == 0 || !IsLoggedInSession(m.session) || m.session->userId != m.userId) {
      LogError("ChatOp: User/CID mismatch", 0);
      continue;
    }
    KLByteWriter ref(payload, 4, KLByteOrder::kLittle);
    (void)ref.U32(m.ref);
    // Each member's session is woken for it: a session with nothing to do rests until its
    // next timer, and what one member says would otherwise wait that long to reach the others.
    if (!PostSessionEvent(m.session, kEventChat, payload)) return kSrvErrNoMemory;
  }
  return 0;
}

KLErr ChatInvite(Session* inviter, OCB* b, uint32_t inviteeUserId) {
  if (StateOf(b) == nullptr) return kSrvErrUnknownObjType;
  if ((inviter->privileges[0] & kPrivChat) == 0) return kSrvErrAccessDenied;
  SessionRec* invitee = nullptr;
  for (uint32_t i = 0; i < SessionTable.count && invitee == nullptr; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (SessionLoggedIn(*s) && s->userId == inviteeUserId) invitee = s;
  }
  if (invitee == nullptr) return kSrvErrUserLoggedOff;
  if (invitee->clientVersion < kInviteVersion) return kSrvErrClientLacksFeature;
  if (invitee->chatOff != 0 && inviter->privilegedUser == 0) return kSrvErrChatDisabled;
  uint8_t payload[kSessionEventPayload] = {};
  std::memcpy(payload + QVPChatInvite::kChat, &b->ofr->id, sizeof(ObjectId));
  KLByteWriter w(payload + QVPChatInvite::kInviter, 4, KLByteOrder::kLittle);
  (void)w.U32(inviter->userId);
  const uint32_t n = std::min<uint32_t>(inviter->userName[0], 23);
  payload[QVPChatInvite::kInviterName] = static_cast<uint8_t>(n);
  std::memcpy(payload + QVPChatInvite::kInviterName + 1, inviter->userName + 1, n);
  std::memcpy(payload + QVPChatInvite::kChatName, kChatName, sizeof kChatName);
  // The invitee's session is woken to open the invitation at once.
  return PostSessionEvent(invitee, kEventChatInvite, payload) ? KLErr(0) : KLErr(kSrvErrNoMemory);
}

bool HandleChatEvent(Session* s, const SessionEvent& event) {
  int32_t e = 0;
  if (event.kind == kEventChat) {
    e = ChatEventToClient(s, event);
    if (e != 0) LogError("Chat", e);
    return true;
  }
  if (event.kind == kEventChatInvite) {
    e = ChatInviteArrived(s, event);
    if (e != 0) LogError("Chat Invite", e);
    return true;
  }
  return false;
}

KLErr OpenNewChat(Session* s, int16_t clientRef, OCB** out) {
  *out = nullptr;
  if (s->clientVersion < kChatVersion) return kSrvErrNotImplemented;
  if ((s->privileges[0] & kPrivChat) == 0) return kSrvErrAccessDenied;
  ObjectId id;
  const int32_t e = NewChatID(&id);
  if (e != 0) return e;
  return OpenChat(s, id, clientRef, out);
}

KLErr OpenInvitedChat(Session* s, OCB* invitation, int16_t clientRef, OCB** out) {
  *out = nullptr;
  if (s->clientVersion < kChatVersion) return kSrvErrNotImplemented;
  auto it = Invitations().find(invitation);
  if (invitation == nullptr || invitation->type != kObjCI || it == Invitations().end()) return kSrvErrUnknownObjType;
  ObjectId id;
  std::memcpy(&id, it->second.data() + QVPChatInvite::kChat, sizeof id);
  // A chat its members have all left is gone.
  if (id.volume != kMemoryVolume || id.type != kObjChat || !IsObjectOpen(id)) return kSrvErrNotFound;
  return OpenChat(s, id, clientRef, out);
}

KLErr SendChatName(Session* s, OCB* b, bool* done) {
  *done = false;
  const ChatState* chat = StateOf(b);
  if (chat == nullptr) return kSrvErrUnknownObjType;
  const uint32_t position = RetPosition(b);
  if (position >= chat->members.size()) {
    *done = true;
    return 0;
  }
  ++RetPosition(b);
  const Member& m = chat->members[position];
  if (m.userId == 0 || m.userId != m.session->userId) {
    LogPrintf("ChatName: User/CID mismatch\n");
    return 0;
  }
  return SendMemberName(s, b, m, position);
}

KLErr DoChatControl(Session* s, const uint8_t* request, int32_t length) {
  KLByteReader r(request, length < 0 ? 0 : static_cast<size_t>(length), kQVPHostOrder);
  const uint16_t object = r.U16At(QVPChatControlRequest::kObject);
  const uint16_t control = r.U16At(QVPChatControlRequest::kControl);
  int32_t e = 0;
  OCB* b = FindOCB(s, object, nullptr);
  if (b == nullptr) {
    e = kSrvErrInvalidObjID;
  } else if (b->type != kObjChat) {
    e = kSrvErrUnknownObjType;
  } else if (control != 0) {
    e = kSrvErrNotImplemented;
  } else {
    // Operation 0 is a line of chat text: the request itself travels to the members, its
    // length-prefixed text at kText, as the chat event's data (QVPChatEvent).
    const int32_t room = std::max<int32_t>(0, std::min(length, static_cast<int32_t>(kQVPRecordSize)));
    uint8_t data[QVPChatEvent::kDataSize] = {};
    std::memcpy(data, request, std::min<size_t>(static_cast<size_t>(room), sizeof data));
    // A text's length byte never runs past the bytes received.
    if (data[QVPChatEvent::kText] > std::max(0, room - QVPChatEvent::kText - 1))
      data[QVPChatEvent::kText] = static_cast<uint8_t>(std::max(0, room - QVPChatEvent::kText - 1));
    e = ChatSend(b, kChatText, data, sizeof data);
  }
  if (e == 0) return 0;
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(e));
  return ObjSvcSend(s, 58, reply, 2);
}

void InstallChatClose() {
  ObjCloseHooks hooks = ObjCloseGetHooks();
  if (hooks.typeClose == &ChatClose) return;
  gPreviousClose = hooks;
  hooks.typeClose = &ChatClose;
  ObjCloseSetHooks(hooks);
}

void ResetChats() {
  Chats().clear();
  Invitations().clear();
}
