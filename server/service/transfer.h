// File transfer between a client and the post office: uploads of files into folders
// (request 21) and of attachments into documents (request 27), the data blocks that follow
// them (request 10 on the file being uploaded), downloads (request 22) and the streaming of
// a downloaded file's two forks by the retrieval driver.
//
// An upload makes (or, on a restart, reopens) the file object and registers it under a new
// client object number; the blocks of request 10 are appended to its current fork, the data
// fork first. The last block of the second fork completes the file and closes it. While
// incomplete the item (or attachment record) is marked partial: a download refuses it
// (1066) and only a restart may go on with it.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

class ItemRec;
struct OCB;
struct Session;

inline constexpr uint16_t kUploadRestart = 0x0001;

// The kilobytes an upload of these fork sizes takes: both forks together, a part of a
// kilobyte counting whole (1 + 1023 bytes is 1 KB, 1 + 1024 bytes 2 KB). 0; 1020 for a
// negative size (*kilobytes is then 0).
KLErr UploadSizeK(int32_t dataSize, int32_t rsrcSize, uint32_t* kilobytes);

// Whether a name from a request may name an object: not empty, no path separator or drive
// colon, no control character, and neither "." nor "..".
bool IsSafeObjectName(const unsigned char* name);

// Whether the session may still use its daily time (the effective daily limit against the
// time since its login).
bool DailyTimeLeft(const Session* session);

// Request 21: a new file in an open container, or the restart of a partial one. Answers reply
// 21 (1005 no such container, 1014 not a container, 1020 a negative fork size, 1021 a restart
// of a file open elsewhere, 1030 without the upload privilege, the right to add items, or for
// an unusable name, 1042 a write-protected volume, 1049 daily time used up, 1065 a restart of
// an item that is not a partial file, 1093 over the disk quota, the store's codes), then the
// new item's record. Returns only the send result.
KLErr DoUpload(Session* session, const uint8_t* request, int32_t requestLength);
// Request 27: the same for an attachment of an open document (the document's client object
// number at +2); the document's attachment list is sent again. 1008 when the document may not
// be written, 1014 when it holds no attachments; otherwise as DoUpload.
KLErr DoAttachUpload(Session* session, const uint8_t* request, int32_t requestLength);

// Whether request 10 names a file object of the session (its blocks go to DoFileBlock).
bool IsFileBlockRequest(Session* session, const uint8_t* request, int32_t requestLength);
// Request 10 on a file being uploaded: appends the block to the fork, asks the dispatcher
// for the next request and answers nothing. Failures are answered with reply 10 (1005 no
// such upload, 1017 a data type other than 12 and 13, 1020 a length beyond the bytes
// received, 1042 / 1093 the volume may not be written, the write's code; a failed write
// closes the upload). Returns only the send result.
KLErr DoFileBlock(Session* session, const uint8_t* request, int32_t requestLength);

// A new attachment of the open document `doc` that blocks (AppendFileBlock) fill: its file
// beside the document, made from the 58-byte file information `info` (host order, the name cut
// to 31 characters), and its record, marked partial until the last block, at the end of the
// list (*index). 0 with *out open; 1030 for a name that may not be a file's; the creation's
// codes, with nothing left behind.
KLErr StartAttachmentFile(OCB* doc, const uint8_t* info, uint32_t userId, OCB** out, int32_t* index);
// A new file object (type 35) that blocks (AppendFileBlock) fill, listed in no container: its
// file in folder (volume, dirId), made from the 58-byte file information `info` (host order,
// the name cut to 31 characters). 0 with *out open and marked partial; 1030 for a name that may
// not be a file's; the creation's codes, with nothing left behind.
KLErr StartFileObject(int16_t volume, int32_t dirId, const uint8_t* info, OCB** out);
// Appends a block to fork `dataType` (12 data, 13 resource) of a file being filled: the last
// block of the second fork completes it (its attachment record is marked complete) and closes
// *block (null afterwards). 0 or the write's code (the block is then closed and *block null).
KLErr AppendFileBlock(OCB** block, uint16_t dataType, const void* bytes, uint32_t count, bool last);

// Request 22: a File item of an open container, or an attachment of an open document, opened
// for the client and queued for streaming (its forks, then it is closed). Answers reply 22
// with the file information (1005, 1014 not a file, 1030 without the download privilege or
// right, 1049, 1066 a partial file, the open's codes). Returns only the send result.
KLErr DoDownload(Session* session, const uint8_t* request, int32_t requestLength);

// The 58-byte file information of an open file object (host order): its type, creator, flags,
// name (the item's, else the file's own), fork lengths and dates. 0 or the read's code.
KLErr FillFileInfo(OCB* file, const ItemRec& item, uint8_t* out);

// The retrieval step of a file object: up to four packets of the fork it is on (data type 12
// or 13), the data fork first. *finished once the last fork is through. 0, the read's or the
// send's error.
KLErr StepFileFork(Session* session, OCB* block, bool* finished);
