// The buttons of the administration forms: opening "item" n of a user's configuration form
// or of a permission list runs the button's action (the user's résumé, desktop or settings,
// a new message into the permission list's folder, the folder's person) instead of opening
// an item of its own.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct Session;

// What a button opens.
struct AdminFormTarget {
  // Given by the caller: the open request's code and client reference.
  int32_t requestCode = 7;
  uint16_t clientRef = 0;
  // The action's answer.
  ObjectId id{};
  bool writable = false;             // the object may be written (else read only)
  bool answered = false;             // the action opened its object and answered the request itself
  unsigned char name[32] = {};       // the form's name and the button's word ("Desktop", ...)
};

// Opens the configuration form of the directory entry with client id `cid` on the session's
// client, answering the open request `requestCode` (reply 7 with `clientRef`; another code is
// answered 1068 and the form goes as an unsolicited open). The administration installs it;
// without one the permission list's button 2 answers 1017. 0 or the form's or the send's code
// (nothing sent then).
using EntryFormOpener = KLErr (*)(Session* session, uint32_t cid, int32_t requestCode, uint16_t clientRef);
void SetEntryFormOpener(EntryFormOpener opener);

// The buttons of the gateway forms (80, the Internet settings: 1 the Internet gateway's
// document; 126, a gateway: 0 its mailbox, 1 a forced connection), which need the gateway
// table: the administration installs them; without them those forms have no buttons.
using GatewayButtonAction = KLErr (*)(Session* session, OCB* form, int16_t formId, int32_t index,
                                      AdminFormTarget* out);
void SetGatewayButtonAction(GatewayButtonAction action);
inline constexpr int16_t kInternetSettingsForm = 80, kGatewayForm = 126;

// Button 0 of a calendar reminder form (66) opens the calendar link the form carries: the
// calendar's `CalendarLink`, installed by the calendar code. Nothing installs it yet, because
// no server path makes a reminder form (a fired reminder sends the client its item); without
// it the form has no buttons and button 0 answers 1017.
using CalendarLinkHook = KLErr (*)(Session* session, OCB* form, AdminFormTarget* out);
void SetCalendarLinkHook(CalendarLinkHook hook);

// Whether a block is an administration form with buttons: a user configuration form (form
// id 94, 114, 115 or 125), a privilege group's form (124), a calendar or conference group's
// form (65, 88), a permission list, and the gateway and reminder forms once their buttons are
// installed.
bool IsAdminFormWithButtons(const OCB* form);

// The action of button `index` of the form. User forms: 0 the user's résumé, 1 the user's
// desktop (an administrator for that user), 2 the user's "UserPref" as a form (an
// administrator; writable), 3 the user's model (an administrator; writable: the model
// desktop of the first group the user's directory entry lists, 1048 when it lists none or
// that group has no model); the user is the form's field 1201 (1082 when empty). Permission
// lists: 1 a new message in the list's folder, sent to the client (right 0x0001; 1068),
// 2 the configuration form of the folder's directory entry (right 0x0001; 1060 for a folder
// without one; out->answered), 3 the person of the list's folder (its résumé). A group's form: 1 the group's model desktop
// (right 0x0020; 1048 for a group without one). A calendar group's or conference group's
// form (65, 88): 1 the group's member list, a user list answered here with the list kind 64
// or 100 as its subtype (administrators, 1029; 1081 for a form whose name no group has;
// out->answered). 0 and *out; 1068; 1017 for a button without
// an action here;
// 1029, 1030 and the directory's, the create's and the send's codes.
KLErr AdminFormAction(Session* session, OCB* form, int32_t index, AdminFormTarget* out);
