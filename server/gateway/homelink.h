// The desk server's home link: a desk server keeps its owner's mail, conferences and calendar
// in step with a home server through one gateway of link kind Doc (6), the home gateway. Here:
// the owner and the two routing switches kept in the system profile, names routed through
// the home gateway, the shut-down that first runs the home gateway, and the status window the
// owner's client shows while the home gateway works.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

class CR;
struct Session;
struct SessionRec;

// The server owner's client id (0: the desk server is not registered) and the routing
// switches of form 89: names that do not resolve here go to the home server (1017), names
// already bound for a gateway go through it (1016). Kept in the system profile.
uint32_t ServerOwnerCid();
void SetServerOwnerCid(uint32_t cid);
bool RouteUnresolvedHome();
bool RouteBoundThroughHome();
void SetHomeRouting(bool unresolved, bool bound);

// A name no local entry matched (`name` length-prefixed; `address` length-prefixed, 201
// bytes). Without a home gateway, or one whose name resolves to no record, nothing happens.
// A name bound for a gateway (`routed`) goes through the home gateway as a route (kind 10)
// of that gateway's name when the 1016 switch is on or it is the Internet gateway; an
// unbound name, with the 1017 switch on, becomes the address of the home gateway and the
// name the home gateway's. True with *out when it was routed.
bool ResolveViaHomeGateway(bool* routed, unsigned char* address, unsigned char* name, CR* out);

// At start-up, once the batch folder has run: a home gateway set to connect when the server
// starts (1201) is forced; the console shows the connection document, the gateway and the
// owner ("Connect using:", "Server:", "User:").
void AnnounceDeskServer();

// The administrator's polite shut-down (control code 2) and the console's: when the home
// gateway is to connect before the server stops, the shut-down waits for that run (it is
// forced now); otherwise every session is told to end at once.
void DSVShutdown();
// The owner's client asks for the home server now: the home gateway is forced to run. 0, or
// 1081 without a home gateway.
KLErr ConnectHomeNow();
// The owner's client asks the link to the home server to end: every run of the home gateway
// stops (it logs out at the home server). 0, or 1081 without a home gateway.
KLErr DisconnectHome();
// Whether a shut-down waits for the home gateway's run.
bool ShutdownPending();
// Whether the shut-down went out to the sessions through DSVShutdown (at once, or once the
// home gateway's run ended): the mail task then runs the maintenance once more as it ends.
bool ShutdownRequested();
// A gateway run or a gateway session ended (`session` is the one that ran it). A person's
// session forgets the status window. A gateway session back to Idle sends the notices 2 and
// 0 and lets a waiting shut-down go on; one still busy sends notice 3 with "*".
void OnGatewayRunEnd(SessionRec* session);
// A person logged in: a waiting shut-down is cancelled ("DSV: Shutdown cancelled"), and with
// status window setting 0 the status window opens on `session`.
void OnOwnerLogin(Session* session);

// The home-status notice a session takes off its queue (session event 13): code 1 opens the
// status window unless the setting is 2, code 2 closes it with setting 1; setting 0 keeps it
// open and 2 closed; then it shows the code and the texts that are not "*". Only with a home
// gateway. The first send error.
KLErr ShowHomeStatus(Session* session, uint16_t code, const unsigned char* text1, const unsigned char* text2);
// The client closed a desk window: 32765 the status window, -4 the server log window (when
// `session` has it): 0, else 1005.
KLErr CloseDeskWindow(Session* session, int32_t objectNumber);
// A session's link is gone: a status window or log window open on it is forgotten.
void ForgetDeskWindows(const SessionRec* session);
// Whether the status window is open, and on which session.
bool StatusWindowOpen(const Session* session);

inline constexpr int16_t kStatusWindowObject = 32765;

void ResetHomeLink();
