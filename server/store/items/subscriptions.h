// The subscriptions to a conference: every folder that links the conference (a user's
// mailbox or desktop holding a conference link item) is recorded in the conference's
// "BackLink" list beside its container. When the conference goes, its links go with it.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/store/format/objectid.h"

// Marks for deletion every link to the conference `conference` (its volume and directory
// id) in the folders its "BackLink" list names, so that each subscriber's next audit drops
// the link. A folder in use by a session, or one that cannot be read, is reported
// ("Removing subscription") and passed over. 0; 4105 when the conference has no list; the
// error of reading the list (entries before it are handled).
KLErr RemoveSubscriptions(const ObjectId& conference);
