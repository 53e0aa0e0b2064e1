/*
 * Gives a window a toolbar and a status bar around its content, and builds form windows on top of
 * that. Each bar lives in a holder that is non-null only while the bar is shown; the ids stay set
 * while it is hidden. Every change to a bar ends in BarResized with the edge and the change in
 * thickness, which either resizes the window or takes the room from the panes, then lets PlaceBars
 * lay out the bars. While that code moves the window itself, the moving flag keeps SavePlacement
 * and FitToolbarLength from reacting. OpenFormEx creates the window with its bars first, then fits
 * the form pane into the area they leave.
 */
#include "client/windows/formwind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/forms/form.h"
#include "client/forms/formtemplate.h"
#include "client/objects/commander.h"
#include "client/objects/commandstates.h"
#include "client/objects/globalprefs.h"
#include "client/windows/statusbarform.h"
#include "client/windows/toolbarform.h"
#include "client/objects/placement.h"
#include "client/objects/splash.h"
#include "client/objects/toolbarregistry.h"
#include "runtime/klstring.h"

namespace {

// Frame attributes for a form whose template cannot be read.
constexpr int32_t kNoTemplateAttrs = 0x0179;
constexpr int32_t kTemplateDocumentAttr = 0x0020;
// Keeps the placement of each form apart: template 154 is remembered as view 1154.
constexpr int32_t kViewOffset = 1000;
constexpr int32_t kKeyEscape = 27;
constexpr int32_t kCmdToolbarTop = 645;
constexpr int32_t kCmdToolbarBottom = 646;
constexpr int32_t kCmdToolbarLeft = 647;
constexpr int32_t kCmdToolbarRight = 648;

}  // namespace

const PropertyEntry* CTBWind::GetDescriptor() {
  // Built on the first call and never changed afterwards, so the pointer handed out stays valid.
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CWin::GetDescriptor(), "CTBWind", kClassIdTBWind, {});
  return d.data();
}

int32_t CTBWind::IsKindOf(int32_t classId) { return classId == kClassIdTBWind ? 1 : CWind::IsKindOf(classId); }

CTBWind::~CTBWind() {
  // The application's entry holds a pointer to this window and is looked up by the window's
  // address; it goes first, before the toolbar it would update is deleted.
  if (toolbarRegistered && gApplication != nullptr) gApplication->RemoveKeyedEntry(reinterpret_cast<intptr_t>(this));
  delete toolbar;
  toolbar = nullptr;
  delete statusBar;
  statusBar = nullptr;
}

int32_t CTBWind::SetStatusText(int32_t field, const char* text) {
  if (statusBar == nullptr) return 0;
  unsigned char pstring[256] = {};
  // The length must fit the string's one length byte, so longer text is cut to 255; null text
  // gives an empty field.
  const size_t n = std::min<size_t>(text != nullptr ? strlen(text) : 0, 255);
  pstring[0] = uint8_t(n);
  if (n > 0) memcpy(pstring + 1, text, n);
  return statusBar->SetFieldText(field, pstring);
}

int32_t CTBWind::SetStatusValue(int32_t value) {
  if (statusBar == nullptr || statusBar->bar() == nullptr) return 0;
  statusBar->bar()->SetStatus(kStatusNumber, &value);
  return 1;
}

namespace {
// A bar of this id shows unless the preferences say it is hidden; id 0 is no bar.
bool BarShownByPrefs(int32_t id) {
  // Starts as shown, so a bar appears when there are no preferences to ask.
  int32_t on = 1;
  if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->GetLong(id, 0, &on);
  return id != 0 && on != 0;
}
}  // namespace

int32_t CTBWind::CreateTBWindow(int32_t attrs, const RECT* rect, CCommander* next, int32_t view, int32_t toolbarRes,
                                int32_t statusRes, int32_t mode) {
  toolbarId = toolbarRes;
  statusBarId = statusRes;
  const int32_t result = Create(attrs, rect, next, view, mode);
  if (result != 0) return result;
  // Each bar shows unless the preferences say it is hidden.
  if (BarShownByPrefs(statusBarId)) ShowStatusBar();
  // The toolbar comes after the status bar, so that the area it is laid out in already leaves the
  // status bar out.
  if (BarShownByPrefs(toolbarId)) ShowToolbar(7);
  // The bars made the window larger than it was placed: it moves back inside the area.
  KeepInPlacementArea();
  return 0;
}

