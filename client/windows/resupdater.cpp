/*
 * Merges the resources of a received file into a resource file on disk by way of a temporary copy,
 * run from a form window. The old file is read whole and written under a temporary name; resources
 * are replaced in that copy, which is then compacted and flushed. After a backup has been made,
 * the copy takes the old file's place. The window opens a reader on the received file, shows
 * counts taken from it, and on the update command runs the merge with a callback that lets the
 * sessions idle between resources.
 */
#include "client/windows/resupdater.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "client/forms/form.h"
#include "client/objects/commander.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klmemory.h"
#include "runtime/klrezfmt.h"
#include "platform/win32/file.h"
#include "platform/win32/user.h"

namespace {

constexpr int32_t kErrNoMemory = 6001;
constexpr int32_t kErrNoSuchResource = 4705;

// Copied in this order; string lists last and uncounted.
const KLOSType kUpdateOrder[] = {KLFourCC("QVft"), KLFourCC("QVuf"), KLFourCC("QVfs"), KLFourCC("cicn"),
                                 KLFourCC("PICT"), KLFourCC("JPEG"), KLFourCC("GIFf"), KLFourCC("BMP "),
                                 KLFourCC("PNGf"), KLFourCC("snd "), KLFourCC("STR#")};

// Points into the caller's counts; null means the type is copied without being counted.
int32_t* Counter(ResUpdateCounts* counts, int32_t box) {
  switch (box) {
    case kResFormsBox: return &counts->forms;
    case kResPicturesBox: return &counts->pictures;
    case kResIconsBox: return &counts->icons;
    case kResSoundsBox: return &counts->sounds;
    default: return nullptr;
  }
}

struct IdList {
  std::vector<int32_t> ids;
};

// The ids of a type in a source (none when it has no such type).
std::vector<int32_t> IdsOf(CRezFmt* source, KLOSType type) {
  IdList list;
  (void)source->EnumResources(
      type,
      [](KLOSType, int32_t id, const unsigned char*, void* context) -> int32_t {
        static_cast<IdList*>(context)->ids.push_back(id);
        return 0;
      },
      &list);
  return list.ids;
}

// A disk file object for a name in a folder; null without memory.
CDiskFile* FileIn(const char* folder, const char* name) {
  CDiskFile* f = KLNewDiskFile();
  if (f == nullptr) return nullptr;
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = name;
  // The object is deleted on failure, so callers get either null or an object they must Delete
  // themselves.
  if (f->SetSpec(&spec) != kNoErr) {
    f->Delete();
    return nullptr;
  }
  return f;
}

// The whole data of a file.
KLErr ReadWhole(const char* folder, const char* name, std::vector<uint8_t>* bytes) {
  CDiskFile* f = FileIn(folder, name);
  if (f == nullptr) return KLErr(kErrNoMemory);
  KLErr e = f->Open(kKLRead, kKLShareWrite);
  if (e.ok()) {
    // The exception is turned into a code here so that the file is still closed and deleted below.
    try {
      bytes->assign(f->GetSize(), 0);
    } catch (const std::bad_alloc&) {
      e = kErrNoMemory;
    }
    int32_t length = static_cast<int32_t>(bytes->size());
    if (e.ok() && length > 0) e = f->ReadAt(bytes->data(), &length, 0, 0);
    // ReadAt gives back the length it read, and a short read is an error. An empty file skips the
    // read and yields no bytes and no error.
    if (e.ok() && length != static_cast<int32_t>(bytes->size())) e = kKLErrFileRead;
    (void)f->Close();
  }
  f->Delete();
  return e;
}

// Copies the updated types into the open fork: 0 or the first failure.
KLErr CopyResources(CRezFmt* source, CRezFmt* target, ResUpdateCounts* counts, ResUpdateIdle idle, void* context) {
  for (KLOSType type : kUpdateOrder) {
    // The ids are gathered into a list first, so enumerating the source is over before copying of
    // this type starts.
    for (int32_t id : IdsOf(source, type)) {
      // This function owns the copied handle until AddResource succeeds, so both error returns
      // below dispose of it.
      KLHandle h = source->GetResourceCopy(type, id);
      if (h == 0) return KLErr(kErrNoMemory);
      unsigned char name[256] = {0};
      (void)source->GetResourceName(type, id, name);
      // Removing first makes the add a replacement. A target without this resource answers 4705,
      // which is fine: the resource is simply new there.
      const KLErr removed = target->RemoveResource(type, id);
      if (!removed.ok() && removed.code() != kErrNoSuchResource) {
        KLDispose(&h);
        return removed;
      }
      if (const KLErr added = target->AddResource(h, type, id, name); !added.ok()) {
        KLDispose(&h);
        return added;
      }
      // Counted after the add, so when a later resource fails the counts tell how far the copying
      // got.
      if (int32_t* counter = Counter(counts, ResUpdateCounterBox(type))) ++*counter;
      if (idle != nullptr) idle(context);
    }
  }
  return kNoErr;
}

// The new file written, filled and synced under tempName: 0 or the failing step's code.
KLErr BuildUpdatedCopy(CRezFmt* source, const char* folder, const char* name, const char* tempName,
                       ResUpdateCounts* counts, ResUpdateIdle idle, void* context) {
  std::vector<uint8_t> old;
  KL_TRY(ReadWhole(folder, name, &old));
  KL_TRY(KLWriteSyncedFile(folder, tempName, old.data(), static_cast<uint32_t>(old.size())));
  {
    // The fork lives in this inner block so that it is closed and gone before the file is opened
    // again below without sharing.
    CRezFmt fork;
    CKLFile* file = FileIn(folder, tempName);
    if (file == nullptr) return KLErr(kErrNoMemory);
    const KLErr opened = fork.Open(&file, 0);
    // Open got the address of the pointer; a file object still there afterwards is deleted,
    // whether or not the open succeeded.
    if (file != nullptr) file->Delete();
    KL_TRY(opened);
    KLErr e = CopyResources(source, &fork, counts, idle, context);
    if (e.ok()) e = fork.Compact();
    // Closed after a failed copy too, before the error is returned.
    fork.CloseResFile();
    KL_TRY(e);
  }
  // The fork's writes reach the disk before the file takes the old one's place.
  CDiskFile* f = FileIn(folder, tempName);
  if (f == nullptr) return KLErr(kErrNoMemory);
  KLErr e = f->Open(kKLReadWrite, kKLShareNone);
  if (e.ok()) {
    e = f->Flush();
    const KLErr closed = f->Close();
    // A flush error takes precedence, but a failing close alone also stops the update before the
    // old file is touched.
    if (e.ok()) e = closed;
  }
  f->Delete();
  return e;
}

}  // namespace

