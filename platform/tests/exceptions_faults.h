// Faults made on purpose for the exception tests. Written in assembly so that neither
// the optimiser nor the undefined-behaviour sanitizer gets between the test and the
// processor.
#pragma once

#include <cstdint>

namespace vell::testing {

[[gnu::noinline]] inline void FaultRead(uintptr_t address) {
  __asm__ volatile("mov (%0), %%rax" : : "r"(address) : "rax", "memory");
}

[[gnu::noinline]] inline void FaultWrite(uintptr_t address) {
  __asm__ volatile("movq $1, (%0)" : : "r"(address) : "memory");
}

[[gnu::noinline]] inline void FaultDivideByZero() {
  __asm__ volatile("xor %%edx, %%edx\n\tmov $1, %%eax\n\txor %%ecx, %%ecx\n\tidiv %%ecx" : : : "eax", "ecx", "edx");
}

[[gnu::noinline]] inline void FaultIllegalInstruction() { __asm__ volatile("ud2"); }

}  // namespace vell::testing
