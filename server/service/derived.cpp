/*
 * Builds new documents out of open ones and edits single parts of a document: name lists,
 * attachments, part 36. A derived document is first made, either as an item in a parent or as a
 * bare file beside the source, then its header is filled, and last the chosen parts are copied
 * through one shared buffer. Part data and header must change together, because the start of a
 * part is worked out from the header. So the editing functions load the data, find the offset,
 * write, and store the new count or length once the write has succeeded. Failures come back as
 * codes, and a document made here is removed again.
 */
#include "server/service/derived.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/klcodepage.h"
#include "server/service/docparts.h"
#include "server/service/retrieval.h"
#include "server/service/subjprefix.h"
#include "server/store/items/attach.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "runtime/klstring.h"
#include "server/store/format/srverrors.h"

namespace {

// The header field counting a part and how: records of `unit` bytes (0: a byte length) in
// a field of `width` bytes.
struct PartCount {
  // Byte offset of the counting field within the document header.
  size_t at;
  uint32_t unit;
  int width;
};
// Covers the parts that can be copied as plain bytes. Attachments (7) and part 36 are not in the
// table, so CopyDocPart refuses them; CopyAttachment and DropPart36 deal with those.
bool PartCountOf(int dataType, PartCount* out) {
  switch (dataType) {
    case 4: *out = {DocHeader::kToCount, kNameIDSize, 2}; return true;
    case 5: *out = {DocHeader::kNames5Count, kNameIDSize, 2}; return true;
    case 14: *out = {DocHeader::kNames14Count, kNameIDSize, 2}; return true;
    case 34: *out = {DocHeader::kNames34Count, kNameIDSize, 2}; return true;
    case 28: *out = {DocHeader::kExtCount, kExtndNameSize, 2}; return true;
    case 6: *out = {DocHeader::kBodyLength, 0, 4}; return true;
    case 20: *out = {DocHeader::kFormLength, 0, 4}; return true;
    case 32: *out = {DocHeader::kPart32Length, 0, 2}; return true;
    case 35: *out = {DocHeader::kPart35Length, 0, 4}; return true;
    case 42: *out = {DocHeader::kPart42Length, 0, 4}; return true;
    default: return false;
  }
}

uint32_t ReadCount(const DocHeader& h, const PartCount& c) { return c.width == 2 ? h.U16(c.at) : h.U32(c.at); }
void WriteCount(DocHeader* h, const PartCount& c, uint32_t v) {
  if (c.width == 2) {
    h->SetU16(c.at, static_cast<uint16_t>(v));
  } else {
    h->SetU32(c.at, v);
  }
}

// Compares the id and then the length byte together with the characters, so names of different
// length differ at the first byte: "Ann" compares 4 bytes. The length is capped at 39 to keep a
// damaged one inside the field. Flags, kind and extended index are not compared, so AddDocName
// keeps the entry already there even when those differ.
bool SameName(const NameID& a, const NameID& b) {
  return a.U32(NameID::kId) == b.U32(NameID::kId) &&
         std::memcmp(a.bytes() + NameID::kName, b.bytes() + NameID::kName, 1u + std::min<uint8_t>(a.U8(0), 39)) == 0;
}

NameID AuthorOf(const DocHeader& h) {
  NameID n;
  (void)n.FromBytes(h.bytes() + DocHeader::kAuthor, kNameIDSize);
  return n;
}

// The new block's document, made either in the parent or beside the source.
KLErr MakeDerived(OCB* source, OCB* parent, uint32_t options, int16_t iconId, const NameID* author,
                  DerivedDoc* out) {
  const DocHeader src = OFRDocHeader(*source->ofr);
  const int16_t formId = static_cast<int16_t>(src.U16(DocHeader::kFormId));
  // A message unless told otherwise: kDeriveSameType takes the source's type and is tested first,
  // and without it a source with the form flag gives a form.
  uint16_t type = kObjMessage;
  if ((options & kDeriveSameType) != 0) {
    type = static_cast<uint16_t>(source->ofr->type);
  } else if ((TypeFlags(source->ofr->type) & tfForm) != 0) {
    type = kObjForm;
  }
  // Without a parent the file goes into the source's own volume and folder under a generated name.
  // No item is made for it, so out->index stays -1.
  if (parent == nullptr) {
    ObjectId id{};
    id.volume = source->ofr->id.volume;
    id.dirId = source->ofr->id.dirId;
    id.type = type;
    KLErr rc = MakeObjFileName(type, formId, id.name);
    if (rc.ok()) rc = MakeObj(&id, nullptr, nullptr, &out->block, nullptr, formId);
    if (!rc.ok()) return rc.code();
    DocHeader h = OFRDocHeader(*out->block->ofr);
    // The author record fills two fields: the whole of it goes into the author, and its first
    // kDocSenderSize bytes into the sender.
    if (author != nullptr) {
      std::memcpy(h.bytes() + DocHeader::kAuthor, author->bytes(), kNameIDSize);
      std::memcpy(h.bytes() + DocHeader::kSender, author->bytes(), kDocSenderSize);
    }
    h.SetI16(DocHeader::kRefCount, 0);
    SetOFRDocHeader(*out->block->ofr, h);
    return 0;
  }
  // kDeriveCopy implies creation in the parent, while kDeriveInParent asks for that alone. The
  // `author` argument plays no part on this path; FillDerived puts the source's author in when
  // kDeriveCopy is set.
  uint32_t create = 0;
  if ((options & kDeriveCopy) != 0) create |= kCreateCopyItem | kCreateInParent;
  if ((options & kDeriveInParent) != 0) create |= kCreateInParent;
  if ((options & kDeriveAnnounce) != 0) create |= kCreateAnnounce;
  KLErr rc = ObjCreate(type, nullptr, parent, &out->index, &out->block, formId, create, iconId, &source->item);
  if (!rc.ok()) return rc.code();
  // Read after ObjCreate, so that what creation wrote into the header is kept and just the window
  // and the view word are replaced.
  DocHeader h = OFRDocHeader(*out->block->ofr);
  std::memcpy(h.bytes() + DocHeader::kWindowRect, src.bytes() + DocHeader::kWindowRect, 8);
  h.SetU8(DocHeader::kViewWord, src.U8(DocHeader::kViewWord));
  SetOFRDocHeader(*out->block->ofr, h);
  return 0;
}

// Steps 3 to 10 on a made (or given) block.
KLErr FillDerived(OCB* source, OCB* doc, uint32_t options, uint8_t* buffer) {
  const DocHeader src = OFRDocHeader(*source->ofr);
  DocHeader h = OFRDocHeader(*doc->ofr);
  const uint16_t codePage = src.U16(DocHeader::kCodePage);
  h.SetU16(DocHeader::kCodePage, codePage);
  // Forms and kDeriveSubjectAsIs take the subject field byte for byte. Other documents get a
  // prefix, of the forward kind when kDeriveAddress is set and of the copy kind otherwise.
  if ((TypeFlags(doc->ofr->type) & tfForm) == 0 && (options & kDeriveSubjectAsIs) == 0) {
    unsigned char subject[kDocSubjectField] = {};
    src.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
    unsigned char prefixed[256] = {};
    AddSubjectPrefix(subject, codePage, prefixed, codePage,
                     (options & kDeriveAddress) != 0 ? kPrefixForward : kPrefixCopy);
    // The prefix can make the subject longer than its field, so it is built in 256 bytes and cut
    // to one less than the field size, which leaves room for the length byte. A document without a
    // code page (0) is cut by the rules of gItemCodePage.
    KLPStrTruncateMB(prefixed, kDocSubjectField - 1, codePage != 0 ? codePage : gItemCodePage);
    h.SetSubject(prefixed);
  } else {
    std::memcpy(h.bytes() + DocHeader::kSubject, src.bytes() + DocHeader::kSubject, kDocSubjectField);
  }
  if ((options & kDeriveThread) != 0) {
    h.SetU32(DocHeader::kThreadUid, src.U32(DocHeader::kThreadUid));
    h.SetU32(DocHeader::kThreadSite, src.U32(DocHeader::kThreadSite));
  }
  // Replaces whatever author creation gave the new document.
  if ((options & kDeriveCopy) != 0) {
    std::memcpy(h.bytes() + DocHeader::kAuthor, src.bytes() + DocHeader::kAuthor, kNameIDSize);
    std::memcpy(h.bytes() + DocHeader::kSender, src.bytes() + DocHeader::kSender, kDocSenderSize);
  }
  // Must be stored before any part is copied: CopyDocPart and AddDocName read the header afresh
  // and write their counts into it, and storing this local copy later would wipe those counts out.
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;

  // Copies the listed parts in order and stops at the first error. A part the source does not have
  // is skipped, leaving the destination's count as it is.
  auto copy = [&](std::initializer_list<int> parts) -> int32_t {
    for (int dt : parts) {
      if (DocPartSize(OFRDocHeader(*source->ofr), dt) == 0) continue;
      const int32_t e = CopyDocPart(source, doc, dt, buffer, kDeriveBufferSize);
      if (e != 0) return e;
    }
    return 0;
  };
  int32_t e = 0;
  if ((options & kDeriveEnvelope) != 0 && (e = copy({4, 5})) != 0) return e;
  if ((options & kDeriveCopy) != 0 && (e = copy({34, 14})) != 0) return e;
  // Adds the source's forward names and then its author to part 34, one at a time through
  // AddDocName, so a name already listed is not repeated.
  if ((options & kDeriveAddress) != 0) {
    const NameID author = AuthorOf(src);
    const uint32_t n34 = src.U16(DocHeader::kNames34Count);
    for (uint32_t i = 0; i < n34; ++i) {
      NameID name;
      if ((e = GetDocName(source, 34, i, &name)) != 0) return e;
      // Ids are compared just when neither name has an extended entry. With author 7 and forward
      // names 3 and 7, name 3 is added, then 7 ends the work with 1079, and CreateReplyDoc
      // discards the document if it made it.
      if ((options & kDeriveLoopCheck) != 0 && name.U32(NameID::kId) == author.U32(NameID::kId) &&
          name.U16(NameID::kExtIndex) == 0 && author.U16(NameID::kExtIndex) == 0) {
        return kSrvErrAutoforwardLoop;
      }
      if ((e = AddDocName(doc, 34, name)) != 0) return e;
    }
    const SessionRec* s = CurrentSession;
    // The author is left out when the current session belongs to that same user; with no session
    // it is added.
    if (s == nullptr || author.U32(NameID::kId) != s->userId) {
      NameID added = author;
      const uint8_t flags = added.U8(NameID::kFlags);
      // The bit is set or cleared explicitly so that the source's own value does not carry over:
      // flags 0x11 become 0x01 without kDeriveAuthorFlag.
      added.SetU8(NameID::kFlags, static_cast<uint8_t>((options & kDeriveAuthorFlag) != 0 ? flags | 0x10 : flags & ~0x10));
      if ((e = AddDocName(doc, 34, added)) != 0) return e;
    }
  }
  // Copied whole and in order, so the extended-entry indexes held in the copied names still point
  // at the same entries.
  if ((options & kDeriveEnvelope) != 0 && (e = copy({28})) != 0) return e;
  if ((options & kDeriveBody) != 0) {
    if ((e = copy({32, 42, 6})) != 0) return e;
    const uint32_t attachments = OFRDocHeader(*source->ofr).U16(DocHeader::kAttachCount);
    // Reading the source's attachment records loads its data, which the store does for a
    // writer only: a source open for reading (a message forwarded from the mailbox) is given
    // that right for the copy alone, else its attachments (the pictures its body names) would
    // be left behind.
    const uint32_t rights = source->rights;
    source->rights |= kRightEditItems;
    // The result of each copy is dropped on purpose: an attachment that cannot be copied is left
    // out and the rest of the document still goes through. With no return inside the loop, the
    // rights are restored on every path.
    for (uint32_t n = 0; n < attachments; ++n) {
      int32_t at = static_cast<int32_t>(n);
      (void)CopyAttachment(source, doc, static_cast<int32_t>(n), &at, buffer, kDeriveBufferSize);
    }
    source->rights = rights;
    if ((e = copy({20})) != 0) return e;
    // Read again because the copies above changed the counts in the header; the `h` from the start
    // of this function is out of date here.
    DocHeader now = OFRDocHeader(*doc->ofr);
    now.SetU16(DocHeader::kDataFlags, OFRDocHeader(*source->ofr).U16(DocHeader::kDataFlags));
    SetOFRDocHeader(*doc->ofr, now);
  }
  doc->ofr->dataDirty = 1;
  doc->ofr->itemDirty = 1;
  return 0;
}

}  // namespace

