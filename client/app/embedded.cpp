// Embedded objects of a message body as attachments of the message: the upload when the
// message is sent, the download into the body, taking one out of the message and saving one.
#include "client/app/embedded.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/app/appsession.h"
#include "client/app/filexfr.h"
#include "client/app/msgbody.h"
#include "client/app/msgdoc.h"
#include "client/text/docimage.h"
#include "client/text/document.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

// Takes one reference; LetGoOfImage gives it back. The two must stay paired, or the image is freed
// early or never. Null is passed over in both.
void HoldImage(CDocImage* image) {
  if (image != nullptr) image->AddRef(1);
}

// AddRef(-1) returns the count left, so whichever holder brings it below one tears the image down.
// The pointer must not be used after this call.
void LetGoOfImage(CDocImage* image) {
  if (image != nullptr && image->AddRef(-1) < 1) {
    image->Release();
    CPropertyRoot::Dispose(image);
  }
}

// Writes a length byte, then the text, with no terminating zero. `out` needs 256 bytes, and longer
// text is cut at 255: "Picture.png" becomes 11 followed by its 11 characters.
void ToPStr(const std::string& text, unsigned char* out) {
  out[0] = static_cast<unsigned char>(std::min<size_t>(text.size(), 255));
  std::memcpy(out + 1, text.data(), out[0]);
}

// A fresh file in the program's "Temp" folder holding `bytes`: the file object (closed), or
// null when it cannot be written (nothing is left behind).
CKLFile* WriteTempFile(const std::vector<uint8_t>& bytes) {
  CKLFile* folder = KLNewFile();
  if (folder == nullptr) return nullptr;
  char path[512] = {};
  bool ok = folder->SetToAppFolder().ok() && folder->SetName("Temp", 0).ok();
  if (ok && !folder->Exists()) ok = folder->CreateFolder().ok();
  ok = ok && folder->GetFullPath(path, sizeof path - 2).ok();
  // The folder object served only to work out the path, so it goes on success and failure alike.
  folder->Delete();
  if (!ok) return nullptr;
  std::string where(path);
  if (where.empty() || (where.back() != '\\' && where.back() != '/')) where += '\\';
  CKLFile* file = KLNewFile();
  if (file == nullptr) return nullptr;
  // Kept between calls, so two files made within the same tick still get different names.
  static uint32_t serial = 0;
  bool made = false;
  for (int tries = 0; tries < 100 && !made; ++tries) {
    const std::string name = where + "embedded-" + std::to_string(KLTickCount()) + "-" + std::to_string(++serial) + ".tmp";
    made = file->SetPathC(name.c_str()).ok() && file->Create().ok();
  }
  if (!made) {
    file->Delete();
    return nullptr;
  }
  bool written = file->Open(kKLWrite, kKLShareNone).ok();
  written = written && file->Write(bytes.data(), static_cast<int32_t>(bytes.size())).ok();
  // Closed on both paths: the caller is promised a closed file, and a failed one is about to be
  // deleted from disk.
  if (file->IsOpen()) (void)file->Close();
  if (!written) {
    (void)file->DeleteFile();
    file->Delete();
    return nullptr;
  }
  return file;
}

// Object data kinds of an attachment's data.
constexpr uint16_t kKindInfo = kDataFileInfoLong, kKindChunk = kDataFork, kKindEnd = kDataEOF;
// Where the file information sits in kind 43, and its size.
constexpr int32_t kFileInfoAt = 94;
constexpr int32_t kFileInfoSize = QVPFileInfo::kSize;
// OnObjectData copies the file information straight out of a record at this offset; a block
// reaching past the record's end must not compile.
static_assert(kFileInfoAt + kFileInfoSize <= kQVPRecordSize);
// Request 68's field list: where it starts, its end mark and the wire kinds used.
constexpr int32_t kFieldListAt = 4;
constexpr uint16_t kFieldListEnd = 1;
constexpr uint16_t kWireShort = 7;
constexpr uint16_t kFieldMessage = 1000, kFieldIndex = 1001, kFieldAttachment = 1009;
// The most an embedded object's data may announce (the image readers' own limits are lower).
constexpr uint32_t kMaxEmbeddedBytes = 256u << 20;
// The progress bar's largest value.
constexpr uint32_t kProgressMax = 32767;

