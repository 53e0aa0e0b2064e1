// CView: the node of the view tree under every window and pane (parent, sibling and
// subview links, the active subview, activation); the base of CWin (win.h).
#pragma once

#include <cstdint>

#include "client/objects/commander.h"
#include "platform/gdi/geometry.h"
#include "platform/win32/types.h"

inline constexpr int32_t kClassIdView = 74;
inline constexpr int32_t kClassIdWin = 76;
inline constexpr int32_t kClassIdPane = 75;

// Commands of the view layer.
inline constexpr int32_t kCmdNextView = 110;
inline constexpr int32_t kCmdViewNoop = 607;

class CPrintJob;
class CTextSink;
namespace vell::user {
class WindowContent;
}
class CTransferData;

class CView : public CCommander {
 public:
  CView();
  ~CView() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Only views are adopted: 0, or 4804 (the caller disposes of the child).
  KLErr AdoptChild(CPropertyRoot** child) override;
  // The object's properties, then its subviews between list items 251 and 252.
  KLErr WriteToStream(CPropStream* stream) override;
  int32_t DoCommand(int32_t command) override;
  int32_t CanBeTarget() override;

  virtual int32_t IsPane() { return 0; }
  virtual void Activate();
  virtual void Deactivate();
  virtual void ParentResized(int32_t /*dh*/, int32_t /*dv*/) {}
  virtual int32_t CanClose() { return 1; }
  virtual void Close() {}
  virtual void FocusDraw() {}
  virtual void UnfocusDraw() {}
  virtual void InvalidateAll() {}
  virtual void Click(POINT /*local*/) {}
  virtual void Draw(const RECT& /*area*/) {}
  virtual void AdjustCursor(POINT /*local*/) {}
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual void GetFrameRect(RECT* rect) { *rect = RECT{}; }
  virtual void SetFrameRect(const RECT& /*rect*/) {}
  // The area the view shows its content in, in its container's coordinates; empty for a view
  // without a window.
  virtual void GetContentRect(RECT* rect) { *rect = RECT{}; }
  // The content rectangle as the view's users see it: windows with bars leave the bars out.
  virtual void GetBounds(RECT* rect) { GetContentRect(rect); }
  // Draws the view into a print job, starting pages as it needs them.
  virtual void PrintView(CPrintJob* /*job*/) {}
  // Writes the text the view shows into a sink (a window saved as text): 0, or the sink's
  // error. Views without text write nothing.
  virtual int32_t CaptureText(CTextSink* /*sink*/) { return 0; }
  // Tells the window tree what the view shows beyond its captured text (styled ranges, the
  // selection); views without such parts tell nothing.
  virtual void DescribeParts(vell::user::WindowContent* /*content*/) {}
  // Shows how far a long operation has come; views without a progress display ignore it.
  virtual void ShowProgress(int32_t /*value*/, int32_t /*maximum*/) {}
  // Marks the view busy (1) or done (0) for a while; views without a busy state ignore it.
  virtual void SetBusy(int32_t /*on*/) {}
  // A drag passing over the view (phase 0 enter, 1 over, 2 leave, 3 drop) with its flags
  // (allowed actions in the low byte, 0x0200 Shift, 0x0800 Ctrl, 0x0100 Alt), the point in
  // the view's coordinates and the dragged items. The action taken: 0 none, 1 copy, 2 move,
  // 3 link. Views that take no drops answer 0.
  virtual int32_t DragAction(int32_t /*phase*/, int32_t /*flags*/, int32_t /*x*/, int32_t /*y*/,
                             CTransferData* /*data*/) {
    return 0;
  }

  // Links the view as the parent's last subview and sets its number and next handler.
  void AttachToParent(int32_t number, CView* parent, CCommander* nextHandler);
  // Disposes of every subview and unlinks the view from its parent and siblings.
  void Remove();

  int32_t whichView = -1;
  CView* parent = nullptr;        // not owned
  CView* firstSubview = nullptr;  // owned through the list: a view's destruction disposes of its subtree
  CView* nextSibling = nullptr;
  CView* prevSibling = nullptr;
  CView* activeSubview = nullptr;  // not owned
  int32_t active = 0;
  int32_t acceptFocus = 1;
  int32_t printFlag = 1;
};

// The view whose Click is running, or null; cleared when that view dies.
extern CView* gClickView;
