// The file transfer object: uploads, downloads, their replies, blocks and end.
#include "client/app/filexfr.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "client/app/appsession.h"
#include "client/app/filexfrviews.h"
#include "client/app/openrequest.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfork.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

// OnOpenReply sorts the transfer replies by these codes: 21, 27 and 43 are uploads, 22 and 42
// downloads. Upload sends its request under 21 or 27, Download under 22.
constexpr int32_t kReplyUpload = 21;
constexpr int32_t kReplyDownload = 22;
constexpr int32_t kReplyAttachUpload = 27;
constexpr int32_t kReplyDownload42 = 42;
constexpr int32_t kReplyUpload43 = 43;
constexpr int32_t kErrNoMemory = 6001;
// The packet of an upload block (request 10 on the transfer object): object, fork, a
// reserved word, the length word with the last-block bit, then the bytes.
constexpr int32_t kPacketObject = 0, kPacketFork = 2, kPacketLength = QVPInsertRequest::kBlockLength,
                  kPacketBytes = QVPInsertRequest::kBlockBytes;
// The bit shares the word with the byte count, which leaves 15 bits for the count; Idle therefore
// caps a packet at 0x7FFF bytes. A last block of 300 bytes has the word 0x812C.
constexpr uint16_t kLastBlock = 0x8000;
constexpr int32_t kPacketsPerIdle = 8;
// How long one idle pass may keep sending an upload's packets (the window stays live).
constexpr auto kIdleBudget = std::chrono::milliseconds(8);
// Offsets of the offered-file record and of kind-43 object data.
constexpr int32_t kOfferedId = 0, kOfferedType = 2, kOfferedInfo = 4;
constexpr int32_t kKind43Info = 94;
// Server versions the transfers compare with.
constexpr uint16_t kVersionUploadOptions = 1627;
constexpr uint16_t kVersionDownloadResume = 1700;
constexpr uint16_t kVersionUploadResume = 1900;


// The suffix must be given in lower case, because only the name's letters are folded. The name has
// to be longer than the suffix: "a.HTML" matches ".html", while ".html" alone does not.
bool EndsWithNoCase(const unsigned char* name, const char* suffix) {
  const size_t n = name[0], s = std::strlen(suffix);
  if (n <= s) return false;
  for (size_t i = 0; i < s; ++i) {
    const char a = static_cast<char>(name[1 + n - s + i]);
    const char b = suffix[i];
    if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != b) return false;
  }
  return true;
}

// `max` counts the characters without the length byte, so the target needs max + 1 bytes. No
// terminating zero is written.
void CopyPStr(unsigned char* to, const unsigned char* from, size_t max) {
  const size_t n = std::min<size_t>(from[0], max);
  to[0] = static_cast<unsigned char>(n);
  std::memcpy(to + 1, from + 1, n);
}

// The file's Finder information and dates (the times go through the file, the type and
// creator beside it): 0 or the first error.
KLErr SetFileIdentity(CKLFile* file, KLOSType type, KLOSType creator, uint32_t created, uint32_t modified) {
  char path[600] = {};
  KL_TRY(file->GetFullPath(path, sizeof path));
  KL_TRY(KLWriteFinderInfo(path, type, creator));
  // SetInfo takes a whole record, so the present one is read first and only its two dates are
  // replaced; the other values go back as they were read.
  KLFileInfo fi{};
  KL_TRY(file->GetInfo(&fi, kKLListMacInfo));
  fi.creationTime = created;
  fi.modificationTime = modified;
  return file->SetInfo(&fi);
}

}  // namespace

// ---- File information ----

FileInfoRecord FileInfoFromRecord(const uint8_t* record, int32_t at) {
  FileInfoRecord info;
  info.type = QVPRec32(record, at + QVPFileInfo::kFileType);
  info.creator = QVPRec32(record, at + QVPFileInfo::kCreator);
  info.flags = QVPRec16(record, at + QVPFileInfo::kFinderFlags);
  const int32_t nameAt = at + QVPFileInfo::kName;
  // The name is copied straight out of the record, so the room for its longest form is checked
  // first. The length byte comes from the record too and is capped, so that a larger value cannot
  // run past the field.
  if (QVPFieldFits(nameAt, 1 + QVPFileInfo::kNameMax)) {
    const uint8_t n = std::min<uint8_t>(record[nameAt], QVPFileInfo::kNameMax);
    info.name[0] = n;
    std::memcpy(info.name + 1, record + nameAt + 1, n);
  }
  info.dataLength = QVPRec32(record, at + QVPFileInfo::kDataLength);
  info.rsrcLength = QVPRec32(record, at + QVPFileInfo::kRsrcLength);
  info.created = QVPRec32(record, at + QVPFileInfo::kCreated);
  info.modified = QVPRec32(record, at + QVPFileInfo::kModified);
  return info;
}

