// Serial framing: the data link over byte streams that can lose, damage or invent bytes
// (serial ports and modems, TCP carrying this framing, TAPI and ISDN lines).
//
// Frame boundaries are found by their sync bytes; header and data are read through the
// device's asynchronous reads; a frame whose data stop arriving is abandoned after the
// packet timeout; garbage is skipped byte by byte until a sync pair and a sound header
// come; configured text lines (L1-L8, for instance a banner or a modem's failure message)
// can be waited for before the first frame; the carrier can be watched (CD); the data
// size per message adapts to the line quality in five levels.
//
// Protocol 1 (0xED 0xED, 7-byte header) uses the CS check and is never scrambled;
// protocol 2 (0xEA 0xEA, 8-byte header) uses CRC, with the data scrambled before the check
// when scrambling is agreed.
#pragma once

#include <cstdint>

#include "protocol/qvp_datalink.h"

// Receive machine states.
enum QVPRxState : uint32_t {
  kRxBetweenFrames = 0,
  kRxHeader = 1,
  kRxData = 2,
  kRxAbandon = 3,
  kRxStartResync = 4,
  kRxHuntFirst = 5,
  kRxHuntSecond = 6,
  kRxHeaderFound = 7,
  kRxWaitLines = 8,
  kRxMatchLines = 9,
};

// Receive slots hold at most a window (16) of frames and one more is being read: with
// fewer buffers a full window waiting for one lost frame would leave no buffer to receive
// its resend (or any acknowledgement) and the link would stall.
inline constexpr int kQVPRxBuffers = 18;
inline constexpr uint32_t kQVPPacketTimeoutSerial = 180;
inline constexpr uint32_t kQVPPacketTimeoutStream = 3600;
inline constexpr uint32_t kQVPCarrierLossLimit = 120;

// Packet-size levels: data bytes per message and efficiency in percent.
inline constexpr uint32_t kQVPLevelSizes[5] = {80, 128, 232, 512, 1024};
inline constexpr uint32_t kQVPLevelEfficiency[5] = {84, 90, 94, 97, 98};
// Nominal rate in characters per second of the speed classes 0-8 (the modem speed list
// "300 1200 2400 4800 9600 19200 38400 14400 57600").
inline constexpr uint32_t kQVPClassRates[9] = {30, 120, 240, 480, 960, 1920, 3840, 1440, 5760};

class CDLSerial : public CDataLink {
 public:
  CDLSerial();
  ~CDLSerial() override;

  KLErr DeviceStatus(uint32_t* flags, LinkStatusRecord* record) override;
  void SetLineSpeed(int32_t speedClass, int32_t defaultClass, int32_t useDefault, int32_t trace) override;
  void ApplyPeerParams(uint8_t* record, int32_t apply, int32_t resetArgument, int32_t trace) override;
  KLErr SendFrame(const uint8_t* frame, uint32_t length) override;
  // The receive machine: at most one frame per call.
  KLErr GetFrame(uint8_t** frame) override;
  void ReleaseFrame(uint8_t* frame) override;
  KLErr SetupFraming() override;
  KLErr FillConnectBlock(uint8_t* request) override;
  void StartExchange() override;
  void GetDescription(int32_t selector, char* text, uint32_t size) override;
  KLErr GetInfoText(int32_t selector, char* text, uint32_t size) override;
  void AdjustTxTimeout(int32_t up) override;
  KLErr ReadSettings(const LinkParamBlock* params, int32_t answer) override;
  KLErr OnDamagedFrame() override;
  void SetDevice(CSerDevice* device, int32_t needsIdle) override;

  // Feeds one byte to the line matcher: 1500 + n - 1 when line Ln completed, else 0.
  int32_t MatchLines(uint8_t byte);

  CSerDevice* device() const { return device_; }
  uint32_t rxState() const { return rxState_; }
  uint32_t packetLevel() const { return level_; }
  uint32_t maximumLevel() const { return maxLevel_; }
  uint32_t savedSeed() const { return savedSeed_; }
  uint32_t packetTimeout() const { return packetTimeout_; }
  const SerialFramingSettings& serialSettings() const { return serial_; }
  int FreeRxBuffers() const;

 protected:
  // Level bookkeeping: the data size per message follows the level.
  void SetLevel(uint32_t level);
  // Takes a free receive buffer (searching after the last one taken); null when none.
  uint8_t* TakeBuffer();
  void FreeBuffer(uint8_t* frame);
  // Starts a device read; 0 or the device's error.
  KLErr StartRead(void* into, uint32_t length);
  bool ReadPending() const { return rxBusy_ && *rxBusy_ == 1; }
  // "%sHdr: Id=%X Sq=%d Cm=%d Ck=%X L=%X\n" of the current buffer (DLERRS).
  void TraceHeader(const char* prefix, const uint8_t* frame) const;
  // One action of the receive machine in the current state.
  KLErr RunRxState(uint8_t** frame, bool* again);

  CSerDevice* device_ = nullptr;
  uint32_t deviceNeedsIdle_ = 0;
  uint32_t packetTimeout_ = kQVPPacketTimeoutSerial;
  uint32_t rxState_ = kRxStartResync;
  CKLTimer packetTimer_;
  struct RxBuffer {
    uint8_t frame[kQVPFrameBufferSize];
    uint16_t inUse;
  } buffers_[kQVPRxBuffers] = {};
  uint8_t* current_ = nullptr;
  uint32_t lastBuffer_ = kQVPRxBuffers - 1;
  uint8_t resync_[2] = {};
  uint8_t expectedSync_[2] = {kQVPSync2, kQVPSync2};
  uint8_t headerRest_[6] = {};
  uint32_t carrierLostSince_ = 0;
  SerialFramingSettings serial_;
  uint32_t level_ = 1;
  uint32_t maxLevel_ = 1;
  uint32_t savedSeed_;
};
