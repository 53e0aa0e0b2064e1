/*
 * Carries out menu commands on the items of a list and decides which commands the menus offer.
 * DoCommand first hands a command to DispatchListCommand, which counts the selection, asks for
 * confirmation where needed and walks the selected rows with an action object; what is not taken
 * there goes to the pane's own commands and then to the base class. ForEachItem drives each walk,
 * and the flags returned by the action decide whether it counts, redraws, waits or stops. The menu
 * states rest on the same selection counts, joined with session capabilities, folder rights and
 * server version.
 */
#include "client/listwin/listdispatch.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "client/listwin/folderpane.h"
#include "client/objects/commander.h"
#include "client/objects/mouse.h"
#include "client/objects/popupmenu.h"
#include "protocol/qvp_accessrights.h"
#include "runtime/klalert.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"

namespace {

constexpr uint8_t kStatusUnread = 0x80;
constexpr uint8_t kStatusFlagged = 0x08;
constexpr uint8_t kStatusDeleted = 0x10;
constexpr int32_t kPartReadState = 15;
constexpr int32_t kPartUndelete = 48;

// An action the application carries out through its hook.
class HookAction : public CItemAction {
 public:
  HookAction(CServerObjHooks* hooks, int32_t kind, int32_t parameter) : hooks_(hooks), kind_(kind), parameter_(parameter) {}
  // The hook's return value goes to ForEachItem unchanged, so it has to be made of kWalk flags; a
  // 0 ends the walk at this item.
  int32_t Apply(const MLItem& item) override { return hooks_->ApplyItemAction(kind_, item, parameter_); }

 private:
  CServerObjHooks* hooks_;
  int32_t kind_, parameter_;
};

// Opening: entries marked deleted are passed over.
class OpenAction : public CItemAction {
 public:
  explicit OpenAction(CServerObjHooks* hooks) : hooks_(hooks) {}
  int32_t Apply(const MLItem& item) override {
    if (item.info.flagsA & kStatusDeleted) return kWalkContinue;
    // A failed open returns 0, which leaves the remaining selected items unopened.
    return hooks_->OpenItem(item) == kNoErr ? kWalkContinue | kWalkCount : 0;
  }

 private:
  CServerObjHooks* hooks_;
};

// Read state: items whose mark already equals the flag, and flagged ones, are passed over;
// the list changes at once and the server is told (request 9, part 15).
class UnreadAction : public CItemAction {
 public:
  UnreadAction(CMessageList* owner, bool markUnread) : owner_(owner), unread_(markUnread) {}
  int32_t Apply(const MLItem& item) override {
    const bool isUnread = (item.info.flagsA & kStatusUnread) != 0;
    if (isUnread == unread_ || (item.info.flagsA & kStatusFlagged)) return kWalkContinue;
    // The new state is coded in two ways: 1 or 2 for the list's own mark, 1 or 0 in the record
    // sent. If sending fails, the walk ends without counting or redrawing this item.
    owner_->SetItemMark(item.index, nullptr, -3, unread_ ? 1 : 2, 1);
    if (owner_->hooks()->SendItemPartRecord(kPartReadState, item.index, unread_ ? 1 : 0) != kNoErr) return 0;
    return kWalkContinue | kWalkCount | kWalkRedraw;
  }

 private:
  CMessageList* owner_;
  bool unread_;
};

class UndeleteAction : public CItemAction {
 public:
  explicit UndeleteAction(CServerObjHooks* hooks) : hooks_(hooks) {}
  int32_t Apply(const MLItem& item) override {
    // Selected items that are not deleted are passed over without being counted, so a mixed
    // selection can be walked whole.
    if (!(item.info.flagsA & kStatusDeleted)) return kWalkContinue;
    return hooks_->SendItemPartRecord(kPartUndelete, item.index, 0) == kNoErr ? kWalkContinue | kWalkCount : 0;
  }

 private:
  CServerObjHooks* hooks_;
};

bool IsCalendarKind(int32_t kind) { return kind >= 21 && kind <= 23; }

void Enable(int32_t command) {
  if (gMenuBar != nullptr) (void)gMenuBar->EnableItem(command);
}

}  // namespace

