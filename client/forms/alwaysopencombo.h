// CAlwaysOpenCombo: a fixed list with a text field above it, the list always shown. The top
// 18 pixels of its frame hold the field; the rows are laid out, drawn, hit and scrolled in
// the rest.
#pragma once

#include <cstdint>

#include "client/forms/fixedlist.h"

inline constexpr int32_t kClassIdAlwaysOpenCombo = 93;
// The height of the text field strip at the top of the frame.
inline constexpr int32_t kComboFieldStrip = 18;

class CStringField;

class CAlwaysOpenCombo : public CFixedList {
 public:
  // Destroys the text field.
  ~CAlwaysOpenCombo() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // The list's frame, then the field and list rectangles; the field is made the first time
  // (editable, the combo's ID), later moved.
  void RecomputeFrame() override;
  void SetBounds(const PropRect& rect) override;
  int32_t InsertChild(CBox* box, int32_t index) override;
  void RemoveChild(CBox* box) override;
  void SetRowCount(int32_t n) override;
  void LayoutRows(int32_t from) override;
  CBox* HitTest(int32_t x, int32_t y, BoxFilter filter, void* data) override;
  CBox* FindNextBox(CBox* current, int32_t backwards, int32_t* wrapped, int32_t key) override;
  // The field (redrawn at once), then the list in the list rectangle.
  void DrawContent(int32_t parts) override;
  // Only inside the list rectangle: the list's scroll bar, then the combo's own data (none)
  // replaces the field's text.
  void Click(int32_t x, int32_t y) override;
  int32_t DoubleClick(int32_t x, int32_t y) override;

  CStringField* field = nullptr;  // owned; null when it could not be made
  RECT fieldRect{};               // pane coordinates
  RECT listRect{};                // pane coordinates

 private:
  // While one lives, Bounds is the list area below the field strip (the rows' own origin).
  class ListArea {
   public:
    explicit ListArea(CAlwaysOpenCombo* c);
    ~ListArea();
    ListArea(const ListArea&) = delete;
    ListArea& operator=(const ListArea&) = delete;

   private:
    CAlwaysOpenCombo* combo_;
  };
  int32_t listDepth_ = 0;
  RECT wholeFrame_{};
};

void RegisterAlwaysOpenComboClasses();
