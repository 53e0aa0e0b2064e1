// The one-line descriptions of directory entries that the gateway services read: alias
// lines (the Internet service, client kind 10) and voice lines (the voice service, kind
// 11). They are sent with every change of an entry and make up the bodies of "Alias Sync"
// and "Voice Sync" documents. Texts that hold a double quote or a control character make no
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"

class CR;

// The mail-account lines ("M\t...") of an entry that carries them, NUL-terminated into
// `buffer` (below `size` bytes); the user configuration that holds them belongs to the
// administration, above this layer. deskserver's start-up (server/host) installs it; without
// it an alias line goes without its account lines.
using MailAccountLinesHook = KLErr (*)(const CR& record, char* buffer, size_t size);
void SetMailAccountLinesHook(MailAccountLinesHook hook);
// The longest alias line with its account lines.
inline constexpr size_t kAliasLineBudget = 499;

// "*\t<cid>\r" for a deleted-entry marker (name type 6); "R\t..." a remote name, "S\t..." a
// route, "A\t..." a person, "C\t..." a conference, "G\t..." a gateway. Unless `force`, a
// record without extra text and without mail accounts (bit 8 of its name-type word, which
// the user configuration form sets) is written only for a person, and only while the
// automatic alias style (form 82's option) is not 1103. An entry with mail accounts has its
// account lines after its own, the whole within kAliasLineBudget. Empty when the record
// makes no line.
std::string AliasSyncLine(const CR& record, bool force);
// "P", "C" or "T" (persons, conferences, telecom users), then first name, initials, last
// name, user id, the voice field (tagged field 1255) and the client id, tab-separated;
// "*\t<cid>\r" for name type 6. Unless `force`, a record without a voice field makes none.
std::string VoiceSyncLine(const CR& record, bool force);
// The entry's voice field (tagged field 1255 of its extra data, at most 100 characters), or
// empty: the voice service follows the users that have one.
std::string CRVoiceField(const CR& record);
// The alias line for client kind 10, the voice line for 11, else none.
std::string SyncLineForCR(uint32_t clientKind, const CR& record, bool force);
// The line for a changed entry sent to a service session (the user-change notice's entry):
// zero-terminated into `out`; its length, 0 when there is none or it does not fit `room`.
// A non-zero `value` forces the line.
size_t DirectoryChangeLine(uint32_t clientKind, const CR& record, int32_t value, char* out, size_t room);
