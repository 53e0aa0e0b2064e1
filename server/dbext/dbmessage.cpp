/*
 * Builds one mail message from the parts an extension hands out and queues it for delivery.
 * RunMessageTransaction fetches parts in a loop: names go through ResolveExtensionName, the
 * subject is kept, and the first body part makes the message from what has come so far. A sender
 * or subject that arrives after that first body part therefore has no effect. Later body parts
 * append to the message, and the last one queues it. On every path the transaction is ended once,
 * and a message made but not queued is discarded.
 */
#include "server/dbext/dbmessage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/klconsole.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbtrans.h"
#include "server/mail/msgcb.h"
#include "server/mail/nameresolve.h"
#include "server/service/listings.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/openobj.h"

namespace {

constexpr size_t kNameMax = 200;
constexpr size_t kSystemNameMax = 24;
constexpr size_t kSubjectMax = 81;
constexpr int kPartsMax = 100000;  // an extension that never ends its message fails

// A text part: a u16 0 and a length-prefixed text, or the bytes themselves.
std::string TextOf(const DBFetchedPart& p) {
  const std::vector<uint8_t>& b = p.bytes;
  // The prefixed form is taken only when its count fits: 00 00 03 'a' 'b' 'c' gives "abc", while a
  // count of 9 in those six bytes makes all six the text.
  if (b.size() >= 3 && b[0] == 0 && b[1] == 0 && b[2] <= b.size() - 3)
    return std::string(reinterpret_cast<const char*>(b.data() + 3), b[2]);
  return std::string(b.begin(), b.end());
}

bool HasFolder(const NameID& n) { return n.I32(NameID::kDirId) != 0; }

void TakeFolder(NameID* to, int16_t volume, int32_t dirId) {
  to->SetI16(NameID::kVolume, volume);
  to->SetI32(NameID::kDirId, dirId);
}

}  // namespace

// *out is filled on both outcomes, so a caller may ignore the code and still have a name to use.
KLErr ResolveExtensionName(const unsigned char* name, NameID* out, bool* remote) {
  *remote = false;
  unsigned char text[kNameMax + 1] = {};
  text[0] = static_cast<unsigned char>(std::min<size_t>(name[0], kNameMax));
  std::memcpy(text + 1, name + 1, text[0]);
  ListSearch search;
  NameMatch match;
  const int32_t e = MTAResolveName(nullptr, text, kNameOptRecipients, nullptr, 0, false, &search, &match);
  MTACloseNameSearch(&search);
  // A search that succeeds but matches nothing counts as a failure and takes the system name
  // below.
  if (e == 0 && match.count != 0) {
    *out = match.name;
    *remote = match.siteId != 0;
    return 0;
  }
  unsigned char shortName[kSystemNameMax + 1] = {};
  shortName[0] = static_cast<unsigned char>(std::min<size_t>(text[0], kSystemNameMax));
  std::memcpy(shortName + 1, text + 1, shortName[0]);
  *out = MakeSystemNameID(shortName, kNameKindSystem);
  return kSrvErrNotFound;
}

KLErr RunMessageTransaction(Session* s, DBExtensionRecord* ext, uint32_t t) {
  MsgCB m;
  NameID to, from;
  bool haveTo = false, haveFrom = false, remote = false;
  unsigned char subject[kSubjectMax + 1] = {};
  int32_t e = 0;
  bool queued = false;
  // Running into the part limit leaves e at 0 and queued false, which the check after the loop
  // turns into an error.
  for (int n = 0; e == 0 && !queued && n < kPartsMax; ++n) {
    DBFetchedPart p;
    e = DbFetchPart(ext, t, kDbMessagePartSize, &p);
    if (e != 0) break;
    const std::string text = TextOf(p);
    unsigned char pstr[256] = {};
    pstr[0] = static_cast<unsigned char>(std::min<size_t>(text.size(), 255));
    std::memcpy(pstr + 1, text.data(), pstr[0]);
    switch (p.partId) {
      case 4:
        (void)ResolveExtensionName(pstr, &to, &remote);
        haveTo = true;
        break;
      case 8:
        (void)ResolveExtensionName(pstr, &from, &remote);
        haveFrom = true;
        break;
      case 9:
        subject[0] = static_cast<unsigned char>(std::min<size_t>(text.size(), kSubjectMax));
        std::memcpy(subject + 1, text.data(), subject[0]);
        break;
      case 6:
        if (!haveTo) {
          e = kSrvErrNotImplemented;
          break;
        }
        // Only the first body part gets here with nothing made; later ones go straight to the
        // append.
        if (m.made == 0) {
          // Made where the recipient's record says, else beside the sender, else in the
          // session user's mailbox; never in a folder of the server's own.
          if (!HasFolder(to) && haveFrom && HasFolder(from)) {
            TakeFolder(&to, from.I16(NameID::kVolume), from.I32(NameID::kDirId));
          } else if (!HasFolder(to) && s != nullptr && s->mailbox != nullptr && s->mailbox->ofr != nullptr) {
            TakeFolder(&to, s->mailbox->ofr->id.volume, s->mailbox->ofr->id.dirId);
          }
          if (!HasFolder(to)) {
            e = kSrvErrNotImplemented;
            break;
          }
          uint32_t uid = 0;
          // Failing to get an id does not stop the message: it is made with id 0.
          if (!GetNextUID(&uid).ok()) uid = 0;
          // Without a sender the message comes from the extension.
          InitMsgCB(&m, to, nullptr, nullptr, haveFrom ? from : MakeSystemNameID(ext->name, kNameKindSystem), subject,
                    DbExtensionSiteId(), uid, 0);
          if (MakeMsg(&m) == 0) {
            e = kSrvErrNotImplemented;
            break;
          }
        }
        e = AppendMessageBody(m.message, text.data(), text.size());
        // The last-piece flag counts on body parts only; on a name or subject it is not looked at.
        if (e == 0 && p.last) {
          e = SaveAndQueueMsg(&m);
          queued = e == 0;
        }
        break;
      default:
        e = kSrvErrNotImplemented;  // another part, or none (800)
        break;
    }
  }
  if (e == 0 && !queued) e = kSrvErrNotImplemented;
  if (e != 0) {
    KLConsolePrintf("DB: Message failed\n");
    // A queued message is past this function's control, so only one that never reached the queue
    // is dropped.
    if (m.made != 0 && !queued) DiscardMsg(&m);
  }
  (void)DbEndTransaction(ext, t);
  return e;
}
