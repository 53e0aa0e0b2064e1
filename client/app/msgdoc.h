// Message documents: a form document whose form shows the header fields (names, subject,
// attachments) and whose body is a styled text pane below it, divided from the form by a
// split bar. The message flags word (priority, sensitivity and the single options) is set
// by commands and sent to the server as part 3; sending clears the editable state.
//
// The body pane (CBody) is in msgbody.h.
//
// Ownership: as for every form document; the body pane and split bar are views of the
// document window and only point back at the document.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/formdoc.h"
#include "client/objects/splitbar.h"
#include "client/app/msgbody.h"

class CKLMenuBar;
class CMsgDocument;

// The body pane's view number and the split bar's.
inline constexpr int32_t kViewBody = 2;
inline constexpr int32_t kViewBodySplitBar = 2001;

// A split bar inside a server-object window: after the user moved it the window keeps its
// placement.
class CObjSplitBar : public CSplitBar {
 public:
  explicit CObjSplitBar(CServerObjWindow* window) : owner(window) {}
  void Track(int32_t h, int32_t v);
  void Click(POINT local) override;
  CServerObjWindow* owner;  // not owned
};

class CMsgDocument : public CFormDoc {
 public:
  explicit CMsgDocument(CAppSession* session) : CFormDoc(session) {}
  ~CMsgDocument() override;

  int32_t IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener) override;
  void HandleFormData(uint8_t* record) override;
  // The header grows to take the Files row (the body gives up the room) before the row is
  // scrolled into view, so the rows above it stay in sight.
  void RevealNewAttachment() override;
  void CommitEdit(int32_t flag) override;
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override;
  KLErr MakeFormPane(KLOSType type, int32_t id, int32_t keepWindow) override;
  int32_t ToolbarIdForForm() override;
  // The header form's values and the body's text, each followed by a line end.
  int32_t WriteViews(CTextSink* sink) override;
  void ClearViews() override;
  void ClearDocViews() override;
  // The form pane's height above the body (see the .cpp).
  int32_t SplitPosition();
  // The message flags word (priority bits 5-7, sensitivity bits 2-4, single options) is
  // kept in the item header's byte 36; the block goes to the server as part 3.
  uint16_t MessageFlags() const;
  void SetMessageFlags(uint16_t flags);
  // Sends the item header (the message information block) as part 3.
  void SendInfoBlock();
  // The end of the object's data, after the body's: a message opened from search results
  // shows the text searched for (the results window's title) and takes the focus where it
  // stands; any other starts with its selection at the start, and an editable one without
  // body text takes the client's code page when the object's differs (sent as part 3). The
  // header pane shows when the user keeps it shown.
  void FinishOpening();
  // Command 368: the message's Internet header (field 8014) in a read-only text pane below
  // the form, with its own split bar; shown only when the document holds one. Showing sets,
  // hiding clears the program's header-pane flag (a message that opens while it is set shows
  // its header pane too); hiding gives the body the focus. True when the pane is shown now.
  bool ShowHeaderPane(bool show);
  CTextPane* headerPane = nullptr;     // a view of the document window: owned through the view tree
  CObjSplitBar* headerSplit = nullptr;  // the same
  // A quoted reply of `kind` to this message (request 25 for the object, answered by the
  // new message's open): the body's selection, or its whole text when nothing is selected
  // or `all` is set, is quoted under "^1 writes:" with the sender of box 5.
  void StartReply(int32_t kind, int32_t all) override;
  // Forwards this message (request 24 for the object): the forward opens in a new window
  // holding the message's body under "^1 writes:" with this message's sender.
  int32_t StartForward();
  // The quote a reply being composed writes into its body when its data has arrived (a
  // forward's, with no text, is the heading "^1 writes:" above the body the server copied).
  void SetQuote(const std::string& text, const std::string& author);
  // An empty row at the end of To, current and in the editor: where the writer types a name.
  void OfferRecipientRow();
  // The To list's empty rows (one offered for a further name) go: a sent message lists the
  // names it went to.
  void DropEmptyRecipientRows();
  // The sender as box 5 shows it.
  std::string SenderName();
  // The enabling of the reply, forward and history commands.
  void EnableReplyCommands(CKLMenuBar* bar);
  // Sends the message (152, 369, 155): 4052 for an unfinished name, 1010 when the session
  // could not take the request, 0 otherwise.
  int32_t SendMessage(int32_t command);
  // The send request itself (action 5 or its keep-editing form): 0 or the refusal's code.
  int32_t SendAction(int32_t action);
  // A transfer of this message ended: a send that waited for the body's pictures goes.
  void EndTransfer() override;
  // A picture of the body that did not reach the server stays in the body with its data.
  void UploadEnded(const unsigned char* name, bool completed) override;
  // The server took the message (its date shows; 369 closes the window now) or refused it
  // (the message is editable and unsent again, its header laid out as before the send).
  void SendAnswered(int32_t result) override;
  // An unsent message written in asks before it closes, and saved, its body goes with its
  // styles (typing alone reaches the server as plain text).
  bool AsksToSave() const override;
  int32_t CanClose() override;
  // Set for a message made new in this window: closed as it came, it is discarded.
  bool discardUntouched = false;
  // Places the form pane, the split bar and the body at the split position.
  void PlacePanes();
  // The message header's rows (To, Cc, Bcc, Subject, Files, the information line) stacked
  // under each other in that order: a row that does not show takes no room, so no empty
  // band is left where it would be. Other forms are left as they are.
  void StackHeaderRows();

  CBody* body = nullptr;            // a view of the document window
  CObjSplitBar* bodySplit = nullptr;  // a view of the document window
  bool hasAttachmentList = false;
  bool attachmentsShown = false;

 private:
  // Writes the waiting quote at the start of the body.
  void WriteQuote();
  // The form's, the split bar's and the body's rectangles in `area` at the split position.
  void SplitRects(const RECT& area, RECT* form, RECT* bar, RECT* text);

  bool sendTookEditing_ = false;  // the send made the message read-only
  bool closeAfterSend_ = false;   // 369: the window closes once the server took the message
  int32_t sendAfterUploads_ = 0;  // the send action waiting for the pictures' uploads
  bool bodyAfterUploads_ = false;  // the body's styling goes once they ended

  bool quoteWaiting_ = false;
  std::string quoteText_;
  std::string quoteAuthor_;
};

CServerObjWindow* MakeMsgDocument(CAppSession* session, const uint8_t* reply);