void FileInfoToRecord(const FileInfoRecord& info, uint8_t* record, int32_t at) {
  // Either the whole block fits or nothing is written, because the name below is copied without a
  // check of its own.
  if (!QVPFieldFits(at, QVPFileInfo::kSize)) return;
  (void)QVPSet32(record, at + QVPFileInfo::kFileType, info.type);
  (void)QVPSet32(record, at + QVPFileInfo::kCreator, info.creator);
  (void)QVPSet16(record, at + QVPFileInfo::kFinderFlags, info.flags);
  const uint8_t n = std::min<uint8_t>(info.name[0], QVPFileInfo::kNameMax);
  record[at + QVPFileInfo::kName] = n;
  std::memcpy(record + at + QVPFileInfo::kName + 1, info.name + 1, n);
  (void)QVPSet32(record, at + QVPFileInfo::kDataLength, info.dataLength);
  (void)QVPSet32(record, at + QVPFileInfo::kRsrcLength, info.rsrcLength);
  (void)QVPSet32(record, at + QVPFileInfo::kCreated, info.created);
  (void)QVPSet32(record, at + QVPFileInfo::kModified, info.modified);
}

int32_t CFileXfr::Percent(uint32_t doneBytes, uint32_t totalBytes) {
  if (totalBytes < 1) return 100;
  // Dividing the total first avoids a product that could overflow 32 bits. From 10000 on the
  // rounding cannot push a finished transfer over 100: 10199 of 10199 gives 10199 / 101 = 100. For
  // small totals it would (199 / 1 = 199), so they multiply in 64 bits instead.
  if (totalBytes >= 10000) return static_cast<int32_t>(doneBytes / (totalBytes / 100));
  return static_cast<int32_t>(static_cast<uint64_t>(doneBytes) * 100 / totalBytes);
}

// ---- Life ----

CFileXfr::CFileXfr(CAppSession* session, int32_t ownerId) : CServerObjWindow(session), ownerWindowId(ownerId) {
  LeaveWindowCount();  // a transfer is none of the user's windows
  ++appSession_->transferCount;
  if (CServerObjWindow* owner = appSession_->FindObjectWindow(ownerId); owner != nullptr) {
    owner->BeginTransfer();
    // Remembers that the owner heard of the start, so that OwnerTransferEnded sends the matching
    // EndTransfer just once, and not to a window that was never told.
    toldOwner_ = true;
  }
}

// The order matters: a completed download is opened while its file is still held, and the owner
// hears of the end while the upload's name and result still exist. The file goes last, closed
// before it is marked or deleted. After Cancel or a completed transfer the state is idle, so the
// file is not marked as partial here again.
CFileXfr::~CFileXfr() {
  if (openState == 2) OpenCompletedFile();
  if (objectId > 0) CloseServerObject();
  CloseProgressWindow(this, &progress_);
  OwnerTransferEnded();
  if (idleCounted_) appSession_->RemoveIdleObject();
  appSession_->TransferEnded();
  if (appSession_->transferCount > 0) --appSession_->transferCount;
  if (file != nullptr) {
    (void)file->Close();
    // A download cut off here (the link lost, the program ending) is marked as partial, as
    // a cancelled one is: its writes have moved its dates to now, and it must neither pass
    // for a whole file nor lose the resume.
    if (state == kStateTransferring && direction == kDownload) MarkPartial();
    if (removeFileWhenDone) (void)file->DeleteFile();
    file->Delete();
    file = nullptr;
  }
}

void CFileXfr::OwnerTransferEnded() {
  if (!toldOwner_) return;
  toldOwner_ = false;
  // The window may have closed meanwhile: only one the session still has hears of it.
  if (CServerObjWindow* owner = appSession_->FindObjectWindow(ownerWindowId); owner != nullptr) {
    // `completed` is set by Idle once the last block has been sent, so the owner can tell a whole
    // upload from one that was cut off. It has to hear this before EndTransfer.
    if (direction == kUpload) owner->UploadEnded(uploadName, completed);
    owner->EndTransfer();
  }
}

// The id is not cleared here. Callers go on to Finished or set it to -1 themselves; otherwise the
// destructor would send a second close for the same object.
void CFileXfr::CloseServerObject() {
  if (objectId <= 0) return;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPCloseRequest::kObject, static_cast<uint16_t>(objectId));
  record[QVPCloseRequest::kDiscard] = 1;
  (void)CQVSendReply::SendRequest(kQVPCloseObject, record, 0);
}

// The common end of completed, cancelled and failed transfers; the flag lets it run once. It drops
// the server object's id without a close request, so a caller that wants the object closed must
// call CloseServerObject first. The object itself lives on until the scheduled deletion.
void CFileXfr::Finished() {
  if (finished_) return;
  finished_ = true;
  CloseProgressWindow(this, &progress_);
  objectId = -1;
  ScheduleDelete();
  (void)appSession_->PlaySound(kSoundTransferDone);
}

