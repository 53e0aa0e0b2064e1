// A modem on a pseudo-terminal: the scripted modem of modem_emulator.h answering on the far
// (master) side of a pty pair, so that a program opening the slave path as its serial port
// talks to it as to a modem on a line.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "testing/modem_emulator.h"

namespace vell::testing {

class PtyModem {
 public:
  // Opens the pty pair and starts the modem and the thread that carries bytes between them.
  PtyModem();
  ~PtyModem();
  PtyModem(const PtyModem&) = delete;
  PtyModem& operator=(const PtyModem&) = delete;

  bool ok() const { return ok_; }
  // The serial port's device path (the slave side).
  const std::string& path() const { return path_; }
  ModemEmulator& modem() { return modem_; }

  // After the modem answers a call it relays the call's data here: the calling side's
  // program connects to this port of 127.0.0.1 and talks to whoever answered the line.
  uint16_t callPort() const { return callPort_; }

 private:
  void Run();
  // Carries what `from` has to `to`; false when `from` has closed.
  static bool Carry(int from, int to);
  ModemEmulator modem_;
  std::string path_;
  int master_ = -1;
  int toModem_ = -1;
  int listener_ = -1;     // the modem's relay connects here
  int callListener_ = -1; // the caller connects here
  int relay_ = -1;
  int caller_ = -1;
  uint16_t callPort_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vell::testing
