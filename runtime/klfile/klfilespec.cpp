// Names and specs of the disk file: pointing an object at a file or folder by name, path,
// parts, drive, the program's own folder or a move up or down the tree, reading the spec
// back, and the standard file dialogs.
//
// Every setter answers 4115 while the file is open and changes nothing then. Failures
// after the reset leave the object reset (empty spec) unless noted.

#include <cstring>

#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"

namespace {

constexpr int32_t kPathRoom = kKLPathMax + 1;

// Copies at most `maximum` characters and terminates (maximum + 1 bytes).
void CopyBounded(char* destination, const char* source, size_t maximum) {
  const size_t n = source != nullptr ? strnlen(source, maximum) : 0;
  std::memmove(destination, source != nullptr ? source : "", n);
  destination[n] = 0;
}

// A length-prefixed string as a zero-terminated text (256 bytes); null gives null.
const char* CText(const unsigned char* text, char* buffer) {
  if (text == nullptr) return nullptr;
  KLPToCStr(buffer, text);
  return buffer;
}

// A length-prefixed string of at most `maximum` characters from a text of n bytes.
void PutPascal(unsigned char* out, const char* text, size_t n, size_t maximum = 255) {
  if (out == nullptr) return;
  if (n > maximum) n = maximum;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
}

// The program file's path (at most 255 characters) into out (256 bytes), reduced to its
// folder or its drive's root by `reduce`.
void AppPathReduced(char* out, void (*reduce)(char*)) {
  if (KLGetAppPath(out, kKLPathMax) <= 0) out[0] = 0;
  reduce(out);
}

}  // namespace

// ---- Names ----

KLErr CDiskFile::SetName(const char* name, int clean) {
  if (folder_[0] == 0) {
    (void)ResetState();
    return kKLErrFileNotFound;
  }
  if (IsOpen()) return kKLErrFileAlreadyOpen;
  char* own = reinterpret_cast<char*>(name_);
  if (name == nullptr) {
    own[0] = 0;
    return kNoErr;
  }
  if (!clean) {
    if (strnlen(name, kKLFileNameMax + 1) > static_cast<size_t>(kKLFileNameMax)) {
      (void)ResetState();
      return kKLErrFileNotFound;
    }
    std::strcpy(own, name);
    return kNoErr;
  }
  char work[kPathRoom];
  CopyBounded(work, name, kKLPathMax);
  KLCleanFileName(work, 0);
  CopyBounded(own, work, kKLFileNameMax);
  return kNoErr;
}

KLErr CDiskFile::SetNameP(const unsigned char* name, int clean) {
  char text[kPathRoom];
  return SetName(CText(name, text), clean);
}

KLErr CDiskFile::GetNameC(char* out) {
  if (out == nullptr) return kKLErrBadPath;
  std::strcpy(out, reinterpret_cast<const char*>(name_));
  return kNoErr;
}

KLErr CDiskFile::GetName(unsigned char* out) {
  if (out == nullptr) return kKLErrBadPath;
  const char* own = reinterpret_cast<const char*>(name_);
  PutPascal(out, own, std::strlen(own));
  return kNoErr;
}

// ---- Moving through the folder tree ----

KLErr CDiskFile::EnterSubfolderEx(const char* name, int noCheck) {
  if (IsOpen()) return kKLErrFileAlreadyOpen;
  if (name == nullptr || name[0] == 0) return kKLErrNotADirectory;
  if (folder_[0] == 0) {
    (void)ResetState();
    return kKLErrProgram;
  }
  (void)FindClose();  // the spec changes: a listing in progress ends
  name_[0] = 0;
  fork_ = kKLDataFork;
  KLPathFixDrive(folder_);
  char sub[kKLFileNameMax + 1];
  CopyBounded(sub, name, kKLFileNameMax);
  if (KLPathAppend(folder_, sub) == nullptr) {
    (void)ResetState();
    return kKLErrFileNotFound;
  }
  name_[0] = 0;
  if (!noCheck && !IsFolder()) {
    (void)ResetState();
    return kKLErrFileNotFound;
  }
  return SpecChanged();
}

KLErr CDiskFile::EnterSubfolder(const char* name) { return EnterSubfolderEx(name, 0); }

KLErr CDiskFile::EnterSubfolderP(const unsigned char* name) {
  char text[kPathRoom];
  const char* c = CText(name, text);
  if (c != nullptr) text[kKLFileNameMax] = 0;
  return EnterSubfolder(c);
}

