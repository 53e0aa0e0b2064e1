/*
 * Fills and runs the one window of draggable toolbar buttons. OpenCustomizeToolbar sets the shared
 * window pointer and editing mode before the form opens, because LoadEmbedded reaches its window
 * through that pointer. FillCategories then scans the toolbar templates into the choice box, and
 * each new choice goes through OnBoxAction to ShowCategory, which swaps the embedded toolbar.
 * Hover reports from toolbars arrive separately and end in the description box. The window's
 * destructor undoes both globals, so closing and a failed opening share one cleanup path.
 */
#include "client/windows/customizetoolbar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/objects/commander.h"
#include "client/objects/commandstates.h"
#include "client/windows/toolbarform.h"
#include "runtime/klmenu.h"
#include "runtime/klres.h"
#include "runtime/klstrlist.h"

namespace {

CCustomizeToolbarWind* gCustomizeWindow = nullptr;

// Two commands whose help texts have ids of their own.
constexpr uint32_t kCmdHelpAlias1 = 0x8000008D;
constexpr uint32_t kCmdHelpAlias2 = 0x8000008E;
constexpr int32_t kHelpAlias1 = 641;
constexpr int32_t kHelpAlias2 = 642;
constexpr int32_t kChoiceTextMax = 255;

// Carries the exclusion list into the resource enumeration and the accepted ids out of it.
struct CategoryScan {
  const int32_t* excluded = nullptr;
  std::vector<int32_t> ids;
};

// Answers 1 both for a skipped and for an accepted id, and 0 only when the accepted one fills the
// list to its limit of 100.
int32_t CollectCategory(KLOSType, int32_t id, const unsigned char*, void* data) {
  auto* scan = static_cast<CategoryScan*>(data);
  if (id < kFirstToolbarCategory || id > kLastToolbarCategory || id == kSpacerToolbarId) return 1;
  if (scan->excluded != nullptr) {
    // Slot 0 is the count, so the ids run from 1 to that count: {2, 11003, 11007} excludes two
    // categories.
    for (int32_t i = 1; i <= scan->excluded[0]; ++i) {
      if (scan->excluded[i] == id) return 1;
    }
  }
  // The same id may be enumerated more than once; a second entry would show the category twice.
  if (std::find(scan->ids.begin(), scan->ids.end(), id) != scan->ids.end()) return 1;
  scan->ids.push_back(id);
  return scan->ids.size() < size_t(kMaxToolbarCategories) ? 1 : 0;
}

// The category's name: the template's title, without the characters that end a choice
// entry or its value (a name from the preferences file could hold them).
std::string CategoryName(int32_t id) {
  FormInfo info;
  // The number stands in for a template whose title cannot be read, and below for an empty title,
  // so that each entry has a visible name.
  if (!GetFormInfo(kTemplateTypeToolbar, id, &info).ok()) return std::to_string(id);
  std::string name(reinterpret_cast<const char*>(info.title + 1), info.title[0]);
  for (char& c : name) {
    if (c == ';' || c == '=') c = ' ';
  }
  return name.empty() ? std::to_string(id) : name;
}

}  // namespace

int32_t CCustomizeToolbarForm::OnBoxAction(CBox* box) {
  if (box == nullptr || box->ID != kBoxToolbarCategories) return 1;
  int32_t chosen = 0;
  // Acts only on a real change: choosing the shown category again would rebuild the same toolbar,
  // and 0 stands for no category.
  if (GetBoxLong(box, &chosen) && chosen != category && chosen != 0) {
    category = chosen;
    ShowCategory();
  }
  return 1;
}

bool CCustomizeToolbarForm::BoxRectInPane(int32_t id, RECT* rect) {
  if (!GetBoxFrameRect(id, 0, rect)) return false;
  // Subtracting the view's origin allows for scrolling: with viewRect.top at 50, a box at 80 lies
  // at 30 in the pane.
  OffsetRect(rect, -viewRect.left, -viewRect.top);
  return true;
}

ToolBarForm* CCustomizeToolbarForm::LoadEmbedded(int32_t id, const RECT& area) {
  // The toolbar is built for the window, but the pane is passed as its parent below.
  auto* window = static_cast<CTBWind*>(gCustomizeWindow);
  if (window == nullptr || window->hwnd == nullptr) return nullptr;
  int32_t position = 0, style = 0;
  if (!ReadToolbarHeader(id, &position, &style).ok()) return nullptr;
  auto* bar = new ToolBarForm;
  bar->position = kToolbarEmbedded;
  bar->style = style == kToolbarStyleNotGiven ? kToolbarSmall : style;
  bar->wrap = 1;
  // Unlocked: its buttons are only dragged (copied) out, never pressed, and it never saves.
  // A child of the form pane, so it stays over the boxes it sits on.
  if (!bar->LoadToolbar(window, id, &area, this).ok()) {
    // The bar failed to load, so it is disposed of here and the caller's pointer stays null.
    CPropertyRoot::Dispose(bar);
    return nullptr;
  }
  bar->InvalidateAll();
  return bar;
}

