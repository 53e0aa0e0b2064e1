// URL items: items of a folder (object type 17, form 69) whose field 8012 holds an address.
// CQVGetURL reads that address and waits for it; CURLItemFollower opens the item and hands
// its address on (after the user agrees, client/graphics/openurl.h).
//
// Ownership: the request objects belong to their session's object list like every server
// object. A CQVGetURL lives for one fetch and its caller deletes it; a follower deletes
// itself once the address has come (or the open failed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/app/serverobjwindow.h"
#include "client/graphics/openurl.h"
#include "runtime/klerr.h"
#include "runtime/klmemory.h"

class CAppSession;

// The field that holds a URL item's address and its data type (raw bytes, NUL included).
inline constexpr int32_t kFieldURL = 8012;
inline constexpr uint16_t kFieldURLType = 122;
// The create values of a URL item: form 69 ("URL Get Info"), icon 70 for a qvp address,
// 69 for another scheme.
inline constexpr int16_t kFormURLItem = 69;
inline constexpr int16_t kIconQVPURL = 70;
inline constexpr int16_t kIconOtherURL = 69;
// The code of a fetch that got no address (or one that did not fit).
inline constexpr int32_t kErrNoURL = 6001;
// Ticks a fetch waits for the server.
inline constexpr uint32_t kURLFetchTicks = 600;

// The base of the URL request objects: a server object that is no window of its own (it
// does not count for the session's last-window rule).
class CURLRequest : public CServerObjWindow {
 public:
  explicit CURLRequest(CAppSession* session);
};

// Reads field 8012 of item `index` of folder `folderId`.
class CQVGetURL : public CURLRequest {
 public:
  CQVGetURL(CAppSession* session, int16_t folderId, uint16_t index);
  // Each runs the fetch (waiting at most 600 ticks) and answers its result: 0; the
  // server's code for a refused open; the append's code (into a handle); 6001 when no
  // address came or it was longer than `capacity` bytes, NUL included (into a buffer).
  int32_t FetchIntoHandle(KLHandle handle);
  int32_t FetchIntoBuffer(char* buffer, int32_t capacity);

  void OnReply(int32_t code, uint8_t* reply) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  void OnObjectData(uint8_t* record) override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;

 private:
  int32_t Fetch();
  int16_t folderId_;
  uint16_t index_;
  int32_t result_ = kErrNoURL;
  bool done_ = false;
  KLHandle handle_ = 0;
  char* buffer_ = nullptr;
  int32_t capacity_ = 0;
};

// Opens item `index` of folder `folderId` (request 7) and, when its address arrives, opens
// it: a qvp address (read back into the client's code page first) of the session's own
// server opens in the session, any other is handed on with OpenURLAfterAsking; then
// schedules its own deletion (never while the user is being asked).
class CURLItemFollower : public CURLRequest {
 public:
  CURLItemFollower(CAppSession* session, int16_t folderId, uint16_t index);
  void OnObjectData(uint8_t* record) override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  // The address handed on (empty until then), for whoever asks afterwards.
  const std::string& address() const { return address_; }

 private:
  // Schedules the deletion, or leaves it to the end of the question to the user.
  void FinishWhenFree();
  std::string address_;
  bool followed_ = false;
  bool asking_ = false;  // inside OpenURLAfterAsking
};

// A qvp address of `session`'s own server (and user) opens in the session: its path, or the
// desktop when it has none. False when the address is another server's, another user's or
// no qvp address, or the session is not connected: nothing was done and the address is
// for whoever opens addresses of other servers. True when taken; *error then holds what
// the opening answered (0 when it went well).
bool OpenOnOwnServer(CAppSession* session, std::string_view address, int32_t* error);

// The address of a URL item as it is shown and stored: a qvp address loses its password
// (an item is read by others); other addresses are kept. Empty for an address over 1023
// bytes.
std::string StorableURL(std::string_view address);
// The text of a raw field value (an address in field 8012) up to its first NUL, or its end.
std::string URLFieldText(const uint8_t* bytes, int32_t length);
// A bookmark's address: the qvp address of a folder path ("qvp://host/Folder/Sub/") is cut
// before its last "/", so that the bookmark names the folder; a bare site and other addresses
// stay as they are.
std::string FolderPathBookmark(const std::string& url);
