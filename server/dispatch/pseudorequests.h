// Requests on objects without a place of their own: chats (58), open queries (68), objects of
// a person (52), and the self-registration of a new user before login (50).
#pragma once

#include "runtime/klerr.h"

#include <cstdint>

struct Session;

// Request 58 (DoChatControl), 52 and 68 (DoObjOpen of a person's object, of a path or query).
// The send result.
KLErr HandleChatControlRequest(Session* session, uint8_t* request, int32_t code);
KLErr HandleQueryOpenRequest(Session* session, uint8_t* request, int32_t code);
// The chat events and the closing actions of chats and Info forms; installing twice chains
// the closing actions once.
void InstallPseudoObjectHooks();

// Request 50 before login: registers a new user when the operator allows it, and answers
// reply 50 (the result, then on success the user id and password as registered). The send
// result.
KLErr DoSelfRegister(Session* session, uint8_t* request);
