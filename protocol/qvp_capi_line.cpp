// The ISDN line: registration, the connection list, the call's states and B3 data.
#include "protocol/qvp_capi_line.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/capi_exchange.h"
#include "platform/capi_format.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/kernel.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace c = vell::capi;

namespace {

// Runs one ISDN call per line object by sending requests and reacting to the controller's
// messages. A line is bound to a controller by Init or Init2, and enters a global list when it
// listens or dials; the lookups by PLCI and NCCI search that list for the line a message belongs
// to. Confirmation and Indication then store the call's identifiers, send the responses and move
// the state. Received blocks wait in a queue until a read takes them, and a write stays pending
// until its confirmation. Idle has to be called regularly, since it finishes reads that could not
// be met at once.
int32_t gLevel = 0;

// The [DEBUG] KLCAPI level, read once per process.
int32_t ConfiguredLevel() {
  static const int32_t level = KLGetProfileInt("DEBUG", "KLCAPI", 0);
  return level;
}

// The operations that set a line up or take it down name themselves on the debugger
// output; the per-message and per-transfer ones do not, since that output is echoed to
// standard error and would drown it.
void Entered(const char* name) {
  char line[64];
  std::snprintf(line, sizeof line, "%s\n", name);
  OutputDebugStringA(line);
}

// A list entry does not own its line. The line's destructor removes the entry, which keeps the
// stored pointers valid.
struct LineRec {
  LineRec* next;
  CKLCapiLine* line;
};
LineRec* gLines = nullptr;

LineRec* LineToLineRec(const CKLCapiLine* line) {
  for (LineRec* r = gLines; r; r = r->next)
    if (r->line == line) return r;
  return nullptr;
}

// Does not look for duplicates, so callers test LineToLineRec first. DelLine removes one entry per
// call, and a second one would outlive the line.
KLErr AddLine(CKLCapiLine* line) {
  auto* rec = new (std::nothrow) LineRec{gLines, line};
  if (!rec) return kCapiErrMemory;
  gLines = rec;
  return 0;
}

void DelLine(const CKLCapiLine* line) {
  // Walks the links rather than the entries, so the head needs no special case. A line that is not
  // listed changes nothing, which lets the destructor call this for every line.
  for (LineRec** at = &gLines; *at; at = &(*at)->next) {
    if ((*at)->line == line) {
      LineRec* rec = *at;
      *at = rec->next;
      delete rec;
      return;
    }
  }
}

// Finds the line that holds this PLCI or, failing that, one free to take it. The exact match must
// come first, or a free line on the same controller could receive messages for another line's
// call.
CKLCapiLine* FindPLCI(uint32_t plci) {
  CKLCapiLine* found = nullptr;
  for (LineRec* r = gLines; r && !found; r = r->next)
    if (r->line->GetPLCI() == plci) found = r->line;
  // A new call's PLCI is not stored in any line yet, so a listed line without one on the same
  // controller gets it. The low bits of a PLCI carry the controller number: 0x0201 goes to a free
  // line on controller 1. Among several, the one added last wins.
  for (LineRec* r = gLines; r && !found; r = r->next)
    if (r->line->GetPLCI() == kCapiNone && r->line->GetController() == (plci & c::kControllerMask)) found = r->line;
  return found;
}

}  // namespace

const char* KLCapiStateName(uint32_t state) {
  static const char* const kNames[] = {"Disconnected", "D_ConnectPending",    "D_Connected",        "B_ConnectPending",
                                       "Connected",    "B_DisconnectPending", "D_DisconnectPending"};
  // The names are indexed by state value, so their order and this bound must follow the state
  // constants.
  if (state < 7) return kNames[state];
  static char unknown[32];
  std::snprintf(unknown, sizeof unknown, "unknown state %lu", static_cast<unsigned long>(state));
  return unknown;
}

CKLCapiLine* KLCapiFindConnectionByPLCI(uint32_t plci) { return FindPLCI(plci); }

// Has no fallback to a free line: an NCCI is found only once a B3 connect message has stored it.
CKLCapiLine* FindNCCI(uint32_t ncci) {
  for (LineRec* r = gLines; r; r = r->next)
    if (r->line->GetNCCI() == ncci) return r->line;
  return nullptr;
}

int KLCapiMessageBox(const char* text, uint32_t type, const char* title) {
  return MessageBoxA(nullptr, text, title ? title : "KLCapi Error", type);
}

