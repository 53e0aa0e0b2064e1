// The doors through which other programs hand deskclient an address or a settings document:
// the desktop entry that makes deskclient the handler of its URL schemes (and of ".qv"
// documents), and the "VELLORIDGE" window that takes, over the desktop's messages between
// processes, the conversations of the topics "WWW_OpenURL" and "open" and the automation
// object's Open. Whatever door an address comes through, the application opens it as it opens
// a typed one, with the same checks.
//
// deskclient's start-up calls StartUrlDdeServer("qvp") and its shut-down StopUrlDdeServer; a
// second start hands its command line over with HandToRunningDoor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/types.h"


inline constexpr char kUrlDoorService[] = "VELLORIDGE";
// The door's message: wParam the conversation (below), lParam the id of its text
// (PostMessageWithData, platform/user/desktop_link.h).
inline constexpr uint32_t kUrlDoorMessage = 0x8000 + 0x141;  // WM_APP + 0x141
enum : uint64_t {
  kDoorRequestOpenURL = 1,  // a request on "WWW_OpenURL": the item "\"<url>\",..."
  kDoorExecuteOpenURL = 2,  // an execute on "WWW_OpenURL": the command is the URL
  kDoorExecuteOpen = 3,     // an execute on "open": the command is a document's full path
  kDoorAutomationOpen = 4,  // the automation object's Open (through OLE): the URL
};

// The desktop entry for `scheme` ("velloridge-<scheme>.desktop", MimeType
// x-scheme-handler/<scheme>), the entry for ".qv" documents and their shared-mime-info type,
// in the user's data folder ($XDG_DATA_HOME, else ~/.local/share). Each file is written whole
// or not at all. 0, or -1 at the first write that fails (later ones not tried), for a scheme
// of other than letters, digits, '+', '-' and '.', or without a data folder.
int32_t RegisterURLProtocol(const char* scheme);
// Removes the scheme's desktop entry (the ".qv" entries stay). 0, or -1 when a deletion failed
// (also when nothing was registered).
int32_t UnregisterURLProtocol(const char* scheme);
// Registers the scheme and, the first time, makes the door's window. 0, or -1 (the
// registration's failure, or no window).
int32_t StartUrlDdeServer(const char* scheme);
// Closes the door's window. 0.
int32_t StopUrlDdeServer();

// What the door does with a conversation's text: the URL or document handed to the
// application (the automation conversation through the automation object, automation.h). 1
// when the application accepted it, 0 when not or when the conversation is unknown or has no
// server ("Denied conversation" on the console).
int32_t DoorConversation(uint64_t conversation, const std::string& text);

// The automation object's Open: the URL handed to the application ("The URL is" on the
// console, without a password). 1 when the application accepted it.
int32_t OpenURLFromAutomation(const std::string& url);

// The first top-level window of the class and title (null matches any) that belongs to a
// process of this user at this display: the desktop is shared by everyone on the account.
HWND FindWindowOfThisUser(const char* className, const char* title);
// Hands a start's command line (a qvp or mailto address, or a settings document's path) to
// the door of a deskclient already running for this user at this display: true when handed
// over.
bool HandToRunningDoor(const char* commandLine);