KLErr CDiskFile::SetToParentFolder() {
  if (IsOpen()) return kKLErrFileAlreadyOpen;
  if (folder_[0] == 0) return kKLErrFileNotFound;
  char saved[kPathRoom];
  std::strcpy(saved, folder_);
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  KLPathFixDrive(saved);  // a root stays the root
  KLSplitPath(saved, folder_, nullptr);
  return SpecChanged();
}

KLErr CDiskFile::SetToDrive(int16_t drive) {
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  if (drive < 0 || drive > 25 || !KLIsDriveAvailable(drive)) return kKLErrFileNotFound;
  folder_[0] = static_cast<char>('A' + drive);
  folder_[1] = ':';
  folder_[2] = 0;
  return SpecChanged();
}

KLErr CDiskFile::SetSpecAlt(uint32_t, uint32_t, uint32_t) {
  (void)ResetState();
  return kKLErrProgram;
}

KLErr CDiskFile::GetSpecAlt(uint32_t* a, uint32_t* b, uint32_t* c) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  return kKLErrProgram;
}

KLErr CDiskFile::SetToAppFolder() {
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  AppPathReduced(folder_, KLPathCutToFolder);
  return SpecChanged();
}

KLErr CDiskFile::SetToAppDrive() {
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  AppPathReduced(folder_, KLPathDriveRoot);
  return SpecChanged();
}

// ---- Paths ----

KLErr CDiskFile::SetPathC(const char* path) {
  if (path != nullptr && strnlen(path, kKLPathMax + 1) > static_cast<size_t>(kKLPathMax)) return kKLErrBadPath;
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  if (path == nullptr || path[0] == 0) return kKLErrProgram;
  char full[kPathRoom];
  std::strcpy(full, path);
  KLPathStripTrailing(full);
  char* name = reinterpret_cast<char*>(name_);
  if (KLIsFolderPath(full, overlapped_)) {
    std::strcpy(folder_, full);
    name[0] = 0;
  } else {
    KLSplitPath(full, folder_, name);
    // The split folder and name stay set, so the caller can still see what was asked for.
    if (!KLIsFolderPath(folder_, overlapped_)) return kKLErrFileNotFound;
  }
  return SpecChanged();
}

KLErr CDiskFile::SetPath(const unsigned char* path) {
  char text[kPathRoom];
  return CDiskFile::SetPathC(CText(path, text));
}

KLErr CDiskFile::SetPathParts(const unsigned char* folder, const unsigned char* subfolder, const unsigned char* base,
                              const unsigned char* extension) {
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  if (folder == nullptr || folder[0] == 0) return kKLErrProgram;
  // Fails after the reset: the object stays reset.
  auto fail = [this](int32_t code) {
    (void)ResetState();
    return KLErr(code);
  };
  KLPToCStr(folder_, folder);
  if (subfolder != nullptr && subfolder[0] != 0) {
    char sub[kPathRoom];
    KLPathFixDrive(folder_);
    if (KLPathAppend(folder_, CText(subfolder, sub)) == nullptr) return fail(kKLErrBadPath);
  }
  char* name = reinterpret_cast<char*>(name_);
  name[0] = 0;
  if (base != nullptr) {
    if (base[0] > kKLFileNameMax) return fail(kKLErrProgram);
    KLPToCStr(name, base);
  }
  if (extension != nullptr && extension[0] != 0) {
    size_t n = std::strlen(name);
    if (extension[1] != '.') {
      if (n + 1 > static_cast<size_t>(kKLFileNameMax)) return fail(kKLErrBadPath);
      name[n++] = '.';
      name[n] = 0;
    }
    if (n + extension[0] > static_cast<size_t>(kKLFileNameMax)) return fail(kKLErrBadPath);
    std::memcpy(name + n, extension + 1, extension[0]);
    name[n + extension[0]] = 0;
  }
  return SpecChanged();
}

KLErr CDiskFile::GetFullPath(char* buffer, int32_t size) {
  if (buffer == nullptr || size < 4) return kKLErrBadPath;
  const size_t folder_length = std::strlen(folder_);
  if (folder_length > static_cast<size_t>(size - 1)) return kKLErrBadPath;
  // Built in a path buffer, then copied: the caller's buffer may be smaller than a path.
  char path[kPathRoom];
  std::strcpy(path, folder_);
  KLPathFixDrive(path);
  const char* own = reinterpret_cast<const char*>(name_);
  if (own[0] != 0) {
    if (folder_length + std::strlen(own) >= static_cast<size_t>(size)) return kKLErrBadPath;
    if (KLPathAppend(path, own) == nullptr) return kKLErrBadPath;
  }
  const size_t length = std::strlen(path);
  if (length >= static_cast<size_t>(size)) return kKLErrBadPath;
  std::memcpy(buffer, path, length + 1);
  return kNoErr;
}

