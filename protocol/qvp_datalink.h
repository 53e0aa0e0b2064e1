// The windowed QVP data link.
//
// CDataLink turns protocol messages into numbered frames, keeps up to a window of them in
// flight, checks every received frame, acknowledges it, asks for a resend of damaged ones,
// resends what times out and hands received messages up strictly in sequence. A framing
// subclass moves whole frames: CDLSerial (sync bytes over a byte stream), CDLStrm (the
// same over a reliable stream, without acknowledgements), CDLDirect (in-process), and the
// datagram links.
//
// Frame (all multi-byte fields big-endian):
//   0-1 sync pair (0xED 0xED protocol 1, 0xEA 0xEA protocol 2)
//   2   sequence (a control frame: the sequence it refers to)
//   3   command: 1 ACK, 2 NACK, 3 SYNC; 4 and above a message code, bit 7 = event form
//   4-5 check of the whole frame taken with these bytes zero
//   6   length (protocol 1, 7-byte header) / 6-7 length (protocol 2, 8-byte header)
//   data: at most the negotiated packet size (at most 520); receivers cap lengths at 532.
//
// One Idle call does at most one transmit action and takes at most one received frame.
// No allocation after Open: the rings are sized once for the configured window.
// Single-threaded, driven from the link control block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_device.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "protocol/qvp_settings.h"
#include "runtime/kltimer.h"

// Frame layout.
inline constexpr size_t kQVPHeaderSize1 = 7;
inline constexpr size_t kQVPHeaderSize2 = 8;
inline constexpr size_t kQVPMaxFrameData = 532;   // received lengths are capped here
inline constexpr size_t kQVPMaxPacketSize = 520;  // largest negotiated data size
// A 7-byte header gives the data length in one byte: no protocol-1 frame carries more.
inline constexpr size_t kQVPMaxFrameData1 = 255;
inline constexpr size_t kQVPFrameBufferSize = kQVPHeaderSize2 + kQVPMaxFrameData;  // 540
inline constexpr size_t kQVPOffSeq = 2;
inline constexpr size_t kQVPOffCommand = 3;
inline constexpr size_t kQVPOffCheck = 4;
inline constexpr size_t kQVPOffLength = 6;
inline constexpr uint8_t kQVPSync1 = 0xED;  // protocol 1
inline constexpr uint8_t kQVPSync2 = 0xEA;  // protocol 2
inline constexpr uint8_t kQVPCmdAck = 1;
inline constexpr uint8_t kQVPCmdNack = 2;
inline constexpr uint8_t kQVPCmdSync = 3;
inline constexpr uint8_t kQVPEventMark = 0x80;

// Fixed limits in ticks.
inline constexpr uint32_t kQVPDeliverLimit = 9000;     // to deliver a frame / find a free slot
inline constexpr uint32_t kQVPMaxTxTimeout = 1800;
inline constexpr uint32_t kQVPStatusPollTicks = 60;

// Transmit slot states.
inline constexpr uint32_t kTxFree = 0;
inline constexpr uint32_t kTxQueued = 1;
inline constexpr uint32_t kTxSent = 2;
inline constexpr uint32_t kTxResend = 3;
// Receive slot states.
inline constexpr uint32_t kRxFree = 0;
inline constexpr uint32_t kRxNacked = 3;
inline constexpr uint32_t kRxReceived = 4;
inline constexpr uint32_t kRxRead = 6;
inline constexpr uint32_t kRxDamaged = 7;

// The link parameter record of message 51 (kQVPParam...): protocol/qvp_records.h.

struct QVPTxSlot {
  uint32_t state;
  uint16_t unused;
  uint32_t lastSend;   // tick
  uint32_t firstSend;  // tick
  uint32_t resends;
  uint32_t frameLength;
  const uint16_t* writing;  // the device's completion flag (stream framing)
  uint8_t frame[kQVPFrameBufferSize];
};

struct QVPRxSlot {
  uint32_t state;
  uint32_t reackSeq;
  uint32_t reack;
  uint32_t length;  // data bytes
  uint8_t* frame;   // the framing's buffer, held until released
};

struct QVPRing {
  uint32_t count;    // slots in use: the window
  uint32_t mask;     // count - 1
  uint32_t modulus;  // sequences run 0 .. modulus - 1
  uint32_t next;     // transmit: sequence of the next frame to queue; receive: expected
  uint32_t dead;     // transmit ring: the link gave up sending
};

// Big-endian 16-bit fields of a frame (check and protocol-2 length).
inline uint16_t QVPFrameGet16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void QVPFramePut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Largest multiple of the window below 255.
inline constexpr uint32_t QVPSequenceModulus(uint32_t window) { return window ? (254 / window) * window : 254; }
// 2, 4, 8 and 16 are windows; anything else becomes 4.
inline constexpr uint32_t QVPValidWindow(int32_t window) {
  return (window == 2 || window == 4 || window == 8 || window == 16) ? static_cast<uint32_t>(window) : 4;
}

