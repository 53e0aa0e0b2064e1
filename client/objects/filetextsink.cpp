/*
 * Gathers text in memory and writes it to a disk file in large pieces. OpenAsking gets a path and
 * passes it to OpenPath; the text calls then feed Put, which holds the bytes until enough have
 * come, and Close writes the rest. The first write error stays in error_, stops further output and
 * is what Close reports.
 */
#include "client/objects/filetextsink.h"

#include <cstring>

#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klobject.h"

namespace {
constexpr size_t kWriteChunk = 16 * 1024;
}  // namespace

std::string TextFileNameFor(const char* title) {
  std::string name;
  // A title may hold what no file name may ("Re: ..."; a colon would name a stream of a
  // file "Re"): those characters are left out of the name offered.
  for (const char* c = title != nullptr ? title : ""; *c != 0; ++c)
    if (std::strchr("\\/:*?\"<>|", *c) == nullptr) name.push_back(*c);
  // Looks for a dot in the last five characters only: "Report.doc" stays as it is, while "v1.2
  // summary" gets ".txt".
  const size_t tail = name.size() > 5 ? name.size() - 5 : 0;
  if (name.find('.', tail) == std::string::npos) name += ".txt";
  return name;
}

CFileTextSink::CFileTextSink() = default;

CFileTextSink::~CFileTextSink() {
  // The result is lost here, so a caller who needs to know of a failed last write must call Close
  // itself.
  if (file_ != nullptr) (void)Close();
}

KLErr CFileTextSink::OpenAsking(const char* name) {
  char chosen[256] = {};
  const KLErr asked = KLStandardFileDialog("", name != nullptr ? name : "", 1, 0, nullptr, chosen);
  if (!asked.ok()) return asked;
  if (chosen[0] == 0) return KLErr(kKLErrCanceled);
  return OpenPath(chosen);
}

KLErr CFileTextSink::OpenPath(const char* path) {
  if (file_ != nullptr) (void)Close();
  CDiskFile* file = KLNewDiskFile();
  if (file == nullptr) return KLErr(kKLErrFileMemory);
  KLErr err = file->SetPathC(path);
  // An existing file is deleted first, so a later failure to create or open doesn't bring its old
  // contents back.
  if (err.ok() && file->Exists()) err = file->DeleteFile();
  if (err.ok()) err = file->Create();
  if (err.ok()) err = file->Open(kKLWrite, kKLShareNone);
  if (!err.ok()) {
    CKLObject::Delete(file);
    return err;
  }
  file_ = file;
  error_ = 0;
  pending_.clear();
  return kNoErr;
}

KLErr CFileTextSink::Close() {
  if (file_ == nullptr) return KLErr(kKLErrFileNotOpen);
  if (error_ == 0 && !pending_.empty()) {
    const KLErr written = file_->Write(pending_.data(), static_cast<int32_t>(pending_.size()));
    if (!written.ok()) error_ = written.code();
  }
  pending_.clear();
  const KLErr closed = file_->Close();
  // The file object goes even after a failed write, so the sink can be opened again.
  CKLObject::Delete(file_);
  file_ = nullptr;
  return error_ != 0 ? KLErr(error_) : closed;
}

int32_t CFileTextSink::Put(const char* bytes, int32_t length) {
  if (file_ == nullptr) return kKLErrFileNotOpen;
  if (error_ != 0) return error_;
  if (length <= 0) return 0;
  pending_.append(bytes, static_cast<size_t>(length));
  // Everything held goes out in one write: 16000 bytes held and 1000 added make a write of 17000.
  if (pending_.size() >= kWriteChunk) {
    const KLErr written = file_->Write(pending_.data(), static_cast<int32_t>(pending_.size()));
    pending_.clear();
    if (!written.ok()) error_ = written.code();
  }
  return error_;
}

int32_t CFileTextSink::AddText(const char* text, int32_t length) {
  return text != nullptr ? Put(text, length) : 0;
}

int32_t CFileTextSink::EndLine() { return Put("\n", 1); }

int32_t CFileTextSink::WordBreak() { return Put("\t", 1); }

int32_t CFileTextSink::EndPart() { return Put("\n", 1); }
