/*
 * Works out which automatic answers a user's profile asks for on a message, and sends them: a
 * receipt or reply to the sender, or a derived copy passed on as a forward or a short page.
 * AnswerSettingsOf only decides; the sending functions do not repeat its tests, so a caller has to
 * consult it first. AutoReply and AutoForward both read the recipient's "UserPref" form into a
 * fixed record laid over defaults. The server-made mark ties the ends together: FinishForwardCopy
 * sets it on a copy, and AnswerSettingsOf refuses reply, forward and page for a message that has
 * it.
 */
#include "server/mail/autoanswer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/kldate.h"
#include "runtime/klstrlist.h"
#include "server/directory/crrecord.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/mail/delivery.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtaqueue.h"
#include "server/service/derived.h"
#include "server/service/formrecord.h"
#include "server/service/namelists.h"
#include "server/service/subjprefix.h"
#include "server/session/formfields.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/objmem.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/trash/objdelete.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr int32_t kReceiptList = 1190;
constexpr int32_t kReceiptSender = 2723;
constexpr uint32_t kAnswerIcon = 2032;
// Limit in bytes for the whole page text, whatever page length the user's preferences give; Append
// enforces it.
constexpr size_t kPageMax = 500;
constexpr uint16_t kOptPerSource = 0x0200;   // profile option bit 9
constexpr uint16_t kOptAutoReply = 0x4000;   // bit 14
constexpr uint16_t kOptAutoForward = 0x8000; // bit 15
constexpr uint8_t kAutoReplyNameFlag = 0x10; // kind word bit 12
// Together 0x04FC. The 0x00E0 part is the three-bit priority that other code here reads as (flags
// >> 5) & 7.
constexpr uint16_t kCopiedFlags = 0x0400 | 0x00E0 | 0x001C;  // server-made, priority, bits 2-4

// The numbers lie two bytes apart from 255 to 265, right behind the 255-byte text, because the
// record is read as 16-bit words. The rows are not in offset order: 1118 goes to 261 and 1119 to
// 259.
const FieldMapEntry kPrefMap[] = {
    {1106, 1, kWireText, 0, 255},  {1116, 2, kWireLong, 255, 0}, {1117, 2, kWireLong, 257, 0},
    {1118, 2, kWireLong, 261, 0},  {1119, 2, kWireLong, 259, 0}, {1120, 2, kWireLong, 263, 0},
    {1121, 2, kWireLong, 265, 0},  {0, 0, 0, 0, 0},
};

// The preferences record's words are little-endian.
KLByteReader PrefReader(const uint8_t* record) { return KLByteReader(record, kPrefRecordSize, KLByteOrder::kLittle); }

}  // namespace

