// Resource forks and Finder information of files.
//
// A file's resource fork is its stream ":AFP_Resource" and its Finder information the
// stream ":AFP_AfpInfo" (kKLResourceStream, kKLAfpInfoStream in klpath.h). A file object
// reaches the resource fork by selecting fork 1 (SetFork) before Open or Create. The
// layer reads the Finder information (type and creator); it writes it only for a file
// created with a type or creator (CKLFile::SetTypeCreator) or through KLWriteFinderInfo.
//
// The operations are KLGetAFPInfo (declared in klvolume.h) and the GetInfo, SetInfo and
// GetModificationDate members of CDiskFile (klfile.h).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "runtime/klrestypes.h"

// The Finder information stream: type and creator, each a big-endian four-character code,
// at these offsets. No other byte of the stream is read.
inline constexpr uint32_t kKLAfpInfoTypeOffset = 16;
inline constexpr uint32_t kKLAfpInfoCreatorOffset = 20;
inline constexpr uint32_t kKLAfpInfoReadLength = 8;  // type and creator together

inline constexpr uint32_t kKLAfpInfoWriteLength = 32;  // the stream as written: zeros, type, creator, zeros

// Writes the Finder information of the file at path (a full path): a 32-byte stream with
// type and creator at 16 and 20, replacing what was there. 0, 4103 path too long, or the
// mapped error of creating or writing the stream (4102 for a short write).
KLErr KLWriteFinderInfo(const char* path, KLOSType type, KLOSType creator);
