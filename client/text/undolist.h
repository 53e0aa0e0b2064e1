// The undo history of a text pane: CUndoList keeps the editing actions performed in the
// pane in order, undoes and redoes them a step at a time, drops the oldest steps beyond the
// program's undo limit (preference 2097, 10 at start) and names the next undo and redo for
// the Edit menu. A step is one action, or several joined: an action whose step-end flag is
// 0 is undone and redone together with the one recorded after it.
#pragma once

#include <cstdint>

class CUndoAction;

// The object that performs the actions of a list (the text pane's undo client).
class CUndoHandler {
 public:
  virtual ~CUndoHandler() = default;
  virtual void UndoAction(int32_t kind, CUndoAction* action) = 0;
  virtual void RedoAction(int32_t kind, CUndoAction* action) = 0;
};

struct EditRecord;
class CUndoList;

class CUndoAction {
 public:
  // A new action is a step of its own.
  CUndoAction(int32_t kind, CUndoAction* previous, CUndoHandler* handler);
  virtual ~CUndoAction();
  CUndoAction(const CUndoAction&) = delete;
  CUndoAction& operator=(const CUndoAction&) = delete;

  // Asks the handler to undo the action, then goes on to the previous action while that
  // one's step-end flag is 0.
  virtual void Undo();
  // Asks the handler to redo it, then goes on to the next while its own flag is 0.
  virtual void Redo();
  void SetPrev(CUndoAction* action) { prev_ = action; }
  void SetNext(CUndoAction* action) { next_ = action; }
  void SetHandler(CUndoHandler* handler) { handler_ = handler; }
  void SetStepEnd(int32_t flag);
  // Item `kind` of string list 1100 as a length-prefixed string; 0 when there is none.
  int32_t GetName(unsigned char* out) const;
  // The action's edit record (text actions), or null.
  virtual EditRecord* GetRecord() { return nullptr; }

  CUndoAction* Prev() const { return prev_; }
  CUndoAction* Next() const { return next_; }
  int32_t StepEnd() const { return stepEnd_; }
  int32_t Kind() const { return kind_; }
  bool IsMarker() const { return marker_; }

 private:
  friend class CUndoList;
  CUndoAction* prev_ = nullptr;
  CUndoAction* next_ = nullptr;
  CUndoHandler* handler_ = nullptr;  // not owned
  int32_t stepEnd_ = 1;
  int32_t kind_ = 0;
  bool marker_ = false;
  CUndoList* list_ = nullptr;  // the list that holds it (keeps its count of steps)
};

class CUndoList {
 public:
  static constexpr int32_t kDefaultLimit = 10;
  static constexpr int32_t kLimitPref = 2097;

  // Makes the program's undo-limit client when there is none yet, then the start marker
  // (an action of kind 1 that is never undone), which becomes current.
  CUndoList();
  ~CUndoList();
  CUndoList(const CUndoList&) = delete;
  CUndoList& operator=(const CUndoList&) = delete;

  // Records a new action after the current one: the actions after current (the redo
  // part) are deleted first, and the oldest step goes when the limit is reached. The list
  // owns the action from then on; nothing is recorded (the action is deleted) after a
  // full Clear.
  void Add(CUndoAction* action);
  // Deletes every recorded action, newest first; the marker stays and becomes current
  // unless deleteMarker is set.
  void Clear(bool deleteMarker);
  void Undo();
  void Redo();
  // Current becomes the previous action (not past the marker) / the next one (when any).
  void StepBack();
  void StepForward();
  // Deletes the current action (and any after it); the previous one becomes current.
  // Nothing at the marker.
  void DropCurrent();
  int32_t CanUndo() const;
  int32_t CanRedo() const;
  // The kind of the current action / of the one after it; 0 when there is none.
  int32_t UndoKind() const;
  int32_t RedoKind() const;
  // The name of the first step-ending action after current (for "Redo ..."); 0 when none.
  int32_t GetRedoName(unsigned char* out) const;

  CUndoAction* Current() const { return current_; }
  void SetCurrent(CUndoAction* action) { current_ = action; }
  CUndoAction* Marker() const { return marker_; }
  // Step-ending actions after the marker.
  int32_t Steps() const { return steps_; }

  // The program-wide limit (at least 1).
  static int32_t Limit();
  static void SetLimit(int32_t limit);
  // Forgets the limit client and the limit (tests).
  static void ResetLimit();

 private:
  friend class CUndoAction;
  void DeleteAfter(CUndoAction* action);
  void DropOldestStep();

  CUndoAction* current_ = nullptr;  // owned through the chain from the marker
  CUndoAction* marker_ = nullptr;
  int32_t steps_ = 0;
};
