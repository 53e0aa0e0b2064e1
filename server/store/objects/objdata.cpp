// Raw file access of open objects, loading their data, document parts and forms data.
#include "server/store/objects/objdata.h"

#include "server/store/objects/openobj.h"
#include "server/store/volumes/srvfile.h"

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"

namespace {

using FolderPtr = std::unique_ptr<CFolderFile, KLObjectDeleter>;

void TraceIO(KLFormat<int32_t, int32_t> format, int32_t a, int32_t b) {
  if (gStoreDebug.fileIO) LogPrintf(format, a, b);
}

// ---- Forms data ----

struct ParsedField {
  // Result of one header parse; it holds offsets instead of pointers, so it means something only
  // together with the part that was scanned. With a short header index stays 0.
  uint16_t id;
  uint32_t index;
  uint32_t at;          // header offset within the part
  uint32_t headerSize;  // 4 or 12
  uint32_t valueLength;
};

// Walks the fields of a part; `visit` answers true to stop. 0, or 1007 for a header or a
// value that runs past the part's end.
template <class Visit>
KLErr ScanFields(const uint8_t* part, uint32_t length, Visit visit) {
  // Fields have no count or end mark, so each one is found from the length of the one before. The
  // bytes 00 05 00 02 AA BB give id 5, value length 2, header size 4, and the next field would
  // start at 6. An empty part skips the loop and gives 0.
  KLByteReader r(part, length, KLByteOrder::kBig);
  while (r.remaining() > 0) {
    ParsedField f{};
    f.at = static_cast<uint32_t>(r.pos());
    if (r.remaining() < kFormShortHeader) return kSrvErrObjectDamaged;
    const uint16_t first = r.U16();
    // A first word of 0 can't be a field id, and that is what tells a long header from a short
    // one. It is also why FindField and smPutField refuse field id 0.
    if (first != 0) {
      f.id = first;
      f.valueLength = r.U16();
      f.headerSize = kFormShortHeader;
    } else {
      // Two of the twelve header bytes have been read by now, so ten more must remain.
      if (r.remaining() < kFormLongHeader - 2) return kSrvErrObjectDamaged;
      f.id = r.U16();
      f.index = r.U32();
      f.valueLength = r.U32();
      f.headerSize = kFormLongHeader;
    }
    // The length is compared with what is left after the header, so a value ending exactly at the
    // part's end is accepted. This has to come before `visit`, because the visitors form pointers
    // or offsets from these numbers.
    if (!r.ok() || f.valueLength > r.remaining()) return kSrvErrObjectDamaged;
    if (visit(f)) return 0;
    r.Skip(f.valueLength);
  }
  return 0;
}

// Whether the part lies inside the block.
bool PartInside(const SM* sm, uint32_t base, uint32_t length) {
  // The sum is made in 64 bits; in 32 bits a large base plus length could wrap to a small number
  // and pass.
  return static_cast<uint64_t>(base) + length <= sm->length;
}

// Picks the shortest form that can carry the field: index 0 with 65535 bytes takes 4 header bytes,
// while 65536 bytes, or index 1 with any length, takes 12. *longForm is set for a long header and
// otherwise left alone, so one flag can gather the answer over many calls.
void PutHeader(std::vector<uint8_t>* out, uint16_t id, uint32_t index, uint32_t valueLength, bool* longForm) {
  KLByteWriter w(out, KLByteOrder::kBig);
  if (index == 0 && valueLength < 65536) {
    w.U16(id);
    w.U16(static_cast<uint16_t>(valueLength));
    return;
  }
  w.U16(0);
  w.U16(id);
  w.U32(index);
  w.U32(valueLength);
  *longForm = true;
}

// One field of a part being rebuilt: its value, and its original bytes while unchanged.
struct PartField {
  uint16_t id;
  uint32_t index;
  std::vector<uint8_t> value;
  // A stored field has at least its 4 header bytes here, so empty can't be mistaken for an
  // unchanged field without a value.
  std::vector<uint8_t> original;  // header and value as stored; empty once changed
};

// Parses the whole part into separate copies, in stored order, so that the callers can edit a list
// and leave the block alone until StorePart. After an error `fields` may hold the fields ahead of
// the damaged one; the callers drop the list then.
KLErr LoadPart(const SM* sm, uint32_t base, uint32_t length, std::vector<PartField>* fields) {
  if (!SMValid(sm)) return kSrvErrBadSMParameters;
  if (!PartInside(sm, base, length)) return kSrvErrObjectDamaged;
  std::vector<uint8_t> bytes(length);
  if (length != 0) {
    const int32_t rc = smRead(sm, static_cast<int32_t>(base), static_cast<int32_t>(length), bytes.data());
    if (rc != 0) return rc;
  }
  // The visitor answers false each time so that the scan reaches the part's end. Damage anywhere
  // in the part therefore stops an edit, whereas FindField stops at its match and does not see
  // what follows.
  return ScanFields(bytes.data(), length, [&](const ParsedField& f) {
    PartField p;
    p.id = f.id;
    p.index = f.index;
    const uint8_t* value = bytes.data() + f.at + f.headerSize;
    p.value.assign(value, value + f.valueLength);
    const uint8_t* start = bytes.data() + f.at;
    p.original.assign(start, value + f.valueLength);
    fields->push_back(std::move(p));
    return false;
  });
}

// Writes the fields back over the part in one step, so that a failure leaves the old part.
KLErr StorePart(SM* sm, uint32_t base, uint32_t* length, const std::vector<PartField>& fields) {
  std::vector<uint8_t> bytes;
  bool longForm = false;
  for (const PartField& f : fields) {
    // Unchanged fields are copied byte for byte, so one that was stored with a long header keeps
    // it even where a short one would do, and does not set the flag.
    if (!f.original.empty()) {
      bytes.insert(bytes.end(), f.original.begin(), f.original.end());
      continue;
    }
    PutHeader(&bytes, f.id, f.index, static_cast<uint32_t>(f.value.size()), &longForm);
    bytes.insert(bytes.end(), f.value.begin(), f.value.end());
  }
  // smWrite takes signed 32-bit lengths, so the rebuilt part has to fit one before the cast.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return kSrvErrBadSMParameters;
  // The old length goes along with the new one because the part may grow or shrink inside the
  // block. *length and the flag change after this succeeds, so they keep describing the old part
  // on failure.
  const int32_t rc = smWrite(sm, static_cast<int32_t>(base), static_cast<int32_t>(bytes.size()),
                             static_cast<int32_t>(*length), bytes.data());
  if (rc != 0) return rc;
  *length = static_cast<uint32_t>(bytes.size());
  if (longForm) sm->flags |= kFormDataLongHeaders;
  return 0;
}

// Shifts the indexes of one field id from `first` upwards. Clearing `original` makes StorePart
// build a new header, which may change size: a short value going from index 1 to 0 drops from a
// 12-byte header to 4 bytes, so the part's length can change though no value did.
void Renumber(std::vector<PartField>* fields, uint16_t id, uint32_t first, int32_t delta) {
  for (PartField& f : *fields) {
    if (f.id != id || f.index < first) continue;
    f.index = static_cast<uint32_t>(static_cast<int64_t>(f.index) + delta);
    f.original.clear();
  }
}


}  // namespace