void CTBWind::UseBars(int32_t toolbarRes, int32_t statusRes) {
  // With apply set, a bar that is showing is exchanged at once without asking the preferences;
  // they are asked only when no bar is showing afterwards.
  SetStatusBarId(statusRes, 1);
  if (statusBar == nullptr && BarShownByPrefs(statusBarId)) ShowStatusBar();
  SetToolbarId(toolbarRes, 1);
  if (toolbar == nullptr && BarShownByPrefs(toolbarId)) ShowToolbar(7);
}

void CTBWind::GetViewArea(RECT* rect) {
  RECT client{};
  if (hwnd != nullptr) GetClientRect(hwnd, &client);
  *rect = client;
  // In a client area of 600 x 400, a status bar 20 high and a top toolbar 30 thick leave (0, 30,
  // 600, 380).
  if (statusBar != nullptr && statusBar->form != nullptr) rect->bottom -= statusBar->form->height;
  if (toolbar == nullptr || toolbar->form == nullptr) return;
  const int32_t t = toolbar->Thickness();
  switch (toolbar->form->position) {
    case kToolbarTop: rect->top += t; break;
    case kToolbarBottom: rect->bottom -= t; break;
    case kToolbarLeft: rect->left += t; break;
    case kToolbarRight: rect->right -= t; break;
    default: break;
  }
}

void CTBWind::GetBounds(RECT* rect) {
  GetContentRect(rect);
  RECT client{};
  RECT area{};
  if (hwnd != nullptr) GetClientRect(hwnd, &client);
  GetViewArea(&area);
  // Takes the bars' insets off the content rectangle edge by edge, as differences, because its
  // origin need not be that of the client area.
  rect->left += area.left - client.left;
  rect->top += area.top - client.top;
  rect->right -= client.right - area.right;
  rect->bottom -= client.bottom - area.bottom;
}

void CTBWind::PlaceBars() {
  RECT client{};
  GetClientRect(hwnd, &client);
  // The status bar takes the full width at the bottom; the toolbar is then placed in what remains,
  // so a vertical toolbar ends above it.
  if (statusBar != nullptr) statusBar->RelayoutBar(client);
  if (toolbar != nullptr && toolbar->form != nullptr) {
    if (statusBar != nullptr && statusBar->form != nullptr) client.bottom -= statusBar->form->height;
    toolbar->form->Place(client);
  }
}