// Part 28 also counts records, but they are extended entries and not NameIDs, so it is ruled out
// by number. Parts measured in bytes fail the unit test.
uint32_t DocNameCount(const DocHeader& h, int dataType) {
  PartCount c{};
  if (dataType == 28 || !PartCountOf(dataType, &c) || c.unit != kNameIDSize) return 0;
  return ReadCount(h, c);
}

// The index is checked against the header's count before anything is read, so `out` is untouched
// when n is past the end.
KLErr GetDocName(OCB* doc, int dataType, uint32_t n, NameID* out) {
  if (n >= DocNameCount(OFRDocHeader(*doc->ofr), dataType)) return kSrvErrOutsideFile;
  uint8_t raw[kNameIDSize];
  const int32_t e = ReadObjPart(doc->ofr, doc->type, dataType, static_cast<int32_t>(n * kNameIDSize),
                                static_cast<int32_t>(kNameIDSize), raw);
  if (e != 0) return e;
  (void)out->FromBytes(raw, sizeof raw);
  return 0;
}

KLErr AddDocName(OCB* doc, int dataType, const NameID& name) {
  PartCount c{};
  if (dataType == 28 || !PartCountOf(dataType, &c) || c.unit != kNameIDSize) return kSrvErrNotImplemented;
  // The data has to be loaded before smWrite can change it.
  int32_t e = smLoad(doc);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*doc->ofr);
  const uint32_t count = ReadCount(h, c);
  // A linear search with one read per entry. An entry that cannot be read counts as different and
  // does not stop the add.
  for (uint32_t i = 0; i < count; ++i) {
    NameID there;
    if (GetDocName(doc, dataType, i, &there) == 0 && SameName(there, name)) return 0;
  }
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  // Replaces 0 bytes with one record, which is an insertion right behind the last entry: with 3
  // names it goes in at base + 3 * kNameIDSize. The count is raised after this succeeds, so a
  // failed write leaves the header true to the data.
  e = smWrite(&doc->ofr->data, static_cast<int32_t>(base + count * kNameIDSize), static_cast<int32_t>(kNameIDSize), 0,
              name.bytes());
  if (e != 0) return e;
  WriteCount(&h, c, count + 1);
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;
  return 0;
}

