// CListPane: a pane over the system LISTBOX whose items are texts or 32-bit values drawn by
// the program, and which reads and writes its current item as a 2- or 4-byte value like a
// form box. In popup mode it lives in a top-level window of its own beside a form box: the
// user picks a row with the mouse or the keyboard and the popup ends with command 251
// (accept) or 255 (cancel) to its owner. The popups built on it: CListEditor (texts for a
// box), the choice list of fields with choices and the icon chooser of icon fields.
//
// PopupGuard: every popup holds one while it is open; gPopupOpen counts them.
#pragma once

#include <cstdint>

#include "client/forms/choicepopup.h"
#include "client/objects/wind.h"

class CBox;
class CForm;
class CListPane;

// Set once the mouse that opened a popup entered its list.
extern int32_t gPopupEntered;

class PopupGuard {
 public:
  explicit PopupGuard(CCommander* owner = nullptr) : owner_(owner) { ++gPopupOpen; }
  ~PopupGuard() { --gPopupOpen; }
  PopupGuard(const PopupGuard&) = delete;
  PopupGuard& operator=(const PopupGuard&) = delete;
  CCommander* owner() const { return owner_; }

 private:
  int32_t words_[2] = {0, 0};
  CCommander* owner_;
  int32_t one_ = 1;
};

// Creation flags of a list pane.
inline constexpr int32_t kListMultiple = 0x01;
inline constexpr int32_t kListExtended = 0x02;
inline constexpr int32_t kListColumns = 0x08;
inline constexpr int32_t kListTexts = 0x10;
inline constexpr int32_t kListBorder = 0x20;
inline constexpr int32_t kListOwnerDraw = 0x40;
inline constexpr int32_t kListPopup = 0x80;

// Popup accept and cancel.
inline constexpr int32_t kCmdPopupAccept = 251;
inline constexpr int32_t kCmdPopupCancel = 255;
// How long after opening a drag from the box into the list starts selecting rows.
inline constexpr uint32_t kPopupDragInMillis = 275;
// Owner-drawn items are this many pixels square.
inline constexpr int32_t kListOwnerDrawItemSize = 40;

// What owns a popup list: told to commit, fill and accept.
class CPopupClient {
 public:
  virtual ~CPopupClient() = default;
  // Writes the list's value into the box it edits.
  virtual void Commit(CListPane* /*list*/) {}
  virtual void Fill(CListPane* list) = 0;
  // The user picked a row.
  virtual void Accept(CListPane* list);
  virtual void Open(CListPane* /*list*/) {}
  virtual int32_t Filter(int32_t /*id*/) { return 1; }
  // Draws an owner-drawn item (selected, rectangle, index, value).
  virtual void DrawItem(CListPane* /*list*/, int32_t /*selected*/, const RECT& /*rect*/, int32_t /*index*/,
                        int32_t /*value*/) {}
};

class CListPane : public CPane {
 public:
  CListPane();
  // Deletes the font and the popup window (which forgets the pane first).
  ~CListPane() override;

  int32_t DoKey(int32_t character, int32_t key) override;
  void ResignTarget() override;
  void AdjustScrollBars() override {}
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  // --- Operations the pane adds. ---
  // Draws the visible items into the current port (printing, off-screen drawing).
  virtual void DrawContents();
  virtual int32_t SetData(const void* buffer, int32_t length);
  // The current item's value (its index in a text list) as 2 or 4 bytes: the length, or 0
  // without a current item; other lengths are logged and store nothing.
  virtual int32_t GetData(void* buffer, int32_t length);
  virtual int32_t GetDataSize() { return 4; }
  virtual void OnDoubleClick(int32_t /*row*/) {}
  virtual void OnMouseUp(POINT /*point*/) {}
  // Orders the bytes of the shorter length, then the shorter first.
  virtual int32_t CompareItems(const void* a, int32_t aLength, const void* b, int32_t bLength);
  virtual void DrawItem(int32_t selected, const RECT& rect, int32_t part, int32_t index, int32_t value, int32_t length);
  virtual void DrawItemForPrint() {}

