// The serial port device over the platform's serial ports.
#include "protocol/qvp_serial.h"

#include <cerrno>
#include <cstring>

#include "platform/serial_port.h"
#include "protocol/qvp_tcpwake.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace vp = vell::platform;

namespace {

// Moves bytes over a serial port in pieces. Read and Write note the caller's buffer and the
// remaining length, try one transfer at once and leave the rest to Idle, which must be called
// until the busy flags drop; the buffer has to stay valid that long. Cancel abandons what is
// pending. Speed and handshake are kept in members and sent to the port together, so changing one
// preserves the other.
constexpr uint32_t kSpeedIndexBaud[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 14400, 57600};

bool SerialDebug() {
  // Read once, on the first call; a later change to the profile has no effect in a running
  // process.
  static const int32_t level = KLGetProfileInt("DEBUG", "Serial", 0);
  return level != 0;
}

std::string PortFromIni(const char* key) {
  char path[260] = {};
  (void)KLGetProfileString("Ports", key, "", path, sizeof path);
  return path;
}

}  // namespace

// Takes either a table index or a baud rate. Values 0 to 8 are indexes, so 7 gives 14400; 9 to
// 9599 pass unchanged; higher ones snap to a listed rate, so 20000 gives 19200 and 56000 gives
// 57600. Negative input gives 0.
uint32_t SerialBaudForSpeed(int32_t speed) {
  if (speed < 0) return 0;
  if (speed <= 8) return kSpeedIndexBaud[speed];
  const uint32_t baud = static_cast<uint32_t>(speed);
  if (baud < 9600) return baud;
  if (baud < 14400) return 9600;
  if (baud < 19200) return 14400;
  if (baud < 38400) return 19200;
  if (baud < 56000) return 38400;
  if (baud < 110000) return 57600;
  if (baud < 128000) return 115200;
  if (baud < 256000) return 128000;
  return 256000;
}

CSerial::CSerial() {
  // Code holding these pointers sees a transfer finish without calling the device.
  readBusy = &readBusy_;
  writeBusy = &writeBusy_;
}

CSerial::~CSerial() {
  if (fd_ >= 0) {
    // Purging and resetting the handshake both need the open descriptor, so they precede
    // SerialClose.
    Cancel(1, 1);
    (void)SetHandshake(0, 0);
    vp::SerialClose(fd_);
    fd_ = -1;
  }
}

KLErr CSerial::Open(const LinkParamBlock* params, int32_t answer) {
  KL_TRY(CSerDevice::Open(params, answer));
  settings_ = SerialPortSettings{};
  (void)GetLinkParam(params ? params->linkText : nullptr, params ? params->connectionText : nullptr, kSerialPortKeys,
                     &settings_);
  const std::string name = KLPStrToString(settings_.port);
  // A name that starts with a slash or backslash is taken as a full path; otherwise COM3 becomes
  // \\.\COM3.
  portName_ = (!name.empty() && (name[0] == '\\' || name[0] == '/')) ? name : "\\\\.\\" + name;

  if (fd_ >= 0) {
    vp::SerialClose(fd_);
    fd_ = -1;
  }
  const std::string path = vp::SerialPortPath(portName_.c_str(), PortFromIni);
  // This value survives when the path is empty and SerialOpen is not called, which then reports
  // kSrvErrPortNotInstalled.
  DWORD error = 2;
  fd_ = path.empty() ? -1 : vp::SerialOpen(path.c_str(), &error);
  if (fd_ < 0) {
    int32_t result = kSrvErrPortNotInstalled;
    if (error == 8 || error == 14) result = kSrvErrNoMemory;
    if (error == 5 || error == 2404) result = kSrvErrPortInUse;
    if (SerialDebug())
      KLConsolePrintf("QVP/Serial: [%s] Initialization error %lu\n", portName_.c_str(),
                      static_cast<uint32_t>(result));
    return KLErr(result);
  }
  // A failure from here on leaves the port open; the next Open or the destructor closes it.
  if (settings_.bufsize <= 0) return KLErr(kSrvErrNoMemory);
  KL_TRY(SetSpeed(static_cast<uint32_t>(settings_.config)));
  // The handshake is switched off before the configured one is set. Both results are discarded, so
  // Open succeeds even if the port refuses the flow control.
  Cancel(1, 1);
  (void)SetHandshake(0, 0);
  Cancel(1, 1);
  (void)SetHandshake(settings_.hwhs, settings_.xonxoff);
  return KLErr(0);
}