// Appends one field of 8 bytes: id, length, wire kind, value. The length of 4 covers the kind and
// the value only. With a big-endian writer, field 1001 holding -1 comes out as 03 E9 00 04 00 07
// FF FF.
void PutShort(KLByteWriter* w, uint16_t id, int16_t v) {
  w->U16(id);
  w->U16(4);
  w->U16(kWireShort);
  w->U16(static_cast<uint16_t>(v));
}

}  // namespace

// Fallback names for pictures that have none. They repeat for every picture of a type, so Upload
// asks the document for a unique variant.
std::string EmbeddedFileName(int32_t dataType) {
  switch (dataType) {
    case kDataPNG: return "Picture.png";
    case kDataMSWDIB: return "Picture.bmp";
    case kDataMacPICT: return "Picture.pct";
    default: return "Attachment.dat";
  }
}

// ---- The embedded attachment ----

CEmbeddedAttachment::CEmbeddedAttachment(CMsgDocument* owner, CDocImage* image) : owner_(owner), image_(image) {
  // Held until the destructor, so image_ stays valid for the attachment's whole life. A name left
  // empty here is chosen by Upload.
  HoldImage(image_);
  if (image_ != nullptr) name_ = image_->FileName();
}

CEmbeddedAttachment::~CEmbeddedAttachment() { LetGoOfImage(image_); }

// Writes the picture to a temporary file and starts a transfer that attaches it to the message. A
// return of 0 means the transfer has started, not that it has finished; -1 means nothing was
// started. The message needs a positive object id first, since the transfer is addressed to it.
int32_t CEmbeddedAttachment::Upload() {
  if (owner_ == nullptr || image_ == nullptr || owner_->objectId <= 0 || owner_->appSession() == nullptr) return -1;
  // Pictures keep their data without the file header their type's files have.
  const std::vector<uint8_t> bytes = image_->FileBytes();
  if (bytes.empty()) return -1;
  if (name_.empty()) {
    name_ = EmbeddedFileName(image_->DataType());
    if (owner_->body != nullptr) {
      char unique[256] = {};
      if (owner_->body->Document().UniqueImageFileName(name_.c_str(), unique, sizeof unique) == 0) name_ = unique;
    }
    (void)image_->SetImageFileName(name_.data(), static_cast<int32_t>(name_.size()));
  }
  if (name_.empty()) return -1;
  CKLFile* file = WriteTempFile(bytes);
  if (file == nullptr) return -1;
  auto* transfer = new (std::nothrow) CFileXfr(owner_->appSession(), owner_->objectId);
  if (transfer == nullptr) {
    (void)file->DeleteFile();
    // No transfer exists yet to own the copy, so the file on disk and its object are both removed
    // here.
    file->Delete();
    return -1;
  }
  // The copy is the transfer's own: it goes when the transfer ends.
  transfer->removeFileWhenDone = true;
  unsigned char pname[256] = {};
  ToPStr(name_, pname);
  const KLErr e = transfer->Upload(kUploadAttach, owner_->objectId, -1, file, pname, false, true);
  if (!e.ok()) {
    transfer->ScheduleDelete();
    return -1;
  }
  transfer_ = transfer;
  return 0;
}

// Finds the message's item by the attachment's name, as no row number is kept. Nothing is sent
// while transfer_ is set or when no item matches, and the result is 0 either way.
int32_t CEmbeddedAttachment::RemoveFromMessage() {
  if (owner_ == nullptr || name_.empty() || transfer_ != nullptr) return 0;
  unsigned char pname[256] = {};
  ToPStr(name_, pname);
  const int32_t row = owner_->FindItemByName(pname, false, nullptr, nullptr);
  if (row >= 0) (void)owner_->SendItemAction(row);
  return 0;
}

// ---- The download into the body ----

