// A conference's entry in the organisation directory kept in step with a new name: the entry
// is found by the conference's old name (or made, with a new id, when it has none), takes the
// new name and the conference's folder, flags and privilege groups, and is entered again.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

class ItemRec;

// `item` is the conference's item with its old name. 0; 1017 without an open directory; 1033
// a new name in the directory already; 1028 a name the directory refuses; the conference's
// open and write codes and the directory's codes. A failure to remove the old entry is logged
// ("Rename") and does not fail the call.
KLErr RenameConferenceEntry(const ItemRec& item, const unsigned char* newName);
