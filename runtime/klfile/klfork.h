// Resource forks and Finder information of files.
//
// A file's resource fork is its stream ":AFP_Resource" and its Finder information the
// stream ":AFP_AfpInfo" (kKLResourceStream, kKLAfpInfoStream in klpath.h). A file object
// reaches the resource fork by selecting fork 1 (SetFork) before Open or Create. The
// layer reads the Finder information (type and creator) and never writes it.
//
// The operations are KLGetAFPInfo (declared in klvolume.h) and the GetInfo, SetInfo and
// GetModificationDate members of CDiskFile (klfile.h).
#pragma once

#include <cstdint>

// The Finder information stream: type and creator, each a big-endian four-character code,
// at these offsets. No other byte of the stream is read.
inline constexpr uint32_t kKLAfpInfoTypeOffset = 16;
inline constexpr uint32_t kKLAfpInfoCreatorOffset = 20;
inline constexpr uint32_t kKLAfpInfoReadLength = 8;  // type and creator together