// Scope 0 visits selected rows only, any other scope every row. With reverse set, five rows are
// visited as 4, 3, 2, 1, 0 if the count does not change. The result is the number of items whose
// action returned kWalkCount.
int32_t CMessageListTable::ForEachItem(CItemAction* action, int32_t scope, bool reverse) {
  int32_t counted = 0;
  CServerObjHooks* hooks = owner != nullptr ? owner->hooks() : nullptr;
  for (int32_t i = 0; i < rowCount; ++i) {
    // The map is read afresh for every row: replies handled while waiting may change it.
    const int32_t row = reverse ? rowCount - 1 - i : i;
    if (row >= rowCount || (scope == 0 && !IsSelected(row))) continue;
    const MLItem* item = items != nullptr ? items->ItemAt(GetDSRow(row)) : nullptr;
    if (item == nullptr) continue;
    // The action gets a copy, because the list's own record may change or move while the action
    // runs.
    const MLItem copy = RowItem(item);
    const int32_t flags = action->Apply(copy);
    // Counted before the continue test, so an action can count its item and still end the walk
    // with it.
    if (flags & kWalkCount) ++counted;
    if (!(flags & kWalkContinue)) break;
    // The action may have shortened the list, so the row is held to the last one there is.
    if (flags & kWalkRedraw) InvalidateRow(std::min(row, rowCount - 1), 0);
    // Waits for room to send before the next item; a false answer ends the walk, keeping what was
    // counted. kWalkNoWait skips this for actions that need no wait.
    if (!(flags & kWalkNoWait) && hooks != nullptr && !hooks->WaitForQVPBuffer()) break;
  }
  return counted;
}

void CMessageListTable::GetSelectionInfo(SelectionInfo* info) {
  std::memset(info, 0, sizeof *info);
  const bool calendar = owner != nullptr && IsCalendarKind(owner->subtype);
  for (int32_t row = 0; row < rowCount; ++row) {
    const MLItem* item = items != nullptr ? items->ItemAt(GetDSRow(row)) : nullptr;
    // Unselected rows are passed on as well, with their selection state as an argument, so the
    // cost grows with the whole list and not with the selection.
    if (item != nullptr) CountMLItem(item, info, IsSelected(row) != 0, calendar);
  }
}

bool ConfirmIfMany(CItemListener* listener, int32_t verbIndex) {
  const int32_t selected = listener->CountSelectedItems();
  if (selected < kManyItems) return true;
  unsigned char verb[256] = {};
  (void)KLGetIndString(verb, kVerbStrings, verbIndex);
  unsigned char count[16];
  // A length-prefixed string built in place: 25 becomes the bytes 2, '2', '5'. A 32-bit number
  // needs at most 11 characters, so it fits.
  count[0] = static_cast<unsigned char>(std::snprintf(reinterpret_cast<char*>(count + 1), 15, "%ld", static_cast<long>(selected)));
  return KLAlert(kAlertOpenMany, verb, count) == 1;
}