const char* KLCapiErrorName(int32_t code) {
  switch (code) {
    case kCapiErrMemory: return "ceMemory";
    case kCapiErrNotFound: return "ceNotFound";
    case kCapiErrAlreadyOpen: return "ceAlreadyOpen";
    case kCapiErrNoLine: return "ceNoLine";
    case kCapiErrNoCall: return "ceNoCall";
    case kCapiErrNotSupported: return "ceNotSupported";
    case kCapiErrParameter: return "ceParameter";
    case kCapiErrProgram: return "ceProgramError";
    case kCapiErrUserCancel: return "ceUserCancel";
    default: return nullptr;
  }
}

void KLCapiError(int32_t code) {
  const char* name = KLCapiErrorName(code);
  // Info values from the interface have no name here, so they raise no message box.
  if (!name) return;
  const std::string text = std::string(" ") + name;
  (void)KLCapiMessageBox(text.c_str(), MB_OK, nullptr);
}

// --- CKLCapiSystem ----------------------------------------------------------------------

CKLCapiSystem::CKLCapiSystem() {
  // The base constructor runs before the line's, so the level is already set when the line traces
  // its own construction.
  gLevel = ConfiguredLevel();
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI System constructor.\n");
}

CKLCapiSystem::~CKLCapiSystem() {
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI System destructor.\n");
  // Releases only what Init registered. This runs after the line's destructor, whose Close still
  // needs the registration to send its request.
  if (initialised_) (void)KLCapiRelease();
}

KLErr CKLCapiSystem::Init() {
  Entered("CKLCapiSystem::Init");
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI System INIT.\n");
  if (initialised_) return 0;
  const KLErr err = KLCapiRegister(&applId_, &controllers_);
  if (!err.ok()) {
    if (gLevel >= 1)
      KLConsolePrintf("KLCapi: CAPI System init returns error %08lX.\n", static_cast<uint32_t>(err.code()));
    return err;
  }
  if (gLevel >= 1)
    KLConsolePrintf("KLCapi: CAPI System init successful (%lu controllers found).\n", uint32_t{controllers_});
  // Set only after success, so a failed Init can be tried again, while a repeated one returns
  // without registering twice.
  initialised_ = 1;
  return 0;
}

uint16_t CKLCapiSystem::GetLineCount() {
  Entered("CKLCapiSystem::GetLineCount");
  if (controllers_) return controllers_;
  return Init().ok() ? controllers_ : 0;
}

// Needs an earlier Init, since controllers_ is read as it stands. One temporary line is reused for
// every controller and destroyed on return, so the callback must not keep the pointer. The result
// is 0 only when the callback stops the search with a non-zero value; running through all
// controllers gives kCapiErrNotFound.
KLErr CKLCapiSystem::EnumLines(CapiEnumCallback callback, void* user) {
  Entered("CKLCapiSystem::EnumLines");
  KLErr result = kCapiErrNotFound;
  auto line = std::unique_ptr<CKLCapiLine>(new (std::nothrow) CKLCapiLine);
  if (!line) return kCapiErrMemory;
  if (!callback) {
    result = kCapiErrParameter;
  } else {
    int32_t index = 0;
    for (uint32_t n = 1; n <= controllers_; ++n) {
      if (!line->Init(n).ok()) continue;
      // The index counts controllers that could be initialised: if 2 of 3 fails, controllers 1 and
      // 3 are passed with 0 and 1. The closing call with nullptr and -1 follows even after an
      // early stop.
      if (callback(line.get(), index++, user) != 0) {
        result = 0;
        break;
      }
    }
    (void)callback(nullptr, -1, user);
  }
  return result;
}

// --- CKLCapiLine ------------------------------------------------------------------------

CKLCapiLine::CKLCapiLine() {
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI line constructor.\n");
}

CKLCapiLine::~CKLCapiLine() {
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI line destructor.\n");
  (void)Close();
  // Must happen before the object goes away, or the list would keep a pointer to a dead line.
  DelLine(this);
  // Once the line is off the list no confirmation can reach it, so a handle still in use is
  // released here.
  DropWriteHandle();
  controller_ = kCapiNone;
  queue_.Clear();
}

KLErr CKLCapiLine::Init1(uint32_t controller) {
  Entered("CKLCapiLine::Init1");
  KL_TRY(CKLCapiSystem::Init());
  // kCapiNone asks for registration alone; Init2 uses that before it knows which controller it
  // wants.
  if (controller != kCapiNone) KL_TRY(KLCapiGetProfile(controller, profile_));
  return 0;
}

