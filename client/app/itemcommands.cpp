/*
 * Turns one list record at a time into a server request, a window or a download, and answers with
 * flags that tell the list walk whether to go on, count the item or redraw. Commands that send
 * test the item and the connection first, then either send a plain event or make a request object
 * that handles the reply. CItemPrint, CItemPrintIfAllowed and CItemQuoteReply share PrintItem,
 * which follows URL items, downloads files and otherwise finds or requests a window. Downloads end
 * at one installed starter, which must be set before any can begin. Replies and forwards need two
 * answers: the server makes the message, then the same request object opens it.
 */
#include "client/app/itemcommands.h"

#include <cstring>
#include <memory>
#include <new>

#include "client/app/appsession.h"
#include "client/app/msgdoc.h"
#include "client/app/objfactory.h"
#include "client/app/openrequest.h"
#include "client/app/serverobjwindow.h"
#include "client/app/urlinfo.h"
#include "client/app/urlitems.h"
#include "client/graphics/openurl.h"
#include "client/objects/printjob.h"
#include "client/objects/win.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klalert.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klrestypes.h"
#include "runtime/klstrlist.h"
#include "runtime/kltimer.h"

namespace {

constexpr int32_t kActionDeleteItem = 1;
// The part constants travel in the second word of a kQVPUpdateField request. The third word is the
// item's index and the fourth the new value.
constexpr int32_t kPartReadState = 15;
constexpr int32_t kPartApproval = 16;
constexpr int32_t kPartUndelete = 48;
constexpr int32_t kKindPermissions = 11;
constexpr int32_t kKindMessagePart = 12;
// The kind of a ParentReference depends on the item being opened: container types get 1, the
// others 2.
constexpr int16_t kParentContainer = 1;
constexpr int16_t kParentItem = 2;
// Byte offsets in the record that CItemOpen fills, past the container and index words.
constexpr int32_t kOpenRecordFlags = 6;
constexpr int32_t kOpenRecordSecond = 8;
constexpr uint8_t kOpenFlagItem = 0x40;
constexpr uint8_t kOpenFlagCopy = 0x20;

// Stays null until SetFileTransferStarter is called. DownloadItem and DownloadItemFile both test
// it, because DownloadItem must know before it asks the server for file information.
FileTransferStarter gTransferStarter = nullptr;
// Set by the open-copy command: the next item open asks for a copy (then it is cleared).
bool gOpenCopy = false;

void ReportTo(CAppSession* session, int32_t code) { session->ReportError(0, code, nullptr); }

// Type 22 is left out on purpose of this test: CItemDownload accepts it, but PrintItem treats it
// like an item with a window.
bool IsFileType(int32_t type) { return type == 5 || type == 6; }

// Makes an open request for the item and sends request 7 with (container, index, part),
// accepting 62. Null (6001 reported) when it cannot be made.
CQVOpenSendReply* SendOpen(CAppSession* session, int32_t kind, const unsigned char* title, const MLItem* item,
                           const ParentReference& parent, int16_t container, int16_t index, int16_t third,
                           int32_t value, CServerObjWindow* reuse = nullptr) {
  // The caller gets a pointer to a request that has already been sent. PrintItem uses it to wait
  // for the window; OpenObjectPart only tests it for null.
  auto* open = new (std::nothrow) CQVOpenSendReply(session);
  if (open == nullptr) {
    ReportTo(session, kErrOutOfMemoryClass);
    return nullptr;
  }
  open->Init(kind, title, nullptr, value);
  // The fields are filled before SendOpenRequest, so a reply finds the item, parent and window to
  // reuse already in place.
  if (reuse != nullptr) open->reusedWindowId = reuse->objectId;
  open->previewSerial = PreviewTarget();
  if (item != nullptr) open->item = *item;
  // An item the server announces to be opened at once was made for the user just now.
  open->freshItem = item != nullptr && (item->info.flagsB & kMLStatusBOpenAtOnce) != 0;
  open->SetParentReference(parent);
  open->SendOpenRequest(container, index, third);
  return open;
}

// The download folder with the file named `name` (cleaned of separators): null when the
// folder cannot be reached.
std::unique_ptr<CKLFile, void (*)(CKLFile*)> DownloadFile(const unsigned char* name) {
  // Each step needs the one before it: the app folder, then "Download" inside it, then the name.
  // The first failure skips the rest and resets the pointer, so callers have just one null to
  // test.
  std::unique_ptr<CKLFile, void (*)(CKLFile*)> f(KLNewFile(), [](CKLFile* file) {
    if (file != nullptr) file->Delete();
  });
  if (f == nullptr || f->SetToAppFolder() != kNoErr || f->EnterSubfolder("Download") != kNoErr ||
      f->SetNameP(name, 1) != kNoErr)
    f.reset();
  return f;
}

// Request 22's answer: the item's file information (58 bytes), asked before a download
// when the file is not among the downloads yet.
class CItemInfoRequest : public CQVSendReply {
 public:
  // The buffer must hold kFileInfoBytes and outlive this object, because OnReply writes straight
  // into it. The object does not delete itself, since DownloadItem still reads `answered` after
  // sending and then deletes it.
  CItemInfoRequest(CAppSession* session, uint8_t* info) : CQVSendReply(session), info_(info) {
    idleHook = session->IdleHook();
    deleteWhenDone = 0;
  }
  void OnReply(int32_t code, uint8_t* reply) override {
    // Set for any reply, even a refused one, so that the asker does not wait for more. `received`
    // is set only when the code matches, the result is 0 and the information has been copied.
    answered = 1;
    if (code == kQVPDownload && QVPRec16(reply, QVPDownloadReply::kResult) == 0) {
      std::memcpy(info_, reply + QVPDownloadReply::kInfo, kFileInfoBytes);
      received = 1;
    }
  }
  void OnRequestFailed(int32_t, uint8_t*) override { answered = 1; }
  int32_t answered = 0;
  int32_t received = 0;