// ---- Raw access ----

KLErr ReadOFR(OFR* record, int32_t offset, int32_t count, void* destination) {
  if (offset < 0) return kKLErrSeek;
  if (count < 0 || record == nullptr || record->file == nullptr) return kKLErrEndOfFile;
  TraceIO("Reading %ld bytes at offset %ld\n", count, offset);
  // A read of nothing succeeds without going to the file, but still needs a record with an open
  // file.
  if (count == 0) return 0;
  int32_t length = count;
  return record->file->ReadAt(destination, &length, static_cast<uint32_t>(offset), 3).code();
}

KLErr WriteOFR(OFR* record, int32_t offset, int32_t count, const void* source) {
  if (offset < 0) return kKLErrSeek;
  if (count < 0 || record == nullptr || record->file == nullptr) return kKLErrEndOfFile;
  TraceIO("Writing %ld bytes at offset %ld\n", count, offset);
  return record->file->WriteAt(source, count, static_cast<uint32_t>(offset), 3).code();
}

KLErr SetEOFOFR(OFR* record, uint32_t length) {
  if (record == nullptr || record->file == nullptr) return kKLErrEndOfFile;
  if (gStoreDebug.fileIO) LogPrintf("Set EOF to %ld\n", static_cast<int32_t>(length));
  return record->file->SetEOF(length).code();
}

