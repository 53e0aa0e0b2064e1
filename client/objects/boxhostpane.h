// CBoxHostPane: the pane under form panes, text panes and list panes. It keeps a reference
// value, a state flag (set when the user changed the contents), an owner word and an
// optional list of keys it hands to the standard key handling.
#pragma once

#include <cstdint>

#include "client/objects/box.h"
#include "client/objects/wind.h"

class CBoxHostPane : public CPane {
 public:
  // Text-holding panes replace these; the base holds no text.
  virtual int32_t SetText(const char* /*text*/, int32_t /*length*/) { return 0; }
  virtual int32_t GetText(char* /*buffer*/, int32_t /*maximum*/) { return 0; }
  virtual int32_t GetTextLength() { return 0; }
  // Forms and edit panes take the reference value as their editable flag.
  virtual void SetRefCon(int32_t value) { refCon = value; }
  virtual void SetOwnerWord(int32_t value) { ownerWord = value; }
  virtual int32_t GetStateFlag() { return stateFlag; }
  virtual int32_t GetRefCon() { return refCon; }
  virtual void ClearStateFlag() { stateFlag = 0; }
  virtual void SetStateFlag() { stateFlag = 1; }
  virtual void SetSelection(int32_t /*start*/, int32_t /*end*/) {}
  virtual void GetSelection(int32_t* /*start*/, int32_t* /*end*/) {}
  // Called by an editor pane hosted in this one the first time its text changes after it
  // was last cleared. The base does nothing.
  virtual void EditorTextChanged(CBoxHostPane* /*editor*/) {}

  // What the boxes of a form ask of the pane that hosts them. The form pane answers; other
  // panes hold no form (mode 0, events dropped).
  virtual CForm* AsForm() { return nullptr; }
  virtual int32_t GetFormMode() { return 0; }
  virtual void OnFormEvent(CBox* /*box*/, const FormEventRecord& /*record*/) {}
  // A box came with its own keyboard position: the host stops numbering the order itself.
  virtual void KeepTemplateOrder() {}

  // A key whose low byte is on the host key list goes to the standard key handling: 1.
  // Any other key: 0.
  int32_t FilterKey(int32_t character, int32_t key);

  const int32_t* hostKeys = nullptr;  // zero-terminated; not owned
  int32_t refCon = 0;
  int32_t stateFlag = 0;
  int32_t ownerWord = 0;
};

// Focuses a box's pane for drawing or measuring text for the life of the object; nothing
// when the box has no pane window (text then measures nothing).
class BoxPaneFocus {
 public:
  explicit BoxPaneFocus(CBox* box) : pane_(box->GetPane()) {
    if (pane_ != nullptr && pane_->hwnd != nullptr) {
      pane_->FocusDraw();
    } else {
      pane_ = nullptr;
    }
  }
  ~BoxPaneFocus() {
    if (pane_ != nullptr) pane_->UnfocusDraw();
  }
  BoxPaneFocus(const BoxPaneFocus&) = delete;
  BoxPaneFocus& operator=(const BoxPaneFocus&) = delete;
  bool focused() const { return pane_ != nullptr; }

 private:
  CBoxHostPane* pane_;
};
