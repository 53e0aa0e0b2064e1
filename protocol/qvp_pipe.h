// The local pipe: connection type 15, deskclient and deskserver on one machine.
//
// Two ring buffers in one shared block (qvp_pipe_format.h), one each way. A server makes
// itself findable with a hidden window (class "QVPPipeClass", title "QVP-Pipe-0"); a
// client finds it, sends it message 10012 and receives the ID of a pipe the server has
// just created; it opens that block. The pipe layer below keeps the process-wide table of
// pipe slots; CSerPipe puts the device interface over one pipe and CPipeConnector brings
// it up and down.
//
// Safety: the block is created for the user alone (mode 0600) and opened only when it
// belongs to the same user; positions and counts read from the block are checked against
// the ring before any byte is copied; the descriptor of the block is kept in this process
// and never read back from shared memory.
//
// Single-threaded per process; the two processes share each ring without a lock: one
// writer moves only the write position, one reader only the read position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_device.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_settings.h"

inline constexpr UINT kPipeAllocateMessage = 10012;
inline constexpr uint32_t kPipeInvalidSlot = 2500;
inline constexpr uint32_t kPipeStaleTicks = 3600;
inline constexpr uint32_t kPipeDefaultSlots = 32;

// Slot states.
inline constexpr uint32_t kPipeSlotFree = 0;
inline constexpr uint32_t kPipeSlotReserved = 1;
inline constexpr uint32_t kPipeSlotCreated = 2;
inline constexpr uint32_t kPipeSlotInUse = 3;

// Poll kinds.
inline constexpr int32_t kPipePollConnect = 0;
inline constexpr int32_t kPipePollAccept = 1;
inline constexpr int32_t kPipePollData = 2;
inline constexpr int32_t kPipePollClosing = 3;

// ---- The pipe layer ----

// Keeps the slot table at no fewer than `count` slots (32 on first use otherwise).
void ReservePipeTable(uint32_t count);
// Reads NETBUFS, NETQ and ENET from `text` and reserves NETQ slots.
void LinkReadNetBufs(const char* text);
// The slot table back to empty (every slot free, fresh generations); views still mapped are
// unmapped. For tests and program end.
void PipeTableReset();

uint32_t PipeAllocSlot(uint32_t from, uint32_t to);  // slot number, or the slot count
void PipeFreeSlot(uint32_t slot);
uint32_t PipeMakeId(uint32_t slot, uint16_t generation);
// The slot of an ID, kPipeInvalidSlot when out of range or (with check) the generation is
// not the slot's.
uint32_t PipeIdSlot(uint32_t id, int32_t check);
uint16_t PipeIdGeneration(uint32_t id, int32_t check);
uint32_t PipeSlotState(uint32_t slot);

// The server's hidden window (once): 0, or 1075 when it cannot be made.
KLErr PipeServerStart(const char* name);
// The window's answer to 10012 with wParam 1: a new pipe's ID, or 0.
uint32_t PipeServerAllocate();
// Client: finds the server, asks for a pipe and opens its block. 0 with *id (this process's
// ID of the pipe) and *view; 1044 no server or no block, 1075 no free slot, 1018 the server
// answered 0.
KLErr PipeFindServer(const char* name, uint32_t* id, uint8_t** view);
// Server: the next pipe a client asked for (state 2 -> 3): its ID, or 0.
uint32_t PipeTakeCreated();
// Server: the view of a taken pipe. 1072 for a bad ID.
KLErr PipeGetCreated(const char* name, uint32_t id, uint8_t** view);
// Unmaps the view and frees its slot (the server also removes the block's name).
void PipeCloseMapping(int32_t serverSide, uint8_t** view);
// Server: marks its half closed with `reason` and frees the pipe.
void PipeAbort(uint32_t id, uint32_t reason);

// Access brackets (only with [ZUDarid] PipeProtect on): the view is accessible between a
// lock and its unlock and inaccessible otherwise.
void PipeLock(uint8_t* view);
void PipeUnlock(uint8_t* view);
void PipeLockAt(const void* address);
void PipeUnlockAt(const void* address);
// Turns protection on or off for views mapped from now on (the INI setting's value).
void PipeSetProtect(bool on);

// ---- The pipe device ----

class CSerPipe : public CSerDevice {
 public:
  CSerPipe();
  ~CSerPipe() override;  // abortive close

  // Client (ORIG nonzero): finds the server and opens the pipe it creates; 1044, 1075,
  // 1018, 1001 (no client signature), 1057 (the pipe already has a client). Server: the
  // created pipe PIPEID; 1072.
  KLErr Open(const LinkParamBlock* params, int32_t answer) override;
  // Takes all *length bytes at once when they are there, else read-busy until they are.
  // 1027 not open; 1012 the ring's positions are not consistent.
  KLErr Read(void* buffer, uint32_t* length) override;
  KLErr Write(const void* buffer, uint32_t* length) override;
  KLErr WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion) override;
  void Cancel(int32_t, int32_t) override {}
  KLErr GetStatus(uint32_t* flags, uint32_t* count) override;
  KLErr Idle() override;
  void GetDescription(int32_t selector, char* text, uint32_t size) override;

  // 0 connect, 1 accept, 2 data check, 3 closing; see the pipe connector.
  int32_t Poll(int32_t kind);
  // Orderly: the peer may still drain its half. Not orderly: the full close.
  void Close(int32_t orderly);

  uint32_t pipeId() const { return static_cast<uint32_t>(settings_.pipeid); }
  bool open() const { return own_ != nullptr; }
  uint8_t* ownHalf() const { return own_; }
  uint8_t* peerHalf() const { return peer_; }

 private:
  KLErr Put(const void* buffer, uint32_t length, const uint16_t** completion);
  // Bytes in a half, or -1 when its positions do not fit the ring.
  static int64_t HalfBytes(const uint8_t* half);
  bool PeerSignatureValid() const;
  bool PeerStale() const;
  void FullClose(uint32_t reason);
  void Wake(uint32_t peerWindow, LPARAM peerParam, LPARAM ownParam);

  PipeDeviceSettings settings_;
  uint8_t* view_ = nullptr;
  uint8_t* own_ = nullptr;
  uint8_t* peer_ = nullptr;
  bool server_ = false;
  bool closing_ = false;
  uint8_t* readTo_ = nullptr;
  uint32_t readLength_ = 0;
  const uint8_t* writeFrom_ = nullptr;
  uint32_t writeLength_ = 0;
  uint16_t writeBusy_ = 0;
  uint16_t readBusy_ = 0;
  uint16_t neverSet_ = 0;
};

// The TCP connector's stages and status over the pipe device's poll.
class CPipeConnector : public CTCPConnector {
 public:
  // The script connector's open (it opens the pipe device), then stage 17 for a client and
  // 22 for the server side.
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  // Orderly close of the pipe in every stage but 16.
  KLErr Close() override;

 protected:
  // The pipe's poll; its kinds 0, 1 and 3 are the TCP connector's.
  int32_t PollLine(int32_t kind) override;
  // No modem and no script over the pipe: straight to the parameter exchange.
  void LineUp() override { stage_ = kStageExchange; }
};