// Makes room for a bar that grew by delta, or takes room back when delta is negative. Callers
// change the holder first where it appears or disappears, because PlaceBars at the end lays out
// whatever bars the window then has.
void CTBWind::BarResized(int32_t position, int32_t delta, bool keepFrame) {
  if (delta == 0 || hwnd == nullptr) return;
  const bool vertical = position == kToolbarLeft || position == kToolbarRight;
  std::vector<CWin*> panes;
  std::vector<RECT> places;
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) {
    // Toolbars are left out because PlaceBars positions them.
    if (!v->IsKindOf(kClassIdWin) || v->IsKindOf(kClassIdToolBarForm)) continue;
    if (panes.size() >= 100) break;
    panes.push_back(static_cast<CWin*>(v));
    RECT r{};
    // The places are noted before the window is resized, since the resize can itself move the
    // panes; the new places are worked out from these.
    v->GetFrameRect(&r);
    places.push_back(r);
  }
  RECT before{};
  GetWindowRect(hwnd, &before);
  // A maximised window cannot grow, and keepFrame is for a size the user has just chosen; in both
  // cases the panes pay for the bar.
  if (!IsZoomed(hwnd) && !keepFrame && !BarsKeepFrame()) {
    // MoveWindow places a child window in its parent's client coordinates (a document
    // window in the frame's client area), not on the screen.
    RECT outer = before;
    if (HWND container = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr)
      MapWindowPoints(nullptr, container, reinterpret_cast<POINT*>(&outer), 2);
    if (vertical) {
      outer.right += delta;
    } else {
      outer.bottom += delta;
    }
    // MoveWindow sends size messages before it returns; the flag stops them from saving this size
    // as the user's placement or laying the toolbar out again.
    moving = 1;
    MoveWindow(hwnd, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, TRUE);
    moving = 0;
    ReadViewRect();
  }
  RECT after{};
  GetWindowRect(hwnd, &after);
  // Compares the real frames instead of trusting the request, because the window may not have
  // taken the new size.
  const bool frameChanged = !EqualRect(&before, &after);
  for (size_t i = 0; i < panes.size(); ++i) {
    CWin* pane = panes[i];
    RECT r = places[i];
    // A top toolbar 30 thick moves a pane at (0, 0, 600, 400) to (0, 30, 600, 430) when the window
    // grew, but shrinks it to (0, 30, 600, 400) when the frame stayed. A bar at the right or
    // bottom moves nothing in a window that grew.
    if (frameChanged) {
      // The frame grew or shrank by the bar: the panes keep their size and move with it.
      if (position == kToolbarTop) OffsetRect(&r, 0, delta);
      if (position == kToolbarLeft) OffsetRect(&r, delta, 0);
    } else {
      // The frame stays: the panes give the bar room, or take the room back.
      if (position == kToolbarTop) r.top += delta;
      if (position == kToolbarLeft) r.left += delta;
      if (position == kToolbarRight) r.right -= delta;
      if (position == kToolbarBottom || position == kToolbarStatusBar) r.bottom -= delta;
    }
    pane->SetFrameRect(r);
  }
  PlaceBars();
}

int32_t CTBWind::DoCommand(int32_t command) {
  switch (command) {
    case kCmdToolbarTop:
    case kCmdToolbarBottom:
    case kCmdToolbarLeft:
    case kCmdToolbarRight:
      // Commands 645 to 648 become positions 0 to 3, so the position constants must keep the order
      // top, bottom, left, right.
      MoveToolbar(command - kCmdToolbarTop);
      return 1;
    case kCmdToolbarsChanged: {
      // A parameter of 0 means the application's current toolbar.
      const int32_t parameter = CurrentCommandParameter();
      ReloadToolbar(parameter != 0 ? parameter : gCurrentToolbarId);
      return 1;
    }
    default:
      // The bar commands come before the window's own; only what DoBarCommand does not take
      // reaches CWind.
      return DoBarCommand(command) ? 1 : CWind::DoCommand(command);
  }
}

// Runs as two changes: the old edge gives its room back, then the new edge claims it. Going from
// 30 thick at the top to 40 at the left means BarResized(top, -30) followed by BarResized(left,
// 40).
void CTBWind::MoveToolbar(int32_t position) {
  if (toolbar == nullptr || toolbar->form == nullptr || position < kToolbarTop || position > kToolbarRight) return;
  const int32_t from = toolbar->form->position;
  if (from == position) return;
  BarResized(from, -toolbar->Thickness());
  RECT area{};
  GetViewArea(&area);
  const bool vertical = position == kToolbarLeft || position == kToolbarRight;
  const bool wasVertical = from == kToolbarLeft || from == kToolbarRight;
  // Between opposite edges the layout stays and only the position changes; a turn between
  // horizontal and vertical needs Dock.
  if (vertical == wasVertical) {
    toolbar->SetPosition(position, area);
  } else {
    toolbar->Dock(position, area);
  }
  // The thickness is read again here, because the turned toolbar can have another one than before.
  BarResized(position, toolbar->Thickness());
}