KLErr CSerial::ApplyLine() {
  vp::SerialLineSettings line;
  line.baud = baud_;
  // Mode 3 combines modes 1 and 2, so it uses CTS as well.
  line.ctsFlow = handshake_ == 1 || handshake_ == 3;
  line.xonXoff = xonXoff_;
  return KLErr(vp::SerialConfigure(fd_, line) ? 0 : kSrvErrNotConfigured);
}

KLErr CSerial::SetSpeed(uint32_t speed) {
  int32_t value = static_cast<int32_t>(speed);
  if (value < 0) return KLErr(kSrvErrNotConfigured);
  if (fd_ < 0) return KLErr(kSrvErrNotConfigured);
  if (value == 200) currentSpeed_ = settings_.config;
  const uint32_t previous = baud_;
  // ApplyLine reads baud_, so it is set first and put back on failure; otherwise a later
  // SetHandshake would send the refused rate again.
  baud_ = SerialBaudForSpeed(value);
  Cancel(1, 1);
  if (!ApplyLine().ok()) {
    baud_ = previous;
    return KLErr(kSrvErrNotConfigured);
  }
  // Keeps the value as passed: index 7 stays 7, not 14400.
  currentSpeed_ = value;
  return KLErr(0);
}

KLErr CSerial::SetHandshake(int32_t mode, int32_t xonXoff) {
  if (fd_ < 0) return KLErr(kSrvErrNotConfigured);
  // Only pending output is dropped; a read in progress carries on.
  Cancel(0, 1);
  handshake_ = static_cast<uint16_t>(mode);
  xonXoff_ = xonXoff != 0;
  if (!ApplyLine().ok()) return KLErr(kSrvErrNotConfigured);
  // Modes 2 and 3 hand DTR to the handshake; the line keeps DTR raised either way.
  return KLErr(vp::SerialSetDtr(fd_, true) ? 0 : kSrvErrNotConfigured);
}

void CSerial::GetHandshake(uint16_t* mode) {
  if (mode) *mode = handshake_;
}

KLErr CSerial::Control(int32_t code) {
  // Answered before Cancel, so this code leaves a pending write alone and succeeds even with the
  // port closed. Every other code drops the pending write, unknown ones included.
  if (code == kSerialClearXoff) return KLErr(0);
  Cancel(0, 1);
  if (fd_ < 0) return KLErr(kSrvErrNotConfigured);
  switch (code) {
    case kSerialRaiseDtr:
      return KLErr(vp::SerialSetDtr(fd_, true) ? 0 : kSrvErrNotConfigured);
    case kSerialDropDtr:
      return KLErr(vp::SerialSetDtr(fd_, false) ? 0 : kSrvErrNotConfigured);
    case kSerialCarrierCheckOn:
      carrierCheck_ = 1;
      return KLErr(0);
    case kSerialCarrierCheckOff:
      carrierCheck_ = 0;
      return KLErr(0);
    default:
      return KLErr(0);
  }
}

KLErr CSerial::CarrierCheck() {
  if (!carrierCheck_) return KLErr(0);
  uint32_t status = 0;
  // With checking on, a closed port or a failed status query counts as lost carrier too.
  if (fd_ >= 0 && vp::SerialGetModemStatus(fd_, &status) && (status & vp::kModemRlsdOn)) return KLErr(0);
  if (SerialDebug())
    KLConsolePrintf("QVP/Serial: [%s] Loss of carrier %s.\n", portName_.c_str(), fd_ < 0 ? "assumed" : "detected");
  return KLErr(kSrvErrCarrierLost);
}

KLErr CSerial::FailedTransfer(const char* what) {
  // Saved first, because the calls made by CarrierCheck may overwrite errno.
  const int error = errno;
  KL_TRY(CarrierCheck());
  // Without carrier checking a failed transfer is still a failed line: it is reported
  // rather than taken as zero bytes moved.
  if (SerialDebug())
    KLConsolePrintf("QVP/Serial: [%s] %s failed (errno %d).\n", portName_.c_str(), what, error);
  return KLErr(kSrvErrLinkFailed);
}

// Makes one read attempt. If 30 of 100 bytes arrive, readTo_ advances by 30, readLeft_ becomes 70
// and the flag stays up for Idle to continue; zero bytes simply leave the read pending.
KLErr CSerial::ContinueRead() {
  const long n = vp::SerialRead(fd_, readTo_, readLeft_);
  if (n < 0) {
    // The request is cleared before the error is returned, so the next Read is not refused as a
    // second one.
    readBusy_ = 0;
    readTo_ = nullptr;
    readLeft_ = 0;
    return FailedTransfer("Read");
  }
  readTo_ += n;
  readLeft_ -= static_cast<uint32_t>(n);
  if (readLeft_ == 0) {
    readTo_ = nullptr;
    readBusy_ = 0;
    // Posted after the flag is cleared, so whoever wakes finds the read finished.
    PostTransportWake();
  } else {
    readBusy_ = 1;
  }
  return KLErr(0);
}

