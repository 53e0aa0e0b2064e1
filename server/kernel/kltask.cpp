// The task kernel's core: task records and lists, choosing the next task, the loop pass,
// the switch bookkeeping, task creation and end, lookups and the words of a task.
#include "server/kernel/kltask.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "platform/activity.h"
#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"
#include "runtime/kltraceback.h"
#include "server/kernel/kernelreset.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klfiberswitch.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltaskkernel.h"
#include "server/kernel/klworker.h"

// A yield reads and writes only the record's first cache line (and savedFramePointer).
static_assert(offsetof(KLTaskRec, runCount) + sizeof(uint32_t) <= 64);
static_assert(offsetof(KLTaskRec, savedFramePointer) == 64);

namespace klkernel {

Kernel* gKernel = new Kernel;  // lives to the end of the process; replaced by KLTaskResetKernel

uint32_t NowMs() { return GetTickCount(); }

void ReleaseTask(KLTaskRec* task) {
  Kernel& k = K();
  DropBoundWorker(task);
  if (k.previous == task) k.previous = nullptr;
  k.tasks.Remove(task->id);
  task->checkWord = 0;
  delete task;
}

const char* StateName(uint32_t state) {
  static const char* const kNames[] = {"Ready", "Waiting", "ReplyWait", "IOWait", "TimedWait", "SemaWait", "Idle", "Dead"};
  return state < 8 ? kNames[state] : "?";
}

namespace {

bool IsReadyList(const KLTaskList* list) {
  const Kernel& k = K();
  return list == &k.hot || list == &k.readyA || list == &k.readyB;
}

// ---- The timed list's index of wake ticks ----

uint32_t TimedSlot(uint32_t tick) { return tick & (TimedIndex::kSlots - 1); }

// The sleeper the slot names, when it is on the timed list and wakes at `tick`; else null.
KLTaskRec* TimedAt(const Kernel& k, uint32_t slot, uint32_t tick) {
  const TimedIndex& x = k.timedIndex;
  KLTaskRec* t = k.tasks.Find(x.last[slot]);
  return t && t->list == &k.timed && static_cast<uint32_t>(t->waitObject) == tick ? t : nullptr;
}

void MarkSlot(TimedIndex& x, uint32_t slot, bool used) {
  const uint32_t word = slot / 64;
  if (used) {
    x.used[word] |= uint64_t{1} << (slot % 64);
    x.words[word / 64] |= uint64_t{1} << (word % 64);
  } else {
    x.used[word] &= ~(uint64_t{1} << (slot % 64));
    if (x.used[word] == 0) x.words[word / 64] &= ~(uint64_t{1} << (word % 64));
  }
}

// `t`, just placed on the timed list, is the last sleeper of its wake tick.
void IndexTimed(Kernel& k, const KLTaskRec* t) {
  TimedIndex& x = k.timedIndex;
  if (x.last.empty()) {
    x.last.assign(TimedIndex::kSlots, 0);
    x.used.assign(TimedIndex::kWords, 0);
    x.words.assign(TimedIndex::kWords / 64, 0);
  }
  const uint32_t slot = TimedSlot(static_cast<uint32_t>(t->waitObject));
  x.last[slot] = t->id;
  MarkSlot(x, slot, true);
}

// `t` leaves the timed list: the sleeper before it takes its place as the last of its tick.
void UnindexTimed(Kernel& k, const KLTaskRec* t) {
  TimedIndex& x = k.timedIndex;
  const uint32_t slot = TimedSlot(static_cast<uint32_t>(t->waitObject));
  if (x.last.empty() || x.last[slot] != t->id) return;
  if (t->prev && t->prev->waitObject == t->waitObject) {
    x.last[slot] = t->prev->id;
  } else {
    x.last[slot] = 0;
    MarkSlot(x, slot, false);
  }
}

// The highest set bit of `word` at or below `bit`; -1 when none.
int HighestUpTo(uint64_t word, uint32_t bit) {
  const uint64_t bits = word & (~uint64_t{0} >> (63 - bit));
  return bits ? 63 - __builtin_clzll(bits) : -1;
}

// How many words before `word` (counting back around the index) the nearest word with a used
// slot lies: 1 for the word just before; kWords when none.
uint32_t WordsBackToUsed(const TimedIndex& x, uint32_t word) {
  uint32_t at = (word + TimedIndex::kWords - 1) % TimedIndex::kWords;
  for (uint32_t back = 1; back <= TimedIndex::kWords;) {
    const int found = HighestUpTo(x.words[at / 64], at % 64);
    if (found >= 0) return back + (at % 64 - static_cast<uint32_t>(found));
    back += at % 64 + 1;
    at = (at + TimedIndex::kWords - (at % 64 + 1)) % TimedIndex::kWords;
  }
  return TimedIndex::kWords;
}

// The last sleeper whose wake tick lies `key` or fewer ticks after `ref` (found through the
// index, from the tick itself back towards `ref`); null when none does. *sure false when the
// index met an entry it cannot vouch for: then only a walk of the list knows.
KLTaskRec* LastTimedUpTo(Kernel& k, uint32_t ref, uint32_t key, bool* sure) {
  TimedIndex& x = k.timedIndex;
  *sure = true;
  if (x.last.empty()) return nullptr;
  for (int64_t at = key; at >= 0;) {
    const uint32_t tick = ref + static_cast<uint32_t>(at);
    const uint32_t slot = TimedSlot(tick);
    // The used slots of this word at or below `slot`, nearest first.
    uint64_t bits = x.used[slot / 64] & (~uint64_t{0} >> (63 - slot % 64));
    while (bits) {
      const uint32_t bit = 63 - static_cast<uint32_t>(__builtin_clzll(bits));
      const uint32_t found = slot - slot % 64 + bit;
      const uint32_t back = slot - found;
      if (back > at) return nullptr;
      if (KLTaskRec* t = TimedAt(k, found, tick - back)) return t;
      // An entry for another tick (or a task gone): the index is not sure of the order.
      if (k.tasks.Find(x.last[found])) *sure = false;
      bits &= ~(uint64_t{1} << bit);
    }
    // On to the last slot of the nearest earlier word that has any in use.
    at -= slot % 64 + 1 + int64_t{64} * (WordsBackToUsed(x, slot / 64) - 1);
  }
  return nullptr;
}

void Unlink(KLTaskRec* t) {
  KLTaskList* l = t->list;
  if (!l) return;
  if (l == &K().timed) UnindexTimed(K(), t);
  if (t->prev)
    t->prev->next = t->next;
  else
    l->first = t->next;
  if (t->next)
    t->next->prev = t->prev;
  else
    l->last = t->prev;
  t->next = t->prev = nullptr;
  t->list = nullptr;
}

void Append(KLTaskRec* t, KLTaskList* l) {
  t->prev = l->last;
  t->next = nullptr;
  if (l->last)
    l->last->next = t;
  else
    l->first = t;
  l->last = t;
  t->list = l;
}

// Takes the first task on the hot I/O list whose request has completed, unless this pass has
// collected its limit already.
KLTaskRec* CollectHotIO() {
  Kernel& k = K();
  if (k.hotIOLimit != -1 && k.hotIOThisPass >= k.hotIOLimit) return nullptr;
  for (KLTaskRec* t = k.hotIO.first; t; t = t->next) {
    auto* request = reinterpret_cast<KLIORequest*>(t->waitObject);
    if (KLIORequestPoll(request)) {
      if (EndIfKilled(t)) return CollectHotIO();
      Settle(request);
      KLTaskMakeReady(t);
      ++k.hotIOThisPass;
      return t;
    }
  }
  return nullptr;
}

void WakeEarly(KLTaskRec* t) {
  KLTaskMakeReady(t);
  Count(&Tally::earlyWakes);
}

void TaskTrace(KLFormat<const char*, const char*> format, const char* a, const char* b) {
  if (K().switchTrace) KLConsolePrintf(format, a, b);
}

}  // namespace

void Settle(KLIORequest* request) {
  if (request->flags & kKLIOPending) KLTaskLog("KLTask: Resuming task with I/O pending!\n");
  KLIORequestSetStatus(request, KLIORequestStatus(request));
}

namespace {

void WakeEarlyFrom(KLTaskRec* t) {
  for (KLTaskRec* next; t; t = next) {
    next = t->next;
    if (t->flags & kKLTaskFlagEarlyWake) WakeEarly(t);
  }
}

// A descriptor's activity: its task wakes from an early-wake sleep; activity nobody owns is
// kept for the next idle moment.
void OnActivity(uint64_t owner) {
  Kernel& k = K();
  if (owner == 0) {
    k.untiedActivity = true;
    return;
  }
  KLTaskRec* t = KLTaskFromID(static_cast<uint32_t>(owner));
  if (!t) return;
  if (t->state == kKLTaskTimedWait && (t->flags & kKLTaskFlagEarlyWake))
    WakeEarly(t);
  else
    t->flags |= kKLTaskFlagActivity;  // the edge is gone: its next early-wake sleep must not wait
}

}  // namespace

void LookAtActivity(uint32_t nowMs) {
  Kernel& k = K();
  if (!k.socketsTied || nowMs == k.lastActivityLookMs) return;
  k.lastActivityLookMs = nowMs;
  (void)vell::platform::PollActivity(OnActivity);
}

// The longest rest of an idle loop: a stop asked for by a flag (not a signal) is seen within it.
constexpr uint32_t kLongestQuietRestMs = 1000;

// The milliseconds until the first sleeper's wake tick (every sleeper wakes at a tick
// boundary; the list is in wake order), at most kLongestQuietRestMs; 0 when one is due.
uint32_t MsToFirstWake(const Kernel& k, uint32_t nowMs) {
  const KLTaskRec* head = k.timed.first;
  if (!head) return kLongestQuietRestMs;
  const uint32_t ahead = static_cast<uint32_t>(head->waitObject) - nowMs / 16;
  if (ahead == 0 || ahead > kKLTaskMaxSleep) return 0;
  const uint64_t ms = static_cast<uint64_t>(ahead) * 16 - nowMs % 16;
  return ms < kLongestQuietRestMs ? static_cast<uint32_t>(ms) : kLongestQuietRestMs;
}

// Makes ready the tasks whose I/O requests have completed (a worker's, or the system's).
void CollectFinishedIO(Kernel& k) {
  for (KLTaskRec *t = k.io.first, *next; t; t = next) {
    next = t->next;
    auto* request = reinterpret_cast<KLIORequest*>(t->waitObject);
    if (KLIORequestPoll(request) && !klkernel::EndIfKilled(t)) {
      klkernel::Settle(request);
      KLTaskMakeReady(t);
    }
  }
}

// Nothing is ready: the loop rests until input on a watched socket (its owner wakes), a
// worker's completion (its task wakes) or the first sleeper's wake tick, whichever comes
// first. A rest that ends with nothing come wakes nobody: the next loop pass finds the
// sleepers that are due.
KLTaskRec* WakeEarlySleepers() {
  Kernel& k = K();
  KLTaskRec* first = k.timed.first;
  while (first && !(first->flags & kKLTaskFlagEarlyWake)) first = first->next;
  if (k.sleepMode == 0 || k.idleSleepMs == 0xFFFFFFFF) {
    if (!first) return nullptr;
    WakeEarly(first);
    KLTaskIdleSleep();
    return first;
  }
  // The last task is ending (only it and the idle task are left): nothing can come for it,
  // and the main thread takes over at once rather than after a rest.
  if (k.ending > 0 && k.taskCount <= 2) return nullptr;
  bool active = k.untiedActivity;
  if (!active) {
    if (k.idleHook) k.idleHook(k.cachedTick);
    const uint32_t rest = MsToFirstWake(k, NowMs());
    if (rest == 0) return nullptr;
    active = vell::platform::WaitForActivity(rest, OnActivity);
  }
  if (k.untiedActivity) {
    k.untiedActivity = false;
    WakeEarlyFrom(first);
    if (first) return first;
  }
  // The owners of the sockets were made ready on the list of the next cycle, and so are the
  // tasks whose requests a worker finished meanwhile; this pass takes them now, as the loop
  // pass would, instead of resting in the idle task first.
  if (active) CollectFinishedIO(k);
  if (k.readyA.first) {
    k.readyCurrent = &k.readyA;
    k.readyNext = &k.readyB;
  }
  if (KLTaskRec* woken = KLTaskPickNext()) return woken;
  return nullptr;  // the wake tick: the next pass finds the sleepers that are due
}

namespace {

// How far a sleeper's wake tick lies after `ref`.
uint32_t WakeKey(const KLTaskRec* t, uint32_t ref) { return static_cast<uint32_t>(t->waitObject) - ref; }

void InsertBefore(KLTaskRec* t, KLTaskRec* at, KLTaskList* l) {
  if (!at) {
    Append(t, l);
    return;
  }
  t->next = at;
  t->prev = at->prev;
  if (at->prev)
    at->prev->next = t;
  else
    l->first = t;
  at->prev = t;
  t->list = l;
}

// Moves `t` (off the list) to its place by walking the timed list from the nearer end.
void WalkToPlace(KLTaskRec* t, uint32_t ref, uint32_t key) {
  KLTaskList* l = &K().timed;
  if (!l->first) {
    Append(t, l);
    return;
  }
  const uint32_t headKey = WakeKey(l->first, ref);
  if (key < headKey) {
    InsertBefore(t, l->first, l);
  } else if (key - headKey < WakeKey(l->last, ref) - key) {
    KLTaskRec* at = l->first;
    while (at && WakeKey(at, ref) <= key) at = at->next;
    InsertBefore(t, at, l);
  } else {
    KLTaskRec* at = l->last;
    while (at && WakeKey(at, ref) > key) at = at->prev;
    InsertBefore(t, at ? at->next : l->first, l);
  }
}

// The timed list is kept in the order of the wake ticks (sleepers of one tick in the order they
// came), so a loop pass looks only at its head. Ticks are compared by how far they lie after
// the longest sleep before the current tick: every wake tick on the list lies within that
// window. `t` has just been appended; when an earlier tick follows it, it moves back to its
// place, which the index of wake ticks finds without a walk over the sleepers.
void PlaceTimed(KLTaskRec* t) {
  Kernel& k = K();
  KLTaskList* l = &k.timed;
  const uint32_t ref = k.cachedTick - kKLTaskMaxSleep;
  const uint32_t key = WakeKey(t, ref);
  if (!t->prev || WakeKey(t->prev, ref) <= key) {
    IndexTimed(k, t);
    return;
  }
  Unlink(t);
  // The index finds the place: after the last sleeper of the same tick or of the nearest
  // earlier one. A wake tick outside the window, or an index that cannot vouch for its
  // entries, leaves it to the walk.
  bool sure = false;
  KLTaskRec* after = key <= 2 * kKLTaskMaxSleep ? LastTimedUpTo(k, ref, key, &sure) : nullptr;
  if (sure && (!l->first || WakeKey(l->first, ref) <= 2 * kKLTaskMaxSleep)) {
    InsertBefore(t, after ? after->next : l->first, l);
    IndexTimed(k, t);
    return;
  }
  WalkToPlace(t, ref, key);
  IndexTimed(k, t);
}

}  // namespace

void WaitOn(KLTaskRec* task, uint32_t state, uintptr_t object, KLTaskList* list) {
  task->state = state;
  task->waitObject = object;
  KLTaskMoveToList(task, list);
  if (list == &K().timed) PlaceTimed(task);
  HandleTaskSwitch(task, KLTaskNext(), 1);
}

}  // namespace klkernel

