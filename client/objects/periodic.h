// CPeriodicTask: objects that run later or repeatedly on the one thread. Tasks sit on one
// program-wide list (newest first); RunDueTasks makes one pass and runs every task whose
// due tick has come, rescheduling it by the delay its Run answers.
#pragma once

#include <cstdint>

#include "runtime/klobject.h"

class CPeriodicTask : public CKLObject {
 public:
  // Linked at the head of the list; due at once.
  CPeriodicTask();
  // Unlinked; marks the list changed.
  ~CPeriodicTask() override;
  CPeriodicTask(const CPeriodicTask&) = delete;
  CPeriodicTask& operator=(const CPeriodicTask&) = delete;

  // Ticks until the task wants to run again. The base answers 600.
  virtual uint32_t Run();

  uint32_t DueTick() const { return due_; }
  void SetDueTick(uint32_t due) { due_ = due; }

 private:
  friend void RunDueTasks();
  friend int32_t IsTaskAlive(const CPeriodicTask* task);
  uint32_t due_ = 0;
  CPeriodicTask* next_ = nullptr;
  uint32_t pass_ = 0;  // the pass in which the task last ran
};

// 1 when the task is on the list.
int32_t IsTaskAlive(const CPeriodicTask* task);
// One pass over the list. A Run may create or delete any task: when the list changed the
// walk starts again from the head, skipping the tasks this pass already ran.
void RunDueTasks();

class CView;

// Ends the progress display of a window every 120 ticks for as long as its owner keeps the
// task. The window is not owned and may close first: a closed window is left alone.
class CProgressClearTask : public CPeriodicTask {
 public:
  explicit CProgressClearTask(CView* view) : window(view) {}
  uint32_t Run() override;

  CView* window = nullptr;  // not owned
};
