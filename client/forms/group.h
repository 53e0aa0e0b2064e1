// CGroup: the container box. It owns an ordered list of child boxes (drawing and stream
// order), writes and reads them as a nested list of a property-list stream, finds boxes by
// id and sub-index, hit-tests points, lays its children out and walks its subtree for the
// form. Lists, radio groups, tab groups, duplication groups and the form's root derive from
// it.
#pragma once

#include <cstdint>
#include <vector>

#include "client/objects/box.h"
#include "client/objects/fixedarray.h"

inline constexpr int32_t kClassIdGroup = 11;
inline constexpr int32_t kClassIdBoxArray = 12;
inline constexpr int32_t kClassIdFixedList = 37;
inline constexpr int32_t kClassIdMainTabGroup = 63;
inline constexpr int32_t kClassIdSingleTabGroup = 66;
inline constexpr int32_t kClassIdRadioGroup = 67;
inline constexpr int32_t kClassIdRadioButton = 68;
inline constexpr int32_t kClassIdGroupExpander = 82;
inline constexpr int32_t kClassIdDuplicationList = 94;
inline constexpr int32_t kClassIdDuplicationGroup = 95;

// A sub-index that names the group itself.
inline constexpr int32_t kSubIndexGroup = 0x8000;

// Filter of HitTest: non-zero accepts the box.
typedef int32_t (*BoxFilter)(CBox* box, void* data);
// Callback of ForEachBox: 1 ends the walk, 2 keeps it out of the box's children.
typedef int32_t (*BoxCallback)(CBox* box, void* data);

// Walk modes of ForEachBox.
enum : int32_t {
  kWalkHighlighted = 0,
  kWalkAll = 1,
  kWalkWithData = 2,
  kWalkAll3 = 3,
  kWalkMarked = 4,
  kWalkTopLevel = 5,
  kWalkMarkedTopLevel = 6,
  kWalkActive = 7,
};

class CGroup : public CBox {
 public:
  // An empty child list (none when it cannot be made: the group then behaves as empty).
  CGroup();
  // Disposes every child.
  ~CGroup() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // The group's own properties, then its children between list items 251 and 252; nothing
  // for an unmarked group while only marked boxes are written. The last result.
  KLErr WriteToStream(CPropStream* stream) override;
  // A box is appended (0); anything else is refused with 4803.
  KLErr AdoptChild(CPropertyRoot** child) override;
  int32_t IsGroup() override { return 1; }
  void DrawContent(int32_t parts) override;
  void RecomputeFrame() override;

  // --- Operations groups add, in slot order. ---
  // The child under a point in the group's coordinates (edges included) that the filter
  // accepts, searched from the last child; child groups answer for their own area. None
  // under the point: the group itself.
  virtual CBox* HitTest(int32_t x, int32_t y, BoxFilter filter, void* data);
  virtual CBox* FirstChild(int32_t last);
  virtual CBox* Sibling(CBox* box, int32_t before);
  virtual CBox* ChildAt(int32_t index);
  virtual void ChildBecameCurrent(CBox* box);
  virtual CBox* GetBoxPtr(int32_t id, int32_t subIndex, int32_t recurse);
  virtual CGroup* GetBoxByID(int32_t id, int32_t recurse);
  // A new box of ChildType with the group's Attrs, id 0 and an empty rectangle; null when
  // the class makes no box.
  virtual CBox* NewChild();
  // The box after (before) the current one for a keyboard move, none to ask the parent.
  virtual CBox* FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key);
  // The keyboard position for a box being inserted at index; *count the boxes compared.
  virtual int32_t KeyOrderIndex(CBox* box, int32_t index, int32_t* count);
  // Takes ownership and inserts at the index (negative counts from the end, -1 appends):
  // 1, or 0 when the box was not inserted (the caller keeps it).
  virtual int32_t InsertChild(CBox* box, int32_t index);
  virtual void RemoveChild(CBox* box);
  virtual void DetachChild(CBox* box);
  virtual void Layout(int32_t x, int32_t dx, int32_t y, int32_t dy);
  virtual void GetIDAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex);

  // The number of boxes that passed the mode's filter.
  int32_t ForEachBox(int32_t id, int32_t mode, BoxCallback callback, void* data);
  void SetChildType(int32_t classId) { ChildType = static_cast<int16_t>(classId); }
  int32_t CountChildren() const { return children_ != nullptr ? children_->Count() : 0; }
  // The index of a child, -1 when it is not one.
  int32_t IndexOf(const CBox* box) const;
  // Draws the group background into a rectangle: erased without the 3-D look; with it the
  // port's background picture tiled, else the button face colour.
  static void DrawGroupBackground(const RECT& rect);

  int16_t ChildType = 0;

 protected:
  // Puts the box into the child list without the group's growth or keyboard order.
  bool InsertRaw(CBox* box, int32_t index);
  bool RemoveRaw(int32_t index);
  // Draws the active children (all in mode 2) that meet the port's clip box.
  void DrawChildren();

  CFixedArray* children_ = nullptr;  // owned; elements are owned CBox pointers
};

// 1 when `box` is `ancestor` or lies inside it.
int32_t IsBoxInside(const CBox* box, const CBox* ancestor);
// The keyboard-order comparison: negative when a comes before b.
int32_t CompareKeyOrder(CBox* a, CBox* b);
// The boxes of a subtree (below `root`) with a nonzero TabPos, sorted in keyboard order.
void CollectKeyOrder(CGroup* root, std::vector<CBox*>* out);