// Returns whether the command was taken, which is separate from result, the number of items acted
// on. False lets the caller try its other handlers, so a branch that declines work but must stop
// the command there returns true.
bool DispatchListCommand(CItemListener* listener, int32_t command, int32_t* result) {
  CMessageList* owner = listener->ListOwner();
  if (owner == nullptr || owner->hooks() == nullptr) return false;
  CServerObjHooks* hooks = owner->hooks();
  SelectionInfo s{};
  listener->GetSelectionInfo(&s);
  *result = 0;
  auto walk = [&](CItemAction* action, bool reverse = false) { *result = listener->ForEachItem(action, 0, reverse); };
  // This lambda hides the function of the same name, hence the :: in its body; without it the name
  // would not reach the function.
  auto ConfirmIfMany = [listener](int32_t verb) { return ::ConfirmIfMany(listener, verb); };
  auto hookWalk = [&](int32_t kind, int32_t parameter = 0, bool reverse = false) {
    HookAction action(hooks, kind, parameter);
    walk(&action, reverse);
  };
  // Commands confirmed for many items, with the verb of each.
  struct Confirmed {
    int32_t command, verb, kind, parameter;
  };
  // Commands sharing an action differ by parameter: 157 asks with verb 8 and runs kActionReply
  // with parameter 2, while 156 and 351 share verb 7 but pass 1 and 5.
  static const Confirmed kReplies[] = {{152, 4, kActionSend, 0},  {155, 5, kActionSend, 1},  {153, 6, kActionReply, 0},
                                       {154, 10, kActionForward, 0}, {156, 7, kActionReply, 1}, {157, 8, kActionReply, 2},
                                       {158, 9, kActionReply, 3},  {351, 7, kActionReply, 5}};
  for (const Confirmed& c : kReplies) {
    if (command != c.command) continue;
    // Having no messages or being refused still counts as taken, so the command does not go on to
    // the base class.
    if (s.messages == 0 || !ConfirmIfMany(c.verb)) return true;
    hookWalk(c.kind, c.parameter);
    return true;
  }
  switch (command) {
    case 3: {
      // The total equals the deleted count both when everything selected is deleted and when
      // nothing is selected (0 and 0), so one test covers both.
      if (!hooks->SessionConnected() || s.total == s.deleted || !ConfirmIfMany(2)) return true;
      OpenAction action(hooks);
      walk(&action);
      return true;
    }
    case 9: {
      // With nothing selected, or when the answer is 1, false passes the command on; an answer
      // other than 1 or 2 takes it and prints nothing.
      if (s.total == 0) return false;
      const int32_t answer = KLAlert(kAlertPrintWhat);
      if (answer == 1) return false;  // the window prints itself
      if (answer == 2) hookWalk(kActionPrint);
      return true;
    }
    case 142:
    case 642:
      hookWalk(kActionThreadStep, command == 642 ? 1 : 0);
      return true;
    case 143:
      if (s.total == s.deleted) return false;
      if (ConfirmIfMany(3)) hookWalk(kActionGetInfo);
      return true;
    case 144:
      if (s.plain == 0) return true;
      if (KLAlert(kAlertDeleteSelected) != 1) return true;
      // The second question is put only when openContainers is above 0, and after the first has
      // been accepted.
      if (s.openContainers > 0 && KLAlert(kAlertDeleteOriginal) != 1) return false;
      hookWalk(kActionDelete, 0, true);
      return true;
    case 160:
      hookWalk(kActionUpload);
      // A walk that counted no item reports the command as not taken, so the later handlers still
      // get it; 167, 170, 172, 175 and 176 end the same way.
      return *result != 0;
    case 161:
      hookWalk(kActionDownload, 3);
      return true;
    case 163:
      if (ConfirmIfMany(11)) hookWalk(kActionHistory);
      return true;
    case 167: {
      // A mixed selection is made read first: with three items and one unread, the flag is false
      // and only that one changes. Items are marked unread only when the unread count is 0.
      UnreadAction action(owner, s.unread == 0);
      walk(&action);
      return *result != 0;
    }
    case 170:
    case 172:
    case 175:
    case 176: {
      const int32_t kind = command == 170 ? kActionDesktopAlias
                           : command == 172 ? kActionPermissions
                           : command == 175 ? kActionApprove
                                            : kActionAbout;
      hookWalk(kind);
      return *result != 0;
    }
    case 199: {
      gEventState.control = 0;
      std::unique_ptr<CItemSummary> summary = hooks->OpenSummary(static_cast<int32_t>(s.total));
      if (summary == nullptr) return true;
      // The summary is itself the action: each selected item goes to its Apply, and Finish may run
      // only once the walk is over.
      walk(summary.get());
      summary->Finish();
      return true;
    }
    case 205: {
      unsigned char user[256] = {};
      if (KLAskTextAlert(kAlertGiveAlias, user, 23) != 1) return true;
      hookWalk(kActionDesktopAlias, 1);
      return true;
    }
    case 339:
      hookWalk(kActionFileView);
      return true;
    case 366: {
      if (s.deleted == 0) return true;
      UndeleteAction action(hooks);
      walk(&action, true);
      return true;
    }
    case 402:
      hooks->InsertFile();
      *result = 1;
      return true;
    default:
      return false;
  }
}

