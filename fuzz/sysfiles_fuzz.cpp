// Feeds arbitrary bytes to the readers of the post office's own files: the first byte
// chooses the system profile ("ConfMap") or the volume table ("VTMap"). A profile is
// checked, given its start settings and checked again after its checksum is set; a table
// is parsed, matched with volumes taken from its own entries and written back to bytes that
// must parse to the same stored entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/klbytes.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/volumes/voltable.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The named entries of a table as volumes reported by the file layer.
class EntryVolumes final : public VolumeSource {
 public:
  explicit EntryVolumes(const std::vector<VolEntry>& entries) {
    for (const VolEntry& e : entries) {
      if (!e.named()) continue;
      FoundVolume v{};
      v.volRef = e.volRef();
      v.attributes = e.U16(VolEntry::kKept);
      v.freeK = e.U32(VolEntry::kKept) >> 8;
      e.GetPStr(VolEntry::kName, VolEntry::kNameField, v.name);
      volumes_.push_back(v);
    }
  }
  KLErr Next(FoundVolume* out) override {
    if (next_ == volumes_.size()) return 4107;
    *out = volumes_[next_++];
    return 0;
  }

 private:
  std::vector<FoundVolume> volumes_;
  size_t next_ = 0;
};

void Profile(const uint8_t* data, size_t size) {
  SysProfile p;
  std::memcpy(p.bytes(), data, size < SysProfile::kSize ? size : SysProfile::kSize);
  const bool valid = SysProfileValid(p);
  if (valid) (void)ApplyProfileDefaults(&p);
  p.SetU16(SysProfile::kChecksum, SysProfileChecksum(p));
  const float v = p.version();
  Check(SysProfileValid(p) == (p.U32(SysProfile::kMustBeZero) == 0 && v >= 1.0f && v < 100.0f));
}

void Table(const uint8_t* data, size_t size) {
  Voltab t;
  if (ParseVolTable(data, size, &t.entries) != 0) return;
  Check(t.entries.size() >= 20 && t.entries.size() <= static_cast<size_t>(INT16_MAX));
  EntryVolumes source(t.entries);
  const int32_t r = FindVolumesFrom(&t, &source);
  Check(r == 0 || r == 1);
  // What a write would store: the entries up to the last named one.
  size_t last = 0;
  for (size_t i = 0; i < t.entries.size(); ++i) {
    if (t.entries[i].named()) last = i + 1;
  }
  std::vector<uint8_t> bytes(VolTableFileSize(static_cast<uint32_t>(last)));
  KLByteWriter w(bytes.data(), bytes.size(), KLByteOrder::kLittle);
  (void)w.U16(static_cast<uint16_t>(last));
  for (size_t i = 0; i < last; ++i) (void)w.Bytes(t.entries[i].bytes(), kVolEntryStored);
  Voltab again;
  Check(ParseVolTable(bytes.data(), bytes.size(), &again.entries) == 0);
  Check(again.entries.size() == last + 20);
  for (size_t i = 0; i < last; ++i) {
    Check(std::memcmp(again.entries[i].bytes(), t.entries[i].bytes(), VolEntry::kState) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    Table(data + 1, size - 1);
  } else {
    Profile(data + 1, size - 1);
  }
  return 0;
}