 private:
  uint8_t* info_;  // the caller's buffer
};

}  // namespace

// The first status byte is the low half and the second the high half. With flagsA 0x02 and flagsB
// 0x02 the word is 0x0202, which holds both kItemAwaitsApproval and kItemIsURL.
uint16_t ItemFlagWord(const MLItem& item) {
  return static_cast<uint16_t>(item.info.flagsA | (static_cast<uint16_t>(item.info.flagsB) << 8));
}

void SetFileTransferStarter(FileTransferStarter starter) { gTransferStarter = starter; }

// The suffix is compared at offset n - m. For "a.txt" and ".txt" that is 5 - 4 = 1, a match; a
// text equal to the suffix gives false, because n must be greater than m.
bool EndsWith(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  return n > m && std::strcmp(text + n - m, suffix) == 0;
}

// ---- The command objects ----

KLErr CItemCommand::SendWords(int32_t code, int16_t a, int16_t b, int16_t c, int16_t d) {
  // The four words fill bytes 0 to 7 in the order given, and the zeroed record leaves the
  // remaining bytes 0.
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(a));
  (void)QVPSet16(record, 2, static_cast<uint16_t>(b));
  (void)QVPSet16(record, 4, static_cast<uint16_t>(c));
  (void)QVPSet16(record, 6, static_cast<uint16_t>(d));
  return session_->SendEvent(code, record, 0);
}

// Copies the length byte and the characters, so "bob" takes 4 bytes. The longest such string takes
// 256, which just fits name_; a null name leaves it empty.
CItemRename::CItemRename(CAppSession* session, CServerObjWindow* window, const unsigned char* name)
    : CItemCommand(session, window, 0) {
  if (name != nullptr) std::memcpy(name_, name, static_cast<size_t>(name[0]) + 1);
}

int32_t CItemRename::Apply(const MLItem& item) {
  // Wrong types and overlong names are passed over and the walk goes on. A lost connection stops
  // it, because no later item could be sent either.
  if (item.info.kind != 1 && item.info.kind != 2) return kItemNotApplicable;
  if (name_[0] > kUserIdMax) return kItemNotApplicable;
  if (!session_->IsConnected()) return kItemStop;
  uint8_t record[kQVPRecordSize] = {};
  KLByteWriter w = QVPRecordWriter(record);
  // The writer appends in order: the container at bytes 0 and 1, the index at 2 and 3, the name
  // from 4. The assertion below ties that last position to the protocol's own offset, so changing
  // the order of the writes breaks the record.
  w.I16(item.containerRef);
  w.I16(item.index);
  w.Bytes(name_, static_cast<size_t>(name_[0]) + 1);
  static_assert(QVPItemRequest::kUserId == 4);
  return session_->SendEvent(kQVPSubscribe, record, 0) == kNoErr ? kItemDone : kItemStop;
}

int32_t CItemConferenceInfo::Apply(const MLItem& item) {
  if (!session_->IsConnected()) return kItemStop;
  unsigned char name[256] = {};
  (void)GetMLItemPString(&item, kMLFieldName, name);
  (void)session_->OpenDocument(item.containerRef, item.index, name, true, 0);
  return kItemDone;
}

