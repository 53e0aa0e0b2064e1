/*
 * Keeps the table that numbers the volumes, where an entry's position is its volume number.
 * VolTableIO loads it, a scan matches its entries with the volumes a source reports and settles
 * which are mounted, and the lookups then translate between numbers and references. Loading,
 * saving and scanning work on the table passed in, but the lookups by number read the one global
 * table. Entries are freed by emptying their name and are never moved, because that would renumber
 * volumes.
 */
#include "server/store/volumes/voltable.h"

#include <cstring>
#include <new>

#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/mirror.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/wholefiles.h"
#include "server/store/volumes/serverrecords.h"

namespace {

Voltab gVoltab;
VolTableHooks gHooks = {};

constexpr uint32_t kMirrorFailed = 1;
constexpr size_t kDisplayNameMax = 39;

bool Valid(const Voltab& t, int16_t n) { return n >= 1 && n <= t.count(); }

// Numbers start at 1, the vector at 0. The pointer is good only until the table's entries are
// replaced or cleared.
VolEntry* Entry(int16_t n) { return Valid(gVoltab, n) ? &gVoltab.entries[static_cast<size_t>(n - 1)] : nullptr; }

int16_t RefOf(int16_t volume) { return volume >= 1 ? GetVolRef(volume) : volume; }

// Whether an entry stays in the stored table.
bool Used(const VolEntry& e) {
  return (e.keep() & kVolListed) != 0 || (e.state() & (kVolFullUse | kVolLimitedUse)) != 0;
}

// The FID system's volumes with their space.
class FidVolumes final : public VolumeSource {
 public:
  // The iterator may come back null; Next then answers an error, which ends the scan.
  FidVolumes() : iter_(FIDVolumeIterStart(kFIDInfoAll)) {}
  ~FidVolumes() override {
    if (iter_ != nullptr) (void)FIDVolumeIterEnd(iter_);
  }
  // A copy would end the same iterator twice.
  FidVolumes(const FidVolumes&) = delete;
  FidVolumes& operator=(const FidVolumes&) = delete;

  KLErr Next(FoundVolume* out) override {
    if (iter_ == nullptr) return kKLErrFileMemory;
    FIDVolInfo info;
    KL_TRY(FIDVolumeIterNext(iter_, &info));
    std::memset(out, 0, sizeof *out);
    out->volRef = static_cast<int16_t>(info.volId);
    out->attributes = info.flags;
    // Unknown space counts as none free, so a volume in use is then treated as low on space when a
    // minimum of 1 K or more is set.
    if (!KLGetDriveSpace(info.drive, &out->freeK, &out->totalK).ok()) {
      out->freeK = 0;
      out->totalK = 0;
    }
    (void)VolTableNameOf(info, out->name);
    return kNoErr;
  }

 private:
  FIDVolumeIter* iter_;
};

// Appends text to out (maximum characters) and answers the new length.
size_t Append(char* out, size_t length, size_t maximum, const char* text) {
  while (*text != 0 && length < maximum) out[length++] = *text++;
  // The terminator can land at out[maximum], so the buffer needs maximum + 1 bytes.
  out[length] = 0;
  return length;
}

}  // namespace

Voltab& ServerVoltab() { return gVoltab; }

bool VolTableNameOf(const FIDVolInfo& info, unsigned char* out) {
  char drive[3] = {};
  out[0] = 0;
  if (!KLDriveLetterName(info.drive, drive).ok()) return false;
  KLCToPStr(out, drive);
  return true;
}

void VolTableSetHooks(const VolTableHooks& hooks) { gHooks = hooks; }
void ResetVolTableHooks() { gHooks = {}; }

