/*
 * Takes apart, joins and tidies Windows path text and tells whether a path names an existing entry
 * or a folder. Most functions edit the caller's buffer in place and are not told its size, so the
 * buffer must have room for the longest path allowed plus a terminator. Splitting and cutting
 * share one search for the last backslash that steps over double-byte characters. The existence
 * and folder tests prepare the text here, then ask KLGetDirEntry about the disk.
 */
#include "runtime/klfile/klpath.h"

#include <cctype>
#include <cstring>

#include "platform/win32/file.h"
#include "runtime/klcodepage.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"

namespace {

// The cast keeps bytes above 127 from reaching isalpha as negative values, which is undefined.
bool IsDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// An empty string stops at the first test, so the byte after its terminator is not read.
bool StartsWithDrive(const char* path) { return IsDriveLetter(path[0]) && path[1] == ':'; }

// Characters a file name may not hold; `separator` tells the three that a path may.
bool IsNameForbidden(unsigned char c, bool* separator) {
  *separator = (c == ':' || c == '/' || c == '\\');
  return *separator || c == '<' || c == '>' || c == '|' || c == '"' || c == '*' || c == '?';
}

// Copies at most `maximum` characters and terminates (maximum + 1 bytes).
void CopyBounded(char* destination, const char* source, size_t maximum) {
  size_t n = strnlen(source, maximum);
  // memmove, so source and destination may overlap.
  std::memmove(destination, source, n);
  destination[n] = 0;
}

}  // namespace

// Joins name to path with one backslash: "C:\a" and "\b" give "C:\a\b". A path ending in a colon
// gets no separator, so "C:" and "b" give the drive-relative "C:b"; call KLPathFixDrive first when
// the root is meant. Returns null when the result does not fit, and path may by then have gained
// its trailing backslash.
char* KLPathAppend(char* path, const char* name) {
  if (path == nullptr || name == nullptr) return path;
  size_t length = strnlen(path, kKLPathMax + 1);
  if (length == 0) {
    if (std::strlen(name) > static_cast<size_t>(kKLPathMax)) return nullptr;
    std::strcpy(path, name);
    return path;
  }
  if (path[length - 1] != '\\' && path[length - 1] != ':') {
    if (length >= static_cast<size_t>(kKLPathMax)) return nullptr;  // no room for the separator
    path[length++] = '\\';
    path[length] = 0;
  }
  if (name[0] == '\\' && path[length - 1] == '\\') ++name;
  const size_t name_length = std::strlen(name);
  if (length + 1 + name_length >= kKLPathMax + 1) return nullptr;
  std::memcpy(path + length, name, name_length + 1);
  return path;
}

// Turns a bare "C:" into "C:\", so the buffer needs at least four bytes even for a two-character
// path.
void KLPathFixDrive(char* path) {
  if (path != nullptr && path[0] != 0 && path[1] == ':' && path[2] == 0) {
    path[2] = '\\';
    path[3] = 0;
  }
}

void KLPathStripTrailing(char* path) {
  if (path == nullptr) return;
  const size_t length = std::strlen(path);
  // The length test leaves the root "C:\" alone; "C:\a\", five characters, becomes "C:\a". Only
  // one backslash is removed.
  if (length > 4 && path[length - 1] == '\\') path[length - 1] = 0;
  KLPathFixDrive(path);
}

// In some double-byte code pages the second byte of a character can equal a backslash, so pairs
// are skipped whole. The terminator is not searched: looking for 0 gives null, unlike strrchr.
const char* KLStrRChrMB(const char* text, int c) {
  if (text == nullptr) return nullptr;
  const uint16_t code_page = KLGetCodePage();
  const char* last = nullptr;
  for (const char* p = text; *p != 0;) {
    if (KLIsDoubleByteAt(p, code_page)) {
      p += 2;
      continue;
    }
    if (static_cast<unsigned char>(*p) == static_cast<unsigned char>(c)) last = p;
    ++p;
  }
  return last;
}

char* KLStrRChrMB(char* text, int c) {
  return const_cast<char*>(KLStrRChrMB(static_cast<const char*>(text), c));
}

void KLSplitPath(const char* path, char* folder, char* name) {
  // Working on a copy lets folder or name be the same buffer as path.
  char copy[kKLPathMax + 1];
  CopyBounded(copy, path != nullptr ? path : "", kKLPathMax);
  const char* colon = std::strchr(copy, ':');
  const char* search = colon != nullptr ? colon + 1 : copy;
  const char* slash = KLStrRChrMB(search, '\\');
  const char* candidate = copy;
  if (folder != nullptr) folder[0] = 0;
  if (slash != nullptr) {
    if (folder != nullptr) {
      CopyBounded(folder, copy, static_cast<size_t>(slash - copy));
      // For "C:\b.txt" the copied part is "C:", which this call turns back into the root "C:\".
      KLPathStripTrailing(folder);
    }
    candidate = slash + 1;
  }
  if (name == nullptr) return;
  if (std::strlen(candidate) <= static_cast<size_t>(kKLNameMax)) {
    std::strcpy(name, candidate);
    return;
  }
  // Too long for a spec's name: the system's short form of the path, when it has one.
  char short_path[kKLPathMax + 2];
  // Fails for a file that does not exist; the long name is then cut to kKLNameMax below.
  const DWORD n = GetShortPathNameA(copy, short_path, sizeof short_path);
  if (n > 0 && n <= static_cast<DWORD>(kKLPathMax + 1) && short_path[0] != 0) {
    const char* short_colon = std::strchr(short_path, ':');
    const char* short_slash = KLStrRChrMB(short_colon != nullptr ? short_colon + 1 : short_path, '\\');
    CopyBounded(name, short_slash != nullptr ? short_slash + 1 : short_path, kKLNameMax);
    return;
  }
  CopyBounded(name, candidate, kKLNameMax);
}