void CTBWind::ReloadToolbar(int32_t id) {
  // Only a window showing this very toolbar reloads it, and the form in gChangedToolbar is passed
  // over.
  if (toolbar == nullptr || toolbar->form == nullptr || toolbarId != id || toolbar->form == gChangedToolbar) return;
  const int32_t before = toolbar->Thickness();
  if (!toolbar->Reload(-1).ok()) return;
  // Only the difference is passed on; a reload that keeps the thickness gives 0 and moves nothing.
  BarResized(toolbar->form->position, toolbar->Thickness() - before);
}

void CTBWind::ShowToolbar(int32_t mode) {
  if (hwnd == nullptr || toolbarId == 0 || toolbar != nullptr) return;
  auto* holder = new ToolbarHolder(mode == 4 ? 1 : 0);
  RECT area{};
  GetViewArea(&area);
  const int32_t edge = IsKindOf(47) ? 31 : 16;
  // The holder becomes the window's toolbar only after it has been built, so the area above is
  // measured without it and a failure leaves the window as it was.
  if (!holder->Create(this, toolbarId, edge, area, kToolbarPositionNotGiven)) {
    delete holder;
    return;
  }
  toolbar = holder;
  // Hiding and showing again keeps the same entry, since registration belongs to the window and
  // not to the toolbar.
  RegisterWithApplication();
  BarResized(toolbar->form->position, toolbar->Thickness());
}

namespace {
// The application's entry for a window's toolbar: brings whatever toolbar the window shows up
// to date from the command states the menus left.
class CWindowToolbarEntry : public CRegisteredToolbar {
 public:
  explicit CWindowToolbarEntry(CTBWind* window) : window_(window) {}
  intptr_t Key() const override { return reinterpret_cast<intptr_t>(window_); }
  void UpdateFromMenuBar(CKLMenuBar* bar) override {
    // The toolbar is looked up on each update, as it may have been hidden or exchanged since the
    // entry was made.
    if (bar != nullptr && window_ != nullptr && window_->toolbar != nullptr)
      window_->toolbar->UpdateStates(GetCommandStates());
  }
  void Detach() override { window_ = nullptr; }

 private:
  CTBWind* window_;  // not owned: the window removes this entry in its destructor
};
}  // namespace

void CTBWind::RegisterWithApplication() {
  if (toolbarRegistered || gApplication == nullptr) return;
  auto* entry = new CWindowToolbarEntry(this);
  // An accepted entry is left to the application; a refused one is deleted here, and the next
  // ShowToolbar tries again because the flag stays false.
  if (gApplication->RegisterToolbar(entry)) {
    toolbarRegistered = true;
  } else {
    delete entry;
  }
}

void CTBWind::HideToolbar(int32_t /*forget*/) {
  if (toolbar == nullptr) return;
  // Position and thickness are read before the holder is deleted, and the pointer is cleared
  // before BarResized, which would otherwise lay out a deleted toolbar.
  const int32_t position = toolbar->form != nullptr ? toolbar->form->position : kToolbarTop;
  const int32_t thickness = toolbar->Thickness();
  delete toolbar;
  toolbar = nullptr;
  BarResized(position, -thickness);
}

void CTBWind::SetToolbarId(int32_t id, int32_t apply) {
  if (id == toolbarId) return;
  const bool shown = toolbar != nullptr;
  if (apply && shown) HideToolbar(0);
  // Set between hiding and showing, because ShowToolbar loads whatever toolbarId holds. Without
  // apply, a toolbar on screen stays and only the id changes.
  toolbarId = id;
  if (apply && shown) ShowToolbar(7);
}

void CTBWind::SetStatusBarId(int32_t id, int32_t apply) {
  if (id == statusBarId) return;
  const bool shown = statusBar != nullptr;
  if (apply && shown) {
    // The preference of the bar shown stays as it is: only the window's bar changes.
    const int32_t thickness = statusBar->form != nullptr ? statusBar->form->height : 0;
    delete statusBar;
    statusBar = nullptr;
    BarResized(kToolbarStatusBar, -thickness);
  }
  statusBarId = id;
  if (apply && shown) ShowStatusBar();
}