using klkernel::Count;
using klkernel::Tally;
using klkernel::K;
using klkernel::Kernel;

// ---- Lists and choosing ----

KLTaskList* KLTaskMoveToList(KLTaskRec* task, KLTaskList* list) {
  if (task->list == list) return list;
  if (task->list) {
    if (klkernel::IsReadyList(task->list) && !klkernel::IsReadyList(list)) Count(&Tally::blocks);
    klkernel::Unlink(task);
  }
  if (list) klkernel::Append(task, list);
  return list;
}

void KLTaskMakeReady(KLTaskRec* task) {
  Kernel& k = K();
  task->state = kKLTaskReady;
  KLTaskMoveToList(task, klkernel::IsHot(task) ? &k.hot : k.readyNext);
}

void KLTaskRequeue(KLTaskRec* task) {
  Kernel& k = K();
  if (task->state != kKLTaskReady) return;
  klkernel::Unlink(task);
  klkernel::Append(task, klkernel::IsHot(task) ? &k.hot : k.readyNext);
}

KLTaskRec* KLTaskPickNext() {
  Kernel& k = K();
  if (!k.current || k.critical < 1) return nullptr;
  if (k.hotIO.first) [[unlikely]]
    if (KLTaskRec* t = klkernel::CollectHotIO()) return t;
  KLTaskRec* t = nullptr;
  if (k.hotBudget > 0 && k.hot.first) {
    t = k.hot.first;
    --k.hotBudget;
  } else {
    t = k.readyCurrent->first;
  }
  if (t) return t;
  // A cycle that ran list A goes on with list B; the way back is made by the loop pass.
  if (k.readyCurrent == &k.readyA && k.readyNext->first) {
    k.readyCurrent = &k.readyB;
    k.readyNext = &k.readyA;
  }
  return k.readyCurrent->first;
}

