#include "testing/state_reset.h"

#include <vector>

#include "platform/reset.h"
#include "runtime/klreset.h"
#include "runtime/kltaskhooks.h"

namespace vell::testing {
namespace {

std::vector<void (*)()>& CaseResets() {
  static auto* resets = new std::vector<void (*)()>;  // filled by static constructors
  return *resets;
}

}  // namespace

CaseStateReset::CaseStateReset(void (*reset)()) { CaseResets().push_back(reset); }

void ResetProcessState() {
  for (void (*reset)() : CaseResets()) reset();
  // The kernel first: its tasks and workers use the runtime and the platform.
  KLResetTasksForTest();
  KLResetRuntimeForTest();
  platform::ResetPlatformForTest();
}

void StateResetListener::OnTestEnd(const ::testing::TestInfo&) { ResetProcessState(); }

}  // namespace vell::testing