KLErr ParseVolTable(const uint8_t* bytes, size_t size, std::vector<VolEntry>* out) {
  KLByteReader r(bytes, size, KLByteOrder::kLittle);
  const int16_t stored = size >= 2 ? r.I16() : 0;
  if (stored < 0) return kSrvErrObjectDamaged;
  // Never more entries than the bytes hold: a count past the end stops at the last whole one.
  const size_t there = size >= 2 ? (size - 2) / kVolEntryStored : 0;
  // A stored count of 5 with bytes for only 3 whole entries gives 3.
  size_t count = static_cast<size_t>(stored) < there ? static_cast<size_t>(stored) : there;
  if (count > static_cast<size_t>(INT16_MAX - kVolSpare)) count = INT16_MAX - kVolSpare;  // the count stays 16-bit
  std::vector<VolEntry> entries;
  try {
    // The spare entries are the free places a scan can give to newly found volumes; the scan
    // itself doesn't enlarge the table.
    entries.resize(count + kVolSpare);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  for (size_t i = 0; i < count; ++i) {
    VolEntry& e = entries[i];
    (void)r.Bytes(e.bytes(), kVolEntryStored);
    if (e.named()) e.SetKeepBits(kVolListed, true);
    // Write protection isn't carried over from the file; the next scan decides it again from the
    // free space.
    e.SetStateBits(kVolWriteProtected, false);
  }
  *out = std::move(entries);
  return kNoErr;
}

KLErr VolTableIO(int16_t volume, int32_t dirId, bool read, Voltab* table, bool freeAfterWrite) {
  const int16_t ref = RefOf(volume);
  if (read) {
    if (!ServerFileExists(ref, dirId, kVolTableFileName)) {
      // The file just made is empty, so the reads below get 0 bytes and the table ends up with
      // spare entries only.
      KL_TRY(WriteServerFile(ref, dirId, kVolTableFileName, nullptr, 0, false));
    }
    uint8_t head[2] = {0, 0};
    uint32_t got = 0;
    KL_TRY(ReadServerFile(ref, dirId, kVolTableFileName, head, sizeof head, &got));
    // The count is read first, low byte first, to size the buffer: bytes 5 and 1 give 5 + 256 =
    // 261. A negative count is sized as 0 here and left for ParseVolTable to reject.
    const int16_t stored = got >= 2 ? static_cast<int16_t>(head[0] | head[1] << 8) : 0;
    std::vector<uint8_t> bytes(VolTableFileSize(stored < 0 ? 0 : static_cast<uint32_t>(stored)));
    KL_TRY(ReadServerFile(ref, dirId, kVolTableFileName, bytes.data(), static_cast<uint32_t>(bytes.size()), &got));
    std::vector<VolEntry> entries;
    // Parsed into a local vector, so a failure leaves the caller's table as it was.
    const int32_t e = ParseVolTable(bytes.data(), got, &entries);
    if (e != 0) {
      LogError("The volume table (VTMap) holds a negative count; it is not read", e);
      return e;
    }
    table->entries = std::move(entries);
    return kNoErr;
  }

  // No entries means no table was loaded; writing it would replace the stored table with an empty
  // one.
  if (table->entries.empty()) return kNoErr;
  int32_t last = 0;
  for (size_t i = 0; i < table->entries.size(); ++i) {
    VolEntry& e = table->entries[i];
    if (e.named() && !Used(e)) e.SetU8(VolEntry::kName, 0);  // dropped: the entry is free again
    // Ends as the highest number in use, not the count of named entries. With entries 1 and 3
    // named and 2 free, three records are written, so volume 3 keeps its number after the next
    // load.
    if (e.named()) last = static_cast<int32_t>(i) + 1;
  }
  std::vector<uint8_t> bytes(VolTableFileSize(static_cast<uint32_t>(last)));
  KLByteWriter w(bytes.data(), bytes.size(), KLByteOrder::kLittle);
  w.U16(static_cast<uint16_t>(last));
  for (int32_t i = 0; i < last; ++i) w.Bytes(table->entries[static_cast<size_t>(i)].bytes(), kVolEntryStored);
  const KLErr e = WriteServerFile(ref, dirId, kVolTableFileName, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  false);
  if (freeAfterWrite) table->entries.clear();
  return e;
}

int32_t FindVolumes(Voltab* table) {
  if (table == nullptr || table->entries.empty()) {
    KLConsolePrintf("Voltab is NULL\n");
    return -1;
  }
  FidVolumes source;
  return FindVolumesFrom(table, &source);
}

// Works in three steps: clear the seen bit everywhere, set it for each volume the source reports,
// then copy it to the mounted bit. Until the last step GetVolRef and FindVolByRef still answer
// from the previous scan.
int32_t FindVolumesFrom(Voltab* table, VolumeSource* source) {
  if (table == nullptr || table->entries.empty()) {
    KLConsolePrintf("Voltab is NULL\n");
    return -1;
  }
  for (VolEntry& e : table->entries) e.SetStateBits(kVolSeen, false);
  bool added = false;
  // The profile holds the limit in bytes, the volumes report K: 1048576 becomes 1024. Below 1024
  // bytes the limit becomes 0 and no volume counts as low.
  const uint32_t minFreeK = ServerSysProfile().U32(SysProfile::kMinFreeSpace) / 1024;
  for (;;) {
    FoundVolume v;
    const KLErr r = source->Next(&v);
    if (r.code() == kKLErrEndOfFile) break;
    if (!r.ok()) {
      LogError("FindVolumes", r);
      // Volumes not reached by then stay unseen and are marked as not mounted at the end.
      break;
    }
    VolEntry* entry = nullptr;
    for (VolEntry& e : table->entries) {
      // The reference identifies a volume, not its name, so an entry keeps its number when the
      // drive name changes.
      if (e.named() && e.volRef() == v.volRef) {
        entry = &e;
        break;
      }
    }
    if (entry != nullptr) {
      // The new bit lasts until the next scan that finds the volume again.
      entry->SetStateBits(kVolNew, false);
    } else {
      for (VolEntry& e : table->entries) {
        if (!e.named()) {
          entry = &e;
          break;
        }
      }
      if (entry == nullptr) {
        LogError("Volume table full. Restart server.", 0);
        break;
      }
      // A freed entry has lost only its name length; the previous volume's other data must go
      // before the place is reused.
      entry->Clear();
      entry->SetStateBits(kVolNew, true);
      entry->SetKeepBits(kVolListed | kVolReferenced, false);
      added = true;
    }
    entry->SetI16(VolEntry::kVolRef, v.volRef);
    unsigned char name[32];
    std::memcpy(name, v.name, sizeof name);
    if (name[0] == 0) KLCToPStr(name, "?");  // an empty name would free the entry
    entry->SetPStr(VolEntry::kName, VolEntry::kNameField, name);
    entry->SetStateBits(kVolReadOnly, (v.attributes & 0x0C) != 0);
    entry->SetStateBits(kVolSeen, true);
    entry->SetU32(VolEntry::kTotalK, v.totalK);
    entry->SetU32(VolEntry::kFreeK, v.freeK);
    const bool low = v.freeK < minFreeK;
    // Volumes neither listed nor in full use get their name and space refreshed, but no mirror
    // check and no write protection.
    if ((entry->state() & kVolFullUse) == 0 && (entry->keep() & kVolListed) == 0) continue;

    // The distance from the first entry plus 1 is the volume number, as entry points into the same
    // vector.
    const int16_t n = static_cast<int16_t>(entry - table->entries.data() + 1);
    char display[kDisplayNameMax + 1];
    // The display name reads the global table: only meaningful when scanning it.
    if (table == &gVoltab) {
      (void)GetVolName(n, display, kDisplayNameMax);
    } else {
      // In another table the number n could belong to a different volume than in the global one,
      // so the scanned name is used.
      KLPToCStrN(display, name, kDisplayNameMax);
    }
    MirrorStatus mirror{};
    GetMirrorStatus(static_cast<uint16_t>(v.volRef), &mirror);
    const bool failed = mirror.mirrorVolume != 0 && mirror.state == kMirrorFailed;
    // The reported bit limits this to one report per failure; it is cleared once a scan finds the
    // mirror no longer failed, so a later failure is reported again.
    if (failed && (entry->keep() & kVolMirrorReported) == 0) {
      if (gHooks.mirrorFailed != nullptr) {
        gHooks.mirrorFailed(display);
      } else {
        LogErrorF("The mirror of volume '%s' failed", display, 0);
      }
    }
    entry->SetKeepBits(kVolMirrorReported, failed);
    if (!low) {
      // Logged only when protection is lifted, not on each scan with enough space.
      if ((entry->state() & kVolWriteProtected) != 0) LogErrorF("Volume '%s' writeable.", display, 0);
      entry->SetStateBits(kVolWriteProtected, false);
    } else {
      // The log line and the statistics count belong to the change to protected; later scans of a
      // volume still low stay silent, and a read-only volume gets the bit without either.
      if ((entry->state() & (kVolReadOnly | kVolWriteProtected)) == 0) {
        LogErrorF("Disk space low on '%s'. Volume write-protected.", display, 0);
        StatsRecord& stats = ServerStats();
        stats.SetU16(StatsRecord::kWriteProtected, static_cast<uint16_t>(stats.U16(StatsRecord::kWriteProtected) + 1));
      }
      entry->SetStateBits(kVolWriteProtected, true);
    }
  }
  for (VolEntry& e : table->entries) e.SetStateBits(kVolMounted, (e.state() & kVolSeen) != 0);
  return added ? 1 : 0;
}

int16_t GetVolRef(int16_t n) {
  const VolEntry* e = Entry(n);
  // An entry outlives its disk's absence, so a valid number alone doesn't mean its stored
  // reference can be used.
  if (e == nullptr || (e->state() & kVolMounted) == 0) return kNoVolRef;
  return e->volRef();
}

int16_t FindVolByRef(int16_t volRef) {
  // Reference 0 is never matched, even if an entry holds it.
  if (volRef == 0) return 0;
  for (int16_t n = 1; n <= gVoltab.count(); ++n) {
    const VolEntry& e = gVoltab.entries[static_cast<size_t>(n - 1)];
    if ((e.state() & kVolMounted) != 0 && e.volRef() == volRef) return n;
  }
  return 0;
}

bool IsValidVolNumber(int16_t n) { return Valid(gVoltab, n); }

// An invalid number counts as read-only here but not as write-protected below, so a caller asking
// only the latter must check the number itself.
bool IsVolReadOnly(int16_t n) {
  const VolEntry* e = Entry(n);
  return e == nullptr || (e->state() & kVolReadOnly) != 0;
}

bool IsVolWriteProtected(int16_t n) {
  const VolEntry* e = Entry(n);
  return e != nullptr && (e->state() & kVolWriteProtected) != 0;
}

int16_t FirstWriteProtectedVolume() {
  for (int16_t n = 1; n <= gVoltab.count(); ++n)
    if (IsVolWriteProtected(n)) return n;
  return 0;
}

void MarkVolFlush(int16_t n) {
  VolEntry* e = Entry(n);
  if (e != nullptr) e->SetStateBits(kVolNeedsFlush, true);
}

void GetVolTableName(int16_t n, unsigned char* out) {
  out[0] = 0;
  const VolEntry* e = Entry(n);
  if (e != nullptr) e->GetPStr(VolEntry::kName, VolEntry::kNameField, out);
}

// For an entry "C:" and the label "DATA;1" the text grows to "C:", "C: " and "C: DATA;1", and the
// last loop makes it "C: DATA 1". The name is filled in even when the label query fails, so out is
// usable alongside an error code.
KLErr GetVolName(int16_t n, char* out, size_t maximum) {
  out[0] = 0;
  const VolEntry* e = Entry(n);
  if (e == nullptr) {
    (void)Append(out, 0, maximum, "<Unknown>");
    return kKLErrNoSuchVolume;
  }
  unsigned char pname[32];
  e->GetPStr(VolEntry::kName, VolEntry::kNameField, pname);
  char name[32];
  KLPToCStrN(name, pname, kObjNameMax);
  size_t length = Append(out, 0, maximum, name);
  FIDVolInfo info{};
  const KLErr r = FIDGetVolumeInfo(static_cast<uint16_t>(e->volRef()), kFIDInfoAll, &info);
  if (r.ok()) {
    // Forces an end to the label, as Append reads up to a zero byte.
    info.label[sizeof info.label - 1] = 0;
    length = Append(out, length, maximum, " ");
    length = Append(out, length, maximum, info.label);
  } else {
    length = Append(out, length, maximum, " <Offline>");
  }
  for (size_t i = 0; i < length; ++i) {
    // As a signed char, bytes from 0x80 would be negative and the comparison with 0x80 would never
    // hold.
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == ';' || c == '=' || c == '/' || c <= 0x20 || c >= 0x80) out[i] = ' ';
  }
  return r;
}