KLErr GetOFRSize(OFR* record, uint32_t* length) {
  *length = 0;
  if (record == nullptr || record->file == nullptr) return kKLErrEndOfFile;
  // The position reached by seeking to the end is the length. This moves the file's position,
  // which ReadOFR and WriteOFR don't depend on since they pass their own offset.
  const int32_t end = record->file->Seek(0, 2);
  if (end < 0) return kKLErrSeek;
  *length = static_cast<uint32_t>(end);
  return 0;
}

// Works from the counts in the record's header and does not look at the file, so the result is a
// claim that smLoad checks against the real length. Both outputs stay 0 on every error return.
KLErr ObjDataExtent(const OFR& r, uint32_t* dataLength, uint32_t* headerSize) {
  *dataLength = 0;
  *headerSize = 0;
  uint64_t data = 0;
  uint32_t header = 0;
  const uint32_t flags = TypeFlags(r.type);
  if ((flags & tfContainer) != 0) {
    const DirHeader h = OFRDirHeader(r);
    header = kDirHeaderSize;
    // itemStart counts from the start of the file, so this sum is where the items end and the
    // header has to come off again. With itemStart 1000 and 10 records of stride 100 the end is
    // 2000, and the data length is 2000 - 966 = 1034.
    data = static_cast<uint64_t>(h.records()) * h.stride() + h.itemStart();
    data = data >= kDirHeaderSize ? data - kDirHeaderSize : 0;
  } else if (HasDocHeader(r.type)) {
    header = kDocHeaderSize;
    data = DocDataLength(OFRDocHeader(r));
  } else {
    switch (r.type) {
      case kObjText:
      case kObjChat:
        data = OFRDocHeader(r).U32(DocHeader::kBodyLength);
        break;
      case kObjFile:
      case kObjQVF: {
        const FileHeader h = OFRFileHeader(r);
        header = r.type == kObjQVF ? static_cast<uint32_t>(kFileHeaderSize) : 0;
        data = static_cast<uint64_t>(h.U32(FileHeader::kDataLength)) + h.U32(FileHeader::kRsrcLength);
        break;
      }
      case kObjBL:
        header = 64;
        data = 12ull * r.header.U32(0);
        break;
      default:
        return kSrvErrNotWritable;
    }
  }
  // The sums above are 64-bit so that oversized counts show up here instead of wrapping into a
  // plausible length.
  if (data > UINT32_MAX) return kSrvErrObjectDamaged;
  *dataLength = static_cast<uint32_t>(data);
  *headerSize = header;
  return 0;
}

KLErr smLoad(OCB* block) {
  if (block == nullptr || block->ofr == nullptr) return kSrvErrInternal;
  // The right is tested before the loaded check, so a block without it is refused even when
  // another block has already loaded the data.
  if ((block->rights & kRightEditItems) == 0) return kSrvErrNotWritable;
  OFR* r = block->ofr;
  if (SMValid(&r->data)) return 0;
  const bool billed = r->writer == block;
  // An object without a file has nothing to read yet and starts with an empty block that can grow.
  if (r->file == nullptr) return smNew(0, kSMGrowStep, &r->data, billed);

  uint32_t data = 0;
  uint32_t header = 0;
  int32_t rc = ObjDataExtent(*r, &data, &header);
  if (rc != 0) return rc;
  // A container's loaded data is its forms area alone: that is what the write-back puts
  // back at 966, ahead of the permission list and the items.
  if ((TypeFlags(r->type) & tfContainer) != 0) data = OFRDirHeader(*r).preIndexBytes();
  uint32_t fileLength = 0;
  rc = GetOFRSize(r, &fileLength);
  if (rc != 0) return rc;
  const uint64_t extent = static_cast<uint64_t>(header) + data;
  // Bytes beyond the counted data are taken for history records if they divide evenly: a surplus
  // of 3 x kHistorySize raises the count by 3 and is loaded too. With a remainder, or a count that
  // would pass 65535, the surplus is ignored and the load goes on with the counted data.
  if (fileLength > extent && (TypeFlags(r->type) & tfHoldsAttachments) != 0) {
    const uint64_t surplus = fileLength - extent;
    DocHeader h = OFRDocHeader(*r);
    const uint64_t history = h.U16(DocHeader::kHistoryCount) + surplus / kHistorySize;
    if (surplus % kHistorySize == 0 && history <= UINT16_MAX) {
      h.SetU16(DocHeader::kHistoryCount, static_cast<uint16_t>(history));
      SetOFRDocHeader(*r, h);
      data += static_cast<uint32_t>(surplus);
    }
  }
  // The header's counts decide the allocation: they must describe bytes the file holds.
  if (static_cast<uint64_t>(header) + data > fileLength || data > static_cast<uint32_t>(INT32_MAX - kSMGrowStep)) {
    return kSrvErrObjectDamaged;
  }
  if (gStoreDebug.storeTrace) {
    LogPrintf("Load into SM Offset=%ld, Len=%ld\n", static_cast<int32_t>(header), static_cast<int32_t>(data));
  }
  rc = smNew(data, static_cast<int32_t>(data) + kSMGrowStep, &r->data, billed);
  if (rc != 0) return rc;
  if (data != 0) {
    uint8_t* bytes = smLock(&r->data);
    rc = bytes == nullptr ? KLErr(kSrvErrBadSMParameters)
                          : ReadOFR(r, static_cast<int32_t>(header), static_cast<int32_t>(data), bytes);
    smUnlock(&r->data);
    // A block that stayed valid after a failed read would pass for loaded data, because the next
    // smLoad returns 0 as soon as SMValid holds.
    if (rc != 0) (void)smDispose(&r->data);
  }
  return rc;
}