int32_t CItemDelete::Apply(const MLItem& item) {
  // An item that awaits approval or is already closed counts as done, and no request is sent for
  // it.
  if (ItemFlagWord(item) & (kItemAwaitsApproval | kItemClosed)) return kItemDone;
  if (!session_->IsConnected()) return kItemStop;
  if (SendWords(kQVPDeleteFieldData, item.containerRef, kActionDeleteItem, item.index) != kNoErr) return kItemStop;
  // The window goes only after the request has been sent, so a failed send leaves it open. Ids 0
  // and -1 mean there is no window to look for.
  if (ItemObjectId(item) > 0) {
    if (CServerObjWindow* open = session_->FindObjectWindow(ItemObjectId(item))) open->ScheduleDelete();
  }
  return kItemDone;
}

int32_t CItemRestore::Apply(const MLItem& item) {
  // Works only from a window and only on closed items. The request names the window's own object
  // as the container, not the record's containerRef.
  if (!(ItemFlagWord(item) & kItemClosed) || window_ == nullptr) return kItemDone;
  if (!session_->IsConnected()) return kItemStop;
  window_->ItemChanged(item.index, 0, -3, 2, 0);
  return SendWords(kQVPUpdateField, window_->objectId, kPartUndelete, item.index, 0) == kNoErr ? kItemDone
                                                                                              : kItemStop;
}

int32_t CItemApprove::Apply(const MLItem& item) {
  if (!session_->IsConnected()) return kItemStop;
  // The value sent is the opposite of the present state: an item that awaits approval sends 1, an
  // approved one sends 0. The window's own flag is flipped only after the send succeeds, so the
  // two stay in step.
  const bool awaiting = (ItemFlagWord(item) & kItemAwaitsApproval) != 0;
  if (SendWords(kQVPUpdateField, item.containerRef, kPartApproval, item.index, awaiting ? 1 : 0) != kNoErr)
    return kItemStop;
  // The list shows the new state when the server sends the item again; a window's own
  // record follows at once.
  if (window_ != nullptr && window_->objectId == ItemObjectId(item)) window_->objectInfo.info.flagsA ^= kItemAwaitsApproval;
  return kItemDone;
}

namespace {

// The server's answer to a document that sends its own object: the document hears it (a
// refusal gives the message back to its writer) and the refusal is reported.
class CSendAnswer : public CQVSendReply {
 public:
  // Keeps the document's id rather than a pointer, because the window may be gone when the answer
  // comes. OnReply looks the id up again and does nothing more if no form document is found.
  CSendAnswer(CAppSession* session, int16_t document) : CQVSendReply(session), document_(document) {
    deleteWhenDone = 1;
  }
  void OnReply(int32_t code, uint8_t* reply) override {
    if (code != kQVPSendObject) return;
    const int32_t result = QVPRec16(reply, QVPReply::kResult);
    auto* app = static_cast<CAppSession*>(session());
    // The error is reported even when the document has closed. SendAnswered gets the result in
    // both cases, 0 included, so that the document also learns of success.
    if (result != 0) app->ReportError(0, result, nullptr);
    if (auto* doc = dynamic_cast<CFormDoc*>(app->FindObjectWindow(document_)); doc != nullptr)
      doc->SendAnswered(result);
  }

 private:
  int16_t document_;
};

}  // namespace

int32_t CItemSend::Apply(const MLItem& item) {
  if (!session_->IsConnected()) return kItemStop;
  // An open item is named by its own object id, any other by its container. With id 0 or -1 the
  // container is used.
  const int16_t object = ItemObjectId(item) > 0 ? ItemObjectId(item) : item.containerRef;
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPSendRequest::kContainer, static_cast<uint16_t>(object));
  (void)QVPSet16(record, QVPSendRequest::kIndex, static_cast<uint16_t>(item.index));
  (void)QVPSet16(record, QVPSendRequest::kFlags, static_cast<uint16_t>(value_));
  // A document sending its own object waits for the answer; a list's items need none.
  if (window_ != nullptr && item.index == -1 && object == window_->objectId) {
    // Done is answered as soon as the request is sent; a refusal arrives later through
    // CSendAnswer. If the object cannot be made, the code falls through to the plain send below,
    // and the document then gets no SendAnswered call.
    auto* answer = new (std::nothrow) CSendAnswer(session_, object);
    if (answer != nullptr) {
      answer->SendAwaitedRequest(kQVPSendObject, record, 0, 0);
      return kItemDone;
    }
  }
  return session_->SendEvent(kQVPSendObject, record, 0) == kNoErr ? kItemDone : kItemStop;
}