class CDataLink : public CLinkObject {
 public:
  CDataLink();
  ~CDataLink() override;

  // Reads the data-link keys from both texts, sizes the rings for the window, then
  // ReadSettings and Reset(0); finally stores the wait hook. 0, 1002 (no memory for the
  // rings) or the first error of ReadSettings.
  virtual KLErr Open(LinkWaitHook waitHook, const LinkParamBlock* params, int32_t answer);
  // Queues one message (record in host form, left in wire order). 0; 1012 (immediate
  // and no free slot); 1027 (no slot freed within 9000 ticks, or the link is dead); an
  // error of the wait function, the wait hook or the transmit step.
  virtual KLErr Send(int32_t code, int32_t length, void* record, LinkWaitHook waitFunction, uintptr_t waitArgument,
                     int32_t eventForm, int32_t immediate);
  // Runs Idle, then delivers the next message in sequence into `buffer`
  // (kQVPRecordSize bytes): *code 0 when none waits. The error of Idle.
  virtual KLErr GetEvent(int32_t* code, uint8_t* buffer, int32_t* eventFlag);
  // Clears the timeout adaptation; `full` also drops every queued, unacknowledged and
  // received frame and restarts both sequences at 0.
  virtual void Reset(int32_t full);
  // Device flags into *flags and, with a record, device details. Base: 0.
  virtual KLErr DeviceStatus(uint32_t* flags, LinkStatusRecord* record);
  // One transmit action (when work is pending and the device is not writing), a device
  // status poll every 60 ticks, and one received frame.
  virtual KLErr Idle();
  // The transmit part of Idle alone: what Send runs after queueing, so that sending never
  // also polls the device for input.
  virtual KLErr TransmitQueued();
  virtual void SetLineSpeed(int32_t speedClass, int32_t defaultClass, int32_t useDefault, int32_t trace);
  // Applies the agreed parameters of a message-51 reply (host form). With apply 0 (the
  // answering side) only normalises the record and stores the own key seed in it.
  virtual void ApplyPeerParams(uint8_t* record, int32_t apply, int32_t resetArgument, int32_t trace);
  // Framing operations; the base answers 1017 / nothing.
  virtual KLErr SendFrame(const uint8_t* frame, uint32_t length);
  virtual KLErr GetFrame(uint8_t** frame);
  virtual void ReleaseFrame(uint8_t* frame);
  virtual KLErr SetupFraming();
  // Stores the own key seed in a message-51 request (host form). 0.
  virtual KLErr FillConnectBlock(uint8_t* request);
  virtual void StartExchange();
  virtual void GetFrameAddress(const uint8_t* frame, NetAddressRecord* address);
  // Zero-terminated description, at most size - 1 characters. Base: empty.
  virtual void GetDescription(int32_t selector, char* text, uint32_t size);
  virtual void SetPeerAddress(const NetAddressRecord* address);
  // Base: empty text and 1017.
  virtual KLErr GetInfoText(int32_t selector, char* text, uint32_t size);
  // up 1: transmit timeout +6 ticks (below 1800); up 0: -6 ticks, not below the minimum.
  virtual void AdjustTxTimeout(int32_t up);
  virtual KLErr ReadSettings(const LinkParamBlock* params, int32_t answer);
  // Called after a damaged frame. Base: 1017.
  virtual KLErr OnDamagedFrame();
  // The device the connector opened (not owned); framings that use one override this
  // and keep it. Copies the device's busy-flag pointers.
  virtual void SetDevice(CSerDevice* device, int32_t needsIdle);

