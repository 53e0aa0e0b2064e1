// An ISDN line over the controller interface.
//
// CKLCapiSystem stands for the application's registration and knows how many controllers
// there are. CKLCapiLine is one logical connection on one controller: it places a call to
// a number, or listens for and answers calls, moves B3 data both ways and clears the call
// down. It reacts to the indications and confirmations that KLCapiIdle (qvp_capi_msg.h)
// routes to it and never calls the interface itself.
//
// Connection states: 0 disconnected, 1 D channel connect pending, 2 D connected, 3 B
// connect pending, 4 connected, 5 B disconnect pending, 6 D disconnect pending.
//
// Trace lines go to the debug console with the prefix "KLCapi: " at the level of [DEBUG]
// KLCAPI (1: states and operations, 2: the data path). Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/qvp_capi_msg.h"
#include "runtime/klerr.h"

// Result codes of the line (0 = success; the interface's Info values pass through).
inline constexpr int32_t kCapiErrMemory = 1901;
inline constexpr int32_t kCapiErrNotFound = 1902;
inline constexpr int32_t kCapiErrAlreadyOpen = 1903;
inline constexpr int32_t kCapiErrNoLine = 1904;
inline constexpr int32_t kCapiErrNoCall = 1905;
inline constexpr int32_t kCapiErrNotSupported = 1906;
inline constexpr int32_t kCapiErrParameter = 1990;
inline constexpr int32_t kCapiErrProgram = 1991;
inline constexpr int32_t kCapiErrUserCancel = 1999;

inline constexpr uint32_t kCapiNone = 0xFFFFFFFF;
inline constexpr size_t kCapiNumberMax = 80;     // dialled digits accepted
inline constexpr size_t kCapiCallingMax = 31;    // calling number kept
inline constexpr uint32_t kCapiWriteMax = 2048;  // bytes in one write

enum CapiLineState : uint32_t {
  kCapiDisconnected = 0,
  kCapiDConnectPending = 1,
  kCapiDConnected = 2,
  kCapiBConnectPending = 3,
  kCapiConnected = 4,
  kCapiBDisconnectPending = 5,
  kCapiDDisconnectPending = 6,
};

class CKLCapiLine;

// Called once per working controller with (line, index from 0, user), then once more with
// (nullptr, -1, user); a non-zero return ends the enumeration.
using CapiEnumCallback = int (*)(CKLCapiLine* line, int32_t index, void* user);

class CKLCapiSystem {
 public:
  CKLCapiSystem();
  // Releases this object's registration, if it made one.
  ~CKLCapiSystem();
  CKLCapiSystem(const CKLCapiSystem&) = delete;
  CKLCapiSystem& operator=(const CKLCapiSystem&) = delete;

  // Registers (once per object). 0, or the registration's error (0x1009, 1908, ...).
  KLErr Init();
  // The number of controllers, registering first when not known; 0 when that fails.
  uint16_t GetLineCount();
  // 0 when the callback ended the enumeration, 1902 after the last controller, 1990
  // without a callback.
  KLErr EnumLines(CapiEnumCallback callback, void* user);
  uint16_t GetApplicationId() const { return applId_; }

 protected:
  uint32_t initialised_ = 0;
  uint16_t controllers_ = 0;
  uint16_t applId_ = 0;
};

class CKLCapiLine : public CKLCapiSystem {
 public:
  CKLCapiLine();
  // Clears the call, leaves the connection list and releases the registration.
  ~CKLCapiLine();

  // Registers and fetches the controller's profile (none for kCapiNone). First failure.
  KLErr Init1(uint32_t controller);
  // Init1, the manufacturer text, and binds the line to `controller`. 0 or the failure.
  KLErr Init(uint32_t controller);
  // Binds the line to the first controller whose manufacturer text equals `name`, case
  // ignored. 1902 when none does; registration failures unchanged.
  KLErr Init2(const char* name);
  void SetBProtocols(uint16_t b1, uint16_t b2, uint16_t b3);

