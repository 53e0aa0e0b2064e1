// deskserver's service of its clients: a TCP listener hands each connection to a free
// session record, and every pass of the serving loop drives the links and runs one
// dispatcher pass per session.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

struct ServeOptions {
  uint16_t port = 0;          // TCP port; 0 takes a free one (tests)
  uint32_t sessions = 64;     // network sessions in the pool
  bool loopbackOnly = false;  // listen on 127.0.0.1 only
};

class ClientListener {
 public:
  ClientListener() = default;
  ~ClientListener();
  ClientListener(const ClientListener&) = delete;
  ClientListener& operator=(const ClientListener&) = delete;

  // Makes the session pool and listens. 0; 1072 when the port cannot be had (the reason in
  // *why); 1075 without sockets; NewSession's codes.
  int32_t Start(const ServeOptions& options, std::string* why);
  uint16_t port() const { return port_; }
  // One pass: new connections, link upkeep and one dispatcher pass per session. Answers
  // whether anything happened (the caller may rest briefly when not).
  bool Pass();
  // Closes every link and the listener, and frees the sessions.
  void Stop();

 private:
  bool AcceptOne();
  uintptr_t listener_ = ~static_cast<uintptr_t>(0);
  uint16_t port_ = 0;
  bool started_ = false;
};

// Runs `listener` until *stop is set, writing what the statistics log queued after each pass.
void ServeUntil(ClientListener* listener, volatile std::sig_atomic_t* stop);