int32_t ResUpdateCounterBox(KLOSType type) {
  if (type == KLFourCC("QVft") || type == KLFourCC("QVuf") || type == KLFourCC("QVfs")) return kResFormsBox;
  if (type == KLFourCC("PICT") || type == KLFourCC("JPEG") || type == KLFourCC("GIFf") || type == KLFourCC("BMP ") ||
      type == KLFourCC("PNGf")) {
    return kResPicturesBox;
  }
  if (type == KLFourCC("cicn")) return kResIconsBox;
  if (type == KLFourCC("snd ")) return kResSoundsBox;
  return 0;
}

ResUpdateCounts CountUpdateResources(CRezFmt* source) {
  ResUpdateCounts counts;
  for (KLOSType type : kUpdateOrder) {
    if (int32_t* counter = Counter(&counts, ResUpdateCounterBox(type))) {
      *counter += static_cast<int32_t>(IdsOf(source, type).size());
    }
  }
  return counts;
}

// The counts are added to and not reset, so the caller starts them at zero; the pointer must not
// be null, while idle may be.
KLErr UpdateResourceFile(CRezFmt* source, const char* folder, const char* name, ResUpdateCounts* counts,
                         ResUpdateIdle idle, void* context) {
  if (source == nullptr || folder == nullptr || name == nullptr) return KLErr(kKLErrProgram);
  const std::string tempName = std::string(name) + ".NEW";
  const std::string backupName = std::string(name) + ".BAK";
  char target[kKLPathMax + 1], temp[kKLPathMax + 1], backup[kKLPathMax + 1];
  std::strncpy(target, folder, kKLPathMax);
  // strncpy writes no terminator when the folder fills all kKLPathMax characters.
  target[kKLPathMax] = 0;
  std::strcpy(temp, target);
  std::strcpy(backup, target);
  if (KLPathAppend(target, name) == nullptr || KLPathAppend(temp, tempName.c_str()) == nullptr ||
      KLPathAppend(backup, backupName.c_str()) == nullptr) {
    return KLErr(kKLErrBadPath);
  }
  KLErr e = BuildUpdatedCopy(source, folder, name, tempName.c_str(), counts, idle, context);
  if (e.ok()) {
    // The old file is kept beside the new one under a second name.
    (void)DeleteFileA(backup);
    // The backup of an earlier update was just deleted, so one generation is kept. The old file
    // stays under its own name while the backup is made.
    e = KLLinkOrCopyFile(target, backup);
  }
  if (e.ok()) e = KLReplaceFile(temp, target);
  // The temporary file goes whichever step failed; a backup already made stays.
  if (!e.ok()) {
    (void)DeleteFileA(temp);
    return e;
  }
  return KLSyncFolder(folder);
}

