#include "server/service/itemmatch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "server/directory/crrecord.h"
#include "server/directory/odcollate.h"
#include "server/session/session.h"
#include "server/store/objclose.h"
#include "server/store/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/openobj.h"

namespace {

constexpr uint16_t kFlagSentByUser = 0x0008;
constexpr uint16_t kFlagSenderElsewhere = 0x0800;
constexpr uint16_t kFlags2NamesInItem = 0x0020;
constexpr int32_t kFormattedMax = 39;

bool PStrContains(const unsigned char* p, std::string_view text) { return FoldedContains(p + 1, p[0], text); }

// The document's texts in scope: the sender's name, the To and Cc names, the body.
bool DocumentMatches(const ItemRec& item, std::string_view text, uint32_t scope) {
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* doc = nullptr;
  if (ObjOpen(id, &doc, kAccessReadWrite, false, 0) != 0) return false;
  bool hit = false;
  if (doc->ofr != nullptr && HasDocHeader(doc->ofr->type)) {
    const DocHeader h = OFRDocHeader(*doc->ofr);
    if ((scope & kMatchFromName) != 0 && (TypeFlags(item.type()) & tfMailLike) != 0) {
      unsigned char sender[kDocSenderSize] = {};
      h.GetPStr(DocHeader::kSender, kDocSenderSize, sender);
      hit = PStrContains(sender, text);
    }
    if (!hit && (scope & kMatchToCopyNames) != 0) {
      for (const int part : {4, 5}) {
        const uint32_t count = static_cast<uint32_t>(DocPartSize(h, part) / kNameIDSize);
        for (uint32_t i = 0; i < count && !hit; ++i) {
          NameID name;
          if (ReadObjPart(doc->ofr, doc->type, part, static_cast<int32_t>(i * kNameIDSize), kNameIDSize,
                          name.bytes()) != 0)
            break;
          unsigned char n[NameID::kNameField] = {};
          name.GetPStr(NameID::kName, NameID::kNameField, n);
          hit = PStrContains(n, text);
        }
      }
    }
    if (!hit && (scope & kMatchContent) != 0) {
      const uint32_t length = std::min<uint32_t>(DataTypeLength(h, 6), kMatchBodyMax);
      std::vector<uint8_t> body(length);
      if (length != 0 && ReadObjPart(doc->ofr, doc->type, 6, 0, static_cast<int32_t>(length), body.data()) == 0)
        hit = FoldedContains(body.data(), body.size(), text);
    }
  }
  (void)ObjClose(doc, kCloseFromNoList);
  return hit;
}

}  // namespace

bool FoldedContains(const uint8_t* bytes, size_t n, std::string_view text) {
  if (text.empty()) return true;
  const uint8_t* table = ODFoldTable(gItemCodePage);
  std::string folded(n, '\0');
  for (size_t i = 0; i < n; ++i) folded[i] = static_cast<char>(table[bytes[i]]);
  return folded.find(text) != std::string::npos;
}

bool ItemTextMatches(Session* s, const OCB*, const ItemRec& item, std::string_view text, uint32_t scope) {
  const uint16_t type = item.type();
  const uint16_t flags = item.flags();
  bool needsDocument = (scope & kMatchContent) != 0;
  std::vector<std::basic_string<unsigned char>> quick;
  auto itemName = [&item]() {
    unsigned char n[ItemRec::kNameField] = {};
    item.GetPStr(ItemRec::kName, ItemRec::kNameField, n);
    return std::basic_string<unsigned char>(n, 1u + n[0]);
  };
  if (type == kObjConfItem || type == kObjMessage || type == kObjForm) {
    if ((scope & kMatchFromName) != 0) {
      if ((flags & kFlagSenderElsewhere) != 0) {
        needsDocument = true;
      } else if ((flags & kFlagSentByUser) != 0) {
        if (s != nullptr && item.U32(ItemRec::kOwnerId) == s->userId) {
          CR user;
          (void)user.FromBytes(s->user, sizeof s->user);
          unsigned char formatted[kFormattedMax + 1] = {};
          ODFormatName(user, formatted, kFormattedMax);
          quick.emplace_back(formatted, 1u + formatted[0]);
        } else {
          needsDocument = true;
        }
      } else {
        quick.push_back(itemName());
      }
    }
    if ((scope & kMatchToCopyNames) != 0) {
      if ((item.U16(ItemRec::kFlags2) & kFlags2NamesInItem) != 0 && (flags & kFlagSentByUser) != 0)
        quick.push_back(itemName());
      else
        needsDocument = true;
    }
  } else if (type == kObjText || type == kObjFormDoc || type == kObjDocument) {
    needsDocument = needsDocument || (scope & (kMatchFromName | kMatchToCopyNames)) != 0;
  } else {
    // Other types offer their name alone, and never a document.
    return false;
  }
  if (!needsDocument) {
    for (const auto& q : quick)
      if (PStrContains(q.data(), text)) return true;
    return false;
  }
  return ItemHasFile(flags, type) && DocumentMatches(item, text, scope);
}