  // Starts or stops listening for calls. 0; 1901 without memory; the send's error.
  KLErr AcceptCalls(bool accept);
  // Calls `number`. 0; 1990 for a number over 80 characters; 1901; 1904 or the send's
  // error (the line is closed again and the error shown).
  KLErr PlaceCall(const char* number);
  // Clears the call down (once). 0; 1904 without a controller; the send's error (state
  // and closed flag unchanged).
  KLErr Close();

  // Starts reading `count` bytes into `destination`; *status is 1 until they are all
  // there, then 0. 0, or 1991 while another read is outstanding.
  KLErr Read(void* destination, uint32_t count, uint16_t* status);
  // Sends `length` bytes (kept untouched until the write completes); *status is 1 until
  // confirmed, then 0 or the interface's Info value. 0; 1991 while another write is
  // outstanding; 1990 above 2048 bytes; 1901 when the data cannot get a handle; the
  // send's error.
  KLErr Write(const void* data, uint32_t length, uint16_t* status);
  // Bytes readable and the outstanding write's length.
  void GetCount(uint32_t* available, uint32_t* writing) const;
  // Dispatches received messages, then continues an outstanding read. 0.
  KLErr Idle();

  KLErr GetName(char* buffer) const;  // at least 64 bytes
  // Copies at most size - 1 characters of the last caller's number; its full length.
  uint32_t GetCallerNumber(char* buffer, size_t size) const;
  KLErr GetBChannelCount(uint16_t* out) const;  // 1990 without out
  uint32_t GetState(uint32_t* accepting = nullptr, uint32_t* closed = nullptr) const;
  uint32_t GetController() const { return controller_; }
  uint32_t GetPLCI() const { return plci_; }
  uint32_t GetNCCI() const { return ncci_; }
  uint16_t GetLastReason() const { return lastReason_; }

  // Entry points of the dispatcher.
  void Indication(const CapiMessage& message);
  void Confirmation(const CapiMessage& message);

 private:
  void SetState(uint32_t next);
  void DataAvail(const CapiMessage& message);
  void WriteComplete(uint16_t result);
  void ContinueRead();
  void DropWriteHandle();
  void StoreCallingNumber(const uint8_t* s);
  KLErr FetchManufacturer(uint32_t controller);

  uint32_t closed_ = 0;
  uint32_t accepting_ = 0;
  uint32_t state_ = kCapiDisconnected;
  uint32_t localB3_ = 0;
  uint16_t lastReason_ = 0;
  uint32_t controller_ = kCapiNone;
  uint32_t plci_ = kCapiNone;
  uint32_t ncci_ = kCapiNone;
  CapiFifo queue_;
  uint32_t consumed_ = 0;
  uint16_t readPending_ = 0;
  uint32_t readRemaining_ = 0;
  uint16_t* readStatus_ = &readPending_;
  uint8_t* readDest_ = nullptr;
  uint16_t writePending_ = 0;
  uint32_t writeLength_ = 0;
  uint16_t* writeStatus_ = &writePending_;
  uint32_t writeHandle_ = 0;  // data-handle id of the outstanding write
  char manufacturer_[64] = {};
  uint16_t b1_ = 0, b2_ = 0, b3_ = 0;
  char number_[kCapiNumberMax + 1] = {};
  uint8_t called_[kCapiNumberMax + 2] = {};
  uint8_t profile_[64] = {};
  char calling_[kCapiCallingMax + 1] = {};
};

// Lookups in the connection list for the dispatcher: the line with this PLCI, else the
// first line without a PLCI on the controller of `plci`; nullptr when none.
CKLCapiLine* KLCapiFindConnectionByPLCI(uint32_t plci);
CKLCapiLine* FindNCCI(uint32_t ncci);

// "ceMemory", "ceNotFound" ... for the line's named codes; nullptr for others.
const char* KLCapiErrorName(int32_t code);
// Shows the name with one leading blank (" ceMemory") for a named code; nothing for others.
void KLCapiError(int32_t code);
// A message box without owner, titled `title` or "KLCapi Error".
int KLCapiMessageBox(const char* text, uint32_t type, const char* title);
// The text of a state as the trace shows it ("Disconnected" ... "unknown state %lu").
const char* KLCapiStateName(uint32_t state);