CAttachmentDownload::CAttachmentDownload(CAppSession* session, CMsgDocument* owner, CDocImage* image, int32_t expected,
                                         int16_t message, int16_t index)
    : CServerObjWindow(session),
      expectedSize(expected),
      messageId(message),
      itemIndex(index),
      ownerId_(owner != nullptr ? owner->objectId : 0),
      image_(image) {
  LeaveWindowCount();  // none of the user's windows
  // The image is held by reference but the message only by its object id: the document may close
  // while data is still arriving, so it is looked up again at each use.
  HoldImage(image_);
  if (owner != nullptr) owner->BeginTransfer();
}

// Balances the constructor's BeginTransfer if the window is still open, then takes this download
// off the body's list and resets the progress display. The image is let go last.
CAttachmentDownload::~CAttachmentDownload() {
  if (CServerObjWindow* w = ownerId_ != 0 ? appSession_->FindObjectWindow(ownerId_) : nullptr) {
    w->EndTransfer();
    if (auto* owner = dynamic_cast<CMsgDocument*>(w); owner != nullptr && owner->body != nullptr) {
      owner->body->RemoveEmbedded(this);
      owner->ShowProgress(0, 0);
    }
  }
  LetGoOfImage(image_);
}

// Returns the message only while the download still has a purpose: its window is open and not
// about to be deleted, it has a body, and that body still contains the picture. Null tells
// OnObjectData to stop.
CMsgDocument* CAttachmentDownload::Owner() const {
  CServerObjWindow* w = ownerId_ != 0 ? appSession_->FindObjectWindow(ownerId_) : nullptr;
  auto* owner = dynamic_cast<CMsgDocument*>(w);
  if (owner == nullptr || owner->IsDeletePending() || owner->body == nullptr) return nullptr;
  return owner->body->HasImage(image_) != 0 ? owner : nullptr;
}

// The list is written from byte 4, then the two words before it are filled in: its length, 24 for
// three fields of 8 bytes, and the end mark. The attachment's number goes in its own field, while
// the index field is always -1.
void CAttachmentDownload::BuildRequest(uint8_t* record, int16_t message, int16_t index) {
  std::memset(record, 0, kQVPRecordSize);
  KLByteWriter w(record + kFieldListAt, kQVPRecordSize - kFieldListAt, KLByteOrder::kBig);
  PutShort(&w, kFieldMessage, message);
  PutShort(&w, kFieldIndex, -1);
  PutShort(&w, kFieldAttachment, index);
  (void)QVPSet16(record, 0, static_cast<uint16_t>(w.pos()));
  (void)QVPSet16(record, 2, kFieldListEnd);
}

void CAttachmentDownload::Request() {
  uint8_t record[kQVPRecordSize];
  BuildRequest(record, messageId, itemIndex);
  SendAwaitedRequest(kQVPOpenListItem2, record, kQVPOpenObject, kQVPAlreadyOpen);
}

// Scales sizes too large for the bar. 25000 of 100000 bytes gives 8191 of 32767; the product is
// taken in 64 bits because it would overflow 32. A total of zero takes the first branch, so the
// division never sees it.
void CAttachmentDownload::ProgressScale(uint32_t done, uint32_t all, int32_t* value, int32_t* maximum) {
  if (all <= kProgressMax) {
    *value = static_cast<int32_t>(std::min(done, all));
    *maximum = static_cast<int32_t>(all);
    return;
  }
  *value = static_cast<int32_t>(static_cast<uint64_t>(std::min(done, all)) * kProgressMax / all);
  *maximum = static_cast<int32_t>(kProgressMax);
}

// May be called repeatedly; only the first call acts. Deletion is scheduled, not immediate,
// because the callers are this object's own handlers and are still running. Records arriving
// before then are ignored through ended_.
void CAttachmentDownload::End() {
  if (ended_) return;
  ended_ = true;
  data_.clear();
  data_.shrink_to_fit();
  ScheduleDelete();
}

