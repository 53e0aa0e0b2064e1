// Self-registration of new users: the account a registration form asks for, with a password
// made up when none was given.
#pragma once

#include "runtime/klerr.h"

class CR;
class UserProfile;

// A new password: 12 characters drawn from the system's random source (lower-case letters
// and digits without the look-alikes 0, 1, l and o), length-prefixed into `out` (13 bytes).
// 0; 1002 when the system gives no random bytes (out empty).
KLErr MakeAutoPassword(unsigned char* out);
// Registers the user a registration form describes: the entry goes into "Autoregistered
// Users" only; a missing user id is made from the first name's initial and the last name (15
// characters); a missing password is made up (MakeAutoPassword). A user id that is taken is
// tried again as the id (cut to 14) followed by 2, 3 and 4. On success the auto-registration
// count goes up and, when the system profile asks for it, the server owner is told (the
// notice never carries the password). *record holds the entry as made. 0; 1028 without a last
// name; the last AddUser's code (1031 when all four ids were taken), logged "Auto-register
// user %#s".
KLErr AutoRegister(CR* record, UserProfile* profile);

struct OCB;
struct Session;
inline constexpr int16_t kAutoRegisterFormId = 110;  // the registration a user fills in
inline constexpr int16_t kRegisteredFormId = 109;    // the new account shown to its user
// The registration form (110) closed after a change, by a session without an account: its
// user id (field 1029), names (1007 first, 1011 initials, 1009 last), six address lines
// (1013, 1015, 1017, 1019, 1021, 1023, joined with carriage returns), password (1031),
// telephone (1025), fax (1027) and a fourth text (1033) make a user (AutoRegister). On success
// form 109 shows the user id and password, and the session logs in as the new user (when that
// fails it is told to log off); on failure form 110 comes back with the user id and password
// given. Form 109 is opened changed, so that closing it sends the login record; form 110
// registers again once the user has changed it. AutoRegister's code (1030 without a session).
KLErr DoAutoRegisterForm(OCB* form);
// Form 109 closed while the session goes on: the login record of the account the
// registration logged in is sent again (reply 4). 0 when there is none to send; the send's code.
KLErr CloseRegisteredForm(OCB* form);
// Forgets the logins waiting for their form 109 (tests, and the end of the server).
void ResetAutoRegisterForms();