void CTBWind::SavePlacement(int32_t sized) {
  // A move made for a bar is not the user's choice of place, so it is not saved.
  if (moving) return;
  CWind::SavePlacement(sized);
  // After a real resize the toolbar may have to wrap differently for the new length.
  if (sized) FitToolbarLength();
}

void CTBWind::FitToolbarLength() {
  if (moving || toolbar == nullptr || toolbar->form == nullptr || hwnd == nullptr) return;
  ToolBarForm* bar = toolbar->form;
  if (bar->position > kToolbarRight) return;  // a floating toolbar has a window of its own
  RECT span{};
  GetClientRect(hwnd, &span);
  if (statusBar != nullptr && statusBar->form != nullptr) span.bottom -= statusBar->form->height;
  const bool vertical = bar->position == kToolbarLeft || bar->position == kToolbarRight;
  // Length runs along the edge: the height of a vertical toolbar, the width of a horizontal one.
  const int32_t length = vertical ? bar->height : bar->width;
  if (length == (vertical ? span.bottom - span.top : span.right - span.left)) return;
  // A narrower window can wrap the buttons into more rows: if the thickness goes from 30 to 60,
  // the panes give up 30 and the frame keeps the size it was given.
  const int32_t before = toolbar->Thickness();
  (void)toolbar->Relayout(span, 1);
  BarResized(bar->position, toolbar->Thickness() - before, true);
}

void CTBWind::Resized(int32_t width, int32_t height) {
  viewWidth = width;
  viewHeight = height;
  CWind::Resized(width, height);
  // The bars are moved to the new edges before FitToolbarLength compares the toolbar's length with
  // them.
  if (toolbar != nullptr || statusBar != nullptr) PlaceBars();
  // Maximising and restoring save no placement, but the toolbar still has to span the view.
  FitToolbarLength();
}

int32_t CTBWind::GetIdealSize(RECT* rect) {
  const int32_t answer = CWind::GetIdealSize(rect);
  // 0 means there is no ideal size, so the rectangle is left as the base class gave it.
  if (answer == 0) return 0;
  if (toolbar != nullptr && toolbar->form != nullptr) {
    // A toolbar at the left or right costs width, any other costs height; a content of 300 x 200
    // with a top toolbar of 30 and a status bar of 20 needs 300 x 250.
    const bool vertical = toolbar->form->position == kToolbarLeft || toolbar->form->position == kToolbarRight;
    if (vertical) {
      rect->right += toolbar->Thickness();
    } else {
      rect->bottom += toolbar->Thickness();
    }
  }
  if (statusBar != nullptr && statusBar->form != nullptr) rect->bottom += statusBar->form->height;
  return answer;
}

bool CTBWind::IsContentPane(CView* view) {
  // The bars are subviews like the panes, but they must not count as the window's content.
  if (toolbar != nullptr && view == toolbar->form) return false;
  if (statusBar != nullptr && view == statusBar->form) return false;
  return CWind::IsContentPane(view);
}

void CTBWind::ShowStatusBar() {
  if (hwnd == nullptr || statusBarId == 0 || statusBar != nullptr) return;
  auto* holder = new StatusBarHolder;
  RECT client{};
  GetClientRect(hwnd, &client);
  if (!holder->CreateBar(this, statusBarId, IsKindOf(47) ? 31 : 16, client)) {
    delete holder;
    return;
  }
  statusBar = holder;
  // Also moves a toolbar already shown, since PlaceBars lays it out again above the new status
  // bar.
  BarResized(kToolbarStatusBar, statusBar->form->height);
}

void CTBWind::HideStatusBar(int32_t /*forget*/) {
  if (statusBar == nullptr) return;
  const int32_t thickness = statusBar->form != nullptr ? statusBar->form->height : 0;
  delete statusBar;
  statusBar = nullptr;
  // Written under the bar's id, so BarShownByPrefs answers false for it from now on; HideToolbar
  // writes no such preference.
  if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->SetLong(statusBarId, 0, 0);
  BarResized(kToolbarStatusBar, -thickness);
}

