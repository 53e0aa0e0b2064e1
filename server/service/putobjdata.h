// A client's name-list data put into an open object, routed by the object's type: the names of
// documents, and the privilege groups, permission entries and member links of a container's
// access list.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct OCB;
class ItemRec;

// Writes `record` (a NameID) at `position` of part `dataType` of the open object with `op`
// (namelists.h), `extra` the full name of a new name (length-prefixed, or null). ACL objects
// need rights bit 0x0001 (1030) and go through ACLDataOp; a name inserted into a Chat invites
// its user (ChatInvite's codes; 1017 another operation); Hit objects are served by their own
// layer (1017); other objects StuffNameExt. 0; 1015 without an object; the codes of the route
// taken.
KLErr PutObjData(OCB* block, int32_t dataType, int32_t position, uint8_t* record, int32_t op,
                   const unsigned char* extra);

// The access-list parts of the container whose file `acl` has open:
//   19: privilege groups of the container's own list (a NameID of kind 16 or 19 names the
//       group by its extended index); insert (1023 for another kind; 1018 when the list would
//       pass 100 bytes) and delete; other operations do nothing;
//   29: permission entries (the NameID's id; kind 11, a group, with its group number);
//   30: member links: an insert places a link to the container into the member's desktop
//       ("ENInfo" in the NameID's mailbox folder).
// 0; 1017 another part or a member link delete; 1021 the lock; the codes of the list, the
// entry operation and PlaceItemLink.
KLErr ACLDataOp(OCB* acl, int32_t dataType, int32_t position, uint8_t* record, int32_t op);

// The item record a link to an open object carries when the object has no parent to read it
// from: its location, name (23 characters) and type, icon 26093 (-8 for a Conference).
void MakeLinkItem(const OCB* block, ItemRec* out);
