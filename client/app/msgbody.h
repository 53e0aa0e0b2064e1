// CBody: the body pane of a message document, a styled text pane bound to its message.
//
// The server keeps a body as its text (part 6) and its styling beside it: the compact style
// block (part 32, every server) and the full flat form (part 42, servers of version 5565 on),
// both read over the text (client/text/bodystore.h). Opening a message streams the styling
// first and the text after it, so the styling is kept until the text is all there and then
// laid over it; a body without styling shows its text as it comes.
//
// Edits go out as they happen: inserted text as part 6 at its offset, deletions as request 11
// of part 6, and saving or sending sends the styling (32, and 42 for newer servers). While
// the user types, the server is told every 1200 ticks that the message is being worked on
// (request 18).
//
// Ownership: a view of the document window; the document only points at it and the body
// points back (cleared when the document lets go).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/objects/periodic.h"
#include "client/text/textpane.h"

class CAttachmentDownload;
class CBody;
class CDocImage;
class CMsgDocument;

// The body's timer: once 1800 ticks (30 seconds) have passed since the last change, the body
// runs its timed action once (the styling saved on the server); it then waits for the next
// change, asking to run every 1800 ticks.
inline constexpr uint32_t kBodyTimerTicks = 1800;
class CBodyTimer : public CPeriodicTask {
 public:
  explicit CBodyTimer(CBody* body) : body_(body) {}
  // A change: the action is due 1800 ticks from now.
  void Reset();
  uint32_t Run() override;
  bool fired() const { return fired_; }

 private:
  CBody* body_;  // not owned: the body owns the timer
  bool fired_ = true;
};

// Parts of a message the server keeps (request 9/10 part numbers and object data kinds).
inline constexpr int32_t kPartInfoBlock = 3;
inline constexpr int32_t kPartBodyText = 6;
inline constexpr int32_t kPartStyled32 = 32;
inline constexpr int32_t kPartStyled42 = 42;
// The server version from which the full flat form (part 42) is kept.
inline constexpr int32_t kServerVersionFlatBody = 5565;
// The server version from which request 11 carries a 32-bit length.
inline constexpr int32_t kServerVersionLongDelete = 5401;
// Ticks between flushes of received text and between activity reports.
inline constexpr uint32_t kBodyFlushTicks = 60;
inline constexpr uint32_t kBodyActivityTicks = 1200;
// The signature preferences: on (number) and text.
inline constexpr int32_t kPrefSignatureOn = 1108;
inline constexpr int32_t kPrefSignatureText = 1109;
// Commands the body handles itself.
inline constexpr int32_t kCmdInsertSignature = 355;

class CBody : public CTextPane {
 public:
  explicit CBody(CMsgDocument* owner);
  ~CBody() override;

  // Takes the owner's code page and its session's server version; an owner whose window
  // flags have bit 2 (value 4) makes the pane read-only.
  void Bind(CMsgDocument* owner);

  // ---- Receiving ----
  // Object data of kinds 6 (text), 32 and 42 (styling): the record as the session hands it.
  void ReceiveData(const uint8_t* record);
  // Kind 24: the text goes in, the styling is laid over it and the pane is finished.
  void EndOfData();

  // ---- Sending ----
  // The styling after the text: part 32, and part 42 for newer servers. Pending typing is
  // reported first. The bytes sent (0 when nothing was changed or no link is up).
  int32_t SendBody();
  // Request 11 for [offset, offset + length) of the text: 1 when every request went out, 0
  // when the session is not connected or a request could not be sent.
  int32_t DeleteRange(int32_t offset, int32_t length);
  using CTextPane::DeleteRange;
  // The bytes at `offset` as part 6 (converted to the object's code page): the bytes sent.
  int32_t InsertRange(int32_t offset, const uint8_t* data, int32_t length);
  // Request 18 at most every 1200 ticks while the user works on the body.
  void NoteActivity();
  // The user's signature at the start: automatic (a new message) only with preference 1108
  // on, after two empty lines; 1 when something was inserted.
  int32_t InsertSignature(bool automatic);
  // Puts `text` at the start of the body as typing would (it goes to the server as the
  // body's text): the characters inserted.
  int32_t InsertAtStart(const uint8_t* text, int32_t length);
  // A reply's quote at the start, as InsertAtStart puts text: the heading ("... writes:") in
  // bold, the quoted text marked as quoted (drawn in the quoted-text style), then `end` plain,
  // the caret after it. With `quoteRest`, the text already in the body after what is inserted
  // (a forward's copy of the message) is marked as quoted as well. The characters inserted.
  int32_t InsertQuoteAtStart(const std::string& heading, const std::string& quote, const std::string& end,
                             bool quoteRest = false);

