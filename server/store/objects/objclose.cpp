// Closing and flushing objects, item updates and disk accounting.
#include "server/store/objects/objclose.h"


#include <cstring>
#include <string>
#include <vector>

#include "runtime/klcodepage.h"
#include "runtime/kltraceback.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/objlock.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

namespace {

// Callbacks of the layer above. Each call site tests its hook for null and then skips the step or
// answers with a default, so the table may stay empty.
ObjCloseHooks gCloseHooks{};

constexpr uint16_t kWFServingType = 121;
constexpr uint16_t kConfFlagsCarried = 0x00C0;  // rights summary bits 6 and 7
constexpr size_t kListNameMax = 23;
constexpr int16_t kStatsUpload = 1005;  // the statistics event of a whole upload

// A container file rewritten whole: the new header, the forms area and the tail, written
// under a temporary name, synced and put in place of the old file, which the record then
// opens again. A crash or a failure at any step leaves the old file or the new one whole.
KLErr RewriteContainer(OFR* r, const DirHeader& h, const uint8_t* area, uint32_t areaLength,
                       const std::vector<uint8_t>& tail) {
  char path[kKLPathMax + 1];
  int32_t rc = r->file->GetFullPath(path, sizeof path).code();
  if (rc != 0) return rc;
  // Splits at the last backslash: \po\F12 becomes the folder \po and the name F12, with F12.new as
  // the temporary name in the same folder.
  char* slash = std::strrchr(path, '\\');
  if (slash == nullptr) return kKLErrBadPath;
  *slash = '\0';
  const std::string name = slash + 1;
  const std::string temp = name + ".new";
  // The whole image is put together in memory, in file order, before the file is closed.
  std::vector<uint8_t> bytes(h.bytes(), h.bytes() + DirHeader::kSize);
  bytes.insert(bytes.end(), area, area + areaLength);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  rc = r->file->Close(0).code();  // the replace needs the file closed; a failed close closes it too
  if (rc == 0) {
    rc = KLWriteFileDurably(path, name.c_str(), temp.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()))
             .code();
  }
  // Reopened whether or not the replace worked, so that the record gets a file again, old or new.
  // The replace's code goes before the reopen's.
  const int32_t reopened = r->file->Open(r->access, 0).code();
  return rc != 0 ? rc : reopened;
}

// Writes back a container's forms area. When the area keeps its length it is written in
// place; when it changes length the permission list and the items behind it move, and the
// whole file is rewritten so that no crash can leave items half moved.
KLErr WriteFormsArea(OCB* b, OFR* r) {
  if (!SMValid(&r->data)) return 0;
  // A caller may already hold the lock. It is then neither taken here nor released at the end, so
  // the caller's hold lasts.
  const bool held = HoldsLock(r);
  if (!held && WaitLock(r) == 0) return kSrvErrAccessConflict;
  DirHeader h = OFRDirHeader(*r);
  const uint32_t oldLength = h.preIndexBytes();
  const uint32_t newLength = r->data.length;
  // The tail's end comes from the header's counts, checked against the file.
  uint32_t data = 0;
  uint32_t header = 0;
  uint32_t fileLength = 0;
  int32_t rc = ObjDataExtent(*r, &data, &header);
  if (rc == 0) rc = GetOFRSize(r, &fileLength);
  // The tail is what lies between the old area and the end of the items. The checks keep its start
  // at or before the items and its end inside the file; without them the length taken below as
  // tailEnd - tailAt could wrap.
  const uint64_t tailAt = static_cast<uint64_t>(kDirHeaderSize) + oldLength;
  const uint64_t tailEnd = static_cast<uint64_t>(header) + data;
  if (rc == 0 && (h.itemStart() < tailAt || tailEnd < tailAt || tailEnd > fileLength)) rc = kSrvErrObjectDamaged;
  // Signed, because the area may shrink: from 300 to 120 bytes gives -180, and the items' start
  // moves down by 180.
  const int64_t delta = static_cast<int64_t>(newLength) - oldLength;
  if (rc == 0 && static_cast<int64_t>(tailEnd) + delta > INT32_MAX) rc = kSrvErrObjectDamaged;
  // The changes go into a copy, which replaces the record's header once the write went through; a
  // failed write leaves the record's header as it was.
  DirHeader updated = h;
  updated.SetU32(DirHeader::kPreIndexBytes, newLength);
  updated.SetU32(DirHeader::kPreIndexNew, newLength);
  updated.SetU16(DirHeader::kAreaFlags, static_cast<uint16_t>(h.U16(DirHeader::kAreaFlags) | r->data.flags));
  updated.SetU32(DirHeader::kItemStart, static_cast<uint32_t>(h.itemStart() + delta));
  if (rc == 0) {
    uint8_t* area = smLock(&r->data);
    if (area == nullptr && newLength != 0) {
      rc = kSrvErrBadSMParameters;
    } else if (delta == 0) {
      // The area alone is written here. FlushObj writes the header afterwards from the record,
      // which by then holds `updated`.
      rc = newLength == 0 ? KLErr(kNoErr) : WriteOFR(r, static_cast<int32_t>(kDirHeaderSize), static_cast<int32_t>(newLength), area);
    } else {
      // The tail has to be read before RewriteContainer closes and replaces the file it comes
      // from.
      std::vector<uint8_t> tail(static_cast<size_t>(tailEnd - tailAt));
      rc = ReadOFR(r, static_cast<int32_t>(tailAt), static_cast<int32_t>(tail.size()), tail.data());
      if (rc == 0) rc = RewriteContainer(r, updated, area, newLength, tail);
    }
    smUnlock(&r->data);
  }
  if (rc == 0) {
    // The area is let go after a successful write. On failure it stays in memory, and FlushObj
    // returns with dataDirty still set.
    SetOFRDirHeader(*r, updated);
    (void)smDispose(&r->data);
    ReleaseWriter(b);  // nothing when b is not the writer
  }
  if (!held) UnlockObj(r);
  return rc;
}

