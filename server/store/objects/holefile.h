// Gaps opened and closed in place inside object files, and the two record lists kept that
// way: a container's permission list and an object's back-link list, on the files alone.
//
// MakeHoleInFile never leaves a file half moved when it can help it: room for a growing
// file is written before anything moves, the bytes a closing gap overwrites are kept in
// memory, and when a read or write fails part-way every block already moved is moved back
// (bottom-up or top-down, so no block overwrites one not yet restored) and the length is set
// back. Only when that undo fails too is the file left damaged (*damaged set), and the error
// is still returned.
//
// A kill or crash in the middle of a move is another matter: the store's moves (MakeHole and
// the entry operations on open objects) keep the bytes they overwrite in a restart record
// first (server/store/objects/holerecord.h, server/store/items/holes.h), so the next start undoes a move that did not finish.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/objformat.h"

class CKLFile;

// Entry operations.
inline constexpr int kEntryInsert = 0;
inline constexpr int kEntryReplace = 1;
inline constexpr int kEntryDelete = 2;
inline constexpr int kEntryRead = 3;

// Opens a gap of d bytes at offset (d > 0), or closes the -d bytes that start at offset
// (d < 0), moving the file's tail in blocks of 8192 bytes. 0; 1002 when no buffer can be
// had; 1020 when the offset (or the gap being closed) is outside the file; else the file
// error that stopped the move, with the old contents and length put back (*damaged false)
// or, when that failed as well, the file left as it was when the undo stopped (*damaged
// true). `damaged` may be null.
KLErr MakeHoleInFile(CKLFile* file, uint32_t offset, int32_t d, bool* damaged);

// The permission-list operation on a container's file, the caller holding the object's lock:
// a negative index is 0; an index at or past the count is 1020, except for an insert, which
// appends. Insert and delete move the item records and write the header with the count and
// item offset changed by one entry. 0, 1017 (unknown operation), 1020, 1007 (the header's
// list does not lie inside the file), or the file error; on failure the header in memory
// and the file are as before (unless the file is reported damaged).
KLErr PermEntryOpFile(CKLFile* file, DirHeader* header, int32_t* index, PermEntry* entry, int op, bool* damaged);

// The same for a back-link list file (64-byte header with the count, 12-byte entries).
KLErr BackLinkEntryOpFile(CKLFile* file, BLHeader* header, int32_t* index, BackLinkEntry* entry, int op,
                          bool* damaged);

// Finds a back link: with linkId not 0 the first entry with that link id (the entry gets its
// directory id and volume); with 0 the first entry with the entry's directory id and volume
// (the entry gets its link id). *index is the match, or the count with 1020. 1007 when the
// count does not fit the file; a read error is returned.
KLErr FindBackLinkInFile(CKLFile* file, const BLHeader& header, BackLinkEntry* entry, int32_t* index,
                         uint32_t linkId);
