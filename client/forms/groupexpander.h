// CGroupExpander: a group whose child groups are the columns of one grid of fields; the
// keyboard walks the grid row by row, from each column to the next.
#pragma once

#include <cstdint>

#include "client/forms/group.h"

class CGroupExpander : public CGroup {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // The box in the same row of the next (previous) column; past the last (first) column the
  // next (previous) row of the first (last) one; past the grid the expander's parent is
  // asked for the box after (before) the expander. None where a column is too short.
  CBox* Sibling(CBox* box, int32_t before) override;
  // Tab and Return follow the grid.
  CBox* FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key) override;
  // Adding a column never grows the expander.
  int32_t InsertChild(CBox* box, int32_t index) override;
  void Layout(int32_t, int32_t, int32_t, int32_t) override {}
};