int32_t CItemMark::Apply(const MLItem& item) {
  const uint16_t flags = ItemFlagWord(item);
  // Skips items already in the wanted state. With value 1 and bit 0x80 set both sides are true,
  // with value 0 and the bit clear both are false, and neither case sends anything.
  if (((flags & kItemMarkBit) != 0) == (value_ > 0) || (flags & kItemNotMarkable)) return kItemDone;
  if (!session_->IsConnected()) return kItemStop;
  if (window_ != nullptr) window_->ItemChanged(item.index, 0, -3, value_ > 0 ? 1 : 2, 0);
  return SendWords(kQVPUpdateField, item.containerRef, kPartReadState, item.index, static_cast<int16_t>(value_)) ==
                 kNoErr
             ? kItemDone
             : kItemStop;
}

int32_t CItemDownload::Apply(const MLItem& item) {
  const int32_t type = item.info.kind;
  if (type != 5 && type != 6 && type != 22) return kItemDone;
  // Only types 5 and 6 can be launched; for type 22 the launch flag is false whatever the value
  // is.
  const int32_t result = DownloadItem(item, session_, value_ != 0 && type != 22, type);
  // The result is translated because a started download answers 0, which equals kItemStop and
  // would end the walk. Only a cancel stops it here, so a failure on one file lets the next one be
  // tried.
  return result == kKLErrCanceled ? kItemStop : kItemDone;
}

int32_t CItemQuoteReply::Apply(const MLItem& item) {
  if (!session_->IsConnected()) return kItemStop;
  // A list row holds no text to quote: a message is opened, and once its text is in, the
  // reply starts from it as from the opened message (its author and text quoted). A message
  // opened only for this closes again.
  constexpr int32_t kTypeMessage = 4;
  if (item.info.kind == kTypeMessage) {
    const int16_t objectId = ItemObjectId(item);
    // Must be read before PrintItem, since afterwards the window may exist in either case. It
    // decides whether the window is closed again or left to the user who had it open.
    const bool wasOpen = objectId > 0 && session_->FindObjectWindow(objectId) != nullptr;
    CServerObjWindow* window = nullptr;
    const int32_t answer = PrintItem(item, session_, window_, false, &window, 0);
    // The window test is needed beside the mask: a refused item answers 1, which passes the mask
    // but leaves window null, and an item still opening answers 7 with no window.
    if ((answer & 3) != 0 && window != nullptr) {
      auto* message = dynamic_cast<CMsgDocument*>(window);
      const bool ready = message != nullptr && WaitForWindowReady(window, kPrintReadyTicks) != 0;
      if (ready) message->StartReply(value_, 1);
      if (!wasOpen) window->ScheduleDelete();
      if (ready) return kItemDone;
    }
  }
  // Reached by items that are not messages, and by messages whose window did not come, was not a
  // message document or did not load in time. The server then makes the reply without a quoted
  // text from here.
  return StartQuotedReply(session_, item.containerRef, item.index, value_) == 0 ? kItemDone : kItemStop;
}

int32_t CItemRequest24::Apply(const MLItem& item) {
  if (!session_->IsConnected()) return kItemStop;
  unsigned char sender[256] = {};
  (void)GetMLItemPString(&item, kMLFieldName, sender);
  // The first byte of the field is its length, so the author's text starts at sender + 1. An empty
  // field gives an empty author, and StartForward then writes no heading.
  return StartForward(session_, item.containerRef, item.index,
                      std::string(reinterpret_cast<const char*>(sender + 1), sender[0])) == 0
             ? kItemDone
             : kItemStop;
}

int32_t CItemOpen::Apply(const MLItem& item) {
  if (!session_->IsConnected() || (ItemFlagWord(item) & kItemClosed)) return kItemDone;
  auto* open = new (std::nothrow) CQVOpenSendReply(session_);
  if (open == nullptr) {
    ReportTo(session_, kErrOutOfMemoryClass);
    return kItemStop;
  }
  // The open request is built here rather than through SendOpen, because this request carries flag
  // bytes in its own record and goes out by SendItemOpenRequest.
  open->Init(item.info.kind, nullptr, nullptr, value_);
  open->item = item;
  ParentReference parent;
  parent.objectId = item.containerRef;
  parent.index = item.index;
  parent.kind = IsContainerObjType(item.info.kind) ? kParentContainer : kParentItem;
  open->SetParentReference(parent);
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPOpenRequest::kContainer, static_cast<uint16_t>(item.containerRef));
  (void)QVPSet16(record, QVPOpenRequest::kIndex, static_cast<uint16_t>(item.index));
  record[kOpenRecordFlags] = kOpenFlagItem;
  if (gOpenCopy) {
    record[kOpenRecordFlags] |= kOpenFlagCopy;
    gOpenCopy = false;
  }
  record[kOpenRecordSecond] = kOpenFlagCopy;
  open->SendItemOpenRequest(record);
  return kItemOpened;
}

