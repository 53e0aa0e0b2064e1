// user32-shaped menus and keyboard accelerators: menu bars drawn in a window's frame, popup
// menus and their tracking loop, the system menu, menu and accelerator resources.
//
// Behaviour lives in platform/user/menus*.cpp; these calls only translate arguments.
// Flags, message numbers and structure layouts are the Windows ones.
//
// A menu is a list of items; an item is a command (id), a separator or the opener of a
// submenu, with a text (a tab separates the shortcut shown at the right; "&" marks the
// mnemonic), a state (grayed, disabled, checked, default, highlighted) and item data.
// Commands are found depth-first through submenus. Menus are objects of the process; a menu
// a window shows is destroyed with the window.
//
// Tracking (TrackPopupMenu, a click on a menu bar, Alt or F10) is a modal loop on the one
// retrieval core: timers, sent messages and paints keep flowing inside it. The owner gets
// WM_ENTERMENULOOP, WM_INITMENU (bar and system menu), WM_INITMENUPOPUP before each popup
// opens, WM_MENUSELECT as the highlight moves (and MAKEWPARAM(0, 0xFFFF) with a null menu
// when the loop ends), WM_EXITMENULOOP; then a chosen command is posted as WM_COMMAND
// (WM_SYSCOMMAND for the system menu). A click outside the menus, Escape at the top level,
// EndMenu, WM_CANCELMODE or the owner's destruction end the loop without a command.
//
// Failures: a handle that is not a menu gives the documented failure result with the last
// error ERROR_INVALID_MENU_HANDLE (1401); a command or position that is not there gives
// failure (-1 or FALSE) without a last error, as the system does.
#pragma once

#include "platform/win32/resource.h"
#include "platform/win32/user.h"

typedef struct HACCEL__* HACCEL;

// ---------------------------------------------------------------------------------------
// Item flags of AppendMenu / InsertMenu / ModifyMenu and menu resources.
#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_USECHECKBITMAPS 0x00000200L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_POPUP 0x00000010L
#define MF_MENUBARBREAK 0x00000020L
#define MF_MENUBREAK 0x00000040L
#define MF_UNHILITE 0x00000000L
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_SYSMENU 0x00002000L
#define MF_HELP 0x00004000L
#define MF_RIGHTJUSTIFY 0x00004000L
#define MF_MOUSESELECT 0x00008000L
#define MF_END 0x00000080L  // last item of a level in a menu resource

#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTORDER 0x00002000L
#define MFT_RIGHTJUSTIFY MF_RIGHTJUSTIFY

#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE MF_HILITE
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_UNHILITE MF_UNHILITE
#define MFS_DEFAULT MF_DEFAULT

#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100

typedef struct tagMENUITEMINFOA {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPSTR dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
} MENUITEMINFOA, *LPMENUITEMINFOA;
typedef const MENUITEMINFOA* LPCMENUITEMINFOA;

// TrackPopupMenu flags.
#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L

// Owner-drawn items (menus, list boxes, buttons, statics).
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
#define ODT_STATIC 5
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_GRAYED 0x0002
#define ODS_DISABLED 0x0004
#define ODS_CHECKED 0x0008
#define ODS_FOCUS 0x0010
#define ODS_DEFAULT 0x0020

typedef struct tagMEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
} MEASUREITEMSTRUCT, *LPMEASUREITEMSTRUCT;

typedef struct tagDRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;  // for ODT_MENU: the menu (HMENU)
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
} DRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;

typedef struct tagDELETEITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  HWND hwndItem;
  ULONG_PTR itemData;
} DELETEITEMSTRUCT, *LPDELETEITEMSTRUCT;

// WM_MENUCHAR results (high word).
#define MNC_IGNORE 0
#define MNC_CLOSE 1
#define MNC_EXECUTE 2
#define MNC_SELECT 3

// Bitmaps of the system (LoadBitmapA with a null instance).
#define OBM_CLOSE 32754
#define OBM_UPARROW 32753
#define OBM_DNARROW 32752
#define OBM_RGARROW 32751
#define OBM_LFARROW 32750
#define OBM_MNARROW 32739
#define OBM_CHECK 32760
#define OBM_CHECKBOXES 32759
#define OBM_BTNCORNERS 32758

// ---------------------------------------------------------------------------------------
// Menus.

// Null with ERROR_NOT_ENOUGH_MEMORY when no handle can be had.
HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and, recursively, its submenus. A menu a window still shows is taken off
// the window first.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);

// A menu resource (RT_MENU) of the module: the classic template (a header of two zero
// words, then items: flags, an id for command items, a UTF-16 text) or the extended one
// (version 1). Null with ERROR_RESOURCE_NAME_NOT_FOUND (or the resource lookup's error)
// when it is missing, ERROR_INVALID_DATA when it is malformed (cut short, an unterminated
// text, deeper than 32 levels); nothing is left allocated then.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
// The same from a template in memory; `size` bounds the reading (LoadMenuIndirectA reads a
// template known to be whole and is bounded at 64 KiB).
HMENU LoadMenuIndirectA(const void* menu_template);
HMENU LoadMenuFromTemplate(const void* data, size_t size);

