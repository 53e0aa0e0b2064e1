/*
 * Turns the font table into a semicolon-separated choice list and lets a font name be typed in an
 * edit pane on behalf of another window. Open records the current target before the pane can take
 * the focus; from then on keys, menus and the resulting font command are directed at that
 * remembered target. Losing the focus is what applies the name and closes the pane.
 */
#include "client/forms/fontname.h"

#include <cstring>
#include <string>

#include "client/forms/form.h"
#include "client/objects/fonttable.h"
#include "client/objects/view.h"

namespace {

constexpr uint32_t kListStep = 10000;
constexpr int32_t kNameEditLimit = 32000;
const int32_t kEndingKeys[] = {9, 13, 145, 27, 38, 40, 0};

struct ListWriter {
  KLHandle list;
  uint32_t used = 0;
  bool full = false;
};

// Names start with a length byte: a 5-letter name after 6 used bytes needs 12, with ';' at offset
// 11. A non-zero answer reports that no more can be added.
int32_t AppendName(const FontEntry* entry, int32_t, int32_t, int32_t, void* data) {
  auto& w = *static_cast<ListWriter*>(data);
  const uint32_t n = entry->name[0];
  const uint32_t need = w.used + n + 1;
  if (need > KLGetHandleSize(w.list) && KLSetHandleSize(w.list, KLGetHandleSize(w.list) + kListStep) != kNoErr) {
    w.full = true;
    return 1;
  }
  // Locked only after any growth, because resizing may move the block.
  KLHandleLock lock(w.list);
  if (!lock) return 1;
  std::memcpy(lock.bytes() + w.used, entry->name + 1, n);
  lock.bytes()[w.used + n] = ';';
  w.used = need;
  return 0;
}

bool IsEndingKey(int32_t key) {
  for (const int32_t* k = kEndingKeys; *k != 0; ++k) {
    if (*k == key) return true;
  }
  return false;
}

}  // namespace

// An existing handle is reused: it is set to the working size, filled from the start and then
// trimmed to the bytes used.
KLErr BuildFontNameList(KLHandle* list) {
  if (*list == 0) {
    *list = KLNewHandle(kListStep);
    if (*list == 0) return kKLErrMemFull;
  } else {
    const KLErr err = KLSetHandleSize(*list, kListStep);
    if (err != kNoErr) return err;
  }
  ListWriter w{*list};
  if (CFontTable* table = PortFontTable()) table->ForEach(AppendName, &w);
  (void)KLSetHandleSize(*list, w.used);
  return kNoErr;
}

int32_t CFontNameEditPane::Open(CView* parentView, const RECT& rect, CCommander* next, const char* text,
                                int32_t length) {
  // Must be read before the pane takes the focus, or the window to return to would be lost.
  target = gTarget != nullptr && gTarget->IsKindOf(kClassIdView) ? gTarget : nullptr;
  multiLine = 0;
  if (Create(parentView, 0, rect, kViewInPlaceEditor, next, -1) != 0) return -1;
  // A toolbar does not take the focus; the name is typed here all the same.
  acceptFocus = 1;
  SetLimit(kNameEditLimit);
  hostKeys = kEndingKeys;
  (void)SetText(text, length);
  return 0;
}

int32_t CFontNameEditPane::DoKey(int32_t character, int32_t key) {
  if (IsEndingKey(key)) {
    if (target != nullptr && IsWindowObjectOpen(target)) return target->CanBeTarget();
    return 0;
  }
  return CEditPane::DoKey(character, key);
}

// The typed name is read while the pane still exists, and the close request is posted rather than
// carried out inside this call.
void CFontNameEditPane::ResignTarget() {
  if (target != nullptr && GetTextLength() > 0) {
    std::string name(static_cast<size_t>(GetTextLength()) + 1, 0);
    name.resize(static_cast<size_t>(GetText(name.data(), static_cast<int32_t>(name.size()))));
    CFontTable* table = PortFontTable();
    const int32_t number = table != nullptr ? table->GetFontNumByName(1, name.c_str()) : -1;
    (void)PostObjectCommand(target, kCmdFontBase + number, 0);
  }
  (void)PostObjectCommand(this, kCmdCloseEditorOrPopup, 0);
  CEditPane::ResignTarget();
}

// While the remembered window is open the menus show its state, not the pane's.
void CFontNameEditPane::UpdateMenus() {
  if (target != nullptr && IsWindowObjectOpen(target)) {
    target->UpdateMenus();
    return;
  }
  CEditPane::UpdateMenus();
}
