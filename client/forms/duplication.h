// Duplication lists: a fixed list whose rows are all built from one template fragment, so a
// form holds a repeating block of fields the user adds, inserts and deletes; and the row
// (a duplication group), which shows whether it is the list's selected row. A field in a
// row is addressed by its ID and the row index.
#pragma once

#include <cstdint>

#include "client/forms/fixedlist.h"

class CDuplicationList;

// Called for each field of a row being deleted: non-zero stops.
typedef int32_t (*RowFieldVisitor)(CBox* field, int32_t id, int32_t row, void* data);

class CDuplicationGroup : public CGroup {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Turning on first makes the row its list's selected row.
  void SetHilite(int32_t on) override;
  void ChildBecameCurrent(CBox* box) override;
  void DrawContent(int32_t parts) override;
  // The field's ID and the row's own index in its list.
  void GetIDAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex) override;
};

class CDuplicationList : public CFixedList {
 public:
  ~CDuplicationList() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // A new row read from the row template; null without a template or memory.
  CBox* NewChild() override;
  // Rows are appended first until the index exists.
  int32_t InsertChild(CBox* box, int32_t index) override;
  // Never the last row; the selection moves to the next row (the previous for the last).
  void RemoveChild(CBox* box) override;
  // The sub-index is a row index: the field with the id in that row (the list's own id
  // addresses its rows).
  CBox* GetBoxPtr(int32_t id, int32_t subIndex, int32_t recurse) override;

  // 1 when a row was made and added at the index (-1 appends), else 0.
  int32_t AddRow(int32_t index);
  // Adds a row before the selected one (appends without one): the selected row's index, or
  // the last row's.
  int32_t InsertRow();
  // Deletes the row (-1: the selected one) after giving each of its fields to the visitor:
  // the row's index, or -1 (one row left, no such row, nothing selected).
  int32_t DeleteRow(int32_t index, RowFieldVisitor visitor, void* data);
  void SelectRow(CBox* row);

  KLHandle hDuplicationHandle = 0;  // owned: the stream of one row
  CBox* selectedRow = nullptr;      // one of the rows
};
