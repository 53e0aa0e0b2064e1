// What the object store keeps of its own in a post office, besides the FID files: the
// system folders, the system profile "ConfMap", the statistics "Stats" and the volume table
// "VTMap" in the post-office (root) folder; and the store's start and stop on them.
//
//   Server     server files and configuration
//   U          users' homes (bucket folders), with the container "DUL.Dir"
//   C          the conference container of the volume
//   LogFiles   log files
//   OrgDir     the user directory
//   Stats.Dir  statistics and reports
//
// Every call works on the loaded FID system's primary volume.
#pragma once

#include "server/store/volumes/storefolders.h"

#include "runtime/klerr.h"
#include <cstdint>

// Makes whatever of the above is missing; existing folders and files are kept. The system
// profile is written last, so that a post office whose set-up stopped part way (no
// "ConfMap") is set up again at its next start. 0 or the code of the step that failed.
KLErr SetUpStoreFiles();

// The store's start on a loaded post office: the system folders and files are set up when
// the post office holds neither "ConfMap" nor "VTMap"; the system profile is read and
// checked ("Bad system profile" with the code when it cannot be read, "System profile is
// damaged." and 1007 when its checksum, word 1068 or version is bad; 1007 for a kind or
// format CheckPostOfficeKind refuses, PostOfficeRefused naming the alert; formats 4 to 7
// brought to 8 and kind 1 to 3 with a fresh id base, written back at once: when that write
// fails, "Post Office needs to be upgraded." with the write's code, alert 10, the old profile
// kept), its start-up settings applied; a profile
// still marked running logs "Server Recovered" and counts it in the statistics; the
// statistics and (when the profile says it is in use, else "Old Volume table") the volume
// table are read ("Bad volume table" with the code) and matched with the volumes; the
// running mark is set and the profile written; the unique-id series start from the
// profile's marks. 0 or the first fatal code.
KLErr OpenStoreFiles();

// Connects the store's own parts that meet through hooks: the open-object layer gets the
// volume table's answers (file-layer references, read-only and write-protected volumes,
// flush marks, the volume list of pseudo-volumes 32000 and 32001), the containers' rights
// summary and the file-type map; closing gets the attachment-record update and the volume
// flush walk. Hooks of the layers above are kept. OpenStoreFiles does this.
void InstallStoreHooks();

// Writes the profile with `crash` as its running mark (0 after a clean stop) and the id
// series' next numbers as its marks, the
// statistics and the volume table (freeing it), logging "System Profile not saved",
// "Statistics not saved" or "Volume table not saved" with the code. Every file is tried;
// the first failure's code is answered. Nothing is written (0) unless OpenStoreFiles
// succeeded since the last ResetStoreFiles: a refused start leaves the files as they
// were.
KLErr SaveStoreFiles(uint16_t crash);
// Writes the volume table and keeps it ("Volume table not saved" with the code on failure):
// the daily save's copy. 0 when the store is not open or the table could not be read.
KLErr SaveVolumeTable();


// Forgets the store's files in memory: the profile, the statistics, the volume table and
// its hooks (the end of the server, and tests).
void ResetStoreFiles();
// Why the last OpenStoreFiles refused the post office's kind or format (alert 0: it did not).
struct PostOfficeRefusal;
PostOfficeRefusal PostOfficeRefused();
// Whether the post office opened after a run that did not stop cleanly ("Server Recovered").
bool PostOfficeRecovered();
// Whether this start set the post office's system files up (a new post office, which has
// kept no queues yet).
bool PostOfficeNew();
