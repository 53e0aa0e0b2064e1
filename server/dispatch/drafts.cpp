#include "server/dispatch/drafts.h"

#include <algorithm>

#include "protocol/qvp_records.h"
#include "server/log/srvlog.h"
#include "server/service/itemattr.h"
#include "server/service/itemdelete.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/format/objectid.h"
#include "server/store/objects/openobj.h"

void RememberCreatedItem(Session* session, const ObjSpec& location) {
  constexpr size_t kMaxDrafts = 64;  // a session keeps its latest ones
  auto& drafts = session->createdDrafts;
  if (drafts.size() >= kMaxDrafts) drafts.erase(drafts.begin());
  drafts.push_back(location);
}

void KeepAllDrafts(Session* session) { session->createdDrafts.clear(); }

bool TakeDiscardedDraft(Session* session, const OCB* block, bool discard, OCB** container, int32_t* index) {
  *container = nullptr;
  *index = -1;
  auto& drafts = session->createdDrafts;
  if (drafts.empty() || block == nullptr || block->ofr == nullptr) return false;
  ObjSpec location{};
  ObjectIdToObjSpec(block->ofr->id, &location);
  const auto found =
      std::find_if(drafts.begin(), drafts.end(), [&](const ObjSpec& d) { return SameObjSpec(d, location); });
  if (found == drafts.end()) return false;
  // Kept (saved) or discarded, it is no draft of this session's any more.
  drafts.erase(found);
  if (!discard || block->parent == nullptr || block->itemIndex < 0) return false;
  *container = block->parent;
  *index = block->itemIndex;
  return true;
}

void DeleteDiscardedDraft(Session* session, OCB* container, int32_t index) {
  const int32_t e = ItemDeleteOp(index, container, kItemSystemDelete, nullptr, kDeleteSkipRights, session->userId,
                                 session->profile).code();
  if (e != 0) {
    LogError("Deleting a discarded new document", e);
    return;
  }
  // Every other session's listings hear of it; each of this session's blocks on the folder
  // (the client's windows on it) takes it as the answer to a delete of that row.
  NotifyItemChange(container, index, session);
  for (OCB* head : {session->openList, session->retrievalQueue}) {
    for (OCB* b = head; b != nullptr; b = b->next) {
      if (b->ofr != container->ofr || b->internal != 0) continue;
      uint8_t reply[kQVPRecordSize] = {};
      (void)QVPSet16(reply, 2, static_cast<uint16_t>(b->ref));
      (void)QVPSet16(reply, 4, static_cast<uint16_t>(index));
      if (const KLErr sent = ObjSvcSend(session, kQVPDeleteFieldData, reply, 6); !sent.ok()) {
        LogError("Listing a discarded new document", sent.code());
        return;
      }
    }
  }
}
