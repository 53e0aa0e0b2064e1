/*
 * Builds store records and whole container and attachment files in memory, as strings that a test
 * can then write to disk. ListItem makes the item record that two of the others rest on:
 * ContainerFile places such records behind a directory header, and AttachmentRecord copies one
 * into the start of an attachment record.
 */
#include "server/service/tests/listing_fixture.h"

#include <cstring>

#include "server/store/items/attach.h"
#include "server/store/format/objtypes.h"

namespace vell::testing {

// The length takes one byte, so the text can be at most 255 bytes.
std::string PStrOf(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

ItemRec ListItem(uint16_t type, const std::string& name, int32_t dirId, const std::string& file, uint16_t flags,
                 uint32_t uid) {
  ItemRec item;
  item.SetU16(ItemRec::kType, type);
  item.SetU16(ItemRec::kFlags, flags);
  item.SetU32(ItemRec::kUid, uid);
  const std::string n = PStrOf(name);
  item.SetPStr(ItemRec::kName, ItemRec::kNameField, reinterpret_cast<const unsigned char*>(n.data()));
  ObjSpec where{};
  where.volume = 1;
  where.dirId = dirId;
  const std::string f = PStrOf(file);
  // Copied without a check: the file name and its length byte must fit in where.name.
  std::memcpy(where.name, f.data(), f.size());
  item.SetSpec(ItemRec::kLocation, where);
  return item;
}

std::string ContainerFile(uint16_t type, const std::vector<ItemRec>& items, uint16_t hidden) {
  DirHeader h = DirHeader::New(type, 0);
  h.SetU16(DirHeader::kItemCount, static_cast<uint16_t>(items.size()));
  h.SetU16(DirHeader::kItemHidden, hidden);
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  for (const ItemRec& i : items) bytes.append(reinterpret_cast<const char*>(i.bytes()), kItemFixedSize);
  return bytes;
}

std::string QVFFile(const std::string& data, const std::string& rsrc) {
  const unsigned char description[] = "\x04" "test";
  FileHeader h = NewQVFHeader(description);
  SetForkLength(&h, kDataFork, static_cast<uint32_t>(data.size()));
  SetForkLength(&h, kRsrcFork, static_cast<uint32_t>(rsrc.size()));
  h.SetU16(FileHeader::kKind, 0);
  std::string file = std::string(reinterpret_cast<const char*>(h.bytes()), FileHeader::kSize) + data;
  // Zeros fill the gap up to where the header places the resource fork. The fork lengths are set
  // before this because the offset is worked out from the header.
  if (!rsrc.empty()) file.resize(static_cast<size_t>(ForkDiskOffset(h, kRsrcFork)), '\0');
  return file + rsrc;
}

AttachRec AttachmentRecord(const std::string& name, int32_t dirId, const std::string& file) {
  const ItemRec item = ListItem(kObjQVF, name, dirId, file);
  AttachRec rec;
  // Only the fixed item part is filled; the rest of the record keeps its initial state.
  std::memcpy(rec.bytes(), item.bytes(), kItemFixedSize);
  return rec;
}

}  // namespace vell::testing
