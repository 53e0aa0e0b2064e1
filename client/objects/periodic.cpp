#include "client/objects/periodic.h"

#include "client/objects/commander.h"
#include "client/objects/view.h"
#include "runtime/klsys.h"

namespace {

CPeriodicTask* gTaskList = nullptr;
int32_t gTaskListChanged = 0;
uint32_t gPassNumber = 0;
bool gInPass = false;

}  // namespace

// A task made during a pass waits for the next pass.
CPeriodicTask::CPeriodicTask() : next_(gTaskList), pass_(gInPass ? gPassNumber : 0) { gTaskList = this; }

CPeriodicTask::~CPeriodicTask() {
  for (CPeriodicTask** link = &gTaskList; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
  gTaskListChanged = 1;
}

uint32_t CPeriodicTask::Run() { return 600; }

int32_t IsTaskAlive(const CPeriodicTask* task) {
  for (const CPeriodicTask* t = gTaskList; t != nullptr; t = t->next_) {
    if (t == task) return 1;
  }
  return 0;
}

void RunDueTasks() {
  const uint32_t now = KLTickCount();
  const uint32_t pass = ++gPassNumber;
  gInPass = true;
  CPeriodicTask* task = gTaskList;
  while (task != nullptr) {
    CPeriodicTask* following = task->next_;
    if (task->pass_ != pass && now >= task->due_) {
      task->pass_ = pass;
      gTaskListChanged = 0;
      const uint32_t delay = task->Run();
      if (gTaskListChanged) {
        // The run created or deleted tasks, perhaps the one that follows: the walk starts
        // again from the head and skips what already ran in this pass.
        if (IsTaskAlive(task)) task->due_ = KLTickCount() + delay;
        task = gTaskList;
        continue;
      }
      task->due_ = KLTickCount() + delay;
    }
    task = following;
  }
  gInPass = false;
}

uint32_t CProgressClearTask::Run() {
  if (window != nullptr && IsWindowObjectOpen(window)) window->ShowProgress(0, 0);
  return 120;
}
