// Item commands: what a user does to items of a folder (open, print, delete, approve,
// download, get information, reply) as small command objects that the list windows apply
// to each selected item's list record and server-object windows to their own object.
// Beside them: PrintItem (opens an item, optionally waiting for its window), the download
// of an item's file, the quoted reply request and the wait for a window's data.
//
// Ownership: command objects live for one application of a command and own nothing. The
// request objects they make belong to the session's object list.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/openrequest.h"
#include "client/lists/mlitem.h"
#include "client/listwin/listdispatch.h"
#include "runtime/klerr.h"

class CAppSession;
class CFormDoc;
class CServerObjWindow;

// What an item command answers (the list walk's flags): stop, not applicable (go on
// without counting it), done, opened.
inline constexpr int32_t kItemStop = 0;
inline constexpr int32_t kItemNotApplicable = kWalkContinue;
inline constexpr int32_t kItemDone = kWalkContinue | kWalkCount;
inline constexpr int32_t kItemOpened = kWalkContinue | kWalkCount | kWalkRedraw;

// Bits of an item's flag word (its two status bytes, the first the low byte).
inline constexpr uint16_t kItemAwaitsApproval = 0x0002;
inline constexpr uint16_t kItemNotMarkable = 0x0008;
inline constexpr uint16_t kItemClosed = 0x0010;  // cannot be opened or printed
inline constexpr uint16_t kItemMarkBit = 0x0080;
inline constexpr uint16_t kItemIsURL = 0x0200;
inline constexpr uint16_t kItemIsLinked = 0x0400;

// Object attribute bit of a container whose moderator's items may be opened unapproved.
inline constexpr uint32_t kAttrModerator = 0x80;

// Codes the commands report.
inline constexpr int32_t kErrAwaitingApproval = 4024;  // "Sorry, you cannot open this item until ..."
inline constexpr int32_t kErrQuoteNoMemory = 4022;
inline constexpr int32_t kErrNotLoggedInDownload = -1;
// Alerts of the downloads.
inline constexpr int32_t kAlertReplaceFile = 1116;
inline constexpr int32_t kAlertLaunchFile = 1117;
// Ticks the waits allow: an open's window, the file information, a window's data.
inline constexpr uint32_t kOpenWaitTicks = 7200;
inline constexpr uint32_t kPrintReadyTicks = 10800;
// Length of the file information of a download reply.
inline constexpr int32_t kFileInfoBytes = 58;

// The item's flag word.
uint16_t ItemFlagWord(const MLItem& item);
// The object id of an open item (0 not open, -1 while it opens).
inline int16_t ItemObjectId(const MLItem& item) { return item.iconSource; }

// The base of the command objects: the session, and a window and value of the command.
class CItemCommand : public CItemAction {
 public:
  CItemCommand(CAppSession* session, CServerObjWindow* window, int32_t value)
      : session_(session), window_(window), value_(value) {}

 protected:
  // Sends a request of six 16-bit words (the rest zero): 0 or the send's error.
  KLErr SendWords(int32_t code, int16_t a, int16_t b, int16_t c, int16_t d = 0);
  CAppSession* session_;       // not owned
  CServerObjWindow* window_;   // not owned; may be null
  int32_t value_;
};

// Request 29 for a conference or folder (items of type 1 or 2): subscribes the user named
// (a KLStr255 of at most 15 characters; empty for the session's own user). A longer name is
// no user id and is refused (not applicable, nothing sent) rather than cut to another one.
class CItemRename : public CItemCommand {
 public:
  CItemRename(CAppSession* session, CServerObjWindow* window, const unsigned char* name);
  int32_t Apply(const MLItem& item) override;

 private:
  unsigned char name_[256] = {};
};
// Request 52: the conference information of the item.
class CItemConferenceInfo : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Request 11 (action 1); an open window of the item's object goes with it.
class CItemDelete : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Undeletes an item marked deleted (request 9, part 48).
class CItemRestore : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Request 9 (part 16) and the approval bit toggled.
class CItemApprove : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Request 26 with the value (0 send, 1 unsend).
class CItemSend : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// The read mark set to the value (request 9, part 15).
class CItemMark : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Downloads a file item (types 5, 6, 22); the value set launches it afterwards.
class CItemDownload : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// A quoted reply of the value's kind (request 25).
class CItemQuoteReply : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Request 24 (forward).
class CItemRequest24 : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Request 63 with the open flags (bit 6 of byte 6, bit 5 for a copy; bit 5 of byte 8).
class CItemOpen : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Request 19 (item information); a URL item's address opens instead.
class CItemGetInfo : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// An item whose subject is a web address ("http://..."): the address is opened (the
// browser, once the user agrees: the subject is the server's text). 1 when it was one, else 0.
class CItemOpenURL : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Request 55 (or 57 for any item with the value set): the permissions form.
class CItemPermissions : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Opens the item and prints its window, then closes it again.
class CItemPrint : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};
// Opens the item without waiting (items that cannot be opened are passed over).
class CItemPrintIfAllowed : public CItemCommand {
 public:
  using CItemCommand::CItemCommand;
  int32_t Apply(const MLItem& item) override;
};