// Commands are only enabled or checked here, not disabled, so one whose condition fails keeps the
// state it had before the call. selected is set to 0 first and stays so when there is no owner, no
// hooks or no login.
void UpdateListCommandStates(CItemListener* listener, bool contextMenu, int32_t* selected) {
  *selected = 0;
  CMessageList* owner = listener->ListOwner();
  if (owner == nullptr || owner->hooks() == nullptr || !owner->hooks()->SessionLoggedIn()) return;
  CServerObjHooks* hooks = owner->hooks();
  SelectionInfo s{};
  listener->GetSelectionInfo(&s);
  *selected = static_cast<int32_t>(s.total);
  const int32_t kind = owner->subtype;
  // Must come before the next line, which reads the setting back; the creation commands below
  // depend on it.
  if (kind == 7 && hooks->ServerVersion() < 5330) hooks->SetItemCreationAllowed(false);
  const bool creation = hooks->ItemCreationAllowed();
  const uint32_t S = hooks->SessionCapabilities();
  const uint32_t R = owner->rights;
  if (s.total > 0) {
    if ((R & 0x100) && s.deleted > 0) Enable(366);
    // Undelete is enabled just above, so a context menu over nothing but deleted items can still
    // offer it, and offers nothing more.
    if (contextMenu && s.total == s.deleted) return;
    if (s.total != s.deleted) Enable(3);
    Enable(143);
    if (creation && !contextMenu) Enable(276);
    if (s.flaggedB40 > 0 && !IsCalendarKind(kind)) Enable(152);
    if ((S & 0x100) && s.flaggedB40A20 > 0) Enable(155);
    if (R & 0x80) Enable(175);
    if (s.notFlagged > 0 && (S & 0x200)) {
      Enable(167);
      if (s.unread > 0 && gMenuBar != nullptr) (void)gMenuBar->CheckItem(167);
    }
    if (s.messages > 0) {
      if (R & 0x800) {
        Enable(153);
        Enable(156);
        Enable(158);
      }
      Enable(157);
      Enable(351);
      if (S & 0x200000) Enable(154);
      Enable(142);
      Enable(642);
    }
    const uint32_t readable = s.messages + s.documents;
    // One message or document is enough in the menu bar, but a context menu needs two: a single
    // message enables 199 only when contextMenu is false.
    if (readable >= 2 || (readable == 1 && !contextMenu)) Enable(199);
    if (s.messages > 0 || s.kind12ToDos > 0) {
      Enable(9);
      Enable(163);
    }
    if (s.files > 0 || s.texts > 0 || s.documents > 0) Enable(161);
    if (s.files > 0 || s.texts > 0) Enable(339);
    if (s.containers > 0 || s.folders > 0) {
      Enable(170);
      if (S & 0x80) Enable(205);
    }
    if (s.containers > 0) {
      Enable(176);
      Enable(172);
    }
    if (s.plain > 0) Enable(144);
    // A context menu over items ends here; over an empty selection it goes on to the creation and
    // view commands.
    if (contextMenu) return;
  } else {
    Enable(143);
  }
  if (creation) {
    if (IsCalendarKind(kind) && (S & 0x10000000) && hooks->ServerVersion() >= 5550) {
      Enable(376);
      Enable(358);
    }
    if (kind == 20 && (S & 0x8000000)) Enable(375);
    Enable(168);
    // A new document only where it can be opened once made (see the window's menus).
    if (R & kRightCalendar) Enable(128);
    Enable(140);
    if (!contextMenu) {
      Enable(2);
      Enable(276);
    }
    if (R & 0x2000) Enable(171);
    if (!contextMenu) Enable(402);
  }
  if (kind >= 20 && kind <= 23) {
    Enable(182);
    Enable(184);
    Enable(185);
  }
  Enable(181);
  Enable(183);
  Enable(188);
}

