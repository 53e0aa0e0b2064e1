// CKLMenuBar: the runtime's menu bar. It loads the program's menu bar (the menu resource
// "MenuBar", else the string lists of klmenuparse.h), addresses items by command wherever
// they sit in the menu tree, enables, checks, renames, inserts and removes them, shows
// keyboard shortcuts in item texts, can carry one extra menu after the application's
// menus, and is attached to windows as their menu.
//
// The application's menus are the bar's positions FirstAppPosition() .. LastAppPosition():
// the bar's final menu is not the application's, and while a maximised document window
// keeps its window menu at the front of the bar (a bitmap item) and its three window
// buttons at the end, those are not either.
//
// A build (BeginBuild .. EndBuild) uses a process-wide stack of menus; builds must not be
// interleaved. Main thread only.
#pragma once

#include <cstdint>

#include "platform/win32/menus.h"
#include "runtime/klerr.h"
#include "runtime/klobject.h"

// Deepest submenu level of a build (the stack holds the bar and ten submenus).
inline constexpr int32_t kKLMenuDepthMax = 10;
// Commands of owner-drawn colour items, and the initial state word.
inline constexpr int32_t kKLFirstColorCommand = 451;
inline constexpr int32_t kKLLastColorCommand = 459;
inline constexpr uint32_t kKLMenuStateWordInitial = 0x01010100;

class CKLMenuBar : public CKLObject {
 public:
  CKLMenuBar();
  // Destroys the menu if there is one.
  ~CKLMenuBar() override;
  CKLMenuBar(const CKLMenuBar&) = delete;
  CKLMenuBar& operator=(const CKLMenuBar&) = delete;

  // By command, anywhere in the tree: true when the item exists.
  virtual bool EnableItem(int32_t command);
  virtual bool DisableItem(int32_t command);
  // True when the item is neither greyed nor disabled, and when it does not exist.
  virtual bool IsItemEnabled(int32_t command);
  // In the menu holding the command, enables by position: mode 2 every item, mode 0 the
  // item and all after it, mode 1 every item up to and including it.
  virtual void EnableItemRange(int32_t command, int32_t mode);
  virtual bool CheckItem(int32_t command);
  virtual bool UncheckItem(int32_t command);
  // The item's text becomes `text` (KLStr255) plus its shortcut description; its greyed,
  // disabled and checked state stays.
  virtual void SetItemTextWithKey(int32_t command, const unsigned char* text);
  // The item's text as a KLStr255 of at most `maximum` characters; empty when the item does
  // not exist.
  virtual void GetItemText(int32_t command, unsigned char* text, int32_t maximum);
  // Disables and unchecks every command item of the application's menus and their
  // submenus (the items that open submenus stay usable).
  virtual void DisableAll();

  // Loads the menu resource "MenuBar" of the program; without one, builds the bar and the
  // accelerators from the string lists. Returns 0.
  KLErr Load();

  void SetStateWord(uint32_t word) { state_word_ = word; }
  uint32_t GetStateWord() const { return state_word_; }

  // Inserts an item after (InsertItem) or before (InsertItemBefore) the item of
  // `before_command`; when `command` equals `before_command` the item's text is replaced
  // instead (enabled and unchecked again). A new item starts a new column when its menu
  // holds a multiple of the column length. Returns the item's position, or -1 when
  // `before_command` is in no menu.
  int32_t InsertItem(const unsigned char* text, int32_t command, int32_t before_command);
  int32_t InsertItemBefore(const unsigned char* text, int32_t command, int32_t before_command);
  int32_t InsertItemFlags(const unsigned char* text, int32_t command, int32_t before_command, bool before);
  // The same for an owner-drawn item carrying `data`.
  int32_t InsertOwnerDrawItem(uintptr_t data, int32_t command, int32_t before_command);
  // Replaces the item's text (null: keeps it) and its command, keeping its state; non-zero
  // on success.
  int32_t SetItemText(int32_t command, int32_t new_command, const unsigned char* text);
  int32_t SetItemTextFromList(int32_t command, int32_t new_command, int32_t list_id, int32_t number);
  int32_t SetItemTextFromListSameId(int32_t command, int32_t list_id, int32_t number);
  // Gives the item the text "-" (an ordinary item) keeping its state and deletes every item
  // after it in its menu. 1, or -1 when the command is in no menu.
  int32_t TruncateAfter(int32_t command);

  // Unless an extra menu is there: the first submenu of menu resource `menu_id`, titled
  // with the text of its first item, goes in at the application's last position. 0, or -1
  // when the resource cannot be loaded or an extra menu is there already.
  int32_t AddMenuResource(int32_t menu_id);
  // Unless an extra menu is there: builds in insert mode `insert_mode` one submenu after the
  // application's menus, titled with the text of `title_command` and holding the items of
  // string list `list_id`. 0, or -1 when an extra menu is there already.
  int32_t AddMenuFromList(int32_t title_command, int32_t insert_mode, int32_t list_id);
  // Deletes the extra menu; -1 when there is none, else 0. Every window showing the bar is
  // redrawn.
  int32_t RemoveAddedMenu();

  // Makes the bar the window's menu; counts the attachment when that worked.
  bool AttachToWindow(HWND window);
  // When the window shows this bar, takes it off and counts the attachment no more.
  void DetachFromWindow(HWND window);

  // The build: BeginBuild(0) empties the bar (or makes a new one); BeginBuild(n >= 1) keeps
  // its items for one extra menu. BeginSubmenu opens a submenu below the current one (1;
  // 0 at depth 10 or when none can be made); EndSubmenu closes it (0 at depth 0).
  // AppendItem appends an item to the current menu ("-" a separator; commands 451-459 an
  // owner-drawn item with the colour as its data; other positive commands get their
  // shortcut description); 0 when it could not be appended.
  void BeginBuild(int32_t insert_mode);
  int32_t BeginSubmenu(const unsigned char* title);
  int32_t EndSubmenu();
  int32_t AppendItem(const unsigned char* text, int32_t icon, uint32_t colour, int32_t style, int32_t command);
  int32_t EndBuild();

  HMENU GetMenu() const { return menu_; }
  int32_t GetInsertMode() const { return insert_mode_; }
  int32_t GetAttachCount() const { return attach_count_; }
  // Position of the extra menu, 0 when there is none (and when it is the bar's first).
  int32_t GetAddedMenuPosition() const { return added_position_; }
  int32_t FirstAppPosition() const;
  int32_t LastAppPosition() const;

 private:
  bool HasMaximizedChild() const;

  uint32_t state_word_ = kKLMenuStateWordInitial;
  int32_t insert_mode_ = 0;
  HMENU menu_ = nullptr;
  int32_t attach_count_ = 0;
  int32_t added_position_ = 0;
  // Whether the extra menu is there: its position alone cannot tell when it went in first.
  bool has_added_ = false;
};

// Depth-first search of the menu tree for the command (only submenus are searched into):
// its position in the holding menu, which goes to *holder; -1 and no menu when absent.
int16_t KLFindMenuItem(HMENU menu, int32_t command, HMENU* holder);
// Redraws the menu bar of every top-level window of the program whose menu is `menu`.
void KLRedrawMenuBars(HMENU menu);
// Items per column of long menus: the screen height divided by a menu item's height,
// computed once.
int32_t KLMenuColumnLength();
// The application's colour of a colour command (451-459), as recorded by AppendItem: the
// colour shifted left by 8 bits; 0 for other commands.
uint32_t KLMenuItemColor(int32_t command);