// ---- The window. ----

KLErr CResUpdaterWindow::Init(CKLFile** received, CResUpdaterSession* session) {
  char folder[kKLPathMax + 1] = {0}, name[kKLPathMax + 1] = {0};
  // Returns up to the next check leave *received with the caller. ResourceFile is given no buffer
  // size, so it may write at most kKLPathMax characters and a terminator to each.
  if (session == nullptr || !session->ResourceFile(folder, name)) return KLErr(kErrNoResourceFile);
  session_ = session;
  if (received == nullptr || *received == nullptr) return KLErr(kErrNoMemory);
  // From here the window owns the file, and its destructor deletes it even when a later step of
  // Init fails.
  received_ = *received;
  *received = nullptr;
  reader_ = new (std::nothrow) CRezFmt;
  if (reader_ == nullptr) return KLErr(kErrNoMemory);
  // The reader works on a file object of its own; ours names the file to delete at the end.
  CKLFile* file = KLNewDiskFile();
  if (file == nullptr) return KLErr(kErrNoMemory);
  KLErr e = file->CopySpecFrom(received_);
  if (e.ok()) e = reader_->Open(&file, 1);
  if (file != nullptr) file->Delete();
  KL_TRY(e);
  KL_TRY(OpenForm(kResUpdaterForm));
  counts = CountUpdateResources(reader_);
  ShowCounts();
  return kNoErr;
}

CResUpdaterWindow::~CResUpdaterWindow() {
  // The reader goes first, so that it no longer works on the file when the file is deleted from
  // disk.
  delete reader_;
  reader_ = nullptr;
  if (received_ != nullptr) {
    (void)received_->Close();
    (void)received_->DeleteFile();
    received_->Delete();
    received_ = nullptr;
  }
}

void CResUpdaterWindow::ShowCounts() {
  if (form == nullptr) return;
  const std::pair<int32_t, int32_t> boxes[] = {{kResFormsBox, counts.forms},
                                               {kResPicturesBox, counts.pictures},
                                               {kResIconsBox, counts.icons},
                                               {kResSoundsBox, counts.sounds}};
  for (const auto& [id, value] : boxes) (void)form->SetBoxLong(form->GetBoxPtr(id, 0, 1), value);
}

int32_t CResUpdaterWindow::DoCommand(int32_t command) {
  if (command != kCmdResUpdate) return CFormWind::DoCommand(command);
  char folder[kKLPathMax + 1] = {0}, name[kKLPathMax + 1] = {0};
  // The update counts upwards in this same member, so it has to start from zero.
  counts = ResUpdateCounts{};
  ShowCounts();
  if (reader_ == nullptr || session_ == nullptr || !session_->ResourceFile(folder, name)) {
    lastUpdate = kErrNoResourceFile;
    if (session_ != nullptr) session_->PendingAlert(kResUpdateFailedAlert, lastUpdate.code());
    return 1;
  }
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  lastUpdate = UpdateResourceFile(
      reader_, folder, name, &counts,
      [](void* context) {
        auto* window = static_cast<CResUpdaterWindow*>(context);
        MSG timer;
        (void)PeekMessageA(&timer, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
        window->session_->IdleSessions();
      },
      this);
  // Shown after a failure as well, with the counts reached by then.
  ShowCounts();
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  if (!lastUpdate.ok()) {
    session_->PendingAlert(kResUpdateFailedAlert, lastUpdate.code());
    return 1;
  }
  session_->CloseWindows();
  (void)PostAppCommand(kCmdResourcesUpdated, 0);
  return 1;
}