int32_t CItemGetInfo::Apply(const MLItem& item) {
  const uint16_t flags = ItemFlagWord(item);
  if (flags & kItemClosed) return kItemDone;
  if (!session_->IsConnected()) return kItemStop;
  // A URL item shows its address on the URL form, where it can be edited.
  if (flags & kItemIsURL)
    return OpenURLInfo(session_, item.containerRef, static_cast<uint16_t>(item.index)) == 0 ? kItemDone : kItemStop;
  return SendWords(kQVPItemInfo, item.containerRef, item.index, 0) == kNoErr ? kItemDone : kItemStop;
}

int32_t CItemPermissions::Apply(const MLItem& item) {
  // The value chooses: 0 the permissions of a container (type 1, request 55), else of any
  // item (its history of rights, request 57).
  if (value_ == 0 && item.info.kind != 1) return kItemNotApplicable;
  if (!session_->IsConnected()) return kItemStop;
  // Value 0 titles the form with the item's name, any other value with its subject.
  unsigned char title[256] = {};
  (void)GetMLItemPString(&item, value_ == 0 ? kMLFieldName : kMLFieldSubject, title);
  auto* open = new (std::nothrow) CQVOpenSendReply(session_);
  if (open == nullptr) {
    ReportTo(session_, kErrOutOfMemoryClass);
    return kItemStop;
  }
  open->Init(kKindPermissions, title, nullptr, 0);
  // The whole record is copied first and only then is its kind replaced, so the request keeps the
  // item's other data while it opens as a permissions form. Swapping these two lines would lose
  // the replacement.
  open->item = item;
  open->item.info.kind = kKindPermissions;
  // Only the history form of an item is tied to a parent reference. The container's own
  // permissions leave it as Init set it.
  if (value_ != 0) {
    ParentReference parent;
    parent.objectId = item.containerRef;
    parent.index = item.index;
    parent.kind = kParentItem;
    open->SetParentReference(parent);
  }
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPItemRequest::kContainer, static_cast<uint16_t>(item.containerRef));
  (void)QVPSet16(record, QVPItemRequest::kIndex, static_cast<uint16_t>(item.index));
  open->SendAwaitedRequest(value_ == 0 ? kQVPOpenPermissions : kQVPOpenHistory, record, kQVPOpenObject,
                           kQVPAlreadyOpen);
  return kItemDone;
}

int32_t CItemPrint::Apply(const MLItem& item) { return PrintItemAndWait(item, session_, window_); }

int32_t CItemPrintIfAllowed::Apply(const MLItem& item) {
  // Closed items are passed over before PrintItem is called. The remaining items open without a
  // wait, so a long selection does not hold up the walk on each window.
  if (ItemFlagWord(item) & kItemClosed) return kItemDone;
  return PrintItem(item, session_, window_, true, nullptr, value_);
}

// ---- Opening and printing ----

