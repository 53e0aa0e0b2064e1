// The resource updater window (form 131): what a received resource file holds, and its copy
// into the session's resources.
#include "client/app/resupdater.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "client/app/appsession.h"
#include "client/app/rezretriever.h"
#include "client/app/sessionres.h"
#include "client/forms/form.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klrestypes.h"
#include "runtime/klrezfmt.h"

namespace {

// The types the updater takes, in the order it copies them, and the counter each feeds (an
// index into the four boxes). String lists are not taken: a server's file would replace the
// program's own texts for good, as other types outside the kept set would.
struct Kept {
  KLOSType type;
  int32_t counter;
};
constexpr Kept kKept[] = {{KLFourCC("QVft"), 0}, {KLFourCC("QVuf"), 0}, {KLFourCC("QVfs"), 0}, {KLFourCC("cicn"), 2},
                          {KLFourCC("PICT"), 1}, {KLFourCC("JPEG"), 1}, {KLFourCC("GIFf"), 1}, {KLFourCC("BMP "), 1},
                          {KLFourCC("PNGf"), 1}, {KLFourCC("snd "), 3}};
constexpr int32_t kBoxes[] = {kUpdaterBoxForms, kUpdaterBoxPictures, kUpdaterBoxIcons, kUpdaterBoxSounds};

struct WalkState {
  CResUpdaterWindow* window;
  CRezFmt* reader;
  CResSource* destination;  // null while counting
  int32_t* counter;
  int32_t failures;
};

}  // namespace

CResUpdaterWindow::~CResUpdaterWindow() { DropReceived(); }

void CResUpdaterWindow::DropReceived() {
  delete reader_;
  reader_ = nullptr;
  if (received_ != nullptr) {
    (void)received_->DeleteFile();
    received_->Delete();
    received_ = nullptr;
  }
}

KLErr CResUpdaterWindow::Init(CKLFile** file, CAppSession* session) {
  if (file == nullptr || *file == nullptr) return KLErr(kErrUpdaterNotMade);
  if (session == nullptr) {
    (*file)->Delete();
    *file = nullptr;
    return KLErr(kErrNoResourceDestination);
  }
  session_ = session;
  received_ = KLNewFile();
  reader_ = new (std::nothrow) CRezFmt;
  if (received_ == nullptr || reader_ == nullptr || !received_->CopySpecFrom(*file).ok()) {
    (*file)->Delete();
    *file = nullptr;
    DropReceived();
    return KLErr(kErrUpdaterNotMade);
  }
  // The resources are the file's data, or its resource fork when it came with one.
  KLErr e = reader_->Open(file, 1);
  if (*file != nullptr) {
    (*file)->Delete();
    *file = nullptr;
  }
  if (!e.ok()) {
    CKLFile* fork = KLNewFile();
    if (fork != nullptr && fork->CopySpecFrom(received_).ok()) {
      (void)fork->SetFork(kKLResourceFork);
      e = reader_->Open(&fork, 1);
    }
    if (fork != nullptr) fork->Delete();
  }
  if (e.ok()) e = OpenForm(kFormResourceUpdater);
  if (!e.ok()) {
    DropReceived();
    return e;
  }
  Walk(false);
  ShowCounts();
  return kNoErr;
}

void CResUpdaterWindow::Walk(bool copy) {
  std::fill(std::begin(counts_), std::end(counts_), 0);
  if (reader_ == nullptr) return;
  CResSource* destination = nullptr;
  if (copy) {
    if (session_->resourceSource == nullptr) session_->resourceSource = new (std::nothrow) CSessionResources;
    destination = session_->resourceSource;
    if (destination == nullptr) {
      KLSetPendingAlert(0, kErrResourcesNotWritten, nullptr);
      return;
    }
  }
  WalkState state{this, reader_, destination, nullptr, 0};
  for (const Kept& k : kKept) {
    state.counter = &counts_[k.counter];
    (void)reader_->EnumResources(
        k.type,
        [](KLOSType type, int32_t id, const unsigned char* name, void* context) -> int32_t {
          auto* s = static_cast<WalkState*>(context);
          if (s->destination != nullptr) {
            KLHandle h = s->reader->GetResourceCopy(type, id);
            if (h == 0 || !s->destination->AddResource(h, type, id, name).ok()) {
              if (h != 0) KLDispose(&h);
              ++s->failures;
              return 0;
            }
          }
          ++*s->counter;
          return 0;
        },
        &state);
  }
  if (state.failures > 0) KLSetPendingAlert(0, kErrResourcesNotWritten, nullptr);
  // The session's resources are looked up with the program's from now on.
  if (copy) session_->MakeCurrent();
}

void CResUpdaterWindow::ShowCounts() {
  if (form == nullptr) return;
  for (size_t i = 0; i < std::size(kBoxes); ++i) {
    const std::string text = std::to_string(counts_[i]);
    if (CBox* box = form->GetBoxPtr(kBoxes[i], 0); box != nullptr)
      (void)form->SetBoxData(box, text.data(), static_cast<int32_t>(text.size()));
  }
  form->InvalidateAll();
}

int32_t CResUpdaterWindow::Count(int32_t box) const {
  for (size_t i = 0; i < std::size(kBoxes); ++i)
    if (kBoxes[i] == box) return counts_[i];
  return -1;
}

int32_t CResUpdaterWindow::DoCommand(int32_t command) {
  if (command != kCmdUpdateResources) return CFormWind::DoCommand(command);
  Walk(true);
  ShowCounts();
  KLConsolePrintf("Resource updater: %ld forms, %ld pictures, %ld icons, %ld sounds\n", counts_[0], counts_[1],
                  counts_[2], counts_[3]);
  Close();
  return 1;
}

int32_t OpenResourceUpdater(CAppSession* session, CKLFile* file) {
  auto* window = new CResUpdaterWindow;
  const KLErr e = window->Init(&file, session);
  if (!e.ok()) {
    CPropertyRoot::Dispose(window);
    return e.code();
  }
  return 0;
}