namespace {

// The view commands and the display mode each shows.
struct ViewCommand {
  int32_t command;
  int16_t mode;
};
// Read both ways: DoCommand finds the mode for a command, UpdateMenus the command to check for the
// current mode. A new mode needs only a row here to get both.
constexpr ViewCommand kViewCommands[] = {{181, kDisplayLargeIcons}, {183, kDisplayList}, {188, kDisplaySmallIcons}};
constexpr int32_t kCmdArrangeIcons = 28;
constexpr int32_t kCmdSelectAnchor = 289;
constexpr int32_t kCmdAddBookmarks = 276;
constexpr int32_t kCmdReloadBackground = 287, kCmdDropBackground = 403;

}  // namespace

int32_t CMessageListTable::DoCommand(int32_t command) {
  // A rename in progress is committed first, but for the commands the editor itself sends.
  if (command != 249 && command != 258 && command != 263 && command != 337 && renameEditor != nullptr) {
    (void)CommitRename();
  }
  int32_t result = 0;
  // The count in result is dropped: a command that was taken answers 1 even if no item was acted
  // on.
  if (::DispatchListCommand(this, command, &result)) return 1;
  if (command == kCmdContextMenuStates) {
    // The context menu offers what can be done to the selected items.
    int32_t selected = 0;
    UpdateCommandStates(true, &selected);
    return 1;
  }
  if (command == kCmdLineUpIcons || command == kCmdArrangeIcons) {
    if (flPaneAttrs & kFLIconsFixed) return 1;  // icons stay where they are
    return CSatPane::DoCommand(command);
  }
  for (const ViewCommand& v : kViewCommands) {
    if (v.command != command) continue;
    // Choosing the mode already shown is taken but changes nothing, which spares the pane a
    // needless switch.
    if (displayMode != v.mode) SetDisplayMode(v.mode);
    return 1;
  }
  if (command == kCmdViewProperties) {
    (void)OpenPropertiesWindow();
    return 1;
  }
  // A block of 900 command numbers, where the distance from the first is the column:
  // kCmdColumnChooser + 12 toggles column 12.
  if (command >= kCmdColumnChooser && command <= kCmdColumnChooser + 899) {
    (void)ToggleSchemaColumn(command - kCmdColumnChooser);
    return 1;
  }
  if (command == kCmdReloadBackground || command == kCmdDropBackground) {
    // 287 reloads the picture now; 403 drops it, and the next idle call loads it again.
    // A picture asked of the server is not asked again (once a pane).
    ReleaseBackground();
    if (command == kCmdReloadBackground) {
      LoadBackground();
    } else {
      backgroundStale = true;
    }
    if (CanDraw()) InvalidateAll();
    return 1;
  }
  if (command == kCmdAddBookmarks) {
    // Every selected item, or the folder itself when none is.
    std::vector<MLItem> marked;
    for (int32_t row = 0; row < rowCount && owner != nullptr; ++row) {
      const MLItem* item = IsSelected(row) ? items->ItemAt(GetDSRow(row)) : nullptr;
      if (item != nullptr) marked.push_back(RowItem(item));
    }
    if (owner != nullptr) (void)owner->hooks()->AddBookmarks(marked);
    return 1;
  }
  if (command == kCmdSelectAnchor) {
    if (rowCount > 0 && CountSelected() == 0) {
      // An anchor outside the rows falls back to the first: with 4 rows and anchorRow 9, row 0 is
      // selected. An existing selection is left alone.
      const int32_t row = anchorRow >= 0 && anchorRow < rowCount ? anchorRow : 0;
      SelectRow(row, 1, 1, 1);
    }
    return 1;
  }
  return CSatPane::DoCommand(command);
}

void CMessageListTable::UpdateMenus() {
  int32_t selected = 0;
  UpdateCommandStates(false, &selected);
  if (gMenuBar != nullptr) {
    (void)gMenuBar->EnableItem(kCmdViewProperties);
    for (const ViewCommand& v : kViewCommands) {
      if (v.mode == displayMode) (void)gMenuBar->CheckItem(v.command);
    }
  }
  CSatPane::UpdateMenus();
}
