/*
 * Keeps the settings text as one resource of a document on disk and finds such documents by name.
 * An open document is shared by reference count, and the last Release deletes it. Text is handed
 * out as a fresh zero-terminated handle and comes back through a write that ends in Compact. Both
 * writers hold a guard that keeps newly created files owner-only while they run.
 */
#include "client/desk/settingsdoc.h"

#include <cstring>
#include <string>

#include "client/desk/settingstext.h"
#include "platform/filesystem.h"
#include "runtime/klmemory.h"
#include "runtime/kltoken.h"
#include "runtime/klfile/klfile.h"

namespace {

CSettingsRez::DeletedHook gDeletedHook = nullptr;

// A settings document may keep the password its user saved: whatever its writing creates
// (the file, its resource part, the side file a rewrite goes through) is its owner's alone.
class OwnerOnlyFiles {
 public:
  // Saves the modes in force and changes only the file mode; the destructor puts both back, on
  // early error returns too.
  OwnerOnlyFiles() {
    vell::platform::GetHostCreationModes(&file_, &folder_);
    vell::platform::SetHostCreationModes(0600, folder_);
  }
  ~OwnerOnlyFiles() { vell::platform::SetHostCreationModes(file_, folder_); }
  OwnerOnlyFiles(const OwnerOnlyFiles&) = delete;
  OwnerOnlyFiles& operator=(const OwnerOnlyFiles&) = delete;

 private:
  unsigned file_ = 0;
  unsigned folder_ = 0;
};

}  // namespace

void CSettingsRez::SetDeletedHook(DeletedHook hook) { gDeletedHook = hook; }

CSettingsRez::~CSettingsRez() {
  if (gDeletedHook != nullptr) gDeletedHook(this);
}

KLErr CSettingsRez::OpenDocument(CKLFile** file) {
  (*file)->SetFork(kKLResourceFork);
  // The first Open may take *file even when it fails, so a second object with the same file spec
  // is prepared for the read-only attempt.
  CKLFile* again = KLNewFile();
  if (again == nullptr) return kErrNoMemory;
  (void)again->CopySpecFrom(*file);
  KLErr e = Open(file, 0);
  if (e == kNoErr) {
    again->Delete();
    writable_ = true;
    return kNoErr;
  }
  // A document that cannot be written (locked, read-only) is still read.
  if (*file == nullptr) *file = again;
  else again->Delete();
  e = Open(file, 1);
  writable_ = false;
  return e;
}

// The count starts at 0, so each holder must call AddRef first: a document that nobody added a
// reference to is deleted by its first Release.
void CSettingsRez::Release(CSettingsRez** doc) {
  if (doc == nullptr || *doc == nullptr) return;
  CSettingsRez* d = *doc;
  *doc = nullptr;
  if (--d->refCount_ < 1) delete d;
}

void CSettingsRez::GetPath(char* buffer, int32_t size) {
  if (size > 0) buffer[0] = 0;
  if (file() != nullptr) (void)file()->GetFullPath(buffer, size);
}

KLErr GetSettingsResource(KLHandle* out, CSettingsRez* doc) {
  *out = 0;
  if (doc == nullptr) return kErrNoSettingsFile;
  const KLHandle h = doc->GetResource(kSettingsResType, kSettingsResId);
  uint32_t size = 0;
  std::string text;
  if (h != 0) {
    KLHandleLock lock(h);
    if (lock) {
      size = lock.size();
      text.assign(lock.chars(), size);
    }
  }
  const size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  KLHandle copy = 0;
  // The extra byte is the terminator: a resource of "A", zero, "B" is cut to "A" above and handed
  // out as 2 bytes. The caller disposes of the handle.
  if (KLPtrToHand(text.c_str(), &copy, static_cast<uint32_t>(text.size() + 1)) != kNoErr) return kErrNoMemory;
  *out = copy;
  return kNoErr;
}

