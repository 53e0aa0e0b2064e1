// Name look-ups of the address lists: a typed name is resolved by the server (request 30)
// into the directory entry it names, waited for while the session keeps running. This is
// the part of the item commands that form documents need; a look-up that opens a user
// information window for several matches comes with those commands.
#pragma once

#include <cstdint>

#include "protocol/session/qvp_sendreply.h"

class CAppSession;
class CServerObjWindow;

// Look-up statuses.
inline constexpr int32_t kLookupFound = 0;
inline constexpr int32_t kLookupSeveral = 1;
inline constexpr int32_t kLookupNone = 2;
inline constexpr int32_t kLookupFailed = 3;
// Ticks a look-up is waited for.
inline constexpr uint32_t kLookupWaitTicks = 1200;

// The request object of one look-up (request 30, replies matched by the session).
class CNameLookup : public CQVSendReply {
 public:
  CNameLookup(CAppSession* session, int32_t parentObjectId);
  void OnReply(int32_t code, uint8_t* reply) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;

  int32_t status = kLookupFailed;
  int32_t parentObjectId;
  int32_t foundKind = 0;
  int32_t matchList = 0;  // the server's list of several matches (its client object number)
  unsigned char foundName[256] = {};  // KLStr255, in the server's code page
  bool answered = false;
  CAppSession* appSession;  // not owned
};

// Resolves `name` (a KLStr255 in the client's code page; on status 0 it becomes the found
// name) for object `objectId` of `window`'s session, into name list `listKind` at
// `position`. The status: 0 found (*kind its directory kind), 1 several, 2 none, 3 not
// logged in, no answer in time, or a refusal.
int32_t ResolveName(CServerObjWindow* window, int32_t objectId, unsigned char* name, int32_t listKind,
                    int32_t position, bool openFlag, int32_t* kind);
