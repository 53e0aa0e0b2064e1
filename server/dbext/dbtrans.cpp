/*
 * Talks to database extensions by filling a parameter block for one selector at a time, passing it
 * to CallDbExtension and reading the results from the same block. Above these single steps,
 * OpenDbTransObject keeps a transaction in an object that can sit in its extension's persistent
 * list, in the process-wide slot table, or in both. CloseExtensionTransactions reaches objects
 * through the list, SendStatsEvent through the table, and CloseDbTransObject takes them out of
 * both. A login check needs no object: it begins, sends three parts, waits for the answer and ends
 * within one call.
 */
#include "server/dbext/dbtrans.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/log/srvlog.h"
#include "server/session/formfields.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kStatsLineMax = 505;
constexpr uint32_t kLoginFetchSize = 512;
constexpr int16_t kLoginValue = 110;
constexpr int32_t kFieldPieceMax = 65533;

// The slots borrow their objects; CloseDbTransObject deletes them. highWater is one past the
// highest slot in use, so loops can stop there, but empty slots may lie below it and must be
// skipped.
struct Registered {
  DBTransObject* slots[kMaxRegisteredTransactions] = {};
  int highWater = 0;
};

Registered& TheRegistered() {
  static Registered r;
  return r;
}

// The block starts zeroed, so a result field that the extension leaves alone reads as 0, and rc as
// success.
DBParamBlock Head(const DBExtensionRecord* ext, uint32_t transaction, uint16_t selector) {
  DBParamBlock b{};
  b.context = ext->context;
  b.transaction = transaction;
  b.selector = selector;
  return b;
}

// A part value's text: a u16 0 and the length-prefixed text.
std::vector<uint8_t> TextValue(const unsigned char* text) {
  // The leading u16 0 reads the same in either byte order. "hi" becomes 0, 0, 2, 'h', 'i': five
  // bytes.
  std::vector<uint8_t> v(3 + text[0]);
  v[2] = text[0];
  std::memcpy(v.data() + 3, text + 1, text[0]);
  return v;
}

// Waits for one authenticator's answer: true with *answer the value of its part 8019 (an
// answer that is no number in range refuses); false when it sends none in time.
bool AwaitLoginAnswer(DBExtensionRecord* ext, uint32_t transaction, int32_t* answer) {
  const uint32_t start = KLTickCount();
  for (;;) {
    uint32_t state = 0, next = 0;
    if (DbTransactionState(ext, transaction, &state, &next) != 0) return false;
    if (state == kDBStatePartReady) {
      DBFetchedPart part;
      if (DbFetchPart(ext, transaction, kLoginFetchSize, &part) != 0) return false;
      // A different part ends the wait instead of being skipped; the caller then goes on to the
      // next authenticator.
      if (part.partId != kDBPartLoginAnswer) {
        KLConsolePrintf("Unexpected part %u\n", static_cast<uint32_t>(part.partId));
        return false;
      }
      bool error = false;
      const std::vector<uint8_t> wire = ValueToWire(part.bytes.data(), part.bytes.size());
      // The part arrives in processor order while FieldToLong reads wire order, hence the
      // conversion before it. A value of 2000 is out of range, becomes kSrvErrNoSuchUser here and
      // leaves DBAuthenticateLogin as kSrvErrInvalidPassword.
      const int32_t value = FieldToLong(wire.data(), wire.size(), 0, 1999, &error);
      *answer = error ? kSrvErrNoSuchUser : value;  // an unreadable answer is none
      return true;
    }
    if (state != kDBStateNothing) return false;
    // The time is looked at only after a state call that reported nothing, so an answer found
    // ready after the limit is still taken.
    if (KLTickCount() - start >= kDbLoginWaitTicks) {
      LogPrintf("Timeout waiting for login authentication result from %#s", ext->name);
      return false;
    }
    KLTaskYield();
  }
}

}  // namespace

