// The messages the server writes itself (non-delivery notices, receipts, server notices,
// reminders): a message control block collects recipient, sender, subject and reference,
// makes the message object when the first text is written, appends printf-style text to
// its body, and ends by delivering it at once (fast send), queueing it, or discarding it.
// A block whose building failed does nothing more and leaves nothing behind.
//
// Every message made here carries flag 0x400 (made by the server) in its flags word, so no
// automatic answer is ever made to it.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

#include "runtime/klformatcheck.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"

struct OCB;

inline constexpr uint16_t kDocServerMade = 0x0400;    // DocHeader flags word (kDocState)
inline constexpr uint16_t kDocNoNotice = 0x1000;
inline constexpr uint16_t kDocReceiptWished = 0x0002;
inline constexpr uint16_t kNameKindSystem = 9;
inline constexpr int32_t kMsgTextMax = 2047;          // characters one MsgPrintf call formats

struct MsgCB {
  uint32_t made = 0;
  uint32_t failed = 0;
  uint32_t aborted = 0;
  uint32_t echoToConsole = 0;
  OCB* message = nullptr;          // open while made
  unsigned char subject[82] = {};  // at most 81 characters
  NameID from;
  NameID to;
  OCB* sourceObject = nullptr;     // where the recipient's extended name is read, or null
  uint8_t toExt[kExtndNameSize] = {};
  uint32_t refSite = 0;
  uint32_t refUID = 0;
  uint32_t iconId = 0;             // 0: 23032
  char* echoStart = nullptr;
  char* echoEnd = nullptr;
  uint32_t echoLimit = 0;
  // Every text piece is also handed here, whole (an interactive run shows its reply lines).
  void (*echoSink)(const char* text, size_t length) = nullptr;
};

// A sender name of `kind` whose name is `text` (at most 39 characters), every other field 0.
NameID MakeSystemNameID(const unsigned char* text, uint8_t kind);
// A name record of string `id` as a kind-9 (system) sender.
NameID SystemSenderName(int32_t stringId);

// Clears the block and fills it. An extended sender is accepted but logged
// "InitMsgCB: extended From not supported\n" (its extended record is not carried).
void InitMsgCB(MsgCB* block, const NameID& to, const uint8_t* toExt, OCB* source, const NameID& from,
               const unsigned char* subject, uint32_t refSite, uint32_t refUID, uint32_t iconId);
// A new, empty message object (or a form message, `type` 12) in folder (volume, dirId), loaded
// for writing: 0 with *out, or the code (nothing is left behind).
KLErr NewMessageObject(int16_t volume, int32_t dirId, OCB** out, uint16_t type = kObjMessage);
// 1 when the message exists (made now or before); 0 when the block is failed or aborted, or
// creation failed ("MakeMsg failed" logged with the code; the block is failed then).
int MakeMsg(MsgCB* block);
// Formats (the runtime's printf, "%#s" for length-prefixed strings) and appends the text to
// the body, making the message first. A text longer than 2047 characters is cut at a
// character boundary of the server's code page; a failed write fails the block (logged
// "MsgPrintf" with the code) and the message is discarded. 0, or the failure's code.
KLErr MsgPrintf(MsgCB* block, KLRuntimeFormat format, ...);
template <class... Args>
KLErr MsgPrintf(MsgCB* block, KLFormat<Args...> format, Args... args) {
  return MsgPrintf(block, KLRuntimeFormat(format.text), args...);
}
// Appends `n` bytes to the body (part 6) of an open message. 0, or smLoad's and the write's
// codes (1007 for a damaged header).
KLErr AppendMessageBody(OCB* doc, const char* text, size_t n);
// The echo buffer: every text piece is also appended (zero-terminated) while it fits.
void SetMsgEcho(MsgCB* block, bool on, char* buffer, uint32_t capacity);
// Replaces the subject and reference, in the message too when it exists.
void SetMsgSubject(MsgCB* block, const unsigned char* subject, uint32_t refSite, uint32_t refUID);
// Delivers the made message to its one recipient now. 0, or the delivery's code (the
// message is then discarded and the failure logged "Unable to deliver msg '%#s'").
KLErr FastSendMsg(MsgCB* block);
// Saves the made message and submits it to the queue (Send, Normal). 0 or the code (logged
// "Unable to save/queue message"; the message is discarded).
KLErr SaveAndQueueMsg(MsgCB* block);
// Replaces the recipient; when the message exists, its To entry 0 is rewritten at once. 0 or
// the write's code.
KLErr SetMsgRecipient(MsgCB* block, const NameID& to);
// The server owner's name record: 0; 1003 when no owner is known or the directory holds not
// exactly one entry of the owner's client id; the directory's code.
KLErr GetOwnerNameID(NameID* out);
// A notice to the server owner, fast-sent: the subject given, else string 1 of `stringList`;
// the text `format` (with its arguments), else strings 2 and 3 of the list; the sender given,
// else string 2705 as a system name. 0, or GetOwnerNameID's code (nothing sent).
KLErr SendServerMessage(int32_t stringList, const unsigned char* subject, const NameID* sender, uint32_t iconId, KLRuntimeFormat format, ...);
template <class... Args>
KLErr SendServerMessage(int32_t stringList, const unsigned char* subject, const NameID* sender, uint32_t iconId, KLFormat<Args...> format, Args... args) {
  return SendServerMessage(stringList, subject, sender, iconId, KLRuntimeFormat(format.text), args...);
}
// Closes and deletes the made message; the block becomes not made.
void DiscardMsg(MsgCB* block);

// One non-delivery line for `name` (see delivery): the heading first (list 1030 item 13 for
// actions 1 and 7, 14 for 6, 2 otherwise), then "%#s %s(%#s)\r" with the reason of a
// result 2000-2199 or "%#s %s(%d)\r" with the code. 4105 is reported as 2006 and 1037 as
// 2015. Nothing on an aborted block.
void AppendNDNLine(MsgCB* block, const NameID& name, OCB* source, const unsigned char* text, int32_t code,
                   int32_t action);
// List 1030 item 1, then item n ("%#s\r", or "%#s (%d)\r" with a code).
void AppendNoticeText(MsgCB* block, int32_t item, int32_t code);
void AppendNoticeLine(MsgCB* block, int32_t item);

// The full display name of a name record (at most `maximum` characters): the extended
// record's text when it has one and `source` holds it, else its name.
void NameText(OCB* source, const NameID& name, unsigned char* out, size_t maximum);
