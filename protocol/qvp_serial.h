// The serial port device: connection type 4 (a direct line or a modem on a COM port).
//
// CSerial opens the port for exclusive use, sets speed, 8N1 framing and handshaking, runs
// one read and one write at a time and completes them from the idle step, reports carrier
// detect and answers the modem dialogue's line control (DTR, carrier checking, speed).
// "COMn" names are mapped to device paths by the [Ports] section of the program's INI
// file; a name starting with '/' is a device path. Nothing blocks: the descriptor is
// non-blocking and polled.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/qvp_device.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_settings.h"

// Line control codes (CSerial::Control).
inline constexpr int32_t kSerialRaiseDtr = 0;
inline constexpr int32_t kSerialDropDtr = 1;
inline constexpr int32_t kSerialCarrierCheckOn = 2;
inline constexpr int32_t kSerialCarrierCheckOff = 3;
inline constexpr int32_t kSerialClearXoff = 4;

// The baud rate a speed argument stands for: an index 0-8 of the modem list, else the
// value brought down to a standard rate. 0 for a negative value.
uint32_t SerialBaudForSpeed(int32_t speed);

class CSerial : public CSerDevice {
 public:
  CSerial();
  // Cancels pending I/O, drops the handshake and closes the port.
  ~CSerial() override;

  // Reads PORT, CONFIG, HWHS, XONXOFF, BUFSIZE and opens the port. 0; 1058 (no such port);
  // 1057 (in use or access denied); 1002; 1072 (speed refused).
  KLErr Open(const LinkParamBlock* params, int32_t answer) override;
  // 1017 while a read is pending; 1061 when the carrier is gone (checking on); 1027 for a
  // failed read without a carrier loss; else 0 (read-busy 1 until all bytes are in).
  KLErr Read(void* buffer, uint32_t* length) override;
  // 1017 while a write is pending; 1061 or 1027 as for Read; else 0.
  KLErr Write(const void* buffer, uint32_t* length) override;
  void Cancel(int32_t read, int32_t write) override;
  // 0x04 carrier (cleared when checking is on and the carrier is gone); 0x10 bytes in the
  // input queue; 0x40 the pending write's length.
  KLErr GetStatus(uint32_t* flags, uint32_t* count) override;
  // Moves pending bytes: 0, or 1061 / 1027 when the line fails.
  KLErr Idle() override;
  KLErr Control(int32_t code) override;
  // 1072 for a negative speed or a refused setting.
  KLErr SetSpeed(uint32_t speed) override;
  KLErr SetHandshake(int32_t mode, int32_t xonXoff) override;
  void GetHandshake(uint16_t* mode) override;

  const std::string& portName() const { return portName_; }
  uint32_t baud() const { return baud_; }
  int32_t currentSpeed() const { return currentSpeed_; }
  bool carrierChecking() const { return carrierCheck_ != 0; }
  int fd() const { return fd_; }

 private:
  // 0 with the carrier present or checking off, else 1061 (and a console line).
  KLErr CarrierCheck();
  // The result of a transfer that failed: 1061 on a carrier loss, else 1027.
  KLErr FailedTransfer(const char* what);
  KLErr ApplyLine();
  KLErr ContinueRead();
  KLErr ContinueWrite();

  SerialPortSettings settings_;
  std::string portName_;
  int fd_ = -1;
  uint8_t* readTo_ = nullptr;
  uint32_t readLeft_ = 0;
  const uint8_t* writeFrom_ = nullptr;
  uint32_t writeLeft_ = 0;
  uint16_t readBusy_ = 0;
  uint16_t writeBusy_ = 0;
  int32_t currentSpeed_ = 0;
  uint32_t baud_ = 0;
  int32_t carrierCheck_ = 0;
  uint16_t handshake_ = 0;
  bool xonXoff_ = false;
};
