// A post office on disk: finding out what the post-office folder holds, making a new one,
// and opening it through the FID system.
//
// A new post office is the post-office folder (string 2701) in the program's folder with
//   MASTER.FID   its header ("MHdr", last volume id 0x8001) and the primary volume's "MVol"
//                record (the program's drive, a fresh reference id, the drive's serial
//                number, label and mapping);
//   VOLUME.FID   a sorted "VHd2" header with the same reference id and one "VDir" record per
//                folder from the drive's root down to the post-office folder, the last one
//                flagged 0x20 (the post-office folder).
// The object store adds its own files later.
#pragma once

#include "runtime/klerr.h"

enum class PostOfficeState {
  kMissing,      // no post-office folder
  kEmpty,        // the folder exists and holds nothing
  kReady,        // MASTER.FID and VOLUME.FID are there
  kIncomplete,   // only one of the two FID files
  kWithoutFIDs,  // other files, but neither FID file: not something to build on
};

// What the post-office folder in the program's folder holds. kMissing also when the
// post-office name cannot be read.
PostOfficeState ProbePostOffice();

// Whether the post-office folder may be opened: false for a post office of an older format
// that kept no file ids - its folder holds "ConfMap" and "UserDir" but neither MASTER.FID nor
// VOLUME.FID (the start is refused with the "incompatible format" alert). True for any other
// folder, one without "ConfMap" included.
bool CheckPostOfficeFiles();

// Makes a new post office as above. 4105 when the post-office name cannot be read (string
// 2701), 4106 when MASTER.FID or VOLUME.FID is already there, or the file layer's code;
// on failure the files it made are removed again.
KLErr CreatePostOffice();

// Opens the post office with one volume: when createWhenNew is set and the folder is
// missing or empty, a new one is made first (*created tells). Then the FID system is loaded
// (LoadMasterFID(0)). 4118 for a post office with files but no FID files, or with only one
// of them; otherwise the codes of CreatePostOffice and LoadMasterFID.
KLErr OpenPostOffice(bool createWhenNew, bool* created);