// The destination's part must be empty, because the source's count is stored as it is and not
// added to an existing one. A buffer size of 0 is refused, since the loop would then make no
// progress.
KLErr CopyDocPart(OCB* source, OCB* destination, int dataType, uint8_t* buffer, uint32_t size) {
  PartCount c{};
  if (!PartCountOf(dataType, &c) || size == 0) return kSrvErrNotImplemented;
  int32_t e = smLoad(destination);
  if (e != 0) return e;
  const DocHeader src = OFRDocHeader(*source->ofr);
  DocHeader h = OFRDocHeader(*destination->ofr);
  const uint64_t total = DocPartSize(src, dataType);
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  // Offsets and lengths go to the store as signed 32-bit numbers, so a larger part is refused
  // before any byte is written.
  if (total > 0x7FFFFFFF) return kSrvErrObjectDamaged;
  uint64_t done = 0;
  while (done < total) {
    // A part of 25000 bytes with a 10240-byte buffer goes over as 10240, 10240 and 4520 bytes,
    // inserted at base + 0, + 10240 and + 20480.
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size, total - done));
    e = ReadObjPart(source->ofr, source->type, dataType, static_cast<int32_t>(done), static_cast<int32_t>(chunk), buffer);
    if (e == 0) {
      e = smWrite(&destination->ofr->data, static_cast<int32_t>(base + static_cast<int64_t>(done)),
                  static_cast<int32_t>(chunk), 0, buffer);
    }
    if (e != 0) {
      // Take out what was inserted, so the header and the data stay in step.
      if (done != 0) {
        (void)smWrite(&destination->ofr->data, static_cast<int32_t>(base), 0, static_cast<int32_t>(done), nullptr);
      }
      return e;
    }
    done += chunk;
  }
  WriteCount(&h, c, ReadCount(src, c));
  // The body's text is encoded in the source's code page, so that value has to travel with it.
  if (dataType == 6) h.SetU16(DocHeader::kCodePage, src.U16(DocHeader::kCodePage));
  SetOFRDocHeader(*destination->ofr, h);
  destination->ofr->dataDirty = 1;
  return 0;
}

