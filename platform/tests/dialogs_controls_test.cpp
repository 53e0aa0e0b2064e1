/*
 * Tests the emulated edit, list box, button, scroll bar and static controls by sending them Win32
 * messages and simulated input. Controls are children of the main window, whose recorder logs the
 * notifications they send up; tests clear that log just before the step they look at. Keys and
 * clicks are queued, so PumpPending must run before results are read. Owner-drawn lists get their
 * measuring and drawing from a handler set on the main window, and some tests read pixels back to
 * check painting.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/dialogs_fixture.h"
#include "testing/ui_input.h"

namespace vell::testing {
namespace {

class Controls : public DialogsTest {
 protected:
  // The control id travels in the menu parameter, as CreateWindowEx expects for a child window.
  // The parent is main_, which is why notifications reach the recorder.
  HWND Make(const char* cls, DWORD style, int id, int x = 10, int y = 10, int w = 200, int h = 24,
            const char* text = "") {
    HWND c = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, main_,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(c, nullptr) << cls;
    // One known font for every control, as row heights, wrapping and pixel checks depend on it.
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return c;
  }

  // Notification codes the main window got from control `id`, in order.
  std::vector<int> Notes(int id) const {
    std::vector<int> out;
    for (const LoggedMessage& m : recorder_.log()) {
      // WM_COMMAND packs the control id into the low word and the notification code into the high
      // word.
      if (m.message == WM_COMMAND && LOWORD(m.wparam) == id) out.push_back(HIWORD(m.wparam));
    }
    return out;
  }

  static std::string Text(HWND w) {
    char buf[512];
    GetWindowTextA(w, buf, sizeof buf);
    return buf;
  }

  static std::pair<DWORD, DWORD> Sel(HWND edit) {
    DWORD a = 0, b = 0;
    // Uses the two pointers, because the message's return value has only 16 bits for each end.
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
  }
};

TEST_F(Controls, EditSelectionReplacementLimitAndUndo) {
  HWND e = Make("Edit", WS_BORDER, 100);
  recorder_.Clear();
  SetWindowTextA(e, "Hello world");
  EXPECT_EQ(Notes(100), (std::vector<int>{EN_UPDATE, EN_CHANGE}));
  // Text set by the program sends notifications but does not mark the field as modified; the
  // replacement below does, as a user's edit would.
  EXPECT_FALSE(SendMessageA(e, EM_GETMODIFY, 0, 0));
  SendMessageA(e, EM_SETSEL, 6, 11);
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{6}, DWORD{11}));
  EXPECT_EQ(SendMessageA(e, EM_GETSEL, 0, 0), MAKELRESULT(6, 11));
  SendMessageA(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("there"));
  EXPECT_EQ(Text(e), "Hello there");
  // The caret ends up after the inserted text: 6 plus the five letters of "there".
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{11}, DWORD{11}));
  EXPECT_TRUE(SendMessageA(e, EM_GETMODIFY, 0, 0));
  EXPECT_TRUE(SendMessageA(e, EM_CANUNDO, 0, 0));
  SendMessageA(e, WM_UNDO, 0, 0);
  EXPECT_EQ(Text(e), "Hello world");
  SendMessageA(e, EM_SETSEL, 0, -1);  // all
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{0}, DWORD{11}));
  SendMessageA(e, EM_SETSEL, static_cast<WPARAM>(-1), 0);  // no selection, caret kept
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{11}, DWORD{11}));

  // The limit cuts what is added and says so; nothing already there is lost.
  SendMessageA(e, EM_LIMITTEXT, 13, 0);
  EXPECT_EQ(SendMessageA(e, EM_GETLIMITTEXT, 0, 0), 13);
  recorder_.Clear();
  // The text has 11 characters and the limit is 13, so two of the four marks fit. The next
  // insertion finds no room at all and sends EN_MAXTEXT without EN_UPDATE or EN_CHANGE.
  SendMessageA(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("!!!!"));
  EXPECT_EQ(Text(e), "Hello world!!");
  EXPECT_EQ(Notes(100), (std::vector<int>{EN_UPDATE, EN_CHANGE, EN_MAXTEXT}));
  recorder_.Clear();
  SendMessageA(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("?"));
  EXPECT_EQ(Text(e), "Hello world!!");
  EXPECT_EQ(Notes(100), std::vector<int>{EN_MAXTEXT});

  // A single-line field keeps one line of what it is given.
  SetWindowTextA(e, "one\r\ntwo");
  EXPECT_EQ(Text(e), "one");
  SendMessageA(e, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(3, 5));
  // The low word is the left margin, the high word the right one.
  EXPECT_EQ(SendMessageA(e, EM_GETMARGINS, 0, 0), MAKELRESULT(3, 5));
}

TEST_F(Controls, EditTypedTextAndTheClipboard) {
  HWND e = Make("Edit", WS_BORDER | ES_AUTOHSCROLL, 101);
  HWND num = Make("Edit", WS_BORDER | ES_NUMBER, 102, 10, 40);
  HWND ro = Make("Edit", WS_BORDER | ES_READONLY, 103, 10, 70, 200, 24, "fixed");
  HWND pw = Make("Edit", WS_BORDER | ES_PASSWORD, 104, 10, 100, 200, 24, "secret");
  SetFocus(e);
  recorder_.Clear();
  // Types "ABc", steps back before the c and deletes the B, leaving "Ac" with the caret at 1;
  // Shift+Home then selects from 1 back to 0.
  Key('A', false, false, true);  // Shift: upper case
  Key('B', false, false, true);
  Key('C');
  Key(VK_LEFT);
  Key(VK_BACK);
  Key(VK_HOME, false, false, true);  // Shift+Home selects back to the start
  PumpPending();
  EXPECT_EQ(Text(e), "Ac");
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{0}, DWORD{1}));
  EXPECT_TRUE(SendMessageA(e, EM_GETMODIFY, 0, 0));
  std::vector<int> notes = Notes(101);
  // Three letters and one Backspace change the text; moving and selecting do not.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), EN_CHANGE), 4);

  // Copy, paste elsewhere; the password field never gives its text away.
  SendMessageA(e, EM_SETSEL, 0, -1);
  SendMessageA(e, WM_COPY, 0, 0);
  SendMessageA(num, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(num), "Ac");  // pasting is not typing: ES_NUMBER filters keys only
  SendMessageA(pw, EM_SETSEL, 0, -1);
  // If either message got through, the clipboard would hold "secret" and the paste below would
  // show it.
  SendMessageA(pw, WM_COPY, 0, 0);
  SendMessageA(pw, WM_CUT, 0, 0);
  EXPECT_EQ(Text(pw), "secret");
  SendMessageA(num, EM_SETSEL, 0, -1);
  SendMessageA(num, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(num), "Ac");  // the clipboard still holds "Ac"
  EXPECT_EQ(SendMessageA(pw, EM_GETPASSWORDCHAR, 0, 0), '*');

  // Typing into a number field takes digits only; a read-only field takes nothing.
  SetWindowTextA(num, "");
  SetFocus(num);
  // The digit is taken and the letter dropped before it reaches the text.
  Key('7');
  Key('X');
  PumpPending();
  SetFocus(ro);
  Key('Z');
  SendMessageA(ro, WM_PASTE, 0, 0);
  PumpPending();
  EXPECT_EQ(Text(num), "7");
  EXPECT_EQ(Text(ro), "fixed");
  Snapshot("edits");
}

TEST_F(Controls, MultiLineEditKeepsCrLfLines) {
  HWND e = Make("Edit", WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 105, 10, 10, 200, 100);
  SetWindowTextA(e, "first\nsecond\r\nthird");
  // A lone line feed is stored as CR LF, so positions below count two characters for each break.
  EXPECT_EQ(Text(e), "first\r\nsecond\r\nthird");
  EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 2, 0), 15);
  EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 3, 0), -1);
  // The argument is a character position, not a line number: 8 lies in "second", whose length
  // leaves out the break.
  EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, 8, 0), 6);
  EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, 16, 0), 2);
  char line[16] = {};
  *reinterpret_cast<WORD*>(line) = 4;  // room for four characters
  // The first word of the buffer gives its capacity on the way in. The copy is not terminated, so
  // the test builds its string from the returned length.
  EXPECT_EQ(SendMessageA(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 4);
  EXPECT_EQ(std::string(line, 4), "seco");
  // Enter in a multi-line field breaks the line; Backspace removes the whole CR LF.
  SetFocus(e);
  // The caret goes to the end of "first", so Enter adds an empty line there and Backspace from it
  // takes both characters away.
  SendMessageA(e, EM_SETSEL, 5, 5);
  Key(VK_RETURN);
  PumpPending();
  EXPECT_EQ(Text(e), "first\r\n\r\nsecond\r\nthird");
  Key(VK_BACK);
  PumpPending();
  EXPECT_EQ(Text(e), "first\r\nsecond\r\nthird");
  // Word wrap without ES_AUTOHSCROLL: a long line becomes several.
  HWND wrap = Make("Edit", ES_MULTILINE, 106, 220, 10, 60, 100);
  SetWindowTextA(wrap, "aaaa bbbb cccc dddd eeee");
  EXPECT_GT(SendMessageA(wrap, EM_GETLINECOUNT, 0, 0), 1);
  // Five words of four letters and four spaces: wrapping adds nothing to the text itself.
  EXPECT_EQ(SendMessageA(wrap, WM_GETTEXTLENGTH, 0, 0), 24);
  // A tab reaches the next stop of eight average characters: "a" and "ab" before it end at
  // the same place.
  SetWindowTextA(e, "a\tx\r\nab\ty");
  // Position 2 is the x on the first line; position 8 is the y, after "a", the tab, "x", CR, LF,
  // "a", "b" and another tab.
  const LRESULT first = SendMessageA(e, EM_POSFROMCHAR, 2, 0);
  const LRESULT second = SendMessageA(e, EM_POSFROMCHAR, 8, 0);
  EXPECT_EQ(LOWORD(first), LOWORD(second));
  EXPECT_GT(LOWORD(first) - LOWORD(SendMessageA(e, EM_POSFROMCHAR, 1, 0)), 20);
}

TEST_F(Controls, ListBoxItemsSelectionAndSearch) {
  HWND lb = Make("ListBox", WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_NOTIFY, 200, 10, 10, 150, 80);
  const char* names[] = {"pear", "Apple", "banana", "cherry", "apricot", "fig", "grape"};
  // LBS_SORT places each string without regard to case, so the order of adding does not matter.
  for (const char* n : names) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n));
  ASSERT_EQ(SendMessageA(lb, LB_GETCOUNT, 0, 0), 7);
  char text[32];
  std::vector<std::string> order;
  for (int i = 0; i < 7; ++i) {
    SendMessageA(lb, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    order.push_back(text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Apple", "apricot", "banana", "cherry", "fig", "grape", "pear"}));
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXTLEN, 1, 0), 7);
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXT, 7, reinterpret_cast<LPARAM>(text)), LB_ERR);

  EXPECT_EQ(SendMessageA(lb, LB_SETITEMDATA, 2, 0xBEEF), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, 2, 0), 0xBEEF);
  // A start of -1 searches from the top; otherwise the search begins after the given item. This
  // message matches a prefix in either case, while the exact form needs the whole string.
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("AP")), 0);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, 0, reinterpret_cast<LPARAM>("ap")), 1);  // after item 0
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("FIG")), 4);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("fi")), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ch")), 3);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3);
  // Index 9 is past the end, so the call reports an error and also removes the selection.
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);  // out of range clears it
  EXPECT_EQ(SendMessageA(lb, LB_GETSELITEMS, 4, 0), LB_ERR);  // single selection
  // Deleting returns what is left; item data goes with its item.
  EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 0, 0), 6);
  // "banana" moved from 2 to 1 when "Apple" went, and its data moved along.
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, 1, 0), 0xBEEF);
  EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 6, 0), LB_ERR);
  // An insertion at a given index is placed there even in a sorted list, and the count is back at
  // 7.
  EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("zz")), 1);  // no sorting
  EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 99, reinterpret_cast<LPARAM>("x")), LB_ERR);

  // Scrolling: the top index stays where a full page still shows.
  int h = static_cast<int>(SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0));
  ASSERT_GT(h, 0);
  EXPECT_EQ(SendMessageA(lb, LB_SETTOPINDEX, 3, 0), LB_OKAY);
  int top = static_cast<int>(SendMessageA(lb, LB_GETTOPINDEX, 0, 0));
  RECT rc;
  GetClientRect(lb, &rc);
  // The highest top index is the item count less the rows that fit whole: with 5 rows it is 7 - 5
  // = 2, so asking for 3 gives 2.
  EXPECT_EQ(top, std::min(3, 7 - static_cast<int>(rc.bottom / h)));
  RECT ir;
  ASSERT_EQ(SendMessageA(lb, LB_GETITEMRECT, top + 1, reinterpret_cast<LPARAM>(&ir)), 1);
  // One item below the top one starts exactly one row height down.
  EXPECT_EQ(ir.top, h);
  // A high word of 0 means that the point is inside the list.
  EXPECT_EQ(SendMessageA(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, h + 1)), MAKELRESULT(top + 1, 0));

  // A click selects and notifies; a double click notifies too.
  SendMessageA(lb, LB_SETTOPINDEX, 0, 0);
  PumpPending();
  recorder_.Clear();
  RECT r0;
  SendMessageA(lb, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r0));
  POINT p = Center(r0);
  // Item rectangles are in client coordinates, while Click wants a point on the screen.
  ClientToScreen(lb, &p);
  Click(p);
  PumpPending();
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 2);
  // The first click also moves the focus to the list, and that is told before the selection.
  EXPECT_EQ(Notes(200), (std::vector<int>{LBN_SETFOCUS, LBN_SELCHANGE}));
  Key(VK_DOWN);
  PumpPending();
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3);
  Snapshot("listbox");
}

TEST_F(Controls, ListBoxMultipleSelection) {
  HWND lb = Make("ListBox", WS_BORDER | LBS_EXTENDEDSEL | LBS_NOTIFY, 201, 10, 10, 150, 120);
  for (int i = 0; i < 6; ++i) {
    std::string s = "item " + std::to_string(i);
    SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
  }
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 1, 0), LB_ERR);  // not for multiple selection
  // The range includes both ends, so 1 to 3 are selected; adding 5 and removing 2 leaves 1, 3 and
  // 5.
  EXPECT_EQ(SendMessageA(lb, LB_SELITEMRANGE, TRUE, MAKELPARAM(1, 3)), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_SETSEL, TRUE, 5), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_SETSEL, FALSE, 2), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), 3);
  int sel[8] = {};
  EXPECT_EQ(SendMessageA(lb, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(sel)), 3);
  EXPECT_EQ(std::vector<int>(sel, sel + 3), (std::vector<int>{1, 3, 5}));
  // The count passed in is the buffer's room in items, and the answer is how many were written.
  EXPECT_EQ(SendMessageA(lb, LB_GETSELITEMS, 2, reinterpret_cast<LPARAM>(sel)), 2);  // bounded by the caller
  EXPECT_GT(SendMessageA(lb, LB_GETSEL, 3, 0), 0);
  // An index of -1 applies to the whole list.
  EXPECT_EQ(SendMessageA(lb, LB_SETSEL, FALSE, -1), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), 0);
  // Shift+Down from a clicked item extends the selection.
  SendMessageA(lb, LB_SETCARETINDEX, 1, 0);
  // Extension runs from the anchor to the caret: two steps down from 1 reach 3, so three items are
  // selected.
  SendMessageA(lb, LB_SETANCHORINDEX, 1, 0);
  SetFocus(lb);
  Key(VK_DOWN, false, false, true);
  Key(VK_DOWN, false, false, true);
  PumpPending();
  EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(lb, LB_GETCARETINDEX, 0, 0), 3);
}

TEST_F(Controls, OwnerDrawnAndMultiColumnListBoxes) {
  std::vector<UINT> drawn;
  std::vector<ULONG_PTR> deleted;
  // Must be set before Make, as WM_MEASUREITEM is sent while the list is being created.
  recorder_.SetHandler(main_, [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_MEASUREITEM) {
      reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemHeight = 21;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
      EXPECT_EQ(dis->CtlType, static_cast<UINT>(ODT_LISTBOX));
      EXPECT_EQ(dis->rcItem.bottom - dis->rcItem.top, 21);
      drawn.push_back(dis->itemID);
      return TRUE;
    }
    if (m == WM_DELETEITEM) {
      deleted.push_back(reinterpret_cast<DELETEITEMSTRUCT*>(l)->itemData);
      return TRUE;
    }
    // An empty answer leaves the message to the normal handling; a value is taken as the result.
    return std::nullopt;
  });
  HWND od = Make("ListBox", WS_BORDER | LBS_OWNERDRAWFIXED, 202, 10, 10, 150, 100);
  EXPECT_EQ(SendMessageA(od, LB_GETITEMHEIGHT, 0, 0), 21);
  // Without LBS_HASSTRINGS the "string" is the item data.
  SendMessageA(od, LB_ADDSTRING, 0, 0x1111);
  SendMessageA(od, LB_ADDSTRING, 0, 0x2222);
  EXPECT_EQ(SendMessageA(od, LB_GETITEMDATA, 1, 0), 0x2222);
  // Without strings the search compares the item data itself.
  EXPECT_EQ(SendMessageA(od, LB_FINDSTRING, static_cast<WPARAM>(-1), 0x2222), 1);
  UpdateWindow(od);
  EXPECT_EQ(drawn, (std::vector<UINT>{0, 1}));
  // WM_DELETEITEM comes for an item removed singly and for those cleared by a reset, so the parent
  // can release what the data stands for.
  SendMessageA(od, LB_DELETESTRING, 0, 0);
  SendMessageA(od, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(deleted, (std::vector<ULONG_PTR>{0x1111, 0x2222}));

  HWND mc = Make("ListBox", WS_BORDER | LBS_MULTICOLUMN, 203, 10, 120, 200, 64);
  SendMessageA(mc, LB_SETCOLUMNWIDTH, 50, 0);
  for (int i = 0; i < 10; ++i) SendMessageA(mc, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x"));
  int h = static_cast<int>(SendMessageA(mc, LB_GETITEMHEIGHT, 0, 0));
  RECT rc;
  GetClientRect(mc, &rc);
  // Only whole rows count in a column, so the item numbered rows is the first of the second
  // column, one column width from the left.
  int rows = static_cast<int>(rc.bottom / h);
  RECT r;
  SendMessageA(mc, LB_GETITEMRECT, rows, reinterpret_cast<LPARAM>(&r));  // first of column 2
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.top, 0);
  // A height of zero is refused; a row calculation would divide by it.
  EXPECT_EQ(SendMessageA(mc, LB_SETITEMHEIGHT, 0, MAKELPARAM(0, 0)), LB_ERR);
}

// The shape of a popup of icons: values drawn by the parent in 40 x 40 cells, in columns.
TEST_F(Controls, ValueListDrawnByTheParentInColumns) {
  // Copies of the fields, because the message's structure belongs to the sender and is valid only
  // while the message is handled.
  struct Drawn {
    UINT id;
    RECT rc;
    ULONG_PTR data;
    UINT state;
  };
  std::vector<Drawn> drawn;
  recorder_.SetHandler(main_, [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_MEASUREITEM) {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
      mis->itemWidth = 40;
      mis->itemHeight = 40;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(l);
      drawn.push_back(Drawn{dis->itemID, dis->rcItem, dis->itemData, dis->itemState});
      return TRUE;
    }
    return std::nullopt;
  });
  HWND lb = Make("ListBox",
                 WS_CLIPSIBLINGS | WS_HSCROLL | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED |
                     LBS_MULTICOLUMN,
                 210, 10, 10, 200, 120);
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0), 40);
  // The height goes in the low word of the last argument.
  EXPECT_EQ(SendMessageA(lb, LB_SETITEMHEIGHT, 0, MAKELPARAM(40, 0)), LB_OKAY);
  SendMessageA(lb, LB_SETCOLUMNWIDTH, 40, 0);
  // Each call returns the new item's index, which matches i because the list is not sorted.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(SendMessageA(lb, LB_ADDSTRING, 0, 1000 + i), i);
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, 5, 0), 1005);
  ULONG_PTR value = 0;
  // In a list without strings the "text" is the item data, copied as a raw value; the answer is
  // its size in bytes.
  EXPECT_EQ(SendMessageA(lb, LB_GETTEXT, 7, reinterpret_cast<LPARAM>(&value)), static_cast<LRESULT>(sizeof value));
  EXPECT_EQ(value, 1007u);

  RECT rc;
  GetClientRect(lb, &rc);
  // Worked out from the client area, since borders and a scroll bar take some of the 120 pixels.
  const int rows = static_cast<int>(rc.bottom / 40);
  ASSERT_GE(rows, 1);
  RECT r;
  // With rows items to a column, this one heads the third column, two widths of 40 from the left.
  ASSERT_EQ(SendMessageA(lb, LB_GETITEMRECT, 2 * rows, reinterpret_cast<LPARAM>(&r)), 1);
  EXPECT_EQ(r.left, 80);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right - r.left, 40);
  EXPECT_EQ(r.bottom - r.top, 40);
  EXPECT_EQ(SendMessageA(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(85, 5)), MAKELRESULT(2 * rows, 0));

  // A value is found by its data; the column holding it scrolls into view.
  EXPECT_EQ(SendMessageA(lb, LB_SELECTSTRING, static_cast<WPARAM>(-1), 1027), 27);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 27);
  int top = static_cast<int>(SendMessageA(lb, LB_GETTOPINDEX, 0, 0));
  // A multi-column list scrolls by whole columns, so its top item always heads one.
  EXPECT_EQ(top % rows, 0);
  EXPECT_LE(top, 27);
  EXPECT_EQ(SendMessageA(lb, LB_SELECTSTRING, static_cast<WPARAM>(-1), 4242), LB_ERR);
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  GetScrollInfo(lb, SB_HORZ, &si);
  // The range counts columns, rounded up and from zero: with 2 rows, 30 items take 15 columns and
  // the maximum is 14.
  EXPECT_EQ(si.nMax, (30 + rows - 1) / rows - 1);

  // Every cell drawn is 40 x 40 with its value; the current one is drawn selected.
  SendMessageA(lb, LB_SETTOPINDEX, 0, 0);
  SendMessageA(lb, LB_SETCURSEL, 3, 0);
  // Drops earlier draws so that the loop below sees only what this update paints.
  drawn.clear();
  UpdateWindow(lb);
  ASSERT_FALSE(drawn.empty());
  for (const Drawn& d : drawn) {
    EXPECT_EQ(d.rc.right - d.rc.left, 40);
    EXPECT_EQ(d.rc.bottom - d.rc.top, 40);
    EXPECT_EQ(d.data, 1000u + d.id);
    EXPECT_EQ((d.state & ODS_SELECTED) != 0, d.id == 3) << d.id;
  }

  // Right moves a column; a click selects and tells the parent, a double click too.
  SetFocus(lb);
  Key(VK_RIGHT);
  PumpPending();
  // The next column holds the same row, rows items further on.
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3 + rows);
  recorder_.Clear();
  POINT cell = ClientPoint(lb, 45, 5);  // second column, first row
  Click(cell);
  PumpPending();
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), rows);
  // The list already has the focus, so the click brings no LBN_SETFOCUS.
  EXPECT_EQ(Notes(210), std::vector<int>{LBN_SELCHANGE});
  recorder_.Clear();
  ASSERT_TRUE(DoubleClickAt(cell));
  std::vector<int> notes = Notes(210);
  // Only searched for, as the clicks that make up a double click may send selection changes as
  // well.
  EXPECT_NE(std::find(notes.begin(), notes.end(), LBN_DBLCLK), notes.end());
}

TEST_F(Controls, ListRedrawOffHoldsBackDrawingUntilItIsOn) {
  int drawn = 0;
  recorder_.SetHandler(main_, [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_MEASUREITEM) {
      reinterpret_cast<MEASUREITEMSTRUCT*>(l)->itemHeight = 20;
      return TRUE;
    }
    if (m == WM_DRAWITEM) {
      ++drawn;
      return TRUE;
    }
    return std::nullopt;
  });
  HWND lb = Make("ListBox", WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT, 211, 10, 10, 150, 100);
  UpdateWindow(lb);
  // The count restarts after the first paint of the empty list.
  drawn = 0;
  SendMessageA(lb, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < 30; ++i) SendMessageA(lb, LB_ADDSTRING, 0, i);
  SendMessageA(lb, LB_SETCURSEL, 12, 0);
  UpdateWindow(lb);
  EXPECT_EQ(drawn, 0);
  EXPECT_TRUE(IsWindowVisible(lb));  // the switch is the list's own
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  GetScrollInfo(lb, SB_VERT, &si);
  // The scroll bar is held back along with the drawing: 30 items are in, yet the range is still
  // empty.
  EXPECT_EQ(si.nMax, 0);
  SendMessageA(lb, WM_SETREDRAW, TRUE, 0);
  UpdateWindow(lb);
  RECT rc;
  GetClientRect(lb, &rc);
  // Adding 19 rounds up, so a row cut off at the bottom counts too: a client height of 100 gives 5
  // rows, 110 gives 6.
  EXPECT_EQ(drawn, (rc.bottom + 19) / 20);  // the visible rows, once each
  GetScrollInfo(lb, SB_VERT, &si);
  EXPECT_EQ(si.nMax, 29);
  // Turning it on with nothing changed draws nothing more.
  drawn = 0;
  SendMessageA(lb, WM_SETREDRAW, FALSE, 0);
  SendMessageA(lb, WM_SETREDRAW, TRUE, 0);
  UpdateWindow(lb);
  // Switching redraw back on repaints only if something changed while it was off.
  EXPECT_EQ(drawn, 0);
}

TEST_F(Controls, MultipleSelectionListTogglesByClick) {
  HWND lb = Make("ListBox", WS_BORDER | LBS_MULTIPLESEL | LBS_NOTIFY | LBS_HASSTRINGS, 212, 10, 10, 150, 120);
  for (const char* s : {"a", "b", "c", "d"}) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  RECT r1, r3;
  SendMessageA(lb, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
  SendMessageA(lb, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r3));
  // Taken once and used again for the third click, which works because four items fit without
  // scrolling.
  POINT p1 = Center(r1), p3 = Center(r3);
  ClientToScreen(lb, &p1);
  ClientToScreen(lb, &p3);
  Click(p1);
  PumpPending();
  Click(p3);
  PumpPending();
  int sel[4] = {};
  ASSERT_EQ(SendMessageA(lb, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(sel)), 2);
  // In this style a plain click toggles its own item and leaves the others alone, with no Ctrl key
  // needed.
  EXPECT_EQ(std::vector<int>(sel, sel + 2), (std::vector<int>{1, 3}));
  EXPECT_EQ(SendMessageA(lb, LB_GETCARETINDEX, 0, 0), 3);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3);  // the caret, in a list of many
  Click(p1);
  PumpPending();
  // The second click on item 1 switches it off, leaving item 3.
  EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageA(lb, LB_GETSEL, 1, 0), 0);
}

// A field that must not be copied subclasses its edit control and drops the copy messages:
// the keys reach the clipboard only through them.
LRESULT CALLBACK NoCopyProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPY || message == WM_CUT) return 0;
  // The control's own procedure is kept in its user data. Everything but copy and cut has to be
  // passed on to it, or the edit would stop working.
  auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  return CallWindowProcA(original, hwnd, message, wparam, lparam);
}

TEST_F(Controls, EditLimitAlignmentAndARefusedCopy) {
  // Typing stops at the limit and says so.
  HWND e = Make("Edit", WS_BORDER | ES_AUTOHSCROLL, 110);
  SendMessageA(e, EM_LIMITTEXT, 10, 0);
  SetFocus(e);
  recorder_.Clear();
  TypeText("abcdefghijkl");
  EXPECT_EQ(Text(e), "abcdefghij");
  std::vector<int> typed = Notes(110);
  // Twelve letters against a limit of 10: the last two are each refused with a notification.
  EXPECT_EQ(std::count(typed.begin(), typed.end(), EN_MAXTEXT), 2);

  // The clipboard keys go through WM_COPY, WM_CUT and WM_PASTE, which a window may refuse.
  auto put_clipboard = [&](const char* text) {
    // A failed ASSERT leaves only this lambda, not the test.
    ASSERT_TRUE(OpenClipboard(main_));
    EmptyClipboard();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, std::strlen(text) + 1);
    std::memcpy(GlobalLock(g), text, std::strlen(text) + 1);
    GlobalUnlock(g);
    // From here the clipboard owns the block, so it is neither freed nor used again.
    SetClipboardData(CF_TEXT, g);
    CloseClipboard();
  };
  auto clipboard = [&] {
    std::string out;
    if (!OpenClipboard(main_)) return out;
    // The handle stays the clipboard's, so the text is copied out before it closes and the handle
    // is not freed.
    if (HANDLE h = GetClipboardData(CF_TEXT)) {
      out = static_cast<const char*>(GlobalLock(h));
      GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
  };
  HWND nc = Make("Edit", WS_BORDER | ES_AUTOHSCROLL, 111, 10, 40, 200, 24, "private");
  // The old procedure has to be stored before the new one goes in, because NoCopyProc reads it for
  // the first message it forwards.
  SetWindowLongPtrA(nc, GWLP_USERDATA, GetWindowLongPtrA(nc, GWLP_WNDPROC));
  SetWindowLongPtrA(nc, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NoCopyProc));
  put_clipboard("before");
  SetFocus(nc);
  SendMessageA(nc, EM_SETSEL, 0, -1);
  // Both sets of keys are tried with the whole text selected: Ctrl+C and Ctrl+X, then Ctrl+Insert
  // and Shift+Delete. A cut that got through would also empty the field.
  Key('C', true);
  Key('X', true);
  Key(VK_INSERT, true);
  Key(VK_DELETE, false, false, true);
  PumpPending();
  EXPECT_EQ(clipboard(), "before");
  EXPECT_EQ(Text(nc), "private");
  Key('V', true);  // pasting is still allowed
  PumpPending();
  // The paste replaces "private" because the refused keys left it all selected.
  EXPECT_EQ(Text(nc), "before");
  // Without the subclass the same keys copy.
  SetFocus(e);
  SendMessageA(e, EM_SETSEL, 0, 3);
  Key('C', true);
  PumpPending();
  EXPECT_EQ(clipboard(), "abc");

  // Alignment: the text starts at the left, in the middle or ends at the right.
  struct Case {
    DWORD style;
    int first, last;  // inked columns
  };
  std::vector<Case> cases{{ES_LEFT, 0, 0}, {ES_CENTER, 0, 0}, {ES_RIGHT, 0, 0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    HWND a = Make("Edit", cases[i].style, 120 + static_cast<int>(i), 10, 80 + 30 * static_cast<int>(i), 200, 24, "mm");
    UpdateWindow(a);
    HDC dc = GetDC(a);
    // Starts outside the window on both sides, so any inked pixel narrows it; if nothing were
    // drawn, the checks below would fail.
    cases[i].first = 200;
    cases[i].last = -1;
    for (int x = 0; x < 200; ++x) {
      for (int y = 0; y < 24; ++y) {
        if (GetPixel(dc, x, y) == GetSysColor(COLOR_WINDOWTEXT)) {
          cases[i].first = std::min(cases[i].first, x);
          cases[i].last = std::max(cases[i].last, x);
        }
      }
    }
    ReleaseDC(a, dc);
  }
  EXPECT_LT(cases[0].first, 10);
  EXPECT_GT(cases[2].last, 185);
  // Columns run from 0 to 199, so the right gap is measured from 199.
  int left_gap = cases[1].first, right_gap = 199 - cases[1].last;
  EXPECT_LE(std::abs(left_gap - right_gap), 4) << left_gap << " " << right_gap;
}

TEST_F(Controls, ButtonsClickCheckAndGroup) {
  HWND push = Make("Button", BS_PUSHBUTTON, 300, 10, 10, 80, 24, "&Push");
  HWND check = Make("Button", BS_AUTOCHECKBOX, 301, 10, 40, 120, 20, "Check");
  // WS_GROUP opens a group that runs until the next control with that style, so the first three
  // radio buttons belong together and the fourth starts another group.
  HWND r1 = Make("Button", BS_AUTORADIOBUTTON | WS_GROUP, 302, 10, 70, 120, 20, "One");
  HWND r2 = Make("Button", BS_AUTORADIOBUTTON, 303, 10, 90, 120, 20, "Two");
  HWND r3 = Make("Button", BS_AUTORADIOBUTTON, 304, 10, 110, 120, 20, "Three");
  HWND other = Make("Button", BS_AUTORADIOBUTTON | WS_GROUP, 305, 10, 130, 120, 20, "Other group");
  HWND tri = Make("Button", BS_AUTO3STATE, 306, 10, 150, 120, 20, "Three states");
  recorder_.Clear();
  SendMessageA(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageA(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(Notes(301), (std::vector<int>{BN_CLICKED, BN_CLICKED}));

  // Checked first, so that the clicks in the neighbouring group have something to disturb.
  SendMessageA(other, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(r1, BM_CLICK, 0, 0);
  SendMessageA(r3, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageA(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageA(r2, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageA(r3, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(other, BM_GETCHECK, 0, 0), BST_CHECKED);  // another group

  std::vector<LRESULT> states;
  for (int i = 0; i < 3; ++i) {
    SendMessageA(tri, BM_CLICK, 0, 0);
    states.push_back(SendMessageA(tri, BM_GETCHECK, 0, 0));
  }
  // An automatic three-state box steps through checked and indeterminate back to unchecked.
  EXPECT_EQ(states, (std::vector<LRESULT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));

  // A click with the mouse: down and up inside; a disabled button hears nothing.
  PumpPending();
  recorder_.Clear();
  RECT wr;
  GetWindowRect(push, &wr);
  Click(Center(wr));
  PumpPending();
  EXPECT_EQ(Notes(300), std::vector<int>{BN_CLICKED});
  EXPECT_EQ(GetFocus(), push);
  EnableWindow(push, FALSE);
  recorder_.Clear();
  // Neither the mouse nor a BM_CLICK sent directly may get through to a disabled button.
  Click(Center(wr));
  SendMessageA(push, BM_CLICK, 0, 0);
  PumpPending();
  EXPECT_TRUE(Notes(300).empty());
  EXPECT_EQ(SendMessageA(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);

  // Pixels: a push button's face and its dark outer bevel at the bottom right.
  EnableWindow(push, TRUE);
  // Lets the button repaint as enabled before its pixels are read.
  PumpPending();
  HDC dc = GetDC(push);
  RECT rc;
  GetClientRect(push, &rc);
  // Three pixels in is past the bevel but still left of the centred label.
  EXPECT_EQ(GetPixel(dc, 3, rc.bottom / 2), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetPixel(dc, rc.right - 1, rc.bottom - 1), GetSysColor(COLOR_3DDKSHADOW));
  ReleaseDC(push, dc);
  Snapshot("buttons");
}

// A group box made before the radio buttons it frames lies above them: a click looks through
// it (and through a picture beside a button) to the button beneath, as in a dialog's template.
TEST_F(Controls, ClicksReachRadioButtonsInsideAGroupBox) {
  HWND group = Make("Button", BS_GROUPBOX, 320, 10, 10, 220, 100, "Action");
  HWND picture = Make("Static", SS_LEFT, 321, 20, 30, 20, 20, "");
  HWND one = Make("Button", BS_AUTORADIOBUTTON | WS_GROUP, 322, 44, 30, 150, 20, "One");
  HWND two = Make("Button", BS_AUTORADIOBUTTON, 323, 44, 60, 150, 20, "Two");
  SendMessageA(one, BM_SETCHECK, BST_CHECKED, 0);
  PumpPending();
  recorder_.Clear();
  RECT r;
  GetWindowRect(two, &r);
  Click(Center(r));
  PumpPending();
  EXPECT_EQ(SendMessageA(two, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(one, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Exactly one click arrives, from the button beneath, though the group box covers the same
  // point.
  EXPECT_EQ(Notes(323), std::vector<int>{BN_CLICKED});
  // On the group box's frame and on the picture nothing is clicked; the window gets the click.
  GetWindowRect(picture, &r);
  Click(Center(r));
  GetWindowRect(group, &r);
  // Two pixels inside the bottom left corner, away from the buttons, so only the frame is there.
  Click(POINT{r.left + 2, r.bottom - 2});
  PumpPending();
  EXPECT_EQ(SendMessageA(two, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(Notes(320).empty());
}

TEST_F(Controls, ScrollBarControlTellsItsParent) {
  HWND sb = Make("ScrollBar", SBS_VERT, 400, 300, 10, 17, 150);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 40, 0};
  // The call answers with the position now in force.
  EXPECT_EQ(SetScrollInfo(sb, SB_CTL, &si, TRUE), 40);
  EXPECT_EQ(GetScrollPos(sb, SB_CTL), 40);
  // This one answers with the position before the change; 500 is past the end and gets clamped.
  EXPECT_EQ(SetScrollPos(sb, SB_CTL, 500, TRUE), 40);
  EXPECT_EQ(GetScrollPos(sb, SB_CTL), 91);  // max - page + 1
  PumpPending();
  Snapshot("scrollbar");
  recorder_.Clear();
  RECT wr;
  GetWindowRect(sb, &wr);
  Click(POINT{wr.left + 8, wr.bottom - 5});  // the down arrow
  PumpPending();
  std::vector<int> codes;
  for (const LoggedMessage& m : recorder_.log()) {
    if (m.message == WM_VSCROLL) {
      codes.push_back(LOWORD(m.wparam));
      // A scroll bar control passes its own handle, so a parent with several can tell them apart.
      EXPECT_EQ(reinterpret_cast<HWND>(m.lparam), sb);
    }
  }
  // One click on the arrow gives a line step, and releasing the button ends the scroll.
  EXPECT_EQ(codes, (std::vector<int>{SB_LINEDOWN, SB_ENDSCROLL}));
}

TEST_F(Controls, StaticsDrawTheirText) {
  HWND s = Make("Static", SS_CENTER, 500, 10, 10, 200, 40, "Centered text that wraps onto a second line");
  PumpPending();
  EXPECT_EQ(Text(s), "Centered text that wraps onto a second line");
  // A plain static lets the mouse through to the window under it.
  EXPECT_EQ(SendMessageA(s, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  // Text pixels in both lines, background elsewhere.
  HDC dc = GetDC(s);
  // Looks for at least one pixel in the text colour within the rows from top up to, but not
  // including, bottom.
  auto inked = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (GetPixel(dc, x, y) == GetSysColor(COLOR_WINDOWTEXT)) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inked(0, 14));
  // Ink in the second band of 14 rows shows that the text wrapped instead of running off the right
  // edge.
  EXPECT_TRUE(inked(14, 28));
  // Near the left edge and below both lines, so it must show the plain background.
  EXPECT_EQ(GetPixel(dc, 1, 38), GetSysColor(COLOR_BTNFACE));
  ReleaseDC(s, dc);
}

}  // namespace
}  // namespace vell::testing