int32_t PrintItem(const MLItem& item, CAppSession* session, CServerObjWindow* parent, bool noWait,
                  CServerObjWindow** out, int32_t value) {
  if (out != nullptr) *out = nullptr;
  // Without a parent window there are no attributes, so an item that awaits approval is refused.
  // The moderator bit of the parent is the one thing that lets it through.
  const uint32_t parentAttrs = parent != nullptr ? parent->attributes : 0;
  const uint16_t flags = ItemFlagWord(item);
  if ((flags & kItemAwaitsApproval) && !(parentAttrs & kAttrModerator)) {
    ReportTo(session, kErrAwaitingApproval);
    return kItemNotApplicable;
  }
  const int16_t objectId = ItemObjectId(item);
  // An item with a window (id 1 or more) can still be brought forward offline. The others need the
  // server.
  if (objectId < 1 && !session->IsConnected()) return kItemStop;
  if (flags & kItemIsURL) {
    // A URL item opens its address (after the user agrees), not a window.
    if (new (std::nothrow) CURLItemFollower(session, item.containerRef, static_cast<uint16_t>(item.index)) == nullptr)
      ReportTo(session, kErrOutOfMemoryClass);
    return kItemOpened;
  }
  // File items leave before the window lookup and ask for a launch after the download. `out` stays
  // null for them, as it does for URL items.
  if (IsFileType(item.info.kind)) return DownloadItem(item, session, true, item.info.kind);
  // An open is already on its way, so a second request is not sent. The answer is opened, but no
  // window comes back even to a caller that waits.
  if (objectId == -1) return kItemOpened;
  if (objectId != 0) {
    CServerObjWindow* open = session->FindObjectWindow(objectId);
    // An item shown in a preview pane opens in a window of its own when the person asks for
    // it: the preview lets go of it first. Opened to be read (a reply's quote, a print), the
    // previewed object serves as it is.
    if (open != nullptr && open->InPreview() && PreviewTarget() == 0) {
      if (noWait) open->LeavePreview();
      open = nullptr;
    }
    if (open != nullptr) {
      // A preview leaves an item that is open elsewhere where it is.
      if (PreviewTarget() == 0) open->BringToFront();
      if (!noWait && out != nullptr) *out = open;
      return kItemOpened;
    }
  }
  // Not open yet: the row shows it opening until the reply comes.
  if (parent != nullptr) parent->ItemChanged(item.index, 0, -1, 0, 0);
  // Tells the request which row it came from: container and index as in the record. The value is
  // passed on only when there is a parent window.
  ParentReference reference;
  reference.objectId = item.containerRef;
  reference.index = item.index;
  reference.kind = IsContainerObjType(item.info.kind) ? kParentContainer : kParentItem;
  if (parent != nullptr) reference.value = value;
  unsigned char title[256] = {};
  (void)GetMLItemPString(&item, kMLFieldName, title);
  CQVOpenSendReply* open =
      SendOpen(session, 0, title[0] != 0 ? title : nullptr, &item, reference, item.containerRef, item.index, 0, value,
               ReusedFrameWindow(session));
  // Takes back the opening mark set on the row above, which would otherwise stay there with no
  // reply to clear it.
  if (open == nullptr) {
    if (parent != nullptr) parent->ItemChanged(item.index, 0, 0, 0, 0);
    return kItemStop;
  }
  if (!noWait) {
    // This function owns the request while it waits and deletes it below. Left to delete itself on
    // its reply, the object would be gone before WaitResult could return and would be deleted
    // twice.
    open->deleteWhenDone = 0;
    CServerObjWindow* window = open->WaitResult(kOpenWaitTicks);
    KLConsolePrintf("PrintItem GotReply! object %lx\n",
                    static_cast<uint32_t>(window != nullptr ? static_cast<uint16_t>(window->objectId) : 0));
    delete open;
    if (out != nullptr) *out = window;
  }
  return kItemOpened;
}

// The flag is tested before the timer, so a window that has already loaded answers 1 even with 0
// ticks or no idle hook. Without a hook a loading window answers 0 at once, because the loop has
// nothing to run while it waits.
int32_t WaitForWindowReady(CServerObjWindow* window, uint32_t ticks) {
  CKLTimer timer(ticks, 0);
  SessionIdleHook idle = window->appSession()->IdleHook();
  while (window->GetFlag0() != 0) {
    if (timer.Expired() || idle == nullptr) return 0;
    idle();
  }
  return 1;
}

int32_t PrintItemAndWait(const MLItem& item, CAppSession* session, CServerObjWindow* parent) {
  CServerObjWindow* window = nullptr;
  const int32_t answer = PrintItem(item, session, parent, false, &window, 0);
  // Nothing to print: a URL, a download, a refusal or an open that timed out hands PrintItem's
  // answer back unchanged.
  if ((answer & 3) == 0 || window == nullptr) return answer;
  if (window->ObjectSignature() == kServerObjSignature && window->GetDocWindow() != nullptr) {
    // The document window is checked before the wait, so an object without one costs no time. If
    // the data does not arrive in time the print is skipped, but the window is closed all the
    // same.
    if (WaitForWindowReady(window, kPrintReadyTicks) != 0) {
      CPrintJob job;
      (void)job.Print(window->GetDocWindow(), 0, 0);
    }
  }
  window->ScheduleDelete();
  return kItemDone;
}

// ---- Downloads ----

int32_t ConfirmFileReplace(const unsigned char* name) {
  auto f = DownloadFile(name);
  // A folder that cannot be reached counts as no such file, so no question is asked and the
  // download goes on to the starter.
  if (f == nullptr || !f->Exists()) return 0;
  return KLAlert(kAlertReplaceFile, name);
}