namespace {

// The user's "UserPref" form in the folder of `user`: opened (the caller closes it).
KLErr OpenPrefs(const NameID& user, OCB** out) {
  ObjectId id{};
  id.volume = user.I16(NameID::kVolume);
  id.dirId = user.I32(NameID::kDirId);
  // A Pascal string: the length byte 8, then the name. The copy leaves out the literal's closing
  // zero, so 9 bytes are written and the rest of id.name stays zero.
  static const unsigned char kName[] = "\x08" "UserPref";
  std::memcpy(id.name, kName, sizeof kName - 1);
  id.type = kObjForm;
  int32_t e = ObjOpen(id, out, kAccessRead, false, 0);
  // Any failure of the first open leads to a second try under the other object type, and the
  // caller sees only the second try's code.
  if (e != 0) {
    id.type = kObjDocument;
    e = ObjOpen(id, out, kAccessRead, false, 0);
  }
  return e;
}

// The preferences record of an open "UserPref" form (defaults first).
KLErr ReadPrefs(OCB* prefs, uint8_t* record) {
  // Fields without a default below start as zero, so the sender is left out of a page and the
  // reply text is empty unless the form supplies them.
  std::memset(record, 0, kPrefRecordSize);
  KLByteWriter w = KLByteWriter::Over(record, kPrefRecordSize, KLByteOrder::kLittle);
  w.U16At(PrefRecordLayout::kPageLength, 80);
  w.U16At(PrefRecordLayout::kField1117, 1);
  w.U16At(PrefRecordLayout::kIncludeSubject, 1);
  w.U16At(PrefRecordLayout::kIncludeSize, 1);
  w.U16At(PrefRecordLayout::kIncludeBody, 1);
  return ReadFormRecord(prefs, kPrefMap, record, kPrefRecordSize);
}

// The sender (From, or the author name for a From of a conference kind) of a message.
NameID SenderOf(OCB* message) {
  const DocHeader h = OFRDocHeader(*message->ofr);
  NameID from;
  (void)from.FromBytes(h.bytes() + DocHeader::kAuthor, kNameIDSize);
  const uint8_t k = from.U8(NameID::kKind);
  // For these four kinds the name at kSender takes the place of the one at kAuthor. Only
  // kDocSenderSize bytes are copied; the rest of the NameID keeps its initial value.
  if (k == 2 || k == 17 || k == 18 || k == 20) {
    NameID author;
    std::memcpy(author.bytes(), h.bytes() + DocHeader::kSender, kDocSenderSize);
    return author;
  }
  return from;
}

// Writes a Pascal string to `out`; callers pass 256 bytes, room for the longest one with its
// length byte.
void Subject(OCB* message, int prefix, unsigned char* out) {
  const DocHeader h = OFRDocHeader(*message->ofr);
  unsigned char subject[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  AddSubjectPrefix(subject, h.U16(DocHeader::kCodePage), out, gItemCodePage, prefix);
}

void Append(std::string* page, const void* bytes, size_t n) {
  // The inner min keeps the unsigned subtraction from wrapping. With 490 bytes in the page, a
  // 30-byte piece loses its last 20 without an error.
  const size_t room = kPageMax - std::min(kPageMax, page->size());
  page->append(static_cast<const char*>(bytes), std::min(n, room));
}

}  // namespace

// A null `ref` yields the default settings. `third` rules out a reply but not a forward or page,
// while a system sender rules out forward and page but not a reply.
AnswerSettings AnswerSettingsOf(const UserProfileRef* ref, const NameID& sender, bool fromInternet, bool third,
                                uint16_t messageFlags) {
  AnswerSettings a;
  if (ref == nullptr) return a;
  const UserProfile& p = ref->profile;
  const uint16_t options = p.U16(UserProfile::kOptions);
  const uint8_t* bytes = p.bytes() + UserProfile::kAnswerBytes;
  const bool perSource = (options & kOptPerSource) != 0;
  // The priority sits in bits 5 to 7: flags of 0x0060 give 3, the one value that gets no reply.
  const uint32_t priority = (messageFlags >> 5) & 7;
  if ((messageFlags & kDocServerMade) == 0 && priority != 3 && !third) {
    a.reply = perSource ? bytes[fromInternet ? 1 : 0] : (options & kOptAutoReply) != 0 ? 1 : 0;
  }
  // Server-made messages (notices, answers and the copies forwarded or paged before) are never
  // passed on again: two users forwarding to each other would otherwise loop for ever.
  if (sender.U8(NameID::kKind) != kNameKindSystem && (messageFlags & kDocServerMade) == 0) {
    // Without the per-source option a single bit switches forwarding, and a.page keeps its
    // default.
    if (!perSource) {
      a.forward = (options & kOptAutoForward) != 0 ? 1 : 0;
    } else {
      // Bytes 2 to 4 hold the forward settings and 5 to 7 the page settings, each in the order
      // other, Internet, third. `third` is tested first, so a message that is both third and from
      // the Internet uses bytes 4 and 7.
      a.forward = bytes[third ? 4 : fromInternet ? 3 : 2];
      a.page = bytes[third ? 7 : fromInternet ? 6 : 5];
    }
    // This must follow the choice above, since it replaces the page setting for this sender id;
    // the forward setting stays.
    if (sender.U32(NameID::kId) == 2 && perSource) a.page = bytes[8];
  }
  return a;
}

// `kind` picks the text from the string list. The name shown comes from `record` if given, else
// from the Pascal string `name`, else it is empty.
KLErr SendReceipt(OCB* message, int kind, const CR* record, const unsigned char* name) {
  const DocHeader h = OFRDocHeader(*message->ofr);
  unsigned char subject[256];
  Subject(message, kPrefixReceipt, subject);
  MsgCB b;
  InitMsgCB(&b, SenderOf(message), nullptr, message, SystemSenderName(kReceiptSender), subject,
            h.U32(DocHeader::kThreadSite), h.U32(DocHeader::kThreadUid), kAnswerIcon);
  unsigned char who[256] = {};
  if (record != nullptr) {
    ODFormatName(*record, who, 23);
  } else if (name != nullptr) {
    std::memcpy(who, name, size_t{name[0]} + 1);
  }
  unsigned char format[256];
  if (KLGetIndString(format, kReceiptList, kind) == 0) return kSrvErrNotFound;
  char text[256];
  // A Pascal string has at most 255 characters, so the text and its closing zero fit in 256 bytes.
  std::memcpy(text, format + 1, format[0]);
  text[format[0]] = 0;
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  unsigned char date[64];
  unsigned char time[64];
  (void)KLDateString(now, 0, date);
  (void)KLTimeString(now, 0, time);
  // The list's text is the server's own resource, not outside data.
  const int32_t e = MsgPrintf(&b, KLRuntimeFormat(text), who, date, time);
  if (e != 0) return e;
  return FastSendMsg(&b);
}

// The reply goes out in the recipient's own name, marked by a flag set on a local copy so that the
// caller's NameID is unchanged.
KLErr AutoReply(OCB* message, const NameID& recipient) {
  const DocHeader h = OFRDocHeader(*message->ofr);
  unsigned char subject[256];
  Subject(message, kPrefixReply, subject);
  NameID from = recipient;
  from.SetU8(NameID::kFlags, static_cast<uint8_t>(from.U8(NameID::kFlags) | kAutoReplyNameFlag));
  MsgCB b;
  InitMsgCB(&b, SenderOf(message), nullptr, message, from, subject, h.U32(DocHeader::kThreadSite),
            h.U32(DocHeader::kThreadUid), kAnswerIcon);
  OCB* prefs = nullptr;
  uint8_t record[kPrefRecordSize];
  int32_t e = OpenPrefs(recipient, &prefs);
  if (e == 0) e = ReadPrefs(prefs, record);
  // The record holds its own copy of the values, so the form can be closed before the reply is
  // built, also after a failed read.
  if (prefs != nullptr) (void)ItemsCloseBlock(&prefs);
  if (e != 0) {
    LogError("AutoReply:", e);
    return e;
  }
  // The user's text is passed as an argument and not as the format, so a percent sign in it is
  // sent as typed.
  e = MsgPrintf(&b, "%#s", record + PrefRecordLayout::kReplyText);
  if (e != 0) return e;
  return FastSendMsg(&b);
}

namespace {

// The sender's name as a page shows it: the profile's text at 726, '(' and ' ' turned to
// '-'. Nothing for a sender behind a gateway or without a profile.
void AppendPageSender(OCB* message, std::string* page) {
  const NameID sender = SenderOf(message);
  UserProfileRef* senderProfile = nullptr;
  if (sender.I16(NameID::kExtIndex) != 0 ||
      GetUserProfile(sender.I16(NameID::kVolume), sender.U32(NameID::kDirId), &senderProfile) != 0)
    return;
  unsigned char text[80] = {};
  senderProfile->profile.GetPStr(726, 80, text);
  for (int i = 1; i <= text[0]; ++i)
    if (text[i] == '(' || text[i] == ' ') text[i] = '-';
  Append(page, text + 1, text[0]);
  (void)ReleaseUserProfile(&senderProfile);
}

// A page: a short text of the subject (into `subject`), the sender, the size and the body's
// beginning, as the user's preferences `record` ask, within the page's length.
std::string PageText(OCB* message, const uint8_t* record, const ItemRec& item, const DocHeader& source,
                     unsigned char* subject) {
  const uint16_t codePage = source.U16(DocHeader::kCodePage) != 0 ? source.U16(DocHeader::kCodePage) : gItemCodePage;
  const uint16_t pageLength = PrefReader(record).U16At(PrefRecordLayout::kPageLength);
  // When the subject is not wanted, `subject` is left untouched, yet its length byte is used below
  // and WritePage stores it. The caller must therefore pass it zeroed.
  if (PrefReader(record).U16At(PrefRecordLayout::kIncludeSubject) != 0) {
    source.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
    if (pageLength <= 80) KLPStrTruncateMB(subject, 41, codePage);
  }
  std::string page;
  if (PrefReader(record).U16At(PrefRecordLayout::kIncludeSender) != 0) AppendPageSender(message, &page);
  if (PrefReader(record).U16At(PrefRecordLayout::kIncludeSize) != 0) {
    char size[24];
    // The comma appears only behind a sender, as in "J.-Doe,12K".
    std::snprintf(size, sizeof size, "%s%dK", page.empty() ? "" : ",", DecodeSizeLimit(item.I16(ItemRec::kSizeK)));
    Append(&page, size, std::strlen(size));
  }
  if (PrefReader(record).U16At(PrefRecordLayout::kIncludeBody) != 0 && smLoad(message) == 0) {
    if (!page.empty()) Append(&page, "\r", 1);
    const uint32_t bodyLength = source.U32(DocHeader::kBodyLength);
    // The smallest of three limits wins: page length 80 with a 30-byte subject leaves 50, even if
    // the body has 1000 bytes and the page room for 488. The max with 0 is taken while the
    // difference is signed; a subject longer than the page length would otherwise become a huge
    // count.
    const uint32_t want = std::min<uint32_t>(
        {static_cast<uint32_t>(std::max<int>(0, pageLength - subject[0])), bodyLength,
         static_cast<uint32_t>(kPageMax - std::min(kPageMax, page.size()))});
    // The extra zero byte ends the text, so strlen below stays inside the buffer.
    std::vector<char> body(want + 1, 0);
    const int64_t at = DataTypeOffset(source, 6, false);
    if (want != 0 && at >= 0 && smRead(&message->ofr->data, static_cast<int32_t>(at), static_cast<int32_t>(want), body.data()) == 0) {
      KLCStrTruncateMB(body.data(), want, codePage);
      Append(&page, body.data(), std::strlen(body.data()));
    }
  }
  return page;
}

// The page replaces the copy's body, its subject the page's, with no form. 0 or the code.
KLErr WritePage(OCB* copy, const unsigned char* subject, const std::string& page) {
  DocHeader h = OFRDocHeader(*copy->ofr);
  h.SetSubject(subject);
  h.SetU16(DocHeader::kFormId, 0);
  SetOFRDocHeader(*copy->ofr, h);
  copy->ofr->dataDirty = 1;
  return AppendMessageBody(copy, page.data(), page.size());
}

// The copy carries the priority and state bits of the message, and is server-made: it is
// never passed on again. Written out; 0 or the code.
KLErr FinishForwardCopy(OCB* copy, const DocHeader& source) {
  DocHeader h = OFRDocHeader(*copy->ofr);
  // With 0x0081 in the copy and 0x0044 in the source, the copy keeps 0x0001, takes 0x0044 and ends
  // as 0x0045 plus the server-made bit.
  const uint16_t flags = static_cast<uint16_t>((h.U16(DocHeader::kDocState) & ~kCopiedFlags) |
                                               (source.U16(DocHeader::kDocState) & kCopiedFlags) | kDocServerMade);
  h.SetU16(DocHeader::kDocState, flags);
  h.SetI16(DocHeader::kRefCount, 0);
  SetOFRDocHeader(*copy->ofr, h);
  copy->ofr->dataDirty = 1;
  KLErr e = FlushObj(copy, nullptr, nullptr);
  if (e.ok() && copy->ofr->file != nullptr) e = ItemsFlushData(copy);
  return e;
}

// Queues the copy for delivery, sent by the recipient with the message's priority.
KLErr SubmitForwardCopy(OCB* copy, const NameID& recipient, uint32_t iconId, const DocHeader& source) {
  MTASubmission s;
  s.item = copy->ofr->id;
  s.item.type = kObjMessage;
  s.iconId = static_cast<int32_t>(iconId);
  s.submitTime = KLTaskGetDateTime(nullptr);
  s.itemWord = 1;
  s.priority = MapMsgPriority((source.U16(DocHeader::kDocState) >> 5) & 7);
  s.senderId = recipient.U32(NameID::kId);
  return SubmitToQueue(s);
}

}  // namespace

// Mode 0 forwards the message with its body, mode 1 sends a page. Preferences that cannot be read
// count as an empty name list and give 0.
KLErr AutoForward(OCB* message, const NameID& recipient, uint32_t iconId, int mode, const ItemRec& item) {
  OCB* prefs = nullptr;
  uint8_t record[kPrefRecordSize];
  int32_t e = OpenPrefs(recipient, &prefs);
  if (e == 0) e = ReadPrefs(prefs, record);
  // The preferences keep forward addressees in part 4 and page addressees in part 5; both are
  // copied to part 4 of the new document.
  const int part = mode == 0 ? 4 : 5;
  const uint32_t names = e == 0 ? DocNameCount(OFRDocHeader(*prefs->ofr), part) : 0;
  if (e != 0 || names == 0) {
    if (prefs != nullptr) (void)ItemsCloseBlock(&prefs);
    return 0;  // nobody to pass it on to
  }
  DerivedDoc made;
  // A page is derived without the body, because WritePage appends its own text afterwards.
  const uint32_t options = 0x4E | (mode == 0 ? kDeriveBody : kDeriveSubjectAsIs);
  e = CreateReplyDoc(message, nullptr, &made, options, static_cast<int16_t>(iconId), &recipient);
  // One name that cannot be read or copied fails the whole forward, not just that addressee.
  for (uint32_t i = 0; e == 0 && i < names; ++i) {
    NameID name;
    e = GetDocName(prefs, part, i, &name);
    if (e == 0) e = CopyObjPart(prefs, name, made.block, 4, -1);
  }
  const DocHeader source = OFRDocHeader(*message->ofr);
  if (e == 0 && mode == 1) {
    unsigned char subject[kDocSubjectField] = {};
    const std::string page = PageText(message, record, item, source, subject);
    e = WritePage(made.block, subject, page).code();
  }
  // The copy is written out before it is queued, as the queue entry refers to it only by id.
  // Queuing comes last, so a failure in an earlier step leaves no entry for a deleted copy.
  if (e == 0) e = FinishForwardCopy(made.block, source).code();
  if (e == 0) e = SubmitForwardCopy(made.block, recipient, iconId, source).code();
  if (e != 0) {
    unsigned char who[NameID::kNameField] = {};
    recipient.GetPStr(NameID::kName, NameID::kNameField, who);
    LogErrorF("AutoForward: (%#s)", who, e);
  }
  if (made.block != nullptr) {
    if (e != 0) {
      // The id is saved first because the block is gone after the discard, and the file still has
      // to be deleted by id.
      const ObjectId id = made.block->ofr->id;
      (void)ItemsDiscardBlock(&made.block);
      (void)DeleteObjectFile(id);
    } else {
      (void)ItemsCloseBlock(&made.block);
    }
  }
  (void)ItemsCloseBlock(&prefs);
  return e;
}
