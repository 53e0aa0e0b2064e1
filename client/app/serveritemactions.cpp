// What a server-object window does to its items and to its own object: the list actions
// carried out by the item commands.
#include <new>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/filexfr.h"
#include "client/app/itemcommands.h"
#include "client/app/objfactory.h"
#include "client/app/openrequest.h"
#include "client/listwin/listpreview.h"
#include "client/app/serverobjwindow.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"

namespace {

// A row of this window's list: its container is this window's object (the listing leaves the
// record's own container word unset).
MLItem OwnRow(const MLItem& item, int16_t objectId) {
  MLItem row = item;
  row.containerRef = objectId;
  return row;
}

}  // namespace

KLErr CServerObjWindow::OpenItem(const MLItem& listed) {
  const MLItem item = OwnRow(listed, objectId);
  const int32_t answer = PrintItem(item, appSession_, this, true, nullptr, 0);
  if (answer == kItemStop) return KLErr(kSrvErrNotLoggedIn);
  return kNoErr;
}

namespace {

// A preview pane lets go of the object it showed: the object forgets its panes (the pane
// disposes of them) and is closed.
void ReleasePreviewObject(void* object) {
  auto* shown = static_cast<CServerObjWindow*>(object);
  shown->previewSerial = 0;
  shown->ClearViews();
  shown->ScheduleDelete();
}

}  // namespace

KLErr CServerObjWindow::PreviewItem(const MLItem& listed, CListPreviewPane* pane, bool fileView) {
  if (pane == nullptr) return kNoErr;
  const MLItem item = OwnRow(listed, objectId);
  // Files are not fetched to be looked at in passing; containers open in their own windows.
  const bool file = item.info.kind == 5 || item.info.kind == 6;  // a file link or a file
  if (fileView || file || IsContainerObjType(item.info.kind)) {
    pane->ReleaseContent();
    return kNoErr;
  }
  SetPreviewTarget(pane->serial());
  const int32_t answer = PrintItem(item, appSession_, this, true, nullptr, 0);
  SetPreviewTarget(0);
  if (answer == kItemStop) return KLErr(kSrvErrNotLoggedIn);
  return kNoErr;
}

void CServerObjWindow::TakePreviewPane(const CQVOpenSendReply* source) {
  CListPreviewPane* pane = source != nullptr ? CListPreviewPane::FromSerial(source->previewSerial) : nullptr;
  if (pane == nullptr) return;
  previewSerial = pane->serial();
  pane->SetContent(this, &ReleasePreviewObject);
}

void CServerObjWindow::LeavePreview() {
  CListPreviewPane* pane = CListPreviewPane::FromSerial(previewSerial);
  if (pane == nullptr) return;
  pane->ReleaseContent();  // this object goes in the idle pass
  Close();
  // Its row hears of it now: by the idle pass the row may name the window opened next.
  if (parentRef.objectId != 0) {
    CServerObjWindow* parentWindow = appSession_->FindObjectWindow(parentRef.objectId);
    if (parentWindow != nullptr && parentWindow != this) parentWindow->ItemChanged(parentRef.index, 0, 0, 0, 0);
    parentRef.objectId = 0;
  }
}

KLErr CServerObjWindow::CreateItem(int32_t kind, int32_t subtype, const unsigned char* name, int32_t formId,
                                   const POINT* at) {
  if (!SessionLoggedIn()) return KLErr(kSrvErrNotLoggedIn);
  uint8_t options[10] = {};
  if (at != nullptr) {
    (void)QVPSet16(options, 0, static_cast<uint16_t>(at->y));
    (void)QVPSet16(options, 2, static_cast<uint16_t>(at->x));
  }
  (void)subtype;  // the server makes calendars of a kind by their form
  SendObjectRequest(static_cast<uint8_t>(kind), objectId, static_cast<int16_t>(formId), name, 0, nullptr,
                    at != nullptr ? options : nullptr, objectId, 0);
  return kNoErr;
}

KLErr CServerObjWindow::NewFormDocument(int32_t templateId, int32_t formId, int32_t kind) {
  return appSession_->NewFromForm(static_cast<int16_t>(formId), static_cast<uint8_t>(kind),
                                  static_cast<int16_t>(templateId), 0, nullptr, nullptr);
}

int32_t CServerObjWindow::ApplyItemAction(int32_t kind, const MLItem& listed, int32_t parameter) {
  const MLItem item = OwnRow(listed, objectId);
  switch (kind) {
    case kActionOpen: {
      CItemPrintIfAllowed open(appSession_, this, 0);
      return open.Apply(item);
    }
    case kActionPrint: {
      CItemPrint print(appSession_, this, 0);
      return print.Apply(item);
    }
    case kActionGetInfo: {
      CItemGetInfo info(appSession_, this, 0);
      return info.Apply(item);
    }
    case kActionDelete: {
      CItemDelete remove(appSession_, this, 0);
      return remove.Apply(item);
    }
    case kActionSend: {
      CItemSend send(appSession_, this, parameter);
      return send.Apply(item);
    }
    case kActionReply: {
      CItemQuoteReply reply(appSession_, this, parameter);
      return reply.Apply(item);
    }
    case kActionForward: {
      CItemRequest24 forward(appSession_, this, 0);
      return forward.Apply(item);
    }
    case kActionDownload: {
      CItemDownload download(appSession_, this, parameter & 1);
      return download.Apply(item);
    }
    case kActionPermissions: {
      CItemPermissions permissions(appSession_, this, 0);
      return permissions.Apply(item);
    }
    case kActionHistory: {
      // Any item's history opens as its own list window (request 57).
      CItemPermissions history(appSession_, this, 1);
      return history.Apply(item);
    }
    case kActionApprove: {
      CItemApprove approve(appSession_, this, 0);
      return approve.Apply(item);
    }
    case kActionAbout: {
      CItemConferenceInfo about(appSession_, this, 0);
      return about.Apply(item);
    }
    case kActionUndelete: {
      CItemRestore restore(appSession_, this, 0);
      return restore.Apply(item);
    }
    default:
      // Thread steps, uploads, aliases, summaries and file views belong to the
      // windows that show them; none is made here yet.
      KLConsolePrintf("Item action %d: not handled by this window\n", static_cast<int>(kind));
      return kItemNotApplicable;
  }
}