KLTaskRec* KLTaskNext() {
  KLTaskRec* t = KLTaskPickNext();
  return t ? t : KLTaskLoop();
}

KLTaskRec* KLTaskLoop() {
  Kernel& k = K();
  const bool longSleep = k.sleepMode == 2 && k.sleepMs != 0xFFFFFFFF;
  SleepEx(longSleep ? k.sleepMs : 0, TRUE);
  const uint32_t now = klkernel::NowMs();
  k.cachedTick = now / 16;
  if (k.switchTrace) KLConsolePrintf("KLTask: End of task loop.\n");
  Count(&Tally::passes);
  k.hotIOThisPass = 0;

  if (k.lastPassKnown) {
    const uint32_t interval = now - k.lastPassMs;
    if (interval > 0) {
      if (interval > k.set1.longestPass) k.set1.longestPass = interval > klkernel::kCounterMax ? klkernel::kCounterMax : interval;
      if (interval > k.set2.longestPass) k.set2.longestPass = interval > klkernel::kCounterMax ? klkernel::kCounterMax : interval;
      klkernel::Bump(&k.set2.totalPass, interval);
    }
  }
  k.lastPassMs = now;
  k.lastPassKnown = true;

  klkernel::CollectFinishedIO(k);
  // Reached or passed: the wake tick is now, behind, or more than the longest sleep ahead (the
  // tick has wrapped past it). The list is in wake order: the first sleeper not due ends the look.
  for (KLTaskRec *t = k.timed.first, *next; t; t = next) {
    next = t->next;
    const uint32_t ahead = static_cast<uint32_t>(t->waitObject) - k.cachedTick;
    if (ahead == 0 || ahead > kKLTaskMaxSleep)
      KLTaskMakeReady(t);
    else
      break;
  }
  klkernel::LookAtActivity(now);

  if (k.critical <= 0) return k.current;
  if (k.readyA.first) {
    k.readyCurrent = &k.readyA;
    k.readyNext = &k.readyB;
  }
  KLTaskRec* taken = KLTaskPickNext();
  if (!taken) taken = klkernel::WakeEarlySleepers();
  if (!taken) taken = k.idle;
  const int32_t half = static_cast<int32_t>(k.taskCount / 2);
  k.hotBudget = half > 20 ? half : 20;
  return taken;
}

