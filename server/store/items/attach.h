// Attachments of documents (AttachRec records in part 7), the two forks of uploaded file
// objects and the upload of blocks into them.
//
// A QVF file is its 1024-byte header, the first fork padded with zeros to a multiple of 1024
// bytes, then the second fork; the fork order word (forkState) says which comes first (0: the
// data fork). A File object is a bare host file: its data fork is the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/qvp_records.h"  // kDataFork and kRsrcFork, the data types of fork chunks
#include "runtime/klerr.h"
#include "server/store/format/objformat.h"

class CKLFile;
struct OCB;
struct SM;

// Attachment flags (AttachRec byte 184).
inline constexpr uint8_t kAttachPartial = 0x01;
inline constexpr uint32_t kVoiceCreator = 0x51567673;  // 'QVvs'

// ---- Forks ----

uint32_t ForkLengthField(const FileHeader& h, int fork);
void SetForkLength(FileHeader* h, int fork, uint32_t length);
// Where a fork of a QVF file begins: 1024 for the first, 1024 + the first's length rounded
// up to 1024 for the second.
uint64_t ForkDiskOffset(const FileHeader& h, int fork);
// A new QVF header: version 1, the magic, kind 12 (data fork being written), fork state 0,
// the description (at most 81 characters).
FileHeader NewQVFHeader(const unsigned char* description);

// Writes `count` bytes at `offset` into a fork of a QVF file: 1020 when offset + count passes
// the fork's length; else the write's code.
KLErr WriteForkDataFile(CKLFile* file, const FileHeader& h, const void* source, uint32_t count, uint32_t offset,
                        int fork);
// Appends `count` bytes to a fork (QVF: at its offset + length; File: at its length) and
// raises its length in *h only when the write succeeded. 0 or the write's code.
KLErr AppendForkFile(CKLFile* file, FileHeader* h, bool qvf, const void* source, uint32_t count, int fork);

// ---- Attachment records in a document's loaded data ----

// Insert (0), replace (1), delete (2) or read (3) attachment record *index of a document
// whose data (all parts, no header) is in `data`. A negative index is 0; an index at or past
// the count is 1020 except for an insert, which appends. Inserting, replacing and deleting
// keep the header's attachCount, partialCount, attachSizeK and voiceCount. 1007 when part 7
// does not lie inside the data; 1017 for another operation; the SM codes. On failure the
// header and the data are as before.
KLErr AttachRecOpData(DocHeader* h, SM* data, int32_t* index, AttachRec* rec, int op);

// A new attachment record for an uploaded file: type QVF, name and dates from the file
// information (now for a date that is 0), size from both forks, file type and creator, voice
// flag 0x0100 for creator 'QVvs', location `where`, and attachment flag 0x01 when `flags` has
// 0x02 (upload starting).
void MakeAttachRec(const uint8_t* info, const ObjSpec& where, uint32_t flags, uint32_t now, AttachRec* out);

// ---- On open objects ----

// AttachRecOp on an open document: 1014 when its type holds no attachments; the data is
// loaded first; sets dataDirty after a change.
KLErr AttachRecOp(OCB* doc, int32_t* index, AttachRec* rec, int op);

// Writes into a fork of an open QVF object (else 1017): as WriteForkDataFile.
KLErr WriteForkData(OCB* block, const void* source, uint32_t count, uint32_t offset, int fork);
// Shortens a fork of an open QVF object (else 1017) to `length` (1020 when it is shorter).
// Shortening the first fork moves the second fork's bytes down to its new start (the
// MakeHole codes; the lengths are unchanged when that fails).
KLErr TruncateFork(OCB* block, uint32_t length, int fork);
// Makes `fork` the block's current fork; resets its transfer position and count. For a QVF
// records the fork being written when `keep` is set. A File block moves to the open record
// of the other fork (its resource fork is the file's resource fork, made when missing),
// keeping the other fork's length and the description when `keep` is set.
KLErr OpenObjFork(OCB* block, int fork, bool keep);
// Opens one fork of a File object as its own record (shared with other openers of that
// fork): a block whose data length is the fork's length. Logs "Open Fork %d\n" at debug
// level 4. The codes of ObjOpen (4105 for a missing fork).
KLErr OpenForkFile(int fork, OCB** out, const ObjectId& id, uint32_t access);

// Appends an upload block to the current fork of an open File or QVF object. On the last
// block of the first fork the block switches to the second; on the last block of the
// second the upload is complete: the fork being written is cleared, the header written and
// *block closed (null afterwards). A write error is logged "Upload failure" with the
// object's location, the block is closed and *block cleared; the error is returned.
KLErr UploadBlock(const void* source, uint32_t count, bool last, OCB** block);

// The QVF object an attachment record names.
ObjectId AttachmentId(const AttachRec& rec);
// Deletes attachment n of a document with its file: 1008 without write right (0x20); 1021
// while any record has the attachment's file open (nothing changed); the record and file
// errors (logged "Getting att rec", "Deleting att rec", "Deleting attachment").
KLErr DeleteAttachment(OCB* doc, int32_t n);
// 1 when any attachment record of the document is marked file-like (upload incomplete).
int32_t HasPartialAttachment(OCB* doc);
// Copies a File or QVF object into `destination` (created, or opened when `openExisting`):
// the file information block, the fork order and the fork being written, then both forks in
// chunks of at most `size` bytes of `buffer`. On error the destination file is removed
// (unless it was opened existing). 0 or the first error.
KLErr CopyFileObject(const ObjectId& source, ObjectId* destination, uint8_t* buffer, uint32_t size,
                     bool openExisting);
// Copies attachment n of `source` into `destination` under a new name in its folder and
// inserts its record there (*index: where). 0 or the first error; nothing is left on error.
KLErr CopyAttachment(OCB* source, OCB* destination, int32_t n, int32_t* index, uint8_t* buffer, uint32_t size);
// Brings a closing attachment's record in its parent document up to date from the block's
// item record (the close's attachment hook). 0; 1020 when the record is not there.
KLErr UpdateAttachRecOfBlock(OCB* block);