// The item record of an object in its container, brought up to date and written back under
// the container's lock.
KLErr UpdateContainerItem(OCB* b, OFR* r, int16_t newIcon, int32_t* nameResult, ItemRec* out, bool keepModified) {
  // The container's lock is held from the read of the item to its write, so that the offset found
  // stays good. A failure before the write releases it with UnlockObj, the normal path inside
  // PutItemRec.
  OFR* p = b->parentOfr;
  if (WaitLock(p) == 0) return kSrvErrAccessConflict;
  ItemRec item;
  int32_t offset = 0;
  int32_t rc = GetItemRec(p, b->itemIndex, &offset, &item);
  if (rc != 0) {
    UnlockObj(p);
    return rc;
  }
  // Taken before GetRecipNames computes the size anew; the difference is what gets accounted
  // below.
  const int32_t oldK = DecodeSizeLimit(item.I16(ItemRec::kSizeK));
  const uint32_t modified = item.U32(ItemRec::kModified);
  const int32_t names = GetRecipNames(b, &item, b->parent);
  // GetRecipNames stamps the present time. A flush that wrote nothing but history puts the earlier
  // time back, so that the object does not look changed.
  if (keepModified) item.SetU32(ItemRec::kModified, modified);
  if (nameResult != nullptr) *nameResult = names;
  const uint32_t flags = TypeFlags(r->type);
  if ((flags & tfForkFile) != 0) {
    // The two bytes are joined low byte first: 0x40 and 0x01 give 0x0140, which meets the mask
    // 0x00C0 in bit 6.
    const uint16_t confFlags = static_cast<uint16_t>(p->rightsSummary[2] | (p->rightsSummary[3] << 8));
    // Both marks are cleared and then set from the present state. A finished upload thus loses
    // kItemFileLike, and has kItemNotNextUnread just when the container's rights bits ask for it.
    uint16_t f = item.flags() & ~(kItemNotNextUnread | kItemFileLike);
    if ((confFlags & kConfFlagsCarried) != 0 || b->partial != 0) f |= kItemNotNextUnread;
    if (b->partial != 0) f |= kItemFileLike;
    item.SetU16(ItemRec::kFlags, f);
    item.SetU32(ItemRec::kThreadUid, 0);
    if (b->partial == 0) {
      // A whole upload counts: its name, both forks' bytes and the folder it landed in.
      unsigned char name[ItemRec::kNameField] = {};
      item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
      const std::string shown = LogSafePStr(name);
      SetActivityStatus(kStatsUpload, shown.c_str());
      if (StatsEventOn(kStatsUpload)) {
        uint32_t data = 0, header = 0;
        (void)ObjDataExtent(*r, &data, &header);
        StatsLog(kStatsUpload, "%s,%lu,[%u.%lu]", shown.c_str(), data,
                 static_cast<uint32_t>(static_cast<uint16_t>(p->id.volume)), static_cast<uint32_t>(p->id.dirId));
      }
    }
  }
  // An object whose item went from 12K to 20K adds 8 to the session's total; one that shrank gives
  // a negative change. Both sizes are decoded from the stored form, so the total follows what the
  // items show.
  if ((flags & tfDiskBilled) != 0) DiskAccount(nullptr, DecodeSizeLimit(item.I16(ItemRec::kSizeK)) - oldK);
  if ((r->type == kObjDocument || r->type == kObjText) && p->type == kObjConference) {
    // The hook runs under the container's lock. If it fails, the owner is not set, the item is not
    // written, and the lock is released below.
    if (gCloseHooks.newConferenceUid != nullptr) rc = gCloseHooks.newConferenceUid(b, &item);
    if (rc == 0 && CurrentSession != nullptr) {
      item.SetU16(ItemRec::kFlags, item.flags() & ~kItemOwnerInvalid);
      item.SetU32(ItemRec::kOwnerId, CurrentSession->userId);
    }
  }
  if (rc == 0 && newIcon != 0) item.SetI16(ItemRec::kIconId, newIcon);
  if (rc == 0) {
    rc = PutItemRec(p, offset, item);  // releases the lock
  } else {
    UnlockObj(p);
  }
  if (rc != 0) return rc;
  if (out != nullptr) *out = item;
  MarkOFRVolumeDirty(p);
  // The item is stored and the lock released by now, so the hooks below run without it and are not
  // told of a change that failed to be written.
  b->parent->item = item;
  if (CurrentSession != nullptr && gCloseHooks.sendItem != nullptr) {
    gCloseHooks.sendItem(b->parent, b->itemIndex, item, r->announceNew != 0);
  }
  r->announceNew = 0;
  if (gCloseHooks.signalItemChange != nullptr) gCloseHooks.signalItemChange(b->parent, item);
  if ((b->flags & kOCBRecordHistory) != 0 && gCloseHooks.calendarEntryChanged != nullptr &&
      (TypeFlags(r->type) & tfHoldsAttachments) != 0) {
    const int16_t formId = OFRDocHeader(*r).I16(DocHeader::kFormId);
    if (formId == 161 || formId == 163) gCloseHooks.calendarEntryChanged(b->parent, item);
  }
  return 0;
}

