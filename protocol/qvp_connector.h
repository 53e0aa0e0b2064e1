// Connectors: the objects that bring a line up before the data link runs and take it down
// after it has finished.
//
// The LCB drives its connector in three phases: while the link connects it calls Idle and
// GetStatus until GetStatus reports flag 1 (then the data link takes over); when the link
// closes and the data link has drained, Close, then Idle and GetStatus again until flag 1.
//
//   CConnector        connection type 0: the line is ready at once
//   CScriptConnector  serial lines and modems (types 4, 13, 14): opens the byte-stream
//                     device, runs the modem dialogue and the connection script, exchanges
//                     the link parameters (message 51), hangs up; base of the others
//   CTCPConnector     types 8 and 9: connects or waits for a caller on a CSerWTCP socket,
//                     then (type 9 with a modem file) runs the modem dialogue over it
//
// A connector owns its device; the data link borrows it. Single-threaded: everything runs
// from the idle loop that drives the LCB, one small step per call; nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "protocol/qvp_device.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_script.h"
#include "protocol/qvp_settings.h"
#include "runtime/kltimer.h"

class CDataLink;

// Stages of the script connector (also the progress code of LinkStatusRecord).
enum QVPConnStage : int32_t {
  kStageClosed = 0,
  kStageAttention = 4,     // MDMATT after the guard delay
  kStageReset = 5,         // MDMRESET
  kStageInit = 6,          // MDMINIT
  kStageDial = 7,          // dialling (TAPI: call being placed)
  kStageWaitConnect = 8,   // waiting for the connection (after dialling or answering)
  kStageAnswer = 9,        // MDMANS
  kStageBusy = 10,
  kStageNoDialTone = 11,
  kStageNoAnswer = 12,
  kStageNoCarrier = 13,
  kStageScript = 14,       // running the connection script
  kStageHangUp = 15,       // MDMHUP
  kStageSocketClose = 16,  // closing the socket or pipe
  kStageSocketConnect = 17,
  kStageOnline = 18,       // the data link takes over
  kStageCallClosed = 19,   // TAPI or CAPI call closed
  kStageSocketWait = 22,   // waiting for an incoming socket or pipe connection
  kStageHungUp = 23,
  kStageExchange = 25,     // line connected, about to exchange link parameters
  kStageExchangeWait = 26, // waiting for the peer's link parameters
  kStageOptions = 27,      // MDMOPT
  kStageScriptStep = 28,   // a script command is being carried out
};

// Sub-states of the modem dialogue's I/O.
enum QVPIOSubState : int32_t {
  kIOIdle = 0,          // no I/O step pending: act on the stage
  kIOStartResponse = 1, // empty the buffer, then read
  kIORead = 2,          // issue a one-byte read
  kIOWaitByte = 3,      // wait for the byte or the timer
  kIOSend = 4,          // send the buffer's text
  kIOWaitSent = 5,      // wait until written
  kIOWait = 6,          // wait for the timer, then sub-state 0
  kIOWaitDtr = 7,       // wait for the timer, then raise DTR and send
};

// Connector status flags (LinkGetStatus while connecting).
inline constexpr uint32_t kConnFlagReady = 0x01;
inline constexpr uint32_t kConnFlagFailed = 0x08;
inline constexpr uint32_t kConnFlagCalling = 0x20;

// Limits.
inline constexpr size_t kModemBufferMax = 151;   // command and response buffer
inline constexpr size_t kProgressTextMax = 80;
inline constexpr uint32_t kExchangeTicks = 3600;   // wait for the peer's link parameters
inline constexpr uint32_t kModemPauseTicks = 15;

class CConnector : public CLinkObject {
 public:
  CConnector() = default;
  ~CConnector() override = default;

  // Stores the data link (not owned) and sets the debug level to 0. 0.
  virtual KLErr Attach(CDataLink* dataLink);
  // Base: nothing, 0.
  virtual KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer);
  virtual KLErr Close();
  // Base: flag 1 (ready at once); the record is left alone.
  virtual KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record);
  virtual KLErr Idle();
  // Reads SLDBG into the debug level.
  virtual void ReadDebugKey(const char* text);
  // With `expired` nonzero: 1027. Otherwise takes one event from the data link: message
  // 51 whose first word is 0 is applied to the data link and *answer becomes 1; a nonzero
  // first word is the peer's refusal and is returned; any other event (or none) is dropped
  // and *answer is 0. Errors of the data link are returned.
  virtual KLErr CheckEvent(int32_t* answer, int32_t expired);
  // The byte-stream device the connector opened (not owned); base: none.
  virtual CSerDevice* device() const { return nullptr; }

  // Sends the 20-byte link parameter request (message 51) through the data link; the data
  // link's result (1017 without a data link).
  KLErr SendParams();

  int32_t debugLevel() const { return debugLevel_; }
  CDataLink* dataLink() const { return dataLink_; }

 protected:
  int32_t debugLevel_ = 1;
  CDataLink* dataLink_ = nullptr;  // not owned
};

// The WAITFOR state of a connection script.
struct QVPWaitPattern {
  unsigned char text[kScriptPatternMax + 1];  // length-prefixed; empty = unused slot
  uint32_t position;                          // 0-based match position
};

class CScriptConnector : public CConnector {
 public:
  CScriptConnector();
  ~CScriptConnector() override;

