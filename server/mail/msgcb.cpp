/*
 * Builds the messages the server itself writes, from the control block up to delivery, queueing or
 * deletion. InitMsgCB fills the block, and the first text written through MsgPrintf makes the
 * message object by way of MakeMsg. Later pieces go through Text to AppendMessageBody, which
 * extends the body. FastSendMsg, SaveAndQueueMsg or DiscardMsg then ends the message and clears
 * made. The flags made, failed and aborted are the state these steps share: each step tests them
 * first, so a caller can write several pieces and look at the result at the end.
 */
#include "server/mail/msgcb.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klprintf.h"
#include "runtime/klstrlist.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/mail/delivery.h"
#include "server/mail/mtaqueue.h"
#include "server/directory/odfind.h"
#include "server/service/listings.h"
#include "server/service/namelists.h"
#include "server/service/derived.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/trash/objdelete.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr int32_t kNoticeList = 1030;
constexpr int32_t kReasonList = 1040;
constexpr int32_t kConferenceWordList = 1130;
constexpr int32_t kCalendarString = 2741;
constexpr uint32_t kDefaultIcon = 23032;
constexpr int32_t kServerSender = 2705;

// AppendNDNLine puts a bracketed word after names of these kinds: kind 2 takes it from
// kConferenceWordList, the other three from kCalendarString.
bool ConferenceKind(uint8_t kind) { return kind == 2 || kind == 17 || kind == 18 || kind == 20; }

// The flag matters as much as the discard: DiscardMsg clears made, so without failed the next
// piece of text would start a second message holding only the remainder.
void Fail(MsgCB* b, const char* what, int32_t code) {
  LogError(what, code);
  DiscardMsg(b);
  b->failed = 1;
}

}  // namespace

// The new text goes to the end of the body: with part 6 at offset 100 and a recorded length of 20,
// it is written at 120 and the length becomes 20 + n.
KLErr AppendMessageBody(OCB* doc, const char* text, size_t n) {
  int32_t e = smLoad(doc);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*doc->ofr);
  const int64_t part = DataTypeOffset(h, 6, false);
  if (part < 0) return kSrvErrObjectDamaged;
  const uint32_t length = h.U32(DocHeader::kBodyLength);
  e = smWrite(&doc->ofr->data, static_cast<int32_t>(part + length), static_cast<int32_t>(n), 0, text);
  if (e != 0) return e;
  // The length is raised only after the write succeeded, so a failed write leaves the header
  // describing the old body.
  h.SetU32(DocHeader::kBodyLength, length + static_cast<uint32_t>(n));
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;
  return 0;
}

namespace {

void Text(MsgCB* b, const char* text) {
  const size_t n = std::strlen(text);
  if (b->echoToConsole != 0) KLConsolePrintf("%s\n", text);
  if (b->echoSink != nullptr) b->echoSink(text, n);
  // The strict comparison keeps one byte for the closing zero. With a limit of 10 and 4 bytes
  // held, a piece of 5 fits (9 < 10) and one of 6 is left out whole; a shorter piece after it may
  // still be added.
  if (b->echoStart != nullptr && static_cast<size_t>(b->echoEnd - b->echoStart) + n < b->echoLimit) {
    std::memcpy(b->echoEnd, text, n + 1);
    b->echoEnd += n;
  }
  if (MakeMsg(b) == 0) return;
  const int32_t e = AppendMessageBody(b->message, text, n);
  if (e != 0) Fail(b, "MsgPrintf", e);
}

// A missing string yields an empty length-prefixed one, so callers can format the result without
// testing for it.
void ListText(unsigned char* out, int32_t list, int32_t item) {
  out[0] = 0;
  if (KLGetIndString(out, list, item) == 0) out[0] = 0;
}

}  // namespace

NameID MakeSystemNameID(const unsigned char* text, uint8_t kind) {
  NameID n;
  n.SetPStr(NameID::kName, NameID::kNameField, text);
  n.SetU8(NameID::kKind, kind);
  return n;
}

NameID SystemSenderName(int32_t stringId) {
  unsigned char text[256];
  LoadResString(text, stringId);
  return MakeSystemNameID(text, kNameKindSystem);
}