KLErr ReadObjPart(OFR* record, uint32_t objType, int dataType, int32_t offset, int32_t count, void* destination) {
  if (record == nullptr) return kSrvErrInternal;
  // The permission list is kept in its own block, so it needs neither a data type nor the file.
  if (objType == kObjACL) return smRead(&record->acl, offset, count, destination);
  if (offset < 0 || count < 0) return kSrvErrOutsideFile;
  if ((TypeFlags(objType) & tfContainer) != 0) {
    return ReadOFR(record, static_cast<int32_t>(kDirHeaderSize) + offset, count, destination);
  }
  const DocHeader h = OFRDocHeader(*record);
  // Once loaded, the memory copy may hold changes the file lacks, so it takes precedence over the
  // file.
  const bool loaded = SMValid(&record->data);
  uint32_t data = 0;
  uint32_t header = 0;
  (void)ObjDataExtent(*record, &data, &header);
  // Offsets in the loaded copy have no header; in the file only when the type has one.
  const int64_t at = DataTypeOffset(h, dataType, !loaded && header != 0);
  if (at < 0) return -1;
  // The range is checked against the part and not the whole object, so a read can't run on into
  // the next part. Both numbers are known to be non-negative here, which makes the unsigned casts
  // exact.
  if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > DocPartSize(h, dataType)) {
    return kSrvErrOutsideFile;
  }
  // For a document part that begins 100 bytes into the data, offset 5 reads at 105 in the loaded
  // copy and at 668 + 105 = 773 in the file.
  const int64_t start = at + offset;
  if (start > INT32_MAX) return kSrvErrOutsideFile;
  if (loaded) return smRead(&record->data, static_cast<int32_t>(start), count, destination);
  return ReadOFR(record, static_cast<int32_t>(start), count, destination);
}

// ---- Forms data ----

KLErr FindField(const SM* sm, uint32_t base, uint32_t length, uint16_t fieldId, uint32_t index, FormField* out) {
  if (fieldId == 0 || !SMValid(sm)) return kSrvErrBadSMParameters;
  if (!PartInside(sm, base, length)) return kSrvErrObjectDamaged;
  if (length == 0) return kSrvErrNotFound;
  // The pointer is good while the lock is held, so the results are stored as offsets and the block
  // is unlocked before either return below.
  const uint8_t* bytes = smLock(sm);
  if (bytes == nullptr) return kSrvErrBadSMParameters;
  bool found = false;
  const int32_t rc = ScanFields(bytes + base, length, [&](const ParsedField& f) {
    if (f.id != fieldId || f.index != index) return false;
    // Offsets from the scan count from the part's start; adding base makes them offsets in the
    // block, which smRead expects. With base 500 a field at 12 is reported at 512. If (id, index)
    // occurs twice, the first one is reported.
    out->at = base + f.at;
    out->headerSize = f.headerSize;
    out->valueLength = f.valueLength;
    found = true;
    return true;
  });
  smUnlock(sm);
  if (rc != 0) return rc;
  return found ? 0 : kSrvErrNotFound;
}

