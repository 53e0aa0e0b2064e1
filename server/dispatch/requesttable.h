// The request table: every request a client may send, by its protocol code, with the state
// it is taken in (before or after the login), the record it carries and the handler that
// answers it. The table itself is server/dispatch/requesttable.cpp; read it to find where
// request N is handled.
//
// A few handlers live above the dispatcher (administration). Their rows name the file that
// provides them; that library hands its handlers in with ProvideRequestHandler before the
// table is installed. A request provided twice, or provided where the table answers itself,
// stops the server at start with both places named.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klerr.h"
#include "server/dispatch/dispatcher.h"

enum class RequestState : uint8_t { kBeforeLogin, kLoggedIn };

struct RequestEntry {
  QVPEventCode code;
  RequestState state;
  const QVPRecord* record;  // the request's record (protocol/qvp_records.h); null: none read
  RequestHandler handler;   // null: provided at start by the file `provider` names
  const char* provider;     // for a provided handler: the file that provides it; else null
};

// Every row of the table, in code order.
std::span<const RequestEntry> RequestTable();
// The row of `code` in `state`, or null: such a request is answered 1011 after the login
// and dropped with 1010 before it.
const RequestEntry* FindRequest(QVPEventCode code, RequestState state);

// Hands in the handler of a logged-in request whose row names a provider. A second handler
// for the same code, or one for a request the table answers itself, is kept as a conflict
// that InstallRequestTable reports.
// The file and line of the caller: taken by the compilers' built-ins, which every compiler
// we build with has (the standard library's source_location needs a newer clang).
struct CodePlace {
  const char* file = "";
  int line = 0;
  static constexpr CodePlace Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return CodePlace{file, line};
  }
};
void ProvideRequestHandler(QVPEventCode code, RequestHandler handler, CodePlace where = CodePlace::Here());

// Builds the dispatcher's handlers from the table and the provided handlers, with the idle
// step (item changes of other sessions, then the streaming of open objects) and the hooks
// of the pseudo-objects (chat events, closing actions). With `complete`, every provided row
// must have its handler. 0; 1082 with *why naming both places of a conflict, or the file
// that did not provide its handler (nothing is installed then).
KLErr InstallRequestTable(bool complete = false, std::string* why = nullptr);

// Back to no handlers, nothing provided (the dispatcher answers only the built-in requests
// after the login: 1011 to every other).
void ResetRequestTable();