// A length-prefixed text converted from one code page to another, cut to `maximum`.
void ConvertPStr(const uint8_t* source, uint16_t fromCodePage, uint16_t toCodePage, size_t maximum, uint8_t* out) {
  // The source is cut before the conversion: with a maximum of 63, a length byte of 200 converts
  // 63 bytes. `room` goes in as the space available and comes back as the length used, so `out`
  // must hold maximum + 1 bytes.
  const uint16_t n = source[0] > maximum ? static_cast<uint16_t>(maximum) : source[0];
  uint16_t room = static_cast<uint16_t>(maximum);
  (void)KLConvertText(source + 1, n, fromCodePage, out + 1, &room, toCodePage, 5);
  out[0] = static_cast<uint8_t>(room > maximum ? maximum : room);
}

void SetSubjectFrom(const DocHeader& h, ItemRec* item) {
  uint8_t subject[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  uint8_t converted[kDocSubjectField + 8] = {};
  // A header whose code page is 0 is read in the one KLGetCodePage returns; the item's copy is
  // converted to gItemCodePage.
  const uint16_t from = h.U16(DocHeader::kCodePage) != 0 ? h.U16(DocHeader::kCodePage) : KLGetCodePage();
  ConvertPStr(subject, from, gItemCodePage, kDocSubjectField - 1, converted);
  item->SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, converted);
}

// The name of the first entry of the first name part that has one (4, then 5, then 14).
bool FirstName(OFR* r, const DocHeader& h, uint8_t* name) {
  const std::pair<int, size_t> parts[] = {{4, DocHeader::kToCount}, {5, DocHeader::kNames5Count},
                                          {14, DocHeader::kNames14Count}};
  // A part with a count of 0 is passed over, but a failed read ends the search with false instead
  // of trying the next part, and `name` is then left as it was.
  for (const auto& [part, count] : parts) {
    if (h.U16(count) == 0) continue;
    NameID id;
    const int32_t rc = ReadObjPart(r, r->type, part, 0, static_cast<int32_t>(kNameIDSize), id.bytes());
    if (rc != 0) {
      LogError("Getting To name", rc);
      return false;
    }
    id.GetPStr(NameID::kName, NameID::kNameField, name);
    return true;
  }
  return false;
}

}  // namespace

// Takes the place of the typeClose hook when none is set. It refuses an ACL this block was writing
// and an MF with changed data; other types, and closes that save nothing, answer 0. CloseObj keeps
// the code aside and goes on closing.
KLErr UnhandledTypeClose(OCB* b, bool save, bool, int16_t*) {
  OFR* r = b->ofr;
  if (!save || r == nullptr) return 0;
  if (b->type == kObjACL && r->writer == b) return kSrvErrNotImplemented;  // the list's form is dropped
  if (b->type == kObjMF && r->dataDirty != 0) {
    r->dataDirty = 0;  // as after an apply: the form's fields are not written anywhere
    return kSrvErrNotImplemented;
  }
  return 0;
}

void ObjCloseSetHooks(const ObjCloseHooks& hooks) { gCloseHooks = hooks; }
void ResetObjCloseHooks() { gCloseHooks = ObjCloseHooks{}; }
const ObjCloseHooks& ObjCloseGetHooks() { return gCloseHooks; }

// ---- Accounting ----

void DiskAccount(uint32_t* diskUseK, int32_t changeK) {
  // A null counter means the current session's; without a session the change is not counted.
  const bool own = diskUseK == nullptr;
  if (own) {
    if (CurrentSession == nullptr) return;
    diskUseK = &CurrentSession->diskUseK;
  }
  // Summed in 64 bits and clamped at both ends instead of wrapping: 5K in use with a change of -8
  // gives 0.
  const int64_t total = static_cast<int64_t>(*diskUseK) + changeK;
  *diskUseK = total < 0 ? 0 : total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  if (own && gStoreDebug.memTrace) {
    LogPrintf("disk: [%u] %s  %luK (%luK used in total)\n", CurrentSession->number, changeK > 0 ? "+credit" : "-bill",
              static_cast<uint32_t>(changeK < 0 ? -static_cast<int64_t>(changeK) : changeK),
              static_cast<uint32_t>(*diskUseK));
  }
}