  // Makes the list: in popup mode its window first (rect in screen coordinates), else a
  // child of parentView (rect in its coordinates). 0, or -1 with nothing left behind.
  int32_t Create(CView* parentView, int32_t newFlags, const RECT& rect, CPopupClient* newClient, CCommander* owner);
  // Opens a popup list under (or relative to) a box: rect in the owner's pane coordinates;
  // width and height 0 give 240 and the caption height plus 162. Fills it through the
  // client and selects the box's value. 0 or -1.
  int32_t OpenPopup(CView* ownerPane, int32_t newFlags, const RECT& rect, CBox* box, HFONT listFont,
                    CPopupClient* newClient, int32_t itemHeight, int32_t columnWidth);
  // Ends a popup: 251 (accept) or 255 (cancel) to the owner, once.
  void EndPopup(int32_t command);

  // Items.
  int32_t AddItem(int32_t value);
  int32_t AddText(const unsigned char* pstring);
  int32_t AddText(const char* text, int32_t length);
  int32_t DeleteItem(int32_t index);
  void Clear();
  int32_t GetCount();
  void SetCount(int32_t n);
  int32_t GetItem(int32_t index, void* buffer, int32_t maximum);
  int32_t SetItem(int32_t index, const void* data, int32_t length);
  int32_t GetItemValue(int32_t index);
  int32_t SetItemValue(int32_t index, int32_t value);
  // Single selection: 1 with the current index; multiple: the selected indexes (at most
  // maximum), answering their count.
  int32_t GetSelection(int32_t* out, int32_t maximum);
  void Select(int32_t index, int32_t on);
  void SelectRange(int32_t first, int32_t last, int32_t on);
  void SelectByValue(int32_t value);
  int32_t HasSelection();
  int32_t GetTopIndex();
  void SetTopIndex(int32_t index);
  void SetItemSize(int32_t height, int32_t columnWidth);
  void GetItemSize(int32_t index, int32_t* width, int32_t* height);
  int32_t GetItemHeight();
  void InvalidateItem(int32_t index);
  void SetRedraw(int32_t on);
  // Whether the current 16-bit value differs from the one at opening.
  int32_t HasChanged();
  // The value of the current item (index in a text list); -1 without one.
  int32_t CurrentValue();

  LRESULT Send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

  int32_t one = 1;
  int32_t zero = 0;
  CPopupClient* client = nullptr;  // not owned
  CCommander* owner = nullptr;     // told of the popup's end; not owned
  int32_t flags = 0;
  HFONT font = nullptr;            // owned
  CWin* popup = nullptr;           // owned: the popup's window
  int32_t tracking = 0;
  uint32_t openMillis = 0;
  int32_t clicked = 0;
  int32_t touched = 0;
  int32_t ended = 0;
  int32_t openValue = -1;
  PopupGuard* guard = nullptr;     // owned, while a popup is open

 private:
  LRESULT ControlProc(UINT message, WPARAM wparam, LPARAM lparam);
  int32_t IsPopup() const { return (flags & kListPopup) != 0; }
};

// The top-level window of a popup list: passes owner drawing to its list.
class CListPopupWindow : public CWin {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  CListPane* list = nullptr;  // not owned
};

// A popup list of texts for a box.
class CListEditor : public CPopupClient {
 public:
  explicit CListEditor(CBox* editedBox) : box(editedBox), guard_(nullptr) {}
  ~CListEditor() override;
  // The list's 4-byte value into the box (SetLong), then the form is told.
  void Commit(CListPane* list) override;
  void Fill(CListPane* /*list*/) override {}
  // The current row's text into the box; the popup ends with 251.
  void Accept(CListPane* list) override;
  // 2 or 4 bytes select by value; other lengths are logged and reselect the value held.
  int32_t SetData(const void* buffer, int32_t length);

  CListPane* list = nullptr;  // owned by the form as its editor
  CBox* box;
  int32_t value = 0;

 private:
  PopupGuard guard_;
};

// Takes a pane out of the popup window that holds it, destroys the pane's window and then
// disposes of the popup window (for the destructors of panes that live in popups).
void ReleasePopupWindow(CWin* pane, CWin* window);

// The console line of an unsupported exchange length.
void LogListDataLength(const char* who, int32_t length);