// The type and date written here are the marks by which Download and DownloadToFolder recognise a
// file that can be resumed. An error is ignored: the file then merely lacks a mark.
void CFileXfr::MarkPartial() {
  if (file == nullptr) return;
  (void)SetFileIdentity(file, kPartialFileType, kDownloadCreator, kPartialFileDate, kPartialFileDate);
}

void CFileXfr::Cancel() {
  if (state != kStateTransferring) return;
  // The state changes first, so that a nested call returns at once and the destructor does not
  // treat the transfer as still running.
  state = kStateIdle;
  // The server's transfer object goes before this one forgets its id.
  CloseServerObject();
  if (file != nullptr) (void)file->Close();
  // Done after the close, so that the partial date is not set while the file is still open for
  // writing. An upload's file is the user's own and stays unmarked.
  if (direction == kDownload) MarkPartial();
  Finished();
}

int32_t CFileXfr::DoCommand(int32_t command) {
  switch (command) {
    case kCmdXfrClose:
    case kCmdXfrCancel:
      Cancel();
      // Cancel does nothing before the server's reply has started the transfer, so such a request
      // is ended here. After a Cancel that did run, finished_ is already set.
      if (state == kStateIdle && !finished_) Finished();
      return 1;
    case kCmdXfrRelease:
      // The cast compares the id as a 16-bit pattern, in which 0xFFFE is -2. This way out skips
      // Finished, and with it the sound.
      if (static_cast<uint16_t>(objectId) == 0xFFFE) {
        objectId = -1;
        ScheduleDelete();
        return 1;
      }
      return CServerObjWindow::DoCommand(command);
    default:
      return CServerObjWindow::DoCommand(command);
  }
}

void CFileXfr::ClearViews() {
  CloseProgressWindow(this, &progress_);
  CServerObjWindow::ClearViews();
}

// ---- Uploads ----

KLErr CFileXfr::Upload(int32_t mode, int16_t folderId, int16_t index, CKLFile* newFile, const unsigned char* name,
                       bool restartWanted, bool resume) {
  if (newFile == nullptr) return KLErr(kErrCannotOpenFile);
  state = kStateIdle;
  done = position = restart = 0;
  endOfFile = false;
  bufferLeft = bufferOffset = 0;
  // From here the transfer owns the new file: the failure path below or the destructor deletes it,
  // and the caller must not. An earlier file is let go unless the same one was passed again.
  if (file != nullptr && file != newFile) file->Delete();
  file = newFile;
  fork = kForkData;
  resumeFlag = resume;
  direction = kUpload;

  KLFileInfo fi{};
  // The result is judged only at the open below, when the name is known, so both failures share
  // one report and one clean-up.
  const KLErr got = file->GetInfo(&fi, kKLListMacInfo);
  info = FileInfoRecord{};
  info.type = fi.type;
  info.creator = fi.creator;
  info.flags = fi.finderFlags;
  info.dataLength = fi.dataSize;
  info.rsrcLength = fi.resourceSize;
  info.created = fi.creationTime;
  info.modified = fi.modificationTime;
  unsigned char local[256] = {};
  if (name != nullptr && name[0] != 0)
    CopyPStr(local, name, QVPFileInfo::kNameMax);
  else
    (void)file->GetName(local);
  // Two forms of the name are kept: uploadName in the local code page for the owner's UploadEnded,
  // and info.name in the server's code page for the request.
  CopyPStr(uploadName, local, 255);
  info.name[0] = static_cast<unsigned char>(ConvertText(local + 1, local[0], static_cast<uint16_t>(KLGetCodePage()),
                                                        info.name + 1, QVPFileInfo::kNameMax,
                                                        appSession_->ServerCodePage()));

  if (!got.ok() || !file->Open(kKLRead, kKLShareAll).ok()) {
    if (file->IsOpen()) (void)file->Close();
    ReportError(0, kErrCannotOpenFile, local);
    if (removeFileWhenDone) (void)file->DeleteFile();
    file->Delete();
    file = nullptr;
    return KLErr(kErrCannotOpenFile);
  }
  // Preparing stops here with the file open and its information filled in, but nothing sent and
  // the state still idle.
  if (mode == kUploadPrepare) return kNoErr;

  uint8_t record[kQVPRecordSize] = {};
  // Servers older than the options word are refused at the login: every server takes it.
  uint16_t options = restartWanted ? 1 : 0;
  // The value 2 is added only for an attachment that may resume. With a restart wanted as well,
  // the word is 1 | 2 = 3.
  if (mode == kUploadAttach && resume && resumeFlag) options |= 2;
  (void)QVPSet16(record, QVPUploadRequest::kMode, options);
  (void)QVPSet16(record, QVPUploadRequest::kContainer, static_cast<uint16_t>(folderId));
  (void)QVPSet16(record, QVPUploadRequest::kClientRef, static_cast<uint16_t>(index));
  FileInfoToRecord(info, record, QVPUploadRequest::kInfo);
  static_assert(kOldestServerVersion >= kVersionUploadOptions);
  // The mode only chooses the request code. The transfer does not run yet: the state stays idle
  // until OnOpenReply gets the reply with the server object's number, and Idle sends nothing
  // before that.
  if (mode == kUploadNormal) {
    (void)KLConsolePrintf("UploadAFile xfrNormal: ObjID: %d Index %d Options %d\n", static_cast<int32_t>(folderId),
                          static_cast<int32_t>(index), static_cast<int32_t>(options));
    SendAwaitedRequest(kReplyUpload, record, 0, 0);
  } else {
    SendAwaitedRequest(kReplyAttachUpload, record, 0, 0);
  }
  return kNoErr;
}