void MarkOFRVolumeDirty(const OFR* record) {
  const OpenObjHooks& hooks = OpenObjGetHooks();
  if (record != nullptr && hooks.markVolumeDirty != nullptr) hooks.markVolumeDirty(record->id.volume);
}

uint32_t FlushDirtyVolumes() {
  uint32_t failed = 0;
  // Volumes count from 1. A volume that fails is logged and counted while the rest still get their
  // turn, and a failure to save the FID files adds one more to the result. Without the hooks the
  // FID files are still saved.
  const int16_t count = gCloseHooks.volumeCount != nullptr ? gCloseHooks.volumeCount() : 0;
  for (int16_t v = 1; v <= count && gCloseHooks.takeDirtyVolume != nullptr; ++v) {
    unsigned char name[32] = {};
    uint16_t ref = 0;
    if (!gCloseHooks.takeDirtyVolume(v, name, &ref)) continue;
    char path[288];
    KLErr rc = FIDToPath(path, sizeof path, ref, kFIDPostOffice, nullptr);
    if (rc.ok()) rc = KLSyncFolder(path);
    if (!rc.ok()) {
      LogErrorF("Flushing volume %#s", name, rc.code());
      ++failed;
    }
    KLTaskYield();
  }
  const KLErr saved = FIDSaveAll();
  if (!saved.ok()) {
    LogError("Saving FID files", saved.code());
    ++failed;
  }
  return failed;
}

// ---- Item records ----

KLErr ReadOwnItemRec(OCB* block, ItemRec* out) {
  if (block == nullptr || block->parentOfr == nullptr || block->itemIndex < 0) return kSrvErrNotFound;
  int32_t offset = 0;
  return GetItemRec(block->parentOfr, block->itemIndex, &offset, out);
}

KLErr GetRecipNames(OCB* block, ItemRec* item, OCB* /*parent*/) {
  return GetRecipNamesAs(block, item, static_cast<uint16_t>(block->ofr->type));
}

