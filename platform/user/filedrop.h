// Files dropped onto the screen's X window by another X11 program (XDND): the viewer's thread
// queues each drop, and the program's thread hands it to the drop target registered for the
// window under the point (platform/win32/ole.h) as CF_HDROP data, as a drop from the file
// manager of the system the programs were written for arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/geometry.h"
#include "platform/win32/ole.h"

namespace vell::user {

// Where drops from other programs go: the window with a registered drop target at the screen
// point (or an ancestor of the one there) and its target, null when none takes drops there.
// The OLE library (platform/ole32) installs its finder when a program initialises it and
// removes it again; without one, drops from other programs are refused.
typedef HWND (*ForeignDropFinder)(POINT screen, IDropTarget** target);
void SetForeignDropFinder(ForeignDropFinder finder);
// Any thread: whether a finder is installed (the X window tells other programs so).
bool ForeignDropsTaken();
HWND DropTargetAt(POINT screen, IDropTarget** target);

// Any thread: queues the host paths dropped at the screen point and wakes the active
// window's thread, whose dispatch delivers the drop with the program's paths of the files
// (WindowsPathForDrop; the others are left out).
void QueueFileDrop(POINT screen, std::vector<std::string> paths);
// Any thread: queues a web address dropped at the screen point (a link dragged out of a
// browser), delivered as the files are, in the registered format "UniformResourceLocator"
// (the address and a zero byte).
void QueueAddressDrop(POINT screen, std::string address);
// The message that wakes it (dispatched without a window procedure).
unsigned FileDropMessage();
// The program's thread: delivers the queued drops (DragEnter, then Drop with the copy effect,
// or DragLeave when the target refuses). The number delivered.
int DeliverFileDrops();

// The program's (Windows) path of a dropped host file: its own path when it lies on one of
// the program's drives, else the path of a copy in the data folder's "Dropped" folder (under
// its name, " (2)" ... when taken). Empty for what is no regular file or cannot be copied.
std::string WindowsPathForDrop(const std::string& host_path);
// A CF_HDROP block: the 20-byte header (offset of the names, the point, narrow names), the
// names each ending in a zero byte, and a last zero byte.
std::vector<uint8_t> MakeDropFiles(const std::vector<std::string>& paths, POINT point);
// The names of a CF_HDROP block; none when it is malformed (runs past its size, wide names).
std::vector<std::string> ParseDropFiles(const uint8_t* bytes, size_t size);
// The local files of a text/uri-list ("file://" addresses, %XX decoded, comments and other
// schemes left out; a host other than empty or "localhost" is not this machine's).
std::vector<std::string> PathsFromUriList(const std::string& list);
// The web addresses (http, https, ftp) of a text/uri-list, as they stand, in their order.
std::vector<std::string> WebAddressesFromUriList(const std::string& list);

}  // namespace vell::user