// Expects the file information first, then the chunks, then the end mark. The picture is changed
// only at the end mark, so a download that breaks off leaves it as it was.
void CAttachmentDownload::OnObjectData(uint8_t* record) {
  if (ended_ || record == nullptr) return;
  CMsgDocument* owner = Owner();
  if (owner == nullptr) {
    End();
    return;
  }
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  switch (kind) {
    case kKindInfo: {
      std::memcpy(fileInfo, record + kFileInfoAt, sizeof fileInfo);
      total = QVPRec32(record, kFileInfoAt + QVPFileInfo::kDataLength);
      // Nothing announced, or more than a picture the program reads could be: nothing to load.
      if (total == 0 || total > kMaxEmbeddedBytes) {
        if (total != 0)
          KLConsolePrintf("CAttachmentDownload: %ld bytes announced; not loaded\n", static_cast<int32_t>(total));
        End();
        return;
      }
      // The announced size comes from the server and may be more than memory allows; a failed
      // reservation ends this download instead of throwing out of the handler.
      try {
        data_.reserve(total);
      } catch (const std::exception&) {
        KLConsolePrintf("CAttachmentDownload: no room for %ld bytes\n", static_cast<int32_t>(total));
        End();
        return;
      }
      haveData = true;
      // Treats the expected size as already counted and corrects it to the announced one.
      // Expecting 1000 and hearing 1200 adds 200; the chunks then take off the 1200 as they
      // arrive.
      owner->body->embeddedBytes += static_cast<int32_t>(total) - expectedSize;
      int32_t value = 0, maximum = 0;
      ProgressScale(0, total, &value, &maximum);
      owner->ShowProgress(value, maximum);
      unsigned char status[256] = {};
      KLGetIndString(status, kStrListEmbedded, kStrEmbeddedLoading);
      std::string text(reinterpret_cast<const char*>(status + 1), status[0]);
      if (image_ != nullptr) text += image_->FileName();
      if (CWin* w = owner->GetDocWindow()) (void)w->SetStatusText(2, text.c_str());
      return;
    }
    case kKindChunk: {
      if (!haveData) {
        End();
        return;
      }
      // Masked and capped, so a wrong length in the record cannot make the copy below run past its
      // data bytes.
      const uint32_t n = std::min<uint32_t>(QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask,
                                            QVPObjectData::kMaxBytes);
      // A chunk past the announced size is dropped: the end then hands nothing over.
      if (received + n > total) {
        // The count alone would not reveal the loss. With 60 of 100 bytes received, a chunk of 50
        // is dropped, yet a following one of 40 would bring the count to exactly 100.
        overflowed = true;
        KLConsolePrintf("CAttachmentDownload: a chunk past the %ld bytes announced is dropped\n",
                        static_cast<int32_t>(total));
        return;
      }
      data_.insert(data_.end(), record + QVPObjectData::kBytes, record + QVPObjectData::kBytes + n);
      received += n;
      owner->body->embeddedBytes -= static_cast<int32_t>(n);
      int32_t value = 0, maximum = 0;
      ProgressScale(received, total, &value, &maximum);
      owner->ShowProgress(value, maximum);
      return;
    }
    case kKindEnd: {
      if (!haveData || overflowed || received != total || data_.size() != total) {
        KLConsolePrintf("CAttachmentDownload: %ld of %ld bytes came; the picture is left as it was\n",
                        static_cast<int32_t>(received), static_cast<int32_t>(total));
        End();
        return;
      }
      // The type the body gave the picture, else the one its name's ending says.
      (void)image_->SetImageData(&data_, image_->DataType());
      owner->body->EmbeddedChanged(image_);
      End();
      return;
    }
    default:
      return;
  }
}

int32_t CAttachmentDownload::OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply*) {
  // The attachment is an object of its own: its id sits in the reply's item record.
  return CQVSendReply::OnOpenReply(code, reply, 0);
}

void CAttachmentDownload::OnRequestFailed(int32_t code, uint8_t* record) {
  KLConsolePrintf("Embedded attachment request %ld failed: %ld\n", static_cast<int32_t>(code),
                  static_cast<int32_t>(QVPRec16(record, QVPReply::kResult)));
  // The destructor does the rest: it ends the transfer counted on the message and takes this
  // download off the body's list.
  deleteWhenDone = 1;
  End();
}
