// The frame and plain windows of server objects.
#include "client/app/objwindows.h"

#include <algorithm>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/serverobjwindow.h"

namespace {

// Attribute bit of a frame window whose owner is not activated with it.
constexpr int16_t kFrameNoOwnerActivation = 0x10;

// Clears the window's owner field before the release starts, so code that looks at the field
// during ClearViews already finds null.
void ReleaseOwner(CServerObjWindow** owner) {
  CServerObjWindow* o = *owner;
  *owner = nullptr;
  ReleaseWindowOwner(o);
}

}  // namespace

// Each call needs a matching EndOwnerDrawing on the same record: it holds one session, so a second
// begin before the end would overwrite the one to restore.
void BeginOwnerDrawing(SavedCurrentSession* saved, CServerObjWindow* owner) {
  saved->session = CurrentAppSession();
  saved->saved = true;
  owner->appSession()->MakeCurrent();
}

void EndOwnerDrawing(SavedCurrentSession* saved) {
  // Without a begin there is nothing to restore, so windows without an owner can call this
  // unconditionally.
  if (!saved->saved) return;
  saved->saved = false;
  SetCurrentAppSession(saved->session);
}

// The owner lets go of its views first and is then only scheduled for deletion, not deleted within
// this call. Null is accepted.
void ReleaseWindowOwner(CServerObjWindow* owner) {
  if (owner == nullptr) return;
  owner->ClearViews();
  owner->ScheduleDelete();
}

// ---- CObjFrameWind ----

CObjFrameWind::CObjFrameWind(CServerObjWindow* o) : owner(o) {}

CObjFrameWind::~CObjFrameWind() { ReleaseOwner(&owner); }

void CObjFrameWind::Activate() {
  if (owner != nullptr && !(windowFrameAttrs & kFrameNoOwnerActivation)) owner->Activate();
  CTBWind::Activate();
}

int32_t CObjFrameWind::DoCommand(int32_t command) {
  // The owner gets the command first; the base window sees it only when the owner returns 0.
  if (owner != nullptr && owner->DoCommand(command)) return 1;
  return CTBWind::DoCommand(command);
}

void CObjFrameWind::UpdateMenus() {
  // The flag stops recursion: if DoCommandStatus leads back here, the inner call skips the owner
  // and runs just the base update.
  if (owner != nullptr && !updatingOwner_) {
    updatingOwner_ = 1;
    owner->DoCommandStatus();
    updatingOwner_ = 0;
  }
  CTBWind::UpdateMenus();
}

int32_t CObjFrameWind::GetIdealRect(RECT* rect) {
  if (owner != nullptr && owner->GetStdRect(rect)) return 1;
  return CTBWind::GetIdealRect(rect);
}

void CObjFrameWind::FocusDraw() {
  if (owner != nullptr) BeginOwnerDrawing(&saved, owner);
  CTBWind::FocusDraw();
}

void CObjFrameWind::UnfocusDraw() {
  // Reverse order of FocusDraw: the base finishes while the owner's session is still current.
  CTBWind::UnfocusDraw();
  EndOwnerDrawing(&saved);
}

int32_t CObjFrameWind::CanClose() { return owner != nullptr ? owner->CanClose() : closable; }

void CObjFrameWind::SavePlacement(int32_t sized) {
  // Nothing is saved or reported while the application is closing its windows.
  if (owner == nullptr || GetAppServices()->ClosingWindows()) return;
  CTBWind::SavePlacement(sized);
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  owner->ReportWindowBounds(rect);
}

// ---- CObjWin ----

CObjWin::CObjWin(CServerObjWindow* o) : owner(o) {}

CObjWin::~CObjWin() {
  ReleaseOwner(&owner);
  // The head is read afresh on each pass, so the loop relies on Remove unlinking the view before
  // Dispose.
  while (firstSubview != nullptr) {
    CView* v = firstSubview;
    v->Remove();
    v->Dispose();
  }
}

void CObjWin::Activate() {
  if (owner != nullptr) owner->Activate();
  CWin::Activate();
}

int32_t CObjWin::DoCommand(int32_t command) {
  if (owner != nullptr && owner->DoCommand(command)) return 1;
  return CWin::DoCommand(command);
}

void CObjWin::UpdateMenus() {
  if (owner != nullptr) owner->DoCommandStatus();
  CWin::UpdateMenus();
}

void CObjWin::FocusDraw() {
  if (owner != nullptr) BeginOwnerDrawing(&saved, owner);
  CWin::FocusDraw();
}

void CObjWin::UnfocusDraw() {
  CWin::UnfocusDraw();
  EndOwnerDrawing(&saved);
}

int32_t CObjWin::CanClose() { return owner != nullptr ? owner->CanClose() : closable; }

void CObjWin::ParentResized(int32_t dh, int32_t dv) {
  CWin::ParentResized(dh, dv);
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) v->ParentResized(dh, dv);
  // A second pass, so scroll bars are adjusted only after every subview has its new size.
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling)
    if (v->IsKindOf(kClassIdWin)) static_cast<CWin*>(v)->AdjustScrollBars();
}

void CObjWin::SetFrameRect(const RECT& rect) {
  RECT old;
  GetFrameRect(&old);
  // Growing from 300 to 340 gives 40, and a tallest subview of 200 becomes 240; shrinking gives a
  // negative value.
  const int32_t dv = (rect.bottom - rect.top) - (old.bottom - old.top);
  if (dv != 0) {
    // The tallest subview takes the whole change of height.
    CWin* tallest = nullptr;
    // Starting below zero lets a visible subview of height 0 qualify; on equal heights the first
    // one stays chosen.
    int32_t height = -1;
    for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) {
      if (!v->IsKindOf(kClassIdWin)) continue;
      auto* w = static_cast<CWin*>(v);
      if (w->hwnd == nullptr || !IsWindowVisible(w->hwnd)) continue;
      RECT r;
      w->GetFrameRect(&r);
      if (r.bottom - r.top > height) {
        height = r.bottom - r.top;
        tallest = w;
      }
    }
    if (tallest != nullptr) {
      RECT r;
      tallest->GetFrameRect(&r);
      r.bottom += dv;
      tallest->SetFrameRect(r);
    }
  }
  CWin::SetFrameRect(rect);
}
