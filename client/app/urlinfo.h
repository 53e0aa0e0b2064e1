// Editing a URL item: the "URL Get Info" form (form 69). CURLInfoDoc opens the item's
// information as its form data (request 19, answered by an open 60) and shows it on form 69;
// CURLItemReader holds the item itself open (request 63) to read its address (field 8012) and
// write it back; CURLInfoForm shows the address whole and, for a qvp address, taken apart into
// site, serial number, path and user, and puts it together again as the user edits the parts.
//
// A URL item is read by others: the address stored in it never holds a password, whatever
// the user types (StorableURL).
//
// Ownership: the document and the reader belong to their session's object list; the reader
// goes (scheduled deletion) when its document goes.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/formdoc.h"
#include "client/app/urlitems.h"

class CURLInfoDoc;

class CURLItemReader : public CURLRequest {
 public:
  // Sends request 63 (open the item, flag 4) for item `index` of folder `folderId` at once.
  CURLItemReader(CAppSession* session, CURLInfoDoc* document, int16_t folderId, uint16_t index);
  // Its document hears that it went (the session may delete the reader first).
  ~CURLItemReader() override;

  void OnReply(int32_t code, uint8_t* reply) override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;
  // Writes `address` (without its password) into the item's field 8012, NUL included: the
  // send's result, 6001 for an address over 1023 bytes.
  KLErr SaveURL(const std::string& address);
  // The document goes: nothing more is reported to it and the reader goes too.
  void Release();

 private:
  CURLInfoDoc* document_;  // not owned; null once released
};

class CURLInfoDoc : public CFormDoc {
 public:
  explicit CURLInfoDoc(CAppSession* session);
  ~CURLInfoDoc() override;

  // Makes the reader and asks for the item's information (request 19 awaiting 60): 0, or
  // 6001 when the reader cannot be made (the caller then destroys the document).
  int32_t OpenInfo(int16_t folderId, uint16_t index);
  // The information opens on the URL form whatever form the server names.
  int32_t IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener) override;
  void HandleFormData(uint8_t* record) override;

  // From the reader: the item's address; and that the item may not be changed.
  void ReaderURL(const std::string& address);
  void ReaderReadOnly();
  void ReaderGone() { reader_ = nullptr; }
  CURLItemReader* reader() const { return reader_; }
  bool complete() const { return complete_; }

 private:
  CURLItemReader* reader_ = nullptr;  // session-owned
  std::string pendingURL_;
  bool havePending_ = false;
  bool complete_ = false;
  bool readOnly_ = false;  // the item may not be changed, heard before the form opened
};

// The form's boxes.
enum : int32_t {
  kBoxURLText = 1500,
  kBoxURLKind = 1501,
  kRadioInternetURL = 1502,
  kRadioPublicURL = 1503,
  kRadioPrivateURL = 1504,
  kBoxSiteName = 1510,
  kBoxSiteId = 1511,
  kBoxURLPath = 1512,
  kBoxURLUser = 1513,
  kBoxURLPassword = 1514,
  kBoxItemName = 1017,
};

class CURLInfoForm : public CDirectoryForm {
 public:
  explicit CURLInfoForm(CFormDoc* doc) : CDirectoryForm(doc) {}

  // Puts an address into boxes 8012 and 1500 and, with `parse`, into the parts' boxes.
  void SetURL(const std::string& address, bool parse = true);
  // Boxes 1500, 1501 (and its buttons) and 1510-1514 are this form's own; the rest go to the
  // document's form as usual.
  int32_t OnBoxAction(CBox* box) override;
  // 5 saves the address into the item and the name into the form.
  int32_t DoCommand(int32_t command) override;
  // A dragged URL (data type 15) is taken whole: while it is over the form the form is
  // highlighted and a drop would copy (1); dropped, each entry's URL goes into the boxes,
  // its name (type 19), when it has one, into the item's name, and the form saves itself
  // (command 5 queued). A URL over 1023 bytes is refused (logged). Other drags as the base's.
  int32_t DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) override;

  // The radio button chosen: 1502, 1503 or 1504.
  int32_t URLKind();
  std::string BoxText(int32_t id);

 private:
  void ParseIntoBoxes();
  void ChooseKind(int32_t kind);
  void EnableBoxes();
  void Rebuild(int32_t changedBox);
  void PutText(int32_t id, const std::string& text);
  CURLItemReader* Reader() const;

  bool urlDragged_ = false;     // the drag over the form offers a URL
  std::string storedURL_;       // the last qvp address, for a return from "Internet URL"
  std::string rememberedUser_;  // at most 15 characters
  std::string rememberedPassword_;  // at most 12 characters; never stored in the item
  bool rebuilding_ = false;
};

// The form pane for form 69 (the URL form), null for any other form id.
CDirectoryForm* MakeURLInfoForm(CFormDoc* doc, int32_t formId);

// Opens the URL Get Info document on item `index` of folder `folderId`: 0, or 6001 (the
// document is gone again).
int32_t OpenURLInfo(CAppSession* session, int16_t folderId, uint16_t index);
