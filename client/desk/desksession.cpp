/*
 * Turns a session's callbacks into calls on the application object, passing the session along
 * where the application must know which one is meant. Connection states are reduced to the steps
 * 6, 0 and 2.
 */
#include "client/desk/desksession.h"

#include "client/desk/clientapp.h"

void CDeskSession::OnLinkFailed(int32_t code) { app_->OnLinkFailed(this, code); }

void CDeskSession::OnConnectProgress(int32_t state, int32_t progress, int32_t redialsLeft, int32_t secondsLeft,
                                     const unsigned char* text) {
  if (state == kSessionRedialWait) app_->OnConnectProgress(6, progress, redialsLeft, secondsLeft, text);
  else if (state == kSessionOff) app_->OnConnectProgress(0, progress, redialsLeft, secondsLeft, text);
  else app_->OnConnectProgress(2, progress, redialsLeft, secondsLeft, text);
}

int32_t CDeskSession::OnLoggedIn(uint8_t* /*loginRecord*/) {
  // Set first, so OnLoginResult already finds the session logged in.
  SetState(kSessionLoggedIn);
  app_->OnLoginResult(this, 0);
  return 0;
}

void CDeskSession::ReportError(int32_t context, int32_t code, const unsigned char* text) {
  // Until the login is through, an error is the login's result; later ones take the base class's
  // way.
  if (GetState() == kSessionLoginSent || (app_->connectingSession == this && GetState() != kSessionLoggedIn)) {
    app_->OnLoginResult(this, code);
    return;
  }
  CSession::ReportError(context, code, text);
}

void CDeskSession::OnLoggedOff(uint8_t* /*record*/) { app_->OnSessionEnded(this); }

void CDeskSession::OnEvent38(uint8_t* /*record*/) { app_->OnServerWarning(this); }
