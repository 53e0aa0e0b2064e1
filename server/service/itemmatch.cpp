#include "server/service/itemmatch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/klcodepage.h"
#include "server/directory/crrecord.h"
#include "server/directory/odcollate.h"
#include "server/log/srvlog.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr uint16_t kFlagSentByUser = 0x0008;
constexpr uint16_t kFlagSenderElsewhere = 0x0800;
constexpr uint16_t kFlagHasAttachments = 0x2000;
constexpr uint16_t kFlags2NamesInItem = 0x0020;
constexpr int32_t kFormattedMax = 39;
constexpr size_t kAttachNameAt = 24;
constexpr uint32_t kDocFields = kMatchContent | kMatchAttachNames | kMatchToCopyNames;

using PStr = std::basic_string<unsigned char>;

// A search text and the table its texts are folded with.
struct Needle {
  std::string text;  // folded
  const uint8_t* table = nullptr;
  uint16_t codePage = 0;
  bool multiByte = false;  // compared on character boundaries
};

bool Contains(const Needle& n, const uint8_t* bytes, size_t count) {
  if (n.text.empty()) return true;
  std::string folded(count, '\0');
  for (size_t i = 0; i < count; ++i) folded[i] = static_cast<char>(n.table[bytes[i]]);
  if (!n.multiByte) return folded.find(n.text) != std::string::npos;
  folded.erase(std::find(folded.begin(), folded.end(), '\0'), folded.end());
  return KLStrStrMB(folded.c_str(), n.text.c_str(), n.codePage) != nullptr;
}

bool PContains(const Needle& n, const unsigned char* p) { return Contains(n, p + 1, p[0]); }

Needle ServerNeedle(std::string_view text) {
  Needle n;
  n.text.assign(text);
  n.codePage = gItemCodePage;
  n.table = ODFoldTable(gItemCodePage);
  n.multiByte = KLIsMultiByteCodePage(gItemCodePage) != 0;
  return n;
}

// The search text as the document's code page writes it, folded with that page's table (the
// identity when both pages are multi-byte and the text has multi-byte characters).
Needle DocumentNeedle(std::string_view text, uint16_t docCodePage) {
  if (docCodePage == 0 || docCodePage == gItemCodePage) return ServerNeedle(text);
  Needle n;
  std::vector<uint8_t> out(text.size() * 3 + 8);
  uint16_t written = static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF));
  (void)KLConvertText(text.data(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)), gItemCodePage,
                      out.data(), &written, docCodePage, 5);
  n.codePage = docCodePage;
  const bool bothMulti = KLIsMultiByteCodePage(gItemCodePage) != 0 && KLIsMultiByteCodePage(docCodePage) != 0;
  n.multiByte = KLIsMultiByteCodePage(docCodePage) != 0;
  const bool textMulti =
      bothMulti && KLCTextHasMultiByte(std::string(text).c_str(), static_cast<int32_t>(text.size()), gItemCodePage);
  n.table = textMulti ? ODIdentityTable() : ODFoldTable(docCodePage);
  n.text.resize(written);
  for (uint16_t i = 0; i < written; ++i) n.text[i] = static_cast<char>(n.table[out[i]]);
  return n;
}

MatchOutcome ResultOf(int32_t error) {
  if (error == 0) return kMatchNone;
  if (error == kSrvErrNoMemory || error == kSrvErrSessionMemoryLimit) return kMatchNoMemory;
  if (error == kKLErrFileAlreadyOpen) return kMatchGone;
  return kMatchFailed;
}

// Body bytes searched in pieces; a hit's snippet taken from the match on. Whether the text
// occurs, or the read's code.
KLResult<bool> SearchBody(OCB* doc, const Needle& n, uint32_t length, unsigned char* snippet) {
  if (n.text.empty()) return true;
  std::vector<uint8_t> area(2 * kMatchPiece);
  const size_t keep = n.text.size() - 1;  // bytes of a piece carried into the next
  size_t held = 0;
  for (uint32_t at = 0; at < length;) {
    const uint32_t piece = std::min(kMatchPiece, length - at);
    const int32_t e = ReadObjPart(doc->ofr, doc->type, 6, static_cast<int32_t>(at), static_cast<int32_t>(piece),
                                  area.data() + held);
    if (e != 0) return KLErr(e);
    const size_t total = held + piece;
    std::string folded(total, '\0');
    for (size_t i = 0; i < total; ++i) folded[i] = static_cast<char>(n.table[area[i]]);
    const size_t hit = folded.find(n.text);
    if (hit != std::string::npos) {
      if (snippet != nullptr) {
        const size_t take = std::min<size_t>(kMatchSnippetMax, total - hit);
        snippet[0] = static_cast<unsigned char>(take);
        for (size_t i = 0; i < take; ++i) {
          const uint8_t c = area[hit + i];
          snippet[1 + i] = (c == '\t' || c == '\r' || c == '\n' || c == '\f') ? ' ' : c;
        }
      }
      return true;
    }
    at += piece;
    held = std::min(keep, total);
    std::memmove(area.data(), area.data() + total - held, held);
  }
  return false;
}