// Opens an item of the parent window's object (or brings its window forward), see the
// .cpp. With `noWait` clear the call waits for the window, which goes to *out (may be
// null). Answers 7 opened or opening, 3 done, 1 refused (4024 reported), 0 not logged in
// or no request object (6001 reported), or a download's answer.
int32_t PrintItem(const MLItem& item, CAppSession* session, CServerObjWindow* parent, bool noWait,
                  CServerObjWindow** out, int32_t value);
// PrintItem and, when a window came back, prints it once its data is in and closes it.
int32_t PrintItemAndWait(const MLItem& item, CAppSession* session, CServerObjWindow* parent);
// While the window still loads (GetFlag0), runs the session's idle step: 1 ready, 0 when
// the ticks ran out.
int32_t WaitForWindowReady(CServerObjWindow* window, uint32_t ticks);

// Downloads item (container, index) named `name` (a KLStr255) into the download folder.
// `replace` and `ask` are the shared choices of several downloads: the replace question
// is asked when replace is clear and ask set; Yes All clears both. Answers 0 started,
// 4109 cancelled, 6001 no memory, -1 not logged in, or the transfer's error.
int32_t DownloadItemFile(CAppSession* session, int16_t container, int16_t index, const unsigned char* name,
                         bool* replace, bool* ask, bool launch, int32_t type);
// The item's download (asking the server for its file information first when the file
// is not among the downloads yet): 0 started, 3 otherwise, 4109 cancelled.
int32_t DownloadItem(const MLItem& item, CAppSession* session, bool launch, int32_t type);
// When a file of that name is in the download folder, alert 1116's button (1 Yes, 2 Yes
// All, 3 No, 4 Cancel); 0 when there is none.
int32_t ConfirmFileReplace(const unsigned char* name);
// True when the zero-terminated text is longer than the suffix and ends with it.
bool EndsWith(const char* text, const char* suffix);
// Request 25 for item (container, index) with the reply kind: the new message opens when
// the server has made it, with `quote` (the replied text, possibly empty) written into its
// body after "^1 writes:" naming `author` when `quote` is given. 0, or 4022 when the request
// object cannot be made.
int32_t StartQuotedReply(CAppSession* session, int16_t container, int16_t index, int32_t kind,
                         const std::string* quote = nullptr, const std::string& author = std::string());
// Request 24 for item (container, index): the forward the server makes opens as the reply's
// message does, its text headed by "^1 writes:" with `author` (none when empty). 0, 4022 when
// the request object cannot be made, 1010 when not logged in.
int32_t StartForward(CAppSession* session, int16_t container, int16_t index,
                     const std::string& author = std::string());

// The object of requests 25 (reply) and 24 (forward): when the server has made the new
// message (item `index` of the mailbox) it opens it and hands the reply to the object factory
// like any open; a quoted text given with a reply moves into the new message document, which
// writes it when its data has arrived.
class CQuotedOpenSendReply : public CQVOpenSendReply {
 public:
  explicit CQuotedOpenSendReply(CAppSession* session);
  void OnReply(int32_t code, uint8_t* reply) override;

  bool hasQuote = false;
  std::string quote;
  std::string author;
};

// The transfer that carries a download once it is asked for (the file transfer windows
// install it). Without one a download is logged and reported as 1011, never as started.
struct DownloadStart {
  int16_t container = 0;
  int16_t index = 0;
  const unsigned char* name = nullptr;  // KLStr255
  bool launch = false;
  bool noReplace = false;
  int32_t type = 0;
};
typedef int32_t (*FileTransferStarter)(CAppSession* session, const DownloadStart& start);
void SetFileTransferStarter(FileTransferStarter starter);

// Opens part `part` of the document's object (request 7 with the object id and the part,
// titled `title`, a KLStr255 or null): 0, 1010 while not connected, 6001.
KLErr OpenObjectPart(CServerObjWindow* document, int32_t part, const unsigned char* title);
