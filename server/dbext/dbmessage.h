// Messages an extension makes: its answer to a document carries answer flag 4, and its parts
// give the recipient (4), the sender (8), the subject (9) and the body (6, in pieces). The
// message is made in the recipient's folder, else the sender's, else the session user's
// mailbox, and queued for delivery with the body's last piece.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct DBExtensionRecord;
class NameID;
struct Session;

inline constexpr uint32_t kDbMessagePartSize = 511;

// Fetches the transaction's parts until the message is queued, then ends the transaction
// (also on failure). 0; on any failure "DB: Message failed" on the console and the code: a
// part of another id, part 800, a body before a recipient, a message that has nowhere to be
// made (no folder of the recipient or the sender, and no session mailbox), the mail code's.
KLErr RunMessageTransaction(Session* session, DBExtensionRecord* ext, uint32_t transaction);

// A name (length-prefixed, at most 200 characters) resolved as a mail recipient: 0 and its
// name record (*remote for a name of another site); when nothing or an error comes back, a
// system name (kind 9) of its first 24 characters and 1081.
KLErr ResolveExtensionName(const unsigned char* name, NameID* out, bool* remote);