KLErr smGetField(const SM* sm, uint32_t base, uint32_t length, uint16_t fieldId, uint32_t index, uint32_t maximum,
                   uint32_t offset, void* destination, uint32_t destinationSize, bool withHeader, uint32_t* copied) {
  *copied = 0;
  FormField f{};
  const int32_t rc = FindField(sm, base, length, fieldId, index, &f);
  if (rc != 0) return rc;
  if (offset > f.valueLength) return kSrvErrOutsideFile;
  // An offset equal to the value length is allowed and leaves 0 bytes. For a value of 100 bytes,
  // offset 90 and maximum 50 give 10; with a short header in front *copied becomes 14, as
  // `maximum` does not count the header.
  uint32_t n = f.valueLength - offset;
  if (n > maximum) n = maximum;
  const uint32_t head = withHeader ? f.headerSize : 0;
  if (static_cast<uint64_t>(head) + n > destinationSize) return kSrvErrResourceLimit;
  auto* out = static_cast<uint8_t*>(destination);
  // The header is copied as stored, big-endian, and its length is that of the whole value even
  // when fewer value bytes follow.
  if (head != 0) {
    const int32_t r1 = smRead(sm, static_cast<int32_t>(f.at), static_cast<int32_t>(head), out);
    if (r1 != 0) return r1;
  }
  const int32_t r2 = smRead(sm, static_cast<int32_t>(f.at + f.headerSize + offset), static_cast<int32_t>(n), out + head);
  if (r2 != 0) return r2;
  *copied = head + n;
  return 0;
}

// Edits a parsed copy of the part and writes it back through StorePart at the end, so each error
// return before that leaves the block untouched. The cost is a full parse and rebuild for each
// change, however small.
KLErr smPutField(SM* sm, uint32_t base, uint32_t* length, uint16_t fieldId, uint32_t index, uint32_t count,
                   int32_t offset, int operation, const void* source) {
  if (fieldId == 0) return kSrvErrBadSMParameters;
  if (count != 0 && source == nullptr) return kSrvErrBadSMParameters;
  std::vector<PartField> fields;
  int32_t rc = LoadPart(sm, base, *length, &fields);
  if (rc != 0) return rc;
  const auto* src = static_cast<const uint8_t*>(source);
  // Returns a pointer into `fields`, which is good until the vector next grows or shrinks.
  auto find = [&]() -> PartField* {
    for (PartField& f : fields) {
      if (f.id == fieldId && f.index == index) return &f;
    }
    return nullptr;
  };
  auto append = [&]() {
    PartField f{fieldId, index, {}, {}};
    if (count != 0) f.value.assign(src, src + count);
    fields.push_back(std::move(f));
  };
  switch (operation) {
    case kFieldInsert: {
      if (offset == -1) {
        // Makes room first so that no two values share the index. Inserting at 1 among 0, 1, 2
        // turns 1 and 2 into 2 and 3, and the new 1 goes to the end of the part; stored order need
        // not follow the index, since lookups compare id and index.
        Renumber(&fields, fieldId, index, 1);
        append();
        break;
      }
      PartField* f = find();
      if (f == nullptr) {
        append();
        break;
      }
      if (offset < 0 || static_cast<uint32_t>(offset) > f->value.size()) return kSrvErrOutsideFile;
      if (count != 0) f->value.insert(f->value.begin() + offset, src, src + count);
      // Without this StorePart would write the old bytes back and lose the edit.
      f->original.clear();
      break;
    }
    case kFieldReplace: {
      PartField* f = find();
      if (f == nullptr) {
        append();
        break;
      }
      f->value.assign(src, src + count);
      f->original.clear();
      break;
    }
    case kFieldDelete: {
      PartField* f = find();
      // Deleting an absent field succeeds without rewriting the part.
      if (f == nullptr) return 0;
      fields.erase(fields.begin() + (f - fields.data()));
      // Closes the gap: after index 1 of 0, 1, 2 is removed, 2 becomes 1.
      Renumber(&fields, fieldId, index + 1, -1);
      break;
    }
    default:
      return kSrvErrBadSMParameters;
  }
  return StorePart(sm, base, length, fields);
}

KLErr RenumberFields(SM* sm, uint16_t fieldId, uint32_t firstIndex, int32_t delta, uint32_t base, uint32_t* length) {
  std::vector<PartField> fields;
  const int32_t rc = LoadPart(sm, base, *length, &fields);
  if (rc != 0) return rc;
  Renumber(&fields, fieldId, firstIndex, delta);
  return StorePart(sm, base, length, fields);
}

