// Open queries of request 68: the client names the object to open by a query record of
// tagged form fields instead of an item number: a path of folder names below a container,
// the next item of a container that meets scan options, an item by unique id, or the home
// page folder of another user.
//
// Path components come from the client: a component that is empty, longer than 31
// characters, "." or "..", or that holds a path separator or a NUL is refused (1030); a
// component only ever names an item of the container reached so far, so a path never leaves
// the post office.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct Session;
struct ResolvedItem;

inline constexpr uint16_t kQueryPathField = 1003;

// Whether a path component (length-prefixed) may name an item.
bool PathComponentAllowed(const unsigned char* component);

// A resource of an uploaded file's resource fork a query asks for.
struct QueryResource {
  bool asked = false;
  uint32_t type = 0;               // KLOSType
  int16_t id = 0;
  unsigned char name[32] = {};     // empty: by id
};

// The desktop ("ENInfo") of the user `name` and that user's second privilege word. 0; 1003
// no such user; 1014 an entry without a mailbox; 1030 a hidden entry; the profile's codes.
KLErr FindHomePageOwner(const unsigned char* name, ObjectId* desktop, uint16_t* privilegeWord2);

// Points the open file object `block` (File or QVF) at one resource of its resource fork: its
// stream becomes that resource's bytes. By `type` and `id1`, else `id2` when id1 is missing
// and id2 is not 0; by `name` when not empty. 0; 1014 for another type; the fork's open code;
// 4705 no such resource, 4702/4107 a damaged fork.
KLErr OpenResourceOfFile(OCB* block, uint32_t type, int16_t id1, int16_t id2, const unsigned char* name);

// Resolves request 68 (`length` bytes, host order; its fields in wire order). 0 and *out:
// the object, the container it lies in (out->container; *ownsContainer when the query opened
// it, the caller then lets go of it with CloseFoundContainer) and its index. 1005 a container
// number the session has not open; 1030 a path component refused or a container without the
// right to open items; 1081 a component, item or attachment not found, or the home page
// folder missing (and no "Resume" to show instead); 1020 no item meets the scan options or an
// attachment index past the count; 1014 an item that is no container where one is needed, or
// no document where an attachment is asked for; 1030 a home page owner without the home page
// privilege; 1003 no such owner; 1066 an attachment still being uploaded; 1017 for the size
// limit option; the open and scan codes. *resource (may be null) receives the resource the
// query asks for; the caller points the opened file at it. On failure nothing stays open.
KLErr OpenQuery68(Session* session, const uint8_t* request, int32_t length, ResolvedItem* out,
                    bool* ownsContainer, QueryResource* resource = nullptr);
