// Returns the process's global state to where a fresh test program starts, after every case,
// so that a test program passes the same whether each case runs in a process of its own or
// the whole program runs in one.
#pragma once

#include <gtest/gtest.h>

namespace vell::testing {

// The test files' own globals (CaseStateReset), the task kernel (when one registered its
// hooks), the runtime's globals, then the platform's.
// Runs on the main thread with no task running.
void ResetProcessState();

// A test file's own globals back to their first values after every case, with the rest:
//   const vell::testing::CaseStateReset kReset([] { gLog.clear(); gCount = 0; });
class CaseStateReset {
 public:
  explicit CaseStateReset(void (*reset)());
};

// Calls ResetProcessState after each case, once the case's fixture is gone.
class StateResetListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override;
};

}  // namespace vell::testing
