// CFolderWindow: the window of an open container. It is the list windows' message-list
// window with a server object as its owner, and hands its user-interface work to that
// owner as the windows of server objects do: the owner's commands first, its menu states,
// its close check, and its session current while the window draws.
#pragma once

#include <cstdint>

#include "client/app/objwindows.h"
#include "client/listwin/messagelistwin.h"

class CFolderObjWindow;

class CFolderWindow : public CMessageListWindow {
 public:
  CFolderWindow(CMessageList* list, CFolderObjWindow* owner);
  // Releases the owner, which the session deletes in its idle pass.
  ~CFolderWindow() override;
  void Activate() override;
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  void FocusDraw() override;
  void UnfocusDraw() override;
  int32_t CanClose() override;

  CFolderObjWindow* owner;  // not owned; null once released
  SavedCurrentSession saved;
};
