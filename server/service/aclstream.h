// The retrieval of an open permission list (an ACL block): the list's settings form, then the
// names of the privilege groups the container belongs to, its permission entries with the
// name each names, and the users who link to it, one record per message.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct Session;

// Data types of a permission list's retrieval, in the order they are sent.
inline constexpr uint16_t kDataGroupName = 19;   // a privilege group's name (length-prefixed)
inline constexpr uint16_t kDataPermEntry = 29;   // a permission entry (the 30-byte record below)
inline constexpr uint16_t kDataBackLink = 30;    // a user who links to the container (the same record)

// A permission entry as the client's permission editor takes it: the name's kind, the name
// (length-prefixed, at most 23 characters) and the rights. Group entries have kind 11; an
// entry whose user is no longer in the directory has kind 1 and no name.
struct AclEntryRecord {
  static constexpr int32_t kKind = 0, kName = 2, kRights = 26, kSize = 30;
  static constexpr int32_t kNameField = 24;
};
// Where the record sits in its object-data message.
inline constexpr int32_t kAclEntryAt = 8;
inline constexpr uint16_t kAclGroupKind = 11;
inline constexpr uint16_t kAclGoneKind = 1;

// The first data type of a permission list's retrieval (its settings form).
void StartAccessListRetrieval(OCB* list);
// One step of the retrieval: up to `perStep` records of the current part, moving on to the
// next part when one ends; *finished after the last. 0 or the send's or the reads' error.
KLErr StepAccessList(Session* session, OCB* list, uint32_t perStep, bool* finished);
