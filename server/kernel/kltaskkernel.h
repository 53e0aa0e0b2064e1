// The task kernel's own state, shared by its parts (kltask*.cpp, klsem.cpp, klfiber.cpp,
// klworker.cpp). Not for other callers: they use the operations of kltask.h.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/win32/module.h"
#include "server/kernel/kltask.h"

namespace klkernel {

// Counters saturate at this value.
inline constexpr uint32_t kCounterMax = 0x7FFFFFFF;

inline void Bump(uint32_t* counter, uint32_t n = 1) {
  const uint64_t sum = static_cast<uint64_t>(*counter) + n;
  *counter = sum > kCounterMax ? kCounterMax : static_cast<uint32_t>(sum);
}

// What the kernel counts, from its start and never reset: each event is counted once, and
// each statistics set reads how far a count has moved since that set's mark (taken at its last
// reset). A 64-bit count does not wrap in the life of a server.
struct Tally {
  uint64_t passes;
  uint64_t switches;
  uint64_t ioWaits;
  uint64_t ioBlocks;
  uint64_t idleCycles;
  uint64_t earlyWakes;
  uint64_t blocks;
  uint64_t hotRuns;
};

// One statistics set: its mark in the tally, and the pass intervals it keeps itself.
struct StatSet {
  Tally mark;
  uint32_t longestPass;
  uint32_t totalPass;  // set 2 only
};

// A count of a set, saturated as the sets show it.
inline uint32_t Since(const Tally& now, const Tally& mark, uint64_t Tally::*count) {
  const uint64_t moved = now.*count - mark.*count;
  return moved > kCounterMax ? kCounterMax : static_cast<uint32_t>(moved);
}

// Ids for records kept elsewhere: slot i holds the live record whose id is
// (generation << 16) | i. Generations start at 1, so 0 is never an id; freed slots are reused
// oldest first, so an old id meets its slot's next record only after 65535 reuses of it.
template <class T>
class IdTable {
 public:
  // The new record's id; 0 when all 65536 slots are taken.
  uint32_t Add(T* item) {
    uint16_t slot;
    if (!free_.empty()) {
      slot = free_.front();
      free_.pop_front();
    } else if (slots_.size() < 0x10000) {
      slot = static_cast<uint16_t>(slots_.size());
      slots_.push_back({});
    } else {
      return 0;
    }
    Slot& s = slots_[slot];
    s.generation = static_cast<uint16_t>(s.generation + 1 == 0x10000 ? 1 : s.generation + 1);
    s.item = item;
    return (static_cast<uint32_t>(s.generation) << 16) | slot;
  }
  // The record of an id; null for 0, for a freed slot and for an id never issued.
  T* Find(uint32_t id) const {
    const uint32_t slot = id & 0xFFFF;
    if (id == 0 || slot >= slots_.size()) return nullptr;
    const Slot& s = slots_[slot];
    return s.item && s.generation == (id >> 16) ? s.item : nullptr;
  }
  // Calls f(record) for every live record.
  template <class F>
  void ForEach(F f) const {
    for (const Slot& s : slots_)
      if (s.item) f(s.item);
  }
  // Removes every record, handing each to dispose(record). The slots keep their generations,
  // so an id issued before is refused afterwards rather than naming a new record.
  template <class F>
  void Clear(F dispose) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      T* item = slots_[i].item;
      if (!item) continue;
      slots_[i].item = nullptr;
      free_.push_back(static_cast<uint16_t>(i));
      dispose(item);
    }
  }
  void Remove(uint32_t id) {
    if (!Find(id)) return;
    slots_[id & 0xFFFF].item = nullptr;
    free_.push_back(static_cast<uint16_t>(id & 0xFFFF));
  }

 private:
  struct Slot {
    T* item = nullptr;
    uint16_t generation = 0;
  };
  std::vector<Slot> slots_;
  std::deque<uint16_t> free_;
};

// Where each wake tick's sleepers end on the timed list, so a new sleeper finds its place
// without a walk: slot (tick mod kSlots) holds the id of the last sleeper of that tick, a bit
// per slot says which slots are in use and a bit per 64 slots which of those have any. Every
// wake tick on the list lies within twice the longest sleep, less than kSlots, so ticks on
// the list never share a slot; an entry is still checked against the list before it is
// trusted.
struct TimedIndex {
  static constexpr uint32_t kSlots = 1u << 17;
  static_assert(kSlots > 2 * kKLTaskMaxSleep + 2);
  static constexpr uint32_t kWords = kSlots / 64;
  std::vector<uint32_t> last;   // task ids; sized on first use
  std::vector<uint64_t> used;   // one bit per slot
  std::vector<uint64_t> words;  // one bit per word of `used` that has a bit set
};

struct Kernel {
  KLTaskList hot{}, readyA{}, readyB{}, wait{}, timed{}, io{}, hotIO{};
  TimedIndex timedIndex;
  KLTaskList* readyCurrent = &readyA;
  KLTaskList* readyNext = &readyB;

