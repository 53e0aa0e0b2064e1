// A modem pool on a TCP port, for tests of the modem dialogue and connection scripts.
//
// It listens on 127.0.0.1 and serves one caller at a time, answering AT commands as a
// line of a modem pool would: every command line (ended by CR) gets "OK", a dial command
// (ATD...) gets the result configured for its number ("CONNECT 28800", "BUSY",
// "NO CARRIER", "NO ANSWER", ...; "NO ANSWER" for unknown numbers), ATA answers a ring
// with the answer result, ATH hangs up, "+++" returns from data mode to command mode.
// Results are sent in verbose form, "\r\n<text>\r\n". After a CONNECT the emulator can run
// a terminal server's login (prompts, expected answers) and then relays the line to a
// TCP port on 127.0.0.1, as a pool's access server would.
//
// The emulator runs on its own thread; its settings are made before the caller connects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vell::testing {

// A listening socket of the host on an ephemeral port of 127.0.0.1 (the test servers of
// this folder use it): its descriptor and *port, or -1.
int OpenLoopbackListener(uint16_t* port, int backlog);

class ModemEmulator {
 public:
  ModemEmulator();
  ~ModemEmulator();
  ModemEmulator(const ModemEmulator&) = delete;
  ModemEmulator& operator=(const ModemEmulator&) = delete;

  // Listens on an ephemeral port of 127.0.0.1 and starts the thread; false on failure.
  bool Start();
  void Stop();
  uint16_t port() const { return port_; }

  // The result of dialling `number` (the digits after ATDT/ATDP/ATD).
  void SetDialResult(const std::string& number, const std::string& result);
  // Answer "OK" to the dial command before its result, as some modems do.
  void SetOkBeforeResult(bool on);
  // Echo every command line back before answering.
  void SetEcho(bool on);
  // Never answer anything (a modem that is switched off).
  void SetSilent(bool on);
  // Answer "ERROR" to commands that contain `fragment`.
  void SetErrorOn(const std::string& fragment);
  // Result of ATA after a ring.
  void SetAnswerResult(const std::string& result);
  // Extra bytes sent before a result line (line noise, long lines).
  void SetResultPrefix(const std::string& prefix);

  // After CONNECT: send each prompt and wait for a CR-ended answer equal to the expected
  // text; a wrong answer gets "Access denied\r\n" and the line is hung up.
  struct LoginStep {
    std::string prompt;
    std::string expected;
  };
  void SetLogin(std::vector<LoginStep> steps);
  // After CONNECT (and the login): relay the line to this port of 127.0.0.1 (0: none,
  // data bytes are then kept and can be read with DataReceived).
  void SetRelayPort(uint16_t port);

  // Sends "RING" to the caller now.
  void Ring();
  // Drops the carrier: closes the caller's connection.
  void DropCarrier();

  // What the emulator saw: command lines (without CR), login answers, data bytes.
  std::vector<std::string> Commands() const;
  std::vector<std::string> LoginAnswers() const;
  std::string DataReceived() const;
  bool Connected() const;  // in data mode after a CONNECT
  int CallersSeen() const;
  // Whether a caller holds the line (a new caller is turned away until it is free).
  bool LineBusy() const;

 private:
  struct State;
  void Run();
  std::unique_ptr<State> state_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace vell::testing
