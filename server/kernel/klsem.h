// Counting semaphores between tasks, critical regions, and the kernel lock with the few
// counters other threads touch.
//
// A semaphore handle is a 32-bit id naming a slot of the kernel's semaphore table with the
// slot's generation; its record carries the tag 'Sema' while alive. Every operation checks the
// handle first and returns 0 without effect for 0, for a disposed semaphore and for a value
// that never named one.
//
// The critical count allows task switching while it is above 0 (0 at start: the kernel is
// off). KLTaskEndCritical(0) turns the kernel on, KLTaskBeginCritical(0) off again; a region
// brackets a stretch in which no other task may run.
#pragma once

#include <cstdint>

typedef uint32_t KLSemaphore;

inline constexpr uint32_t kKLSemaTag = 0x53656D61;   // 'Sema'
inline constexpr uint32_t kKLSemaDisposed = 0xFFFFEEEE;

// A new semaphore with `initial` free units (also its limit) and no owner; 0 when out of memory.
KLSemaphore KLTaskNewSemaphore(int32_t initial);

// Takes units, waiting for them when they are not free. Returns 1 (0 for a bad handle). When a
// task is being ended, inside a critical region, or when the owner asks again with checks on,
// the units are taken at once even if that overdraws the count (logged, and counted in
// KLTaskGetOverdrawStats).
int KLTaskGetSemaphore(KLSemaphore semaphore, int32_t units);
// Gives units back and serves the waiters in the order they waited, passing over those asking
// more than is free. Returns 1 (0 for a bad handle).
int KLTaskRelSemaphore(KLSemaphore semaphore, int32_t units);
// Waits until units are free without keeping them. Returns 1 (0 for a bad handle).
int KLTaskWaitSemaphore(KLSemaphore semaphore, int32_t units);
// Readies every waiter (they return holding nothing), frees the semaphore and sets *variable
// to 0. Returns 1; 0 for a null variable or a bad handle.
int KLTaskDisposeSemaphore(KLSemaphore* variable);
// Switches the owner checks on or off (off at start).
void KLTaskSetSemaphoreChecks(int on);

// The semaphore's count, limit and owner task id; 0 for a bad handle, else 1.
int KLTaskSemaphoreInfo(KLSemaphore semaphore, int32_t* count, int32_t* limit, uint32_t* owner);

// Lowers / raises the critical count; with useLock also enters / leaves the kernel lock.
void KLTaskBeginCritical(int useLock);
void KLTaskEndCritical(int useLock);
// The critical count now.
int32_t KLTaskCriticalCount();

// Change a word under the kernel lock; each returns the old value. The runtime's
// KLTaskLockedIncrement / KLTaskLockedDecrement, KLFetchAndIncrement / KLFetchAndDecrement
// reach the kernel's versions.
int32_t KLKernelLockedIncrement(int32_t* word);
int32_t KLKernelLockedDecrement(int32_t* word);
int32_t KLTaskLockedExchange(int32_t* word, int32_t value);
uint32_t KLKernelFetchAndIncrement(uint32_t* word);
uint32_t KLKernelFetchAndDecrement(uint32_t* word);

// Increments the word under the lock; while someone else held it, gives it back, sleeps (a
// yield) and tries again. Returns 0 once held. KLTaskSpinRelease gives it back.
int KLTaskSpinAcquire(int32_t* word);
void KLTaskSpinRelease(int32_t* word);