// The whole block is cleared first, echo settings included, so SetMsgEcho has to follow this call.
// A block whose message is still open must be ended before it is used again, or the pointer to
// that message is lost. A null subject gives an empty one.
void InitMsgCB(MsgCB* b, const NameID& to, const uint8_t* toExt, OCB* source, const NameID& from,
               const unsigned char* subject, uint32_t refSite, uint32_t refUID, uint32_t iconId) {
  *b = MsgCB{};
  b->to = to;
  if (toExt != nullptr) std::memcpy(b->toExt, toExt, kExtndNameSize);
  b->sourceObject = source;
  b->from = from;
  if (from.I16(NameID::kExtIndex) > 0) KLConsolePrintf("InitMsgCB: extended From not supported\n");
  b->from.SetI16(NameID::kExtIndex, 0);
  if (subject != nullptr) {
    // The field holds a length byte and 81 characters, so a subject of 200 is cut to 81.
    const size_t n = std::min<size_t>(subject[0], 81);
    b->subject[0] = static_cast<unsigned char>(n);
    std::memcpy(b->subject + 1, subject + 1, n);
  }
  b->refSite = refSite;
  b->refUID = refUID;
  b->iconId = iconId;
}

KLErr NewMessageObject(int16_t volume, int32_t dirId, OCB** out, uint16_t type) {
  *out = nullptr;
  ObjectId id{};
  id.volume = volume;
  id.dirId = dirId;
  id.type = type;
  int32_t e = MakeObjFileName(type, 0, id.name).code();
  OCB* doc = nullptr;
  if (e == 0) {
    ItemRec scratch;
    int32_t index = -1;
    e = MakeObj(&id, nullptr, &scratch, &doc, &index, 0).code();
  }
  if (e == 0) e = smLoad(doc);
  if (e != 0) {
    // An object can exist here when smLoad failed after MakeObj. Its id is copied first because
    // the control block is given up before the file is deleted.
    if (doc != nullptr) {
      const ObjectId made = doc->ofr->id;
      (void)ItemsDiscardBlock(&doc);
      (void)DeleteObjectFile(made);
    }
    return e;
  }
  *out = doc;
  return 0;
}

int MakeMsg(MsgCB* b) {
  // These flags are tested before made, so an aborted block takes no more text even when its
  // message already exists.
  if (b->failed != 0 || b->aborted != 0) return 0;
  if (b->made != 0) return 1;
  OCB* doc = nullptr;
  int32_t e = NewMessageObject(b->to.I16(NameID::kVolume), b->to.I32(NameID::kDirId), &doc).code();
  if (e == 0) {
    DocHeader h = OFRDocHeader(*doc->ofr);
    std::memcpy(h.bytes() + DocHeader::kAuthor, b->from.bytes(), kNameIDSize);
    h.SetSubject(b->subject);
    h.SetU32(DocHeader::kThreadSite, b->refSite);
    h.SetU32(DocHeader::kThreadUid, b->refUID);
    h.SetU16(DocHeader::kDocState, static_cast<uint16_t>(h.U16(DocHeader::kDocState) | kDocServerMade));
    h.SetU16(DocHeader::kCodePage, gItemCodePage);
    h.SetI16(DocHeader::kRefCount, 0);
    // The header is stored before the recipient is added, so this copy is not written over what
    // adding the name changes in the document.
    SetOFRDocHeader(*doc->ofr, h);
    doc->ofr->dataDirty = 1;
    NameID to = b->to;
    to.SetI16(NameID::kExtIndex, 0);
    // A recipient at another site (a gateway's or route's entry) keeps its address there as
    // its extended name; any other recipient's name suffices.
    if (b->toExt[0] != 0) e = StuffNameExt(doc, 4, 32000, &to, kNameInsert, b->toExt);
    else e = AddDocName(doc, 4, to);
  }
  if (e != 0) {
    if (doc != nullptr) {
      const ObjectId made = doc->ofr->id;
      (void)ItemsDiscardBlock(&doc);
      (void)DeleteObjectFile(made);
    }
    LogError("MakeMsg failed", e);
    b->failed = 1;
    return 0;
  }
  // The block takes over the open message only when every step has succeeded; until then the
  // cleanup above owns it.
  b->message = doc;
  b->made = 1;
  return 1;
}