KLErr DbBeginTransaction(DBExtensionRecord* ext, int16_t kind, uint32_t value, uint32_t* transaction) {
  DBTransBlock b{};
  b.head = Head(ext, 0, kDBBeginTrans);
  b.kind = kind;
  b.value = value;
  // The extension is handed the head's address and reaches kind and value through the block around
  // it; the new transaction's number comes back in the head.
  CallDbExtension(ext, &b.head);
  *transaction = b.head.rc == 0 ? b.head.transaction : 0;
  return b.head.rc;
}

KLErr DbEndTransaction(DBExtensionRecord* ext, uint32_t transaction) {
  DBParamBlock b = Head(ext, transaction, kDBEndTrans);
  CallDbExtension(ext, &b);
  return b.rc;
}

KLErr DbDeclareObject(DBExtensionRecord* ext, uint32_t transaction, uint16_t formId) {
  DBDeclareBlock b{};
  b.head = Head(ext, transaction, kDBDeclareObject);
  b.formId = formId;
  CallDbExtension(ext, &b.head);
  return b.head.rc;
}

KLErr DbEndInput(DBExtensionRecord* ext, uint32_t transaction) {
  DBParamBlock b = Head(ext, transaction, kDBEndInput);
  CallDbExtension(ext, &b);
  return b.rc;
}

KLErr DbTransactionState(DBExtensionRecord* ext, uint32_t transaction, uint32_t* state, uint32_t* newTransaction) {
  DBStateBlock b{};
  b.head = Head(ext, transaction, kDBTransState);
  CallDbExtension(ext, &b.head);
  *state = b.head.rc == 0 ? b.state : 0;
  *newTransaction = b.head.rc == 0 ? b.newTransaction : 0;
  return b.head.rc;
}

KLErr DbSendPart(DBExtensionRecord* ext, uint32_t transaction, uint16_t partId, const void* data, int32_t length,
                   bool last, uint32_t index) {
  // The extension gets its own copy: what it does to the bytes stays with it.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + std::max(length, 0));
  // The copy is freed on return, so the data pointer is good for this one call. A length of 0 or
  // less copies nothing and sends a null pointer, with b.length as given.
  DBPartBlock b{};
  b.head = Head(ext, transaction, kDBSendPart);
  b.partId = partId;
  b.data = copy.empty() ? nullptr : copy.data();
  b.length = length;
  b.last = last ? 1 : 0;
  b.index = index;
  CallDbExtension(ext, &b.head);
  return b.head.rc;
}

KLErr DbFetchPart(DBExtensionRecord* ext, uint32_t transaction, uint32_t size, DBFetchedPart* out,
                    bool (*headPiece)(uint16_t partId)) {
  *out = DBFetchedPart{};
  std::vector<uint8_t> buffer(size);
  DBPartBlock b{};
  b.head = Head(ext, transaction, kDBFetchPart);
  // Preset so that an extension which leaves the id untouched reports no part. length goes in as
  // the buffer's capacity and comes back as the length of the piece.
  b.partId = kDBPartNone;
  b.data = buffer.data();
  b.length = static_cast<int32_t>(size);
  CallDbExtension(ext, &b.head);
  if (b.head.rc != 0) return b.head.rc;
  out->partId = b.partId;
  if (b.partId == kDBPartNone) return 0;
  if (headPiece != nullptr && b.last == 0 && headPiece(b.partId)) {
    // Here length announces bytes still to come and may exceed the buffer: 40000 with a size of
    // 512 passes. The size test guards the two-byte copy below, and out->last stays false.
    if (b.length < 0 || b.length > kFieldPieceMax || size < 2) {
      KLConsolePrintf("DB: Extension %#s returned bad part (%d).\n", ext->name, b.length);
      out->partId = kDBPartNone;
      return kDbErrBadPart;
    }
    out->length = b.length;
    out->index = b.index;
    out->bytes.assign(buffer.begin(), buffer.begin() + 2);
    return 0;
  }
  // Every piece is checked, not only the last: a length outside the buffer is never read.
  if (b.length < 0 || static_cast<uint32_t>(b.length) > size) {
    KLConsolePrintf("DB: Extension %#s returned bad part (%d).\n", ext->name, b.length);
    out->partId = kDBPartNone;
    return kDbErrBadPart;
  }
  out->length = b.length;
  out->last = b.last != 0;
  out->index = b.index;
  out->bytes.assign(buffer.begin(), buffer.begin() + b.length);
  return 0;
}