// Fills the item's derived fields from the object's header; writing the item back is left to the
// caller. The record's own type decides whether anything is filled, `listedType` which fields are.
// The result is the rename hook's code, or 0 when no rename is made.
KLErr GetRecipNamesAs(OCB* block, ItemRec* item, uint16_t listedType) {
  OFR* r = block->ofr;
  const uint32_t flags = TypeFlags(r->type);
  if ((flags & tfDiskBilled) == 0) return 0;
  KLSeconds now = 0;
  item->SetU32(ItemRec::kModified, KLTaskGetDateTime(&now));
  uint32_t data = 0;
  uint32_t header = 0;
  (void)ObjDataExtent(*r, &data, &header);
  // Rounded up to whole kilobytes: 2048 bytes give 2, 2049 give 3. The attachments' kilobytes are
  // added next, in 64 bits, and the sum is clamped before it is encoded.
  int64_t kilobytes = (static_cast<int64_t>(data) + header + 1023) / 1024;
  const DocHeader h = OFRDocHeader(*r);
  uint16_t f = item->flags();
  if ((flags & tfHoldsAttachments) != 0) {
    kilobytes += DecodeSizeLimit(h.I16(DocHeader::kAttachSizeK));
    f = static_cast<uint16_t>(h.I16(DocHeader::kVoiceCount) > 0 ? f | kItemVoice : f & ~kItemVoice);
    // Partial attachments do not count: 3 attachments with 2 partial set the mark, 3 with all 3
    // partial clear it.
    const bool complete = h.U16(DocHeader::kAttachCount) > h.U16(DocHeader::kPartialCount);
    f = static_cast<uint16_t>(complete ? f | kItemHasAttachment : f & ~kItemHasAttachment);
    item->SetU32(ItemRec::kOriginSite, h.U32(DocHeader::kOriginSite));
    item->SetU32(ItemRec::kOriginUid, h.U32(DocHeader::kUid));
    item->SetU16(ItemRec::kDocState, h.U16(DocHeader::kDocState));
    // Bits 5 to 7 are compared as one number: 0x0020 gives 1 and sets the mark, 0x0060 gives 3 and
    // clears it.
    const bool state1 = ((h.U16(DocHeader::kDocState) >> 5) & 7) == 1;
    f = static_cast<uint16_t>(state1 ? f | kItemState1 : f & ~kItemState1);
  }
  item->SetI16(ItemRec::kSizeK, EncodeSizeK(kilobytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kilobytes)));
  const int16_t formId = h.I16(DocHeader::kFormId);
  uint8_t subject[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  switch (listedType) {
    case kObjFile:
    case kObjQVF: {
      uint8_t description[32] = {};
      OFRFileHeader(*r).GetPStr(FileHeader::kDescription, 30, description);  // at most 29 characters
      item->SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, description);
      // The flags are stored here because this case returns before the common store after the
      // switch.
      item->SetU16(ItemRec::kFlags, f);
      return 0;
    }
    case kObjDocument:
      if (subject[0] != 0) SetSubjectFrom(h, item);
      item->SetU16(ItemRec::kType, kObjDocument);
      break;
    case kObjPermS:
    case kObjFormDoc:
    case kObjTempS:
      if (listedType == kObjPermS && subject[0] != 0) SetSubjectFrom(h, item);
      // The cast through 16 bits keeps a negative form id from being sign-extended: -1 becomes
      // 0x0000FFFF.
      item->SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(static_cast<uint16_t>(formId)));
      item->SetU32(ItemRec::kThreadSite, 0);
      if (formId == 0x45) f |= kItemForm45;
      // Form 0x47 takes over an empty subject too, which clears an older one in the item. Forms
      // 0x69 and 0x6A show the first name found instead of a subject, or nothing when there is
      // none.
      if (formId == 0x47) SetSubjectFrom(h, item);
      if (formId == 0x69 || formId == 0x6A) {
        uint8_t to[NameID::kNameField] = {};
        if (!FirstName(r, h, to)) to[0] = 0;
        item->SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, to);
      }
      break;
    case kObjConfItem:
    case kObjMessage:
    case kObjForm: {
      item->SetU32(ItemRec::kThreadUid, h.U32(DocHeader::kThreadUid));
      item->SetU32(ItemRec::kThreadSite, h.U32(DocHeader::kThreadSite));
      if (subject[0] != 0) SetSubjectFrom(h, item);
      const uint32_t names = static_cast<uint32_t>(h.U16(DocHeader::kToCount)) + h.U16(DocHeader::kNames5Count) +
                             h.U16(DocHeader::kNames14Count);
      uint8_t itemSubject[ItemRec::kSubjectField] = {};
      item->GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, itemSubject);
      // The subjects are compared by their length bytes. One that was cut to fit the item, or
      // changed length in the conversion, does not count as plain, and neither does an item with
      // two names or two attachments.
      const bool plain = names < 2 && itemSubject[0] == subject[0] && h.U16(DocHeader::kAttachCount) <= 1;
      const uint16_t flags2 = item->U16(ItemRec::kFlags2);
      item->SetU16(ItemRec::kFlags2, static_cast<uint16_t>(plain ? flags2 | 0x0020 : flags2 & ~0x0020));
      uint8_t listName[NameID::kNameField] = {};
      // An item without kItemOutgoing is listed under its author, an outgoing one under the first
      // name FirstName finds. For the outgoing one, kItemFromTemplate tells whether it has names
      // at all.
      if ((f & kItemOutgoing) == 0) {
        NameID author;
        (void)author.FromBytes(h.bytes() + DocHeader::kAuthor, kNameIDSize);
        author.GetPStr(NameID::kName, NameID::kNameField, listName);
      } else {
        f = static_cast<uint16_t>(names != 0 ? f | kItemFromTemplate : f & ~kItemFromTemplate);
        if (!FirstName(r, h, listName)) listName[0] = 0;
      }
      item->SetPStr(ItemRec::kName, ItemRec::kNameField, listName);
      break;
    }
    default:
      break;
  }
  item->SetU16(ItemRec::kFlags, f);
  int32_t rc = 0;
  // Forms 161 and 163 keep the name their item has; so does an item marked kItemLocked or a
  // document whose display name is empty.
  const bool calendar = formId == 161 || formId == 163;
  if ((listedType == kObjDocument || listedType == kObjFormDoc || listedType == kObjPermS || listedType == kObjTempS) &&
      !calendar) {
    uint8_t display[32] = {};
    h.GetPStr(DocHeader::kDisplayName, 32, display);
    if (display[0] != 0 && (f & kItemLocked) == 0) {
      // Cut before the rename, so that the hook and the item get the same name: a length byte of
      // 30 becomes 23.
      if (display[0] > kListNameMax) display[0] = kListNameMax;
      if (gCloseHooks.renameItem != nullptr) rc = gCloseHooks.renameItem(block, display);
      item->SetPStr(ItemRec::kName, ItemRec::kNameField, display);
    }
  }
  return rc;
}

// ---- Flushing ----

