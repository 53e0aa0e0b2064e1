// The volume table: the post office numbers the disks it uses 1..n, and entry n holds the
// file layer's reference of disk n, its state and why the post office keeps it. It is read
// from "VTMap" at start-up, matched against the volumes the file layer reports
// (FindVolumes), written back by the daily maintenance and at shut-down.
//
// Records and bits: server/store/format/sysformat.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/klerr.h"
#include "server/fid/fid.h"
#include "server/store/format/sysformat.h"

class ItemRec;

struct Voltab {
  // The entries; `count` is their number (the stored count plus 20 spare entries after a
  // read). An empty vector is "no table".
  std::vector<VolEntry> entries;
  int16_t count() const { return static_cast<int16_t>(entries.size()); }
};

// The server's one table.
Voltab& ServerVoltab();

inline constexpr char kVolTableFileName[] = "VTMap";

// Reads (read set) or writes the table file "VTMap" in folder (volume, dirId); a volume of
// 1 or more is a post-office number, below that a file-layer reference.
//   Reading: a missing file is created empty; a table of the stored count + 20 entries
//   replaces the table's entries. A stored count larger than the file holds is cut to the
//   entries there; a negative count gives 1007 and the table keeps what it held.
//   Writing: nothing for an empty table; unused entries (named, but neither listed nor in
//   full or limited use) are freed; the file is replaced whole. With freeAfterWrite the
//   entries are released afterwards (also on failure).
// 0, 1002, 1007, or the file layer's code (the old file is kept on a failed write).
KLErr VolTableIO(int16_t volume, int32_t dirId, bool read, Voltab* table, bool freeAfterWrite);

// The entries of a "VTMap" file's bytes: the stored entries (at most as many as the bytes
// hold whole), listed when named and never write-protected, then 20 free ones. 0; 1007 for
// a negative count (out untouched); 1002.
KLErr ParseVolTable(const uint8_t* bytes, size_t size, std::vector<VolEntry>* out);

// One volume as the file layer reports it.
struct FoundVolume {
  int16_t volRef;
  uint32_t attributes;  // 0x0C: read-only
  uint32_t totalK;
  uint32_t freeK;
  unsigned char name[32];  // length-prefixed
};

// A source of the volumes of one scan: Next answers 0 with a volume, 4107 at the end, or
// another error (which ends the scan, logged).
class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  virtual KLErr Next(FoundVolume* out) = 0;
};

// What FindVolumes asks of the server above the store. Unset entries: a failed mirror is
// logged instead of sent as a server message.
struct VolTableHooks {
  // The server message of string list 1292 about a volume whose mirror failed.
  void (*mirrorFailed)(const char* displayName);
};
void VolTableSetHooks(const VolTableHooks& hooks);
void ResetVolTableHooks();

// Matches the table with the volumes of the file layer (the FID system's volume iteration).
// 1 when an entry was added, 0 when not, -1 with "Voltab is NULL\n" on the console when the
// table has no entries.
int32_t FindVolumes(Voltab* table);
// The same with the volumes of `source`.
int32_t FindVolumesFrom(Voltab* table, VolumeSource* source);

// The file-layer reference of post-office volume n; -32768 when n is out of range or the
// volume is not mounted.
int16_t GetVolRef(int16_t n);
// The first mounted entry with that reference; 0 when none or for reference 0.
int16_t FindVolByRef(int16_t volRef);
bool IsValidVolNumber(int16_t n);
// State bit 0x0002; true for an invalid number.
bool IsVolReadOnly(int16_t n);
// Valid and state bit 0x0008.
bool IsVolWriteProtected(int16_t n);
// The name a volume's entry takes: its drive's name as the file layer gives it ("C:"), so
// that the display name (GetVolName) reads drive and label, "C: -C-" for a drive without
// a label. false, out empty, when the drive has no name.
bool VolTableNameOf(const FIDVolInfo& info, unsigned char* out);
// The first volume write-protected for low disk space; 0 when none is.
int16_t FirstWriteProtectedVolume();
// Sets state bit 0x0010 of a valid number.
void MarkVolFlush(int16_t n);
// The entry's name (length-prefixed, at most 31 characters); empty for an invalid number.
void GetVolTableName(int16_t n, unsigned char* out);
// Display name: the entry's name, then " " and the disk's label or " <Offline>", each part
// stopping at maximum characters; ';', '=', '/', bytes up to 0x20 and from 0x80 become
// blanks. For an invalid number "<Unknown>" and 4119. out holds maximum + 1 bytes,
// zero-terminated. 0, 4119 or the file layer's code of the label query.
KLErr GetVolName(int16_t n, char* out, size_t maximum);
// Records why a volume is referenced: keep bit 0x0004 and the kind; for kind 1 the
// container (the number of the file-layer reference, the directory id, "ENInfo") and a
// copy of the item record; for kind 2 the client id. Nothing for an invalid number.
void SetVolReference(int16_t n, uint32_t kind, uint32_t clientId, const ItemRec* item, int16_t volRef,
                     int32_t dirId);
// The number of the post office's own volume (the FID system's primary volume); 0 when
// the table has no mounted entry for it.
int16_t HomeVolume();
