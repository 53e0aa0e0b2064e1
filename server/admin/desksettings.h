// The desk server's settings form (form 89): the home gateway's connection, its runs and
// what it scans, kept in the home gateway's document, beside three values of the system
// profile and the two routing switches. Shown to the owner in place of the system profile.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

struct OCB;
struct Session;

inline constexpr int16_t kDeskSettingsForm = 89;

// Opens form 89 on the owner's client, filled from the home gateway and the system values; the
// home server's password is never sent (field 1001 stays blank). 0; 1030 for a session that
// is not the owner's; 1081 without a home gateway; the send's codes.
KLErr SendDeskSettingsForm(Session* session);

// Reads a closed, changed form 89: the three system values and the routing switches are
// stored, the threshold below 2 becomes 1 with "send mail at once" and else 0, the retry limit
// is 1 when a retry document is named (else 0) with interval 0, and the home gateway's
// document takes the form's values and is installed again (a blank password keeps the stored
// one). Progress notice 0 goes to the sessions. 0; 1030 when the form's session is not the
// owner's; 1081 without a home gateway; 1007 for a damaged form; the store's codes.
KLErr SaveDeskSettings(OCB* form);
