// The create-then-open replies of a new document.
#include "client/app/autocreate.h"

#include "client/app/appsession.h"
#include "client/app/serverobjwindow.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"

namespace {
// The create reply's words: result, the folder's client object number, the client's
// reference, the new item's index.
constexpr int32_t kCreateFolderWord = QVPCreateReply::kContainer;
constexpr int32_t kCreateIndexWord = QVPCreateReply::kIndex;
// The folder and index open the item; the third word (0) asks for no item record.
constexpr int16_t kOpenPlain = 0;
// Replies to the document's own inserts, deletes and close.
constexpr int32_t kReplyInsert = 10, kReplyDelete = 11, kReplyClose = 12;
}  // namespace

void CAutoCreate::HandleReply(CServerObjWindow* document, int32_t code, uint8_t* record) {
  switch (code) {
    case kQVPCreateObject: {
      const int32_t result = static_cast<int16_t>(QVPRec16(record, QVPReply::kResult));
      if (result != 0) {
        document->ScheduleDelete();
        document->appSession()->ReportError(0, result, nullptr);
        return;
      }
      newFolderId = static_cast<int16_t>(QVPRec16(record, kCreateFolderWord));
      newIndex = static_cast<int16_t>(QVPRec16(record, kCreateIndexWord));
      if (newFolderId == 0) {
        // Made outside any container: the item lies in the user's mailbox, for which the
        // server sends no item record. It is opened at once, as a reply made there is.
        newFolderId = kMailboxObjectId;
        document->OnWillOpen(newFolderId, newIndex);
        document->SendOpenRequest(static_cast<int16_t>(newFolderId), static_cast<int16_t>(newIndex), kOpenPlain);
        return;
      }
      awaitingItem = true;
      if (!document->session()->AddPendingReply(document, kQVPObjectData, 0, 0)) {
        awaitingItem = false;
        document->ScheduleDelete();
        document->appSession()->ReportError(0, kQVPErrClientOutOfMemory, nullptr);
      }
      return;
    }
    case kQVPObjectData:
      if (!awaitingItem) break;
      awaitingItem = false;
      {
        const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
        if (kind == kDataList || kind == kDataListStream) {
          // The folder's window, when open, lists the new item.
          const int16_t folder = static_cast<int16_t>(QVPRec16(record, QVPObjectData::kObjectNumber));
          if (CServerObjWindow* w = document->appSession()->FindObjectWindow(folder))
            if (w != document) w->OnObjectData(record);
        }
      }
      document->SendOpenRequest(static_cast<int16_t>(newFolderId), static_cast<int16_t>(newIndex), kOpenPlain);
      return;
    case kQVPOpenObject: {
      const bool opened = QVPRec16(record, QVPReply::kResult) == 0;
      document->CQVSendReply::OnReply(code, record);
      if (opened && !document->IsDeletePending()) {
        ParentReference where;
        where.objectId = static_cast<int16_t>(newFolderId);
        where.index = static_cast<int16_t>(newIndex);
        where.kind = 2;
        // Kept also while the folder has no window here: its window finds the item by it.
        document->parentRef = where;
        document->SetPathFromParent(where, 0);
      }
      return;
    }
    case kReplyInsert:
    case kReplyDelete:
    case kReplyClose:
      break;
    default:
      KLConsolePrintf("CAutoCreate: QVP Reply %d out of sequence\n", static_cast<int>(code));
      break;
  }
  document->CQVSendReply::OnReply(code, record);
}