namespace {

// A switch that comes more than the latency limit after the one before is logged with a
// traceback of the running code.
[[gnu::noinline]] void CheckLatency(Kernel& k) {
  if (!k.lastSwitchKnown) return;
  const uint32_t elapsed = klkernel::NowMs() - k.lastSwitchMs;
  if (elapsed > k.latencyLimit) {
    KLConsolePrintf("KLTask: Longest latency was %lu milliseconds.\n", elapsed);
    KLTraceback();
  }
}

}  // namespace

namespace {

// The bookkeeping of the task that runs again after a switch.
[[gnu::always_inline]] inline void ResumeTask() {
  Kernel& back = K();
  if (KLTaskRec* t = back.current; t && !back.onHome) {
    klkernel::Bump(&t->switchIns);
    ++t->runCount;
    if (klkernel::IsHot(t)) [[unlikely]] {
      Count(&Tally::hotRuns);
      if (t->list != &back.hot) KLTaskMoveToList(t, &back.hot);
      t->flags &= ~kKLTaskFlagBoost;  // a boost lasts one run
    } else if (t->list == &back.hot) [[unlikely]] {
      KLTaskMoveToList(t, back.readyNext);
    }
    t->flags &= ~kKLTaskFlagDemoted;
  }
  if (back.latencyLimit) [[unlikely]] {
    back.lastSwitchMs = klkernel::NowMs();
    back.lastSwitchKnown = true;
  }
}

}  // namespace