// ---- File information ----

KLErr GetObjFileInfo(OFR* record, KLFileInfo* out) {
  std::memset(out, 0, sizeof *out);
  if (record == nullptr) return kSrvErrInternal;
  if (record->type == kObjFile) {
    if (record->file == nullptr) return kKLErrEndOfFile;
    const int32_t rc = record->file->GetInfo(out, kKLListMacInfo).code();
    if (rc != 0) return rc;
    const OpenObjHooks& hooks = OpenObjGetHooks();
    // The hook is asked just when the host file has no type of its own, and both values stay as
    // they were if it doesn't know the name.
    if (out->type == 0 && hooks.fileTypeFromName != nullptr) {
      uint32_t type = 0;
      uint32_t creator = 0;
      if (hooks.fileTypeFromName(out->name, &type, &creator)) {
        out->type = type;
        out->creator = creator;
      }
    }
    return 0;
  }
  if (record->type != kObjQVF) return kSrvErrUnknownObjType;
  // A QVF's information comes from the header held in memory, so it includes changes from
  // SetObjFileInfo that are not in the file yet.
  const OFRHeader& h = record->header;
  out->type = h.U32(kQVFInfoAt + kQVFInfoType);
  out->creator = h.U32(kQVFInfoAt + kQVFInfoCreator);
  out->finderFlags = h.U16(kQVFInfoAt + kQVFInfoFinderFlags);
  h.GetPStr(kQVFInfoAt + kQVFInfoName, 32, out->name);
  out->dataSize = h.U32(kQVFInfoAt + kQVFInfoDataLength);
  out->resourceSize = h.U32(kQVFInfoAt + kQVFInfoRsrcLength);
  out->creationTime = h.U32(kQVFInfoAt + kQVFInfoCreated);
  out->modificationTime = h.U32(kQVFInfoAt + kQVFInfoModified);
  return 0;
}

KLErr SetObjFileInfo(OFR* record, const KLFileInfo& info) {
  if (record == nullptr) return kSrvErrInternal;
  if (record->type == kObjFile) {
    if (record->file == nullptr) return kKLErrEndOfFile;
    return record->file->SetInfo(&info).code();
  }
  if (record->type != kObjQVF) return kSrvErrUnknownObjType;
  OFRHeader& h = record->header;
  h.SetU32(kQVFInfoAt + kQVFInfoType, info.type);
  h.SetU32(kQVFInfoAt + kQVFInfoCreator, info.creator);
  h.SetU16(kQVFInfoAt + kQVFInfoFinderFlags, info.finderFlags);
  // A date of 0 means unchanged, so a caller can set the type alone without losing the stored
  // dates.
  if (info.creationTime != 0) h.SetU32(kQVFInfoAt + kQVFInfoCreated, info.creationTime);
  if (info.modificationTime != 0) h.SetU32(kQVFInfoAt + kQVFInfoModified, info.modificationTime);
  // The header was changed in memory alone; this mark records that it still has to be written. A
  // File, by contrast, passes its information to the file layer at once.
  record->dataDirty = 1;
  return 0;
}

// ---- Object files ----

KLErr DeleteObjectFile(const ObjectId& id) {
  FolderPtr f;
  const int32_t rc = PointServerFile(id.volume, id.dirId, id.name, &f);
  if (rc != 0) return rc;
  return f->DeleteFile().code();
}

KLErr MoveObjFile(const ObjSpec& location, int16_t volume, int32_t dirId) {
  // Tested before any file is looked up, so both lookups below use the same volume.
  if (location.volume != volume) return kSrvErrCrossVolumeMove;
  FolderPtr from;
  int32_t rc = PointServerFile(location.volume, location.dirId, location.name, &from);
  if (rc != 0) return rc;
  FolderPtr to;
  // A null name makes this stand for the destination folder itself instead of a file in it.
  rc = PointServerFile(volume, dirId, nullptr, &to);
  if (rc != 0) return rc;
  return from->Move(to.get(), nullptr).code();
}

KLErr RenameObjFile(int16_t volume, int32_t dirId, const unsigned char* name, const unsigned char* newName) {
  // The pointer owns the object that PointServerFile hands out and frees it on every return path,
  // here as in the delete and the move.
  FolderPtr f;
  const int32_t rc = PointServerFile(volume, dirId, name, &f);
  if (rc != 0) return rc;
  return f->Rename(newName).code();
}
