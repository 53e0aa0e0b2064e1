// The ways a task gives up the processor: yield, timed sleep, event waits, I/O waits and the
// message queue with its send/reply rendezvous; and the configured sleep times.
#include <atomic>

#include "platform/win32/synch.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "server/kernel/kltask.h"
#include "server/kernel/kltaskkernel.h"

using klkernel::Count;
using klkernel::Tally;
using klkernel::K;
using klkernel::Kernel;

namespace {

constexpr uint32_t kProgramError = 4125;
constexpr uint32_t kStatusPending = 997;

// Whether the calling task may give up the processor: no task is being ended, switching is
// enabled and there is a current task.
KLTaskRec* YieldingTask() {
  Kernel& k = K();
  return k.ending == 0 && k.critical >= 1 ? k.current : nullptr;
}

// A request whose routine ran, answered "pending" and started nothing (no overlapped transfer,
// not with a worker) would never complete.
bool NeverCompletes(const KLIORequest* request) {
  const uint32_t flags = std::atomic_ref<const uint32_t>(request->flags).load(std::memory_order_acquire);
  return (flags & kKLIOPerformed) && !(flags & (kKLIOPending | kKLIOCancelled)) &&
         (request->status == kStatusPending || request->status == 996);
}

void Enqueue(KLTaskRec* receiver, KLTaskMsg* message) {
  const KLTaskRec* sender = K().current;
  message->sender = sender ? sender->id : 0;
  message->next = nullptr;
  if (receiver->lastMsg)
    receiver->lastMsg->next = message;
  else
    receiver->firstMsg = message;
  receiver->lastMsg = message;
  receiver->events |= kKLTaskEventMessage;
  if (receiver->state == kKLTaskWaiting && (receiver->waitObject & receiver->events)) KLTaskMakeReady(receiver);
}

}  // namespace

void KLKernelSleep(uint32_t ticks, uint32_t earlyWake) {
  Kernel& k = K();
  KLTaskRec* t = YieldingTask();
  if (!t) return;
  // Activity on its socket came while it was busy: it has not seen it yet. Only a sleep that
  // input may end takes the mark; a fixed wait (for a lock, a file) leaves it for the task's
  // next rest, which would otherwise sleep through input that came meanwhile.
  const bool pending = earlyWake && (t->flags & kKLTaskFlagActivity);
  if (earlyWake) t->flags &= ~kKLTaskFlagActivity;
  if (ticks == 0 || pending) {
    KLKernelYield();
    return;
  }
  t->flags &= ~kKLTaskFlagBoost;
  if (ticks >= kKLTaskMaxSleep) {
    if (k.refusedSleeps < 5) {
      ++k.refusedSleeps;
      KLConsolePrintf("KLTask: Invalid yield request (%lu) by '%s'.\n", ticks, t->name);
    }
    ticks = 1;
  }
  if (earlyWake)
    t->flags |= kKLTaskFlagEarlyWake;
  else
    t->flags &= ~kKLTaskFlagEarlyWake;
  klkernel::WaitOn(t, kKLTaskTimedWait, static_cast<uint32_t>(KLTickCount() + ticks), &k.timed);
}

uint32_t KLTaskWaitEvent(uint32_t mask) {
  Kernel& k = K();
  KLTaskRec* t = k.current;
  if (!KLTaskCanSwitch() || !t) return 0;
  klkernel::WaitOn(t, kKLTaskWaiting, mask, &k.wait);
  return t->events & mask;
}

void KLTaskWake(uint32_t id, uint32_t bits) {
  KLTaskRec* t = KLTaskFromID(id);
  if (!t || (t->state != kKLTaskWaiting && t->state != kKLTaskTimedWait)) return;
  t->events = bits;
  KLTaskMakeReady(t);
}

uint32_t KLTaskGetEvents(int clear) {
  KLTaskRec* t = K().current;
  if (!t) return 0;
  const uint32_t events = t->events;
  if (clear) t->events = 0;
  return events;
}