KLErr ConvertDocFormat(OFR* r) {
  const SessionRec* s = CurrentSession;
  if (s == nullptr || !SMValid(&r->data)) return 0;
  // Sessions with a version of 5574 or more and a kind other than 14 keep the data as it is. For
  // the others part 42 is taken out and kItemFileLike cleared in the attachment records.
  if (!(s->clientVersion < 5574 || s->clientKind == 14)) return 0;
  DocHeader h = OFRDocHeader(*r);
  const uint32_t part42 = h.U32(DocHeader::kPart42Length);
  if (part42 == 0 && h.U16(DocHeader::kPartialCount) == 0) return 0;
  // The new data is built whole, then replaces the old in one step.
  const int64_t attachAt = DataTypeOffset(h, 7, false);
  const int64_t part42At = DataTypeOffset(h, 42, false);
  const uint64_t attachBytes = DocPartSize(h, 7);
  int32_t rc = 0;
  // Both parts must lie inside the data in memory, since the copies and the erase below work on a
  // buffer of just that length.
  if (attachAt < 0 || part42At < 0 || static_cast<uint64_t>(attachAt) + attachBytes > r->data.length ||
      static_cast<uint64_t>(part42At) + part42 > r->data.length) {
    rc = kSrvErrObjectDamaged;
  }
  std::vector<uint8_t> bytes(r->data.length);
  if (rc == 0 && !bytes.empty()) rc = smRead(&r->data, 0, static_cast<int32_t>(bytes.size()), bytes.data());
  if (rc == 0) {
    for (uint64_t at = static_cast<uint64_t>(attachAt); at + kAttachRecSize <= attachAt + attachBytes; at += kAttachRecSize) {
      AttachRec a;
      (void)a.FromBytes(bytes.data() + at, kAttachRecSize);
      a.SetU16(ItemRec::kFlags, a.U16(ItemRec::kFlags) & ~kItemFileLike);
      std::memcpy(bytes.data() + at, a.bytes(), kAttachRecSize);
    }
    // Part 42 goes after the attachment records were changed, because attachAt was worked out for
    // the layout that still contains it.
    bytes.erase(bytes.begin() + part42At, bytes.begin() + part42At + part42);
    rc = smWrite(&r->data, 0, static_cast<int32_t>(bytes.size()), static_cast<int32_t>(r->data.length), bytes.data());
  }
  if (rc != 0) {
    LogError("ConvertDocFormat", rc);
    return rc;
  }
  // The header changes after the data was replaced. In the other order a failed write would leave
  // part offsets that do not match the bytes.
  h.SetU32(DocHeader::kPart42Length, 0);
  SetOFRDocHeader(*r, h);
  return 0;
}

namespace {

// Writes an object's data of `length` bytes after its `header` and sets the file's end there.
// A file that grows takes the part past its old end first: a disk that cannot take it (full)
// leaves the old data whole, the file cut back to its old length, instead of the new data's
// first bytes over the old. 0 or the failed step's code.
int32_t WriteDataGrowingFirst(OFR* r, uint32_t header, const uint8_t* bytes, uint32_t length) {
  uint32_t old = 0;
  int32_t rc = GetOFRSize(r, &old);
  if (rc != 0) return rc;
  uint32_t front = length;  // the bytes that overwrite the old data in place
  // With a header of 100, an old file of 500 and 600 new bytes, front is 400: the last 200 bytes
  // go to offset 500 first, then the first 400 to offset 100. Data that does not pass the old end
  // keeps front at its full length and is written in one go.
  if (old >= header && header + length > old) {
    front = old - header;
    rc = WriteOFR(r, static_cast<int32_t>(old), static_cast<int32_t>(length - front), bytes + front);
    if (rc != 0) {
      (void)SetEOFOFR(r, old);
      return rc;
    }
  }
  rc = WriteOFR(r, static_cast<int32_t>(header), static_cast<int32_t>(front), bytes);
  // Cuts off what longer old data leaves behind the new end.
  if (rc == 0) rc = SetEOFOFR(r, header + length);
  return rc;
}

}  // namespace

