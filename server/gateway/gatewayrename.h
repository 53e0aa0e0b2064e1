// Renaming a gateway document (form 126) in the "Gateways" folder: the gateway's name is kept
// in the document's item, the document's display name, the gateway's directory entry (name
// type 4) and the gateway table, and a rename changes them together, so that the next start
// reads the document under its new name and finds its own entry.
#pragma once

#include "runtime/klerr.h"

class ItemRec;

// The directory side of a gateway document's rename: the new name must be no other active
// gateway's (1080) and free in the directory (the home link's name check, 1080); then the
// gateway's directory entry and table entry take it. Other items go to the rename that was
// installed before (a conference's entry, or 1017 for another administration form).
KLErr RenameGatewayDocument(const ItemRec& item, const unsigned char* newName);

// Installs RenameGatewayDocument in front of the item rename's directory hook (once).
void InstallGatewayRenameHook();
void ResetGatewayRenameHook();