  // Free transmit slots equal the window.
  bool AllTxFree() const;
  // Gives back every frame a receive slot still holds (states 4, 6, 7) and frees the slot.
  void ReleaseHeldFrames();
  // Reads DLSEND, DLERRS and DLRCV from a settings text.
  void ReadTraceKeys(const char* text);
  KLErr SendControl(uint8_t type, uint8_t sequence);
  // Flags: 8 when dead, else 1 plus 2 when the slots of the next two sequences are free.
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record);
  void SetPeerVersion(uint32_t version) { peerVersion_ = version; }
  void SetPackVersion(uint32_t version) { packVersion_ = version; }
  void SetWaitArg(uintptr_t value) { waitArgument_ = value; }
  uintptr_t GetWaitArg() const { return waitArgument_; }
  void SetEventMark(int32_t on) { eventMark_ = on ? kQVPEventMark : 0; }
  bool EventMark() const { return eventMark_ != 0; }
  // The answering side keeps the request's seed as its peer key state.
  void SetPeerKeyState(uint32_t state) { peerKey_ = state; }

  uint32_t maxData() const { return maxData_; }
  uint32_t headerSize() const { return headerSize_; }
  uint32_t packetSize() const { return packetSize_; }
  uint32_t window() const { return txRing_.count; }
  uint32_t scramblingOn() const { return scrambling_; }
  uint32_t ownKeyState() const { return ownKey_; }
  uint32_t peerKeyState() const { return peerKey_; }
  uint32_t txTimeout() const { return txTimeout_; }
  uint32_t minTimeout() const { return minTimeout_; }
  uint32_t freeTxSlots() const { return freeTx_; }
  uint32_t speedClass() const { return speedClass_; }
  uint32_t peerVersion() const { return peerVersion_; }
  bool dead() const { return txRing_.dead != 0; }
  const DataLinkSettings& settings() const { return settings_; }
  const DataLinkTraceSettings& traces() const { return traces_; }
  const uint32_t* statistics() const { return stats_; }
  uint16_t* transmitBusy() const { return txBusy_; }
  uint16_t* readBusy() const { return rxBusy_; }

 protected:
  // The transmit step and the receive step of Idle.
  KLErr TransmitStep();
  KLErr ReceiveStep();
  // Marks the link dead after a trace line.
  void MarkDead(const char* trace);
  // "%-10s %sSeq=%d Cmd=%d CRC=%s Len=%d\n" for a frame; dataLength < 0 reads the header.
  void TraceFrame(const char* label, const uint8_t* frame, int32_t dataLength) const;
  // Data length of a received header (capped at kQVPMaxFrameData).
  uint32_t FrameDataLength(const uint8_t* frame) const;
  // Packs a message into a claimed slot's frame: the command byte and the data; returns
  // the data length.
  uint32_t PackMessage(QVPTxSlot& slot, int32_t code, int32_t length, void* record, int32_t eventForm);
  void UnpackMessage(uint8_t command, uint8_t* buffer, uint32_t length, int32_t* code, int32_t* eventFlag);
  // Releases the frame held by a receive slot.
  void DropRxFrame(QVPRxSlot& slot);
  // Recomputes masks and moduli from the ring counts.
  void SetRingGeometry(uint32_t window);
  bool SequenceInWindow(uint32_t sequence) const;
  // The first transmit slot in `state`, scanning from the slot of the next sequence (the
  // oldest frame in flight first); null when none.
  QVPTxSlot* FirstTxSlot(uint32_t state);

  QVPTxSlot& TxSlot(uint32_t sequence) { return tx_[sequence & txRing_.mask]; }
  QVPRxSlot& RxSlot(uint32_t sequence) { return rx_[sequence & rxRing_.mask]; }

  uint16_t* txBusy_;
  uint16_t* rxBusy_;
  uint32_t maxData_;
  uint8_t eventMark_ = 0;
  uint32_t headerSize_ = kQVPHeaderSize2;
  DataLinkSettings settings_;
  uint32_t packetSize_ = 512;
  uint32_t ownKey_;
  uint32_t peerKey_ = 0;
  LinkWaitHook waitHook_ = nullptr;
  DataLinkTraceSettings traces_;
  uint32_t minTimeout_ = 60;
  uint32_t txTimeout_ = 60;
  uint8_t control_[kQVPHeaderSize2] = {};
  uint32_t retransmitRun_ = 0;
  uint32_t ackRun_ = 0;
  uint32_t speedClass_ = 2;
  uint32_t readErrors_ = 0;
  uint32_t lastReadError_ = 0;
  uint32_t stats_[7] = {};
  QVPRing txRing_ = {};
  QVPRing rxRing_ = {};
  std::unique_ptr<QVPTxSlot[]> tx_;
  std::unique_ptr<QVPRxSlot[]> rx_;
  uint32_t allocatedWindow_ = 0;
  uint32_t freeTx_ = 0;
  uint32_t peerVersion_ = 0;
  uint32_t packVersion_ = 0;
  uint32_t scrambling_ = 1;
  QVPSendCheck sendCheck_ = QVPSendCRC;
  QVPVerifyCheck verifyCheck_ = QVPCheckCRC;
  QVPCopyOut copyOut_ = QVPCopyPlain;
  uint32_t workPending_ = 0;
  CKLTimer statusTimer_;
  uintptr_t waitArgument_ = 0;

 private:
  friend class CDLDirect;  // takes frames straight from a peer's transmit ring

  // Busy flags used until a device is attached: never busy.
  uint16_t idleTxBusy_ = 0;
  uint16_t idleRxBusy_ = 0;
};