KLErr CKLCapiLine::FetchManufacturer(uint32_t controller) { return KLCapiGetManufacturer(controller, manufacturer_); }

KLErr CKLCapiLine::Init(uint32_t controller) {
  Entered("CKLCapiLine::Init");
  KL_TRY(Init1(controller));
  KL_TRY(FetchManufacturer(controller));
  // Assigned last, so a failed Init leaves the earlier binding in place.
  controller_ = controller;
  return 0;
}

// Compares each controller's manufacturer text with the name, ignoring case, and binds the first
// match. An error while reading one controller ends the search with that error. A null name
// matches nothing and gives kCapiErrNotFound.
KLErr CKLCapiLine::Init2(const char* name) {
  Entered("CKLCapiLine::Init2");
  KL_TRY(Init1(kCapiNone));
  const uint16_t count = GetLineCount();
  for (uint32_t n = 1; n <= count; ++n) {
    KL_TRY(FetchManufacturer(n));
    if (name && ::strcasecmp(manufacturer_, name) == 0) {
      KL_TRY(Init1(n));
      controller_ = n;
      return 0;
    }
  }
  return kCapiErrNotFound;
}

void CKLCapiLine::SetBProtocols(uint16_t b1, uint16_t b2, uint16_t b3) {
  b1_ = b1;
  b2_ = b2;
  b3_ = b3;
}

KLErr CKLCapiLine::AcceptCalls(bool accept) {
  Entered("CKLCapiLine::AcceptCalls");
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI line %sLISTEN for calls.\n", accept ? "" : "DO NOT ");
  // Listed before the request goes out, so that a call offered right afterwards can be matched to
  // this line.
  if (accept && !LineToLineRec(this)) KL_TRY(AddLine(this));
  // Listening selects data calls only; stopping sends empty masks, so no call is offered
  // to a line that no longer wants one.
  const KLErr sent = accept ? KLCapiListenReq(controller_, 0x1FFF03FF, 1u << c::kCipUnrestrictedDigital)
                            : KLCapiListenReq(controller_, 0, 0);
  if (!sent.ok()) {
    if (accept) DelLine(this);
    return sent;
  }
  // Changes only when the request was sent. Stopping leaves the line in the list, because a call
  // in progress still needs its messages.
  accepting_ = accept ? 1 : 0;
  return 0;
}

KLErr CKLCapiLine::PlaceCall(const char* number) {
  Entered("CKLCapiLine::PlaceCall");
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI line PLACE CALL.\n");
  accepting_ = 0;
  const size_t digits = number ? std::strlen(number) : 0;
  // Checked before any copying, because number_ and called_ are filled without a further bound.
  if (digits > kCapiNumberMax) return kCapiErrParameter;
  if (!LineToLineRec(this)) KL_TRY(AddLine(this));
  std::memcpy(number_, number ? number : "", digits + 1);
  // The length byte counts the type byte and the digits but not itself: "12345" gives 6, then
  // 0x80, then the five digits.
  called_[0] = static_cast<uint8_t>(digits + 1);
  called_[1] = 0x80;
  std::memcpy(called_ + 2, number_, digits);
  // Zero means that nothing has ended this call yet. The device relies on it to tell an
  // unconfirmed call from a failed one.
  lastReason_ = 0;
  if (gLevel >= 1)
    KLConsolePrintf("KLCapi: Dialing %s (B=%lu/%lu/%lu) ...\n", number_, uint32_t{b1_}, uint32_t{b2_}, uint32_t{b3_});
  const KLErr sent = KLCapiConnectReq(controller_, 1u << c::kCipUnrestrictedDigital, called_, nullptr, b1_, b2_, b3_);
  if (!sent.ok()) {
    (void)Close();
    KLCapiError(sent.code());
    return sent;
  }
  return 0;
}

// Starts the teardown and returns; the line reaches disconnected later, through the controller's
// messages. With a B3 connection pending or up, only that is disconnected here, and its indication
// then clears the call itself because closed_ is set. Otherwise the call is cleared directly.
KLErr CKLCapiLine::Close() {
  Entered("CKLCapiLine::Close");
  if (closed_) return 0;
  if (gLevel >= 1) KLConsolePrintf("KLCapi: CAPI line CLOSE.\n");
  accepting_ = 0;
  if (controller_ == kCapiNone) return kCapiErrNoLine;
  localB3_ = 1;
  uint32_t next;
  KLErr sent;
  if (state_ == kCapiBConnectPending || state_ == kCapiConnected) {
    sent = KLCapiDisconnectB3Req(ncci_);
    next = kCapiBDisconnectPending;
  } else {
    sent = KLCapiDisconnectReq(GetApplicationId(), 0, plci_);
    next = kCapiDDisconnectPending;
  }
  if (!sent.ok()) {
    if (gLevel >= 1) KLConsolePrintf("KLCapi: Disconnect error %04lX.\n", static_cast<uint32_t>(sent.code()));
    return sent;
  }
  SetState(next);
  // Not reached when the request fails, so Close can be tried again.
  closed_ = 1;
  return 0;
}

