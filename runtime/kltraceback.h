// Stack tracebacks: a walk along the chain of frame pointers and, when it finds too few
// frames, a scan of the raw stack for words that look like return addresses. With the
// symbol loader (klsym.h) initialised every address is shown symbolically
// ("module!function+offset (address)"); without it as a hexadecimal address.
//
// Addresses are 64-bit; the "%08lX" forms print at least 8 hexadecimal digits and all
// the digits an address needs. Nothing is read from memory without first testing that
// it can be read, and every walk is bounded (kKLMaxWalkFrames).
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

class KLSym;

// A corrupt frame chain that loops back ends after this many steps.
inline constexpr uint32_t kKLMaxWalkFrames = 256;
inline constexpr uint32_t kKLCollectMax = 32;

// The caller's traceback to the debugger output and the console: the frame walk from
// KLTraceback's own frame (skipping it); fewer than 6 lines: the stack scan from the frame
// (32 addresses within 0x4000 bytes), and when that finds fewer than 6 too, "    Too few
// addresses found using EBP - retrying using ESP...\n" and the scan from the stack pointer.
// Then the current task's dump (task hooks) and the crash hook with 0.
void KLTraceback();

// The frame walk: lines "Traceback is" / " called from" for every step after the first
// `skip`. A loader that is null or not initialised counts as none. Returns the lines
// printed.
uint32_t KLTraceFrames(uintptr_t address, uintptr_t frame, uint32_t skip, KLSym* loader);

// The same walk collecting at most kKLCollectMax (frame, address) pairs; returns their
// number.
struct KLFramePair {
  uintptr_t frame;
  uintptr_t address;
};
uint32_t KLCollectFrames(uintptr_t address, uintptr_t frame, uint32_t skip, KLFramePair* pairs);

// The stack scan from `start` (rounded down to a word), looking at one pointer-sized
// word at a time: "    Other addresses on the stack:\n", then each readable word that
// passes KLIsCodeAddress, "     <None>\n" when there is none. Returns the addresses printed.
uint32_t KLScanStack(uintptr_t start, uint32_t max_addresses, uint32_t max_bytes, KLSym* loader);

// Whether a value can be a code address: its low 16 bits are not all 0, it is at least
// 0x10000, lies in executable memory, and lies from 0x400000 to 0xFFFFFF or at
// 0x10000000 and above.
BOOL KLIsCodeAddress(uintptr_t value);

// The text for an address without symbols: "NULL (%08lX)", "NULL+%08lX (%08lX)" (or
// "NULL+%lu (%08lX)" with decimal offsets) below 0x1000, "<Unknown> (%08lX)" for an
// address in the program's own part of memory, "<System> (%08lX)" otherwise. A 32-bit
// value's part is told by its top four bits (below 7: the program's); above 4 GiB by
// whether the address lies in the program's own image. The text lives in a process-wide
// buffer valid until the next call.
const char* KLDescribeAddressPlain(uintptr_t address, BOOL hex_offsets);

// Whether the header of a crash report names the program's code (true) or the operating
// system's: below 0x10000000, or in the program's own image.
bool KLIsProgramAddress(uintptr_t address);

// The traceback with its fallbacks, as KLTraceback and the crash report write it: the
// frame walk; fewer than 6 lines: the scan from the frame (32 addresses within 0x4000
// bytes); fewer than 6 again: "    Too few addresses found using EBP - retrying using
// ESP...\n" (to the debugger output too when note_to_debugger is set) and the scan from
// the stack pointer.
void KLTraceStack(uintptr_t address, uintptr_t frame, uintptr_t stack, uint32_t skip, KLSym* loader,
                  bool note_to_debugger);