// A non-null `expected` means resuming, and the picked file must then have exactly that name,
// compared byte by byte with case. The chosen file is deleted on each early return; after that
// Upload owns it.
KLErr CFileXfr::ChooseAndUpload(int32_t mode, int16_t folderId, int16_t index, const unsigned char* expected) {
  CKLFile* chosen = KLNewFile();
  if (chosen == nullptr) return KLErr(kKLErrFileMemory);
  const bool resuming = expected != nullptr;
  const KLErr asked = chosen->StandardFileDialogList(0, 0, resuming ? kDialogResumeUpload : kDialogUpload);
  if (!asked.ok()) {
    chosen->Delete();
    return asked;
  }
  if (resuming) {
    unsigned char name[256] = {};
    (void)chosen->GetName(name);
    if (name[0] != expected[0] || std::memcmp(name + 1, expected + 1, name[0]) != 0) {
      chosen->Delete();
      ReportError(0, kErrResumeNameDiffers, nullptr);
      return KLErr(kErrResumeNameDiffers);
    }
  }
  // Into a partial file the upload goes on where the server's copy ends.
  return Upload(mode, folderId, index, chosen, nullptr, resuming, true);
}

// Fills one packet across as many file reads as it needs: with room for 500 and 200 bytes left in
// the buffer, it takes those 200, reads the next block and takes 300 from it. The rest stays
// buffered for the next packet. Gives the byte count, 0 when nothing is left, or -1 when the
// buffer cannot be made or a read fails.
int32_t CFileXfr::FillPacket(uint8_t* out, int32_t room) {
  int32_t n = 0;
  while (n < room) {
    if (bufferLeft == 0) {
      if (endOfFile) break;
      if (readBuffer == nullptr) readBuffer.reset(new (std::nothrow) uint8_t[kReadBlock]);
      if (readBuffer == nullptr) return -1;
      int32_t length = kReadBlock;
      const KLErr e = file->Read(readBuffer.get(), &length);
      // The end of the file is no failure: bytes that came with this code are still counted in
      // `length` and sent.
      if (e.code() == kKLErrEndOfFile) {
        endOfFile = true;
      } else if (!e.ok()) {
        return -1;
      }
      bufferLeft = std::max(length, 0);
      bufferOffset = 0;
      if (bufferLeft == 0) break;
    }
    const int32_t take = std::min(bufferLeft, room - n);
    std::memcpy(out + n, readBuffer.get() + bufferOffset, static_cast<size_t>(take));
    bufferOffset += take;
    bufferLeft -= take;
    n += take;
  }
  return n;
}

