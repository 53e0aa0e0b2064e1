// Puts the runtime's process-wide state back to where a fresh process starts, for test
// programs that run many cases in one process (testing/state_reset.h calls it after each).
// Call it on the main thread with no task running and no other thread using the runtime.
#pragma once

void KLResetRuntimeForTest();

// The parts, each in the source file of the state it resets.
void KLResetExceptionsForTest();  // policy, counters, hooks and the crash-box script
void KLResetConsoleForTest();     // the log file closed and forgotten, echo on, no tap, no console text
void KLResetHandlesForTest();    // with no handle in use: the table released, generations from 0
void KLResetIOForTest();         // the I/O layer shut down and startable again, its statistics zeroed
void KLResetVolumesForTest();    // the [ZUDarid] SkipVol list read afresh next time
void KLResetCodePageForTest();   // no text converters built, code page 1252
void KLResetResourcesForTest();  // every resource slot empty, the program module's cache cleared
void KLResetMenusForTest();      // no menu build under way, no command colours, column length measured again
void KLResetConsoleWindowForTest();  // the console window gone, its title, type-ahead and settings forgotten