KLErr PutSettingsResource(KLHandle text, CSettingsRez* doc) {
  if (doc == nullptr) return kErrNoSettingsFile;
  std::string bytes;
  {
    KLHandleLock lock(text);
    if (!lock) return 1002;
    bytes.assign(lock.chars(), lock.size());
  }
  const size_t end = bytes.find('\0');
  // The first zero is kept and what follows it dropped: "A", zero, "B" is stored as 2 bytes. Text
  // without a zero is stored as it is.
  if (end != std::string::npos) bytes.resize(end + 1);
  // Tested before the resource is touched, so a refused write leaves the document's text as it
  // was.
  if (!doc->writable() || !doc->IsOpen()) return kErrSettingsLocked;
  OwnerOnlyFiles ownerOnly;
  const KLHandle existing = doc->GetResource(kSettingsResType, kSettingsResId);
  if (existing != 0) {
    if (KLPtrToXHand(bytes.data(), existing, static_cast<uint32_t>(bytes.size())) != kNoErr) return kErrNoMemory;
    KL_TRY(doc->ChangedResource(kSettingsResType, kSettingsResId));
  } else {
    KLHandle h = 0;
    if (KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())) != kNoErr) return kErrNoMemory;
    const KLErr e = doc->AddResource(h, kSettingsResType, kSettingsResId, nullptr);
    if (e != kNoErr) {
      // The handle passes to the document only when AddResource succeeds; after a failure it must
      // be disposed of here.
      KLDispose(&h);
      return e;
    }
  }
  const KLErr e = doc->Compact();
  return e == kNoErr ? KLErr(kNoErr) : KLErr(kErrSettingsLocked);
}

KLErr WriteSettingsDocument(CKLFile* file, std::string_view text) {
  OwnerOnlyFiles ownerOnly;
  CKLFile* f = KLNewFile();
  // Work goes through a copy of the spec because Create may take the file object; the caller keeps
  // its own.
  if (f == nullptr) return kErrNoMemory;
  (void)f->CopySpecFrom(file);
  if (f->Exists()) (void)f->DeleteFile();
  f->SetTypeCreator(kSettingsFileType, kSettingsCreator);
  f->SetFork(kKLResourceFork);
  CRezFmt rez;
  KLErr e = rez.Create(&f, kSettingsFileType, kSettingsCreator);
  // Still set when Create did not take the object, so it is deleted here, on success and failure
  // alike.
  if (f != nullptr) f->Delete();
  if (e != kNoErr) return e;
  std::string bytes(text);
  bytes.push_back('\0');
  KLHandle h = 0;
  if (KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())) != kNoErr) return kErrNoMemory;
  e = rez.AddResource(h, kSettingsResType, kSettingsResId, nullptr);
  if (e != kNoErr) {
    KLDispose(&h);
    return e;
  }
  return rez.Compact();
}

KLErr SetToSettingsFolder(CKLFile* file) {
  KL_TRY(file->SetToAppFolder());
  return file->EnterSubfolder("Settings");
}

KLErr FindSettingsFile(CKLFile* file, unsigned char* name) {
  const std::string given = KLPStrToString(name);
  if (!IsBareSettingsName(given)) return kKLErrFileNotFound;
  if (SetToSettingsFolder(file) != kNoErr) return kKLErrFileNotFound;
  if (file->SetName(given.c_str(), 0) == kNoErr && file->Exists()) return kNoErr;
  // At most 255 characters are copied into the zeroed buffer, so the name stays terminated. The
  // shortened form must pass the bare-name test again before it is tried.
  char dos[256] = {};
  std::strncpy(dos, given.c_str(), sizeof dos - 1);
  (void)KLMakeDosFileName(dos, 0);
  if (dos[0] != 0 && IsBareSettingsName(dos) && file->SetName(dos, 0) == kNoErr && file->Exists()) {
    (void)file->GetName(name);
    return kNoErr;
  }
  return kKLErrFileNotFound;
}
