/*
 * Readies the client's list windows against a running server and waits on them by pumping until a
 * condition holds. StartWithClient comes first, then LogIn, whose session OpenMailbox takes to
 * reach a window that Png can draw. Failed logins and openings come back as null, so tests can
 * assert on the pointer.
 */
#include "apps/deskserver/tests/list_windows_fixture.h"

#include <cstdio>

#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"
#include "client/app/folderwindow.h"
#include "client/forms/formclasses.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/tests/listfixture.h"

namespace vell::testing {

void ListWindowsOverTcp::StartWithClient() {
  Start();
  SetAppServices(&services_);
  listtest::SetUpLists();
  RegisterFormClasses();
}

void ListWindowsOverTcp::TearDown() {
  SessionOverTcp::TearDown();
  // The application keeps a pointer to services_, a member of this fixture, so it must be cleared
  // before the fixture is destroyed.
  SetAppServices(nullptr);
  ClearCurrentSession();
}

CAppSession* ListWindowsOverTcp::LogIn(const std::string& user, const std::string& password) {
  auto* s = Connect<CAppSession>(user, password);
  return Pump([&] { return s->GetState() == kSessionLoggedIn; }) ? s : nullptr;
}

CFolderObjWindow* ListWindowsOverTcp::Mailbox(CAppSession* s) {
  for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) {
    CServerObjWindow* w = s->FindObjectWindow(o->objectId);
    // The downcast relies on both checks: the id must lead back to this very object, and its type
    // must be 24.
    if (w == o && w->objectType == 24) return static_cast<CFolderObjWindow*>(w);
  }
  return nullptr;
}

CFolderObjWindow* ListWindowsOverTcp::OpenMailbox(CAppSession* s) {
  if (s->OpenStandardFolder(kFolderMailbox).code() != 0) return nullptr;
  CFolderObjWindow* box = nullptr;
  // The mailbox is looked up afresh on each pass, since its object, list and panes may appear at
  // different times; loading must also be back at 0.
  const bool listed = Pump([&] {
    box = Mailbox(s);
    return box != nullptr && box->list() != nullptr && box->list()->panesBuilt && box->list()->loading == 0 &&
           box->window() != nullptr && box->window()->listPane1 != nullptr;
  });
  return listed ? box : nullptr;
}

std::string ListWindowsOverTcp::Png(CWin* window, const std::string& name) {
  // An alert that closed may have left another window in front: the picture is of this one.
  SetActiveWindow(window->hwnd);
  BringWindowToTop(window->hwnd);
  const std::string path = listtest::PaneWindow::SavePng(window, name);
  std::printf("%s: %s\n", name.c_str(), path.c_str());
  return path;
}

}  // namespace vell::testing
