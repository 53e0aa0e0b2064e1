#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/tests/dialogs_fixture.h"

namespace vell::testing {
namespace {

class Controls : public DialogsTest {
 protected:
  HWND Make(const char* cls, DWORD style, int id, int x = 10, int y = 10, int w = 200, int h = 24,
            const char* text = "") {
    HWND c = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, main_,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(c, nullptr) << cls;
    SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return c;
  }

  // Notification codes the main window got from control `id`, in order.
  std::vector<int> Notes(int id) const {
    std::vector<int> out;
    for (const LoggedMessage& m : recorder_.log()) {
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
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
  }
};

TEST_F(Controls, EditSelectionReplacementLimitAndUndo) {
  HWND e = Make("Edit", WS_BORDER, 100);
  recorder_.Clear();
  SetWindowTextA(e, "Hello world");
  EXPECT_EQ(Notes(100), (std::vector<int>{EN_UPDATE, EN_CHANGE}));
  EXPECT_FALSE(SendMessageA(e, EM_GETMODIFY, 0, 0));
  SendMessageA(e, EM_SETSEL, 6, 11);
  EXPECT_EQ(Sel(e), std::make_pair(DWORD{6}, DWORD{11}));
  EXPECT_EQ(SendMessageA(e, EM_GETSEL, 0, 0), MAKELRESULT(6, 11));
  SendMessageA(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("there"));
  EXPECT_EQ(Text(e), "Hello there");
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
  EXPECT_EQ(SendMessageA(e, EM_GETMARGINS, 0, 0), MAKELRESULT(3, 5));
}

TEST_F(Controls, EditTypedTextAndTheClipboard) {
  HWND e = Make("Edit", WS_BORDER | ES_AUTOHSCROLL, 101);
  HWND num = Make("Edit", WS_BORDER | ES_NUMBER, 102, 10, 40);
  HWND ro = Make("Edit", WS_BORDER | ES_READONLY, 103, 10, 70, 200, 24, "fixed");
  HWND pw = Make("Edit", WS_BORDER | ES_PASSWORD, 104, 10, 100, 200, 24, "secret");
  SetFocus(e);
  recorder_.Clear();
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
  EXPECT_EQ(std::count(notes.begin(), notes.end(), EN_CHANGE), 4);

  // Copy, paste elsewhere; the password field never gives its text away.
  SendMessageA(e, EM_SETSEL, 0, -1);
  SendMessageA(e, WM_COPY, 0, 0);
  SendMessageA(num, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(num), "Ac");  // pasting is not typing: ES_NUMBER filters keys only
  SendMessageA(pw, EM_SETSEL, 0, -1);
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
  EXPECT_EQ(Text(e), "first\r\nsecond\r\nthird");
  EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 2, 0), 15);
  EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 3, 0), -1);
  EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, 8, 0), 6);
  EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, 16, 0), 2);
  char line[16] = {};
  *reinterpret_cast<WORD*>(line) = 4;  // room for four characters
  EXPECT_EQ(SendMessageA(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 4);
  EXPECT_EQ(std::string(line, 4), "seco");
  // Enter in a multi-line field breaks the line; Backspace removes the whole CR LF.
  SetFocus(e);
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
  EXPECT_EQ(SendMessageA(wrap, WM_GETTEXTLENGTH, 0, 0), 24);
  // A tab reaches the next stop of eight average characters: "a" and "ab" before it end at
  // the same place.
  SetWindowTextA(e, "a\tx\r\nab\ty");
  const LRESULT first = SendMessageA(e, EM_POSFROMCHAR, 2, 0);
  const LRESULT second = SendMessageA(e, EM_POSFROMCHAR, 8, 0);
  EXPECT_EQ(LOWORD(first), LOWORD(second));
  EXPECT_GT(LOWORD(first) - LOWORD(SendMessageA(e, EM_POSFROMCHAR, 1, 0)), 20);
}

