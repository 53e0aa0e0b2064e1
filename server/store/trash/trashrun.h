// The state one trash collection shares between its passes (server/store/trash/trash.h). Only
// the collection's own files include this.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <string>

#include "server/store/trash/folderaudit.h"
#include "server/store/trash/trash.h"

struct TrashRun {
  uint32_t options = 0;    // the folder audit's options for this run
  uint32_t auditTime = 0;  // seconds; items are judged against it
  TrashStats stats{};
};

// An AuditRun for folders of post-office volume `volume`, with the system profile's
// expiry defaults, the run's time and a reset folder stack.
void PrepareAuditRun(const TrashRun& trash, int16_t volume, AuditRun* run);
// Walks the folder tree below [volume:dirId] with the folder audit and checks the folder
// stack after. 0, 1070 when the volume has no file-layer reference, or the scan's code.
KLErr AuditTree(int16_t volume, int32_t dirId, uint32_t options, AuditRun* run);
// Adds what one audit saw to the run's statistics.
void AbsorbAudit(const AuditRun& run, TrashRun* trash);
// A line of the disk-use report: "name\tvolume\tkilobytes\titems\t", then the folders the
// walk audited and the entry's client id, or "N/A\tN/A" when the walk could not count all;
// with a directory record the letters A (flags bit 7), E (bit 10), U (bit 13) and V (bit 6 of
// the name-type word) end the line after a tab, when any applies.
std::string AuditLineText(const unsigned char* name, const unsigned char* volumeName, const AuditRun& run,
                          const CR* record, uint32_t clientId);
// Writes AuditLineText into the running collection's report (when it has one); the volume's
// name comes from the volume table.
void WriteAuditLine(const unsigned char* name, int16_t volume, const CR* record, uint32_t clientId,
                    const AuditRun& run);
// Lets other tasks run, counted.
void TrashYield(TrashRun* trash);

// Whether the folder is known to be gone: its volume is available and the folder is not
// there. A folder of an offline volume is not gone (what refers to it is kept).
bool FolderGone(int16_t volume, int32_t dirId);

// The passes over the volumes (trashvolumes.cpp).
void AuditConfTable(TrashRun* trash);
void AuditVolumeConferences(TrashRun* trash);
void AuditDeletedUsers(TrashRun* trash);
// Records a deleted user's folder in the deleted-users list of its volume, so that the
// deleted-users pass removes what it holds. 0 or the code of opening the list or adding
// the record.
KLErr RecordDeletedUser(const TrashUser& user);
// Clears keep bit 0x0004 (referenced) of every volume entry.
void ClearVolumeReferences();
// Whether a listed volume the post office uses is offline (the run is then incomplete).
bool UsedVolumeOffline();
// Purges the listed volumes in neither full nor limited use that nothing references.
void PurgeUnusedVolumes(TrashRun* trash);
