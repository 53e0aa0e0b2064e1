// Text tokens, backslash escapes and 8.3 file names.
#include "runtime/kltoken.h"

#include <cstring>
#include <string>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"

namespace {

bool IsTokenSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

const char* KLGetToken(const char* text, char* out, int maximum) {
  if (maximum < 0) maximum = 0;
  const char* p = text ? text : "";
  int stored = 0;
  for (;;) {
    while (IsTokenSpace(*p)) ++p;
    if (*p != '/') break;
    while (*p != 0 && *p != '\n' && *p != '\r') ++p;
  }
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    for (; *p != 0 && *p != quote; ++p) {
      if (stored < maximum) out[stored++] = *p;
    }
    if (*p == quote) ++p;
  } else {
    for (; *p != 0 && !IsTokenSpace(*p); ++p) {
      if (stored < maximum) out[stored++] = *p;
    }
  }
  out[stored] = 0;
  return p;
}

const char* KLGetToken255(const char* text, char* out) { return KLGetToken(text, out, 255); }

const char* KLGetValueToken(const char* text, char* out, int maximum) {
  const char* p = KLGetToken(text, out, maximum);
  if (out[0] == '=') p = KLGetToken(p, out, maximum);
  return p;
}

void KLUnescapeString(char* destination, const char* source, int maximum) {
  int written = 0;
  for (const char* s = source ? source : ""; *s != 0 && written < maximum; ++s) {
    char c = *s;
    if (c == '\\') {
      c = *++s;
      if (c == 0) break;
      if (c == 'n') c = '\n';
      else if (c == 'r') c = '\r';
    }
    destination[written++] = c;
  }
  destination[written < 0 ? 0 : written] = 0;
}

void KLEscapeString(char* destination, const char* source, int maximum) {
  int written = 0;
  for (const char* s = source ? source : ""; *s != 0 && written < maximum; ++s) {
    if (*s == '\n' || *s == '\r') {
      destination[written++] = '\\';
      if (written < maximum) destination[written++] = *s == '\n' ? 'n' : 'r';
    } else {
      destination[written++] = *s;
    }
  }
  destination[written < 0 ? 0 : written] = 0;
}

namespace {

bool IsDosNameChar(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("_^$~!#%&-{}()@`", c) != nullptr;
}

bool IsDosSeparator(char c) { return c == ':' || c == '/' || c == '\\'; }

// Appends the 8.3 form of part [begin, end) to out.
void AppendDosPart(const char* begin, const char* end, std::string* out) {
  const char* dot = nullptr;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '.') dot = p;
  }
  const char* base_end = dot ? dot : end;
  int kept = 0;
  for (const char* p = begin; p < base_end && kept < 8; ++p) {
    if (IsDosNameChar(static_cast<unsigned char>(*p))) {
      out->push_back(*p);
      ++kept;
    }
  }
  if (dot == nullptr) return;
  out->push_back('.');
  kept = 0;
  for (const char* p = dot + 1; p < end && kept < 3; ++p) {
    if (IsDosNameChar(static_cast<unsigned char>(*p))) {
      out->push_back(*p);
      ++kept;
    }
  }
}

}  // namespace

char* KLMakeDosFileName(char* name, int per_component) {
  if (name == nullptr) return name;
  std::string result;
  const char* p = name;
  const char* end = name + std::strlen(name);
  if (!per_component) {
    AppendDosPart(p, end, &result);
  } else {
    while (p < end) {
      const char* part_end = p;
      while (part_end < end && !IsDosSeparator(*part_end)) ++part_end;
      AppendDosPart(p, part_end, &result);
      if (part_end < end) result.push_back(*part_end++);
      p = part_end;
    }
  }
  // The short form is never longer than the name.
  std::memcpy(name, result.c_str(), result.size() + 1);
  return name;
}