// A yield, the scheduler's most frequent call, in one piece for its common case: the task is
// on the ready lists and nothing is hot, traced or timed, so it goes to the back of the next
// cycle's list and the first task of this cycle runs (the one after a cycle's switch from list
// A to B, as KLTaskPickNext takes it). Any other case, and a cycle that has run out, takes the
// general way through KLTaskNext and the loop pass.
void KLKernelYield() {
  Kernel& k = K();
  if (k.ending != 0 || k.critical < 1) return;
  KLTaskRec* t = k.current;
  if (!t) return;
  if (t->state == kKLTaskReady && !k.hot.first && !k.hotIO.first && !k.switchTrace && !k.latencyLimit &&
      !klkernel::IsHot(t)) [[likely]] {
    klkernel::Unlink(t);
    klkernel::Append(t, k.readyNext);
    KLTaskRec* to = k.readyCurrent->first;
    if (!to && k.readyCurrent == &k.readyA) {
      k.readyCurrent = &k.readyB;
      k.readyNext = &k.readyA;
      to = k.readyCurrent->first;
    }
    if (to) {
      Count(&Tally::switches);
      if (to != t) k.previous = k.current;
      klkernel::SwitchFromTask(t, to);
      ResumeTask();
      return;
    }
  }
  KLTaskRequeue(t);
  HandleTaskSwitch(t, KLTaskNext(), 1);
}

void HandleTaskSwitch(KLTaskRec* from, KLTaskRec* to, int doSwitch) {
  Kernel& k = K();
  Count(&Tally::switches);
  if (k.switchTrace) [[unlikely]]
    klkernel::TaskTrace("HandleTaskSwitch(%s -> %s)\n", from ? from->name : "", to ? to->name : "");
  if (to != from) k.previous = k.current;
  if (k.latencyLimit) [[unlikely]]
    CheckLatency(k);
  if (doSwitch) klkernel::SwitchFromTask(from, to);

  // Back in the resumed task (the kernel record is read again: the switch went elsewhere).
  ResumeTask();
}

// ---- Start, creation and end ----

