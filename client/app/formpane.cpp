// The form pane's own layout work: scrolling the attachment list into view and putting a box
// of another class in the place of one the template made.
#include <algorithm>
#include <vector>

#include "client/app/formdoc.h"
#include "client/forms/group.h"
#include "client/objects/box.h"

namespace {

constexpr int32_t kBoxAttachments = 13;
// A box or array changed from its template's class.
constexpr uint32_t kAttrReplaced = 0x200;
// The most data a replacement takes over.
constexpr int32_t kReplacedDataMax = 500;
// The row height used when the attachments give none.
constexpr int32_t kDefaultRowHeight = 20;

}  // namespace

void CDirectoryForm::ScrollToAttachments() {
  if (document == nullptr) return;
  CBox* list = GetBoxByID(kBoxAttachments);
  if (list == nullptr) list = GetBoxPtr(kBoxAttachments, 0);
  if (list == nullptr) return;
  const RECT f = list->frame;
  const int32_t count = document->AttachmentCount();
  int32_t rowHeight = count > 0 ? (f.bottom - f.top) / count : 0;
  if (rowHeight < 1) rowHeight = kDefaultRowHeight;
  const RECT band{f.left, f.bottom - rowHeight, f.right, f.bottom};
  RevealRect(&band);
}

int32_t CDirectoryForm::ReplaceBoxByClass(int32_t id, int32_t classId) {
  CBox* old = GetBoxPtr(id, 0);
  if (old != nullptr) {
    CBox* parentBox = old->parentBox;
    if (parentBox == nullptr || !parentBox->IsGroup()) return 0;
    auto* group = static_cast<CGroup*>(parentBox);
    CBox* fresh = NewBoxByClassID(classId);
    if (fresh == nullptr) return 0;
    fresh->Init(old->Attrs | kAttrReplaced, old->ID, old->Bounds);
    std::vector<uint8_t> data(kReplacedDataMax);
    const int32_t n = std::clamp(old->GetData(data.data(), kReplacedDataMax), 0, kReplacedDataMax);
    if (n > 0) (void)fresh->SetData(data.data(), n);
    const bool wasCurrent = current == old;
    if (wasCurrent && editor != nullptr) CloseEditPane();
    if (group->InsertChild(fresh, group->IndexOf(old)) == 0) {
      CPropertyRoot::Dispose(fresh);
      return 0;
    }
    group->RemoveChild(old);
    group->Attrs |= kAttrReplaced;
    if (wasCurrent) current = fresh;
    fresh->Invalidate(kDrawAll);
    return 1;
  }
  CGroup* array = GetBoxByID(id);
  // A list of rows (a fixed list or a box array) makes its rows of the new class.
  if (array == nullptr || !array->IsKindOf(kClassIdFixedList)) return 0;
  array->Attrs |= kAttrReplaced;
  array->SetChildType(classId);
  return 1;
}