KLErr CreateReplyDoc(OCB* source, OCB* parent, DerivedDoc* out, uint32_t options, int16_t iconId,
                       const NameID* author) {
  if (source == nullptr || source->ofr == nullptr || !HasDocHeader(source->ofr->type)) return kSrvErrUnknownObjType;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kDeriveBufferSize]);
  if (!buffer) return kSrvErrNoMemory;
  // The source is flushed before anything is made, so a failure here leaves nothing to undo.
  int32_t e = FlushObj(source, nullptr, nullptr);
  if (e != 0) return e;
  // Remembers who owns the block. One supplied by the caller is not removed on failure; it stays
  // open with whatever parts were already copied.
  const bool made = out->block == nullptr;
  if (made) {
    out->index = -1;
    e = MakeDerived(source, parent, options, iconId, author, out);
    if (e != 0) {
      *out = DerivedDoc{};
      return e;
    }
  }
  e = FillDerived(source, out->block, options, buffer.get());
  if (e != 0 && made) {
    // The id, item and parent are taken out first, because the block is given up by the discard
    // while UndoObjCreate still needs them.
    const ObjectId id = out->block->ofr->id;
    const ItemRec item = out->block->item;
    OCB* holder = out->block->parent;
    (void)ItemsDiscardBlock(&out->block);
    UndoObjCreate(holder, out->index, item, id);
    *out = DerivedDoc{};
  }
  return e;
}

