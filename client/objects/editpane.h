// CEditPane: a pane whose window is the system EDIT control. Forms use it as the in-place
// editor of text fields; other windows use it for plain text. The program keeps text with
// bare CR line ends; the control sees CR LF.
#pragma once

#include <cstdint>
#include <string>

#include "client/objects/boxhostpane.h"

// Edit commands.
inline constexpr int32_t kCmdUndo = 16;
inline constexpr int32_t kCmdCut = 18;
inline constexpr int32_t kCmdCopy = 19;
inline constexpr int32_t kCmdPaste = 20;
inline constexpr int32_t kCmdClear = 21;
inline constexpr int32_t kCmdSelectAll = 23;
// Commands the edit pane issues to its owner.
inline constexpr int32_t kCmdEditDoubleClick = 257;
inline constexpr int32_t kCmdEditClick = 258;
inline constexpr int32_t kCmdEditCommit = 262;

// Attribute bits of CEditPane::Create.
inline constexpr int32_t kEditAlignRight = 0x80000;
inline constexpr int32_t kEditAlignLeft2 = 0x100000;
inline constexpr int32_t kEditAlignCenter = 0x800000;

// Receives the text of CEditPane::WriteText.
class CEditTextWriter {
 public:
  virtual ~CEditTextWriter() = default;
  virtual int32_t Write(const char* text, int32_t length) = 0;
};

class CEditPane : public CBoxHostPane {
 public:
  CEditPane() = default;
  // Deletes the background brush and the font (given back by the control first).
  ~CEditPane() override;

  void UpdateMenus() override;
  int32_t DoCommand(int32_t command) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  // The owner commits the edit (command 262).
  void ResignTarget() override;
  // Case-blind search of the text; flags bit 0 starts at the selection end. 1 with the
  // match selected, 0 when there is none.
  int32_t FindText(const char* pattern, int32_t flags) override;
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  HBRUSH ControlBackground(HDC dc) override;

  int32_t SetText(const char* text, int32_t length) override;
  int32_t GetText(char* buffer, int32_t maximum) override;
  int32_t GetTextLength() override;
  void SetRefCon(int32_t value) override;
  // The control's modified state.
  int32_t GetStateFlag() override { return IsModified(); }
  void ClearStateFlag() override { ClearModified(); }
  void SetStateFlag() override { SetModified(); }
  void SetSelection(int32_t start, int32_t end) override;
  void GetSelection(int32_t* start, int32_t* end) override;

  // Makes the EDIT window: multi-line unless multiLine was cleared before, aligned by the
  // attribute bits, with a background of brushColour unless it is -1. 0, or -1 when no
  // window could be made (the caller disposes of the object).
  int32_t Create(CView* parentView, int32_t attrs, const RECT& rect, int32_t view, CCommander* next,
                 int32_t brushColour);
  // The writer's result, or 6001 without a control.
  int32_t WriteText(CEditTextWriter* writer);
  // Lays the text out from nextLine into the rectangle, drawing when draw is set. Answers
  // nextLine, moved to where the page stopped; *done is -1 once the text is used up (also
  // without a control), else 0.
  int32_t PrintText(const RECT& rect, int32_t draw, int32_t* done);

  void SetEditable(int32_t flag);
  int32_t IsModified();
  void SetModified();
  void ClearModified();
  // Replaces the selection with at most kEditInsertMax characters of the text and clears
  // the modified flag. Answers the number of the caller's characters taken: less than
  // length when the text was cut at the limit.
  int32_t InsertText(const char* text, int32_t length);
  int32_t AppendText(const char* text, int32_t length);
  void SetLimit(int32_t characters);
  // Tells the owner once that the text changed since ClearModified.
  void NotifyChanged();

  int32_t multiLine = 1;
  int32_t password = 0;
  int32_t alignment = 0;  // -1 right, 0 left, 1 centred, 2 left
  int32_t editable = 1;
  int32_t changeNotified = 0;
  int32_t doubleClickCommand = 0;
  HBRUSH backBrush = nullptr;  // owned
  COLORREF backColour = 0;
  HFONT font = nullptr;  // owned
  int32_t nextLine = 0;  // where printing goes on, as a character offset of the control's text
  CBoxHostPane* owner = nullptr;  // told of text changes; not owned

 private:
  LRESULT ControlProc(UINT message, WPARAM wparam, LPARAM lparam);
  std::string ControlText();
};
