#include "client/listwin/listpreview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/propertyroot.h"

namespace {

// The live panes: a reply that comes for a pane after it went finds nothing.
std::vector<CListPreviewPane*>& LivePanes() {
  static std::vector<CListPreviewPane*> panes;
  return panes;
}
uint32_t gNextSerial = 1;

constexpr char kEmptyHint[] = "Select an item to preview it here.";

}  // namespace

CListPreviewPane::CListPreviewPane() {
  serial_ = gNextSerial++;
  if (gNextSerial == 0) gNextSerial = 1;
  LivePanes().push_back(this);
}

CListPreviewPane::~CListPreviewPane() {
  auto& live = LivePanes();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  ReleaseContent();
}

const PropertyEntry* CListPreviewPane::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CListPreviewPane", kClassIdListPreviewPane,
      {{"WindPaneRect", kPropTypeRect, &windPaneRect, 2}, {"hSizing", kPropTypeShort, &hSizing, 78},
       {"vSizing", kPropTypeShort, &vSizing, 79}, {"WhichView", kPropTypeLong, &whichView, 1}});
  return d.data();
}

int32_t CListPreviewPane::IsKindOf(int32_t classId) {
  return classId == kClassIdListPreviewPane ? 1 : CPane::IsKindOf(classId);
}

void RegisterListPreviewPaneClass() {
  (void)RegClassProc(kClassIdListPreviewPane, []() -> CPropertyRoot* { return new CListPreviewPane; });
}

int32_t CListPreviewPane::Init(CWin* parentWin, int32_t id, const RECT& rect) {
  mdiChild = 0;
  if (CreateWithAttrs(&rect, id, kFrameChild, parentWin, parentWin, 0) != 0) return -1;
  windowFrameAttrs = 0;
  SetSizing(0, 0);
  return 0;
}

CListPreviewPane* CListPreviewPane::FromSerial(uint32_t serial) {
  if (serial == 0) return nullptr;
  for (CListPreviewPane* pane : LivePanes()) {
    if (pane->serial_ == serial) return pane;
  }
  return nullptr;
}

void CListPreviewPane::SetContent(void* object, void (*release)(void*)) {
  if (object != content_) ReleaseContent();
  content_ = object;
  release_ = release;
}

void CListPreviewPane::ReleaseContent() {
  void* object = content_;
  void (*release)(void*) = release_;
  content_ = nullptr;
  release_ = nullptr;
  // The object lets go of its panes first, then they go with the rest of the subviews.
  if (object != nullptr && release != nullptr) release(object);
  for (CView* v = firstSubview; v != nullptr;) {
    CView* next = v->nextSibling;
    CPropertyRoot::Dispose(v);
    v = next;
  }
  activeSubview = nullptr;
  shownRow = -1;
  if (hwnd != nullptr) InvalidateAll();
}

void CListPreviewPane::ForgetContent(void* object) {
  if (object == nullptr || object != content_) return;
  release_ = nullptr;
  ReleaseContent();
}

void CListPreviewPane::Draw(const RECT& /*area*/) {
  const RECT f = viewRect;
  HBRUSH window = CreateSolidBrush(PortGetSysColor(kPortColorWindow));
  FillRect(PortGetDC(), &f, window);
  DeleteObject(window);
  if (firstSubview != nullptr) return;
  PortSysColor(kPortColorShadow, 0);
  const int32_t n = static_cast<int32_t>(std::strlen(kEmptyHint));
  const int32_t width = PortTextWidth(kEmptyHint, n);
  PortMoveTo(f.left + std::max<int32_t>(8, (f.right - f.left - width) / 2), f.top + (f.bottom - f.top) / 2);
  PortDrawText(kEmptyHint, n);
}