KLErr CopyAttachmentOp(Session* session, OCB* source, OCB* destination, int dataType, int32_t n, int32_t mode) {
  if (dataType != 7 || (mode != 0 && mode != 7)) return kSrvErrNotImplemented;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kDeriveBufferSize]);
  if (!buffer) return kSrvErrNoMemory;
  // Asks for the position behind the last attachment: a destination holding 3 gets the new one at
  // index 3.
  int32_t at = OFRDocHeader(*destination->ofr).U16(DocHeader::kAttachCount);
  // As for a derived document: the source may be open for reading only.
  const uint32_t rights = source->rights;
  source->rights |= kRightEditItems;
  const KLErr rc = CopyAttachment(source, destination, n, &at, buffer.get(), kDeriveBufferSize);
  // Restored before the result is tested, so a failed copy does not leave the source with the
  // extra right.
  source->rights = rights;
  if (!rc.ok()) return rc.code();
  // Without a session, or with object number 0, there is no client to tell and the copy alone is
  // the result.
  if (session == nullptr || destination->ref == 0) return 0;
  // The record goes out as the stream sends attachment records, at its new position.
  const uint32_t saved = RetPosition(destination);
  // SendAttachRec takes its record from the retrieval position and advances it. The position is
  // borrowed for this one message and put back, so a retrieval under way on the destination
  // carries on where it was.
  RetPosition(destination) = static_cast<uint32_t>(at);
  bool done = false;
  const int32_t e = SendAttachRec(session, destination, &done);
  RetPosition(destination) = saved;
  return e;
}

