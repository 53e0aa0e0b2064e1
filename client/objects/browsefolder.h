// Asking the user for a folder with the shell's folder chooser.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

class CKLFile;

// Shows the chooser, starting at the file object's folder (or at the last folder chosen
// when the object names none), with `title` (or none) above the list. Answers 1 when a
// folder was chosen and the file object now names it; 0 on a shell too old to have the
// chooser, without the shell's allocator, when the user cancels, when the choice has no
// file-system path or when the file object does not take it (the object is then unchanged).
int32_t BrowseForFolder(CKLFile* file, const char* title);

// The chooser's callback: at the start it selects the folder `data` names (a path, when
// not empty); on every change of selection it shows the selected folder's path as the
// status text.
int BrowseFolderCallback(HWND window, UINT message, LPARAM lparam, LPARAM data);
