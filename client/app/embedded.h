// Pictures and other data embedded in a message body travel as attachments of the message:
// sending the message uploads each embedded object under a file name that its data type
// gives, and a received body asks for the attachment of each name and lays the data into the
// picture when all of it has come.
//
// CEmbeddedAttachment stands for one embedded object (the body's image) of one message
// window: uploading it and taking it out of the message. It is made for the operation and
// holds a reference on the image while it lives. (Saving a picture whose data have not come
// downloads the attachment to a file the user picks: CBody::ShowObject, mode 1.)
//
// CAttachmentDownload fetches one attachment's data into the body (request 68 for the
// message's attachment by its index). It is a request object of the session that deletes
// itself (scheduled) at its end; the message window is looked up again by its object id
// each time, so a window that closed meanwhile is simply not told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/serverobjwindow.h"

class CBody;
class CDocImage;
class CFileXfr;
class CMsgDocument;

// The file name an embedded object of `dataType` is uploaded under when it has none:
// "Picture.png", "Picture.bmp", "Picture.pct", else "Attachment.dat".
std::string EmbeddedFileName(int32_t dataType);

class CEmbeddedAttachment {
 public:
  CEmbeddedAttachment(CMsgDocument* owner, CDocImage* image);
  ~CEmbeddedAttachment();
  CEmbeddedAttachment(const CEmbeddedAttachment&) = delete;
  CEmbeddedAttachment& operator=(const CEmbeddedAttachment&) = delete;

  // Uploads the data as a new attachment of the owner's message (mode 2, index -1) under
  // its name (derived from its data type, made unique in the body, and stored in the image).
  // 0 when the transfer started, -1 without a name, an owner, data or a transfer.
  int32_t Upload();
  // Request 11 (action 7) for the listed attachment of this name: 0 (also when none is
  // listed or something is being sent).
  int32_t RemoveFromMessage();

 private:
  CMsgDocument* owner_;  // not owned
  CDocImage* image_;     // one reference held
  std::string name_;
  CFileXfr* transfer_ = nullptr;  // the upload Upload started (the session's)
};

// The body's string list and item of the status text while an attachment loads.
inline constexpr int32_t kStrListEmbedded = 613;
inline constexpr int32_t kStrEmbeddedLoading = 6;

class CAttachmentDownload : public CServerObjWindow {
 public:
  // `expected` is the size the message lists, `messageId` the message's object id and
  // `index` the attachment's index among the message's attachments.
  CAttachmentDownload(CAppSession* session, CMsgDocument* owner, CDocImage* image, int32_t expected,
                      int16_t messageId, int16_t index);
  ~CAttachmentDownload() override;

  // Request 68 with fields 1000 (the message), 1001 (-1) and 1009 (the attachment's index).
  void Request();
  // The request record that Request sends (host-order words, the field list big-endian).
  static void BuildRequest(uint8_t* record, int16_t messageId, int16_t index);
  // Kind 43 (the file information, the size to expect), 12 (a chunk that fits), 24 (the
  // end: all bytes handed to the picture). Anything out of order ends the download.
  void OnObjectData(uint8_t* record) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  // The attachment opened: its object id (request 68's reply).
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  using CServerObjWindow::OnOpenReply;
  CDocImage* image() const { return image_; }
  // The progress bar's value and maximum for `done` of `total` bytes: totals of 32768
  // and more are scaled to a maximum of 32767.
  static void ProgressScale(uint32_t done, uint32_t total, int32_t* value, int32_t* maximum);

  int32_t expectedSize;
  int16_t messageId;
  int16_t itemIndex;
  uint32_t received = 0;
  uint32_t total = 0;
  bool haveData = false;
  bool overflowed = false;  // a chunk past the announced size came (and was dropped)
  uint8_t fileInfo[58] = {};

 private:
  // The message window while it is open and its body still shows the image, else null.
  CMsgDocument* Owner() const;
  void End();

  int16_t ownerId_;
  CDocImage* image_;  // one reference held
  std::vector<uint8_t> data_;
  bool ended_ = false;
};
