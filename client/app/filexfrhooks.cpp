// Where file transfers start: the object factory's type 6 and unasked downloads, the item
// downloads of list windows and the attachments of form documents.
#include <new>

#include "client/app/appsession.h"
#include "client/app/filexfr.h"
#include "client/app/formdoc.h"
#include "client/app/itemcommands.h"
#include "client/app/objfactory.h"
#include "client/app/objectsregister.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kErrNoMemory = 6001;

CServerObjWindow* MakeTransfer(CAppSession* session, const uint8_t*) {
  return new (std::nothrow) CFileXfr(session, -1);
}

int32_t StartDownload(CAppSession* session, const DownloadStart& start) {
  auto* transfer = new (std::nothrow) CFileXfr(session, -1);
  if (transfer == nullptr) return kErrNoMemory;
  KLOSType creator = 0, type = 0;
  (void)KLFileNameToCreatorType(start.name, &creator, &type);
  const KLErr e = transfer->DownloadToFolder(start.container, start.index, 0, start.name, type, creator, false,
                                             start.launch ? kOpenAfter : kOpenSave, start.noReplace);
  if (!e.ok()) transfer->ScheduleDelete();
  return e.code();
}

// A file dropped on a form document that no field took: a new attachment of its object.
int32_t AttachDroppedFile(CFormDoc* document, const char* path) {
  CKLFile* file = KLNewFile();
  if (file == nullptr) return kErrNoMemory;
  if (!file->SetPathC(path).ok()) {
    file->Delete();
    return kErrCannotOpenFile;
  }
  auto* transfer = new (std::nothrow) CFileXfr(document->appSession(), document->objectId);
  if (transfer == nullptr) {
    file->Delete();
    return kErrNoMemory;
  }
  const KLErr e = transfer->Upload(kUploadAttach, document->objectId, -1, file, nullptr, false, true);
  if (!e.ok()) transfer->ScheduleDelete();
  return e.code();
}

// Command 160 of a form document: a file the user picks, as a new attachment (entry -1) or
// the rest of a partial one (its name checked).
int32_t ChooseAttachment(CFormDoc* document, int32_t entry, const unsigned char* name, bool checkName) {
  auto* transfer = new (std::nothrow) CFileXfr(document->appSession(), document->objectId);
  if (transfer == nullptr) return kErrNoMemory;
  const KLErr e = transfer->ChooseAndUpload(kUploadAttach, document->objectId, static_cast<int16_t>(entry),
                                            checkName ? name : nullptr);
  if (!e.ok()) transfer->ScheduleDelete();
  return e.code();
}

}  // namespace

void RegisterFileTransfers() {
  SetObjectWindowMaker(ObjWindowClass::kFileXfer, &MakeTransfer);
  SetFileTransferStarter(&StartDownload);
  SetAttachFileHook(&AttachDroppedFile);
  SetChooseUploadHook(&ChooseAttachment);
}
