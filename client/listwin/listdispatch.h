// The folder pane's item commands: the selection record that one pass over the rows fills,
// the walk that applies a per-item action to each selected row, the confirmation of many
// items, the command table that turns a menu command into an action, and the pass that
// enables the item commands.
#pragma once

#include <cstdint>

#include "client/lists/mlitem.h"

class CMessageList;
class CMessageListTable;

// Walk flags a per-item action answers.
inline constexpr int32_t kWalkContinue = 0x1;
inline constexpr int32_t kWalkCount = 0x2;
inline constexpr int32_t kWalkRedraw = 0x4;
inline constexpr int32_t kWalkNoWait = 0x10;

// The per-item actions the commands use (the kinds the application's action hook carries
// out; open, unread and undelete are the pane's own).
enum : int32_t {
  kActionOpen = 1,
  kActionPrint,
  kActionThreadStep,
  kActionGetInfo,
  kActionDelete,
  kActionSend,
  kActionReply,
  kActionForward,
  kActionUpload,
  kActionDownload,
  kActionHistory,
  kActionUnread,
  kActionDesktopAlias,
  kActionPermissions,
  kActionApprove,
  kActionAbout,
  kActionFileView,
  kActionUndelete,
};

class CItemAction {
 public:
  virtual ~CItemAction() = default;
  // The walk flags for this item.
  virtual int32_t Apply(const MLItem& item) = 0;
};

// The summarize window's side of command 199: the action that adds each selected item to
// it, and the end of the run once the walk is over.
class CItemSummary : public CItemAction {
 public:
  virtual void Finish() = 0;
};

// The nineteen counters of one pass over the rows: every mapped row's item counts in the
// "always" counters, the selected ones in all (CountMLItem).
typedef MLItemCounts SelectionInfo;

// Alerts of the commands.
inline constexpr int32_t kAlertOpenMany = 1102;
inline constexpr int32_t kAlertDeleteSelected = 1104;
inline constexpr int32_t kAlertDeleteOriginal = 1111;
inline constexpr int32_t kAlertPrintWhat = 1118;
inline constexpr int32_t kAlertGiveAlias = 1153;
inline constexpr int32_t kVerbStrings = 1154;
// Selections from this many items on are confirmed.
inline constexpr int32_t kManyItems = 10;

// What the item commands walk: a view of a message list's items with a selection (the
// folder pane's rows, the calendar view's item boxes).
class CItemListener {
 public:
  virtual ~CItemListener() = default;
  // The item in a data-source row changed in place: redraw it (or note a redisplay).
  virtual void ItemChanged(int32_t dsRow, int32_t redraw) = 0;
  // Applies the action to each item, scope 0 the selected ones, 1 all, each item once, as
  // the walk flags say: the items counted.
  virtual int32_t ForEachItem(CItemAction* action, int32_t scope, bool reverse) = 0;
  virtual void GetSelectionInfo(SelectionInfo* info) = 0;
  virtual int32_t CountSelectedItems() = 0;
  // The message list the items belong to (null while unattached: no command applies).
  virtual CMessageList* ListOwner() = 0;
};

// Asks before a command acts on many selected items (kManyItems and more): true to go on.
bool ConfirmIfMany(CItemListener* listener, int32_t verbIndex);
// True when the command is an item command (then *result holds what it answers).
bool DispatchListCommand(CItemListener* listener, int32_t command, int32_t* result);
// Enables the item commands on the menu bar: the selected count into *selected.
void UpdateListCommandStates(CItemListener* listener, bool contextMenu, int32_t* selected);
