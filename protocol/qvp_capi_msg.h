// The program's only contact with the ISDN controller interface: the run-time binding of
// "CAPI2032.DLL" (entry points by ordinal 1-10), the application's registration shared by
// every line through a reference count, message builders, the dispatcher that polls for
// received messages and hands each to its line (protocol/qvp_capi_line.h), and the byte
// queue in which a line keeps received data.
//
// Trace lines go to the debug console with the prefix "KLCapi: " at the level of [DEBUG]
// _KLTAPI. Single-threaded: everything runs from the program's idle loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/qvp_capi_codec.h"
#include "runtime/klerr.h"

// Fixed registration: message buffer, logical connections, B3 blocks and block length.
inline constexpr uint32_t kCapiMessageBufferSize = 3072;
inline constexpr uint32_t kCapiMaxConnections = 2;
inline constexpr uint32_t kCapiB3Blocks = 7;
inline constexpr uint32_t kCapiB3BlockLength = 2048;
// Messages taken per KLCapiIdle call.
inline constexpr int kCapiMessagesPerIdle = 6;
// Result of a registration that found no controller.
inline constexpr int32_t kCapiNoController = 1908;

// --- binding ----------------------------------------------------------------------------

// 1 when "CAPI2032.DLL" and all ten entry points are bound (counting one more use), 0
// when the library or an entry point is missing (the next call tries again).
int Capi2032Load();
// Drops one use; with `free` the library is unloaded as well (at exit and in tests).
void Capi2032Unload(bool free);

// --- registration -----------------------------------------------------------------------

// Registers the application on first use, else counts one more reference. *controllers
// (when given) receives the number of controllers every time. 0; 0x1009 without the
// interface; 1908 without a controller; the interface's error of the registration.
KLErr KLCapiRegister(uint16_t* applId, uint16_t* controllers);
// Drops one reference; the last releases the application (a failure keeps it registered
// and is answered). 0 otherwise.
KLErr KLCapiRelease();
uint16_t KLCapiApplicationId();
// The controller's 64-byte profile (controller 0: the number of controllers).
KLErr KLCapiGetProfile(uint32_t controller, uint8_t* buffer);
// The manufacturer text of `controller` (1-based; 0 the interface's own) into a 64-byte
// buffer, zero-terminated.
KLErr KLCapiGetManufacturer(uint32_t controller, char* buffer);

// --- messages ---------------------------------------------------------------------------

// Composes `message` into the send buffer and hands it to the interface; its result.
KLErr KLCapiPutMessage(const CapiMessage& message);
// Takes the next message of the application and decodes it into *message (whose struct
// slots point into the interface's buffer until the next call). 0x1104 when none waits,
// 0x2007 or 0x1102 for a message that does not decode, or the interface's error.
KLErr KLCapiGetMessage(CapiMessage* message);

// Builders: each starts from a cleared record (every struct empty, both compounds
// composed), fills what it is given and sends. Results as KLCapiPutMessage.
KLErr KLCapiListenReq(uint32_t controller, uint32_t infoMask, uint32_t cipMask);
// 1904 for controller 0xFFFFFFFF, without sending. The CIP value is the position of the
// lowest set bit of `cipMask`. Numbers are structs or nullptr.
KLErr KLCapiConnectReq(uint32_t controller, uint32_t cipMask, const uint8_t* called, const uint8_t* calling,
                       uint16_t b1, uint16_t b2, uint16_t b3);
// `dataHandle` is the data-handle table's id of the bytes, not their address.
KLErr KLCapiDataB3Req(uint32_t ncci, uint32_t data, uint16_t length, uint16_t handle);
KLErr KLCapiDisconnectB3Req(uint32_t ncci);
KLErr KLCapiDisconnectReq(uint16_t applId, uint16_t number, uint32_t plci);
KLErr KLCapiConnectB3Req(uint16_t applId, uint16_t number, uint32_t plci, const uint8_t* ncpi);
KLErr KLCapiConnectResp(uint16_t applId, uint16_t number, uint32_t plci, uint16_t reject);
// CONNECT_ACTIVE, DISCONNECT, INFO, CONNECT_B3_ACTIVE and DISCONNECT_B3 responses.
KLErr KLCapiAddressResp(uint8_t command, uint16_t applId, uint16_t number, uint32_t address);
KLErr KLCapiConnectB3Resp(uint16_t applId, uint16_t number, uint32_t ncci, uint16_t reject);
KLErr KLCapiDataB3Resp(uint16_t applId, uint16_t number, uint32_t ncci, uint16_t handle);

// Takes at most kCapiMessagesPerIdle messages and routes each to its line, or answers it.
void KLCapiIdle();

// Back to a fresh process: registration dropped (without calling the interface), the
// library unloaded. For tests.
void KLCapiResetForTest();

// --- receive queue ----------------------------------------------------------------------

inline constexpr uint32_t kCapiFifoCopied = 0x01000000;

class CapiFifo {
 public:
  CapiFifo() = default;
  ~CapiFifo() { Clear(); }
  CapiFifo(const CapiFifo&) = delete;
  CapiFifo& operator=(const CapiFifo&) = delete;

  // Queues `length` bytes (with kCapiFifoCopied: a copy; otherwise the caller's bytes,
  // which must outlive the chunk). 1, or 0 without memory (nothing queued).
  int Append(const uint8_t* data, uint32_t length, uint32_t flags);
  // The first chunk: 1, or 0 when empty (*data nullptr).
  int Peek(const uint8_t** data, uint32_t* length, uint32_t* flags) const;
  // Drops the first chunk: 1, or 0 when empty.
  int PopFront();
  uint32_t TotalBytes() const { return total_; }
  uint32_t Count() const { return count_; }
  void Clear();

 private:
  struct Chunk {
    Chunk* next;
    uint32_t length;
    uint32_t flags;
    const uint8_t* data;
  };
  Chunk* first_ = nullptr;
  Chunk* last_ = nullptr;
  uint32_t count_ = 0;
  uint32_t total_ = 0;
};
