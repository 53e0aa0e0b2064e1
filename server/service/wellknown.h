// Well-known objects of a user's desktop: folders the client names by a kind number instead
// of a place ("Offline Conferences", "Address Book", "Home Page Folder", "Calendar", ...).
// Each such folder carries its kind as its item's container word (threadUid) and is found in
// the desktop by it; a missing one may be created with its name and icon.
#pragma once

#include <cstdint>

#include "server/store/objectid.h"

struct OCB;
struct Session;

// Kinds of well-known desktop items.
inline constexpr int16_t kUserItemMailbox = 1;
inline constexpr int16_t kUserItemOffline = 2;
inline constexpr int16_t kUserItemAddressBook = 7;
inline constexpr int16_t kUserItemHomePage = 15;
inline constexpr int16_t kUserItemBookmarks = 16;
inline constexpr int16_t kUserItemVoiceGreetings = 20;
inline constexpr int16_t kUserItemCalendar = 21;
inline constexpr int16_t kUserItemMemos = 26;

// What FindUserItem found.
struct UserItem {
  ObjectId id{};             // the item's location and type
  OCB* container = nullptr;  // the container it lies in
  bool ownsContainer = false;  // the container was opened here: the caller closes it
  int32_t index = -1;
};

// Finds the well-known item of `kind` in the desktop `desktop` (null: the session's own,
// the session's open block on it when there is one), creating it when missing and `create`
// is set (the new item is sent to the client when the desktop is open in the session).
// 0 and *out; 1017 for kinds without a desktop item here (5, 6, 8-11, 22-25, above 26, and
// the server objects 3, 4, 14 and the gateway folders 12, 13, 17-19); 1030 for the gateway
// folders outside an extended or gateway session and for a calendar without privilege word
// 2 bit 0x1000; 1081 when missing and not created; the open, scan and create codes. On
// failure nothing stays open.
int32_t FindUserItem(Session* session, const ObjectId* desktop, int16_t kind, bool create, UserItem* out);

// Lets go of a container FindUserItem (or an open query) opened; clears *container.
void CloseFoundContainer(OCB** container, bool* owns);

// The desktop ("ENInfo", type Folder for mailbox name kinds, Conference otherwise) of the
// user with this user id: 0; 1003 no such user; 1014 an entry without a folder; 1030 a
// hidden entry (flag 0x0800).
int32_t UserDesktopByName(const unsigned char* userId, ObjectId* out);
