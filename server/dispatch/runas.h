// Runs a request handler as its session: the store bills and finds the session's objects
// through CurrentSession while the handler runs.
#pragma once

#include "server/store/sessionrec.h"

class RunAs {
 public:
  explicit RunAs(SessionRec* s) : saved_(CurrentSession) { CurrentSession = s; }
  ~RunAs() { CurrentSession = saved_; }
  RunAs(const RunAs&) = delete;
  RunAs& operator=(const RunAs&) = delete;

 private:
  SessionRec* saved_;
};
