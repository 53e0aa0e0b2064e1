/*
 * Resets the tasks, then forgets the terminals bound to them.
 */
#include "server/kernel/kernelreset.h"

#include "server/kernel/cluiterm.h"
#include "server/kernel/kltask.h"

void ResetKernelState() {
  KLTaskResetKernel();
  ResetCLUITerminals();
}