void CKLCapiLine::SetState(uint32_t next) {
  // Close sets the pending state before the confirmation sets the same one again; this keeps the
  // repeat out of the trace.
  if (next == state_) return;
  if (gLevel >= 1) {
    // Two names: the unknown-state text lives in one buffer, so copy the first.
    char from[32];
    std::snprintf(from, sizeof from, "%s", KLCapiStateName(state_));
    KLConsolePrintf("KLCapi: Connection state change (%s to %s).\n", from, KLCapiStateName(next));
  }
  state_ = next;
}

KLErr CKLCapiLine::Read(void* destination, uint32_t count, uint16_t* status) {
  if (gLevel >= 2) KLConsolePrintf("KLCapi: Read(%lu bytes).\n", count);
  if (readPending_) {
    if (gLevel >= 1) KLConsolePrintf("KLCapi: Too many async reads!\n");
    return kCapiErrProgram;
  }
  readPending_ = 1;
  readDest_ = static_cast<uint8_t*>(destination);
  readRemaining_ = count;
  // Without a caller's word the line's own flag doubles as the status, so the pointer can be
  // written through in either case.
  readStatus_ = status ? status : &readPending_;
  *readStatus_ = 1;
  // Queued data may finish the read before Read returns, and a count of 0 finishes at once.
  ContinueRead();
  return 0;
}

// Moves queued blocks into the pending read, resuming where the last call stopped. A read of 100
// over blocks of 60 and 80 takes the first whole and removes it, then takes 40 of the second and
// leaves consumed_ at 40 for the next read.
void CKLCapiLine::ContinueRead() {
  while (readRemaining_ > 0) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!queue_.Peek(&data, &length, nullptr)) break;
    if (gLevel >= 2) {
      if (consumed_)
        KLConsolePrintf("KLCapi: Read - %lu bytes in current buffer used, %lu remaining.\n", consumed_,
                        length - consumed_);
      else
        KLConsolePrintf("KLCapi: Read - %lu bytes in current buffer.\n", length);
    }
    const uint32_t rest = length - consumed_;
    // A block that fits the read exactly goes the other way and is removed, so a used-up block
    // does not stay at the head.
    if (rest > readRemaining_) {
      std::memcpy(readDest_, data + consumed_, readRemaining_);
      consumed_ += readRemaining_;
      readDest_ += readRemaining_;
      readRemaining_ = 0;
      break;
    }
    std::memcpy(readDest_, data + consumed_, rest);
    readDest_ += rest;
    readRemaining_ -= rest;
    if (gLevel >= 2) KLConsolePrintf("KLCapi: Read - consuming %lu bytes in current buffer.\n", rest);
    // consumed_ counts into the head block only, so it has to return to 0 together with the
    // removal.
    consumed_ = 0;
    (void)queue_.PopFront();
  }
  if (readRemaining_ > 0) return;
  *readStatus_ = 0;
  readPending_ = 0;
  // Points back to the line's own flag, so nothing writes to the caller's word after the read has
  // ended.
  readStatus_ = &readPending_;
  if (gLevel >= 2) KLConsolePrintf("KLCapi: Read complete.\n");
}

KLErr CKLCapiLine::Idle() {
  KLCapiIdle();
  // Runs after KLCapiIdle, so a block queued there can finish the read in the same pass.
  if (readPending_) ContinueRead();
  return 0;
}

