// A desk server's registration: the owner fills in form 90 (the connection document that
// reaches the home server, and the user id and password there) and closing it makes the
// owner's account, the home gateway "_QV_DSVGate" (link kind Doc, account "_QV_DSV") and
// starts its first run. Only a server that has no owner yet can be registered.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"

struct OCB;
struct Session;

inline constexpr int16_t kDeskRegisterForm = 90;

// Opens form 90 on the session's client as a memory form with the user id and password
// filled in (length-prefixed; null: empty). The send's codes.
KLErr SendRegistrationForm(Session* session, const unsigned char* userId, const unsigned char* password);

// The self-registration session a login of an unknown user is offered while the desk server
// is unregistered (no owner) and the operator lets it register (DESKREGISTER): the session
// becomes a logged-in session of no user, named "(Registering)" (a person on a LAN link, a
// remote user on any other), with the rights of "Autoregistered Users" only, and form 90 is
// opened on its client with the user id and password the login gave. 0; 1053 while logons are
// disabled; the send's codes.
KLErr StartRegistrationSession(Session* session, const unsigned char* userId, const unsigned char* password);
// Whether a login that found no user is offered the registration now (never while logons
// are disabled).
bool DeskRegistrationOffered();
// Lets the login offer the registration (at start).
void InstallDeskRegistration();

// Registers the desk server from a closed form 90: the connection document's USERID and
// PASSWORD unless the form gives them (an unreadable document is reported with alert 1265
// and the registration goes on), the owner ("_QV_Vedivera", a person) made and kept as the
// server owner, unresolved names routed to the home server, then the home gateway made in
// the "Gateways" folder, installed and forced to run. 0; 1030 when the server has an owner
// already (nothing changes); 1081 without a "Gateways" folder ("Typed folder missing");
// AddUser's and the store's codes (logged "Register DSV: %#s", alert 1263). A registration
// session then logs in as the owner and is sent its login record.
KLErr RegisterDeskServer(OCB* form);

// Writes the home gateway's configuration into gateway document `document` (form 126): link
// kind Doc, the login and the connection document given, account "_QV_DSV", mail kept at the
// home server, both sync folders scanned, a run for every queued message and every hour, the
// mailbox, offline conferences and calendar scanned, no size limit, and batch administration
// accepted from every site (the home server relays the other sites' directory syncs). 0 or
// the form store's codes.
KLErr WriteHomeGatewayFields(OCB* document, const std::string& userId, const std::string& password,
                             const std::string& doc);

// The administrator's password follows the owner's while it is empty or the administrator's
// user id: only from a session of the owner. 0; 1003 when the administrator's entry is not
// found exactly once; the profile's codes ("Save admin PW").
KLErr SaveAdminPassword(Session* session, const unsigned char* password);
