// User maintenance a session asks for: its own password change (request 33), deleting a
// directory user (request 65) and the user configuration form (request 64).
//
// Passwords stay in the user's profile and in the request record; they never reach a log
// line, and the copies made here are cleared before returning.
#pragma once

#include "runtime/klerr.h"

#include <cstdint>
#include <vector>

class CR;
class UserProfile;
struct Session;

// Changes the current session user's password (both length-prefixed, at most 12 characters)
// in the profile of the user's folder: 1030 without privilege bit 14, or for an empty new
// password while the server requires passwords; 1035 when the old one does not match the
// stored one (without regard to case; a voice session's second password for client kind
// 11); the profile's read and write codes. On failure nothing is written.
KLErr ChangePassword(Session* session, const unsigned char* oldPassword, const unsigned char* newPassword);
// The password form (139) closed after a change: its old (1004), new (1006) and confirming
// (1008) passwords, 12 characters each; 1035 when the new one and its confirmation differ
// (case ignored); else ChangePassword for the form's session (1030 without one).
inline constexpr int16_t kPasswordFormId = 139;
struct OCB;
KLErr DoPasswordForm(OCB* form);
// Request 33: ChangePassword, answered with reply 33. Returns only the send result.
KLErr DoChangePassword(Session* session, const uint8_t* request, int32_t requestLength);

// Enters a new directory entry. Name types with a mailbox (1, 4, 5) need `profile`: it is
// made format 5.802, marked added and dated now, the entry gets a new client id and a home
// folder named by its user id, and the server's user count follows. The home is made whole
// with its profile waiting, the entry indexed, then the profile put in place, so a kill at any
// write leaves either no user or one the next start finishes; a failure takes the home out
// again. Other name types get a client id when they have none (a remote name's time added is
// stamped when unset; entries other than routes keep no home folder). A statistics `event`
// other than 0 is logged with the names. 0 with *record as entered; 1029 when someone other
// than the administrator makes a privileged user; 1047 a mailbox type without a profile;
// ODValidateCR's and ValidateCR's codes; the store's and the directory's.
KLErr AddUser(CR* record, UserProfile* profile, int16_t event);
// The entry's checks: bit 1 its formatted name is no process or reserved name (1080); bit 2
// no other entry has its user id (1031); bit 4 its aliases (the extra text) are free for
// name types 1, 2, 5, 17, 18, 20 (ODCheckAliasesFree's 1095). 0 or the first failure.
KLErr ValidateCR(const CR& record, int32_t checks);
// 1080 when an entry of another client id has `name` as its formatted name (case ignored);
// 0; the directory's codes.
KLErr CheckNameUnique(uint32_t cid, const unsigned char* name);
// Saves a closed user configuration form (a memory form of form id 94, 107, 108, 114, 115 or
// 125 made by request 64): the entry's names, user id (types 1 and 5), name type (the change
// table's counts follow; 1047 for a change it refuses) and flags 8 and 10 (11 only for the
// administrator) are entered again when they changed; the profile's texts, limits and
// passwords are written where they changed (a blank password keeps the stored one); the
// user's sessions are told. 0; 1003 no such entry; 1029 for a session that may not edit the
// entry; ValidateCR's and the directory's and profile's codes.
struct OCB;
KLErr UpdateUser(OCB* form);
// Reads a user configuration form into a cleared record and profile: the record's fields
// (names, user id, name type, client id, flags 8, 10 and 11), the profile's texts, passwords,
// limits and own switches; *ownSwitches (when given) says whether the form carried the
// switches. 0; 1007 for a form without forms data; 1050 for a damaged field.
class CR;
class UserProfile;
KLErr ReadUserCfgForm(OCB* form, CR* record, UserProfile* profile, bool* ownSwitches);
// Makes closing a changed user configuration form save it (UpdateUser), in front of the
// closing actions installed before; a client's close of a new entry's form the directory
// would refuse (CheckNewEntryForm) is refused and leaves the form open.
void InstallUserFormClose();
// Takes that closing action off again (the one installed before it comes back) and forgets it.
void ResetUserFormClose();
// Deletes the directory user with client id `cid` (0: by user id only; a client id that is not
// found is tried once more by user id) with its home folder: 1029 unless the session is the
// administrator, privileged or none; 1003 no such user; 1021 the user is logged in; 1030 the
// administrator's own entry, a list that is a privilege group, an installed gateway's account
// or a mail list's entry whose list is still there; the directory's codes. The server's user
// counts follow, and the entry goes to the sessions that follow the directory as deleted
// (name type 6).
KLErr DeleteUser(uint32_t cid, const unsigned char* userId);
// Request 65: type 21 deletes the user (DeleteUser), other types 1017; reply 65 with the
// result and the client reference. Returns only the send result.
KLErr DoUserDelete(Session* session, const uint8_t* request, int32_t requestLength);
// The tagged fields of the configuration form of the directory entry with client id `cid`
// (0: by user id) and its form id (125 users, 115 conferences, 114 other sites, 108 gateway
// names, 107 routes, 94). *editable when the session may change it (FormEditable in the
// source); both passwords are blank in a form the session may not edit. 0; 1003 no such
// entry; the directory's and the profile's codes.
KLErr BuildUserCfgForm(Session* session, uint32_t cid, const unsigned char* userId, std::vector<uint8_t>* fields,
                         int16_t* formId, bool* editable);
// The configuration form of the entry (BuildUserCfgForm's `cid` and `userId`) opened on the
// client as a memory form: queued to stream its form data, and its open reply (code
// `replyCode`: 7 answering an open, 60 unasked) sent with `clientRef`, the form id and the
// rights (editable forms are their object's writer; closing one saves it). *answered once the
// reply went out (the result is then the send's). The build's and the open's codes, nothing
// sent.
KLErr OpenEntryForm(Session* session, uint32_t cid, const unsigned char* userId, int32_t replyCode,
                    uint16_t clientRef, bool* answered);
// The fields of an empty configuration form for a new entry of `nameType` (the effective
// privileges show what its groups would give) and its form id. 0.
KLErr BuildNewEntryForm(uint8_t nameType, std::vector<uint8_t>* fields, int16_t* formId);
// Request 13 of type 21 (SetNewEntryFormOpener): an empty configuration form for a new entry
// (a route for form id 107, a remote name for 108, a user otherwise) opened on the client as
// a memory form answering with open reply 7; closing it with changes makes the entry
// (AddEntryFromForm). 1029 unless the session is the administrator's; the open's codes,
// nothing sent.
KLErr OpenNewEntryForm(Session* session, int16_t formId, uint16_t clientRef, bool* answered);
// The entry a closed new-entry form describes, made with its home and profile (AddUser): its
// password, limits and own switches are the form's. 1029 for a session that is not the
// administrator's; ReadUserCfgForm's and AddUser's codes (1080 for a name taken, ...).
KLErr AddEntryFromForm(OCB* form);
// What AddEntryFromForm would refuse, found without writing anything: 0 or its code.
KLErr CheckNewEntryForm(OCB* form);
// Request 64: for type 21 the configuration form of the named user, opened on the client as
// a memory form (reply 7 with its client object number and form id, then its form data
// streams); other types 1017. A failure answers reply 64 with the result and the client
// reference. Returns only the send result.
KLErr DoUserFormOpen(Session* session, const uint8_t* request, int32_t requestLength);
