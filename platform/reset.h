// Puts the platform layer's process-wide state back to where a fresh process starts, for test
// programs that run many cases in one process (testing/state_reset.h calls it after each).
// Call it on the main thread with no other thread using the platform.
#pragma once

namespace vell::platform {

void ResetPlatformForTest();

// The parts, each in the source file of the state it resets.
void ResetHostForTest();     // program name "velloridge", no data or Windows folder set
void ResetSymbolsForTest();  // the symbol handler not initialised, no module loaded, search path "."

}  // namespace vell::platform
