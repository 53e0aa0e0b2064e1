// The format windows of a text pane: "Format Text" (template 300) shows and changes the
// style of the selection or of the text about to be typed; "Format Image" (template 308) the
// alignment, border and displayed size of one selected picture. Every change reaches the
// document at once; OK keeps it as one undo step, Cancel restores what was there when the
// window opened and leaves the history as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/text/docparcel.h"
#include "client/text/textpane.h"
#include "client/textwindows/texttoolwindow.h"

class CUndoAction;

// Boxes of template 300.
enum : int32_t {
  kFmtBold = 1000,
  kFmtItalic = 1001,
  kFmtUnderline = 1002,
  kFmtLiteral = 1003,
  kFmtFace10 = 1004,
  kFmtQuoted = 1005,
  kFmtFace20 = 1006,
  kFmtFace40 = 1007,
  kFmtColour = 1016,
  kFmtFont = 1017,
  kFmtSize = 1018,
};

// Boxes of template 308.
enum : int32_t {
  kImgAlignment = 1000,
  kImgBorder = 1001,
  kImgHeight = 1002,
  kImgWidth = 1003,
  kImgOriginalSize = 1006,
  kImgKeepAspect = 1007,
  kImgName = 1008,
  kImgType = 1009,
  kImgSize = 1010,
};

// The undo history of a pane from a point on: what a window changed while it was open.
class HistoryMark {
 public:
  void Set(CTextPane* pane);
  // Joins the actions recorded since the mark into one undo step.
  void JoinSince(CTextPane* pane) const;
  // Forgets the actions recorded since the mark (their changes are already reverted).
  void DropSince(CTextPane* pane) const;
  // Undoes the actions recorded since the mark, then forgets them.
  void UndoSince(CTextPane* pane) const;
  // 1 when actions were recorded since the mark and it is still in the history.
  bool HasSince(CTextPane* pane) const;

 private:
  CUndoAction* mark_ = nullptr;  // not owned: an action of the pane's history
};

class CFormatTextWindow : public CTextToolWindow {
 public:
  explicit CFormatTextWindow(CTextPane* pane);
  ~CFormatTextWindow() override;
  // The open Format Text window that is this window, or null for any other window.
  static CFormatTextWindow* Find(CWin* window);
  int32_t TransferData(int32_t flag) override;
  int32_t BoxChanged(CBox* box) override;
  int32_t DoCommand(int32_t command) override;
  // Sets the boxes from the selection's common style (the next typed character's at a
  // caret).
  void Refresh();
  // Sets the boxes from a text style (the document's selection changed); other kinds of
  // style change nothing.
  void ShowStyle(const CStyle* style);

 private:
  void Restore();
  void DropSnapshots();

  std::unique_ptr<CDocParcel> range_;  // the selected range when the window was filled
  int32_t rangeStart_ = 0, rangeEnd_ = 0;
  CTextStyle* caret_ = nullptr;        // owned: the caret's style when the window was filled
  HistoryMark mark_;
};

// What the Format Image window shows and changes.
struct ImageFormatState {
  uint32_t reserved[2] = {0, 0};
  std::string name;      // at most 254 characters
  std::string type;      // the data type text
  int32_t size = 0;
  uint32_t alignment = 0;
  int16_t border = 4;
  int32_t height = 48, width = 250;
  int32_t originalHeight = 48, originalWidth = 250;
  int32_t keepAspect = 1;
  int32_t originalSize = 1;
};

class CFormatImageWindow : public CTextToolWindow {
 public:
  using CTextToolWindow::CTextToolWindow;
  int32_t TransferData(int32_t flag) override;
  int32_t BoxChanged(CBox* box) override;
  // 99 applies, 100 applies and closes, 101 and 4 revert and close; 402 replaces the
  // picture by a file's, 161 saves and 504 shows the selected picture's image.
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  // Takes the boxes into the working state and gives it to the picture.
  void Apply();
  // The snapshot back: each apply undone.
  void Revert();
  const ImageFormatState& Working() const { return working_; }
  int32_t ApplyCount() const { return applies_; }

 private:
  // The selected picture run: its start, length, style and object; false when the
  // selection is not exactly one picture run.
  bool SelectedPicture(int32_t* start, int32_t* length, CPictureStyle** style, CBodyPicture** picture);
  void Fill(int32_t flag);
  void ApplyState(const ImageFormatState& state, bool record);
  // Replaces the selected picture by the picture of a file the user chooses.
  void InsertFile();
  // Saves (161) or shows (504) the selected picture's image.
  void SaveOrShow(int32_t command);
  void ShowOriginalSize(bool on);

  ImageFormatState snapshot_, working_;
  int32_t applies_ = 0;
  HistoryMark mark_;
};

// Boxes of template 307.
enum : int32_t { kRuleHeight = 1000, kRuleWidth = 1001, kRuleColour = 1002, kRuleVisible = 1003 };

// "Format Horizontal Rule" (template 307): height, width and colour of the selected rule;
// a rule drawn in the background colour is invisible.
class CFormatRuleWindow : public CTextToolWindow {
 public:
  // Both styles start as copies of the style at the selection's start.
  explicit CFormatRuleWindow(CTextPane* pane);
  int32_t TransferData(int32_t flag) override;
  int32_t BoxChanged(CBox* box) override;
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  const CRuleStyle& WorkingStyle() const { return working_; }

 private:
  void Fill();
  void ShowVisible(bool visible);
  void Apply(CRuleStyle* style);

  CRuleStyle original_, working_;
};

// Opens the window for template 300, 307 or 308 on the pane; null when it could not be opened.
CWin* OpenFormatWindow(CTextPane* pane, int32_t kind);
