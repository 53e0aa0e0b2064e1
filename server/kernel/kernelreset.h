// The kernel's one reset entry, for a program that starts the kernel more than once (a test
// program, case after case): the kernel's tasks, fibers, semaphores and workers
// (KLTaskResetKernel) and the CLUI terminals bound to tasks. The runtime's KLResetTasksForTest
// reaches it once the kernel's task hooks are registered.
#pragma once

void ResetKernelState();
