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
