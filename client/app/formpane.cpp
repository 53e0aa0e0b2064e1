// The form pane's own layout work: scrolling the attachment list into view, putting a box of
// another class in the place of one the template made, and the attachment list's rows.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/formdoc.h"
#include "client/app/objfactory.h"
#include "client/forms/fieldsupport.h"
#include "client/forms/group.h"
#include "client/lists/slotarray.h"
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

// ---- The attachment list's rows ----

namespace {

constexpr size_t kRecordKind = 0, kRecordFlagsB = 7, kRecordIcon = 12, kRecordSize = 14;
constexpr uint8_t kStatusBIconOverride = 0x04;
constexpr int32_t kIconFlaggedEntry = 7020;
// Where the name starts and how far the size stays from the right edge.
constexpr int32_t kNameIndent = 20;
constexpr int32_t kSizeMargin = 5;
constexpr int32_t kIconStrip = 16;

int16_t Word(const uint8_t* record, size_t at) { return static_cast<int16_t>(record[at] << 8 | record[at + 1]); }

}  // namespace

const uint8_t* CMLItemBox::Record() const {
  return items != nullptr ? items->GetSlotPtr(itemNumber) : nullptr;
}

int32_t CMLItemBox::IconId() const {
  const uint8_t* record = Record();
  if (record == nullptr) return 0;
  if ((record[kRecordFlagsB] & kStatusBIconOverride) != 0) return kIconFlaggedEntry;
  const int32_t own = std::abs(static_cast<int32_t>(Word(record, kRecordIcon)));
  if (own != 0 && ColourIconExists(own)) return own;
  return ObjTypeToIconId(record[kRecordKind]);
}

std::string CMLItemBox::SizeText() const {
  const uint8_t* record = Record();
  if (record == nullptr) return {};
  // The size word counts kilobytes, or megabytes when negative.
  const int16_t size = Word(record, kRecordSize);
  return size >= 0 ? std::to_string(size) + "K" : std::to_string(-static_cast<int32_t>(size)) + "M";
}

void CMLItemBox::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  DrawBackground();
  if (const int32_t icon = IconId(); icon != 0) {
    const RECT strip{content.left, content.top, content.left + kIconStrip, content.bottom};
    (void)DrawFieldIcon(this, icon, strip, (Attrs & kBoxHighlighted) ? 0x80 : 0, nullptr);
  }
  const std::string size = SizeText();
  const int32_t sizeWidth = BoxTextWidth(this, size.data(), static_cast<int32_t>(size.size()));
  if (!size.empty()) {
    const RECT at{content.right - kSizeMargin - sizeWidth, content.top, content.right - kSizeMargin, content.bottom};
    DrawLabelText(at, size.data(), static_cast<int32_t>(size.size()));
  }
  RECT name = content;
  name.left += kNameIndent;
  name.right = std::max<LONG>(name.left, content.right - kSizeMargin - sizeWidth - kSizeMargin);
  const std::string text = Text();
  DrawLabelText(name, text.data(), static_cast<int32_t>(text.size()));
}
