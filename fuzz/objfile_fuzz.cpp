// Feeds arbitrary bytes to the readers of the store's object files. The first byte chooses
// the file: a container ("ENInfo": header, permission list, item records), a document
// (header, then its parts with the attachment records), or an uploaded file (QVF header
// with its forks and file information) together with the typed field records of the wire.
// Whatever a header claims, nothing is read outside the file; a header that is accepted
// places every record inside it; an attachment list that reads whole takes an insert and a
// delete and is then as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/store/items/attach.h"
#include "server/store/items/holes.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Container(const uint8_t* data, size_t size) {
  DirHeader h;
  if (!h.FromBytes(data, size)) return;
  if (CheckDirHeader(h, size) != 0) return;
  // Accepted: the permission list and every record lie inside the file.
  Check(kDirHeaderSize + uint64_t{h.preIndexBytes()} + uint64_t{kPermEntrySize} * h.indexCount() <= h.itemStart());
  Check(h.stride() <= kItemRecMax);
  for (uint32_t i = 0; i < h.records(); ++i) {
    const uint64_t at = h.itemStart() + uint64_t{i} * h.stride();
    Check(at + h.stride() <= size);
    ItemRec item;
    std::memcpy(item.bytes(), data + at, h.stride());
    (void)item.location();
    (void)item.flagSlot();
  }
  for (uint32_t i = 0; i < h.indexCount(); ++i) {
    PermEntry e;
    Check(e.FromBytes(data + kDirHeaderSize + h.preIndexBytes() + size_t{i} * kPermEntrySize, kPermEntrySize));
  }
}

std::vector<uint8_t> Contents(const SM& sm) {
  std::vector<uint8_t> out(sm.length);
  if (!out.empty()) Check(smRead(&sm, 0, static_cast<int32_t>(out.size()), out.data()) == 0);
  return out;
}

void Document(const uint8_t* data, size_t size) {
  DocHeader h;
  if (!h.FromBytes(data, size)) return;
  const size_t rest = size - kDocHeaderSize;
  const uint64_t total = DocDataLength(h);
  uint64_t sum = 0;
  for (const int part : kDocPartOrder) {
    const int64_t at = DataTypeOffset(h, part, false);
    Check(at >= 0 && static_cast<uint64_t>(at) == sum);
    sum += DocPartSize(h, part);
  }
  Check(sum == total);
  SM sm{};
  if (smNew(0, static_cast<int32_t>(std::max<size_t>(rest, 1)), &sm, false) != 0) return;
  if (rest > 0) Check(smWrite(&sm, 0, static_cast<int32_t>(rest), 0, data + kDocHeaderSize) == 0);
  const uint16_t count = h.U16(DocHeader::kAttachCount);
  bool whole = true;
  for (int32_t i = 0; i < count && i < 64; ++i) {
    AttachRec rec;
    int32_t index = i;
    const KLErr e = AttachRecOpData(&h, &sm, &index, &rec, kEntryRead);
    if (!e.ok()) {
      whole = false;
      break;
    }
  }
  if (whole) {
    const std::vector<uint8_t> before = Contents(sm);
    const DocHeader header = h;
    AttachRec rec;
    std::memcpy(rec.bytes(), data + kDocHeaderSize - std::min<size_t>(kDocHeaderSize, kAttachRecSize),
                std::min<size_t>(kDocHeaderSize, kAttachRecSize));
    int32_t index = 0;
    if (AttachRecOpData(&h, &sm, &index, &rec, kEntryInsert).ok()) {
      index = 0;
      Check(AttachRecOpData(&h, &sm, &index, &rec, kEntryDelete).ok());
      Check(Contents(sm) == before);
      Check(h.U16(DocHeader::kAttachCount) == header.U16(DocHeader::kAttachCount));
    } else {
      Check(Contents(sm) == before);
    }
  }
  (void)smDispose(&sm);
}

void UploadedFile(const uint8_t* data, size_t size) {
  FileHeader h;
  if (h.FromBytes(data, size)) {
    for (const int fork : {kDataFork, kRsrcFork}) {
      (void)ForkDiskOffset(h, fork);
      (void)ForkLengthField(h, fork);
    }
    AttachRec rec;
    ObjSpec where{};
    MakeAttachRec(h.bytes() + kQVFInfoAt, where, 0x02, 1, &rec);
    Check(rec.U16(ItemRec::kType) == kObjQVF);
  }
  // A typed field record goes to the host's order and back unchanged.
  std::vector<uint8_t> field(data, data + std::min<size_t>(size, 64));
  const std::vector<uint8_t> before = field;
  if (SwapFieldToHost(field.data(), field.size())) {
    Check(SwapFieldToWire(field.data(), field.size()));
    Check(field == before);
  } else {
    Check(field == before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  switch (data[0] % 3) {
    case 0: Container(data + 1, size - 1); break;
    case 1: Document(data + 1, size - 1); break;
    default: UploadedFile(data + 1, size - 1); break;
  }
  return 0;
}
