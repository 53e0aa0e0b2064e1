// CTextToolWindow: a small top-level window showing one form pane, bound to the text pane
// it works on. Commands go to the pane while it is open (so Undo, Copy and the find
// commands reach the text); the window forgets the pane when either goes first.
//
// The form window of the toolbar-window layer is not in the tree yet: until it is, this
// class opens the form itself (OpenForm: size from the template, one form pane filling the
// window, 100 apply and 101 cancel as a form window answers them).
#pragma once

#include <cstdint>
#include <vector>

#include "client/forms/form.h"
#include "client/objects/wind.h"

class CTextPane;

inline constexpr int32_t kTextToolWindowView = 1140;

class CTextToolWindow : public CWind {
 public:
  explicit CTextToolWindow(CTextPane* pane);
  // Tells a pane still open to forget the window.
  ~CTextToolWindow() override;

  // The pane while it is open, else null.
  CTextPane* Pane() const;
  CForm* Form() const { return form_; }

  // Opens the window on form template id with form as its pane (owned from here on; a
  // plain CForm when null) and fills it (TransferData (1)). 0, -1 when the window cannot be
  // made, or the template reader's error (-1 for a missing template).
  int32_t OpenForm(int32_t templateId, CForm* form);
  // The same from template bytes (a template the caller holds).
  int32_t OpenFormBytes(const std::vector<uint8_t>& bytes, CForm* form);

  // Fills the form from the pane (flag 1 when the window opens, 0 from OK). The flag.
  virtual int32_t TransferData(int32_t flag) { return flag; }
  // A box's value changed (the form hands it on): 1 when the window took it.
  virtual int32_t BoxChanged(CBox* /*box*/) { return 0; }
  // 100 and 101 close the window; others go to the open pane, then to the window.
  int32_t DoCommand(int32_t command) override;

  // Box helpers that skip missing boxes.
  int32_t BoxLong(int32_t id, int32_t fallback);
  void SetBoxLong(int32_t id, int32_t value);
  void SetBoxText(int32_t id, const char* text);
  // Read-only (0x80 set, 0x800 cleared) or editable, redrawn.
  void SetBoxReadOnly(int32_t id, bool readOnly);

 private:
  int32_t Open(CForm* form, const FormInfo* info, const uint8_t* bytes, size_t length, int32_t templateId);

  CTextPane* pane_;       // not owned; valid while IsViewOpen answers for it
  CForm* form_ = nullptr;  // a subview: owned through the view tree
};

// The form pane of a tool window: hands changed boxes to its window.
class CTextToolForm : public CForm {
 public:
  explicit CTextToolForm(CTextToolWindow* window) : window_(window) {}
  int32_t OnBoxAction(CBox* box) override;

 protected:
  CTextToolWindow* window_;  // the window holding this form
};

// Registers the makers of the format, Paste Special, find and spelling windows.
void RegisterTextToolWindows();