TEST_F(Controls, ListBoxItemsSelectionAndSearch) {
  HWND lb = Make("ListBox", WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_NOTIFY, 200, 10, 10, 150, 80);
  const char* names[] = {"pear", "Apple", "banana", "cherry", "apricot", "fig", "grape"};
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
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("AP")), 0);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, 0, reinterpret_cast<LPARAM>("ap")), 1);  // after item 0
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("FIG")), 4);
  EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("fi")), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ch")), 3);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);  // out of range clears it
  EXPECT_EQ(SendMessageA(lb, LB_GETSELITEMS, 4, 0), LB_ERR);  // single selection
  // Deleting returns what is left; item data goes with its item.
  EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 0, 0), 6);
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, 1, 0), 0xBEEF);
  EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 6, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("zz")), 1);  // no sorting
  EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 99, reinterpret_cast<LPARAM>("x")), LB_ERR);

  // Scrolling: the top index stays where a full page still shows.
  int h = static_cast<int>(SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0));
  ASSERT_GT(h, 0);
  EXPECT_EQ(SendMessageA(lb, LB_SETTOPINDEX, 3, 0), LB_OKAY);
  int top = static_cast<int>(SendMessageA(lb, LB_GETTOPINDEX, 0, 0));
  RECT rc;
  GetClientRect(lb, &rc);
  EXPECT_EQ(top, std::min(3, 7 - static_cast<int>(rc.bottom / h)));
  RECT ir;
  ASSERT_EQ(SendMessageA(lb, LB_GETITEMRECT, top + 1, reinterpret_cast<LPARAM>(&ir)), 1);
  EXPECT_EQ(ir.top, h);
  EXPECT_EQ(SendMessageA(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, h + 1)), MAKELRESULT(top + 1, 0));

  // A click selects and notifies; a double click notifies too.
  SendMessageA(lb, LB_SETTOPINDEX, 0, 0);
  PumpPending();
  recorder_.Clear();
  RECT r0;
  SendMessageA(lb, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r0));
  POINT p = Center(r0);
  ClientToScreen(lb, &p);
  Click(p);
  PumpPending();
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 2);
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
  EXPECT_EQ(SendMessageA(lb, LB_SELITEMRANGE, TRUE, MAKELPARAM(1, 3)), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_SETSEL, TRUE, 5), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_SETSEL, FALSE, 2), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), 3);
  int sel[8] = {};
  EXPECT_EQ(SendMessageA(lb, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(sel)), 3);
  EXPECT_EQ(std::vector<int>(sel, sel + 3), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(SendMessageA(lb, LB_GETSELITEMS, 2, reinterpret_cast<LPARAM>(sel)), 2);  // bounded by the caller
  EXPECT_GT(SendMessageA(lb, LB_GETSEL, 3, 0), 0);
  EXPECT_EQ(SendMessageA(lb, LB_SETSEL, FALSE, -1), LB_OKAY);
  EXPECT_EQ(SendMessageA(lb, LB_GETSELCOUNT, 0, 0), 0);
  // Shift+Down from a clicked item extends the selection.
  SendMessageA(lb, LB_SETCARETINDEX, 1, 0);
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
    return std::nullopt;
  });
  HWND od = Make("ListBox", WS_BORDER | LBS_OWNERDRAWFIXED, 202, 10, 10, 150, 100);
  EXPECT_EQ(SendMessageA(od, LB_GETITEMHEIGHT, 0, 0), 21);
  // Without LBS_HASSTRINGS the "string" is the item data.
  SendMessageA(od, LB_ADDSTRING, 0, 0x1111);
  SendMessageA(od, LB_ADDSTRING, 0, 0x2222);
  EXPECT_EQ(SendMessageA(od, LB_GETITEMDATA, 1, 0), 0x2222);
  EXPECT_EQ(SendMessageA(od, LB_FINDSTRING, static_cast<WPARAM>(-1), 0x2222), 1);
  UpdateWindow(od);
  EXPECT_EQ(drawn, (std::vector<UINT>{0, 1}));
  SendMessageA(od, LB_DELETESTRING, 0, 0);
  SendMessageA(od, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(deleted, (std::vector<ULONG_PTR>{0x1111, 0x2222}));

  HWND mc = Make("ListBox", WS_BORDER | LBS_MULTICOLUMN, 203, 10, 120, 200, 64);
  SendMessageA(mc, LB_SETCOLUMNWIDTH, 50, 0);
  for (int i = 0; i < 10; ++i) SendMessageA(mc, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("x"));
  int h = static_cast<int>(SendMessageA(mc, LB_GETITEMHEIGHT, 0, 0));
  RECT rc;
  GetClientRect(mc, &rc);
  int rows = static_cast<int>(rc.bottom / h);
  RECT r;
  SendMessageA(mc, LB_GETITEMRECT, rows, reinterpret_cast<LPARAM>(&r));  // first of column 2
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(SendMessageA(mc, LB_SETITEMHEIGHT, 0, MAKELPARAM(0, 0)), LB_ERR);
}

TEST_F(Controls, ButtonsClickCheckAndGroup) {
  HWND push = Make("Button", BS_PUSHBUTTON, 300, 10, 10, 80, 24, "&Push");
  HWND check = Make("Button", BS_AUTOCHECKBOX, 301, 10, 40, 120, 20, "Check");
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
  Click(Center(wr));
  SendMessageA(push, BM_CLICK, 0, 0);
  PumpPending();
  EXPECT_TRUE(Notes(300).empty());
  EXPECT_EQ(SendMessageA(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);

  // Pixels: a push button's face and its dark outer bevel at the bottom right.
  EnableWindow(push, TRUE);
  PumpPending();
  HDC dc = GetDC(push);
  RECT rc;
  GetClientRect(push, &rc);
  EXPECT_EQ(GetPixel(dc, 3, rc.bottom / 2), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetPixel(dc, rc.right - 1, rc.bottom - 1), GetSysColor(COLOR_3DDKSHADOW));
  ReleaseDC(push, dc);
  Snapshot("buttons");
}

TEST_F(Controls, ScrollBarControlTellsItsParent) {
  HWND sb = Make("ScrollBar", SBS_VERT, 400, 300, 10, 17, 150);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 40, 0};
  EXPECT_EQ(SetScrollInfo(sb, SB_CTL, &si, TRUE), 40);
  EXPECT_EQ(GetScrollPos(sb, SB_CTL), 40);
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
      EXPECT_EQ(reinterpret_cast<HWND>(m.lparam), sb);
    }
  }
  EXPECT_EQ(codes, (std::vector<int>{SB_LINEDOWN, SB_ENDSCROLL}));
}

TEST_F(Controls, StaticsDrawTheirText) {
  HWND s = Make("Static", SS_CENTER, 500, 10, 10, 200, 40, "Centered text that wraps onto a second line");
  PumpPending();
  EXPECT_EQ(Text(s), "Centered text that wraps onto a second line");
  EXPECT_EQ(SendMessageA(s, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  // Text pixels in both lines, background elsewhere.
  HDC dc = GetDC(s);
  auto inked = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (GetPixel(dc, x, y) == GetSysColor(COLOR_WINDOWTEXT)) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inked(0, 14));
  EXPECT_TRUE(inked(14, 28));
  EXPECT_EQ(GetPixel(dc, 1, 38), GetSysColor(COLOR_BTNFACE));
  ReleaseDC(s, dc);
}

}  // namespace
}  // namespace vell::testing