KLErr MsgPrintf(MsgCB* b, KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  // An aborted block makes no message, but its text still reaches the console and the echo.
  if (b->failed != 0) return kSrvErrWriteFailed;
  // The buffer has 4096 bytes, more than the limit, so the cut at kMsgTextMax is left to
  // KLCStrTruncateMB, which knows the code page's character boundaries.
  char text[kMsgTextMax * 2 + 2];
  va_list args;
  va_start(args, runtime_format);
  (void)KLvsnprintf(text, sizeof text, format, args);
  va_end(args);
  KLCStrTruncateMB(text, kMsgTextMax, gItemCodePage);
  Text(b, text);
  // Text returns nothing, so a failure shows only in the flag. An aborted block returns 0 here.
  return b->failed != 0 ? kSrvErrWriteFailed : 0;
}

// Nothing is written to the buffer until the first piece arrives, so a caller that may get no text
// must terminate it beforehand. Calling this again starts over at the beginning of the buffer.
void SetMsgEcho(MsgCB* b, bool on, char* buffer, uint32_t capacity) {
  b->echoStart = on ? buffer : nullptr;
  b->echoEnd = on ? buffer : nullptr;
  b->echoLimit = on ? capacity : 0;
}

void SetMsgSubject(MsgCB* b, const unsigned char* subject, uint32_t refSite, uint32_t refUID) {
  const size_t n = std::min<size_t>(subject[0], 81);
  b->subject[0] = static_cast<unsigned char>(n);
  std::memcpy(b->subject + 1, subject + 1, n);
  b->refSite = refSite;
  b->refUID = refUID;
  // Without a message the stored values are enough: MakeMsg copies them into the header when it
  // makes one.
  if (b->made == 0) return;
  DocHeader h = OFRDocHeader(*b->message->ofr);
  h.SetSubject(b->subject);
  h.SetU32(DocHeader::kThreadSite, refSite);
  h.SetU32(DocHeader::kThreadUid, refUID);
  SetOFRDocHeader(*b->message->ofr, h);
  b->message->ofr->dataDirty = 1;
}

// A result of 0 does not prove a delivery: a block with no message, including one whose building
// failed, also returns 0.
KLErr FastSendMsg(MsgCB* b) {
  if (b->aborted != 0 || b->made == 0) return 0;
  OCB* doc = b->message;
  DocHeader h = OFRDocHeader(*doc->ofr);
  h.SetU32(DocHeader::kSendTime, KLTaskGetDateTime(nullptr));
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;
  if (gMTATrace) {
    KLConsolePrintf("MTA: Begin fast send of message '%#s'\n", b->subject);
    TraceRecipient(doc, b->to);
  }
  // The message is flushed with its send time before the template is built from it and an item is
  // delivered that refers to it.
  int32_t e = FlushObj(doc, nullptr, nullptr);
  ItemRec tmpl;
  if (e == 0) e = BuildDeliveryTemplate(doc, b->iconId != 0 ? b->iconId : kDefaultIcon, 1, &tmpl);
  if (e == 0) e = DeliverToName(doc, nullptr, b->to, nullptr, &tmpl, kObjMessage, kMTASend, nullptr);
  if (e == 0) {
    // The delivered item keeps the message: one link.
    h = OFRDocHeader(*doc->ofr);
    h.SetI16(DocHeader::kRefCount, static_cast<int16_t>(h.I16(DocHeader::kRefCount) + 1));
    SetOFRDocHeader(*doc->ofr, h);
    doc->ofr->dataDirty = 1;
    e = ItemsCloseBlock(&b->message).code();
    // Cleared even when the close fails, because the delivered item now uses the message and a
    // later DiscardMsg must not delete its file.
    b->made = 0;
    if (gMTATrace) KLConsolePrintf("[deliver]\n");
    return e;
  }
  unsigned char from[256];
  unsigned char to[256];
  NameText(nullptr, b->from, from, 80);
  NameText(nullptr, b->to, to, 80);
  LogErrorF("Unable to deliver msg '%#s'", b->subject, e);
  LogPrintf("  from '%.*s' to '%.*s'", from[0], reinterpret_cast<const char*>(from + 1), to[0],
            reinterpret_cast<const char*>(to + 1));
  DiscardMsg(b);
  if (gMTATrace) KLConsolePrintf("[fail]\n");
  return e;
}