  KLTaskRec* current = nullptr;
  KLTaskRec* previous = nullptr;
  uint32_t taskCount = 0;  // the idle task included
  KLTaskRec* idle = nullptr;

  int32_t critical = 0;          // switching allowed above 0
  int32_t ending = 0;            // above 0 while a task is being ended
  int32_t exceptionNesting = 0;  // above 0 while an exception is handled

  uint32_t cachedTick = 0;
  KLSeconds cachedDate = 0;
  uint32_t dateTick = 0;
  bool dateRead = false;

  int32_t hotBudget = 20;
  int32_t hotIOLimit = -1;
  int32_t hotIOThisPass = 0;

  uint32_t sleepMode = 0;
  uint32_t sleepMs = 0;      // [ZUDarid] Sleep; 0xFFFFFFFF never
  uint32_t idleSleepMs = 1;  // [ZUDarid] IdleSleep; 0xFFFFFFFF never
  KLTaskIdleHook idleHook = nullptr;
  KLTaskIdleHook ioWaitHook = nullptr;
  uint32_t refusedSleeps = 0;

  uint32_t latencyLimit = 0;
  uint32_t lastSwitchMs = 0;
  bool lastSwitchKnown = false;
  uint32_t lastPassMs = 0;
  bool lastPassKnown = false;

  bool socketsTied = false;        // some task has a socket tied to it: passes look at activity
  bool untiedActivity = false;     // activity on a socket no task owns, not yet acted on
  uint32_t lastActivityLookMs = 0;

  uintptr_t* paramVar = nullptr;
  bool stackChecking = false;
  bool switchTrace = false;
  bool semaphoreChecks = false;

  Tally tally{};
  StatSet set1{}, set2{};
  uint32_t set1StartMs = 0;
  KLTaskOverdrawStats overdraws{};

  IdTable<KLTaskRec> tasks;
  // Whether the main thread is running (before the first switch, and after the switch to no
  // task): then the current task is only the one the next yield leaves, not a running one.
  bool onHome = true;
  vell::platform::StackContext home;  // the main thread's context (private-stack mode)
};

// The kernel's state: one record for the life of the process (replaced only by
// KLTaskResetKernel). Read on every switch, so reached without a call.
extern Kernel* gKernel;
inline Kernel& K() { return *gKernel; }

// Counts an event for both statistics sets.
inline void Count(uint64_t Tally::*count) { ++(K().tally.*count); }

inline bool IsHot(const KLTaskRec* t) {
  return !(t->flags & kKLTaskFlagDemoted) && (t->flags & (kKLTaskFlagBoost | kKLTaskFlagHot));
}

// Puts a task in a wait state on a list and switches to the next task; returns when it runs
// again.
void WaitOn(KLTaskRec* task, uint32_t state, uintptr_t object, KLTaskList* list);

// An idle moment of the loop pass (no task ready) ends the sleeps that may end early; a task
// made ready is returned, null when there is none. With sleeping allowed (sleep mode not 0,
// IdleSleep not NEVER) the moment lasts until something happens on the server's sockets or its
// workers complete a request, or at the latest 4 ms or until the next tick, whichever comes
// first (IdleSleep ms when that is longer): activity on a socket tied to a task wakes that task; activity on another socket
// wakes every early sleeper (any of them may be the one it is for); a quiet wait wakes the
// first early sleeper in the timed list. Otherwise the first one wakes after the idle sleep.
KLTaskRec* WakeEarlySleepers();

// The loop pass's look at the sockets' activity (once a millisecond at most, and only while
// a socket is tied to a task): the tasks they are tied to wake from early-wake sleeps.
void LookAtActivity(uint32_t nowMs);

// Settles a completed request's status (996 and 997 stored as 997).
void Settle(KLIORequest* request);

// Frees an ended task's record (the task is off every list and no longer counted); its id
// names nothing from now on.
void ReleaseTask(KLTaskRec* task);

// A task killed while its I/O request was still held stays on its I/O list in state Dead:
// once the request completes, this frees it and answers true (false for a live task).
bool EndIfKilled(KLTaskRec* task);

// Gives back the workers a task that ends holds (klworker.cpp): the one bound to it, and one
// taken for a wait it was killed in.
void DropBoundWorker(KLTaskRec* task);

// The parts of KLTaskResetKernel, each returning its own state to the never-started one:
// the workers (their threads told to end and waited for, the window class unregistered), the
// semaphores (every record freed), the fibers and the private-stack region (the fiber calls
// unloaded, the main thread a plain thread again, the region unmapped), and the kept
// main-thread handle (closed).
void ResetWorkers();
void ResetSemaphores();
void ResetContexts();
void ForgetMainThread();

// An entry point looked up by name in a loaded library, as the type it has; null when missing.
template <class F>
F BindProc(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Milliseconds of the platform clock (GetTickCount).
uint32_t NowMs();

// The text of a state for dumps.
const char* StateName(uint32_t state);

}  // namespace klkernel
