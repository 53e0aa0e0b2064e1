#include "server/service/itemevents.h"

#include <cstring>

#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/session/session.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/rights.h"
#include "server/store/sessions/sessevent.h"

namespace {

// The session's open container that is `id` (open list, then retrieval queue); null.
OCB* OpenContainerOf(Session* s, const ObjectId& id) {
  for (OCB* list : {s->openList, s->retrievalQueue}) {
    for (OCB* b = list; b != nullptr; b = b->next) {
      if (b->ofr == nullptr || (TypeFlags(b->type) & tfContainer) == 0) continue;
      const ObjectId& have = b->ofr->id;
      if (have.volume == id.volume && have.dirId == id.dirId && have.name[0] == id.name[0] &&
          std::memcmp(have.name + 1, id.name + 1, id.name[0]) == 0) {
        return b;
      }
    }
  }
  return nullptr;
}

}  // namespace

int DeliverItemChanges(Session* s, bool* sent) {
  *sent = false;
  // Events of other kinds go back in their order once the item changes are out.
  SessionEvent* others = nullptr;
  SessionEvent** tail = &others;
  int rc = 0;
  while (SessionEvent* e = TakeSessionEvent(s)) {
    if (e->kind != kEventItemChanged || rc != 0) {
      e->next = nullptr;
      *tail = e;
      tail = &e->next;
      continue;
    }
    uint32_t index = 0;
    std::memcpy(&index, e->payload, sizeof index);
    ObjectId id{};
    std::memcpy(&id, e->payload + 8, sizeof id);
    DisposeSessionEvent(&e);
    OCB* container = OpenContainerOf(s, id);
    if (container == nullptr || IsSessionUserDir(id.volume, static_cast<uint32_t>(id.dirId))) continue;
    ItemRec item;
    if (ReadItemAt(container, static_cast<int32_t>(index), &item) != 0) continue;
    rc = SendItem(s, container, static_cast<int32_t>(index), item);
    if (rc == 0) *sent = true;
  }
  while (SessionEvent* e = others) {
    others = e->next;
    QueueSessionEvent(s, e);
  }
  return rc;
}
