// Transactions with database extensions: selector 2 opens one, parts go in (selector 4) and
// come out (selector 13), selector 3 ends it. On top of them: the statistics events that
// extensions with flag 4 receive, the login notices and authentication, and the
// registered-transaction table.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <vector>

#include "runtime/kldate.h"
#include "server/dbext/dbext_abi.h"

struct DBExtensionRecord;

inline constexpr int kMaxRegisteredTransactions = 26;
inline constexpr uint32_t kDbPartMax = 532;      // the largest part the server takes
inline constexpr uint32_t kDbLoginWaitTicks = 600;

// A transaction the server holds with an extension beyond one step: the statistics
// transaction, a faceless login transaction, the answer of a database document.
struct DBTransObject {
  DBExtensionRecord* extension = nullptr;
  uint32_t context = 0;
  uint32_t transaction = 0;
  uint32_t firstTransaction = 0;
  int16_t kind = 0;
  uint16_t flags = 0;              // answer flags (kDBAnswer...)
  int registeredSlot = -1;
  DBTransObject* next = nullptr;   // the extension's persistent list
};

// ---- One step each; the extension's rc (1069 when it is cut off) ----

KLErr DbBeginTransaction(DBExtensionRecord* ext, int16_t kind, uint32_t value, uint32_t* transaction);
KLErr DbEndTransaction(DBExtensionRecord* ext, uint32_t transaction);
KLErr DbDeclareObject(DBExtensionRecord* ext, uint32_t transaction, uint16_t formId);
KLErr DbEndInput(DBExtensionRecord* ext, uint32_t transaction);
// Selector 12: *state and, for state 4, *newTransaction.
KLErr DbTransactionState(DBExtensionRecord* ext, uint32_t transaction, uint32_t* state, uint32_t* newTransaction);
// Selector 4: one piece of a part.
KLErr DbSendPart(DBExtensionRecord* ext, uint32_t transaction, uint16_t partId, const void* data, int32_t length,
                   bool last, uint32_t index);

// A part fetched with selector 13. `partId` 800: no part. `bytes` holds what was checked
// to lie inside the buffer.
struct DBFetchedPart {
  uint16_t partId = kDBPartNone;
  int32_t length = 0;
  bool last = false;
  uint32_t index = 0;
  std::vector<uint8_t> bytes;
};
// Selector 13 into a buffer of `size` bytes. 0; the extension's rc; 7007 ("bad part",
// "DB: Extension %#s returned bad part (%d).\n" on the console) for a negative length or a
// length past the buffer, on any piece. When `headPiece` says so of the part's id, a piece
// that is not the last starts a field given in pieces: its length is what is still to come
// (at most 65533) and only its 2-byte wire type is taken.
KLErr DbFetchPart(DBExtensionRecord* ext, uint32_t transaction, uint32_t size, DBFetchedPart* out,
                    bool (*headPiece)(uint16_t partId) = nullptr);
inline constexpr int32_t kDbErrBadPart = 7007;

// ---- Objects ----

// A transaction object for an extension's transaction: persistent ones (flag 32) go to the
// head of the extension's list; registered ones (flag 16) take a slot (1018 without one,
// the object freed). 0 and *out.
KLErr OpenDbTransObject(DBExtensionRecord* ext, int16_t kind, uint32_t transaction, uint16_t flags,
                          DBTransObject** out);
// Ends its transaction, frees its slot, takes it off its extension's list and frees it.
void CloseDbTransObject(DBTransObject** object);

// After a successful initialisation: an extension that wants statistics events (flag 4)
// gets its statistics transaction (kind -8000, persistent, faceless and registered).
void DbExtensionInitialised(DBExtensionRecord* record);
// Clears the registered-transaction table (at load).
void ResetDbTransactions();
// Mode 0 polls every persistent transaction object (state 3 or 5 closes it, state 4 moves
// it to the new transaction); mode 2 ends them all.
void CloseExtensionTransactions(int mode);
// The registered objects now (the statistics hook's receivers).
int DbRegisteredCount();

// ---- Uses ----

// Data part 8015 to every registered object: date-time, event code and the line (at most 505
// characters) with its terminator.
void SendStatsEvent(int16_t event, const char* line, uint32_t length, KLSeconds when);

// Mode 1 asks the authenticators (flag 16) in table order: the first that answers with part
// 8019 decides (0 accepted, any other value refused); 1003 when none answers (the server's
// own check then decides). Each is waited for at most 600 ticks, yielding. Mode 0 is the
// login notice to the extensions with flag 8 and without flag 16; its result is 1003.
// The password goes to the authenticator only: it is never written to a log or the console.
KLErr DBAuthenticateLogin(int mode, const unsigned char* userId, const unsigned char* password);
