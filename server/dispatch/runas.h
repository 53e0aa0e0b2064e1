// Runs a handler as its session: the store bills and finds the session's objects through
// CurrentSession while a handler runs; the previous session is restored afterwards.
#pragma once

#include "server/store/sessions/sessionrec.h"

class RunAs {
 public:
  explicit RunAs(SessionRec* s) : saved_(CurrentSession) { CurrentSession = s; }
  ~RunAs() { CurrentSession = saved_; }
  RunAs(const RunAs&) = delete;
  RunAs& operator=(const RunAs&) = delete;

 private:
  SessionRec* saved_;
};