// Works from the inside out: data, header, the file's flush, then the item in the parent.
// dataDirty is cleared after the file's flush and itemDirty after the item's update, so an early
// return leaves the mark of the unfinished part set and another flush repeats it.
KLErr FlushObj(OCB* block, int32_t* nameResult, ItemRec* out) {
  if (nameResult != nullptr) *nameResult = 0;
  OFR* r = block->ofr;
  if (r == nullptr || (r->itemDirty == 0 && r->dataDirty == 0)) return 0;
  const uint32_t flags = TypeFlags(r->type);
  int16_t newIcon = 0;
  // Decided up front, because itemDirty is set further down. It makes UpdateContainerItem keep the
  // item's modified time.
  const bool historyOnly = r->dataDirty == kDataHistoryOnly && r->itemDirty == 0;
  if (r->dataDirty != 0 && r->file != nullptr) {
    if (!historyOnly && (block->flags & kOCBRecordHistory) != 0 && CurrentSession != nullptr &&
        gCloseHooks.addEditHistory != nullptr) {
      const int32_t rc = gCloseHooks.addEditHistory(block);
      if (rc != 0) LogError("Adding history", rc);
    }
    uint32_t data = 0;
    uint32_t header = 0;
    int32_t rc = ObjDataExtent(*r, &data, &header);
    if (rc != 0) return rc;
    if ((flags & tfContainer) != 0) {
      // Must come before the header is written below: it may replace the whole file, and it puts
      // the new area lengths into the record's header.
      rc = WriteFormsArea(block, r);
      if (rc != 0) return rc;
    }
    if ((flags & tfDiskBilled) != 0 && SMValid(&r->data)) {
      // The conversion can shorten the data, so its extent is taken again for the comparison that
      // follows. The length written is that of the data in memory.
      if (HasDocHeader(r->type) && ConvertDocFormat(r) == 0) (void)ObjDataExtent(*r, &data, &header);
      if (data != r->data.length) LogMessage("SM length incorrect");
      const uint32_t length = r->data.length;
      uint8_t* bytes = smLock(&r->data);
      rc = bytes == nullptr ? int32_t{kSrvErrBadSMParameters} : WriteDataGrowingFirst(r, header, bytes, length);
      smUnlock(&r->data);
      if (rc != 0) return rc;
      if (header == kDocHeaderSize) {
        DocHeader h = OFRDocHeader(*r);
        h.SetU16(DocHeader::kDataFlags, static_cast<uint16_t>(h.U16(DocHeader::kDataFlags) | r->data.flags));
        // The pending icon id is used up here: it travels to the item in newIcon and is zeroed in
        // the header, so that a later flush does not apply it again.
        newIcon = h.I16(DocHeader::kNewIconId);
        h.SetI16(DocHeader::kNewIconId, 0);
        SetOFRDocHeader(*r, h);
      }
      r->itemDirty = 1;
    } else if ((flags & tfForkFile) != 0) {
      // Its forks were written: the record in the parent takes their size and loses its
      // partial mark once the upload is complete (File objects as well as QVF).
      r->itemDirty = 1;
    }
    // Written after the steps above, since they change the header in memory (data flags, icon id,
    // area lengths).
    if (header != 0) {
      if (gStoreDebug.fileIO) {
        LogPrintf("Flushing Obj %d  O=%ld Size=%ld\n", static_cast<int>(block->ref), 0, static_cast<int32_t>(header));
      }
      rc = WriteOFR(r, 0, static_cast<int32_t>(header), r->header.bytes());
      if (rc != 0) return rc;
    }
    rc = r->file->Flush().code();  // the data is on disk before it is reported written
    if (rc != 0) return rc;
    r->dataDirty = 0;
    MarkOFRVolumeDirty(r);
  }
  // An object without a parent, or with a negative index, has no item to update; its mark is just
  // cleared below.
  if (r->itemDirty != 0 && block->parent != nullptr && block->itemIndex >= 0 && block->parentOfr != nullptr) {
    OFR* p = block->parentOfr;
    int32_t rc = 0;
    // When the parent is not a container, or is a Mac folder, the entry is the hook's to update.
    // Without the hook the flush fails here and itemDirty stays set, although the object's own
    // data is already on disk.
    if ((TypeFlags(p->type) & tfContainer) == 0 || p->type == kObjMacFolder) {
      rc = gCloseHooks.updateAttachRec != nullptr ? gCloseHooks.updateAttachRec(block) : KLErr(kSrvErrNotImplemented);
    } else {
      rc = UpdateContainerItem(block, r, newIcon, nameResult, out, historyOnly);
      if (rc == 0 && p->file != nullptr) rc = p->file->Flush().code();
    }
    if (rc != 0) return rc;
  }
  r->itemDirty = 0;
  return 0;
}

// ---- Closing ----

KLErr ObjClose(OCB* block, int list) { return CloseObj(block, list, 1, 1, 0); }

namespace {

// What closing a block of its type leaves to do after the save.
struct TypeClose {
  int32_t actionError = 0;  // the type's own close's code
  int16_t applyForm = 0;    // a system form to apply once the block is gone
  bool refreshFolder = false;
  ObjectId folderId{};      // with refreshFolder: the folder whose links are refreshed
};

void TraceClose(const OCB& b) {
  const OFR* r = b.ofr;
  if (r != nullptr) {
    LogPrintf("Closing obj %d (%d,%ld,%#s)%s", static_cast<int>(b.ref), r->id.volume, static_cast<int32_t>(r->id.dirId),
              r->id.name, CurrentSession != nullptr ? "" : "\n");
  }
  if (CurrentSession != nullptr) LogPrintf(" Sess %u\n", CurrentSession->number);
}

// The close of the block's own type: a listing's state let go, a document's kind closed by
// the layer above (`save`: its changes are kept). False when the block stays open: a
// serving workflow taken off the queue without force.
bool CloseByType(OCB* b, int list, bool save, int force, TypeClose* out) {
  OFR* r = b->ofr;
  switch (b->type) {
    case kObjFolder:
      if (b->retrieval == 4 && r != nullptr) {
        out->refreshFolder = true;
        // The id is copied because the record may be dropped before CloseObj comes to refresh the
        // links.
        out->folderId = r->id;
      }
      break;
    case kObjDL:
    case kObjUL:
      if (gCloseHooks.listClose != nullptr) gCloseHooks.listClose(b);
      if (SMValid(&b->itemData)) (void)smDispose(&b->itemData);
      if (b->itemState != nullptr) {
        ReleaseQVPtr(b->itemState);
        b->itemState = nullptr;
      }
      break;
    case kObjWF:
      // CloseObj then returns 0 with the block still on the queue and its reference count
      // unchanged.
      if (b->dataType == kWFServingType && force == 0 && list == kCloseFromQueue) return false;
      break;
    case kObjMessage:
    case kObjForm:
    case kObjFormDoc:
    case kObjDocument:
    case kObjACL:
    case kObjChat:
    case kObjMF:
    case kObjDirSync:
    case kObjSiteSync:
    case kObjHit:
      // The code is put aside in actionError, so a refusal by the type does not stop the save and
      // the release that follow.
      out->actionError = gCloseHooks.typeClose != nullptr ? gCloseHooks.typeClose(b, save, force != 0, &out->applyForm)
                                                           : UnhandledTypeClose(b, save, force != 0, &out->applyForm);
      break;
    default:
      break;
  }
  return true;
}

// The block lets go of its list, its parent, its companion and its extra data.
void LetGoOfRelations(OCB* b, int list, int force) {
  b->pending = 0;
  if (list == kCloseFromQueue) UnlinkOCBQ(b);
  else if (list == kCloseFromOpenList) UnlinkOpenOCB(b);
  if (b->parent != nullptr) {
    OCB* parent = b->parent;
    // The links are cleared before the parent is closed, so that a close leading back to this
    // block finds no parent to close twice. The parent's close is not a full one: it gives up one
    // reference, and saves and unlinks nothing. The companion below gets a full close.
    b->parent = nullptr;
    b->parentOfr = nullptr;
    (void)CloseObj(parent, kCloseFromNoList, 0, 0, force);
  }
  if (b->companion != nullptr) {
    OCB* companion = b->companion;
    b->companion = nullptr;
    (void)ObjClose(companion, kCloseFromNoList);
  }
  if (b->extra != nullptr) {
    ReleaseQVPtr(b->extra);
    b->extra = nullptr;
  }
}

}  // namespace

