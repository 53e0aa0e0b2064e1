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

struct OCB;
struct Session;
struct ResolvedItem;

// The query record (672 bytes) the request's fields are unpacked into.
struct QueryRecordLayout {
  static constexpr int32_t kContainer = 0, kIndex = 2, kTemplate = 6, kUid = 142, kPath = 518, kRezType = 550,
                           kRezId = 554, kRezName = 556, kHomePageOwner = 590, kAttachIndex = 632, kFlags = 634,
                           kOptions = 636, kAttachName = 640, kSize = 672;
};
// The request: +0 u16 length of the fields, +2 u16 1, +4 the tagged fields.
struct QueryRequestHead {
  static constexpr int32_t kLength = 0, kEof = 2, kFields = 4;
};
inline constexpr uint16_t kQueryPathField = 1003;

// Whether a path component (length-prefixed) may name an item.
bool PathComponentAllowed(const unsigned char* component);

// Resolves request 68 (`length` bytes, host order; its fields in wire order). 0 and *out:
// the object, the container it lies in (out->container; *ownsContainer when the query opened
// it, the caller then lets go of it with CloseFoundContainer) and its index. 1005 a container
// number the session has not open; 1030 a path component refused or a container without the
// right to open items; 1081 a component or item not found; 1020 no item meets the scan
// options; 1014 an item that is no container where one is needed; 1017 for resource and
// attachment queries; the open and scan codes. On failure nothing stays open.
int32_t OpenQuery68(Session* session, const uint8_t* request, int32_t length, ResolvedItem* out,
                    bool* ownsContainer);
