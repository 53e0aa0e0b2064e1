// The system profile form (form 122, "System Profile"): the server's settings as the
// administrator edits them, built from the stored system profile and a second record of
// figures and switches held elsewhere, and written back when the form is closed.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/klerr.h"

struct OCB;
struct Session;

inline constexpr int16_t kSysProfileFormId = 122;

// The form's tagged fields. 0; 1029 for a session that is not an administrator's (a
// sessionless batch run may).
KLErr BuildSysProfileForm(Session* session, std::vector<uint8_t>* fields);
// Reads a closed form 122 back: the system profile's fields, the default volume, whether
// logons are disabled, the run-time settings block (fields 1901-1906) and, for an
// administrator, the retrieval and dispatch budgets; a logout-warning lead of 270 is stored as
// 271; option bit 9 (only the administrator may change it) keeps its value for anyone else.
// The priority mode is applied (through the applier set below) and the profile is written to
// the post office ("Writing system profile" on failure). 0; 1007 for a damaged form; the
// write's code.
KLErr WriteSysProfileForm(OCB* form);
// What applies the profile's priority mode to the process and the task loop (the host's;
// null: nothing is applied).
void SetPriorityModeApplier(void (*apply)(uint16_t mode));
// Opens the form on the session's client (request 46): 0; 1029 for a non-administrator;
// the form's open codes. A desk server's owner gets the desk server's settings (form 89).
KLErr ShowSysProfileForm(Session* session);