// `item` is a command id (MF_BYCOMMAND) or a position (MF_BYPOSITION). For MF_POPUP the id
// argument is the submenu (HMENU). Text items take `text`; MF_BITMAP an HBITMAP and
// MF_OWNERDRAW item data in its place. Inserting at a position past the end (or -1) appends;
// inserting before a command that is not there fails. ModifyMenu destroys a submenu the old
// item opened unless the new item opens the same one.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
BOOL InsertMenuA(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCSTR text);
BOOL ModifyMenuA(HMENU menu, UINT item, UINT flags, UINT_PTR id, LPCSTR text);
// DeleteMenu destroys a submenu the item opens; RemoveMenu leaves it to the caller.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info);
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPMENUITEMINFOA info);
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL by_position, LPCMENUITEMINFOA info);

// The previous state (MF_CHECKED / MF_GRAYED|MF_DISABLED bits), -1 (0xFFFFFFFF) when the
// item is not there.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
BOOL HiliteMenuItem(HWND hwnd, HMENU menu, UINT item, UINT flags);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position);
// Flags of the item (for a submenu opener: the item count in the high byte's place, as
// the system answers: MAKEWORD(flags, count)); -1 when it is not there.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);  // -1 for a bad handle
UINT GetMenuItemID(HMENU menu, int position);  // -1 for a submenu opener or a bad position
HMENU GetSubMenu(HMENU menu, int position);
// Copies at most max_count - 1 characters; with a null buffer returns the text's length.
int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int max_count, UINT flags);
// The item's rectangle in screen coordinates, while its menu is shown (bar or open popup).
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT item, LPRECT rect);
// Width in the low word, height in the high word, of the check-mark space.
LONG GetMenuCheckMarkDimensions();

// The window's menu bar. SetMenu lays out the frame again; the previous menu is not
// destroyed. FALSE for a child window.
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);
BOOL DrawMenuBar(HWND hwnd);
// The window's system menu, made on first use (Restore, Move, Size, Minimize, Maximize, a
// separator and Close with their SC_ ids). `revert` TRUE gives the standard one back and
// returns null.
HMENU GetSystemMenu(HWND hwnd, BOOL revert);

// Shows `menu` at the screen point and runs the tracking loop. Without TPM_RETURNCMD a
// chosen command is posted to `owner` as WM_COMMAND (MAKEWPARAM(id, 0)) and the answer is
// TRUE; with it the command id is returned (0 when nothing was chosen) and nothing is
// posted. FALSE with ERROR_INVALID_MENU_HANDLE / ERROR_INVALID_WINDOW_HANDLE for bad
// arguments, and for a menu already being tracked (ERROR_POPUP_ALREADY_ACTIVE).
#define ERROR_POPUP_ALREADY_ACTIVE 1446L
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* ignored);
// Ends the menu loop of the calling thread, if one runs.
BOOL EndMenu();

// ---------------------------------------------------------------------------------------
// Accelerators.
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

typedef struct tagACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
} ACCEL, *LPACCEL;

// An accelerator resource (RT_ACCELERATOR): entries of four little-endian words (flags, key,
// command, padding), the last with flag 0x80. Null with the resource lookup's error, or
// ERROR_INVALID_DATA for a resource that is empty, not a whole number of entries or has no
// last entry.
HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);
// Null with ERROR_INVALID_PARAMETER for no entries.
HACCEL CreateAcceleratorTableA(LPACCEL entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// Copies up to `count` entries; with a null array returns the number of entries.
int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count);
// For a key message matching an entry (WM_KEYDOWN / WM_SYSKEYDOWN: virtual keys with the
// exact Shift, Ctrl and Alt state; WM_CHAR / WM_SYSCHAR: characters, Alt from FALT), sends
// WM_INITMENU when the window has a menu, then WM_COMMAND (MAKEWPARAM(command, 1), 0) to
// `hwnd` unless the command's item in the window's menu is grayed or disabled; TRUE then
// (the message is translated and must not be dispatched). FALSE otherwise.
int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg);

#ifndef UNICODE
#define MENUITEMINFO MENUITEMINFOA
#define LPMENUITEMINFO LPMENUITEMINFOA
#define LoadMenu LoadMenuA
#define LoadMenuIndirect LoadMenuIndirectA
#define AppendMenu AppendMenuA
#define InsertMenu InsertMenuA
#define ModifyMenu ModifyMenuA
#define InsertMenuItem InsertMenuItemA
#define GetMenuItemInfo GetMenuItemInfoA
#define SetMenuItemInfo SetMenuItemInfoA
#define GetMenuString GetMenuStringA
#define LoadAccelerators LoadAcceleratorsA
#define CreateAcceleratorTable CreateAcceleratorTableA
#define CopyAcceleratorTable CopyAcceleratorTableA
#define TranslateAccelerator TranslateAcceleratorA
#endif