  // Creates and opens the device, reads the settings and the modem file, copies the
  // script; stage 5 (modem), 14 (script) or 25. 1072 for a connection type without a
  // device, 1002 without memory, or the device's open error.
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  // Cancels the device's I/O and starts hanging up (stage 15, or 23 without a modem).
  KLErr Close() override;
  // Flags by stage: 1 hanging up, hung up or online (with no I/O step pending), 8 failed
  // (busy, no dial tone, no answer, no carrier), 0x20 dialling or waiting for the call.
  // The record: progress code the stage, progress text the command, response or script
  // line (a SEND's text never shown), statistics-valid 1.
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record) override;
  // RunScript.
  KLErr Idle() override;
  // SLDBG, then MDMDBG.
  void ReadDebugKey(const char* text) override;

  // One step of the modem dialogue, the script or the parameter exchange: 0 or a
  // protocol code (1034, 1054, 1083, 1072 without a device, 1027 when the peer's
  // parameters do not come, device errors unchanged).
  KLErr RunScript();

  int32_t stage() const { return stage_; }
  int32_t subState() const { return subState_; }
  int32_t savedStage() const { return savedStage_; }
  int32_t carrierIndex() const { return carrierIndex_; }
  int32_t connectIndex() const { return connectIndex_; }
  const ScriptConnectorSettings& settings() const { return settings_; }
  const unsigned char* buffer() const { return buffer_; }
  CSerDevice* device() const override { return device_.get(); }
  const QVPWaitPattern* patterns() const { return patterns_; }
  uint32_t waitCaseInsensitive() const { return caseInsensitive_; }
  uint32_t waitTimeout() const { return waitTimeout_; }

 protected:
  // Makes the device of a connection type: 8 and 9 a CSerWTCP; 1072 for types whose
  // device this build does not have; 1002 without memory.
  virtual KLErr CreateDevice(int32_t type, std::unique_ptr<CSerDevice>* device);
  // Script connector's flags for the current stage (GetStatus without the record).
  uint32_t StageFlags() const;
  void FillRecord(LinkStatusRecord* record, int32_t progress, uint32_t statisticsValid) const;
  // After the line is up: stage 5 with a modem, else 14 with a script, else 25.
  void AfterLineUp();
  bool HasScript() const { return script_ != nullptr; }

  // Steps of the dialogue.
  KLErr ActOnStage();
  KLErr WaitByte();
  KLErr HandleResponse();
  KLErr ConnectReached(int32_t code);
  KLErr RunScriptLine();
  void StartWait(uint32_t ticks);
  void StartResponseWait();
  void SetBuffer(const unsigned char* text);
  void SetBufferText(const char* text, size_t length);
  bool MatchByte(uint8_t byte);
  void TellLineSpeed();

  CKLTimer timer_;
  std::unique_ptr<CSerDevice> device_;
  int32_t stage_ = kStageClosed;
  ScriptConnectorSettings settings_;
  uint16_t handshake_ = 0;
  std::unique_ptr<char[]> script_;
  CScriptReader reader_;
  int32_t subState_ = kIOIdle;
  unsigned char buffer_[kModemBufferMax + 1] = {};  // length-prefixed
  uint8_t rxByte_ = 0;
  int16_t mdmDebug_ = 0;
  int32_t savedStage_ = kStageClosed;
  int32_t carrierIndex_ = -1;
  int32_t connectIndex_ = 2;
  QVPWaitPattern patterns_[kScriptPatterns] = {};
  uint32_t caseInsensitive_ = 1;
  uint32_t waitTimeout_ = kScriptWaitTicks;
  bool sendMasked_ = false;  // the text being sent comes from SEND: never traced
};

class CTCPConnector : public CScriptConnector {
 public:
  // The script connector's open, then stage 17 (connect) or, for an answering link with
  // TCPLISTEN set, 22 (wait for a caller).
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  KLErr Close() override;
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record) override;
  KLErr Idle() override;

 protected:
  // The line's poll (kinds as CSerWTCP::Poll: 0 connect, 1 accept, 3 closing): 0 done,
  // 1 in progress, -1 already connected, or an error code.
  virtual int32_t PollLine(int32_t kind);
  // Where a line that has come up goes next.
  virtual void LineUp() { AfterLineUp(); }
};

// Creates the connector of a connection type for MakeLink: 0 CConnector; 4, 13, 14
// CScriptConnector; 8, 9 CTCPConnector; null for any other type or without memory.
// A datagram link's reply to its link parameters: true when `frame` (`held` bytes) holds a
// 7-byte-header message 51 whose CS check is good and whose data fits; `record`
// (kQVPRecordSize bytes) then holds the reply's fields in host form. The frame's check
// bytes are cleared either way.
bool ReadParamReplyFrame(uint8_t* frame, uint32_t held, uint8_t* record);
// The same for a request to an answering link: the request's fields (kQVPRecordSize bytes)
// in host form.
bool ReadParamRequestFrame(uint8_t* frame, uint32_t held, uint8_t* record);
// The answering side of a datagram link's exchange: `link` takes `peer` as its peer under
// `session` (its frame sync pair), agrees on the parameters of `request` (as read by
// ReadParamRequestFrame) and sends the reply with result `refusal`; from then on its events
// go out marked as events. LinkSendRaw's codes.
KLErr AnswerParamRequest(LCB* link, const uint8_t* request, const NetAddressRecord& peer, uint16_t session,
                         uint16_t refusal);
// The same with the reply sent on `via` (pointed at the peer as well), for a network where
// only the address the request went to may answer; `named` (4 bytes, the reply's bytes 2-5:
// network high byte first as host u16, node, socket) tells the peer where `link` listens.
KLErr AnswerParamRequestVia(LCB* link, LCB* via, const uint8_t* request, const NetAddressRecord& peer,
                            uint16_t session, uint16_t refusal, const uint8_t* named);

CConnector* NewConnector(int32_t type);
