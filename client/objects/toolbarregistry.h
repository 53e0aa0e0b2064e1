// The toolbars of open windows as the application keeps them: each window with a toolbar
// registers an entry for it with the application (CApplication::RegisterToolbar) when it makes
// the toolbar and removes it by its key (RemoveKeyedEntry) in its destructor; the application
// brings every registered toolbar up to date after the menus change.
#pragma once

#include <cstdint>

class CKLMenuBar;

class CRegisteredToolbar {
 public:
  virtual ~CRegisteredToolbar() = default;
  // The key the entry is found and removed by (the window that made it).
  virtual intptr_t Key() const = 0;
  // Enables and checks the toolbar's buttons as the menus are now; null: the toolbar lets go
  // of the menu bar (while the toolbar editor is open) and changes nothing.
  virtual void UpdateFromMenuBar(CKLMenuBar* bar) = 0;
  // The entry no longer reaches its toolbar (before it is destroyed).
  virtual void Detach() = 0;
};