KLErr CKLCapiLine::Write(const void* data, uint32_t length, uint16_t* status) {
  if (writePending_) {
    if (gLevel >= 1) KLConsolePrintf("KLCapi: Too many async writes!\n");
    return kCapiErrProgram;
  }
  if (length > kCapiWriteMax) {
    if (gLevel >= 1) KLConsolePrintf("KLCapi: Write too large (%lu bytes).\n", length);
    return kCapiErrParameter;
  }
  // The message's Data field is 32 bits: the bytes travel as a handle, not an address.
  const uint32_t handle = vell::platform::CapiDataRegister(data, length);
  if (!handle) return kCapiErrMemory;
  // The write is recorded before the request is sent: WriteComplete ignores a confirmation while
  // no write is pending.
  writePending_ = 1;
  writeLength_ = length;
  writeStatus_ = status ? status : &writePending_;
  *writeStatus_ = 1;
  writeHandle_ = handle;
  const KLErr sent = KLCapiDataB3Req(ncci_, handle, static_cast<uint16_t>(length), 0);
  if (!sent.ok()) {
    // Nothing was sent, so no confirmation will end the write.
    DropWriteHandle();
    *writeStatus_ = 0;
    writePending_ = 0;
    writeLength_ = 0;
    writeStatus_ = &writePending_;
  }
  return sent;
}

void CKLCapiLine::DropWriteHandle() {
  if (writeHandle_) vell::platform::CapiDataRelease(writeHandle_);
  // Zero stands for no handle, so a repeated call does not release one twice.
  writeHandle_ = 0;
}

// Ends the pending write and hands the result to the caller's word: 0 for success, otherwise the
// Info value. That word can thus stay non-zero although the line is ready for another write.
void CKLCapiLine::WriteComplete(uint16_t result) {
  if (gLevel >= 2) KLConsolePrintf("KLCapi: Write complete (rc=%lu).\n", uint32_t{result});
  if (!writePending_) return;
  DropWriteHandle();
  *writeStatus_ = result;
  writePending_ = 0;
  writeLength_ = 0;
  writeStatus_ = &writePending_;
}

void CKLCapiLine::GetCount(uint32_t* available, uint32_t* writing) const {
  // The queue still counts the used part of its head block: blocks of 60 and 80 with 20 bytes used
  // give 120.
  if (available) *available = queue_.TotalBytes() - consumed_;
  if (writing) *writing = writePending_ ? writeLength_ : 0;
}

KLErr CKLCapiLine::GetName(char* buffer) const {
  // Copies the whole array whatever the text's length, so the buffer must be at least that large.
  std::memcpy(buffer, manufacturer_, sizeof manufacturer_);
  return 0;
}

