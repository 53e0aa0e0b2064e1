/*
 * Copies values between form boxes and the properties of an object, and builds the global
 * preferences that way. GetRelatedProp works out which property, and which bits of it, a box
 * stands for; both copy directions start from its answer. IGlobalPrefs loads a temporary form and
 * stores the defaults of its bound boxes in the new object. CreateGlobalPrefs makes that object
 * global only after it has been filled.
 */
#include "client/windows/prefsbinding.h"

#include <vector>

#include "client/forms/form.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/objects/box.h"
#include "client/objects/globalprefs.h"
#include "runtime/klconsole.h"

namespace {

constexpr int32_t kPropRelated = 81;
constexpr int32_t kMaxString = 1023;

uint32_t Mask(int32_t width) {
  if (width <= 0) return 0;
  // Shifting a 32-bit number by 32 is undefined in C++, so full width is answered separately. A
  // width of 3 gives 7.
  if (width >= 32) return 0xFFFFFFFFu;
  return (1u << width) - 1;
}

bool IsTabGroup(CBox* box) {
  return box->IsKindOf(kClassIdMainTabGroup) || box->IsKindOf(kClassIdSingleTabGroup);
}

// Called for the boxes of the preferences form, with the preferences object in `data`. Only
// kBoxBindsProperty counts here, whereas BoxBindsProperty also accepts the alternative flag.
int32_t StoreDefault(CBox* box, void* data) {
  if (!box->IsGroup() && (box->Attrs & kBoxBindsProperty) != 0) {
    UpdateObjectFromBox(box, static_cast<CPropertyRoot*>(data));
  }
  return 0;
}

}  // namespace

int32_t ExtractBits(int32_t value, int32_t offset, int32_t width) {
  if (offset < 0 || offset > 31) return 0;
  // The unsigned shift keeps a negative value from filling the field with sign bits. Value 0xB4
  // with offset 2 and width 3 gives 5.
  return int32_t((uint32_t(value) >> offset) & Mask(width));
}

int32_t InsertBits(int32_t oldValue, int32_t newValue, int32_t offset, int32_t width) {
  if (offset < 0 || offset > 31) return oldValue;
  const uint32_t mask = Mask(width) << offset;
  // Bits of the new value beyond the width are dropped and the rest of the old value survives:
  // putting 2 into 0xB4 at offset 2, width 3, gives 0xA8.
  return int32_t(((uint32_t(newValue) << offset) & mask) | (uint32_t(oldValue) & ~mask));
}

void GetRelatedProp(CBox* box, int32_t* id, int32_t* index, int32_t* bitOffset, int32_t* bitWidth) {
  int32_t packed = 0;
  // A packed number on the box overrides its own id: the high 16 bits are the property id, then 8
  // bits of offset and 8 of width. 0x00120304 means property 18, offset 3, width 4. Without it the
  // width is -1, which callers take as the whole value.
  if (box->GetPropLong(kPropRelated, 0, &packed)) {
    *id = int32_t(uint32_t(packed) >> 16);
    *index = 0;
    *bitOffset = (packed >> 8) & 0xFF;
    *bitWidth = packed & 0xFF;
    return;
  }
  *id = box->ID;
  *index = 0;
  *bitOffset = *bitWidth = -1;
  // A box inside a group gets its id and index from the group, so repeated boxes can address
  // separate entries of one property.
  if (box->parentBox != nullptr && box->parentBox->IsGroup()) {
    static_cast<CGroup*>(box->parentBox)->GetIDAndSubIndex(box, id, index);
    if (*index == kSubIndexGroup) *index = 0;
  }
}

bool BoxBindsProperty(CBox* box) { return (box->Attrs & (kBoxBindsProperty | kBoxBindsPropertyAlt)) != 0; }

bool UpdateBoxFromObject(CBox* box, CPropertyRoot* object) {
  if (object == nullptr || box->IsKindOf(kClassIdSingleTabGroup)) return false;
  int32_t id = 0, index = 0, offset = -1, width = -1;
  GetRelatedProp(box, &id, &index, &offset, &width);
  if (id < 1) return false;
  // The index sits in the high half and the id in the low: index 2 of property 18 is 0x00020012.
  const int32_t key = int32_t((uint32_t(index) << 16) | (uint32_t(id) & 0xFFFF));
  int32_t size = 0, type = 0;
  KLErr err = object->GetPropertyInfo(key, &size, &type);
  if (!err.ok()) {
    KLConsolePrintf("CPropEditForm::UpdateBoxFromObject no related property %d to load field from rc:%d\n", key,
                    err.code());
    return false;
  }
  if (type == kPropTypeText) {
    std::vector<char> text(kMaxString);
    int32_t length = kMaxString;
    // The length passed in is the buffer's size; the one that comes back is what the box receives.
    if (!object->GetPropText(id & 0xFFFF, index, text.data(), &length)) return false;
    (void)box->SetData(text.data(), length);
    box->Redraw(kDrawAll);
    return true;
  }
  int32_t value = 0;
  if (!object->GetPropLong(id & 0xFFFF, index, &value)) {
    KLConsolePrintf("CPropEditForm::UpdateBoxFromObject Cannot coerce to a long RelatedPropID:%d, rc:%d\n", key,
                    kPropErrTypeNotHandled);
    return false;
  }
  if (width > 0) value = ExtractBits(value, offset, width);
  (void)box->SetLong(value);
  box->Redraw(kDrawAll);
  return true;
}