void CFileXfr::Idle() {
  if (state != kStateTransferring || direction != kUpload || file == nullptr) return;
  LCB* link = appSession_->GetLink();
  if (link == nullptr) return;
  // The link writes queued packets and frees their slots only in its own idle step, and an
  // idle pass comes once a frame-timer tick when nothing else happens: a pass that stopped at
  // the first full ring moved a few packets per tick. The pass lets the link write what it
  // has whenever its ring is full and goes on, in rounds of kPacketsPerIdle, until the link
  // cannot take more (the peer is behind) or the pass's time is spent.
  const auto passStart = std::chrono::steady_clock::now();
  int32_t packet = 0;
  while (state == kStateTransferring) {
    // The clock is read only before packets 9, 17 and so on, so a pass may send its first eight
    // whatever time they take.
    if (packet > 0 && packet % kPacketsPerIdle == 0 && std::chrono::steady_clock::now() - passStart >= kIdleBudget) break;
    uint32_t flags = 0;
    if (!LinkGetStatus(link, &flags, nullptr).ok()) break;
    if ((flags & kLinkStatusTxFree) == 0) {
      // A full ring gets one idle step of the link to make room. If it is still full afterwards
      // the pass ends, and the unsent rest waits in the buffer and the file for the next one.
      if (!LinkIdle(link).ok() || !LinkGetStatus(link, &flags, nullptr).ok() || (flags & kLinkStatusTxFree) == 0) break;
    }
    ++packet;
    const uint32_t maxData = LinkGetMaxData(link);
    // A packet carries what the link takes minus the header, but at least one byte, and never more
    // than the record or the 15-bit count can hold.
    const int32_t room = static_cast<int32_t>(std::clamp<uint32_t>(
        maxData > static_cast<uint32_t>(kPacketBytes) ? maxData - kPacketBytes : 1, 1,
        std::min<uint32_t>(kQVPRecordSize - kPacketBytes, 0x7FFF)));
    uint8_t record[kQVPRecordSize] = {};
    int32_t n = 0;
    if (fork == kForkData) {
      n = FillPacket(record + kPacketBytes, room);
      if (n < 0) {
        unsigned char name[256] = {};
        CopyPStr(name, info.name, 255);
        ReportError(0, kErrTransferFailed, name);
        Cancel();
        return;
      }
    }
    uint16_t word = static_cast<uint16_t>(n);
    const uint16_t sentFork = fork;
    // The fork ends when the file has nothing more for this packet.
    const bool last = fork != kForkData || (n < room && endOfFile && bufferLeft == 0);
    // A short packet at the end of the file carries the bit. When the remaining bytes fill a
    // packet exactly, it goes out without the bit, and an empty packet with the word 0x8000
    // follows to end the fork.
    if (last) word |= kLastBlock;
    (void)QVPSet16(record, kPacketObject, static_cast<uint16_t>(objectId));
    (void)QVPSet16(record, kPacketFork, sentFork);
    (void)QVPSet16(record, kPacketLength, word);
    if (!CQVSendReply::SendRequest(kQVPInsertFieldData, record, 0).ok()) {
      unsigned char name[256] = {};
      CopyPStr(name, info.name, 255);
      ReportError(0, kErrTransferFailed, name);
      Cancel();
      return;
    }
    done += static_cast<uint32_t>(n);
    if (last) {
      if (sentFork == kForkData) {
        // The resource fork goes as one empty last block.
        fork = kForkResource;
        endOfFile = true;
      } else {
        // `completed` must be set before Finished schedules the deletion, because the destructor
        // passes it to the owner. No close request is sent for a whole upload.
        state = kStateIdle;
        completed = true;
        UpdateProgress(true);
        (void)file->Close();
        Finished();
        return;
      }
    }
  }
  UpdateProgress(false);
}

int32_t CFileXfr::OnReply10(int32_t code, uint8_t* reply) {
  if (code != kQVPInsertFieldData) return kErrRequestNotHandled;
  const int32_t result = QVPRec16(reply, QVPReply::kResult);
  // A refusal that arrives after the last block finds the state idle: it is still reported, but
  // Cancel then changes nothing.
  if (result != 0) {
    ReportError(0, result, nullptr);
    Cancel();
  }
  return 0;
}

// ---- Replies ----

void CFileXfr::OnRequestFailed(int32_t code, uint8_t* record) {
  const int32_t result = QVPRec16(record, QVPReply::kResult);
  if (code == kQVPInsertFieldData) {
    (void)OnReply10(code, record);
    return;
  }
  unsigned char name[256] = {};
  CopyPStr(name, info.name, 255);
  if (result != 0) ReportError(0, result, name[0] != 0 ? name : nullptr);
  // Cancel works only on a running transfer. A request refused before that has its file closed and
  // its end made here by hand.
  if (state == kStateTransferring) {
    Cancel();
  } else {
    if (direction == kDownload && file != nullptr) {
      (void)file->Close();
      // A download that never started leaves no empty file behind.
      if (!resumed && file->GetSize() == 0) (void)file->DeleteFile();
    }
    Finished();
  }
}

// Decides whether a download reply starts the saving at once. In the mode kOpenAfter the first
// reply is only noted (1), and OnObjectData decides at the first block. If that block is to be
// saved, OnObjectData sets rawDownload and calls OnOpenReply again, which then passes through here
// with 0 and opens the file.
int32_t CFileXfr::AcceptOffer(int32_t code, uint8_t* reply) {
  if (rawDownload) return 0;
  if (openMode == kOpenAfter && (code == kReplyDownload || code == kReplyDownload42)) {
    // The data follow as object data of the transfer object; the first block decides where
    // they go.
    std::memset(offered, 0, sizeof offered);
    const uint16_t id = QVPRec16(reply, QVPDownloadReply::kObjectNumber);
    (void)QVPSet16(offered, kOfferedId, id);
    (void)QVPSet16(offered, kOfferedType, QVPRec16(reply, QVPDownloadReply::kType));
    info = FileInfoFromRecord(reply, QVPDownloadReply::kInfo);
    FileInfoToRecord(info, offered, kOfferedInfo);
    objectId = static_cast<int16_t>(id);
    objectType = 20;
    total = info.dataLength + info.rsrcLength;
    return 1;
  }
  rawDownload = true;
  return 0;
}

