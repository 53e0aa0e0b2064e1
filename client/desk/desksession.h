// The session the application makes while no client session class is installed through
// the session hooks: it hands the link's failures, the connection's progress, the login's
// result and the log-off to the application object.
#pragma once

#include <cstdint>

#include "protocol/session/qvp_session.h"

class CClientApp;

class CDeskSession : public CSession {
 public:
  explicit CDeskSession(CClientApp* app) : app_(app) {}
  void OnLinkFailed(int32_t code) override;
  void OnConnectProgress(int32_t state, int32_t progress, int32_t redialsLeft, int32_t secondsLeft,
                         const unsigned char* text) override;
  int32_t OnLoggedIn(uint8_t* loginRecord) override;
  void ReportError(int32_t context, int32_t code, const unsigned char* text) override;
  void OnLoggedOff(uint8_t* record) override;
  void OnEvent38(uint8_t* record) override;

 private:
  CClientApp* app_;  // not owned
};