uint32_t KLTaskWaitIO(KLIORequest* request) {
  Kernel& k = K();
  Count(&Tally::ioWaits);
  KLTaskRec* t = k.current;
  if (k.critical < 1 || !t || k.onHome) return KLIORequestWait(request);
  if (NeverCompletes(request)) {
    request->status = kProgramError;
    return request->status;
  }
  if (KLIORequestPoll(request)) {
    klkernel::Settle(request);
    return request->status;
  }
  Count(&Tally::ioBlocks);
  if (k.ioWaitHook) k.ioWaitHook(k.cachedTick);
  klkernel::WaitOn(t, kKLTaskIOWait, reinterpret_cast<uintptr_t>(request),
                   (t->flags & kKLTaskFlagHotIO) ? &k.hotIO : &k.io);
  return request->status;
}

void KLTaskWakeIO(uint32_t id, uint32_t status) {
  KLTaskRec* t = KLTaskFromID(id);
  if (!t || t->state != kKLTaskIOWait) return;
  auto* request = reinterpret_cast<KLIORequest*>(t->waitObject);
  // A worker still holds the request: the task must not leave while the worker may write it.
  const uint32_t flags = std::atomic_ref<uint32_t>(request->flags).load(std::memory_order_acquire);
  if ((flags & kKLIOCancelled) && !(flags & kKLIOPerformed)) return;
  KLIORequestSetStatus(request, status);
  KLTaskMakeReady(t);
}

// ---- Messages ----

int KLTaskPostMsg(uint32_t id, KLTaskMsg* message) {
  KLTaskRec* receiver = KLTaskFromID(id);
  if (!receiver || !message) return 0;
  Enqueue(receiver, message);
  return 1;
}

int KLTaskSendMsg(uint32_t id, KLTaskMsg* message, uint32_t* replyOut) {
  Kernel& k = K();
  KLTaskRec* receiver = KLTaskFromID(id);
  KLTaskRec* sender = k.current;
  // A task sending to itself would wait for ever for its own reply.
  if (!receiver || !message || !sender || receiver == sender || !KLTaskCanSwitch()) return 0;
  Enqueue(receiver, message);
  klkernel::WaitOn(sender, kKLTaskReplyWait, reinterpret_cast<uintptr_t>(message), &k.wait);
  if (replyOut) *replyOut = message->reply;
  return 1;
}

int KLTaskSendValue(uint32_t id, uint32_t value, uint32_t* replyOut) {
  KLTaskValueMsg message{};
  message.value = value;
  return KLTaskSendMsg(id, &message, replyOut);
}

KLTaskMsg* KLTaskGetMsg(int wait) {
  KLTaskRec* t = K().current;
  if (!t) return nullptr;
  for (;;) {
    if (KLTaskMsg* message = t->firstMsg) {
      t->firstMsg = message->next;
      if (!t->firstMsg) {
        t->lastMsg = nullptr;
        t->events &= ~kKLTaskEventMessage;
      }
      message->next = nullptr;
      return message;
    }
    // Without switching nothing could ever arrive: an empty queue answers at once.
    if (!wait || !KLTaskCanSwitch()) return nullptr;
    (void)KLTaskWaitEvent(kKLTaskEventMessage);
  }
}

void KLTaskReplyMsg(KLTaskMsg* message, uint32_t value) {
  if (!message) return;
  KLTaskRec* sender = KLTaskFromID(message->sender);
  if (!sender || sender->state != kKLTaskReplyWait || sender->waitObject != reinterpret_cast<uintptr_t>(message)) return;
  message->reply = value;
  KLTaskMakeReady(sender);
}

uint32_t KLTaskMsgSender(const KLTaskMsg* message) { return message ? message->sender : 0; }

// ---- Sleep times ----

void KLTaskSetSleepMode(uint32_t mode) { K().sleepMode = mode; }

uint32_t KLTaskGetSleepMode() { return K().sleepMode; }

void KLTaskIdleSleep() {
  Kernel& k = K();
  if (k.idleHook) k.idleHook(k.cachedTick);
  const bool sleeps = k.sleepMode != 0 && k.idleSleepMs != 0xFFFFFFFF;
  SleepEx(sleeps ? k.idleSleepMs : 0, TRUE);
}

KLTaskIdleHook KLTaskSetIOWaitHook(KLTaskIdleHook hook) {
  KLTaskIdleHook previous = K().ioWaitHook;
  K().ioWaitHook = hook;
  return previous;
}

KLTaskIdleHook KLTaskSetIdleHook(KLTaskIdleHook hook) {
  KLTaskIdleHook previous = K().idleHook;
  K().idleHook = hook;
  return previous;
}