KLErr OpenDbTransObject(DBExtensionRecord* ext, int16_t kind, uint32_t transaction, uint16_t flags,
                          DBTransObject** out) {
  *out = nullptr;
  auto object = std::make_unique<DBTransObject>();
  object->extension = ext;
  object->context = ext->context;
  // Both start equal. When an extension moves on to a new transaction, CloseExtensionTransactions
  // changes transaction alone, so firstTransaction keeps the opening number.
  object->transaction = object->firstTransaction = transaction;
  object->kind = kind;
  object->flags = flags;
  if ((flags & kDBAnswerRegistered) != 0) {
    Registered& r = TheRegistered();
    int slot = -1;
    for (int i = 0; i < kMaxRegisteredTransactions && slot < 0; ++i)
      if (r.slots[i] == nullptr) slot = i;
    // The slot is sought before anything is linked, so this return leaves no trace of the object.
    // The extension's transaction stays open, and the caller has to end it.
    if (slot < 0) return kSrvErrResourceLimit;
    r.slots[slot] = object.get();
    r.highWater = std::max(r.highWater, slot + 1);
    object->registeredSlot = slot;
  }
  if ((flags & kDBAnswerPersistent) != 0) {
    object->next = ext->persistent;
    ext->persistent = object.get();
  }
  *out = object.release();
  return 0;
}

void CloseDbTransObject(DBTransObject** object) {
  DBTransObject* o = *object;
  if (o == nullptr) return;
  *object = nullptr;
  if (o->transaction != 0) (void)DbEndTransaction(o->extension, o->transaction);
  // The mark drops past every empty slot at the top. With slots 0, 1 and 2 used, freeing 1 leaves
  // it at 3; freeing 2 then takes it to 1.
  Registered& r = TheRegistered();
  if (o->registeredSlot >= 0) r.slots[o->registeredSlot] = nullptr;
  while (r.highWater > 0 && r.slots[r.highWater - 1] == nullptr) --r.highWater;
  // Walking the links themselves lets the head and a middle entry be removed alike. An object that
  // is not persistent is simply not found.
  for (DBTransObject** p = &o->extension->persistent; *p != nullptr; p = &(*p)->next) {
    if (*p == o) {
      *p = o->next;
      break;
    }
  }
  delete o;
}

void DbExtensionInitialised(DBExtensionRecord* ext) {
  if ((ext->flags & kDBFlagStatistics) == 0) return;
  uint32_t transaction = 0;
  if (DbBeginTransaction(ext, kDBKindStatistics, 0, &transaction) != 0) return;
  DBTransObject* object = nullptr;
  // Persistent lets the mode 0 poll find the object, registered lets SendStatsEvent find it. If no
  // object can be made, the transaction is ended at once, since nothing would hold its number.
  if (OpenDbTransObject(ext, kDBKindStatistics, transaction,
                        kDBAnswerFaceless | kDBAnswerRegistered | kDBAnswerPersistent, &object) != 0)
    (void)DbEndTransaction(ext, transaction);
}

// Forgets the pointers without freeing the objects or ending their transactions, which is why mode
// 2 closes the persistent ones first.
void ResetDbTransactions() { TheRegistered() = Registered{}; }

int DbRegisteredCount() {
  int n = 0;
  for (DBTransObject* o : TheRegistered().slots) n += o != nullptr;
  return n;
}

