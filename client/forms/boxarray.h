// CBoxArray: a list whose rows sit on a regular grid, each a fixed step from the previous
// one; adding or removing a row moves the boxes that follow the array in its group.
#pragma once

#include <cstdint>

#include "client/forms/fixedlist.h"

class CBoxArray : public CFixedList {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Stores the rectangle and reflows every cell; in a form in mode 2 (outside template
  // reading) the cells share the new height equally.
  void SetBounds(const PropRect& rect) override;
  void DrawContent(int32_t parts) override;
  CBox* FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key) override;
  // Indexes above 1024 insert nothing (0).
  int32_t InsertChild(CBox* box, int32_t index) override;
  void RemoveChild(CBox* box) override;
  // The array's rows follow the grid.
  void LayoutRows(int32_t from) override { Reflow(from); }

  void SetCount(int32_t n);
  // Gives the children from `from` on their cell rectangles.
  void Reflow(int32_t from);
  // Stores the step; a vertical step makes cells (array width, vOffset), else (hOffset,
  // array height); then reflows every cell.
  void SetSpacing(int32_t h, int32_t v);

 private:
  // Invalidates the array's frame from a row's top down (grown by 2 for an editable array
  // while the 3-D look is on).
  void InvalidateFrom(int32_t top);
  // The array's bottom after `rows` rows.
  void SetRowsBottom(int32_t rows);
};