KLErr KLTaskInit(uint32_t reserve, uintptr_t* paramVar, uint32_t flag) {
  Kernel& k = K();
  KLTaskRegisterHooks();
  k.stackChecking = KLGetProfileInt("Debug", "Tasks", 0) != 0;
  const int32_t limit = KLGetProfileInt("ZUDarid", "HotIOLimit", -1);
  // Only picks collect hot I/O: a limit of 0 would leave it uncollected for ever.
  k.hotIOLimit = limit == -1 ? -1 : (limit < 1 ? 1 : limit);
  if (KLTaskInitContexts(reserve, paramVar, flag) != 0) return -1;
  (void)KLTaskKeepMainThreadHandle();  // without it the watchdog takes no snapshots
  k.current = nullptr;
  k.previous = nullptr;
  const uint32_t id = KLTaskCreate(10240, KLTaskIdleTask, 0);
  if (!id) return -1;
  k.idle = KLTaskFromID(id);
  std::strcpy(k.idle->name, "IdleTask");
  klkernel::Unlink(k.idle);
  k.set1StartMs = klkernel::NowMs();
  return 0;
}

uint32_t KLTaskCreate(uint32_t stackSize, KLTaskEntry entry, uintptr_t parameter) {
  Kernel& k = K();
  if (!entry) return 0;
  uint64_t size = static_cast<uint64_t>(stackSize) + (k.stackChecking ? 4 : 0);
  size = (size + 15) & ~uint64_t{15};
  if (size > 65280) return 0;

  auto* t = new (std::nothrow) KLTaskRec{};
  if (!t) return 0;
  const uintptr_t base = KLTaskAllocStack(static_cast<uint32_t>(size));
  if (!base) {
    delete t;
    return 0;
  }
  t->id = k.tasks.Add(t);
  if (!t->id) {
    KLTaskFreeStack(base, static_cast<uint32_t>(size));
    delete t;
    return 0;
  }
  t->checkWord = t->id ^ kKLTaskCheckMask;
  t->parameter = parameter;
  t->stackSize = static_cast<uint32_t>(size);
  t->stackBase = base;
  t->entry = entry;
  t->savedStackPointer = t->lowestStackPointer = base + size;
  t->state = kKLTaskReady;
  t->flags = kKLTaskFlagNotStarted;
  t->boundWorker = -1;
  if (!KLTaskStartContext(t)) {
    KLTaskFreeStack(base, static_cast<uint32_t>(size));
    k.tasks.Remove(t->id);
    delete t;
    return 0;
  }
  if (k.stackChecking && !t->fiber) {
    std::memset(reinterpret_cast<void*>(base), 0xBD, size);
    std::memcpy(reinterpret_cast<void*>(base), "StaK", 4);
  }
  klkernel::Append(t, k.readyNext);
  ++k.taskCount;
  t->number = t->userWord = k.taskCount;
  // Only the main thread hands the current role to a new task (for the first yield to leave);
  // a running task stays current.
  if (k.onHome) k.current = t;
  return t->id;
}

KLTaskRec* KLTaskEnd() {
  Kernel& k = K();
  KLTaskRec* t = k.current;
  if (!t) return nullptr;
  ++k.ending;
  klkernel::Unlink(t);
  if (k.critical < 1) KLTaskLog("KLTask: Task terminated while in critical region!\n");
  KLTaskRec* next = KLTaskNext();
  KLTaskFreeStack(t->stackBase, t->stackSize);
  --k.taskCount;
  klkernel::ReleaseTask(t);
  if (next == t) next = nullptr;
  k.previous = nullptr;
  k.current = next;
  --k.ending;
  return next;
}

namespace klkernel {

// Takes a message out of whichever queue holds it (a sender killed while it waits for the
// reply: the message lives on that sender's stack).
void WithdrawMessage(KLTaskMsg* message) {
  K().tasks.ForEach([message](KLTaskRec* r) {
    KLTaskMsg* before = nullptr;
    for (KLTaskMsg* m = r->firstMsg; m; before = m, m = m->next) {
      if (m != message) continue;
      (before ? before->next : r->firstMsg) = m->next;
      if (r->lastMsg == m) r->lastMsg = before;
      if (!r->firstMsg) r->events &= ~kKLTaskEventMessage;
      return;
    }
  });
}

// Frees a killed task that is not running: nothing will ever resume it.
void EndKilled(KLTaskRec* t) {
  Kernel& k = K();
  KLTaskMoveToList(t, nullptr);
  if (t == k.current) k.current = k.idle;
  KLTaskDropContext(t);
  KLTaskFreeStack(t->stackBase, t->stackSize);
  --k.taskCount;
  ReleaseTask(t);
}

bool EndIfKilled(KLTaskRec* t) {
  if (t->state != kKLTaskDead) return false;
  EndKilled(t);
  return true;
}

}  // namespace klkernel

