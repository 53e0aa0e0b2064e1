// The object factory: the window object the client makes for an object the server opened,
// chosen by the object type of the open reply (and its form id), and the small tables of
// object types the windows share.
//
// Window classes that live in layers above this one (message documents, form documents,
// file transfers, chats, permission forms, the list windows of servers) are made through
// makers those layers register by window class; a class whose maker is not registered
// opens nothing and is logged, never reported as opened.
#pragma once

#include <cstdint>

class CAppSession;
class CServerObjWindow;
class CQVOpenSendReply;

// The window classes of the factory.
enum class ObjWindowClass : int32_t {
  kNone = 0,
  kFolder,          // folder window (object types 0, 1, 2, 10, 19, 24-28)
  kMessageDoc,      // message document
  kFileXfer,        // file transfer (type 6): takes the reply itself, no window returned
  kAclForm,         // permissions form (type 11)
  kListWindow,      // list window (type 13)
  kChat,            // chat window (type 14, word at byte 6 is 0)
  kExtChat,         // extension chat (type 14, otherwise)
  kChatInvite,      // chat invitation document (type 15)
  kSystemMonitor,   // system monitor (type 16)
  kFormDoc,         // form document (types 12 and 17 with a form id of their own)
  kServerList,      // server list window (type 22 with Shift held and form id 0)
  kCount
};

// Makes (constructs, on the session) the window object of a class: null when it cannot be
// allocated. The factory then hands it the open reply.
typedef CServerObjWindow* (*ObjectWindowMaker)(CAppSession* session, const uint8_t* reply);
// Registers the maker of a class (null unregisters it; the folder window's own maker
// comes back).
void SetObjectWindowMaker(ObjWindowClass windowClass, ObjectWindowMaker maker);
ObjectWindowMaker GetObjectWindowMaker(ObjWindowClass windowClass);

// The class the factory makes for an open reply (host order, as the session delivers it):
// kNone for the types without a window class. `shiftHeld` stands for the Shift key.
ObjWindowClass ObjectWindowClassFor(const uint8_t* reply, bool shiftHeld);

// The object factory. `source` is the request object that opened the object (its item
// record becomes the window's object information) or null. Returns the window object, or
// null: for type 6, for types without a window class ("Unimplemented ObjType %d\n"), when
// the class has no maker, when allocation failed, or when the object refused the reply (it
// is then deleted).
CServerObjWindow* CreateObjectWindow(CAppSession* session, uint8_t* reply, CQVOpenSendReply* source);

// Icon of an object type: 1 -> 8, 2 -> 26093, 3 and 4 -> 23032, 5 -> 7004, 6 -> 17044,
// 12 -> 7014, any other type -> type + 9260.
int32_t ObjTypeToIconId(int32_t type);
// True for 0, 1, 2, 10, 24, 25, 26, 27, 28 (not 19).
bool IsContainerObjType(int32_t type);
// True for 3, 4 and 12.
bool IsMessageObjType(int32_t type);

