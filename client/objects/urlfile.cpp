/*
 * Writes a URL text into a file and splits URL data into its parts. Running the task locks the
 * text, opens the file, writes a scheme chosen from the text's form and then the text, and sets
 * the end of file there. The task then deletes itself, and its destructor releases both the text
 * handle and the file.
 */
#include "client/objects/urlfile.h"

#include <cstring>

#include "runtime/klfile/klfile.h"

namespace {

constexpr int32_t kErrNoUrlPart = 6004;

bool StartsWith(const char* text, uint32_t length, const char* pattern) {
  const size_t n = std::strlen(pattern);
  return length >= n && std::memcmp(text, pattern, n) == 0;
}

}  // namespace

const char* UrlFilePrefix(const char* text, uint32_t length) {
  if (std::memchr(text, '@', length) == nullptr) {
    if (StartsWith(text, length, "www")) return "http://";
    if (StartsWith(text, length, "ftp.")) return "ftp://";
    if (StartsWith(text, length, "nntp.")) return "nntp://";
    return "";
  }
  return StartsWith(text, length, "mailto:") || StartsWith(text, length, "qvp://") ? "" : "mailto:";
}

CUrlScanTask::CUrlScanTask(KLHandle urlText, CKLFile* target) : text(urlText), file(target) {}

CUrlScanTask::~CUrlScanTask() {
  KLDispose(&text);
  CKLObject::Delete(file);
  file = nullptr;
}

uint32_t CUrlScanTask::Run() {
  if (file != nullptr && text != 0) {
    // The lock ends with this block, before Delete() leads to the destructor that disposes of the
    // locked handle.
    KLHandleLock lock(text);
    if (lock && file->Open(2, 3) == 0) {
      const char* prefix = UrlFilePrefix(lock.chars(), lock.size());
      const int32_t prefixLength = static_cast<int32_t>(std::strlen(prefix));
      (void)file->Write(prefix, prefixLength);
      (void)file->Write(lock.chars(), static_cast<int32_t>(lock.size()));
      (void)file->SetEOF(lock.size() + static_cast<uint32_t>(prefixLength));
      (void)file->Close();
    }
  }
  Delete();
  return 0;
}

int32_t UrlDataPart(int32_t dataType, const char* bytes, uint32_t length, KLHandle h) {
  const char* cr = bytes != nullptr ? static_cast<const char*>(std::memchr(bytes, '\r', length)) : nullptr;
  if (cr == nullptr) return kErrNoUrlPart;
  const uint32_t at = static_cast<uint32_t>(cr - bytes);
  if (dataType == kDataTypeUrl && at > 0) return KLPtrToXHand(bytes, h, at);
  if (dataType == kDataTypeUrlName && at + 1 < length) return KLPtrToXHand(cr + 1, h, length - at - 1);
  return kErrNoUrlPart;
}

int32_t LastUrlComponent(const char* bytes, uint32_t length, KLHandle h) {
  uint32_t end = length;
  // "x/c/" is searched as "x/c" and gives "c"; "abc/" has no other separator and comes back whole.
  if (end > 0 && (bytes[end - 1] == '/' || bytes[end - 1] == ':')) --end;
  for (uint32_t i = end; i > 0; --i) {
    if (bytes[i - 1] == '/' || bytes[i - 1] == ':') return KLPtrToXHand(bytes + i, h, end - i);
  }
  return KLPtrToXHand(bytes, h, length);
}
