// The one-line descriptions of directory entries that the gateway services read: alias
// lines (the Internet service, client kind 10) and voice lines (the voice service, kind
// 11). They are sent with every change of an entry and make up the bodies of "Alias Sync"
// and "Voice Sync" documents. Texts that hold a double quote or a control character make no
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CR;

// "*\t<cid>\r" for a deleted-entry marker (name type 6); "R\t..." a remote name, "S\t..." a
// route, "A\t..." a person, "C\t..." a conference, "G\t..." a gateway. Unless `force`, a
// record without extra text is written only for a person, and only while the automatic
// alias style (form 82's option) is not 1103. Empty when the record makes no line.
std::string AliasSyncLine(const CR& record, bool force);
// "P", "C" or "T" (persons, conferences, telecom users), then first name, initials, last
// name, user id, the voice field (tagged field 1255) and the client id, tab-separated;
// "*\t<cid>\r" for name type 6. Unless `force`, a record without a voice field makes none.
std::string VoiceSyncLine(const CR& record, bool force);
// The alias line for client kind 10, the voice line for 11, else none.
std::string SyncLineForCR(uint32_t clientKind, const CR& record, bool force);
// The line for a changed entry sent to a service session (the user-change notice's entry):
// zero-terminated into `out`; its length, 0 when there is none or it does not fit `room`.
// A non-zero `value` forces the line.
size_t DirectoryChangeLine(uint32_t clientKind, const CR& record, int32_t value, char* out, size_t room);
