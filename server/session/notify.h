// The agent datagram channel and the notification registrations: notifiers register a mailbox
// (request 56) on the server's agent links (UDP, AppleTalk, IPX) and get short notices when
// new mail arrives (event 54) or the mailbox holds no unread mail any more (event 67).
//
// The public entry points for the rest of the server:
//   NotifyNewMail(volume, folderId, name, item)   mail delivery, for each delivered message
//   NotifyMailboxState(volume, folderId, mode, send)   the login set-up of a user's mailbox and
//                                                  the unread-state update at a session's end
// (and NoteSessionMailbox / NoteSessionLeaving, which call it for a session).
//
// Registration proves the user's password without sending it: the server sends a random
// challenge (96 bits as 24 hexadecimal characters, kept with the entry) on every link, the
// notifier answers with the MD5 of the challenge followed by the digest of its user id and
// password (runtime/klagentauth.h), and the server compares the first 12 bytes in constant
// time. Only mailboxes may be watched. Wrong answers make the answers of that user id and of
// that address wait, twice as long after each failure (up to a minute); the waits are logged.
// No password, digest or answer reaches a log line.
//
// Everything runs on the server's task loop (SysMon for datagrams, SysWork for delivery, the
// session tasks for logins); no step yields while it changes an entry.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <string>

class LCB;
struct Session;
struct SessionRec;
class ItemRec;

// The sender of a datagram (26 bytes).
struct AgentPeer {
  uint16_t kind = 0;           // 0 AppleTalk, 1-4 IPX, 5 UDP
  uint16_t connection = 0;     // 0 as received; the requester's id for the answer to request 51
  uint16_t addressLength = 0;  // 20 for UDP
  uint8_t address[20] = {};    // UDP: the IPv4 socket address (family, port, address, zeros)
};
static_assert(sizeof(AgentPeer) == 26);

inline constexpr uint16_t kAgentKindAppleTalk = 0;
inline constexpr uint16_t kAgentKindIPX = 1;
inline constexpr uint16_t kAgentKindUDP = 5;

// 0 when the kind and address length are equal and, for UDP, the IPv4 address and the port,
// for the other kinds the address bytes; else 1.
int CompareDatagramPeers(const AgentPeer& a, const AgentPeer& b);
// "a.b.c.d:port" for UDP, the address bytes in hexadecimal for the other kinds.
std::string AgentPeerText(const AgentPeer& peer);

// The agent links the server listens on (null for a link it has not); the table does not own
// them. The UDP link's socket is shared with the sessions it answers.
void SetAgentLinks(LCB* udp, LCB* appleTalk, LCB* ipx);

// Makes the notification table of `entries` entries (all free): 0, or 1002 without memory.
KLErr InitNotifyTable(uint32_t entries);
// Frees the table and forgets the agent links (server stop and tests).
void FreeNotifyTable();

// Takes at most one datagram, trying the UDP agent link first, then AppleTalk, then IPX: 0 with
// *code 0 when nothing valid came (a datagram whose checksum is wrong, or whose length passes
// its bytes, is dropped; at debug level 5 the checksum's is traced), else its code, its data
// in host order (the request table's conversion) in `data` (532 bytes, zero past the data),
// its length in *length and its sender in *peer. A link's error otherwise.
KLErr ReceiveAgentDatagram(uint8_t* data, int32_t* code, int32_t* length, AgentPeer* peer);

// Sends one datagram to `peer` on the agent link of its kind: `data` (host order, converted in
// place by the event table) of `length` bytes (at most 255), the peer's connection id in the
// header. 0, 1072 when there is no link of that kind, 1019 for a length past 255, else the
// link's code.
KLErr SendAgentDatagram(const AgentPeer& peer, int32_t code, uint8_t* data, int32_t length);

// The fields of request 56 (`data` in host order, `length` bytes as received): the user id
// (length-prefixed, cut to 15; 16 bytes), the answer (length-prefixed, cut to 13; 14 bytes) and
// the client's code page. False for fewer than 38 bytes.
bool DecodeRegistration(const uint8_t* data, int32_t length, unsigned char* userId, unsigned char* answer,
                        uint16_t* codePage);

// Request 56 (`data` in host order, `length` bytes as received): a registration shorter than
// 38 bytes is dropped (1004). Otherwise RegisterNotify with the user id (cut to 15), the
// answer and the client's code page. RegisterNotify's result; nothing of it is sent back.
KLErr HandleNotifierRegistration(const AgentPeer& peer, const uint8_t* data, int32_t length);

// A registration: the entry of this user id and peer is refreshed, challenged or made; see the
// file comment. `userId` is length-prefixed (over UDP scrambled, and unscrambled here; at most
// 15 characters), `answer` length-prefixed (empty asks for a challenge). Results: 0 (also for a
// refused answer or name, which are logged), 1018 (the table is full, logged "Notify table is
// full"), 1003 (no such user or not exactly one), a directory or profile code.
KLErr RegisterNotify(const AgentPeer& peer, const unsigned char* userId, const unsigned char* answer,
                       uint16_t clientCodePage);

// Frees the entries whose time is up: pending entries 60 seconds after their challenge,
// registered ones 1800 seconds after their last registration.
void ExpireNotifyEntries();

// New mail in the mailbox (volume, folder id): event 54 with notice code 0xFFFE, the name
// (at most 23 characters), the message's item fields and subject, to every entry of that
// mailbox whose user has no client session.
void NotifyNewMail(int16_t volume, int32_t folderId, const unsigned char* name, const ItemRec& item);

// Mode 1 adds one to the login count of the mailbox's entries, 2 takes one off (not below 0),
// 0 leaves it; with `send`, event 67 (0xFFFD: no unread mail any more) goes to each of them.
void NotifyMailboxState(int16_t volume, int32_t folderId, int32_t mode, bool send);

// A session's login has set up the user's mailbox: the session counts as logged in on it.
void NoteSessionMailbox(Session* session, int16_t volume, int32_t folderId);
// The session ends (EndSession, or a connection lost): its count goes, and when the mailbox
// holds no unread mail the registrants hear it. Nothing for a session not counted.
void NoteSessionLeaving(Session* session);
// Who else hears a user's mailbox state as his session leaves (`noneUnread`: no unread mail
// is left): the voice service, for a user it follows. deskserver's start-up (server/host)
// installs it; a self-registration session tells it nothing.
using MailboxLeavingHook = void (*)(const SessionRec& session, bool noneUnread);
void SetMailboxLeavingHook(MailboxLeavingHook hook);

// The console listing of the used entries.
void DumpNotifyTable();

// ---- For tests ----

struct NotifyEntryView {
  AgentPeer peer;
  uint32_t stamp = 0;
  int16_t volume = 0;
  int32_t folderId = 0;
  uint32_t key = 0;
  int16_t loginCount = 0;
  bool pending = false;
  std::string userId;
  std::string challenge;
};
// The used entries (free ones left out), in table order.
size_t NotifyEntryCount();
bool NotifyEntryAt(size_t index, NotifyEntryView* out);
