// URL data: the deferred task that writes a URL into a file a drop target asked for, and
// the two operations that take URL data apart.
#pragma once

#include <cstdint>

#include "client/objects/periodic.h"
#include "runtime/klmemory.h"

class CKLFile;

// Data types of URL data: the URL, a CR and the URL's name.
inline constexpr int32_t kDataTypeUrl = 15;
inline constexpr int32_t kDataTypeUrlName = 19;

class CUrlScanTask : public CPeriodicTask {
 public:
  // Takes both the text and the file object.
  CUrlScanTask(KLHandle text, CKLFile* file);
  ~CUrlScanTask() override;
  // Writes the URL, with the prefix its form asks for, into the file, then deletes the
  // task. Answers 0. A file that does not open gets nothing.
  uint32_t Run() override;

  KLHandle text = 0;        // owned
  CKLFile* file = nullptr;  // owned
};

// The scheme a bare URL text is written with: "http://" for "www...", "ftp://" for
// "ftp.", "nntp://" for "nntp.", "mailto:" for a text holding "@" unless it begins with
// "mailto:" or "qvp://"; else none.
const char* UrlFilePrefix(const char* text, uint32_t length);
// The URL (type 15) or the name (type 19) of URL data into h: KLPtrToXHand's result, or
// 6004 when that part is missing or empty, or for any other type.
int32_t UrlDataPart(int32_t dataType, const char* bytes, uint32_t length, KLHandle h);
// What follows the last "/" or ":" (a final one is left out of the search) into h; the
// whole text when there is none. KLPtrToXHand's result.
int32_t LastUrlComponent(const char* bytes, uint32_t length, KLHandle h);