// Returns the full length even when the copy is cut or no buffer is given: a 12-digit number with
// size 8 copies 7 digits and returns 12.
uint32_t CKLCapiLine::GetCallerNumber(char* buffer, size_t size) const {
  const size_t length = std::strlen(calling_);
  if (buffer && size) {
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, calling_, n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(length);
}

KLErr CKLCapiLine::GetBChannelCount(uint16_t* out) const {
  if (!out) return kCapiErrParameter;
  *out = static_cast<uint16_t>(profile_[c::kProfOffBChannels] | (profile_[c::kProfOffBChannels + 1] << 8));
  return 0;
}

uint32_t CKLCapiLine::GetState(uint32_t* accepting, uint32_t* closed) const {
  if (accepting) *accepting = accepting_;
  if (closed) *closed = closed_;
  return state_;
}

// Keeps printable ASCII only: the bytes 00 80 31 32 33 are stored as "123". An empty or absent
// struct clears the previous caller's number.
void CKLCapiLine::StoreCallingNumber(const uint8_t* s) {
  size_t length = 0;
  const uint8_t* data = CapiStructData(s, &length);
  size_t kept = 0;
  for (size_t i = 0; i < length && kept < kCapiCallingMax; ++i)
    if (data[i] >= 0x20 && data[i] <= 0x7E) calling_[kept++] = static_cast<char>(data[i]);
  calling_[kept] = '\0';
}

// Has to queue the block before Indication sends the response, which gives the block back to the
// controller.
void CKLCapiLine::DataAvail(const CapiMessage& m) {
  const uint16_t length = m.Word(kCapiDataLength);
  const uint8_t* bytes = vell::platform::CapiDataResolve(m.value[kCapiData], length);
  if (!bytes) {
    if (gLevel >= 1)
      KLConsolePrintf("KLCapi: Data handle %08lX unknown; %lu bytes dropped.\n", m.value[kCapiData], uint32_t{length});
    return;
  }
  if (gLevel >= 2) KLConsolePrintf("KLCapi: Data available - %lu bytes.\n", uint32_t{length});
  // Out of memory drops the block; the response still goes out.
  (void)queue_.Append(bytes, length, kCapiFifoCopied);
}

void CKLCapiLine::Indication(const CapiMessage& m) {
  const uint16_t appl = GetApplicationId();
  switch (m.command) {
    case c::kConnect:
      StoreCallingNumber(m.structs[kCapiCallingNumber]);
      plci_ = m.address();
      (void)KLCapiConnectResp(appl, m.number, plci_, accepting_ ? c::kRejectAccept : c::kRejectNormalClearing);
      SetState(kCapiDConnectPending);
      break;
    case c::kConnectActive:
      (void)KLCapiAddressResp(c::kConnectActive, appl, m.number, m.address());
      // Only the side that placed the call opens the B3 connection; localB3_ was set when its
      // connect request was confirmed. The called side waits for the B3 connect indication.
      if (localB3_) (void)KLCapiConnectB3Req(appl, 0, plci_, nullptr);
      SetState(kCapiDConnected);
      break;
    case c::kDisconnect:
      lastReason_ = m.Word(kCapiReason);
      (void)KLCapiAddressResp(c::kDisconnect, appl, m.number, m.address());
      if (gLevel >= 1) KLConsolePrintf("KLCapi: D disconnect reason = %04lX\n", uint32_t{lastReason_});
      // The call is gone: its identifiers are free for the next one.
      plci_ = kCapiNone;
      ncci_ = kCapiNone;
      SetState(kCapiDisconnected);
      break;
    case c::kConnectB3:
      ncci_ = m.address();
      (void)KLCapiConnectB3Resp(appl, m.number, ncci_, c::kRejectAccept);
      SetState(kCapiBConnectPending);
      break;
    case c::kConnectB3Active:
      localB3_ = 0;
      (void)KLCapiAddressResp(c::kConnectB3Active, appl, m.number, m.address());
      SetState(kCapiConnected);
      break;
    case c::kDisconnectB3:
      ncci_ = kCapiNone;
      // Holds until the call itself clears; the disconnect indication then overwrites it with its
      // own reason.
      lastReason_ = m.Word(kCapiReasonB3);
      (void)KLCapiAddressResp(c::kDisconnectB3, appl, m.number, m.address());
      if (gLevel >= 1) KLConsolePrintf("KLCapi: B3 disconnect reason = %04lX\n", uint32_t{lastReason_});
      // Second half of Close: the call is cleared once its B3 connection is down. If this side did
      // not close the line, the call stays up and the state falls back to D_Connected.
      if (closed_) (void)KLCapiDisconnectReq(appl, 0, plci_);
      SetState(kCapiDConnected);
      break;
    case c::kDataB3:
      // Every indication is answered, an empty block too, so the controller can reuse it.
      if (m.Word(kCapiDataLength) > 0) DataAvail(m);
      (void)KLCapiDataB3Resp(appl, m.number, m.address(), m.Word(kCapiDataHandle));
      break;
    default: break;
  }
}

void CKLCapiLine::Confirmation(const CapiMessage& m) {
  const uint16_t info = m.Word(kCapiInfo);
  // Info values below the floor are success or mere warnings, and the request counts as accepted.
  if (info < c::kInfoErrorFloor) {
    switch (m.command) {
      case c::kConnect:
        // Until this point the line was found only through its controller; from now on its
        // messages match by PLCI.
        plci_ = m.address();
        localB3_ = 1;
        SetState(kCapiDConnectPending);
        break;
      case c::kDisconnect: SetState(kCapiDDisconnectPending); break;
      case c::kConnectB3:
        ncci_ = m.address();
        SetState(kCapiBConnectPending);
        break;
      case c::kDisconnectB3:
        localB3_ = 1;
        SetState(kCapiBDisconnectPending);
        break;
      case c::kDataB3:
        if (info != 0 && gLevel >= 1)
          KLConsolePrintf("KLCapi: Warning code %0X on send confirmation.\n", uint32_t{info});
        // Reports 0 even after a warning, because a non-zero result would look like a failed
        // write.
        WriteComplete(0);
        break;
      default: break;
    }
    return;
  }
  if (gLevel >= 1)
    KLConsolePrintf("Error: Info value %04X indicates error, function HandleConfirmation\n", uint32_t{info});
  switch (m.command) {
    case c::kConnect:
      // The network refused the call: the reason tells the owner why it ended.
      lastReason_ = info;
      SetState(kCapiDisconnected);
      break;
    // A call without its B3 connection is of no use, so it is cleared; the state follows from the
    // disconnect messages.
    case c::kConnectB3: (void)KLCapiDisconnectReq(GetApplicationId(), 0, plci_); break;
    // A refused block must end the write as well, or the pending flag would turn away every later
    // one.
    case c::kDataB3: WriteComplete(info); break;
    default: break;
  }
}