// Form text fields shorter than kMatchFormFieldMax bytes: whether one holds the text, or the
// read's code.
KLResult<bool> SearchFormText(OCB* doc, const DocHeader& h, const Needle& n) {
  const uint32_t length = DataTypeLength(h, 20);
  if (length == 0) return false;
  std::vector<uint8_t> form(length);
  const int32_t e = ReadObjPart(doc->ofr, doc->type, 20, 0, static_cast<int32_t>(length), form.data());
  if (e != 0) return KLErr(e);
  for (size_t at = 0; at < form.size();) {
    uint16_t id = 0;
    uint32_t extra = 0, size = 0;
    const uint8_t* value = nullptr;
    if (NextFormField(form.data(), form.size(), at, &id, &extra, &value, &size, &at) != 0) break;
    if (size < 3 || size >= kMatchFormFieldMax || ((value[0] << 8) | value[1]) != kWireText) continue;
    const size_t count = std::min<size_t>(value[2], size - 3);
    if (Contains(n, value + 3, count)) return true;
  }
  return false;
}

// One name record's name and its extended entry (part 28) when it has one: whether either
// holds the text, or the read's code.
KLResult<bool> NameMatches(OCB* doc, const DocHeader& h, const Needle& n, const uint8_t* nameId) {
  unsigned char name[NameID::kNameField] = {};
  const size_t len = std::min<size_t>(nameId[0], NameID::kNameField - 1);
  name[0] = static_cast<unsigned char>(len);
  std::memcpy(name + 1, nameId + 1, len);
  if (PContains(n, name)) return true;
  const uint8_t ext = nameId[NameID::kExtIndex];
  if (ext == 0 || ext > h.U16(DocHeader::kExtCount)) return false;
  uint8_t entry[kExtndNameSize] = {};
  const int32_t e = ReadObjPart(doc->ofr, doc->type, 28, static_cast<int32_t>((ext - 1) * kExtndNameSize),
                                static_cast<int32_t>(kExtndNameSize), entry);
  if (e != 0) return KLErr(e);
  const size_t extLen = std::min<size_t>(entry[0], kExtndNameSize - 1);
  return Contains(n, entry + 1, extLen);
}

// The document's fields: whether one holds the text, or a read's code.
KLResult<bool> SearchDocument(OCB* doc, const ItemRec& item, const Needle& n, uint32_t fields, unsigned char* snippet) {
  const DocHeader h = OFRDocHeader(*doc->ofr);
  const uint32_t tf = TypeFlags(item.type());
  if ((fields & kMatchSubject) != 0) {
    unsigned char subject[kDocSubjectField] = {};
    h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
    if (PContains(n, subject)) return true;
  }
  if ((fields & kMatchFromName) != 0 && (tf & tfMailLike) != 0) {
    uint8_t sender[kNameIDSize] = {};
    std::memcpy(sender, h.bytes() + DocHeader::kSender, kNameIDSize);
    KLResult<bool> r = NameMatches(doc, h, n, sender);
    if (!r.ok() || *r) return r;
  }
  if ((fields & kMatchToCopyNames) != 0) {
    for (const int part : {4, 5}) {
      const uint32_t count = static_cast<uint32_t>(DocPartSize(h, part) / kNameIDSize);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t name[kNameIDSize] = {};
        const int32_t e = ReadObjPart(doc->ofr, doc->type, part, static_cast<int32_t>(i * kNameIDSize),
                                      static_cast<int32_t>(kNameIDSize), name);
        if (e != 0) return KLErr(e);
        KLResult<bool> r = NameMatches(doc, h, n, name);
        if (!r.ok() || *r) return r;
      }
    }
  }
  if ((fields & kMatchAttachNames) != 0) {
    const uint32_t count = h.U16(DocHeader::kAttachCount);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t rec[kAttachRecSize] = {};
      const int32_t e = ReadObjPart(doc->ofr, doc->type, 7, static_cast<int32_t>(i * kAttachRecSize),
                                    static_cast<int32_t>(kAttachRecSize), rec);
      if (e != 0) return KLErr(e);
      if (PContains(n, rec + kAttachNameAt)) return true;
    }
  }
  if ((fields & kMatchContent) != 0) {
    if ((tf & tfHoldsAttachments) != 0) {
      KLResult<bool> r = SearchFormText(doc, h, n);
      if (!r.ok() || *r) return r;
    }
    return SearchBody(doc, n, DataTypeLength(h, 6), snippet);
  }
  return false;
}