int32_t CFileXfr::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) {
  if (code == kQVPInsertFieldData) return OnReply10(code, reply);
  if (code == kQVPOpenObject || code == kQVPOpenListItem || code == kQVPOpenListItem2 || code == 60) {
    // A file item the server opened for the client: its information and blocks follow as
    // object data, offered to a viewer, else saved where the user says.
    (void)CServerObjWindow::OnOpenReply(code, reply, source);
    openMode = kOpenAfter;
    fork = kForkData;
    direction = kDownload;
    return 0;
  }
  if (code != kReplyUpload && code != kReplyDownload && code != kReplyAttachUpload && code != kReplyDownload42 &&
      code != kReplyUpload43)
    return -1;
  if (AcceptOffer(code, reply) != 0) return 0;
  const bool upload = code == kReplyUpload || code == kReplyAttachUpload || code == kReplyUpload43;
  direction = upload ? kUpload : kDownload;
  unsigned char shown[256] = {};
  int32_t failure = 0;
  if (!upload) {
    const FileInfoRecord received = FileInfoFromRecord(reply, QVPDownloadReply::kInfo);
    unsigned char localName[256] = {};
    localName[0] = static_cast<unsigned char>(ConvertText(received.name + 1, received.name[0],
                                                          appSession_->ServerCodePage(), localName + 1, 255,
                                                          static_cast<uint16_t>(KLGetCodePage())));
    CopyPStr(shown, localName, 255);
    // Blocks may come while the user picks the file (the program keeps running): they are
    // held for it.
    objectId = static_cast<int16_t>(QVPRec16(reply, QVPDownloadReply::kObjectNumber));
    objectType = 20;
    if (file == nullptr) {
      // Nobody asked for this file: the user says where it goes, and it is only saved.
      choosingFile_ = true;
      file = PrepareDownloadFile(localName, received.type, received.creator, true, &failure);
      choosingFile_ = false;
      openMode = kOpenSave;
      userAgreedToOpen = false;
    }
    if (file != nullptr) {
      total = received.dataLength + received.rsrcLength;
      info = received;
      CopyPStr(info.name, localName, 33);
      // A resumed file that holds no bytes yet has both values at zero and is treated as a new
      // one.
      const bool fromStart = restart == 0 && done == 0;
      if (fromStart) {
        const KLErr made = file->Create();
        // A file that exists already is accepted, because SetEOF(0) below empties it before the
        // first block.
        if (!made.ok() && made.code() != kKLErrFileExists) failure = made.code();
      }
      if (failure == 0) {
        const KLErr opened = file->Open(kKLWrite, kKLShareRead);
        if (!opened.ok()) failure = opened.code();
      }
      if (failure == 0) {
        // The mark is set before any data arrive, so that a file left behind at any later point
        // can be recognised and resumed. WriteChunk puts the real type and dates in its place
        // after the last block.
        MarkPartial();
        if (fromStart) {
          (void)file->SetEOF(0);
          position = 0;
        } else {
          position = restart;
          if (file->Seek(static_cast<int32_t>(restart), 0) < 0) failure = kKLErrSeek;
        }
      }
      // openState 1 means "open it when complete". WriteChunk raises it to 2 at the last block,
      // and the destructor acts on 2 alone, so a cut-off file is not opened.
      if (failure == 0 && openMode == kOpenAfter) openState = 1;
    }
  } else {
    CopyPStr(shown, info.name, 255);
    if (file == nullptr) {
      failure = kErrCannotOpenFile;
    } else {
      KLFileInfo fi{};
      if (file->GetInfo(&fi, kKLListMacInfo).ok()) total = fi.dataSize + fi.resourceSize;
      const int16_t resumeFork = static_cast<int16_t>(QVPRec16(reply, QVPUploadReply::kFork));
      // Only servers newer than 1900 are asked for a resume point, and a fork of 0 means to start
      // at the beginning. If the server has all 5000 data bytes and 200 of the resource fork,
      // `done` becomes 200 + 5000 = 5200.
      if (appSession_->GetServerVersion() > kVersionUploadResume && resumeFork != 0) {
        const uint32_t offset = QVPRec32(reply, QVPUploadReply::kOffset);
        done = offset;
        if (resumeFork != static_cast<int16_t>(fork)) {
          // The data fork is on the server already: only the resource fork's part is left.
          fork = kForkResource;
          endOfFile = true;
          done += fi.dataSize;
        } else if (file->Seek(static_cast<int32_t>(offset), 0) < 0) {
          failure = kKLErrSeek;
        }
      }
    }
  }
  objectId = static_cast<int16_t>(QVPRec16(reply, QVPUploadReply::kObjectNumber));
  objectType = 20;
  if (failure != 0) {
    if (failure != kKLErrCanceled) ReportError(0, kErrCannotOpenFile, shown);
    early_.clear();
    // Set only so that Cancel does its full work, which it skips in any other state: closing the
    // server object and the file, and finishing. A choice the user called off is not reported as
    // an error.
    state = kStateTransferring;
    Cancel();
    return 0;
  }
  // From now on OnObjectData writes blocks directly instead of holding them.
  state = kStateTransferring;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  startTime = now;
  // An upload is driven by Idle, so the session must count it as an idle object. The flag pairs
  // this with the one removal in the destructor.
  if (direction == kUpload && !idleCounted_) {
    appSession_->AddIdleObject();
    idleCounted_ = true;
  }
  OpenProgressWindow();
  // Blocks that came while the file was made go in first, in their order.
  std::vector<std::vector<uint8_t>> held = std::move(early_);
  // A vector that was moved from has no promised content, so it is emptied explicitly.
  early_.clear();
  for (std::vector<uint8_t>& block : held) {
    // A held block can be the last one or fail, and either ends the transfer; the blocks after it
    // are then dropped.
    if (state != kStateTransferring) break;
    (void)WriteChunk(block.data());
  }
  return 0;
}