int32_t CCustomizeToolbarForm::FillCategories(int32_t currentId, const int32_t* excluded) {
  CategoryScan scan;
  scan.excluded = excluded;
  (void)KLEnumResources(kTemplateTypeToolbar, CollectCategory, &scan);
  // Sorting makes the choice's order independent of the enumeration and makes front() below the
  // lowest id.
  std::sort(scan.ids.begin(), scan.ids.end());
  std::string choices;
  for (int32_t id : scan.ids) {
    // Room for a 255-character name, '=', a five-digit id, ';' and the ending zero: 263 of 271
    // bytes.
    char entry[kChoiceTextMax + 16];
    snprintf(entry, sizeof entry, "%s=%d;", CategoryName(id).substr(0, kChoiceTextMax).c_str(), static_cast<int>(id));
    choices += entry;
  }
  category = currentId;
  // A current id given by the caller is kept even if the scan did not offer it; with nothing
  // found, category stays 0 and no buttons are loaded.
  if (category == 0 && !scan.ids.empty()) category = scan.ids.front();
  (void)SetBoxExtraData(kBoxToolbarCategories, choices.data(), static_cast<int32_t>(choices.size()));
  (void)SetBoxLong(GetBoxPtr(kBoxToolbarCategories, 0), category);
  RECT label{};
  // The spacer is made once; filling the categories again keeps it.
  if (spacer == nullptr && BoxRectInPane(kBoxToolbarSpacerLabel, &label)) {
    // A place 36 wide and 30 high beside the label: a label ending at 100 with its top at 50 gives
    // (104, 44, 140, 74).
    RECT place{label.right + 4, label.top - 6, label.right + 40, label.top + 24};
    spacer = LoadEmbedded(kSpacerToolbarId, place);
  }
  ShowCategory();
  return static_cast<int32_t>(scan.ids.size());
}

void CCustomizeToolbarForm::ShowCategory() {
  RECT area{};
  if (!BoxRectInPane(kBoxToolbarButtonsArea, &area)) return;
  // One pixel in on each side keeps the toolbar inside the box's border; this counts only for the
  // first toolbar, later ones take their place from the old one.
  InflateRect(&area, -1, -1);
  if (buttons != nullptr) {
    RECT old{};
    buttons->GetFrameRect(&old);
    area = old;  // the new toolbar takes the old one's place
    ToolBarForm* doomed = buttons;
    // The member is cleared before the disposal, so it never points at a toolbar being destroyed,
    // and it stays null if the next load fails.
    buttons = nullptr;
    CPropertyRoot::Dispose(doomed);
  }
  if (category != 0) buttons = LoadEmbedded(category, area);
}

void CCustomizeToolbarForm::ShowDescription(int32_t command, const unsigned char* prefix) {
  if (command == hovered) return;
  hovered = command;
  unsigned char text[256] = {};
  if (command != 0) {
    // String lists hold 16 texts each, counted from 1: command 670 gives id 23070, which is list
    // 1441, text 15.
    int32_t id = command + kCommandHelpStringBase;
    if (static_cast<uint32_t>(command) == kCmdHelpAlias1) id = kHelpAlias1;
    if (static_cast<uint32_t>(command) == kCmdHelpAlias2) id = kHelpAlias2;
    unsigned char help[256] = {};
    (void)KLGetIndString(help, id / 16, id % 16 + 1);
    size_t n = 0;
    if (prefix != nullptr) {
      n = prefix[0];
      memcpy(text + 1, prefix + 1, n);
    }
    // Prefix and help share the 255 characters of a KLStr255; the help text is cut to what the
    // prefix leaves.
    const size_t take = std::min<size_t>(help[0], 255 - n);
    memcpy(text + 1 + n, help + 1, take);
    text[0] = static_cast<unsigned char>(n + take);
  }
  SetDescription(text);
}

void CCustomizeToolbarForm::SetDescription(const unsigned char* text) {
  CBox* box = GetBoxPtr(kBoxToolbarDescription, 0);
  if (box == nullptr) return;
  (void)SetBoxData(box, text + 1, text[0]);
  box->Redraw(kDrawAll);
}

void CCustomizeToolbarForm::ClearDescription() {
  const unsigned char empty[1] = {0};
  SetDescription(empty);
  // -1 matches neither 0 nor a real button, so the next hover, even over the same button as
  // before, writes its text again.
  hovered = -1;
}

CCustomizeToolbarWind::~CCustomizeToolbarWind() {
  if (gCustomizeWindow == this) gCustomizeWindow = nullptr;
  gToolbarEditing = 0;
}

void CCustomizeToolbarWind::UpdateMenus() {
  CFormWind::UpdateMenus();
  // Both the menu item and the command state are disabled, since toolbar buttons take their state
  // from the latter.
  if (gMenuBar != nullptr) (void)gMenuBar->DisableItem(kCmdCustomizeToolbar);
  (void)GetCommandStates()->DisableCommand(kCmdCustomizeToolbar);
}

KLErr OpenCustomizeToolbar() {
  if (gCustomizeWindow != nullptr) {
    gCustomizeWindow->Select();
    return 0;
  }
  auto* window = new CCustomizeToolbarWind;
  auto* pane = new CCustomizeToolbarForm;
  gCustomizeWindow = window;
  gToolbarEditing = 1;
  pane->hovered = -1;
  window->form = pane;
  const KLErr err = window->OpenForm(kCustomizeToolbarTemplate);
  if (!err.ok()) {
    // The form needs no disposal here: OpenFormEx has either put it in the window's view tree or
    // disposed of it.
    CPropertyRoot::Dispose(window);  // clears the reference and editing mode
    return err;
  }
  const int32_t current = gCurrentToolbarId;
  // The current toolbar may be none of the categories, or the spacer; 0 then makes FillCategories
  // start with the lowest id.
  const bool isCategory = current >= kFirstToolbarCategory && current <= kLastToolbarCategory && current != kSpacerToolbarId;
  (void)window->customize()->FillCategories(isCategory ? current : 0, nullptr);
  return 0;
}

CCustomizeToolbarWind* CustomizeToolbarWindow() { return gCustomizeWindow; }

void CustomizeToolbarHover(int32_t command) {
  // Toolbars may report a hover at any time, so without the window or its form this does nothing.
  if (gCustomizeWindow != nullptr && gCustomizeWindow->form != nullptr) {
    gCustomizeWindow->customize()->ShowDescription(command, nullptr);
  }
}
