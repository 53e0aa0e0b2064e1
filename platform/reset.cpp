// The platform layer's reset between test cases.
#include "platform/reset.h"

namespace vell::platform {

void ResetPlatformForTest() {
  ResetHostForTest();
}

}  // namespace vell::platform
