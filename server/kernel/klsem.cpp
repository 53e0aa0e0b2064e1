// Counting semaphores between tasks, critical regions and the kernel lock.
#include "server/kernel/klsem.h"

#include <mutex>
#include <new>

#include "server/kernel/kltask.h"
#include "server/kernel/kltaskkernel.h"

using klkernel::K;
using klkernel::Kernel;

namespace {

struct SemaRecord {
  int32_t count;
  uint32_t tag;
  int32_t limit;
  uint32_t owner;  // id of the last task that took or released units, 0 for none
};

klkernel::IdTable<SemaRecord>& Semaphores() {
  static auto* table = new klkernel::IdTable<SemaRecord>;  // lives to the end of the process
  return *table;
}

SemaRecord* Find(KLSemaphore semaphore) {
  SemaRecord* r = Semaphores().Find(semaphore);
  return r && r->tag == kKLSemaTag ? r : nullptr;
}

uint32_t CurrentId() {
  const KLTaskRec* t = K().current;
  return t ? t->id : 0;
}

// The kernel lock: the one guard of the few words other threads touch. Begin/EndCritical
// with the lock flag hold it across calls, so it is recursive and counts its holds per thread.
std::recursive_mutex& KernelLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}
thread_local int tLockHolds = 0;

void TakeAnyway(SemaRecord* r, int32_t units, uint32_t* counter) {
  r->count -= units;
  r->owner = CurrentId();
  klkernel::Bump(counter);
}

}  // namespace

void klkernel::ResetSemaphores() {
  Semaphores().Clear([](SemaRecord* r) {
    r->tag = kKLSemaDisposed;
    delete r;
  });
}

KLSemaphore KLTaskNewSemaphore(int32_t initial) {
  auto* r = new (std::nothrow) SemaRecord{initial, kKLSemaTag, initial, 0};
  if (!r) return 0;
  const KLSemaphore handle = Semaphores().Add(r);
  if (!handle) delete r;
  return handle;
}

int KLTaskGetSemaphore(KLSemaphore semaphore, int32_t units) {
  Kernel& k = K();
  SemaRecord* r = Find(semaphore);
  if (!r) return 0;
  KLTaskRec* t = k.current;
  if (r->count >= units) {
    r->count -= units;
    r->owner = CurrentId();
    return 1;
  }
  if (k.ending > 0) {
    KLTaskLog("KLTask: Semaphore block ignored while in EndTask!\n");
    TakeAnyway(r, units, &k.overdraws.inEndTask);
    return 1;
  }
  if (k.critical <= 0 || !t || k.onHome) {
    if (t) KLTaskLog("KLTask: Semaphore block ignored while in critical region!\n");
    TakeAnyway(r, units, &k.overdraws.inCritical);
    return 1;
  }
  if (k.semaphoreChecks && r->owner == t->id) {
    KLTaskLog("KLTask: Owner of semaphore blocking on owned semaphore!\n");
    TakeAnyway(r, units, &k.overdraws.byOwner);
    return 1;
  }
  t->waitUnits = units;
  klkernel::WaitOn(t, kKLTaskSemaWait, semaphore, &k.wait);
  // Woken by the disposal: the units were never taken.
  return Find(semaphore) ? 1 : 0;
}

int KLTaskRelSemaphore(KLSemaphore semaphore, int32_t units) {
  Kernel& k = K();
  SemaRecord* r = Find(semaphore);
  if (!r) return 0;
  r->count += units;
  if (k.semaphoreChecks) {
    if (r->count > r->limit)
      KLTaskLog("KLTask: Unmatched KLTaskRelSemaphore detected (count=%ld, limit=%ld)!\n", r->count, r->limit);
    if (r->owner != CurrentId()) KLTaskLog("KLTask: Invalid KLTaskRelSemaphore detected (wrong owner)!\n");
  }
  r->owner = CurrentId();
  // First fit in the order of waiting: a waiter asking more than is free is passed over.
  for (KLTaskRec *t = k.wait.first, *next; t; t = next) {
    next = t->next;
    if (t->state == kKLTaskSemaWait && t->waitObject == semaphore && t->waitUnits <= r->count) {
      r->count -= t->waitUnits;
      r->owner = t->id;
      KLTaskMakeReady(t);
    }
    if (r->count < 1) break;
  }
  return 1;
}

int KLTaskWaitSemaphore(KLSemaphore semaphore, int32_t units) {
  SemaRecord* r = Find(semaphore);
  if (!r) return 0;
  if (r->count >= units) return 1;
  if (!KLTaskGetSemaphore(semaphore, units)) return 0;
  return KLTaskRelSemaphore(semaphore, units);
}

int KLTaskDisposeSemaphore(KLSemaphore* variable) {
  if (!variable) return 0;
  SemaRecord* r = Find(*variable);
  if (!r) return 0;
  Kernel& k = K();
  for (KLTaskRec *t = k.wait.first, *next; t; t = next) {
    next = t->next;
    if (t->state == kKLTaskSemaWait && t->waitObject == *variable) KLTaskMakeReady(t);
  }
  r->tag = kKLSemaDisposed;
  Semaphores().Remove(*variable);
  delete r;
  *variable = 0;
  return 1;
}

void KLTaskSetSemaphoreChecks(int on) { K().semaphoreChecks = on != 0; }

int KLTaskSemaphoreInfo(KLSemaphore semaphore, int32_t* count, int32_t* limit, uint32_t* owner) {
  const SemaRecord* r = Find(semaphore);
  if (!r) return 0;
  if (count) *count = r->count;
  if (limit) *limit = r->limit;
  if (owner) *owner = r->owner;
  return 1;
}

// ---- Critical regions ----

void KLTaskBeginCritical(int useLock) {
  --K().critical;
  if (useLock) {
    KernelLock().lock();
    ++tLockHolds;
  }
}

void KLTaskEndCritical(int useLock) {
  ++K().critical;
  // Leaving a lock this thread does not hold would break it for every thread.
  if (useLock && tLockHolds > 0) {
    --tLockHolds;
    KernelLock().unlock();
  }
}

int32_t KLTaskCriticalCount() { return K().critical; }

// ---- Words changed under the kernel lock ----

int32_t KLKernelLockedIncrement(int32_t* word) {
  std::lock_guard lock(KernelLock());
  return (*word)++;
}

int32_t KLKernelLockedDecrement(int32_t* word) {
  std::lock_guard lock(KernelLock());
  return (*word)--;
}

int32_t KLTaskLockedExchange(int32_t* word, int32_t value) {
  std::lock_guard lock(KernelLock());
  const int32_t old = *word;
  *word = value;
  return old;
}

uint32_t KLKernelFetchAndIncrement(uint32_t* word) {
  std::lock_guard lock(KernelLock());
  return (*word)++;
}

uint32_t KLKernelFetchAndDecrement(uint32_t* word) {
  std::lock_guard lock(KernelLock());
  return (*word)--;
}

int KLTaskSpinAcquire(int32_t* word) {
  while (KLKernelLockedIncrement(word) != 0) {
    (void)KLKernelLockedDecrement(word);
    KLKernelSleep(0, 0);
  }
  return 0;
}

void KLTaskSpinRelease(int32_t* word) { (void)KLKernelLockedDecrement(word); }
