// The notifier's link and mail watch: one agent link to the server over which it registers
// the user's mailbox (request 56), answers the server's challenge, registers again about every
// ten minutes, and turns the server's notices into alerts.
//
// Everything runs on the notifier's one thread, one step per 500 ms timer tick; nothing here
// waits for the network.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "notifier/nfalert.h"
#include "notifier/nfsettings.h"

class LCB;

// What the watch asks of the status window.
class NotifierWatchHost {
 public:
  virtual ~NotifierWatchHost() = default;
  // Hides the window, stops the flashing and empties the alert list (event 67, Connect).
  virtual void ResetAlerts() = 0;
  // Empties the alert list only (an unread-mail notice replaces what was shown).
  virtual void DeleteAlerts() = 0;
  // A notice made an alert: add it, show it and alert the user.
  virtual void NewAlert(std::unique_ptr<NotifierAlert> alert) = 0;
};

inline constexpr uint32_t kRegisterEveryTicks = 1200;  // ticks of 500 ms between registrations

class CNotifierWatch {
 public:
  CNotifierWatch(NotifierSettings& settings, NotifierWatchHost& host) : settings_(settings), host_(host) {}
  ~CNotifierWatch() { CloseLink(); }
  CNotifierWatch(const CNotifierWatch&) = delete;
  CNotifierWatch& operator=(const CNotifierWatch&) = delete;

  // (Re)starts the watch: forgets the registration, resets the alerts, closes the link and
  // makes a new one.
  void Connect();
  // Makes the agent link ("SERVER "<server>" AGENT 1 TCPREMPORT <port>", the PortType setting's
  // connection type) and waits, a bounded number of steps, until it reports open or failed. A
  // link that cannot be made leaves no link: the ticks then do nothing until the next Connect.
  void NotifierLogin();
  // One step per timer tick (see the file comment).
  void NotifierEventLoop();
  // Sends request 56: the stored request with the last answer while registered, else a fresh
  // one asking for a challenge.
  void SendRegistration();
  // Answers a challenge: the MD5 of the challenge text followed by the settings' digest, its
  // first 12 bytes in the answer field; the request is stored for the registrations to come.
  void AnswerChallenge(const std::string& challenge);
  void CloseLink();

  LCB* link() const { return link_; }
  bool linkOpen() const { return linkOpen_; }
  bool registered() const { return registered_; }
  uint32_t pollCounter() const { return pollCounter_; }

 private:
  void Send(uint8_t* request);
  void HandleNotice(const uint8_t* record);

  NotifierSettings& settings_;
  NotifierWatchHost& host_;
  LCB* link_ = nullptr;
  bool linkOpen_ = false;
  bool registered_ = false;
  uint32_t pollCounter_ = 0;
  uint8_t stored_[38] = {};  // the last request 56 that carried an answer; empty: all zero
  bool haveStored_ = false;
};

// The client the notifier starts on a mailbox: Client of section [Notifier] in its INI file
// when set, else the deskclient binary beside the notifier (or in the deskclient folder beside
// the notifier's, as a build tree has them); empty when there is none.
std::string NotifierClientProgram();

// Opens the client URL: the client program (NotifierClientProgram) started with the URL as its
// one argument, through an argument vector, never a shell; without one, the program the
// user's registry names for "qvp" (the shell's "open" verb). 0, or -1 when it cannot be
// started (logged) or when the address is no qvp address the client's URL check lets leave
// (logged). Nothing is shown on failure.
int32_t OpenClientUrl(const std::string& url);