// One text (already folded) against the item.
MatchOutcome MatchOne(Session* s, const ItemRec& item, std::string_view text, uint32_t fields, unsigned char* snippet) {
  const uint16_t type = item.type();
  const uint16_t flags = item.flags();
  bool needsDocument = false;
  std::vector<PStr> quick;
  unsigned char name[ItemRec::kNameField] = {};
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  unsigned char subject[ItemRec::kSubjectField] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  const PStr itemName(name, 1u + name[0]);
  bool otherType = false;
  if (type == kObjConfItem || type == kObjMessage || type == kObjForm) {
    if ((fields & kMatchSubject) != 0) {
      // A subject of 41 characters may have been cut: the document has it whole.
      if (subject[0] >= kMatchSnippetMax) needsDocument = true;
      else quick.emplace_back(subject, 1u + subject[0]);
    }
    if ((fields & kMatchFromName) != 0) {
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
        quick.push_back(itemName);
      }
    }
    if ((fields & kMatchToCopyNames) != 0 && (item.U16(ItemRec::kFlags2) & kFlags2NamesInItem) != 0 &&
        (flags & kFlagSentByUser) != 0)
      quick.push_back(itemName);
  } else if (type == kObjText || type == kObjFormDoc || type == kObjDocument) {
    if ((fields & kMatchSubject) != 0) {
      PStr both(subject, 1u + subject[0]);
      both.append(name + 1, name[0]);
      both[0] = static_cast<unsigned char>(std::min<size_t>(both.size() - 1, 255));
      quick.push_back(both);
    }
  } else {
    otherType = true;
    if ((fields & kMatchSubject) != 0) quick.push_back(itemName);
  }
  if (!needsDocument) {
    const Needle n = ServerNeedle(text);
    for (const PStr& q : quick)
      if (PContains(n, q.data())) return kMatchHit;
  }
  if (otherType || (!needsDocument && (fields & kDocFields) == 0)) return kMatchNone;
  if ((fields & kMatchAttachNames) != 0 && (fields & (kMatchContent | kMatchToCopyNames)) == 0 &&
      (flags & kFlagHasAttachments) == 0)
    return kMatchNone;
  if (!ItemHasFile(flags, type)) return kMatchNone;

  ObjectId id{};
  ObjSpecToObjectId(item.location(), type, &id);
  OCB* doc = nullptr;
  int32_t e = ObjOpen(id, &doc, kAccessReadWrite, false, 0);
  MatchOutcome result = kMatchNone;
  if (e == 0) {
    if (doc->ofr != nullptr && HasDocHeader(doc->ofr->type)) {
      const Needle n = DocumentNeedle(text, OFRDocHeader(*doc->ofr).U16(DocHeader::kCodePage));
      const KLResult<bool> r = SearchDocument(doc, item, n, fields, snippet);
      if (!r.ok()) e = r.err();
      else result = *r ? kMatchHit : kMatchNone;
    }
    (void)ObjClose(doc, kCloseFromNoList);
  }
  if (e != 0) {
    if (e != 4117) LogErrorPrintf(0, e, 0, "Searching %#s", name);
    return ResultOf(e);
  }
  return result;
}

}  // namespace

MatchOutcome MatchItemText(Session* s, const ItemRec& item, std::string_view text, uint32_t fields, unsigned char* snippet) {
  unsigned char subject[ItemRec::kSubjectField] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  unsigned char* want = subject[0] == 0 ? snippet : nullptr;
  if (snippet != nullptr) snippet[0] = 0;
  if ((fields & kMatchAllWords) == 0) return MatchOne(s, item, text, fields, want);
  // Every word on its own; the snippet is the last word's.
  const uint8_t* pos = reinterpret_cast<const uint8_t*>(text.data());
  int32_t remaining = static_cast<int32_t>(text.size());
  uint8_t word[256];
  bool any = false;
  while (ODNextWord(&pos, word, &remaining, 255, ' ') != 0) {
    any = true;
    const MatchOutcome r = MatchOne(s, item, std::string_view(reinterpret_cast<const char*>(word + 1), word[0]), fields, want);
    if (r != kMatchHit) return r;
  }
  return any ? kMatchHit : MatchOne(s, item, text, fields, want);
}

bool FoldedContains(const uint8_t* bytes, size_t n, std::string_view text) {
  return Contains(ServerNeedle(text), bytes, n);
}

bool ItemTextMatches(Session* s, const OCB*, const ItemRec& item, std::string_view text, uint32_t scope) {
  return MatchItemText(s, item, text, scope, nullptr) == kMatchHit;
}
