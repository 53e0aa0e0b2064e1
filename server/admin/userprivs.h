// The privileges on a user configuration form (forms 115 and 125): the profile's own switches
// as tri-state fields, the effective privileges the server shows beside them, and what the
// server does while the form is edited: a changed name, user id or alias is checked at once,
// and a changed switch, limit or flag sends the effective privileges again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

class CR;
class UserProfile;
struct FieldMapEntry;
struct OCB;

// The profile's own switches (tri-states: 0 denied, 1 allowed, 2 not set) over the profile.
const FieldMapEntry* UserPrivilegeFieldMap();
// Whether the form carries any of the profile's own switches (an older form does not: its
// save then keeps the stored switches).
bool HasUserPrivilegeFields(const uint8_t* fields, size_t size);

// Appends the effective display of the entry (its computed privileges as check boxes, the four
// limits, and the unlisted and hidden flags as fields 1327 and 1350) to `buffer` from *used on,
// while it fits in `capacity`. The privileges are computed as a login of client kind 0 would:
// the entry's groups, its own profile (when given), the administrator's and public name's rules.
void PackEffectivePrivileges(const CR& record, const UserProfile* profile, uint8_t* buffer, size_t capacity,
                             size_t* used);

// Reads the user form (as its save would), and with `send` sends the effective display as
// form data (reply 8, data type 20, the last part) for the form's client object number; then
// tidies the names and aliases and runs ValidateCR with `checks` (usermaint.h). Nothing without a
// session. Its result is ValidateCR's, or the read's or send's code ("SpitPrivs" logged).
KLErr SpitPrivs(OCB* form, bool send, int32_t checks);
// A field of a user form (115, 125) the client changed: the user id (1201) checks that no
// other entry has it, the last name (1204) the person name, the extra text (1252) the aliases;
// the unlisted (1227) and hidden (1250) flags, the own switches and the limits send the
// effective display. 0 for any other field; else SpitPrivs's result.
KLErr DoUserFormFieldChange(OCB* form, uint16_t fieldId);
// Installs DoUserFormFieldChange as the object service's user-form field hook.
void InstallUserFormFieldHook();
