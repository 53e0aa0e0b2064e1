// CTextToolWindow: a form window bound to the text pane it works on. Commands go to the pane
// while it is open (so Undo, Copy and the find commands reach the text); the window forgets
// the pane when either goes first.
#pragma once

#include <cstdint>

#include "client/forms/form.h"
#include "client/windows/formwind.h"

class CTextPane;

// A tool window's frame: a small caption with a close box, on the desktop beside the panes.
inline constexpr int32_t kTextToolWindowAttrs = kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameToolCaption;

class CTextToolWindow : public CFormWind {
 public:
  explicit CTextToolWindow(CTextPane* pane);
  // Tells a pane still open to forget the window.
  ~CTextToolWindow() override;

  // The pane while it is open, else null.
  CTextPane* Pane() const;
  CForm* Form() const { return form; }

  // Gives the window its form pane (owned from here on; a plain CForm when null) and opens
  // it on form template templateId (CFormWind::OpenFormEx), the client area grown to the
  // template's size. 0; -1 when the window cannot be made, or the template reader's error.
  // On failure the caller disposes of the window.
  int32_t OpenToolForm(int32_t templateId, CForm* made);

  // Fills the form from the pane (flag 1 when the window opens, 0 from OK). The flag.
  virtual int32_t TransferData(int32_t flag) { return flag; }
  // The form window's check at opening (1) fills the form; the window may always close.
  int32_t Validate(int32_t flag) override;
  // A box's value changed (the form hands it on): 1 when the window took it.
  virtual int32_t BoxChanged(CBox* /*box*/) { return 0; }
  // 100 and 101 are the form window's (they close it); others go to the open pane, else to
  // the form window.
  int32_t DoCommand(int32_t command) override;

  // Box helpers that skip missing boxes.
  int32_t BoxLong(int32_t id, int32_t fallback);
  void SetBoxLong(int32_t id, int32_t value);
  void SetBoxText(int32_t id, const char* text);
  // Read-only (0x80 set, 0x800 cleared) or editable, redrawn.
  void SetBoxReadOnly(int32_t id, bool readOnly);

 private:
  CTextPane* pane_;  // not owned; valid while IsViewOpen answers for it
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