KLErr CServerObjWindow::SendItemPartRecord(int32_t part, int32_t index, int32_t value) {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPUpdateRequest::kObject, static_cast<uint16_t>(objectId));
  (void)QVPSet16(record, QVPUpdateRequest::kFieldId, static_cast<uint16_t>(part));
  (void)QVPSet16(record, QVPUpdateRequest::kIndex, static_cast<uint16_t>(index));
  (void)QVPSet16(record, QVPUpdateRequest::kWord, static_cast<uint16_t>(value));
  return CQVSendReply::SendRequest(kQVPUpdateField, record, 0);
}

int32_t CServerObjWindow::DropItems(const ItemDrop& drop) {
  constexpr int32_t kCopy = 1, kMove = 2, kLink = 3;
  constexpr uint32_t kAttrNoMovesIn = 0x08, kAttrItemsDeletable = 0x04;
  auto* from = dynamic_cast<CServerObjWindow*>(drop.source);
  if (from == nullptr || from->appSession() != appSession_) return DropFromAnotherSession(from, drop);
  if (drop.target != nullptr && !IsContainerObjType(drop.target->info.kind)) return 0;
  int32_t code = kQVPMoveItem;
  if (drop.effect == kCopy) {
    code = kQVPCopyItem;
  } else if (drop.effect == kLink) {
    code = kQVPLinkItem;
  } else if (drop.effect != kMove) {
    return 0;
  } else if ((attributes & kAttrNoMovesIn) && !(from->attributes & kAttrItemsDeletable)) {
    code = kQVPLinkItem;
  }
  int32_t sent = 0;
  for (const DroppedItem& d : drop.items) {
    if (!SessionLoggedIn()) break;
    // A move within the folder onto itself or its background: the pane placed the icon.
    if (from == this && code == kQVPMoveItem && (drop.target == nullptr || drop.target->index == d.item.index)) continue;
    uint8_t record[kQVPRecordSize] = {};
    using R = QVPItemMoveRequest;
    (void)QVPSet16(record, R::kSource, static_cast<uint16_t>(from->objectId));
    (void)QVPSet16(record, R::kIndex, static_cast<uint16_t>(d.item.index));
    (void)QVPSet16(record, R::kTarget, static_cast<uint16_t>(objectId));
    (void)QVPSet16(record, R::kTargetIndex, static_cast<uint16_t>(drop.target != nullptr ? drop.target->index : -1));
    (void)QVPSet16(record, R::kAutoPlace, drop.target != nullptr ? 1 : 0);
    (void)QVPSet16(record, R::kLocation, static_cast<uint16_t>(d.v));
    (void)QVPSet16(record, R::kLocation + 2, static_cast<uint16_t>(d.h));
    if (CQVSendReply::SendRequest(code, record, 0) != kNoErr) break;
    ++sent;
  }
  return sent > 0 ? drop.effect : 0;
}

int32_t CServerObjWindow::DropFiles(const std::vector<std::string>& paths, const MLItem* target) {
  constexpr int32_t kCopy = 1;
  if (target != nullptr && !IsContainerObjType(target->info.kind)) return 0;
  const int16_t index = static_cast<int16_t>(target != nullptr ? target->index : -1);
  int32_t started = 0;
  for (const std::string& path : paths) {
    if (!SessionLoggedIn()) break;
    CKLFile* file = KLNewFile();
    if (file == nullptr) break;
    // A folder would go up with its contents, which no transfer here does yet.
    if (!file->SetPathC(path.c_str()).ok() || file->IsFolder()) {
      KLConsolePrintf("Dropped %s: not a file, left out\n", path.c_str());
      file->Delete();
      continue;
    }
    auto* transfer = new (std::nothrow) CFileXfr(appSession_, objectId);
    if (transfer == nullptr) {
      file->Delete();
      break;
    }
    if (!transfer->Upload(kUploadNormal, static_cast<int16_t>(objectId), index, file, nullptr, false, false).ok()) {
      transfer->ScheduleDelete();
      continue;
    }
    ++started;
  }
  return started > 0 ? kCopy : 0;
}

void CServerObjWindow::InsertFile() {
  if (!SessionLoggedIn()) return;
  auto* transfer = new (std::nothrow) CFileXfr(appSession_, objectId);
  if (transfer == nullptr) return;
  // Declined or refused, the transfer goes again at once.
  if (!transfer->ChooseAndUpload(kUploadNormal, static_cast<int16_t>(objectId), -1, nullptr).ok())
    transfer->ScheduleDelete();
}

int32_t CServerObjWindow::Reopen(CItemAction* command) {
  if (::WaitForQVPBuffer(appSession_).code() != 0) return kItemStop;
  MLItem own = objectInfo;
  own.containerRef = objectId;
  own.index = -1;
  own.iconSource = objectId;
  return command->Apply(own);
}
