// What a server-object window does to its items and to its own object: the list actions
// carried out by the item commands.
#include "client/app/appsession.h"
#include "client/app/itemcommands.h"
#include "client/app/serverobjwindow.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"

KLErr CServerObjWindow::OpenItem(const MLItem& item) {
  const int32_t answer = PrintItem(item, appSession_, this, true, nullptr, 0);
  if (answer == kItemStop) return KLErr(kQVPErrNotLoggedIn);
  return kNoErr;
}

int32_t CServerObjWindow::ApplyItemAction(int32_t kind, const MLItem& item, int32_t parameter) {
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
      // Thread steps, history, uploads, aliases, summaries and file views belong to the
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

int32_t CServerObjWindow::Reopen(CItemAction* command) {
  if (::WaitForQVPBuffer(appSession_).code() != 0) return kItemStop;
  MLItem own = objectInfo;
  own.containerRef = objectId;
  own.index = -1;
  own.iconSource = objectId;
  return command->Apply(own);
}