void KLTaskKill(uint32_t id) {
  Kernel& k = K();
  KLTaskRec* t = KLTaskFromID(id);
  if (!t || t == k.idle || t->state == kKLTaskDead) return;
  if (t->state == kKLTaskReplyWait) klkernel::WithdrawMessage(reinterpret_cast<KLTaskMsg*>(t->waitObject));
  if (t->state == kKLTaskIOWait && !KLIORequestPoll(reinterpret_cast<KLIORequest*>(t->waitObject))) {
    // A worker or the system may still write the request, which lives on the task's stack as
    // a rule: the task stays on its I/O list, dead, and is freed once the request completes.
    t->state = kKLTaskDead;
    return;
  }
  t->state = kKLTaskDead;
  KLTaskMoveToList(t, nullptr);
  if (t == k.current && !k.onHome) {
    KLTaskSwitchFromEnded(KLTaskEnd());
  }
  klkernel::EndKilled(t);
}

KLTaskRec* KLTaskFromID(uint32_t id) {
  KLTaskRec* t = K().tasks.Find(id);
  if (!t || t->id != id || t->checkWord != (id ^ kKLTaskCheckMask)) return nullptr;
  return t;
}

int KLTaskGetState(uint32_t id, uint32_t* state) {
  const KLTaskRec* t = KLTaskFromID(id);
  if (state) *state = t ? t->state : kKLTaskDead;
  return t ? 1 : 0;
}

// ---- Names and words ----

namespace {

KLTaskRec* TaskOrCurrent(uint32_t id) { return id ? KLTaskFromID(id) : K().current; }

}  // namespace

void KLTaskSetName(const char* name) {
  KLTaskRec* t = K().current;
  if (!t) return;
  std::memset(t->name, 0, sizeof t->name);
  if (name) std::strncpy(t->name, name, sizeof t->name - 1);
}

const char* KLTaskGetName(uint32_t id) {
  const KLTaskRec* t = TaskOrCurrent(id);
  return t ? t->name : "";
}

void KLTaskCopyName(char* buffer, uint32_t id) {
  if (!buffer) return;
  buffer[0] = 0;
  std::strncpy(buffer, KLTaskGetName(id), 31);
  buffer[31] = 0;
}

uint32_t KLTaskGetNumber(uint32_t id) {
  const KLTaskRec* t = TaskOrCurrent(id);
  return t ? t->number : 0;
}

void KLTaskSetNumber(uint32_t value) {
  if (KLTaskRec* t = K().current) t->number = value;
}

uint32_t KLTaskGetUserWord(uint32_t id) {
  const KLTaskRec* t = TaskOrCurrent(id);
  return t ? t->userWord : 0;
}

void KLTaskSetUserWord(uint32_t value) {
  if (KLTaskRec* t = K().current) t->userWord = value;
}

// ---- Priorities ----

void KLTaskSetPriority(uint32_t id, int32_t level) {
  KLTaskRec* t = TaskOrCurrent(id);
  if (!t) return;
  switch (level) {
    case -3: t->flags = (t->flags | kKLTaskFlagHot | kKLTaskFlagBoost) & ~kKLTaskFlagLow; break;
    case -2: t->flags = (t->flags | kKLTaskFlagLow) & ~(kKLTaskFlagHot | kKLTaskFlagBoost); break;
    case -1: t->flags &= ~(kKLTaskFlagHot | kKLTaskFlagLow | kKLTaskFlagBoost); break;
    case 1:
      if (!(t->flags & kKLTaskFlagLow)) t->flags |= kKLTaskFlagBoost;
      break;
    default: t->flags &= ~kKLTaskFlagBoost; break;
  }
}

int32_t KLTaskGetPriority(uint32_t id) {
  const KLTaskRec* t = TaskOrCurrent(id);
  if (!t) return 0;
  if (t->flags & kKLTaskFlagLow) return -2;
  if (t->flags & kKLTaskFlagHot) return -3;
  if (t->flags & kKLTaskFlagBoost) return 1;
  return 0;
}

int KLTaskIsHot(uint32_t id) {
  const KLTaskRec* t = TaskOrCurrent(id);
  if (!t) return 0;
  if (K().critical < 1) return t == K().current ? 1 : 0;
  return klkernel::IsHot(t) ? 1 : 0;
}

void KLTaskWatchSocket(uint32_t id, uintptr_t socket) {
  KLTaskRec* t = KLTaskFromID(id);
  if (!t) return;
  t->flags |= kKLTaskFlagSocket;
  K().socketsTied = true;
  vell::platform::WatchForActivity(static_cast<int>(socket), id);
}

int KLTaskWatchesSocket(uint32_t id) {
  const KLTaskRec* t = KLTaskFromID(id);
  return t && (t->flags & kKLTaskFlagSocket) ? 1 : 0;
}

