// CFLSummary: the thin pane along the bottom of a folder window that sums the folder up: the
// container's icon, its files and folders (events and tasks in calendar containers), hidden
// and deleted items, leading and trailing texts from the folder window, a short status text
// and, right-aligned, a small icon per editing option of the folder with a help tip each.
// The folder window makes it by class id and feeds it counts, or names the list whose rows
// it counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/objects/wind.h"

class CMessageListSource;

inline constexpr int32_t kClassIdFLSummary = 72;
// The leading and status texts keep at most this many characters.
inline constexpr int32_t kFLSummaryTextMax = 39;
inline constexpr int32_t kFLSummaryIconSize = 16;
inline constexpr int32_t kFLSummaryEdge = 4;

// Option flags, one icon each.
inline constexpr uint32_t kFLOptionAppearanceSaved = 0x02;
inline constexpr uint32_t kFLOptionPermissions = 0x10;
inline constexpr uint32_t kFLOptionSentEditable = 0x20;
inline constexpr uint32_t kFLOptionDocumentsEditable = 0x40;

// String lists: the count labels and the option icons' tips (item = row).
inline constexpr int32_t kFLSummaryLabels = 145;
inline constexpr int32_t kFLSummaryTips = 146;
// Icons: the container kind's is 9260 + kind, a calendar container's 11184.
inline constexpr int32_t kFLSummaryKindIcons = 9260;
inline constexpr int32_t kFLSummaryCalendarIcon = 11184;

// Calendar containers (object types 21-23) count events and tasks in place of files and
// folders.
bool IsCalendarContainerType(int32_t objectType);

class CFLSummary : public CPane {
 public:
  CFLSummary();
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void ParentResized(int32_t dh, int32_t dv) override;
  // Recounts, then brings the pane's window to the front when it is not active.
  void Click(POINT local) override;
  void Draw(const RECT& area) override;
  // Shows the tip of the option icon under the mouse, or hides the tip.
  void AdjustCursor(POINT local) override;

  // Makes the pane's window along the bottom of the parent (it follows the parent's width
  // and bottom edge). 0, or -1 when no window could be made.
  int32_t Init(CWin* parentWin, int32_t id, const RECT& rect);

  using CPane::SetStatusText;
  // Keeps at most 39 characters of the length-prefixed text, measures it and redraws.
  void SetStatusText(const unsigned char* text);
  // Leading text (at most 39 characters) and trailing text, drawn around the counts.
  void SetLeadingText(const unsigned char* text);
  void SetTrailingText(const unsigned char* text);
  // add 0: the values replace the stored ones; otherwise they are added. Redraws.
  void SetCounts(int32_t add, int32_t count1, int32_t count2, int32_t deleted);
  void SetHidden(int32_t count);
  // Recounts from the list (nothing without one): events, tasks and deleted entries in a
  // calendar container, else folder-like items and the rest.
  void UpdateListCounts();
  void EnableAutoUpdate();
  // The list's rows changed: recounts when auto update is on.
  void ListChanged();

  // The texts before the status text, left to right, each with the gap before it: the
  // leading text, the two counts with their labels, the hidden and deleted counts when above
  // 0, the trailing text.
  struct TextPiece {
    int32_t gap;
    std::string text;
  };
  std::vector<TextPiece> TextPieces() const;
  // The option rows (1-4) shown, in drawing order from the right edge.
  int32_t ShownOptionRows(int32_t rows[4]) const;
  // The 16 x 16 cell of the nth shown option icon from the right (view coordinates).
  RECT OptionCell(int32_t nth) const;
  // The option row whose icon cell holds the point, or 0.
  int32_t OptionRowAt(POINT local) const;

  int32_t kind = 0;
  int32_t objectType = 0;
  int32_t count1 = 0;
  int32_t count2 = 0;
  int32_t hidden = 0;
  int32_t deleted = 0;
  int32_t textWidth = 0;
  unsigned char trailingText[256] = {};
  unsigned char leadingText[kFLSummaryTextMax + 1] = {};
  unsigned char statusText[kFLSummaryTextMax + 1] = {};
  CMessageListSource* list = nullptr;  // not owned: the folder window's list
  int32_t autoUpdate = 0;
  uint32_t optionFlags = 0;
  // Where the status text goes: it ends before the option icons (recomputed on resizing).
  RECT textArea = {};

 private:
  void LayoutTextArea();
};

void RegisterFLSummaryClass();
