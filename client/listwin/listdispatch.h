// The folder pane's item commands: the selection record that one pass over the rows fills,
// the walk that applies a per-item action to each selected row, the confirmation of many
// items, the command table that turns a menu command into an action, and the pass that
// enables the item commands.
#pragma once

#include <cstdint>

#include "client/lists/mlitem.h"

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
  kActionSummary,
  kActionFileView,
  kActionUndelete,
};

class CItemAction {
 public:
  virtual ~CItemAction() = default;
  // The walk flags for this item.
  virtual int32_t Apply(const MLItem& item) = 0;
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