// ---- Downloads ----

KLErr CFileXfr::Download(int16_t folderId, int16_t index, bool noRequest, int32_t mode, int16_t parentId,
                         CKLFile* newFile) {
  state = kStateIdle;
  done = position = restart = 0;
  rawDownload = false;
  resumed = false;
  openMode = mode;
  direction = kDownload;
  (void)KLConsolePrintf("Download File\n");
  if (newFile == nullptr) return KLErr(-1);
  if (file != nullptr && file != newFile) file->Delete();
  file = newFile;
  parentFolder = parentId;
  fork = kForkData;
  uint16_t askedFork = 0;
  KLFileInfo fi{};
  // Either mark is enough, since MarkPartial sets both and one may have been lost. Without a mark,
  // or with an older server, the file is fetched from the beginning.
  if (file->Exists() && file->GetInfo(&fi, kKLListMacInfo).ok() && appSession_->GetServerVersion() >= kVersionDownloadResume &&
      (fi.type == kPartialFileType || fi.modificationTime == kPartialFileDate)) {
    // A download cut off before: it goes on where the file ends.
    resumed = true;
    // With 4000 data bytes and no resource fork the request asks for the data fork from 4000. With
    // 300 resource bytes as well it asks for the resource fork from 300, and `done` starts at 4300
    // so that the progress and the size check count the whole file.
    if (fi.resourceSize == 0) {
      restart = fi.dataSize;
    } else {
      fork = kForkResource;
      restart = fi.resourceSize;
    }
    askedFork = fork;
    done = fi.dataSize + fi.resourceSize;
  }
  if (!noRequest) {
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, QVPDownloadRequest::kContainer, static_cast<uint16_t>(folderId));
    (void)QVPSet16(record, QVPDownloadRequest::kIndex, static_cast<uint16_t>(index));
    (void)QVPSet16(record, QVPDownloadRequest::kFork, askedFork);
    (void)QVPSet32(record, QVPDownloadRequest::kOffset, restart);
    SendAwaitedRequest(kReplyDownload, record, 0, 0);
  }
  return kNoErr;
}

KLErr CFileXfr::DownloadToFolder(int16_t folderId, int16_t index, int32_t value, const unsigned char* name,
                                 KLOSType type, KLOSType creator, bool ask, int32_t mode, bool noReplace) {
  int32_t error = 0;
  CKLFile* target = PrepareDownloadFile(name, type, creator, ask, &error);
  if (target == nullptr) return KLErr(error != 0 ? error : kErrNoMemory);
  if (noReplace && target->Exists()) {
    // "No" to replacing: a complete file of that name stays; the download takes a new name.
    KLFileInfo fi{};
    // These are the same marks Download looks for: a partial file must keep its name here, or it
    // would never be resumed.
    const bool partial = target->GetInfo(&fi, kKLListMacInfo).ok() &&
                         (fi.type == kPartialFileType || fi.modificationTime == kPartialFileDate);
    if (!partial) {
      unsigned char unique[256] = {};
      if (!target->CreateUnique(0, unique).ok()) {
        target->Delete();
        return KLErr(kErrCannotOpenFile);
      }
    }
  }
  userAgreedToOpen = mode == kOpenAfter;
  const KLErr started = Download(folderId, index, false, mode, folderId, target);
  // A value other than 0 tells OnObjectData that blocks no viewer takes are not to be turned into
  // a saved download.
  if (started.ok()) folderValue = value;
  return started;
}

int32_t CFileXfr::WriteChunk(const uint8_t* record) {
  const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
  const uint32_t length = word & QVPObjectData::kLengthMask;
  const bool last = (word & QVPObjectData::kLastChunk) != 0;
  unsigned char name[256] = {};
  CopyPStr(name, info.name, 255);
  // A block past its record or past what the reply announced is no part of this file.
  if (length > static_cast<uint32_t>(QVPObjectData::kMaxBytes) || done + length > total || file == nullptr) {
    ReportError(0, kErrTransferFailed, name);
    Cancel();
    return -1;
  }
  if (length > 0) {
    const KLErr written = file->Write(record + QVPObjectData::kBytes, static_cast<int32_t>(length));
    if (!written.ok()) {
      ReportError(0, kErrTransferFailed, name);
      Cancel();
      return -1;
    }
    done += length;
    position += length;
  }
  UpdateProgress(false);
  // An empty last block is valid and just ends the file. The end is then set at the position
  // reached, which cuts off anything older behind it.
  if (!last) return 0;
  (void)file->SetEOF(position);
  (void)file->Close();
  UpdateProgress(true);
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  if (kind == kForkData) CloseServerObject();
  (void)SetFileIdentity(file, info.type, info.creator, info.created, info.modified);
  // Idle before Finished: otherwise the destructor would take the download for one cut off and
  // overwrite the real type and dates just set with the partial marks.
  state = kStateIdle;
  if (openState == 1) openState = 2;
  Finished();
  return 0;
}