void UpdateObjectFromBox(CBox* box, CPropertyRoot* object) {
  // Both kinds of tab group are skipped here, while UpdateBoxFromObject skips only the single
  // kind.
  if (object == nullptr || IsTabGroup(box)) return;
  int32_t id = 0, index = 0, offset = -1, width = -1;
  GetRelatedProp(box, &id, &index, &offset, &width);
  if (id < 1) return;
  const int32_t key = int32_t((uint32_t(index) << 16) | (uint32_t(id) & 0xFFFF));
  int32_t size = 0, type = 0;
  // When the object can't describe the property, the type of the box's own value decides between
  // text and number.
  if (!object->GetPropertyInfo(key, &size, &type).ok()) {
    int32_t valueId = 0;
    box->GetValueProperty(&valueId, &type);
  }
  if (type == kPropTypeText) {
    std::vector<char> text(kMaxString);
    const int32_t length = box->GetData(text.data(), kMaxString);
    (void)object->SetProperty(key, text.data(), length < 0 ? 0 : length, kPropTypeText);
    return;
  }
  int32_t value = 0;
  if (!box->GetLong(&value)) {
    KLConsolePrintf("CPropEditForm::UpdateObjectFromBox Cannot get a long from field RelatedPropID:%d\n", key);
    return;
  }
  // Boxes may share one property bit by bit, so the current number is read and only this box's
  // bits are replaced. If it can't be read, nothing is stored.
  if (width > 0) {
    int32_t old = 0;
    if (!object->GetPropLong(id & 0xFFFF, index, &old)) {
      KLConsolePrintf("CPropEditForm::UpdateObjectFromBox Cannot get bitfield long RelatedPropID:%d, rc:%d\n", key,
                      kPropErrNoSuchProperty);
      return;
    }
    value = InsertBits(old, value, offset, width);
  }
  KLErr err = object->SetProperty(key, &value, 4, kPropTypeLong);
  if (!err.ok()) {
    KLConsolePrintf("CPropEditForm::UpdateObjectFromBox Cannot coerce to a long RelatedPropID:%d, rc:%d\n", key,
                    err.code());
  }
}

KLErr IGlobalPrefs(CGlobalPrefs* prefs) {
  auto* form = new CForm;
  if (form == nullptr) return kClassLibErrMemory;
  KLErr err = form->IByResource(kTemplateTypeForm, kPrefsFormId, 0, 0);
  if (!err.ok() || form->GetRootBox() == nullptr) {
    CPropertyRoot::Dispose(form);
    KLConsolePrintf("IGlobalPrefs: Could not find Prefs Form\n");
    // Running out of memory keeps its own code; every other failure is reported as -1.
    return err.code() == kClassLibErrMemory ? KLErr(kClassLibErrMemory) : KLErr(-1);
  }
  (void)form->GetRootBox()->ForEachBox(-1, kWalkAll3, StoreDefault, prefs);
  CPropertyRoot::Dispose(form);
  // Must follow the walk, so that the defaults just stored don't count as changes.
  prefs->changed = 0;
  return 0;
}

KLErr CreateGlobalPrefs() {
  // The old object goes first, so after a failure below there is no global preferences object at
  // all.
  DeleteGlobalPrefs();
  auto* prefs = new CGlobalPrefs;
  if (prefs == nullptr) return kClassLibErrMemory;
  (void)prefs->CPropertyRoot::Attach(nullptr, 0);
  KLErr err = IGlobalPrefs(prefs);
  if (!err.ok()) {
    // Callers of GetGlobalPrefs then use their own defaults.
    KLConsolePrintf("CreateGlobalPrefs: no preferences object (rc:%d)\n", err.code());
    CPropertyRoot::Dispose(prefs);
    // A form that can't be loaded isn't an error for the caller, who gets 0 here as well.
    return 0;
  }
  SetGlobalPrefs(prefs);
  return 0;
}

void DeleteGlobalPrefs() {
  CGlobalPrefs* prefs = GetGlobalPrefs();
  // The global pointer is cleared before disposal, so GetGlobalPrefs can't return an object that
  // is being destroyed.
  SetGlobalPrefs(nullptr);
  if (prefs != nullptr) CPropertyRoot::Dispose(prefs);
}