// Accepts whatever the form holds. The answer matters only for the OK command, which passes 0;
// OpenFormEx passes 1 and ignores it.
int32_t CFormWind::Validate(int32_t /*flag*/) { return 1; }

// Answers -1 when the window or the form pane cannot be made. An error in loading the form's
// template does not stop the opening: the window is still shown and the error is answered at the
// end, so the caller has to dispose of the window if it does not want it.
KLErr CFormWind::OpenFormEx(int32_t templateId, int32_t attrs, int32_t withToolbar, int32_t withStatusBar, int32_t mode) {
  FormInfo info;
  const bool haveTemplate = GetFormInfo(kTemplateTypeForm, templateId, &info).ok();
  const int32_t templateAttrs = haveTemplate ? info.frameAttrs : kNoTemplateAttrs;
  RECT size = haveTemplate ? info.bounds : RECT{};
  const int32_t width = size.right - size.left, height = size.bottom - size.top;
  const int32_t view = templateId + kViewOffset;
  // -1 asks for the template's own attributes with the document bit added; given attributes are
  // used unchanged.
  const int32_t frameAttrs = attrs != -1 ? attrs : templateAttrs | kTemplateDocumentAttr;
  RECT rect{};
  if (FindWindowPlacement(view, &rect, nullptr)) {
    // Only the remembered corner is used when the template gives a size: left 100 and a width of
    // 300 give right 400. Without a template size the remembered size stays.
    if (width > 0 && height > 0) {
      rect.right = rect.left + width;
      rect.bottom = rect.top + height;
    }
  } else {
    rect = RECT{0, 0, width, height};
    if (width > 0 && height > 0) CenterWindowRect(&rect, frameAttrs);
  }
  if (CreateTBWindow(frameAttrs, &rect, gApplication, view, withToolbar, withStatusBar, mode) != 0) {
    // A form given beforehand is not in the view tree yet: nothing else would free it.
    if (form != nullptr && form->hwnd == nullptr) CPropertyRoot::Dispose(form);
    form = nullptr;
    return -1;
  }
  // A window may be given its form (a class of its own) before it opens; the form pane is
  // made here either way.
  if (form == nullptr) {
    form = new CForm;
    if (form == nullptr) return kClassLibErrMemory;
  }
  // A form that already has its window is left where it is; otherwise its pane is made to fill the
  // area between the bars.
  if (form->hwnd == nullptr) {
    form->SetRefCon(1);
    RECT area{};
    GetViewArea(&area);
    if (form->CreatePane(kViewFormPane, area, this, this) != 0) {
      CPropertyRoot::Dispose(form);
      form = nullptr;
      return -1;
    }
    ShowWindow(form->hwnd, SW_SHOW);
  }
  KLErr err = form->IByResource(kTemplateTypeForm, templateId, 1, 0);
  (void)form->CanBeTarget();
  (void)Validate(1);
  if (haveTemplate) {
    SetTitle(KLPStrToString(info.title).c_str());
  }
  // Gives the focus to the first box only if loading the form has not already made a box current.
  if (form->current == nullptr) (void)form->FocusFirstBox(0, nullptr);
  // Laid out for the form it now holds: scroll bars only where the form is larger.
  form->AdjustScrollBars();
  Show();
  InvalidateAll();
  return err;
}

int32_t CFormWind::DoCommand(int32_t command) {
  switch (command) {
    case kCmdFormOK:
      // Stores the box still being edited first, so that Validate sees its latest text; a 0 from
      // Validate keeps the window open.
      if (form != nullptr) (void)form->CommitEdit();
      if (Validate(0)) Close();
      return 0;
    case kCmdFormCancel:
      Close();
      return 0;
    default:
      return CTBWind::DoCommand(command);
  }
}

int32_t CFormWind::DoKey(int32_t character, int32_t key) {
  // Escape is recognised either as the character 27 or as the virtual key, whichever the caller
  // fills in.
  if (character == kKeyEscape || key == VK_ESCAPE) {
    (void)PostObjectCommand(this, kCmdFormCancel, 0);
    return 1;
  }
  return CCommander::DoKey(character, key);
}
