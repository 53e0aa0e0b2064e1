#include "server/host/serverhooks.h"

#include <algorithm>
#include <cstring>

#include "runtime/klstartup.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/host/systasks.h"
#include "server/log/statslog.h"
#include "server/store/objdelete.h"
#include "server/store/sessionrec.h"
#include "server/store/trash.h"

namespace {

struct Walk {
  RetrievalState state;
  CR last;
  uint32_t next = 0;   // the index the open retrieval answers next
  bool open = false;
};

Walk& TheWalk() {
  static Walk walk;
  return walk;
}

void EndWalk(Walk* w) {
  if (w->open) ODEndRetrieval(&w->state);
  w->open = false;
  w->next = 0;
}

// One entry further: 0 with w->last, 1 at the end, or the directory's code.
int32_t Step(Walk* w) {
  int32_t count = 0;
  int32_t e = 0;
  if (!w->open) {
    ODClearCR(&w->state);
    w->open = true;
    w->state.mask = ODSetTypeMask(kODOptUnlisted);
    e = ODFindByCIDTemplate(&count, &w->last, &w->state);
  } else {
    e = ODReposition(&w->state, w->last);
    if (e == 0) e = ODFindEntry(&w->state, &count, &w->last);
  }
  if (e != 0 || count == 0) {
    EndWalk(w);
    return e != 0 ? e : 1;
  }
  ++w->next;
  return 0;
}

StatsSession CurrentStatsSession() {
  StatsSession s;
  const SessionRec* session = CurrentSession;
  if (session == nullptr) return s;
  s.present = true;
  s.loggedIn = session->state == kSessLoggedIn || session->state == kSessLogoutWarn;
  s.number = session->number;
  s.user.assign(reinterpret_cast<const char*>(session->userName + 1),
                std::min<size_t>(session->userName[0], sizeof session->userName - 1));
  return s;
}

int32_t DeleteDirectoryEntry(uint32_t clientId) {
  const uint8_t noUserId[1] = {0};
  return ODDeleteCR(clientId, noUserId);
}

}  // namespace

int32_t DirectoryUserAt(uint32_t index, TrashUser* out) {
  Walk& w = TheWalk();
  if (!w.open || index != w.next) {
    EndWalk(&w);
    for (uint32_t i = 0; i < index; ++i)
      if (int32_t e = Step(&w)) return e;
  }
  if (int32_t e = Step(&w)) return e;
  const CR& r = w.last;
  *out = TrashUser{};
  out->clientId = r.cid();
  out->userClass = r.nameType();
  const uint8_t* id = r.userId();
  out->name[0] = static_cast<unsigned char>(std::min<size_t>(id[0], sizeof out->name - 1));
  std::memcpy(out->name + 1, id + 1, out->name[0]);
  out->volume = r.volume();
  out->dirId = static_cast<int32_t>(r.dirId());
  return 0;
}

void InstallServerHooks() {
  StatsHooks stats;
  stats.session = &CurrentStatsSession;
  SetStatsHooks(std::move(stats));
  ApplyStatsSettings(StatsSettings{});
  ObjDeleteHooks deletion{};
  deletion.deleteDirectoryEntry = &DeleteDirectoryEntry;
  ObjDeleteSetHooks(deletion);
  TrashHooks trash{};
  trash.userAt = &DirectoryUserAt;
  trash.notifyAllSessions = [](uint16_t notice) { return NotifyAllSessions(notice, nullptr, nullptr); };
  TrashSetHooks(trash);
  gStoreDebugLevel = KLGetDebugLevel();
}

void RemoveServerHooks() {
  CloseStatsLog();
  SetStatsHooks(StatsHooks{});
  ObjDeleteResetHooks();
  TrashResetHooks();
  EndWalk(&TheWalk());
}
