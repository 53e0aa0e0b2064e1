// The ISDN byte-stream device (connection type 18) and its connector.
//
// CSerCapi puts one CKLCapiLine behind the CSerDevice interface: it reads its settings
// (ORIG, CAPIPORT, LINE, PHONE, B1-B3) from the connection's texts, picks the controller
// whose name is CAPIPORT, then places a call to PHONE or waits for one, and moves bytes
// with the line's asynchronous reads and writes. Line codes become protocol codes at this
// boundary. CCapiConnector opens the device, waits for the call to connect and then runs
// the script connector's link parameter exchange; a call that clears before it connects
// ends in the busy, no-answer or no-carrier stage.
//
// Trace lines go to the debug console with the prefix "QVP/CAPI" while [DEBUG] CAPI is
// non-zero. Single-threaded; completion is found by polling.
#pragma once

#include <cstdint>

#include "protocol/qvp_capi_line.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_device.h"

// Device states.
enum CapiDeviceState : uint32_t {
  kCapiDevIdle = 0,
  kCapiDevWaiting = 1,
  kCapiDevCalling = 2,
  kCapiDevConnecting = 3,
  kCapiDevConnected = 4,
  kCapiDevClosing = 5,
};

// The device's settings record (300 bytes, as the settings texts fill it).
struct CapiDeviceSettings {
  int16_t orig = 1;                  // ORIG: non-zero places the call, 0 waits for one
  unsigned char capiport[128] = {};  // CAPIPORT: controller name, case ignored
  unsigned char line[32] = {};       // LINE: read, not used
  unsigned char phone[132] = {};     // PHONE: number to dial
  int16_t b1 = 0;                    // B1-B3: B-channel protocols of outgoing calls
  int16_t b2 = 0;
  int16_t b3 = 0;
};
static_assert(sizeof(CapiDeviceSettings) == 300);
extern const SettingsKeyTable kCapiDeviceKeys[];

// A line code as the protocol's code: 1901 -> 1002, 1902 and 1904 -> 1058, 1903 -> 1057,
// 1905 and 1990 -> 1019, 1906 -> 1017, 1991 and 1999 -> 1011, anything else non-zero
// (the interface's Info values, 1908) -> 1072.
int32_t CapiMapError(int32_t code);

class CSerCapi : public CSerDevice {
 public:
  CSerCapi();
  ~CSerCapi() override;

  // Reads the settings, binds the controller named CAPIPORT and calls or listens. 0 or a
  // mapped line code (1058 when no controller has that name, 1072 without the interface).
  KLErr Open(const LinkParamBlock* params, int32_t answer) override;
  // 1017 while a read is pending; 1011 for a length over 32767; 0 for 0 bytes.
  KLErr Read(void* buffer, uint32_t* length) override;
  // 1017 while a write is pending; 1019 for more than 2048 bytes.
  KLErr Write(const void* buffer, uint32_t* length) override;
  void Cancel(int32_t read, int32_t write) override;
  KLErr GetStatus(uint32_t* flags, uint32_t* count) override;
  KLErr Idle() override;
  KLErr Control(int32_t code) override;
  void GetHandshake(uint16_t* mode) override;
  // Selector 0: the last caller's number, or "<Unknown>".
  void GetDescription(int32_t selector, char* text, uint32_t size) override;

  // Stops listening and clears the call.
  void CloseLine();
  // Refreshes the device state from the line's and returns it.
  uint32_t GetLineState();

  CKLCapiLine& line() { return line_; }
  const CapiDeviceSettings& settings() const { return settings_; }

 private:
  KLErr Mapped(int32_t code) const;

  CapiDeviceSettings settings_;
  CKLCapiLine line_;
  uint32_t state_ = kCapiDevIdle;
  uint16_t readPending_ = 0;
  uint16_t writePending_ = 0;
  uint32_t carrierCheck_ = 0;
  uint16_t handshake_ = 0;
};

class CCapiConnector : public CScriptConnector {
 public:
  // The script connector's open (which opens the device), then stage 8.
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  // Clears the call and ends in stage 19.
  KLErr Close() override;
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record) override;
  KLErr Idle() override;

 protected:
  KLErr CreateDevice(int32_t type, std::unique_ptr<CSerDevice>* device) override;

 private:
  CSerCapi* capi() const { return static_cast<CSerCapi*>(device_.get()); }
};