// Overwrites the entry's earlier reason; a kind other than the two handled below stores just the
// bit and the kind, leaving older details in place.
void SetVolReference(int16_t n, uint32_t kind, uint32_t clientId, const ItemRec* item, int16_t volRef,
                     int32_t dirId) {
  VolEntry* e = Entry(n);
  if (e == nullptr) return;
  e->SetKeepBits(kVolReferenced, true);
  e->SetU32(VolEntry::kRefKind, kind);
  if (kind == kVolRefItemLink) {
    ObjSpec spec{};
    // Stored as a volume number, not a reference; it is 0 when that volume isn't mounted.
    spec.volume = FindVolByRef(volRef);
    spec.dirId = dirId;
    KLCToPStr(spec.name, "ENInfo");
    e->SetSpec(VolEntry::kRefContainer, spec);
    // Copies kItemRecMax bytes whatever the record's own length, so the item's buffer must be at
    // least that large.
    if (item != nullptr) std::memcpy(e->bytes() + VolEntry::kRefItem, item->bytes(), kItemRecMax);
  } else if (kind == kVolRefAccount) {
    e->SetU32(VolEntry::kRefClientId, clientId);
  }
}

int16_t HomeVolume() { return FindVolByRef(static_cast<int16_t>(kFIDPrimaryVolume)); }