// Closes in two stages. With `full` set, the block is saved, its type's close run and its
// relations let go; then, in either case, one reference is given up and the last one releases
// record and block. Failures do not stop the close: the first save or drop error is returned,
// otherwise the type's code, otherwise the name result.
KLErr CloseObj(OCB* b, int list, int full, int keep, int force) {
  if (b == nullptr) {
    LogMessage("CloseObj: OCB is NULL");
    KLTraceback();
    return 0;
  }
  OFR* r = b->ofr;
  if (gStoreDebug.fileIO) TraceClose(*b);
  int32_t firstError = 0;
  int32_t nameResult = 0;
  TypeClose typed;
  auto note = [&firstError](int32_t rc) {
    if (firstError == 0) firstError = rc;
  };

  if (full != 0) {
    bool save = r == nullptr || r->itemDirty != 0 || r->dataDirty != 0;
    // When another block is the record's writer, the changes are that block's to save.
    if (r != nullptr && r->writer != nullptr && r->writer != b) save = false;
    // Discarding needs this to be the record's last user, because the marks are shared: with
    // openCount at 2 they stay set and the changes are saved as usual.
    if (keep == 0 && save && r != nullptr && r->type != kObjQVF && r->openCount == 1) {
      r->itemDirty = 0;  // the last user's changes are discarded
      r->dataDirty = 0;
    }
    if (!CloseByType(b, list, save, force, &typed)) return 0;
    if (r != nullptr && save) {
      const int32_t rc = FlushObj(b, &nameResult, nullptr);
      if (rc != 0) {
        LogError("Saving file", rc);
        note(rc);
        typed.applyForm = 0;
      }
    }
    if (gCloseHooks.containerClosed != nullptr && r != nullptr && CurrentSession != nullptr && b->ref != 0 &&
        (TypeFlags(b->type) & tfContainer) != 0)
      gCloseHooks.containerClosed(b);
    if (b->partial != 0 && gCloseHooks.markPartial != nullptr) {
      const int32_t rc = gCloseHooks.markPartial(b);
      if (rc != 0) LogError("Mark partial", rc);
    }
    // Has to follow FlushObj, which reaches the item record through the parent links cleared here.
    LetGoOfRelations(b, list, force);
    ObjStatsEvent(kStatsObjClose, (b->flags & kOCBStatsOnClose) != 0, b, b->name, false);
  }

  // Copied now, since the block may be released just below and the form hook still needs the item.
  ItemRec applied = b->item;
  if (--b->refCount < 1) {
    if (b->ofr != nullptr) {
      const int32_t rc = DropOFR(&b->ofr, true, b);
      if (rc != 0) {
        LogError("Dropping OFR", rc);
        note(rc);
      }
    }
    ReleaseOCB(&b);
  }
  if (firstError == 0) {
    if (typed.applyForm != 0 && gCloseHooks.applySystemForm != nullptr) {
      note(gCloseHooks.applySystemForm(b, typed.applyForm, applied));
    }
    if (typed.refreshFolder && gCloseHooks.refreshFolderLinks != nullptr) gCloseHooks.refreshFolderLinks(typed.folderId);
  }
  if (firstError != 0) return firstError;
  if (typed.actionError != 0) return typed.actionError;
  return nameResult;
}

KLErr CloseAndDelete(int32_t index, OCB* parent, OCB** block, int keep) {
  const int32_t rc = CloseObj(*block, kCloseFromNoList, 1, keep, 0);
  *block = nullptr;
  // The item stays when the changes were to be kept and the close went well. It is deleted when
  // they were to be discarded, and also when the close failed, in which case the close's code is
  // returned rather than the deletion's.
  if (keep != 0 && rc == 0) return 0;
  if (gCloseHooks.deleteItem == nullptr) return rc != 0 ? rc : kSrvErrNotImplemented;
  const int32_t deleted = gCloseHooks.deleteItem(parent, index);
  return rc != 0 ? rc : deleted;
}
