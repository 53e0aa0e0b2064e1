// The TAPI modem device (connection type 16) and its connector.
//
// CSerTapi owns one KLTapiSystem and one KLTapiLine: it finds the line named by TAPIID
// (its permanent line id in hexadecimal), places a call to PHONE (ORIG nonzero) or waits
// for one, and once TAPI reports the call connected moves bytes through the call's
// communications handle with overlapped reads and writes completed from the idle step.
// Reads and writes are all-or-nothing: a read stays pending until its whole length is in.
// Line codes map to protocol codes at this boundary (1901 -> 1002, 1902 and 1904 -> 1058,
// 1903 -> 1057, 1905 and 1990 -> 1019, 1906 -> 1017, 1991 and 1999 -> 1011, TAPI's own
// codes -> 1072).
//
// CTapiConnector follows the device's call state: dialling (stage 7) and waiting for the
// call (8) report 0x20; a call that ends before it connects becomes busy (10), no answer
// (12) or no carrier (13) by its disconnect detail; once connected the link parameters are
// exchanged as on any line without a modem.
//
// Trace: [DEBUG] TAPI (every line), TAPIRX and TAPITX (byte dumps).
#pragma once

#include <cstdint>

#include "platform/win32/comm.h"
#include "platform/win32/file.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_device.h"
#include "protocol/qvp_tapi.h"

// Call states of the device.
inline constexpr uint32_t kTapiStateIdle = 0;
inline constexpr uint32_t kTapiStateWaiting = 1;
inline constexpr uint32_t kTapiStateDialling = 2;
inline constexpr uint32_t kTapiStateConnected = 3;

struct TapiDeviceSettings {
  int16_t orig = 1;                  // ORIG: nonzero places the call
  unsigned char tapiid[32] = {};     // TAPIID: permanent line id, hexadecimal
  unsigned char tapiport[100] = {};  // TAPIPORT: the line's name, for trace lines
  unsigned char line[32] = {};       // LINE: read, not used
  unsigned char phone[132] = {};     // PHONE: number to dial
};
extern const SettingsKeyTable kTapiDeviceKeys[];

// The protocol code of a line code (0 stays 0); `replacement` nonzero replaces any error.
int32_t TapiMapError(int32_t code, int32_t replacement = 0);

class CSerTapi : public CSerDevice {
 public:
  CSerTapi();
  ~CSerTapi() override;

  // 1072 when TAPI does not initialise; mapped line codes; 1018 without events.
  KLErr Open(const LinkParamBlock* params, int32_t answer) override;
  // 1027 unless connected; 1017 while one is pending; 1061 for an invalid handle; other
  // system errors unchanged.
  KLErr Read(void* buffer, uint32_t* length) override;
  KLErr Write(const void* buffer, uint32_t* length) override;
  void Cancel(int32_t receive, int32_t transmit) override;
  KLErr GetStatus(uint32_t* flags, uint32_t* count) override;
  // 1027 unless connected; else completes pending transfers.
  KLErr Idle() override;

  // Drops the call and frees the events.
  void CloseLine();
  uint32_t GetLineState() const { return state_; }
  uint32_t GetDisconnectDetail() const { return disconnectDetail_; }
  const TapiDeviceSettings& settings() const { return settings_; }
  KLTapiLine& line() { return line_; }
  KLTapiSystem& system() { return system_; }

  // Open TAPI's configuration or dialing-properties dialog of a line; failures end silently.
  static void ConfigureLine(uint32_t permanentId);
  static void DialingProperties(uint32_t permanentId);

 private:
  static void OnNotice(uint32_t code, uint32_t detail, void* data);
  // The error check: 0, 1061 for an invalid handle or the system code; *waiting the bytes
  // in the input queue.
  KLErr CheckErrors(uint32_t* waiting);
  void Dump(const char* tag, const char* direction, const uint8_t* bytes, uint32_t count) const;
  const char* Port() const;

  TapiDeviceSettings settings_;
  KLTapiSystem system_;
  KLTapiLine line_;
  uint32_t permanentId_ = 0;
  uint32_t state_ = kTapiStateIdle;
  uint32_t disconnectDetail_ = 1;
  uint8_t* readBuffer_ = nullptr;
  uint16_t readPending_ = 0;
  uint16_t writePending_ = 0;
  HANDLE comm_ = INVALID_HANDLE_VALUE;
  uint32_t readRemaining_ = 0;
  uint32_t writeLength_ = 0;
  OVERLAPPED readOverlapped_ = {};
  OVERLAPPED writeOverlapped_ = {};
  const uint8_t* writeBuffer_ = nullptr;
  uint32_t readInFlight_ = 0;
  uint32_t carrierCheck_ = 0;
  uint16_t handshake_ = 0;
  char port_[101] = {};
};

class CTapiConnector : public CScriptConnector {
 public:
  // The script connector's open, then stage 7 (placing the call) or 8 (waiting for one).
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  KLErr Close() override;
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record) override;
  KLErr Idle() override;

 protected:
  KLErr CreateDevice(int32_t type, std::unique_ptr<CSerDevice>* device) override;

 private:
  CSerTapi* tapi() const { return static_cast<CSerTapi*>(device_.get()); }
};