int32_t DownloadItemFile(CAppSession* session, int16_t container, int16_t index, const unsigned char* name,
                         bool* replace, bool* ask, bool launch, int32_t type) {
  if (!session->IsConnected()) return kErrNotLoggedInDownload;
  // Nothing could carry the file: the user is not asked about it.
  if (gTransferStarter == nullptr) {
    KLConsolePrintf("Download of item %d: no file transfer to carry it\n", static_cast<int>(index));
    return kSrvErrUnknownRequest;
  }
  bool noReplace = false;
  if (!*replace && *ask) {
    switch (ConfirmFileReplace(name)) {
      case 2:  // Yes All: the downloads that share the choices are not asked again
        *replace = false;
        *ask = false;
        break;
      case 3:  // No
        *replace = true;
        *ask = true;
        noReplace = true;
        break;
      // Cancel leaves before the starter is called, so nothing is transferred. DownloadItem passes
      // this code up, and CItemDownload ends the walk on it.
      case 4:
        return kKLErrCanceled;
      default:
        break;
    }
  }
  if (launch) {
    // The type is worked out from the file name alone, since the file is not read here. A name
    // that gives "TEXT" skips the alert; a type not in the list below asks first.
    KLOSType creator = 0, fileType = 0;
    (void)KLFileNameToCreatorType(name, &creator, &fileType);
    // Files the client shows itself (text, pictures, its own documents) open without asking.
    const bool ownType = fileType == KLFourCC("TEXT") || fileType == KLFourCC("PICT") || fileType == KLFourCC("QVsf");
    if (!ownType) {
      switch (KLAlert(kAlertLaunchFile, name)) {
        case 1:
          break;
        // The file is still downloaded, but not launched. `launch` is a copy, so the caller's
        // value does not change.
        case 2:
          launch = false;
          *replace = true;
          break;
        default:
          return kKLErrCanceled;
      }
    }
  }
  DownloadStart start;
  start.container = container;
  start.index = index;
  // Only the pointer is stored. DownloadItem passes a local array, so a starter that needs the
  // name after it returns must copy it.
  start.name = name;
  start.launch = launch;
  start.noReplace = noReplace;
  start.type = type;
  return gTransferStarter(session, start);
}

int32_t DownloadItem(const MLItem& item, CAppSession* session, bool launch, int32_t type) {
  unsigned char name[256] = {};
  (void)GetMLItemPString(&item, kMLFieldName, name);
  if (gTransferStarter == nullptr) {
    // Nothing could carry the file: the server is not asked to start sending it.
    KLConsolePrintf("Download of item %d: no file transfer to carry it\n", static_cast<int>(item.index));
    return kItemDone;
  }
  auto f = DownloadFile(name);
  // Asked only for a file not yet in the folder and only while connected. A reachable folder is
  // needed too, as the test for the file depends on it.
  if (f != nullptr && !f->Exists() && session->IsConnected()) {
    uint8_t info[kFileInfoBytes] = {};
    auto* request = new (std::nothrow) CItemInfoRequest(session, info);
    if (request != nullptr) {
      uint8_t record[kQVPRecordSize] = {};
      (void)QVPSet16(record, QVPDownloadRequest::kContainer, static_cast<uint16_t>(item.containerRef));
      (void)QVPSet16(record, QVPDownloadRequest::kIndex, static_cast<uint16_t>(item.index));
      request->SendAwaitedRequest(kQVPDownload, record, 0, 0);
      // A request that was answered or failed during the send is not waited for. The delete comes
      // after the wait and before `info` leaves scope, so no reply can write into a dead buffer.
      if (!request->answered) (void)request->WaitForReply(kOpenWaitTicks);
      delete request;
    }
  }
  bool replace = false, ask = true;
  // One item has its own pair of choices, so an answer of Yes All does not carry over to the next
  // call.
  const int32_t result = DownloadItemFile(session, item.containerRef, item.index, name, &replace, &ask, launch, type);
  if (result == kKLErrCanceled) return kKLErrCanceled;
  return result == 0 ? 0 : kItemDone;
}

// ---- Replies ----

int32_t StartQuotedReply(CAppSession* session, int16_t container, int16_t index, int32_t kind,
                         const std::string* quote, const std::string& author) {
  auto* reply = new (std::nothrow) CQuotedOpenSendReply(session);
  if (reply == nullptr) {
    ReportTo(session, kErrQuoteNoMemory);
    return kErrQuoteNoMemory;
  }
  reply->Init(4, nullptr, nullptr, 0);
  // Not sent yet: the new message shows the sending toolbar and commands.
  reply->item.info.flagsA |= kMLStatusAFlagged;
  if (quote != nullptr) {
    // A flag apart from the text is needed because a given but empty quote must still write the
    // heading, while a null one writes nothing.
    reply->hasQuote = true;
    reply->quote = *quote;
    reply->author = author;
  }
  reply->SendRequest25(container, index, static_cast<int16_t>(kind));
  return 0;
}