// Works like ContinueRead for output: writeFrom_ marks the first unsent byte, and a partial write
// waits for the next Idle.
KLErr CSerial::ContinueWrite() {
  const long n = vp::SerialWrite(fd_, writeFrom_, writeLeft_);
  if (n < 0) {
    writeBusy_ = 0;
    writeFrom_ = nullptr;
    writeLeft_ = 0;
    return FailedTransfer("Write");
  }
  writeFrom_ += n;
  writeLeft_ -= static_cast<uint32_t>(n);
  if (writeLeft_ == 0) {
    writeFrom_ = nullptr;
    writeBusy_ = 0;
    PostTransportWake();
  } else {
    writeBusy_ = 1;
  }
  return KLErr(0);
}

KLErr CSerial::Read(void* buffer, uint32_t* length) {
  // One read at a time; even a zero-length request is refused while another is pending.
  if (readLeft_ != 0) {
    KLConsolePrintf("QVP/Serial%s: [%s] Too many async reads issued!\n", "", portName_.c_str());
    return KLErr(kSrvErrNotImplemented);
  }
  if (!length || *length == 0) return KLErr(0);
  if (fd_ < 0) return KLErr(kSrvErrLinkFailed);
  readTo_ = static_cast<uint8_t*>(buffer);
  // The caller's length is not updated with the bytes moved; completion shows in readBusy_.
  readLeft_ = *length;
  return ContinueRead();
}

KLErr CSerial::Write(const void* buffer, uint32_t* length) {
  if (writeLeft_ != 0) {
    KLConsolePrintf("QVP/Serial: [%s] Too many async writes issued!\n", portName_.c_str());
    return KLErr(kSrvErrNotImplemented);
  }
  if (!length || *length == 0) return KLErr(0);
  if (fd_ < 0) return KLErr(kSrvErrLinkFailed);
  // The data is not copied, so the caller must leave it unchanged until writeBusy_ drops.
  writeFrom_ = static_cast<const uint8_t*>(buffer);
  writeLeft_ = *length;
  return ContinueWrite();
}

KLErr CSerial::Idle() {
  if (fd_ < 0) return KLErr(0);
  // Output goes first, and an error there returns before the read is tried.
  if (writeLeft_ != 0) KL_TRY(ContinueWrite());
  if (readLeft_ != 0) KL_TRY(ContinueRead());
  return KLErr(0);
}

// The fields are cleared even when the port is closed. No wake is posted, so a waiter has to look
// at the busy flags itself.
void CSerial::Cancel(int32_t read, int32_t write) {
  if (read) {
    if (fd_ >= 0) (void)vp::SerialPurge(fd_, true, false);
    readBusy_ = 0;
    readTo_ = nullptr;
    readLeft_ = 0;
  }
  if (write) {
    if (fd_ >= 0) (void)vp::SerialPurge(fd_, false, true);
    writeBusy_ = 0;
    writeFrom_ = nullptr;
    writeLeft_ = 0;
  }
}

// The flags go both ways: the caller sets the bits it asks about, and those that do not hold are
// cleared. Null flags ask nothing and succeed.
KLErr CSerial::GetStatus(uint32_t* flags, uint32_t* count) {
  uint32_t local = 0;
  if (!flags) flags = &local;
  if (*flags & kQVPStatusCarrier) {
    // With carrier checking off, CarrierCheck succeeds and the bit stays set whatever the line
    // does.
    if (!CarrierCheck().ok()) *flags &= ~kQVPStatusCarrier;
  }
  if (*flags & kQVPStatusWriting) {
    if (writeLeft_ == 0) *flags &= ~kQVPStatusWriting;
    if (count) *count = writeLeft_;
  }
  if (*flags & kQVPStatusDataWaiting) {
    uint32_t waiting = 0;
    if (fd_ < 0 || !vp::SerialBytesWaiting(fd_, &waiting)) return KLErr(kSrvErrLinkFailed);
    if (waiting == 0) *flags &= ~kQVPStatusDataWaiting;
    // When writing and waiting data are both asked about, this replaces the unsent count with the
    // input count.
    if (count) *count = waiting;
  }
  return KLErr(0);
}
