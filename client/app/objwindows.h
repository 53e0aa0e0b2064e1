// The windows of server objects. A server object (CServerObjWindow) is no native window
// itself; when it needs one it is shown in one of these, which hand their user-interface
// work back to it: CObjFrameWind, a toolbar frame window for an object without a document
// window, and CObjWin, a plain window for the list windows of server objects. Both keep
// their object's session current while they draw, so menus, commands and resources resolve
// against the right server.
//
// Ownership: the owner makes its window and destroys it with itself; destroying the
// window first releases the owner, which the session then deletes in its idle pass.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"

class CAppSession;
class CServerObjWindow;

// What the windows save when drawing starts and put back when it ends.
struct SavedCurrentSession {
  CAppSession* session = nullptr;
  bool saved = false;
};

// The owner's session becomes current while a window of the owner draws (the one current
// before is saved and comes back after).
void BeginOwnerDrawing(SavedCurrentSession* saved, CServerObjWindow* owner);
void EndOwnerDrawing(SavedCurrentSession* saved);
// A window going away lets go of its owner: the owner forgets its views and is deleted by
// its session's idle pass.
void ReleaseWindowOwner(CServerObjWindow* owner);

class CObjFrameWind : public CTBWind {
 public:
  explicit CObjFrameWind(CServerObjWindow* owner);
  ~CObjFrameWind() override;
  void Activate() override;
  int32_t DoCommand(int32_t command) override;
  // The owner's command states, then the window's. The owner's pane hands its own update on
  // to this window (its next handler): that inner call skips the owner, which is under way.
  void UpdateMenus() override;
  void FocusDraw() override;
  void UnfocusDraw() override;
  int32_t CanClose() override;
  void SavePlacement(int32_t sized) override;
  // Zooming: the owner's standard rectangle, else the panes' (the bars are added after).
  int32_t GetIdealRect(RECT* rect) override;

  CServerObjWindow* owner;  // not owned; null once released
  SavedCurrentSession saved;

 private:
  int32_t updatingOwner_ = 0;
};

class CObjWin : public CWin {
 public:
  explicit CObjWin(CServerObjWindow* owner);
  ~CObjWin() override;
  void Activate() override;
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  void FocusDraw() override;
  void UnfocusDraw() override;
  int32_t CanClose() override;
  void ParentResized(int32_t dh, int32_t dv) override;
  void SetFrameRect(const RECT& rect) override;

  CServerObjWindow* owner;  // not owned; null once released
  SavedCurrentSession saved;
};