  // ---- Text pane hooks ----
  int32_t TextInserted(int32_t offset, const uint8_t* text, int32_t length) override;
  void TextDeleted(int32_t offset, int32_t length) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  // The send commands (152, 155, 369) with "Automatically check on send" on and the text
  // changed since its last check: the spelling check runs first and the command is taken
  // here; it is sent again once the check has seen every word or the user chose "Send Now".
  int32_t DoCommand(int32_t command) override;
  // Ends the check; an automatic one that was completed sends the message it held back.
  void CloseSpelling() override;
  // 0 makes the body read-only, other values editable (unless the owner forbids it).
  void SetRefCon(int32_t value) override;
  // ---- What the text engine asks of the body's message ----
  // The message's object id and its place in its folder (the parcel descriptor's two words)
  // and the server's identity word (0 without a session).
  int32_t ServerLookupA() override;
  int32_t ServerLookupB() override;
  uint32_t ServerIdentity() override;
  // An embedded object's data (a picture, an attachment named in the body): looked up among
  // the message's attachments by name; a linked entry is taken out of the message; mode 1
  // saves it to a file (DownloadItemFile), mode 0 loads it into the body. The answer of the
  // fetch, -1 when there is nothing to fetch.
  int32_t ShowObject(CBodyObject* object, int32_t mode) override;
  // Pictures of this server's messages without their data: each is fetched (mode 0).
  int32_t RequestImageData(uint32_t objectRef, int32_t item, uint32_t server, int32_t size) override;
  // A link the user opens: a qvp address of this message's server (and user) opens here in
  // the session, and true says so; the text pane hands every other address on, a qvp address
  // of another server to whoever opens addresses (asking first).
  bool OpenLinkAddress(const char* address) override;
  // Drops and pastes: a URL becomes a URL item in the user's bookmarks (InsertURL; a mail
  // address during Add to Address Book a new address card, InsertMailto); item records dragged from a
  // folder of this session are copied into the message (request 16). Parcels go to the text
  // pane. InsertURL is true when it took the URL (an editable body of a message).
  int32_t DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) override;
  bool InsertURL(const char* url) override;
  void InsertMailto(const char* url);
  // Request 16 copying item `value` of the open object `objectId` of this session into the
  // message (servers from 5610): the send's answer, -1 when refused.
  int32_t CopyServerObject(int16_t objectId, int16_t value);

  // ---- Embedded objects: pictures whose data are attachments of the message ----
  // Queues a download of an embedded attachment: the first is asked at once (and the
  // document window shows that loading is under way), later ones wait behind it.
  void AddEmbedded(CAttachmentDownload* download);
  // A download ended: the next in the queue is asked, or the window hears that loading ended.
  void RemoveEmbedded(CAttachmentDownload* download);
  CAttachmentDownload* FirstEmbedded() const { return embedded_.empty() ? nullptr : embedded_.front(); }
  // Every queued download is scheduled for deletion (the body goes).
  void DropEmbedded();
  // An embedded picture got its data: the pane lays it out again and draws it.
  void EmbeddedChanged(CDocImage* image);
  // Each picture that has data and was not sent yet goes to the server as an attachment of
  // the message under its name (one derived from its data type when it has none); the body
  // then names it without its data. A picture sent before and deleted since is taken out of
  // the message. The number of uploads started.
  int32_t UploadEmbedded();
  // The upload of the picture named `name` failed: the body keeps its data.
  void EmbeddedUploadFailed(const std::string& name);
  // Pictures named in the received body without their data get an image waiting for it,
  // and each is fetched from the message's attachments (ShowObject mode 0).
  int32_t LoadEmbedded();
  // Whether a picture of the body shows the image.
  bool ShowsImage(const CDocImage* image);
  // Whether a download for the image is queued.
  bool EmbeddedQueued(const CDocImage* image) const;
  // The bytes of embedded objects still to come.
  int32_t embeddedBytes = 0;

  int32_t GetStateFlag() override { return modified_; }
  void SetStateFlag() override {
    modified_ = 1;
    if (timer_ != nullptr) timer_->Reset();
  }
  // The body timer's action: the changed styling goes to the server (with the wait cursor).
  void TimedAction();
  CBodyTimer* timer() const { return timer_.get(); }

  // The styling received and not yet laid over the text, by part.
  const std::vector<uint8_t>& Styled32() const { return styled32_; }
  bool StyledApplied() const { return styledApplied_; }
  int32_t receivedBytes = 0;
  int32_t serverVersion = 0;
  uint16_t serverCodePage = 10000;
  CMsgDocument* owner;  // not owned; null once the document let go

 private:
  // Converts a text chunk from the server's code page, keeping a lead byte cut off at its end.
  void TakeText(const uint8_t* bytes, int32_t length);
  // Puts the received text into the document (see the .cpp for when).
  void PutText(bool atEnd);
  // Lays the received styling over the text: 1 when it was taken.
  bool ApplyStyling();
  bool SessionConnected() const;
  bool OwnerForbidsEditing() const;

  std::string received_;
  uint8_t leadByte_ = 0;
  uint32_t flushTick_ = 0;
  uint32_t activityTick_ = 0;
  int32_t command_ = 0;
  int32_t sendAfterCheck_ = 0;  // the send command the automatic spelling check holds back
  std::vector<uint8_t> styled32_, styled42_;
  bool styledPresent_ = false;
  bool part42Present_ = false;
  bool styledApplied_ = false;
  bool receiving_ = false;  // text from the server goes in: no edits are reported
  std::unique_ptr<CBodyTimer> timer_;
  std::vector<CAttachmentDownload*> embedded_;  // scheduled for deletion when dropped
  bool embeddedBusy_ = false;
  std::vector<const CDocImage*> uploaded_;      // one reference held on each
};