void KLTaskSetHotIO(uint32_t id, int on) {
  KLTaskRec* t = TaskOrCurrent(id);
  if (!t) return;
  if (on)
    t->flags |= kKLTaskFlagHotIO;
  else
    t->flags &= ~kKLTaskFlagHotIO;
}

// ---- Time ----

uint32_t KLTaskTickCount(uint32_t refresh) {
  Kernel& k = K();
  if (k.cachedTick != 0 && refresh == 0 && KLTaskCanSwitch()) return k.cachedTick;
  k.cachedTick = KLTickCount();
  return k.cachedTick;
}

KLSeconds KLTaskGetDateTime(KLSeconds* out) {
  Kernel& k = K();
  if (k.cachedTick == 0) k.cachedTick = KLTickCount();
  if (!KLTaskCanSwitch() || !k.dateRead || k.cachedTick - k.dateTick >= 61) {
    KLSeconds now = 0;
    (void)KLGetDateTime(&now);
    k.cachedDate = now;
    k.dateTick = k.cachedTick;
    k.dateRead = true;
  }
  if (out) *out = k.cachedDate;
  return k.cachedDate;
}

int KLTaskCanSwitch() {
  const Kernel& k = K();
  return k.critical > 0 && k.ending == 0 && k.exceptionNesting == 0 ? 1 : 0;
}

void KLTaskSetLatencyLimit(uint32_t ms) {
  Kernel& k = K();
  k.latencyLimit = ms;
  if (!ms) k.lastSwitchKnown = false;
}

void KLTaskPeriodic() {}

// ---- The idle task ----

void KLTaskIdleTask(KLTaskRec* self) {
  Kernel& k = K();
  for (;;) {
    if (k.taskCount >= 2) {
      Count(&Tally::idleCycles);
      KLTaskIdleSleep();
      if (k.ending > 0) KLTaskLog("KLTask: KLTaskIdleTask scheduled inside critical region!\n");
      self->state = kKLTaskIdle;
      KLTaskMoveToList(self, nullptr);
      HandleTaskSwitch(self, KLTaskNext(), 1);
    } else {
      // The last task has ended: control goes back to the main thread.
      HandleTaskSwitch(self, nullptr, 1);
    }
  }
}

// ---- The runtime's task interface ----

namespace {

uint32_t KernelCurrent() {
  const KLTaskRec* t = K().current;
  return t ? t->id : 0;
}

uint32_t KernelPrevious() {
  const KLTaskRec* t = K().previous;
  return t ? t->id : 0;
}

bool KernelSavedContext(uint32_t id, uintptr_t* framePointer, uintptr_t* stackPointer) {
  const KLTaskRec* t = KLTaskFromID(id);
  const bool saved = t && (t->savedFramePointer || t->savedStackPointer);
  if (framePointer) *framePointer = saved ? t->savedFramePointer : 0;
  if (stackPointer) *stackPointer = saved ? t->savedStackPointer : 0;
  return saved;
}

}  // namespace

void KLTaskRegisterHooks() {
  KLTaskHooks hooks{};
  hooks.yield = KLKernelYield;
  hooks.sleep = KLKernelSleep;
  hooks.current = KernelCurrent;
  hooks.previous = KernelPrevious;
  hooks.printInfo = KLKernelDump;
  hooks.dump = KLKernelDump;
  hooks.savedContext = KernelSavedContext;
  hooks.fetchAndIncrement = KLKernelFetchAndIncrement;
  hooks.fetchAndDecrement = KLKernelFetchAndDecrement;
  hooks.lockedIncrement = KLKernelLockedIncrement;
  hooks.lockedDecrement = KLKernelLockedDecrement;
  hooks.tickCount = KLTaskTickCount;
  hooks.submit = KLTaskRunOnWorker;
  hooks.startWorkers = KLKernelStartWorkers;
  hooks.stopWorkers = KLKernelStopWorkers;
  hooks.workersRunning = KLKernelWorkersRunning;
  hooks.reset = ResetKernelState;
  KLSetTaskHooks(hooks);
}

void KLTaskResetKernel() {
  // Workers first: their threads may still write requests that live on task stacks.
  klkernel::ResetWorkers();
  Kernel* old = klkernel::gKernel;
  old->tasks.Clear([](KLTaskRec* t) {
    KLTaskDropContext(t);
    t->checkWord = 0;
    delete t;
  });
  klkernel::ResetSemaphores();
  klkernel::ResetContexts();
  klkernel::ForgetMainThread();
  // A fresh record rather than an assignment (the ready-list pointers point into the record);
  // the task table goes along, so ids issued before stay refused.
  klkernel::gKernel = new Kernel;
  klkernel::gKernel->tasks = std::move(old->tasks);
  delete old;
  KLResetTaskHooks();
}