namespace {

// Bytes to read of a file of `size` bytes: all of it, or maximum - 1 when it is larger.
uint32_t ReadCount(uint32_t size, uint32_t maximum) {
  if (size <= maximum) return size;
  return maximum > 0 ? maximum - 1 : 0;
}

// Opens `file` for reading (others may read and write) and measures it.
KLErr OpenForReading(CKLFile* file, uint32_t* size) {
  KL_TRY(file->Open(kKLRead, kKLShareAll));
  const int32_t end = file->Seek(0, 2);
  if (end < 0 || file->Seek(0, 0) != 0) {
    (void)file->Close();
    return kKLErrSeek;
  }
  *size = static_cast<uint32_t>(end);
  return kNoErr;
}

// Reads n bytes of the open file into `bytes` and closes it; *length gets the count read.
KLErr ReadAndClose(CKLFile* file, uint8_t* bytes, uint32_t n, int32_t* length) {
  *length = static_cast<int32_t>(n);
  KLErr err = n > 0 ? file->Read(bytes, length) : KLErr(kNoErr);
  // A file that shrank since it was measured gives what it still holds.
  if (err.code() == kKLErrEndOfFile) err = kNoErr;
  if (!err.ok()) *length = 0;
  // A failed close of a file only read from does not spoil what was read.
  (void)file->Close();
  return err;
}

// The names given to KLReadTextFile come from documents: a name is one plain component,
// never a path that could lead out of its folder.
bool IsPlainName(const unsigned char* name) {
  const std::string_view text = KLPStrView(name);
  if (text.empty() || text == "." || text == "..") return false;
  return text.find_first_of("\\/:") == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

}  // namespace

KLErr KLReadFileToBlock(CKLFile* file, void** block, uint32_t maximum, int terminate, uint32_t* count) {
  if (count) *count = 0;
  if (block == nullptr) return kKLErrFileMemory;
  KLDisposePtr(*block);
  *block = nullptr;
  if (file == nullptr) return kKLErrFileMemory;

  uint32_t size = 0;
  KL_TRY(OpenForReading(file, &size));
  const uint32_t n = ReadCount(size, maximum);
  const uint32_t extra = terminate ? 1 : 0;
  auto* bytes = static_cast<uint8_t*>(KLNewPtr(n + extra > 0 ? n + extra : 1));
  if (bytes == nullptr) {
    (void)file->Close();
    return kKLErrFileMemory;
  }
  int32_t length = 0;
  const KLErr err = ReadAndClose(file, bytes, n, &length);
  if (!err.ok()) {
    KLDisposePtr(bytes);
    return err;
  }
  if (terminate) bytes[length] = 0;
  *block = bytes;
  if (count) *count = static_cast<uint32_t>(length);
  return kNoErr;
}

KLErr KLReadFileToHandle(CKLFile* file, KLHandle handle, uint32_t maximum, int terminate) {
  if (file == nullptr) return kKLErrFileMemory;
  uint32_t size = 0;
  KL_TRY(OpenForReading(file, &size));
  const uint32_t n = ReadCount(size, maximum);
  const uint32_t extra = terminate ? 1 : 0;
  if (!KLSetHandleSize(handle, n + extra).ok() || KLGetHandleSize(handle) != n + extra) {
    (void)file->Close();
    return kKLErrFileMemory;
  }
  auto* bytes = static_cast<uint8_t*>(KLHLock(handle));
  if (bytes == nullptr) {
    (void)file->Close();
    return kKLErrFileMemory;
  }
  int32_t length = 0;
  const KLErr err = ReadAndClose(file, bytes, n, &length);
  if (!err.ok()) {
    KLHUnlock(handle);
    return err;
  }
  const auto read = static_cast<uint32_t>(length);
  // An empty file has no last byte to look at: it gets the terminator alone.
  const bool ends_in_zero = read > 0 && bytes[read - 1] == 0;
  uint32_t keep = read;
  if (terminate && !ends_in_zero) {
    bytes[read] = 0;
    keep = read + 1;
  }
  KLHUnlock(handle);
  return keep == n + extra ? KLErr(kNoErr) : KLSetHandleSize(handle, keep);
}

KLErr KLReadTextFile(void** out, const unsigned char* name, const unsigned char* folder, const KLFileSpec* spec,
                     int terminate) {
  if (out == nullptr) return kKLErrFileMemory;
  *out = nullptr;
  if (name == nullptr || !IsPlainName(name)) return kKLErrBadPath;
  const bool has_folder = folder != nullptr && folder[0] > 0;
  if (has_folder && !IsPlainName(folder)) return kKLErrBadPath;

  CDiskFile* file = KLNewDiskFile();
  if (file == nullptr) return kKLErrFileMemory;
  KLErr err = kNoErr;
  if (spec == nullptr) {
    err = file->SetToAppFolder();
  } else {
    // The spec gives the folder; a name it carries is not used.
    KLFileSpec folder_spec = *spec;
    folder_spec.name = "";
    err = file->SetSpec(&folder_spec);
  }
  if (err.ok() && has_folder) err = file->EnterSubfolderP(folder);
  if (err.ok()) err = file->SetNameP(name, 0);
  if (err.ok()) err = KLReadFileToBlock(file, out, kKLReadTextFileMax, terminate);
  file->Delete();
  return err;
}