KLErr DropPart36(OCB* doc) {
  if (doc == nullptr || doc->ofr == nullptr || !HasDocHeader(doc->ofr->type)) return kSrvErrUnknownObjType;
  DocHeader h = OFRDocHeader(*doc->ofr);
  const uint32_t length = h.U32(DocHeader::kPart36Length);
  if (length == 0) return 0;
  const uint32_t rights = doc->rights;
  doc->rights |= kRightEditItems;
  // From here each step runs only while `e` is 0, with no early return, so the rights are restored
  // below whatever fails.
  int32_t e = smLoad(doc);
  const int64_t base = e == 0 ? DataTypeOffset(h, 36, false) : 0;
  if (e == 0 && base < 0) e = kSrvErrObjectDamaged;
  if (e == 0) e = smWrite(&doc->ofr->data, static_cast<int32_t>(base), 0, static_cast<int32_t>(length), nullptr);
  if (e == 0) {
    h.SetU32(DocHeader::kPart36Length, 0);
    SetOFRDocHeader(*doc->ofr, h);
    doc->ofr->dataDirty = 1;
  }
  doc->rights = rights;
  return e;
}

KLErr DropPart36(const ObjectId& id) {
  OCB* doc = nullptr;
  int32_t e = ObjOpen(id, &doc, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  e = DropPart36(doc);
  const KLErr closed = ItemsCloseBlock(&doc);
  // The document is closed even when the change failed; the change's code takes precedence over
  // that of the close.
  return e != 0 ? e : closed.code();
}

// Kept apart from FindAttachment so that its several early returns all pass through the place
// where the rights are restored.
KLErr FindAttachmentLoaded(OCB* doc, int32_t n, const unsigned char* name, FoundAttachment* out);

KLErr FindAttachment(OCB* doc, int32_t n, const unsigned char* name, FoundAttachment* out) {
  *out = FoundAttachment{};
  // Reading the records loads the document's data, which the store only does for a writer:
  // a reader is given that right for the lookup alone.
  const uint32_t rights = doc->rights;
  doc->rights |= kRightEditItems;
  const int32_t e = FindAttachmentLoaded(doc, n, name, out);
  doc->rights = rights;
  return e;
}

KLErr FindAttachmentLoaded(OCB* doc, int32_t n, const unsigned char* name, FoundAttachment* out) {
  const int32_t count = OFRDocHeader(*doc->ofr).U16(DocHeader::kAttachCount);
  int32_t at = -1;
  AttachRec rec;
  if (name == nullptr) {
    if (n < 0 || n >= count) return kSrvErrOutsideFile;
    at = n;
  }
  // One loop serves both searches: by index it starts at n and leaves after a single read, by name
  // it goes through the records from 0 and the first match wins.
  for (int32_t i = name == nullptr ? n : 0; i < count; ++i) {
    int32_t index = i;
    const KLErr rc = AttachRecOp(doc, &index, &rec, 3);
    if (!rc.ok()) return rc.code();
    if (name == nullptr) break;
    unsigned char own[32] = {};
    rec.GetPStr(ItemRec::kName, ItemRec::kNameField, own);
    if (KLCompareStrings(own, name) == 0) {
      at = i;
      break;
    }
  }
  // Reached with -1 just by a name search that found no match, or by one in a document without
  // attachments.
  if (at < 0) return kSrvErrNotFound;
  if ((rec.U16(ItemRec::kFlags) & kItemFileLike) != 0) return kSrvErrPartialFile;
  ObjSpecToObjectId(rec.Spec(ItemRec::kLocation), kObjQVF, &out->id);
  rec.GetPStr(ItemRec::kName, ItemRec::kNameField, out->name);
  out->created = rec.U32(ItemRec::kCreated);
  out->modified = rec.U32(ItemRec::kModified);
  out->incomplete = (rec.U8(AttachRec::kAttachFlags) & kAttachPartial) != 0;
  out->index = at;
  return 0;
}

// Parts 34 and 14 are not copied, as neither kDeriveAddress nor kDeriveCopy is given. A null
// parent puts the copy beside the source with icon 0. *index is set before the close, so the
// caller has it even when the close reports an error.
KLErr CopyDocument(OCB* source, OCB* parent, int32_t* index) {
  DerivedDoc doc;
  const int16_t icon = parent != nullptr ? parent->item.I16(ItemRec::kIconId) : 0;
  int32_t e = CreateReplyDoc(source, parent, &doc, kDeriveEnvelope | kDeriveBody | kDeriveSubjectAsIs | kDeriveAnnounce,
                             icon, nullptr);
  if (e != 0) return e;
  if (index != nullptr) *index = doc.index;
  return ItemsCloseBlock(&doc.block).code();
}
