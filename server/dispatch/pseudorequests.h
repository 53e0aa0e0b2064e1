// Requests on objects without a place of their own: chats (58), open queries (68), objects of
// a person (52), and the self-registration of a new user before login (50).
#pragma once

#include <cstdint>

struct Session;

// Registers the handlers of requests 52, 58 and 68, the chat events and the chat's closing action.
void RegisterPseudoRequests();

// Request 50 before login: registers a new user when the operator allows it, and answers
// reply 50 (the result, then on success the user id and password as registered). The send
// result.
int32_t DoSelfRegister(Session* session, uint8_t* request);
