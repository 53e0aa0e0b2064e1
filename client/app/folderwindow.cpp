/*
 * Puts a server object in front of the message-list window: activation, commands, menu states and
 * the start of drawing go to the owner before the base class, and without an owner the close check
 * falls back on the window's own flag.
 */
#include "client/app/folderwindow.h"

#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"

CFolderWindow::CFolderWindow(CMessageList* messageList, CFolderObjWindow* o)
    : CMessageListWindow(messageList), owner(o) {}

CFolderWindow::~CFolderWindow() {
  CServerObjWindow* o = owner;
  // Cleared before the release, so that a call reaching this window out of ReleaseWindowOwner
  // finds no owner.
  owner = nullptr;
  ReleaseWindowOwner(o);
}

void CFolderWindow::Activate() {
  if (owner != nullptr) owner->Activate();
  CMessageListWindow::Activate();
}

int32_t CFolderWindow::DoCommand(int32_t command) {
  // New items in this folder and the preview pane are the list window's own.
  if (TakesCommandFirst(command)) return CMessageListWindow::DoCommand(command);
  if (owner != nullptr && owner->DoCommand(command)) return 1;
  return CMessageListWindow::DoCommand(command);
}

void CFolderWindow::UpdateMenus() {
  if (owner != nullptr) owner->DoCommandStatus();
  CMessageListWindow::UpdateMenus();
}

void CFolderWindow::FocusDraw() {
  if (owner != nullptr) BeginOwnerDrawing(&saved, owner);
  CMessageListWindow::FocusDraw();
}

void CFolderWindow::UnfocusDraw() {
  CMessageListWindow::UnfocusDraw();
  EndOwnerDrawing(&saved);
}

int32_t CFolderWindow::CanClose() { return owner != nullptr ? owner->CanClose() : closable; }
