// Ending one subscription: the link item on a subscriber's desktop that points at a
// subscribed conference or folder, found through the object's "BackLink" list or on a given
// desktop. The deletion of an object ends all its subscriptions at once through the store
// (server/store/items/subscriptions.h).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

// Modes of RemoveBackLink.
inline constexpr int32_t kBackLinkFromList = 0;   // the desktop named by the object's back-link list
inline constexpr int32_t kBackLinkOnDesktop = 1;  // the desktop given
inline constexpr int32_t kBackLinkDeleting = 2;   // the desktop given, while the object itself goes

// Removes the link to `object` from a subscriber's desktop. Mode 0 takes the desktop from
// entry `index` of the object's back-link list (a negative index: the entry of client id
// `cid`); modes 1 and 2 take `desktop`. In modes 0 and 1 only a link item (flag 0x1000) is
// removed; an item that refers to the object but is no link stays (mode 0 logs "Back link was
// not subscribed"). A desktop that cannot be opened in mode 0 is a dead back link: logged
// "Dead back link" with the open's code, and its entry leaves the list. 0 (also when the
// desktop holds no such item); 1081 when no desktop was found or given; the removal's and
// the list's codes.
KLErr RemoveBackLink(const ObjectId& object, int32_t index, uint32_t cid, int32_t mode, const ObjectId* desktop);