KLErr SaveAndQueueMsg(MsgCB* b) {
  if (b->aborted != 0 || b->made == 0) return 0;
  OCB* doc = b->message;
  DocHeader h = OFRDocHeader(*doc->ofr);
  // No item links to the message yet while it waits in the queue.
  h.SetI16(DocHeader::kRefCount, 0);
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;
  int32_t e = FlushObj(doc, nullptr, nullptr);
  if (e == 0 && doc->ofr->file != nullptr) e = ItemsFlushData(doc).code();
  if (e == 0) {
    MTASubmission s;
    // The queue gets the object's id, not the open block, which is why the message can be closed
    // after submission.
    s.item = doc->ofr->id;
    s.item.type = kObjMessage;
    s.iconId = static_cast<int32_t>(b->iconId);
    s.submitTime = KLTaskGetDateTime(nullptr);
    s.itemWord = 1;
    s.priority = 2;
    e = SubmitToQueue(s);
  }
  if (e != 0) {
    LogError("Unable to save/queue message", e);
    DiscardMsg(b);
    return e;
  }
  e = ItemsCloseBlock(&b->message).code();
  b->made = 0;
  return e;
}

// Does nothing once the message was sent, queued or discarded, since each of these clears made.
// The failed flag is left alone, so after a plain discard the next text makes a new message. A
// failed deletion is only logged.
void DiscardMsg(MsgCB* b) {
  if (b->made == 0 || b->message == nullptr) return;
  const ObjectId id = b->message->ofr->id;
  (void)ItemsDiscardBlock(&b->message);
  const int32_t e = DeleteObjectFile(id);
  if (e != 0) LogError("Discarding a message", e);
  b->made = 0;
  b->message = nullptr;
}

void NameText(OCB* source, const NameID& name, unsigned char* out, size_t maximum) {
  (void)source;  // extended names (remote addresses) come with the gateways
  name.GetPStr(NameID::kName, NameID::kNameField, out);
  // Only the length byte is shortened, so `out` must have room for the full name, not just for
  // `maximum` characters.
  if (out[0] > maximum) out[0] = static_cast<unsigned char>(maximum);
}

void AppendNDNLine(MsgCB* b, const NameID& name, OCB* source, const unsigned char* text, int32_t code,
                   int32_t action) {
  if (b->aborted != 0 || b->failed != 0) return;
  unsigned char s[256];
  // The heading depends on the message not existing yet, so it comes once, before the first line,
  // and is left out when other text was written earlier.
  if (b->made == 0) {
    const int32_t heading = action == kMTAUnsend || action == kMTADelete ? 13 : action == kMTAUpdate ? 14 : 2;
    ListText(s, kNoticeList, heading);
    (void)MsgPrintf(b, "%#s", s);
  }
  unsigned char who[256];
  // The given text is used only without a source object; otherwise the name record supplies the
  // name.
  if (source != nullptr || text == nullptr) {
    NameText(source, name, who, 200);
  } else {
    std::memcpy(who, text, 1u + text[0]);
  }
  // Both codes are replaced before the range test below, so that they print a reason in words
  // instead of a bare number.
  if (code == kKLErrFileNotFound) code = kDlvMailboxDeleted;
  if (code == kSrvErrConferenceFull) code = 2015;
  char prefix[64] = {};
  const uint8_t kind = name.U8(NameID::kKind);
  if (ConferenceKind(kind)) {
    unsigned char word[256];
    if (kind == 2) {
      ListText(word, kConferenceWordList, 2);
    } else {
      LoadResString(word, kCalendarString);
    }
    KLsnprintf(prefix, sizeof prefix, "[%#s] ", word);
  }
  if (code >= 2000 && code <= 2199) {
    // The item is the code's distance from 2000: 2015 reads item 15.
    ListText(s, kReasonList, code - 2000);
    (void)MsgPrintf(b, "%#s %s(%#s)\r", who, prefix, s);
  } else {
    (void)MsgPrintf(b, "%#s %s(%d)\r", who, prefix, code);
  }
}