// "C:\a\b" becomes "C:\a", "C:b" becomes "C:", and a bare name becomes empty. Unlike KLSplitPath,
// "C:\b" gives "C:" without its backslash.
void KLPathCutToFolder(char* path) {
  if (path == nullptr) return;
  char* slash = KLStrRChrMB(path, '\\');
  char* colon = StartsWithDrive(path) ? path + 1 : nullptr;
  if (colon != nullptr && (slash == nullptr || colon + 1 > slash)) {
    colon[1] = 0;
  } else if (slash != nullptr) {
    *slash = 0;
  } else {
    path[0] = 0;
  }
}

void KLPathDriveRoot(char* path) {
  if (path != nullptr && StartsWithDrive(path)) {
    path[2] = '\\';
    path[3] = 0;
  }
}

// Forks other than 1 leave the path as it is. The buffer must hold kKLStreamPathMax + 1 bytes;
// when the stream name does not fit, path is unchanged.
KLErr KLAppendForkStream(char* path, uint32_t fork) {
  if (fork != 1 || path == nullptr) return kNoErr;
  const size_t length = std::strlen(path);
  const size_t stream_length = std::strlen(kKLResourceStream);
  if (length + stream_length > static_cast<size_t>(kKLStreamPathMax)) return 4105;
  std::memcpy(path + length, kKLResourceStream, stream_length + 1);
  return kNoErr;
}

int KLPathExists(const char* path, uint32_t overlapped) {
  if (path == nullptr || path[0] == 0) return 0;
  KLDirEntry entry;
  // Any lookup error counts as not existing, not just a missing file.
  return KLGetDirEntry(path, &entry, overlapped) == 0 ? 1 : 0;
}

int KLIsFolderIn(const char* folder, const char* name, uint32_t overlapped) {
  if (folder == nullptr) return 0;
  char path[kKLPathMax + 1];
  CopyBounded(path, folder, kKLPathMax);
  KLPathFixDrive(path);
  if (name != nullptr && name[0] != 0 && KLPathAppend(path, name) == nullptr) return 0;
  if (path[0] == 0) return 0;
  if (StartsWithDrive(path)) {
    // The drive is checked before any lookup, and a bare root is answered by that check alone.
    if (!KLIsDriveAvailable(KLDriveIndexOfLetter(path[0]))) return 0;
    if (path[2] == 0 || (path[2] == '\\' && path[3] == 0)) return 1;
  }
  KLDirEntry entry;
  if (KLGetDirEntry(path, &entry, overlapped) != 0) return 0;
  return (entry.attributes & kKLAttrFolder) != 0 ? 1 : 0;
}

int KLIsFolderPath(const char* path, uint32_t overlapped) { return KLIsFolderIn(path, nullptr, overlapped); }

int KLIsFolderPathP(const unsigned char* path, uint32_t overlapped) {
  char text[kKLPathMax + 1];
  KLPToCStr(text, path);
  return KLIsFolderIn(text, nullptr, overlapped);
}

// Compacts the name in place; out never passes in. Without separators "a:b*c" becomes "abc", with
// them "a:bc". The limit counts characters read, dropped ones included, and a double-byte pair
// that would cross it is left out whole.
void KLCleanFileName(char* name, int keepSeparators) {
  if (name == nullptr) return;
  const size_t limit = keepSeparators ? kKLPathMax : kKLNameMax;
  const uint16_t code_page = KLGetCodePage();
  size_t in = 0;
  size_t out = 0;
  while (name[in] != 0) {
    if (KLIsDoubleByteAt(name + in, code_page)) {
      if (in + 2 > limit) break;
      name[out++] = name[in++];
      name[out++] = name[in++];
      continue;
    }
    if (in + 1 > limit) break;
    bool separator = false;
    const unsigned char c = static_cast<unsigned char>(name[in++]);
    if (!IsNameForbidden(c, &separator) || (separator && keepSeparators)) name[out++] = static_cast<char>(c);
  }
  name[out] = 0;
}

int KLDriveIndexOfLetter(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

// Components count from 0: in "C:\a\b" index 0 is "C:", 1 is "a", 2 is "b", and 3 gives 4107. An
// empty component, such as index 1 of "C:\", also gives 4107. On failure out is left empty.
KLErr KLGetPathComponent(const char* path, int index, char* out) {
  if (out != nullptr) out[0] = 0;
  if (path == nullptr || out == nullptr || index < 0 || strnlen(path, kKLPathMax + 1) > kKLPathMax) return 4125;
  const char* start = path;
  for (int i = 0; i < index; ++i) {
    const char* slash = std::strchr(start, '\\');
    if (slash == nullptr) return 4107;
    start = slash + 1;
  }
  const char* end = std::strchr(start, '\\');
  const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
  if (length == 0) return 4107;
  std::memcpy(out, start, length);
  out[length] = 0;
  return kNoErr;
}

// Returns the formatted length, at most 2047, not the length copied: "hello" into 4 bytes stores
// "hel" and returns 5, so a result of size or more means the text was cut.
int KLVFormatString(char* destination, size_t size, const char* format, va_list arguments) {
  static char buffer[2048];
  int length = KLvsnprintf(buffer, sizeof buffer, format != nullptr ? format : "", arguments);
  if (length < 0) length = 0;
  if (length > static_cast<int>(sizeof buffer) - 1) length = sizeof buffer - 1;
  if (destination != nullptr && size > 0) {
    const size_t n = static_cast<size_t>(length) < size - 1 ? static_cast<size_t>(length) : size - 1;
    std::memcpy(destination, buffer, n);
    destination[n] = 0;
  }
  return length;
}
