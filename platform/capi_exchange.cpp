// The simulated ISDN exchange: registrations, message queues, call routing and B3 data.
//
// Requests are read with a bounds-checked reader (a message never makes the exchange read
// past its own length); answers and indications are queued on the receiving application
// and handed out one at a time by GetMessage. Everything is guarded by one mutex.
#include "platform/capi_exchange.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/capi_format.h"
#include "platform/clock.h"

namespace vell::platform {
namespace {

namespace c = vell::capi;

// Simulates ISDN controllers on which registered applications call each other by number. A call is
// a pair of End records linked by PLCI: CONNECT_REQ creates both, the called side's answer
// activates them, a B3 connection on top carries data blocks, and each end stays until its
// application answers DISCONNECT_IND or is released. VellCapiPutMessage parses a message and runs
// Request or Response, which change the ends and queue messages that VellCapiGetMessage later
// returns. Data blocks are named by 32-bit handles from a separate table with its own mutex. That
// mutex is taken while the exchange mutex is held, so handle code must not lock the exchange.
constexpr uint32_t kMaxApplications = 16;
constexpr size_t kMaxQueuedData = 64;  // undelivered blocks towards one end
// A handle keeps the slot index plus one in its low 16 bits, so 0xFFFF slots use the values 1 to
// 0xFFFF and 0 is left to mean no handle.
constexpr uint32_t kHandleSlots = 0xFFFF;

// --- data handles -----------------------------------------------------------------------

struct HandleSlot {
  // Borrowed: the table neither copies nor frees the memory, so whoever registers it must release
  // the handle before freeing it.
  const void* data = nullptr;
  uint32_t length = 0;
  // Raised at each registration and kept across release, so a handle from an earlier use of the
  // slot stops matching. It wraps after 65536 uses.
  uint16_t generation = 0;
  bool used = false;
};

struct HandleTable {
  std::mutex mutex;
  std::vector<HandleSlot> slots;
  // Indexes of released slots, taken again before the table grows.
  std::vector<uint32_t> free;
};

HandleTable& Handles() {
  static auto* table = new HandleTable;  // lives to the end of the process
  return *table;
}

// --- reading and writing messages -------------------------------------------------------

class Reader {
 public:
  // Keeps a pointer to the message without copying it. n must be at least kHeaderSize, because
  // reading starts there and the remaining length n_ - at_ is unsigned.
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  // After a failed read this and the other readers return 0 and ok() stays false, so a caller can
  // read a whole run of fields and test ok() once.
  uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
  // A struct's contents (length out); nullptr for the empty struct or when it overruns.
  const uint8_t* Struct(size_t* length) {
    *length = 0;
    size_t n = U8();
    // The value kLongStruct in the length byte is an escape: the real length follows in 16 bits.
    if (ok_ && n == c::kLongStruct) n = U16();
    // Compares with the bytes left rather than adding n to at_, so a huge length cannot wrap
    // around and pass.
    if (!ok_ || n > n_ - at_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* s = n ? p_ + at_ : nullptr;
    at_ += n;
    *length = n;
    return s;
  }
  void SkipStruct() {
    size_t n;
    (void)Struct(&n);
  }

 private:
  uint64_t Take(size_t size) {
    if (!ok_ || size > n_ - at_) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    // The lowest byte comes first: bytes 0x34 0x12 give 0x1234.
    for (size_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(p_[at_ + i]) << (8 * i);
    at_ += size;
    return v;
  }
  const uint8_t* p_;
  size_t n_;
  size_t at_ = c::kHeaderSize;
  bool ok_ = true;
};

// Builds one message: the constructor reserves and fills the header, the chained calls append
// parameters, and Done writes the total length. Parameters must be appended in the order the
// message defines, since nothing in the bytes names them.
class Writer {
 public:
  Writer(uint16_t appl, uint8_t command, uint8_t subcommand, uint16_t number) : bytes_(c::kHeaderSize, 0) {
    Put(2, c::kOffApplId, appl);
    bytes_[c::kOffCommand] = command;
    bytes_[c::kOffSubcommand] = subcommand;
    Put(2, c::kOffNumber, number);
  }
  Writer& U8(uint8_t v) { return Append(1, v); }
  Writer& U16(uint16_t v) { return Append(2, v); }
  Writer& U32(uint32_t v) { return Append(4, v); }
  Writer& Empty() { return U8(0); }
  Writer& Struct(const uint8_t* data, size_t n) {
    // Writes the short form only, so n must fit in one byte and differ from kLongStruct, which a
    // reader would take as the escape.
    U8(static_cast<uint8_t>(n));
    bytes_.insert(bytes_.end(), data, data + n);
    return *this;
  }
  std::vector<uint8_t> Done() {
    // The length counts the header too and is known only now. The bytes are moved out afterwards,
    // so a Writer is finished once Done has run.
    Put(2, c::kOffLength, bytes_.size());
    return std::move(bytes_);
  }

 private:
  Writer& Append(size_t size, uint64_t v) {
    for (size_t i = 0; i < size; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  void Put(size_t size, size_t at, uint64_t v) {
    for (size_t i = 0; i < size; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t> bytes_;
};

// --- the exchange -----------------------------------------------------------------------

struct Application {
  uint32_t blockLength = 2048;
  // The number of delivered but unanswered blocks allowed on each B3 connection; Deliver stops
  // when it is reached.
  uint32_t blocks = 7;
  std::deque<std::vector<uint8_t>> queue;
  // Owns the bytes the application is reading, so its pointer stays good until its next message is
  // taken or it is released.
  std::vector<uint8_t> current;            // the message GetMessage handed out last
  std::map<uint32_t, uint32_t> listenCip;  // controller -> CIP mask
  // Numbers the indications sent to this application. Confirmations carry the number of their
  // request instead.
  uint16_t nextNumber = 0;
};

// A received block lent to the application. The bytes live on the heap, so their address, which
// the handle refers to, does not change when the Block is moved into a map.
struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t handle = 0;
};

// A copied block on its way to the peer, with what is needed to confirm it later: the sending end,
// the sender's own block handle and its message number.
struct Pending {
  std::vector<uint8_t> bytes;
  uint32_t fromPlci = 0;
  uint16_t senderHandle = 0;
  uint16_t number = 0;
};

// The calling side starts as kCalling and the called side as kOffered; acceptance makes both
// kActive. kCleared means DISCONNECT_IND is queued and the answer is awaited.
enum class EndState { kCalling, kOffered, kActive, kCleared };
// kOutgoing is the side that asked for the B3 connection and kIncoming the side that must answer
// it.
enum class B3State { kNone, kOutgoing, kIncoming, kActive };

// One side of a call on one controller.
struct End {
  uint32_t appl = 0;
  uint32_t controller = 0;
  EndState state = EndState::kCalling;
  uint32_t peer = 0;  // the other end's PLCI, 0 when none
  // Monotonic milliseconds, set on the called end and looked at only while that end is kOffered.
  uint64_t ringDeadline = 0;
  B3State b3 = B3State::kNone;
  // 0 while there is no B3 connection.
  uint32_t ncci = 0;
  std::map<uint16_t, Block> delivered;  // DATA_B3_IND blocks not yet answered, by handle
  std::deque<Pending> waiting;          // blocks from the peer not yet delivered
  uint16_t nextHandle = 0;
};

struct Exchange {
  std::mutex mutex;
  std::vector<CapiController> controllers;
  std::map<uint32_t, Application> apps;
  std::map<uint32_t, End> ends;  // by PLCI
  uint32_t nextAppl = 1;
  uint32_t nextCall = 1;
};

std::vector<CapiController> DefaultControllers() {
  return {{"1001", "Velloridge ISDN 1", 2}, {"1002", "Velloridge ISDN 2", 2}};
}

Exchange& Ex() {
  static auto* ex = [] {
    auto* e = new Exchange;  // lives to the end of the process
    e->controllers = DefaultControllers();
    return e;
  }();
  return *ex;
}

// Each PLCI has at most one B3 connection, so the NCCI is the PLCI with bit 16 set: PLCI 0x0201
// gives NCCI 0x10201.
uint32_t NcciOf(uint32_t plci) { return plci | 0x10000; }
uint32_t PlciOf(uint32_t ncci) { return ncci & c::kPlciMask; }

// A message for an application that no longer exists is dropped, so callers need not check for it
// first.
void Queue(Exchange& ex, uint32_t appl, std::vector<uint8_t> message) {
  auto a = ex.apps.find(appl);
  if (a != ex.apps.end()) a->second.queue.push_back(std::move(message));
}

uint16_t NextNumber(Exchange& ex, uint32_t appl) {
  auto a = ex.apps.find(appl);
  return a == ex.apps.end() ? 0 : a->second.nextNumber++;
}

void Confirm(Exchange& ex, uint32_t appl, uint8_t command, uint16_t number, uint32_t address, uint16_t info) {
  Queue(ex, appl, Writer(static_cast<uint16_t>(appl), command, c::kConf, number).U32(address).U16(info).Done());
}

// Cleared ends no longer hold a B channel, though they stay in the map and keep their PLCI until
// they are answered.
uint32_t ChannelsInUse(const Exchange& ex, uint32_t controller) {
  uint32_t n = 0;
  for (const auto& [plci, end] : ex.ends)
    if (end.controller == controller && end.state != EndState::kCleared) ++n;
  return n;
}

// A PLCI holds the call number in bits 8 to 15 and the controller below: call 3 on controller 1 is
// 0x0301. Call number 0 is skipped, and 256 tries pass every value of the low byte once, so a
// result of 0 means that all 255 are taken on this controller.
uint32_t NewPlci(Exchange& ex, uint32_t controller) {
  for (int tries = 0; tries < 256; ++tries) {
    const uint32_t call = ex.nextCall++ & 0xFF;
    if (call == 0) continue;
    const uint32_t plci = (call << 8) | controller;
    if (!ex.ends.count(plci)) return plci;
  }
  return 0;
}

// DATA_B3_CONF for a block to the end that sent it (when that end is still there).
void ConfirmData(Exchange& ex, const Pending& p, uint16_t info) {
  // The sending end may have been removed while its block waited; then there is nobody to confirm
  // to.
  auto sender = ex.ends.find(p.fromPlci);
  if (sender == ex.ends.end()) return;
  const uint32_t appl = sender->second.appl;
  Queue(ex, appl,
        Writer(static_cast<uint16_t>(appl), c::kDataB3, c::kConf, p.number)
            .U32(NcciOf(p.fromPlci))
            .U16(p.senderHandle)
            .U16(info)
            .Done());
}

// Releases the handles before the map frees the bytes they point to. Waiting blocks vanish without
// a confirmation, so a caller that owes one must send it first, as ClearB3 does.
void DropBlocks(End& end) {
  for (auto& [handle, block] : end.delivered) CapiDataRelease(block.handle);
  end.delivered.clear();
  end.waiting.clear();
}

// Ends the B3 connection of `plci` (if any) with DISCONNECT_B3_IND.
void ClearB3(Exchange& ex, uint32_t plci, uint16_t reason) {
  auto it = ex.ends.find(plci);
  if (it == ex.ends.end() || it->second.b3 == B3State::kNone) return;
  End& end = it->second;
  // Blocks still on their way here are refused to their senders, whose writes would
  // otherwise wait for ever.
  for (const Pending& p : end.waiting) ConfirmData(ex, p, c::kInfoWrongState);
  DropBlocks(end);
  Queue(ex, end.appl,
        Writer(static_cast<uint16_t>(end.appl), c::kDisconnectB3, c::kInd, NextNumber(ex, end.appl))
            .U32(end.ncci)
            .U16(reason)
            .Empty()
            .Done());
  // Reset after the indication, which still needs the NCCI. Only this end changes; callers clear
  // the peer with a call of its own.
  end.b3 = B3State::kNone;
  end.ncci = 0;
}

// Clears one end: its B3 connection, then DISCONNECT_IND with `reason`. The end stays
// until the application answers with DISCONNECT_RESP.
void ClearEnd(Exchange& ex, uint32_t plci, uint16_t reason) {
  auto it = ex.ends.find(plci);
  if (it == ex.ends.end() || it->second.state == EndState::kCleared) return;
  // Comes first so that the application sees DISCONNECT_B3_IND before DISCONNECT_IND. It erases no
  // end, so the iterator stays good.
  ClearB3(ex, plci, 0);
  End& end = it->second;
  end.state = EndState::kCleared;
  end.peer = 0;
  Queue(ex, end.appl,
        Writer(static_cast<uint16_t>(end.appl), c::kDisconnect, c::kInd, NextNumber(ex, end.appl))
            .U32(plci)
            .U16(reason)
            .Done());
}

// Clears both ends of a call: `plci` with `own`, its peer with `peers`.
void ClearCall(Exchange& ex, uint32_t plci, uint16_t own, uint16_t peers) {
  auto it = ex.ends.find(plci);
  if (it == ex.ends.end()) return;
  // Copied now because ClearEnd sets the field to 0. The peer is cleared first; an end that is
  // already cleared is left alone by ClearEnd and gets no second indication.
  const uint32_t peer = it->second.peer;
  if (peer) ClearEnd(ex, peer, peers);
  ClearEnd(ex, plci, own);
}

// There is no timer: a passed deadline takes effect when any application next calls
// VellCapiPutMessage or VellCapiGetMessage. Expired calls are collected first and cleared after
// the walk over the ends.
void RingTimeouts(Exchange& ex) {
  const uint64_t now = Clock().MonotonicMillis();
  std::vector<uint32_t> expired;
  for (const auto& [plci, end] : ex.ends)
    if (end.state == EndState::kOffered && now >= end.ringDeadline) expired.push_back(plci);
  for (uint32_t plci : expired) ClearCall(ex, plci, c::kReasonNoAnswer, c::kReasonNoAnswer);
}

// Hands the waiting blocks of `plci` over as DATA_B3_IND while its application has room,
// confirming each to its sender.
void Deliver(Exchange& ex, uint32_t plci) {
  auto it = ex.ends.find(plci);
  if (it == ex.ends.end()) return;
  End& end = it->second;
  auto app = ex.apps.find(end.appl);
  if (app == ex.apps.end() || end.b3 != B3State::kActive) return;
  // With a limit of 2 and three blocks waiting, two are handed over and the third stays until
  // DATA_B3_RESP returns one.
  while (!end.waiting.empty() && end.delivered.size() < app->second.blocks) {
    Pending p = std::move(end.waiting.front());
    end.waiting.pop_front();
    Block block;
    const uint32_t size = static_cast<uint32_t>(p.bytes.size());
    // An empty block still gets one byte of storage, so its handle has a real address.
    block.bytes.reset(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(block.bytes.get(), p.bytes.data(), size);
    block.handle = CapiDataRegister(block.bytes.get(), size);
    // The 16-bit counter wraps, so numbers still held by unanswered blocks are passed over; a
    // duplicate would make the response ambiguous.
    uint16_t handle = end.nextHandle++;
    while (end.delivered.count(handle)) handle = end.nextHandle++;
    Queue(ex, end.appl,
          Writer(static_cast<uint16_t>(end.appl), c::kDataB3, c::kInd, NextNumber(ex, end.appl))
              .U32(end.ncci)
              .U32(block.handle)
              .U16(static_cast<uint16_t>(size))
              .U16(handle)
              .U16(0)
              .Done());
    end.delivered.emplace(handle, std::move(block));
    // The sender hears of success only now, so a slow receiver holds back a sender that waits for
    // confirmations.
    ConfirmData(ex, p, c::kInfoOk);
  }
}

// The end of `address` when it belongs to `appl`.
End* OwnEnd(Exchange& ex, uint32_t appl, uint32_t plci) {
  // An unknown PLCI and one owned by another application both give nullptr, so an application
  // cannot act on calls that are not its own.
  auto it = ex.ends.find(plci);
  return it != ex.ends.end() && it->second.appl == appl ? &it->second : nullptr;
}

bool DigitsMatch(const uint8_t* number, size_t length, const std::string& digits) {
  // The called party number: a type byte, then the digits.
  if (length < 1) return false;
  // The length is compared first, which keeps memcmp inside the parameter: "1001" matches a
  // parameter of exactly five bytes.
  return digits.size() == length - 1 && std::memcmp(number + 1, digits.data(), digits.size()) == 0;
}

void Connect(Exchange& ex, uint32_t appl, uint16_t number, Reader& r) {
  const uint32_t controller = r.U32();
  const uint16_t cip = r.U16();
  size_t calledLength;
  const uint8_t* called = r.Struct(&calledLength);
  if (!r.ok()) return Confirm(ex, appl, c::kConnect, number, controller, c::kInfoIllegalCoding);
  // Controllers are numbered from 1, so controller n is element n - 1 of the list.
  const uint32_t ctrl = controller & c::kControllerMask;
  if (ctrl == 0 || ctrl > ex.controllers.size())
    return Confirm(ex, appl, c::kConnect, number, controller, c::kInfoIllegalIdent);
  // A full controller and a lack of free PLCIs both end up as 0 and get the same answer.
  const uint32_t plci = ChannelsInUse(ex, ctrl) < ex.controllers[ctrl - 1].bChannels ? NewPlci(ex, ctrl) : 0;
  if (!plci) return Confirm(ex, appl, c::kConnect, number, controller, c::kInfoOutOfPlci);
  // The new end starts as kCalling and already counts as a channel in use. A call to the
  // controller's own number therefore needs a second channel on it.
  End& caller = ex.ends[plci];
  caller.appl = appl;
  caller.controller = ctrl;
  // The request is confirmed before the number is looked up. From here on, failures reach the
  // caller as DISCONNECT_IND with a reason, not as an error in the confirmation.
  Confirm(ex, appl, c::kConnect, number, plci, c::kInfoOk);

  uint32_t target = 0;
  // The scan does not stop at a match, so if two controllers share a number the last one is
  // called.
  for (uint32_t i = 0; i < ex.controllers.size(); ++i)
    if (DigitsMatch(called, calledLength, ex.controllers[i].number)) target = i + 1;
  if (!target) return ClearEnd(ex, plci, c::kReasonUnassigned);
  if (ChannelsInUse(ex, target) >= ex.controllers[target - 1].bChannels) return ClearEnd(ex, plci, c::kReasonUserBusy);
  uint32_t listener = 0;
  for (const auto& [id, app] : ex.apps) {
    auto l = app.listenCip.find(target);
    // Either the catch-all bit or the bit of this CIP value must be set: CIP 16 needs bit 16,
    // 0x10000. Values from 32 up have no bit, and shifting that far would be undefined, so only
    // the catch-all bit can match them.
    if (l != app.listenCip.end() && (l->second & (c::kCipMaskAny | (cip < 32 ? 1u << cip : 0u)))) {
      // The applications are walked by ascending id and the first match gets the call; the caller
      // itself may be chosen if it listens there.
      listener = id;
      break;
    }
  }
  if (!listener) return ClearEnd(ex, plci, c::kReasonNoUserResponding);
  const uint32_t offered = NewPlci(ex, target);
  if (!offered) return ClearEnd(ex, plci, c::kReasonUserBusy);
  // Adding to a std::map leaves references to other elements valid, so this insertion does not
  // disturb the caller's end.
  End& callee = ex.ends[offered];
  callee.appl = listener;
  callee.controller = target;
  callee.state = EndState::kOffered;
  callee.peer = plci;
  callee.ringDeadline = Clock().MonotonicMillis() + kCapiRingMillis;
  // Both ends must name each other, since clearing, B3 setup and data all reach the other side
  // through this field.
  ex.ends[plci].peer = offered;

  const std::string& own = ex.controllers[target - 1].number;
  const std::string& from = ex.controllers[ctrl - 1].number;
  // One type byte goes before the called digits and two bytes before the calling digits, so
  // four-digit numbers give structs of five and six bytes.
  std::vector<uint8_t> calledParty{0x80};
  calledParty.insert(calledParty.end(), own.begin(), own.end());
  std::vector<uint8_t> callingParty{0x00, 0x80};
  callingParty.insert(callingParty.end(), from.begin(), from.end());
  Queue(ex, listener,
        Writer(static_cast<uint16_t>(listener), c::kConnect, c::kInd, NextNumber(ex, listener))
            .U32(offered)
            .U16(cip)
            .Struct(calledParty.data(), calledParty.size())
            .Struct(callingParty.data(), callingParty.size())
            .Empty()  // called party subaddress
            .Empty()  // calling party subaddress
            .Empty()  // BC
            .Empty()  // LLC
            .Empty()  // HLC
            .Empty()  // additional info
            .Done());
}

void ConnectResponse(Exchange& ex, uint32_t appl, Reader& r) {
  const uint32_t plci = r.U32();
  const uint16_t reject = r.U16();
  End* callee = OwnEnd(ex, appl, plci);
  // Responses get no confirmation, so a malformed, repeated or late answer, such as one after the
  // ring timeout, is silently ignored.
  if (!r.ok() || !callee || callee->state != EndState::kOffered) return;
  if (reject == c::kRejectAccept) {
    callee->state = EndState::kActive;
    auto caller = ex.ends.find(callee->peer);
    if (caller == ex.ends.end()) return;
    caller->second.state = EndState::kActive;
    // Both sides are told that the call is active, the called side first, each with its own PLCI.
    for (uint32_t p : {plci, callee->peer}) {
      const End& e = ex.ends[p];
      Queue(ex, e.appl,
            Writer(static_cast<uint16_t>(e.appl), c::kConnectActive, c::kInd, NextNumber(ex, e.appl))
                .U32(p)
                .Empty()
                .Empty()
                .Empty()
                .Done());
    }
    return;
  }
  // Turns the called side's reject value into the reason the caller sees; a value not listed
  // becomes kReasonCallRejected. The rejecting side itself gets kReasonNormal and must still
  // answer its DISCONNECT_IND.
  const uint16_t reason = reject == c::kRejectBusy             ? c::kReasonUserBusy
                          : reject == c::kRejectNormalClearing ? c::kReasonNormalClearing
                          : reject == c::kRejectIgnore         ? c::kReasonNoUserResponding
                                                               : c::kReasonCallRejected;
  ClearCall(ex, plci, c::kReasonNormal, reason);
}

void ConnectB3(Exchange& ex, uint32_t appl, uint16_t number, Reader& r) {
  const uint32_t plci = r.U32();
  End* end = OwnEnd(ex, appl, plci);
  if (!r.ok()) return Confirm(ex, appl, c::kConnectB3, number, plci, c::kInfoIllegalCoding);
  if (!end) return Confirm(ex, appl, c::kConnectB3, number, plci, c::kInfoIllegalIdent);
  // A peer of 0 finds nothing, because NewPlci never hands out 0 as a PLCI.
  auto peer = ex.ends.find(end->peer);
  if (end->state != EndState::kActive || end->b3 != B3State::kNone || peer == ex.ends.end() ||
      peer->second.b3 != B3State::kNone)
    return Confirm(ex, appl, c::kConnectB3, number, plci, c::kInfoWrongState);
  end->b3 = B3State::kOutgoing;
  end->ncci = NcciOf(plci);
  // A successful confirmation carries the new NCCI, while the refusals above carry the PLCI from
  // the request.
  Confirm(ex, appl, c::kConnectB3, number, end->ncci, c::kInfoOk);
  End& other = peer->second;
  other.b3 = B3State::kIncoming;
  other.ncci = NcciOf(peer->first);
  Queue(ex, other.appl,
        Writer(static_cast<uint16_t>(other.appl), c::kConnectB3, c::kInd, NextNumber(ex, other.appl))
            .U32(other.ncci)
            .Empty()
            .Done());
}

void ConnectB3Response(Exchange& ex, uint32_t appl, Reader& r) {
  const uint32_t ncci = r.U32();
  const uint16_t reject = r.U16();
  End* end = OwnEnd(ex, appl, PlciOf(ncci));
  // Only the side that received CONNECT_B3_IND can answer, and only once, because its state leaves
  // kIncoming here.
  if (!r.ok() || !end || end->b3 != B3State::kIncoming || end->ncci != ncci) return;
  const uint32_t plci = PlciOf(ncci);
  // Copied along with the PLCI so that the steps below work from plain numbers for both sides.
  const uint32_t peer = end->peer;
  if (reject != c::kRejectAccept) {
    // A refusal ends B3 on both sides with DISCONNECT_B3_IND; the call itself stays active and B3
    // can be requested again.
    ClearB3(ex, peer, 0);
    ClearB3(ex, plci, 0);
    return;
  }
  for (uint32_t p : {plci, peer}) {
    auto it = ex.ends.find(p);
    if (it == ex.ends.end()) continue;
    it->second.b3 = B3State::kActive;
    Queue(ex, it->second.appl,
          Writer(static_cast<uint16_t>(it->second.appl), c::kConnectB3Active, c::kInd, NextNumber(ex, it->second.appl))
              .U32(it->second.ncci)
              .Empty()
              .Done());
  }
}

void DataB3(Exchange& ex, uint32_t appl, uint16_t number, Reader& r) {
  const uint32_t ncci = r.U32();
  const uint32_t data = r.U32();
  const uint16_t length = r.U16();
  const uint16_t handle = r.U16();
  // Echoes the sender's own block handle, which tells it which of several outstanding blocks the
  // answer is for.
  auto conf = [&](uint16_t info) {
    Queue(ex, appl,
          Writer(static_cast<uint16_t>(appl), c::kDataB3, c::kConf, number).U32(ncci).U16(handle).U16(info).Done());
  };
  if (!r.ok()) return conf(c::kInfoIllegalCoding);
  End* end = OwnEnd(ex, appl, PlciOf(ncci));
  // The full NCCI must match: an end without B3 holds 0, so data sent after the connection was
  // cleared is refused here.
  if (!end || end->ncci != ncci) return conf(c::kInfoIllegalIdent);
  auto peer = ex.ends.find(end->peer);
  if (end->b3 != B3State::kActive || peer == ex.ends.end() || peer->second.b3 != B3State::kActive)
    return conf(c::kInfoWrongState);
  // The limit is the one the sender registered with, not the receiver's.
  if (length > ex.apps[appl].blockLength) return conf(c::kInfoDataLength);
  const uint8_t* bytes = CapiDataResolve(data, length);
  // A handle that does not resolve is an error only when there are bytes to send; an empty block
  // may carry any value.
  if (!bytes && length) return conf(c::kInfoIllegalCoding);
  if (peer->second.waiting.size() >= kMaxQueuedData) return conf(c::kInfoQueueFull);
  Pending p;
  // The block is copied while the request runs, so changes the sender makes to its buffer
  // afterwards do not reach the receiver.
  p.bytes.assign(bytes, bytes + length);
  p.fromPlci = PlciOf(ncci);
  p.senderHandle = handle;
  p.number = number;
  peer->second.waiting.push_back(std::move(p));
  // Sends what fits at once. No confirmation is queued here: it comes from Deliver on handover, or
  // from ClearB3 if the connection ends first.
  Deliver(ex, peer->first);
}

void DataB3Response(Exchange& ex, uint32_t appl, Reader& r) {
  const uint32_t ncci = r.U32();
  const uint16_t handle = r.U16();
  End* end = OwnEnd(ex, appl, PlciOf(ncci));
  if (!r.ok() || !end) return;
  auto block = end->delivered.find(handle);
  if (block == end->delivered.end()) return;
  // Released before the erase, which frees the bytes. An unknown or repeated block handle has
  // already been ignored above.
  CapiDataRelease(block->second.handle);
  end->delivered.erase(block);
  // The answer made room for one more block, so the next waiting one can go out now.
  Deliver(ex, PlciOf(ncci));
}

void Request(Exchange& ex, uint32_t appl, uint8_t command, uint16_t number, Reader& r) {
  switch (command) {
    case c::kListen: {
      const uint32_t controller = r.U32();
      (void)r.U32();  // Info mask
      const uint32_t cip = r.U32();
      if (!r.ok()) return Confirm(ex, appl, command, number, controller, c::kInfoIllegalCoding);
      const uint32_t ctrl = controller & c::kControllerMask;
      if (ctrl == 0 || ctrl > ex.controllers.size())
        return Confirm(ex, appl, command, number, controller, c::kInfoIllegalIdent);
      auto& listens = ex.apps[appl].listenCip;
      // A new mask replaces the old one for this controller, and 0 stops listening there; other
      // controllers are not affected.
      if (cip)
        listens[ctrl] = cip;
      else
        listens.erase(ctrl);
      return Confirm(ex, appl, command, number, controller, c::kInfoOk);
    }
    case c::kConnect:
      return Connect(ex, appl, number, r);
    case c::kConnectB3:
      return ConnectB3(ex, appl, number, r);
    case c::kDataB3:
      return DataB3(ex, appl, number, r);
    case c::kDisconnectB3: {
      const uint32_t ncci = r.U32();
      End* end = OwnEnd(ex, appl, PlciOf(ncci));
      if (!r.ok() || !end || end->ncci != ncci || end->b3 == B3State::kNone)
        return Confirm(ex, appl, command, number, ncci, c::kInfoIllegalIdent);
      // Confirmed before clearing, so that the application reads the confirmation ahead of the
      // DISCONNECT_B3_IND it causes.
      Confirm(ex, appl, command, number, ncci, c::kInfoOk);
      ClearB3(ex, end->peer, 0);
      return ClearB3(ex, PlciOf(ncci), 0);
    }
    case c::kDisconnect: {
      const uint32_t plci = r.U32();
      End* end = OwnEnd(ex, appl, plci);
      if (!r.ok() || !end) return Confirm(ex, appl, command, number, plci, c::kInfoIllegalIdent);
      if (end->state == EndState::kCleared) return Confirm(ex, appl, command, number, plci, c::kInfoWrongState);
      Confirm(ex, appl, command, number, plci, c::kInfoOk);
      // Both ends get DISCONNECT_IND with different reasons: kReasonNormal for the side that hung
      // up, kReasonNormalClearing for the other.
      return ClearCall(ex, plci, c::kReasonNormal, c::kReasonNormalClearing);
    }
    default: {
      // Requests this exchange offers no service for: refused, not pretended.
      const uint32_t address = r.U32();
      return Confirm(ex, appl, command, number, address, c::kInfoWrongState);
    }
  }
}

void Response(Exchange& ex, uint32_t appl, uint8_t command, Reader& r) {
  switch (command) {
    case c::kConnect:
      return ConnectResponse(ex, appl, r);
    case c::kConnectB3:
      return ConnectB3Response(ex, appl, r);
    case c::kDataB3:
      return DataB3Response(ex, appl, r);
    case c::kDisconnect: {
      const uint32_t plci = r.U32();
      End* end = OwnEnd(ex, appl, plci);
      // This answer frees the PLCI for reuse. One sent before the end is cleared does nothing, so
      // it cannot remove a live call.
      if (r.ok() && end && end->state == EndState::kCleared) {
        DropBlocks(*end);
        ex.ends.erase(plci);
      }
      return;
    }
    default:
      return;  // the other responses only acknowledge
  }
}

// Wider than what Request serves. A known command without a service is accepted and then refused
// in a confirmation; an unknown one makes VellCapiPutMessage itself fail.
bool KnownCommand(uint8_t command) {
  switch (command) {
    case c::kAlert:
    case c::kConnect:
    case c::kConnectActive:
    case c::kDisconnect:
    case c::kListen:
    case c::kInfo:
    case c::kSelectBProtocol:
    case c::kFacility:
    case c::kConnectB3:
    case c::kConnectB3Active:
    case c::kDisconnectB3:
    case c::kDataB3:
    case c::kResetB3:
    case c::kConnectB3T90Active:
    case c::kManufacturer:
      return true;
    default:
      return false;
  }
}

// The buffer must have room for kTextBufferSize bytes. Longer text is cut, and the result always
// ends in a zero byte.
void CopyText(char* buffer, const std::string& text) {
  const size_t n = std::min(text.size(), c::kTextBufferSize - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

void ConfigureCapiExchange(std::vector<CapiController> controllers) {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  // The handles must be released before the ends are cleared, which frees their blocks.
  // Applications get no indications: they are removed as well and have to register again.
  for (auto& [plci, end] : ex.ends) DropBlocks(end);
  ex.ends.clear();
  ex.apps.clear();
  ex.controllers = std::move(controllers);
  ex.nextAppl = 1;
  ex.nextCall = 1;
}

void ResetCapiExchangeForTest() {
  // Runs first because it returns the exchange's own handles to the table. Clearing the slots
  // afterwards also restarts the generations, so handles kept from before may match new ones.
  ConfigureCapiExchange(DefaultControllers());
  HandleTable& t = Handles();
  std::lock_guard lock(t.mutex);
  t.slots.clear();
  t.free.clear();
}

uint32_t CapiExchangeApplications() {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  return static_cast<uint32_t>(ex.apps.size());
}

uint32_t CapiDataRegister(const void* data, uint32_t length) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mutex);
  uint32_t index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    // A full table gives 0, which CapiDataResolve never accepts.
    if (t.slots.size() >= kHandleSlots) return 0;
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  HandleSlot& s = t.slots[index];
  s.data = data;
  s.length = length;
  s.used = true;
  // The first use of slot 0 gives handle 0x00010001; after a release, the next use of that slot
  // gives 0x00020001 and the old handle no longer resolves.
  s.generation = static_cast<uint16_t>(s.generation + 1);
  return (static_cast<uint32_t>(s.generation) << 16) | (index + 1);
}

const uint8_t* CapiDataResolve(uint32_t handle, uint32_t length) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mutex);
  const uint32_t index = (handle & 0xFFFF) - 1;
  // Low bits of 0 would wrap the index to a huge value, so they are tested explicitly.
  if ((handle & 0xFFFF) == 0 || index >= t.slots.size()) return nullptr;
  const HandleSlot& s = t.slots[index];
  // Asking for fewer bytes than were registered is fine, asking for more is refused. The lock ends
  // on return, so the owner must keep the memory alive while the pointer is in use.
  if (!s.used || s.generation != handle >> 16 || s.length < length) return nullptr;
  return static_cast<const uint8_t*>(s.data);
}

void CapiDataRelease(uint32_t handle) {
  HandleTable& t = Handles();
  std::lock_guard lock(t.mutex);
  const uint32_t index = (handle & 0xFFFF) - 1;
  if ((handle & 0xFFFF) == 0 || index >= t.slots.size()) return;
  HandleSlot& s = t.slots[index];
  // A second release of the same handle stops here; otherwise the slot would enter the free list
  // twice and be given to two blocks.
  if (!s.used || s.generation != handle >> 16) return;
  s.used = false;
  s.data = nullptr;
  t.free.push_back(index);
}

}  // namespace vell::platform

using vell::platform::Ex;
using vell::platform::Exchange;
namespace c = vell::capi;

extern "C" {

uint32_t VellCapiRegister(uint32_t messageBufferSize, uint32_t maxLogicalConnections, uint32_t maxBDataBlocks,
                          uint32_t maxBDataLength, uint32_t* applId) {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  // Set before any check, so every failure with a usable pointer leaves 0 there.
  if (applId) *applId = 0;
  if (ex.controllers.empty()) return c::kInfoNotInstalled;
  if (!applId || maxLogicalConnections == 0) return 0x1005;
  if (maxBDataLength < 128 || maxBDataBlocks == 0) return 0x1002;
  if (messageBufferSize < 1024) return 0x1004;
  if (ex.apps.size() >= vell::platform::kMaxApplications) return 0x1001;
  // Ids must fit the 16-bit field of the message header. The search steps over 0 and ids in use
  // and goes from 0xFFFF back to 1; it ends because at most 16 are taken.
  uint32_t id = ex.nextAppl;
  while (id == 0 || id > 0xFFFF || ex.apps.count(id)) id = id >= 0xFFFF ? 1 : id + 1;
  ex.nextAppl = id + 1;
  auto& app = ex.apps[id];
  // Requests above seven blocks are cut to seven: 20 becomes 7, while 3 stays 3.
  app.blocks = std::min<uint32_t>(maxBDataBlocks, 7);
  app.blockLength = maxBDataLength;
  *applId = id;
  return 0;
}

uint32_t VellCapiRelease(uint32_t applId) {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  if (!ex.apps.count(applId)) return c::kInfoIllegalAppl;
  // The PLCIs are collected first because the loop below erases entries from the map being walked
  // here.
  std::vector<uint32_t> own;
  for (auto& [plci, end] : ex.ends)
    if (end.appl == applId) own.push_back(plci);
  for (uint32_t plci : own) {
    auto it = ex.ends.find(plci);
    if (it == ex.ends.end()) continue;
    // The other side gets a DISCONNECT_IND and keeps its cleared end until it answers. The
    // released application's own ends go at once, as nobody is left to answer for them.
    if (it->second.peer) vell::platform::ClearEnd(ex, it->second.peer, c::kReasonNormalClearing);
    vell::platform::DropBlocks(it->second);
    ex.ends.erase(plci);
  }
  ex.apps.erase(applId);
  return 0;
}

uint32_t VellCapiPutMessage(uint32_t applId, const void* message) {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  if (!ex.apps.count(applId)) return c::kInfoIllegalAppl;
  if (!message) return c::kInfoIllegalCommand;
  const auto* m = static_cast<const uint8_t*>(message);
  // The length is taken from the message itself, low byte first, and includes the header. The
  // caller must supply at least the header, which is read before the range check can refuse
  // anything.
  const size_t length = m[c::kOffLength] | (m[c::kOffLength + 1] << 8);
  if (length < c::kMinMessage || length > c::kMaxMessage) return c::kInfoIllegalCommand;
  const uint8_t command = m[c::kOffCommand];
  const uint8_t sub = m[c::kOffSubcommand];
  if (!vell::platform::KnownCommand(command) || (sub != c::kReq && sub != c::kResp)) return c::kInfoIllegalCommand;
  // Runs before the message is handled, so an answer to a call whose ringing time is over finds it
  // already cleared.
  vell::platform::RingTimeouts(ex);
  const uint16_t number = static_cast<uint16_t>(m[c::kOffNumber] | (m[c::kOffNumber + 1] << 8));
  vell::platform::Reader r(m, length);
  if (sub == c::kReq)
    vell::platform::Request(ex, applId, command, number, r);
  else
    vell::platform::Response(ex, applId, command, r);
  // Means that the message was taken, not that the request succeeded; the outcome of a request
  // follows as a queued confirmation.
  return 0;
}

uint32_t VellCapiGetMessage(uint32_t applId, void** message) {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  auto a = ex.apps.find(applId);
  if (a == ex.apps.end()) return c::kInfoIllegalAppl;
  // Done before the queue is tested, so a call that just timed out can supply the message for this
  // very call.
  vell::platform::RingTimeouts(ex);
  if (a->second.queue.empty()) return c::kInfoQueueEmpty;
  // Replaces the previous message, whose pointer is invalid from now on. With an empty queue this
  // line is not reached and the previous message stays readable.
  a->second.current = std::move(a->second.queue.front());
  a->second.queue.pop_front();
  if (message) *message = a->second.current.data();
  return 0;
}

uint32_t VellCapiWaitForSignal(uint32_t applId) {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  auto a = ex.apps.find(applId);
  if (a == ex.apps.end()) return c::kInfoIllegalAppl;
  // Answers from the queue as it stands and returns at once, without waiting.
  return a->second.queue.empty() ? c::kInfoQueueEmpty : 0;
}

uint32_t VellCapiGetManufacturer(char* buffer) {
  if (!buffer) return c::kInfoIllegalCoding;
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  // The buffer is input as well as output: its first four bytes hold the controller number, lowest
  // byte first, so 2, 0, 0, 0 asks for controller 2. The casts keep bytes from 0x80 up from being
  // sign-extended.
  const uint32_t controller = static_cast<uint8_t>(buffer[0]) | (static_cast<uint8_t>(buffer[1]) << 8) |
                              (static_cast<uint8_t>(buffer[2]) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(buffer[3])) << 24);
  // Zero or a number beyond the last controller gets the general name instead of an error.
  if (controller >= 1 && controller <= ex.controllers.size())
    vell::platform::CopyText(buffer, ex.controllers[controller - 1].name);
  else
    vell::platform::CopyText(buffer, "Velloridge simulated ISDN exchange");
  return 0;
}

uint32_t VellCapiGetVersion(uint32_t* major, uint32_t* minor, uint32_t* manufacturerMajor,
                            uint32_t* manufacturerMinor) {
  // Each pointer may be null when the caller does not want that part.
  if (major) *major = 2;
  if (minor) *minor = 0;
  if (manufacturerMajor) *manufacturerMajor = 1;
  if (manufacturerMinor) *manufacturerMinor = 0;
  return 0;
}

uint32_t VellCapiGetSerialNumber(char* buffer) {
  if (!buffer) return c::kInfoIllegalCoding;
  vell::platform::CopyText(buffer, "0000001");
  return 0;
}

uint32_t VellCapiGetProfile(void* buffer, uint32_t controller) {
  if (!buffer) return c::kInfoIllegalCoding;
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  // Controller 0 passes and gets a profile holding just the number of controllers; the channel and
  // protocol fields stay zero.
  if (controller > ex.controllers.size()) return c::kInfoIllegalIdent;
  uint8_t profile[c::kProfileSize] = {};
  const auto count = static_cast<uint16_t>(ex.controllers.size());
  profile[c::kProfOffControllers] = static_cast<uint8_t>(count);
  profile[c::kProfOffControllers + 1] = static_cast<uint8_t>(count >> 8);
  if (controller) {
    const uint16_t channels = ex.controllers[controller - 1].bChannels;
    profile[c::kProfOffBChannels] = static_cast<uint8_t>(channels);
    profile[c::kProfOffBChannels + 1] = static_cast<uint8_t>(channels >> 8);
    profile[4] = 0x01;   // internal controller
    profile[8] = 0x03;   // B1: HDLC 64 kbit/s, transparent
    profile[12] = 0x03;  // B2: X.75, transparent
    profile[16] = 0x01;  // B3: transparent
  }
  // Copies the whole profile, zeros included, so the buffer must have room for kProfileSize bytes.
  std::memcpy(buffer, profile, sizeof profile);
  return 0;
}

uint32_t VellCapiInstalled() {
  Exchange& ex = Ex();
  std::lock_guard lock(ex.mutex);
  return ex.controllers.empty() ? c::kInfoNotInstalled : 0;
}

}  // extern "C"