void CFileXfr::OnObjectData(uint8_t* record) {
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  switch (kind) {
    case kDataFileInfoLong: {
      (void)QVPSet16(offered, kOfferedId, static_cast<uint16_t>(objectId));
      (void)QVPSet16(offered, kOfferedType, static_cast<uint16_t>(objectType));
      // The information is kept twice: `offered` holds the name as the server sent it, while info
      // has it in the local code page for messages and file names.
      FileInfoRecord received = FileInfoFromRecord(record, kKind43Info);
      unsigned char localName[256] = {};
      localName[0] = static_cast<unsigned char>(ConvertText(received.name + 1, received.name[0],
                                                            appSession_->ServerCodePage(), localName + 1, 33,
                                                            static_cast<uint16_t>(KLGetCodePage())));
      info = received;
      CopyPStr(info.name, localName, 33);
      FileInfoToRecord(received, offered, kOfferedInfo);
      total = info.dataLength + info.rsrcLength;
      return;
    }
    case kForkData:
    case kForkResource:
      if (rawDownload) {
        if (direction != kDownload) return;
        // Blocks can come before OnOpenReply has the file ready, for instance while the user is
        // choosing it. They are held until the state says that writing may begin.
        if (state == kStateTransferring) {
          (void)WriteChunk(record);
        } else if (!HoldBlock(record)) {
          Cancel();
        }
        return;
      }
      if (info.type == 0 && info.creator == 0) (void)KLFileNameToCreatorType(info.name, &info.creator, &info.type);
      // A viewer is offered the block only in the mode kOpenAfter, and files with a web page's
      // ending are left out. An answer other than 0 means the viewer took it.
      if (openMode == kOpenAfter && !EndsWithNoCase(info.name, ".html") && !EndsWithNoCase(info.name, ".htm") &&
          !EndsWithNoCase(info.name, ".shtml") && !EndsWithNoCase(info.name, ".shm") && OfferToViewer(record) != 0)
        return;
      if (folderValue == 0) {
        // Nothing shows it: it becomes a download, saved where the user says.
        rawDownload = true;
        // This block goes first, before any that come while the file is made.
        if (!HoldBlock(record)) {
          CloseServerObject();
          objectId = -1;
          ScheduleDelete();
          return;
        }
        // Builds the reply a download request would have had from what was noted in `offered` and
        // info, so that OnOpenReply makes the file, starts the transfer and writes the held block
        // as usual.
        uint8_t reply[kQVPRecordSize] = {};
        (void)QVPSet16(reply, QVPDownloadReply::kObjectNumber, QVPRec16(offered, kOfferedId));
        (void)QVPSet16(reply, QVPDownloadReply::kType, QVPRec16(offered, kOfferedType));
        FileInfoToRecord(info, reply, QVPDownloadReply::kInfo);
        if (file == nullptr) {
          // Server texts in the record go back to the server's code page for the reply.
          unsigned char wire[256] = {};
          wire[0] = static_cast<unsigned char>(ConvertText(info.name + 1, info.name[0],
                                                           static_cast<uint16_t>(KLGetCodePage()), wire + 1,
                                                           QVPFileInfo::kNameMax, appSession_->ServerCodePage()));
          reply[QVPDownloadReply::kName] = wire[0];
          std::memcpy(reply + QVPDownloadReply::kName + 1, wire + 1, wire[0]);
        }
        (void)OnOpenReply(kReplyDownload, reply, static_cast<CQVOpenSendReply*>(nullptr));
        return;
      }
      // No viewer took the block and it is not to be saved, so the object is closed and deleted
      // without Finished and its sound.
      CloseServerObject();
      objectId = -1;
      ScheduleDelete();
      return;
    case kDataListStream:
      return;
    default:
      (void)KLConsolePrintf("Unhandled ObjData in CFileXfr\n");
      return;
  }
}

int32_t CFileXfr::OfferToViewer(const uint8_t* record) { return OfferDownloadToViewer(this, record); }

bool CFileXfr::HoldBlock(const uint8_t* record) {
  const size_t length = QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask;
  // The sum is not lowered when a block is refused, so once the limit is passed all later blocks
  // are refused too. It counts the payload only, while each held copy takes a full record, which
  // WriteChunk later reads like one that has just come.
  heldBytes_ += length;
  if (heldBytes_ > kMaxHeldBytes) return false;
  early_.emplace_back(record, record + kQVPRecordSize);
  return true;
}
