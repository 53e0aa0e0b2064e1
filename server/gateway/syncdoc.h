// The generated sync documents a peer reads from the sync items: a DirSync document (type
// 33) whose body lists this server's directory and a SiteSync document (type 34) whose body
// lists the sites it reaches. Both are made when opened; the body is generated as it is read,
// a packet at a time, and its state lives until the document closes.
#pragma once

#include "runtime/klerr.h"

struct OCB;
struct Session;

// The open's set-up: date now, this site as origin, the subject ("Dir Sync" or "Site Sync"),
// a body length of 1000 (the real one is made when read) and the recipients: "Remote Admin"
// and, for a DirSync document, the directory-sync conference. 0 (a recipient that cannot be
// written is logged "Sync document").
KLErr InitSyncDocument(OCB* block);
// The next packet of the body for the reading session (at most its packet size and 1548
// bytes, lines ending in a carriage return); *done on the last. The body is made on the
// first call: for a DirSync document the full list (peers that are gateways), the alias
// lines ("Alias Sync", peers with client flag bit 1) or the voice lines ("Voice Sync",
// client kind 11); for a SiteSync document the routes as this peer may learn them. 0, 1092
// when the session's memory allowance refuses the text, or the send's code.
KLErr GenerateSyncData(Session* session, OCB* block, bool* done);
// Drops the body's state.
void CloseSyncDocument(const OCB* block);
void ResetSyncDocuments();