KLErr CDiskFile::GetFullPathP(unsigned char* out, int32_t maximum) {
  char path[kPathRoom];
  const KLErr e = GetFullPath(path, sizeof path);
  if (out == nullptr) return e;
  if (!e.ok()) {
    out[0] = 0;
    return e;
  }
  PutPascal(out, path, std::strlen(path), maximum < 0 ? 0 : static_cast<size_t>(maximum));
  return kNoErr;
}

KLErr CDiskFile::GetPathParts(unsigned char* drive, unsigned char* folder, unsigned char* base,
                              unsigned char* extension) {
  if (folder_[0] == 0) return kKLErrProgram;
  const char* colon = std::strchr(folder_, ':');
  if (colon != nullptr) {
    PutPascal(drive, folder_, static_cast<size_t>(colon - folder_ + 1));
    const char* rest = colon + 1;
    if (rest[0] == 0) {
      PutPascal(folder, "\\", 1);
    } else {
      PutPascal(folder, rest, std::strlen(rest));
    }
  } else {
    PutPascal(drive, "", 0);
    PutPascal(folder, folder_, std::strlen(folder_));
  }
  const char* own = reinterpret_cast<const char*>(name_);
  const char* period = std::strchr(own, '.');
  const size_t base_length = period != nullptr ? static_cast<size_t>(period - own) : std::strlen(own);
  PutPascal(base, own, base_length);
  PutPascal(extension, own + base_length, std::strlen(own + base_length));
  return kNoErr;
}

KLErr CDiskFile::GetDrive(int16_t* drive) {
  if (drive == nullptr) return kKLErrProgram;
  if (folder_[0] == 0 || folder_[0] == '\\') {
    *drive = 0;
    return kKLErrProgram;
  }
  *drive = static_cast<int16_t>(KLDriveIndexOfLetter(static_cast<unsigned char>(folder_[0])));
  return kNoErr;
}

KLErr CDiskFile::GetFolderComponent(int32_t index, char* out) {
  if (out == nullptr) return kKLErrProgram;
  out[0] = 0;
  if (index < -1) return kKLErrProgram;
  if (folder_[0] == 0) return kKLErrEndOfFile;
  if (index >= 0) return KLGetPathComponent(folder_, index, out);
  const char* slash = KLStrRChrMB(folder_, '\\');
  const char* last = slash != nullptr ? slash + 1 : folder_;
  if (last[0] == 0) return kKLErrEndOfFile;
  std::strcpy(out, last);
  return kNoErr;
}

KLErr CDiskFile::GetFolderComponentP(int32_t index, unsigned char* out) {
  char text[kPathRoom];
  const KLErr e = GetFolderComponent(index, text);
  if (out != nullptr) PutPascal(out, text, e.ok() ? std::strlen(text) : 0);
  return e;
}

// ---- Standard file dialogs ----
//
// The dialog starts from the object's folder and name (runtime/kldialog.h); the object is
// reset before it shows, so a cancelled dialog (4109) leaves it reset.

namespace {

// Resets `file`, then shows `dialog` from the folder and name the file had and takes the
// chosen path as its spec. 4115 while the file is open; the dialog's code when it gives no
// path.
template <typename Dialog>
KLErr ChooseSpec(CDiskFile* file, char* folder, unsigned char* name, Dialog dialog) {
  char start_folder[kPathRoom];
  char start_name[kKLFileNameMax + 1];
  std::strcpy(start_folder, folder);
  std::strcpy(start_name, reinterpret_cast<const char*>(name));
  if (!file->ResetState()) return kKLErrFileAlreadyOpen;
  char path[kPathRoom];
  KL_TRY(dialog(start_folder, start_name, path));
  KLSplitPath(path, folder, reinterpret_cast<char*>(name));
  return file->SpecChanged();
}

}  // namespace

KLErr CDiskFile::StandardFileDialog(uint32_t, uint32_t kind, uint32_t options, const unsigned char* title) {
  return ChooseSpec(this, folder_, name_, [&](const char* folder, const char* name, char* path) {
    return KLStandardFileDialog(folder, name, kind, options, title, path);
  });
}

KLErr CDiskFile::StandardFileDialogList(uint32_t kind, uint32_t, int16_t listId) {
  return ChooseSpec(this, folder_, name_, [&](const char* folder, const char* name, char* path) {
    return KLStandardFileDialogList(folder, name, kind, listId, path);
  });
}