int32_t StartForward(CAppSession* session, int16_t container, int16_t index, const std::string& author) {
  if (!session->IsConnected()) return kSrvErrNotLoggedIn;
  auto* forward = new (std::nothrow) CQuotedOpenSendReply(session);
  if (forward == nullptr) {
    ReportTo(session, kErrQuoteNoMemory);
    return kErrQuoteNoMemory;
  }
  forward->Init(4, nullptr, nullptr, 0);
  forward->item.info.flagsA |= kMLStatusAFlagged;
  if (!author.empty()) {
    // The new message heads the forwarded text with "^1 writes:".
    forward->hasQuote = true;
    // The quote stays empty: only the author is handed to SetQuote later.
    forward->author = author;
  }
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPItemRequest::kContainer, static_cast<uint16_t>(container));
  (void)QVPSet16(record, QVPItemRequest::kIndex, static_cast<uint16_t>(index));
  forward->SendAwaitedRequest(kQVPForward, record, 0, 0);
  return 0;
}

CQuotedOpenSendReply::CQuotedOpenSendReply(CAppSession* session) : CQVOpenSendReply(session) {}

// Runs twice for one message. The first answer (kQVPReply or kQVPForward) says where the new
// message lies and sends the open; the second, with another code, is the open's own answer and
// goes to the base class.
void CQuotedOpenSendReply::OnReply(int32_t code, uint8_t* reply) {
  if (code != kQVPReply && code != kQVPForward) {
    // This is the last answer, so the object may go now; the first pass had switched that off.
    deleteWhenDone = 1;
    // The base call must come first, because resultWindow is read right after it. If no window was
    // made, the cast gives null and the quote is dropped.
    CQVOpenSendReply::OnReply(code, reply);
    // The new message writes the quote once its data has arrived.
    if (hasQuote)
      if (auto* message = dynamic_cast<CMsgDocument*>(resultWindow); message != nullptr && message->objectType == 4)
        message->SetQuote(quote, author);
    return;
  }
  const int32_t result = QVPRec16(reply, QVPObjectReply::kResult);
  if (result != 0) {
    KLConsolePrintf("CQuotedOpenSendReply: reply refused with %d\n", static_cast<int>(result));
    session()->ReportError(0, result, nullptr);
    return;  // deleted by the ring
  }
  // The new message lies in the mailbox: it opens there, and this object lives on for
  // that answer.
  deleteWhenDone = 0;
  // Index 12 in the answer, for example, becomes the parent (mailbox, 12) and an open request for
  // item 12 of the mailbox.
  const int16_t index = static_cast<int16_t>(QVPRec16(reply, QVPObjectReply::kIndex));
  ParentReference mailbox;
  mailbox.objectId = kMailboxObjectId;
  mailbox.index = index;
  mailbox.kind = kParentItem;
  SetParentReference(mailbox);
  SendOpenRequest(kMailboxObjectId, index, 0);
  if (answered) deleteWhenDone = 1;  // the open could not be sent
}

// ---- Parts of a document's object ----

KLErr OpenObjectPart(CServerObjWindow* document, int32_t part, const unsigned char* title) {
  CAppSession* session = document->appSession();
  if (!session->IsConnected()) return KLErr(kSrvErrNotLoggedIn);
  ParentReference parent;
  parent.objectId = -1;
  // A zero-length string stands in for a null title, so SendOpen always gets a string to read
  // here.
  const unsigned char empty[1] = {0};
  // No item record belongs to a part, so null is passed and the request is not marked as a fresh
  // item. SendOpen has already reported the error when it returns null, and this function only
  // hands the code on.
  if (SendOpen(session, kKindMessagePart, title != nullptr ? title : empty, nullptr, parent, document->objectId,
               static_cast<int16_t>(part), 0, 0) == nullptr)
    return KLErr(kErrOutOfMemoryClass);
  return kNoErr;
}

int32_t CItemOpenURL::Apply(const MLItem& item) {
  unsigned char subject[256] = {};
  if (!GetMLItemPString(&item, kMLFieldSubject, subject) || subject[0] < 7 ||
      std::memcmp(subject + 1, "http://", 7) != 0)
    return 0;
  // The length byte sets the size of the address. The answer is 1 whatever the user replies, since
  // it says only that the item was an address.
  const std::string address(reinterpret_cast<const char*>(subject + 1), subject[0]);
  (void)OpenURLAfterAsking(address, false);
  return 1;
}