void CloseExtensionTransactions(int mode) {
  for (int i = 0; i < DbExtensionCount(); ++i) {
    DBExtensionRecord* ext = DbExtensionAt(i);
    DBTransObject* o = ext->persistent;
    while (o != nullptr) {
      // Read before the object may be deleted below.
      DBTransObject* next = o->next;
      if (mode == 2) {
        CloseDbTransObject(&o);
      } else {
        uint32_t state = 0, moved = 0;
        // A failed state call leaves the object as it is for the next poll. On state 4 with new
        // number 9, the old transaction is ended and the same object carries on as 9, keeping its
        // slot and list place.
        const int32_t rc = DbTransactionState(ext, o->transaction, &state, &moved);
        if (rc == 0 && (state == kDBStateFinished || state == kDBStateClose)) {
          CloseDbTransObject(&o);
        } else if (rc == 0 && state == kDBStateContinue) {
          (void)DbEndTransaction(ext, o->transaction);
          o->transaction = moved;
        }
      }
      o = next;
    }
  }
  if (mode == 2) ResetDbTransactions();
}

void SendStatsEvent(int16_t event, const char* line, uint32_t length, KLSeconds when) {
  Registered& r = TheRegistered();
  if (r.highWater == 0) return;
  DBStatsRecord record;
  std::memset(&record, 0, sizeof record);
  record.when = when;
  record.event = static_cast<uint16_t>(event);
  // The line need not be terminated: the scan stops at length. 600 characters are cut to 505,
  // which gives a part of 512 bytes.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(strnlen(line, length)), kStatsLineMax);
  std::memcpy(record.line, line, n);
  record.line[n] = 0;
  const int32_t size = static_cast<int32_t>(n + 7);
  // DbSendPart copies the record for each receiver, so one extension's changes cannot reach the
  // next, and a failed send does not stop the rest.
  for (int i = 0; i < r.highWater; ++i) {
    DBTransObject* o = r.slots[i];
    if (o != nullptr) (void)DbSendPart(o->extension, o->transaction, kDBPartStatistics, &record, size, true, 0);
  }
}

KLErr DBAuthenticateLogin(int mode, const unsigned char* userId, const unsigned char* password) {
  int32_t result = kSrvErrNoSuchUser;  // no authenticator answered
  for (int i = 0; i < DbExtensionCount(); ++i) {
    DBExtensionRecord* ext = DbExtensionAt(i);
    const bool authenticator = (ext->flags & kDBFlagAuthenticator) != 0;
    if (mode == 0) {
      // An extension with both flags gets no notice. The notice's transaction stays open in a
      // persistent object for the later poll, and neither the user id nor the password is read in
      // this mode.
      if ((ext->flags & kDBFlagLoginNotices) == 0 || authenticator) continue;
      uint32_t transaction = 0;
      if (DbBeginTransaction(ext, kDBKindLogin, 0, &transaction) == 0) {
        DBTransObject* o = nullptr;
        if (OpenDbTransObject(ext, kDBKindLogin, transaction, kDBAnswerFaceless | kDBAnswerPersistent, &o) != 0)
          (void)DbEndTransaction(ext, transaction);
      }
      continue;
    }
    if (!authenticator) continue;
    uint32_t transaction = 0;
    if (DbBeginTransaction(ext, kDBKindLogin, 0, &transaction) != 0) continue;
    const std::vector<uint8_t> id = TextValue(userId);
    const std::vector<uint8_t> secret = TextValue(password);
    uint8_t value[2];
    std::memcpy(value, &kLoginValue, 2);
    int32_t answer = kSrvErrNoSuchUser;  // none yet
    // Kept apart from the value so that a refusal is told from silence: silence moves on to the
    // next authenticator, while a refusal ends the search.
    bool answered = false;
    if (DbSendPart(ext, transaction, 1003, id.data(), static_cast<int32_t>(id.size()), true, 0) == 0 &&
        DbSendPart(ext, transaction, 1004, secret.data(), static_cast<int32_t>(secret.size()), true, 0) == 0 &&
        DbSendPart(ext, transaction, 1005, value, 2, true, 0) == 0) {
      answered = AwaitLoginAnswer(ext, transaction, &answer);
    }
    (void)DbEndTransaction(ext, transaction);
    // The first that answers decides; 1003 in its answer refuses like any other non-zero.
    if (answered) return answer == 0 ? 0 : (answer == kSrvErrNoSuchUser ? kSrvErrInvalidPassword : answer);
  }
  return result;
}
