// Making a URL item (dropping an address on a folder, or a bookmark): CURLItemCreator asks the
// server for a new item of type 17 on the "URL Get Info" form (form 69), named after the
// title or the address's last element, opens it when the server has made it, writes the
// address into its field 8012 (raw bytes, NUL included), closes it and goes.
//
// Ownership: like every request object it belongs to its session's object list from
// construction on and schedules its own deletion when its work is done or refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/app/autocreate.h"
#include "client/app/urlitems.h"

class CURLItemCreator : public CURLRequest, public CAutoCreate {
 public:
  // Takes `url` and `title` (the caller's pointers are cleared; either may be null) and sends
  // the create request at once: kind 17, form 69, the name, `iconId` (70 for a qvp address,
  // 69 for another) and the two option words. `openInfo` opens the URL Get Info document
  // on the new item once its address is written. The item is made in `container` (an
  // open object of the session; 0 the mailbox; 1 the user's special folder of kind
  // `specialFolder`, 16 the bookmarks).
  CURLItemCreator(CAppSession* session, char** url, char** title, int16_t iconId, int16_t option1, int16_t option2,
                  bool openInfo, int16_t container = 0, int16_t specialFolder = 0);
  ~CURLItemCreator() override;

  void OnReply(int32_t code, uint8_t* record) override;
  void OnObjectData(uint8_t* record) override;
  // The item's data has arrived: the address goes into field 8012, the item is closed.
  void OnCreated() override;

  // The item's name as sent (at most 23 characters, before conversion).
  static std::string ItemName(const char* url, const char* title);
  const char* url() const { return url_; }
  // Called once as the creator goes, its work done or refused (a bookmark maker waits for it).
  std::function<void()> whenGone;

 private:
  char* url_ = nullptr;    // owned (new[])
  char* title_ = nullptr;  // owned (new[])
  bool openInfo_ = false;
  bool written_ = false;
};