void AppendNoticeText(MsgCB* b, int32_t item, int32_t code) {
  unsigned char s[256];
  ListText(s, kNoticeList, 1);
  (void)MsgPrintf(b, "%#s", s);
  ListText(s, kNoticeList, item);
  if (code != 0) {
    (void)MsgPrintf(b, "%#s (%d)\r", s, code);
  } else {
    (void)MsgPrintf(b, "%#s\r", s);
  }
}

// No line end is added, unlike in AppendNoticeText, so the next piece continues the same line.
void AppendNoticeLine(MsgCB* b, int32_t item) {
  unsigned char s[256];
  ListText(s, kNoticeList, item);
  (void)MsgPrintf(b, "%#s", s);
}

KLErr SetMsgRecipient(MsgCB* b, const NameID& to) {
  b->to = to;
  b->to.SetI16(NameID::kExtIndex, 0);
  if (b->made == 0) return 0;
  OCB* doc = b->message;
  int32_t e = smLoad(doc);
  if (e != 0) return e;
  const DocHeader h = OFRDocHeader(*doc->ofr);
  const int64_t at = DataTypeOffset(h, 4, false);
  if (at < 0 || h.U16(DocHeader::kToCount) == 0) return kSrvErrObjectDamaged;
  // Old and new entry have the same size, so the first recipient is overwritten in place and no
  // count or offset in the header changes.
  e = smWrite(&doc->ofr->data, static_cast<int32_t>(at), kNameIDSize, kNameIDSize, b->to.bytes());
  if (e == 0) doc->ofr->dataDirty = 1;
  return e;
}

KLErr GetOwnerNameID(NameID* out) {
  const DeliveryHooks& hooks = GetDeliveryHooks();
  // With no hook installed the owner counts as unknown, as after ResetMailState.
  const uint32_t owner = hooks.ownerClientId != nullptr ? hooks.ownerClientId() : 0;
  if (owner == 0) return kSrvErrNoSuchUser;
  int32_t count = 0;
  CR record;
  const int32_t e = ODFindByCID(owner, &count, &record);
  if (e != 0) return e;
  // Several entries for one client id are refused rather than one being picked.
  if (count != 1) return kSrvErrNoSuchUser;
  NameIDFromCR(record, out);
  return 0;
}

KLErr SendServerMessage(int32_t list, const unsigned char* subject, const NameID* sender, uint32_t iconId,
                          KLRuntimeFormat runtime_format, ...) {
  const char* format = runtime_format.text;
  NameID owner;
  const int32_t e = GetOwnerNameID(&owner);
  if (e != 0) return e;
  unsigned char title[256];
  if (subject != nullptr) {
    std::memcpy(title, subject, size_t{subject[0]} + 1);
  } else {
    ListText(title, list, 1);
  }
  MsgCB b;
  InitMsgCB(&b, owner, nullptr, nullptr, sender != nullptr ? *sender : SystemSenderName(kServerSender), title, 0, 0,
            iconId);
  if (format != nullptr) {
    char text[kMsgTextMax * 2 + 2];
    va_list args;
    va_start(args, runtime_format);
    (void)KLvsnprintf(text, sizeof text, format, args);
    va_end(args);
    (void)MsgPrintf(&b, "%s", text);
  } else {
    unsigned char two[256];
    unsigned char three[256];
    ListText(two, list, 2);
    ListText(three, list, 3);
    (void)MsgPrintf(&b, "%#s%#s", two, three);
  }
  (void)FastSendMsg(&b);
  // The result of the send is not passed on: a failed delivery is logged by FastSendMsg, and the
  // caller learns only whether the owner was found.
  return 0;
}
