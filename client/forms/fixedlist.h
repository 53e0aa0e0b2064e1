// CFixedList: a group that shows its children as a vertical list of rows of one pitch, with
// a scroll bar of its own drawn inside its right edge when the rows do not all fit. Rows are
// addressed by the list's ID and the row index. The base of the always-open combo, the
// duplication list and the box array.
#pragma once

#include <cstdint>

#include "client/forms/group.h"
#include "platform/win32/gdi.h"

// The width of the list's scroll bar strip.
inline constexpr int32_t kListScrollWidth = 11;
inline constexpr int32_t kListDefaultPitch = 14;
// The highest row index InsertChild takes.
inline constexpr int32_t kListMaxIndex = 16000;

// Where a scroll bar over a rectangle puts its parts.
struct ListScrollGeometry {
  int32_t arrow;  // the arrow size a
  RECT up, down, thumb, track;
};
ListScrollGeometry ComputeListScrollBar(const RECT& s, int32_t minimum, int32_t maximum, int32_t value);

class CFixedList : public CGroup {
 public:
  // vOffset 14, top index 0, the checkerboard brush of the scroll bar track.
  CFixedList();
  // Releases hEnums and the brush.
  ~CFixedList() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // ForeClr and BackClr also go to every row.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // Finishing: every row's ID becomes 0 and the rows are laid out.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  void SetBounds(const PropRect& rect) override;
  void RecomputeFrame() override;
  CBox* NewChild() override;
  int32_t InsertChild(CBox* box, int32_t index) override;
  void RemoveChild(CBox* box) override;
  void GetIDAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex) override;
  int32_t KeyOrderIndex(CBox* box, int32_t index, int32_t* count) override;
  CBox* FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key) override;
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  void FormEvent(const FormEventRecord& record) override;
  int32_t DoubleClick(int32_t x, int32_t y) override;
  void Click(int32_t x, int32_t y) override;
  void DrawContent(int32_t parts) override;

  // --- Operations lists add, in slot order. ---
  // Removes rows from the end or appends new ones until there are n, at most 16001 (the
  // rows indexes reach): a larger count is logged and stops there.
  virtual void SetRowCount(int32_t n);
  // The list text kept for the subclasses (hEnums).
  virtual KLHandle ChoiceList() { return hEnums; }
  virtual void LayoutRows(int32_t from);

  // 1 when the list scrolled to show the row, else 0.
  int32_t ScrollToIndex(int32_t index);
  int32_t ScrollToRow(CBox* row);
  // Rows that fit in the content rectangle (0 with no pitch).
  int32_t RowsThatFit() const;
  int32_t ScrollBarShown() const { return CountChildren() > RowsThatFit(); }
  int32_t HighestTopIndex() const;

  int16_t Width = 0;
  int16_t Height = 0;
  int16_t hOffset = 0;
  int16_t vOffset = kListDefaultPitch;
  KLHandle hEnums = 0;  // owned
  int32_t topIndex = 0;
  int32_t upPressed = 0;
  int32_t downPressed = 0;
  HBRUSH trackBrush = nullptr;  // owned

 protected:
  void DrawScrollBar();
  // The part of the scroll bar at a point: 0 none, 1 up, 2 down, 3 above the thumb, 4 below,
  // 5 the thumb.
  int32_t ScrollPartAt(const RECT& list, int32_t x, int32_t y);
};
