// deskserver's service of its clients: a TCP listener hands each connection to a free
// session record, whose task drives the link and runs the dispatcher.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

struct LCB;
struct Session;

struct ServeOptions {
  uint16_t port = 0;          // TCP port; 0 takes a free one (tests)
  uint32_t sessions = 64;     // network sessions in the pool
  bool loopbackOnly = false;  // listen on 127.0.0.1 only
  uint16_t udpPort = 0;       // UDP port for datagram clients; 0 opens none
};

class ClientListener {
 public:
  ClientListener() = default;
  ~ClientListener();
  ClientListener(const ClientListener&) = delete;
  ClientListener& operator=(const ClientListener&) = delete;

  // Makes the session pool and listens (on UDP as well when a UDP port is given). 0; 1072
  // when a port cannot be had (the reason in *why); 1075 without sockets; NewSession's codes.
  int32_t Start(const ServeOptions& options, std::string* why);
  uint16_t port() const { return port_; }
  // Takes the waiting connections, each to a free session with its own task. Answers
  // whether any came.
  bool AcceptNew();
  // Closes every link and the listener, and frees the sessions.
  void Stop();

 private:
  bool AcceptOne();
  bool AcceptDatagram();
  void HandOver(Session* session, LCB* link, uint32_t peerAddress);
  void StartSessionTask(Session* session);
  uintptr_t listener_ = ~static_cast<uintptr_t>(0);
  LCB* udpAgent_ = nullptr;  // answering UDP link on which datagram clients ask to connect
  uint16_t port_ = 0;
  bool started_ = false;
};

// Serves on kernel tasks until *stop is set: SysMon takes connections for `listener` and
// closes released links, each session runs as a task "Sess n", SysUI writes the statistics
// log and, when `controlPass` is given, calls it on every pass (the service manager's
// requests); its answer true stops the server. At the stop the session tasks end and every
// task is gone when this returns.
void ServeUntil(ClientListener* listener, volatile std::sig_atomic_t* stop, bool (*controlPass)() = nullptr);
